#include "cli/files/InPlace.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#endif

#include <cerrno>
#include <cstring>

#include "cli/ExitCodes.h"
#include "cli/files/Descriptors.h"
#include "cli/files/FileMessages.h"
#include "cli/files/Interrupt.h"
#include "cli/files/Target.h"
#include "cli/files/Temporary.h"

namespace tgacli {

namespace {

std::string Reason() { return std::strerror(errno); }

// Copies everything in `from` (from its start) to `to`.
bool CopyAll(int from, int to, std::string* error) {
  if (lseek(from, 0, SEEK_SET) != 0) {
    *error = "cannot read back the temporary file: " + Reason();
    return false;
  }
  static constexpr size_t kChunk = 1 << 16;
  std::string buffer(kChunk, '\0');
  for (;;) {
    const auto n = read(from, buffer.data(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "cannot read back the temporary file: " + Reason();
      return false;
    }
    if (n == 0) return true;
    if (!WriteFully(to, buffer.data(), static_cast<size_t>(n))) {
      *error = "cannot write: " + Reason();
      return false;
    }
  }
}

// The seekable writer's bytes, into an unlinked temporary file and then to
// `fd`. Registered while it is written, so that a signal names the target.
bool WriteThroughCopy(Reporter& report, const Target& target, int fd,
                      const std::function<bool(int fd)>& write, int* exitCode) {
  std::string error;
  const int spool = AnonymousTemporaryFile(&error);
  if (spool < 0) {
    *exitCode = SayFailed(report, target.name, error);
    return false;
  }
  int token = -1;
  WithTemporaries([&] { token = RegisterTemporary(-1, "", "", target.name); });
  bool ok;
  try {
    ok = write(spool);
  } catch (...) {
    WithTemporaries([&] { ForgetTemporary(token); });
    close(spool);
    throw;
  }
  WithTemporaries([&] { ForgetTemporary(token); });
  if (ok && !CopyAll(spool, fd, &error)) {
    *exitCode = SayFailed(report, target.name, error);
    ok = false;
  }
  close(spool);
  return ok;
}

}  // namespace

#if !defined(_WIN32)

int OpenInPlace(const Target& target, std::string* error) {
  const HeldTarget& held = *target.held;
  struct stat st;
  if (fstat(held.file, &st) == 0 && S_ISSOCK(st.st_mode)) {
    // Connected through the folder held: the name in it, not the path again.
    const std::string path = "/proc/self/fd/" + std::to_string(held.folder) + "/" + held.leaf;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
      *error = "the socket's name is too long to connect to";
      return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      *error = "cannot connect to the socket: " + Reason();
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  const int fd = openat(held.folder, held.leaf.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open it for writing: " + Reason();
    return -1;
  }
  if (!SameFile(IdentifyOpenFile(fd), target.id)) {
    close(fd);
    *error = "not written: another file is at its name now";
    return -1;
  }
  return fd;
}

#endif

bool WriteInPlace(Reporter& report, const Target& target, bool seekable,
                  const std::function<bool(int fd)>& write, int* exitCode) {
  std::string error;
  int fd = STDOUT_FILENO;
#if defined(_WIN32)
  if (target.standardOutput) _setmode(STDOUT_FILENO, _O_BINARY);
#endif
  if (!target.standardOutput) fd = OpenInPlace(target, &error);
  if (fd < 0) {
    *exitCode = SayFailed(report, target.name, error);
    return false;
  }
  bool ok;
  try {
    ok = seekable ? WriteThroughCopy(report, target, fd, write, exitCode) : write(fd);
  } catch (...) {
    if (!target.standardOutput) close(fd);
    throw;
  }
  if (!target.standardOutput && close(fd) != 0 && ok) {
    *exitCode = SayFailed(report, target.name, "cannot close it: " + Reason());
    ok = false;
  }
  if (ok) NoteWritten();
  return ok;
}

}  // namespace tgacli
