#include "TgaBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tgatest {

void PutLe16(Bytes& to, uint32_t v) {
  to.push_back(static_cast<uint8_t>(v));
  to.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(Bytes& to, uint32_t v) {
  PutLe16(to, v & 0xFFFF);
  PutLe16(to, v >> 16);
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

Bytes HeaderBytes(const TgaHeader& h) {
  Bytes b;
  b.push_back(h.idLength);
  b.push_back(h.colorMapType);
  b.push_back(h.imageType);
  PutLe16(b, h.colorMapFirst);
  PutLe16(b, h.colorMapLength);
  b.push_back(h.colorMapEntrySize);
  PutLe16(b, 0);
  PutLe16(b, 0);
  PutLe16(b, h.width);
  PutLe16(b, h.height);
  b.push_back(h.pixelDepth);
  b.push_back(h.descriptor);
  return b;
}

Bytes FooterBytes(uint32_t extensionOffset, uint32_t developerOffset, uint8_t dot) {
  Bytes b;
  PutLe32(b, extensionOffset);
  PutLe32(b, developerOffset);
  const std::string sig = "TRUEVISION-XFILE";
  b.insert(b.end(), sig.begin(), sig.end());
  b.push_back(dot);
  b.push_back(0);
  return b;
}

Bytes BuildTga(const TgaHeader& h, const Bytes& colorMap, const Bytes& data, bool footer) {
  Bytes b = HeaderBytes(h);
  b.insert(b.end(), h.idLength, 'I');
  Append(b, colorMap);
  Append(b, data);
  if (footer) Append(b, FooterBytes(0, 0));
  return b;
}

TempFile::TempFile(const Bytes& contents, const std::string& suffix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tgatestXXXXXX").string() + suffix;
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("mkstemps failed");
  path_ = name.data();
  size_t done = 0;
  while (done < contents.size()) {
    const ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<size_t>(n);
  }
  close(fd);
}

TempFile::~TempFile() { unlink(path_.c_str()); }

int TempFile::OpenForReading() const { return open(path_.c_str(), O_RDONLY); }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tgadirXXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string CorpusDir() {
  std::string dir;
  if (const char* env = std::getenv("TARGA_CORPUS"); env != nullptr) dir = env;
#ifdef TARGA_SHARED_DIR
  else
    dir = std::string(TARGA_SHARED_DIR) + "/corpus";
#endif
  if (dir.empty() || !std::filesystem::exists(dir + "/MANIFEST.tsv")) return "";
  return dir;
}

}  // namespace tgatest
