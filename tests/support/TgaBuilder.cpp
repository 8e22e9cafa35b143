/*
 * Builds TGA files byte by byte and handles the files and folders that tests need on disk.
 * BuildTga puts the pieces in file order on top of the little-endian writers, and does not check
 * that they agree with the header, so a test can make malformed files as well. TempFile and
 * TempDir create their entry in the constructor, throw if they cannot, and remove it in the
 * destructor. The corpus functions return nothing when no corpus is found, which lets a caller
 * tell that case apart.
 */
#include "TgaBuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tgatest {

// Low byte first; bits above the sixteenth are dropped.
void PutLe16(Bytes& to, uint32_t v) {
  to.push_back(static_cast<uint8_t>(v));
  to.push_back(static_cast<uint8_t>(v >> 8));
}

// 0x01020304 is stored as 04 03 02 01.
void PutLe32(Bytes& to, uint32_t v) {
  PutLe16(to, v & 0xFFFF);
  PutLe16(to, v >> 16);
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// Written field by field, since copying the struct would bring in its padding. The result is 18
// bytes.
Bytes HeaderBytes(const TgaHeader& h) {
  Bytes b;
  b.push_back(h.idLength);
  b.push_back(h.colorMapType);
  b.push_back(h.imageType);
  PutLe16(b, h.colorMapFirst);
  PutLe16(b, h.colorMapLength);
  b.push_back(h.colorMapEntrySize);
  // The X and Y origin, kept at zero.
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

namespace {

// A fresh name in the temporary folder; the caller creates it exclusively.
std::string FreshName(const std::string& stem, const std::string& suffix) {
  // Seeded once per process; each call then draws a new 64-bit number, written as 16 hex digits,
  // which with the terminator fill tag.
  static std::mt19937_64 random{std::random_device{}()};
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(random()));
  return (std::filesystem::temp_directory_path() / (stem + tag + suffix)).string();
}

}  // namespace

TempFile::TempFile(const Bytes& contents, const std::string& suffix) {
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    path_ = FreshName("tgatest", suffix);
    // O_EXCL makes creation fail if the name is taken, so an existing file is not overwritten.
    // Only that error (EEXIST) leads to another name; others end the loop at once.
    fd = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_BINARY, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  size_t done = 0;
  while (done < contents.size()) {
    // write may take fewer bytes than offered, so the loop continues from what was accepted.
    const auto n = write(fd, contents.data() + done, static_cast<unsigned>(contents.size() - done));
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<size_t>(n);
  }
  close(fd);
}

TempFile::~TempFile() { unlink(path_.c_str()); }

int TempFile::OpenForReading() const { return open(path_.c_str(), O_RDONLY | O_BINARY); }

TempDir::TempDir() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = FreshName("tgadir", "");
    // Returns false if the folder already exists, which leads to a new name; other errors throw
    // from here.
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The overload with an error code reports failure without throwing, as a destructor must not let
  // an exception out.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives empty bytes, not an error, so callers see it as an empty
  // file.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string CorpusDir() {
  std::string dir;
  // The environment variable wins whenever it is set, even if it names a folder without a
  // manifest; the built-in folder is not tried then.
  if (const char* env = std::getenv("TARGA_CORPUS"); env != nullptr) dir = env;
#ifdef TARGA_SHARED_DIR
  else
    dir = std::string(TARGA_SHARED_DIR) + "/corpus";
#endif
  if (dir.empty() || !std::filesystem::exists(dir + "/MANIFEST.tsv")) return "";
  return dir;
}

std::vector<std::pair<std::string, Bytes>> CorpusFiles() {
  std::vector<std::pair<std::string, Bytes>> files;
  const std::string dir = CorpusDir();
  if (dir.empty()) return files;
  std::ifstream manifest(dir + "/MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);  // the column names
  while (std::getline(manifest, line)) {
    // The name is the text before the first tab, or the whole line if there is none.
    const std::string name = line.substr(0, line.find('\t'));
    files.push_back({name, ReadFileBytes(dir + "/" + name)});
  }
  return files;
}

}  // namespace tgatest
