#include "cli/files/SourceFile.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstring>

#include "cli/files/Descriptors.h"
#include "cli/files/Paths.h"

namespace tgacli {

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Standard input as a TGA file: copied whole into a temporary file, `head`
// (bytes already read) first.
bool CopyStandardInput(SourceFile* in, const std::string& head, std::string* error) {
  const int fd = AnonymousTemporaryFile(error);
  if (fd < 0) return false;
  in->fd = fd;
  if (!WriteFully(fd, head.data(), head.size())) {
    *error = std::string("cannot copy standard input: ") + std::strerror(errno);
    return false;
  }
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ReadFully(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0) {
      *error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    if (!WriteFully(fd, buffer.data(), static_cast<size_t>(n))) {
      *error = std::string("cannot copy standard input: ") + std::strerror(errno);
      return false;
    }
  }
  if (lseek(fd, 0, SEEK_SET) != 0) {
    *error = std::string("cannot read back the copy of standard input: ") + std::strerror(errno);
    return false;
  }
#if defined(_WIN32)
  in->path.clear();
#else
  in->path = "/proc/self/fd/" + std::to_string(fd);
#endif
  return true;
}

}  // namespace

void SourceFile::Close() {
  if (fd >= 0 && fd != STDIN_FILENO) close(fd);
  fd = -1;
}

bool OpenInput(const std::string& name, SourceFormat kind, SourceFile* in, std::string* error) {
  in->name = name;
  if (name != "-") {
    in->fd = open(name.c_str(), O_RDONLY | kBinaryMode);
    if (in->fd < 0) {
      *error = std::string("cannot open the file: ") + std::strerror(errno);
      return false;
    }
    in->path = name;
    in->id = IdentifyOpenFile(in->fd);
    in->isPng = kind == SourceFormat::Png || (kind == SourceFormat::Either && !IsTgaName(name));
    return true;
  }
#if defined(_WIN32)
  _setmode(STDIN_FILENO, _O_BINARY);
#endif
  in->id = IdentifyOpenFile(STDIN_FILENO);
  if (kind == SourceFormat::Png) {
    in->fd = STDIN_FILENO;
    in->isPng = true;
    return true;
  }
  std::string head;
  if (kind == SourceFormat::Either) {
    head.resize(8);
    const ssize_t n = ReadFully(STDIN_FILENO, head.data(), head.size());
    if (n < 0) {
      *error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    head.resize(static_cast<size_t>(n));
    if (head.size() == 8 && std::memcmp(head.data(), kPngSignature, 8) == 0) {
      in->fd = STDIN_FILENO;
      in->isPng = true;
      in->signatureRead = true;
      return true;
    }
  }
  return CopyStandardInput(in, head, error);
}

}  // namespace tgacli
