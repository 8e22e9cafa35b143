#include "cli/files/SourceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstring>

#include "cli/files/Descriptors.h"
#include "cli/files/Devices.h"
#include "cli/files/Limits.h"
#include "cli/files/Paths.h"
#include "cli/files/Process.h"
#include "cli/png/Png.h"
#include "host/SystemNames.h"

namespace tgacli {

namespace {

// Standard input as a TGA file: copied whole into a temporary file, `head`
// (bytes already read) first.
// Stops at kLargestStandardInput: an endless stream never fills the disk.
bool CopyStandardInput(SourceFile* in, const std::string& head, std::string* error) {
  const int fd = AnonymousTemporaryFile(error);
  if (fd < 0) return false;
  // Stored before the copy starts, so that after a failure below Close still finds the descriptor.
  in->fd = fd;
  auto copyFailed = [error] {
    *error = "cannot copy standard input into a temporary file in " + TemporaryFolder() + ": " +
             std::strerror(errno);
    return false;
  };
  if (!WriteFully(fd, head.data(), head.size())) return copyFailed();
  // The bytes already read count towards the limit too.
  uint64_t copied = head.size();
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ReadFully(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0) {
      *error = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    copied += static_cast<uint64_t>(n);
    // Tested before the write, so the copy never grows past the limit; input of exactly that size
    // passes.
    if (copied > kLargestStandardInput) {
      *error = "standard input holds more than " + std::to_string(kLargestStandardInput) +
               " bytes, more than the 2 GiB that the module's file offsets reach";
      return false;
    }
    if (!WriteFully(fd, buffer.data(), static_cast<size_t>(n))) return copyFailed();
  }
  // The writes left the offset at the end; a reader of the descriptor must start at 0.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    *error = std::string("cannot read back the copy of standard input: ") + std::strerror(errno);
    return false;
  }
#if defined(_WIN32)
  in->path.clear();
#else
  // The temporary file has no name left, so it is reached through its descriptor; this path holds
  // only while `fd` stays open.
  in->path = "/proc/self/fd/" + std::to_string(fd);
#endif
  return true;
}

// A named file of either kind is a PNG when it starts with the signature;
// where its first bytes cannot be read, when it is named as one.
bool SaysPng(const SourceFile& in) {
  uint8_t head[sizeof kPngSignature];
  switch (tgahost::ReadAt(in.fd, head, sizeof head, 0)) {
    case tgahost::ReadOutcome::Done:
      return StartsWithPngSignature(head, sizeof head);
    case tgahost::ReadOutcome::End:
      return false;
    case tgahost::ReadOutcome::Failed:
      break;
  }
  return IsPngName(in.name);
}

}  // namespace

void SourceFile::Close() {
  // Standard input belongs to the process and stays open. Setting -1 afterwards makes a second
  // Close harmless.
  if (fd >= 0 && fd != STDIN_FILENO) close(fd);
  fd = -1;
}

bool SourceFile::Unchanged() const {
  return fd < 0 || !tgahost::Changed(state, tgahost::StateOf(fd));
}

bool OpenInput(const std::string& name, SourceFormat kind, SourceFile* in, std::string* error) {
  in->name = name;
  if (name != "-") {
#if defined(_WIN32)
    // A serial port or a printer is not read by name: a read may wait for
    // ever. Standard input may be one.
    if (const DeviceKind device = DeviceNamed(name);
        device == DeviceKind::Serial || device == DeviceKind::Printer) {
      *error = device == DeviceKind::Serial ? "it is a serial port, not a file"
                                            : "it is a printer, not a file";
      return false;
    }
    in->fd = OpenByName(name, O_RDONLY, error);
#else
    // Without waiting for a FIFO's writer: a FIFO is refused, not read.
    in->fd = OpenByName(name, O_RDONLY | O_NONBLOCK, error);
#endif
    if (in->fd < 0) {
      NoteIfOutOfDescriptors(errno);
      return false;
    }
#if defined(_WIN32)
    // NUL and the console: devices, which the module cannot measure or
    // position, as info says of them.
    struct _stat64 st;
    if (_fstat64(in->fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFCHR) {
      *error = "it is a character device, not a file";
      in->Close();
      return false;
    }
#else
    struct stat st;
    if (fstat(in->fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
                                    S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
      *error = S_ISFIFO(st.st_mode)   ? "it is a FIFO, not a file"
               : S_ISSOCK(st.st_mode) ? "it is a socket, not a file"
               : S_ISCHR(st.st_mode)  ? "it is a character device, not a file"
                                      : "it is a block device, not a file";
      in->Close();
      return false;
    }
    fcntl(in->fd, F_SETFL, fcntl(in->fd, F_GETFL) & ~O_NONBLOCK);
#endif
    in->path = name;
    in->id = IdentifyOpenFile(in->fd);
    in->state = tgahost::StateOf(in->fd);
    in->isPng = kind == SourceFormat::Png || (kind == SourceFormat::Either && SaysPng(*in));
    return true;
  }
  if (StandardInputClosed()) {
    *error = "standard input is closed";
    return false;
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
    if (StartsWithPngSignature(reinterpret_cast<const uint8_t*>(head.data()), head.size())) {
      in->fd = STDIN_FILENO;
      in->isPng = true;
      in->signatureRead = true;
      return true;
    }
  }
  return CopyStandardInput(in, head, error);
}

}  // namespace tgacli
