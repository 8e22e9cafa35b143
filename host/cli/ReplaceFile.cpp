/*
 * Gives the target either its complete new content or none of it. A caller's callback fills a
 * uniquely named file in the same folder, which is then flushed, closed and renamed over the
 * target; each failure after its creation removes it again. The callback reports its own failures,
 * and cancellation is only signalled through the exit code.
 */
#include "host/cli/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "host/cli/ExitCodes.h"
#include "host/cli/Interrupt.h"
#include "host/cli/Paths.h"

namespace tgacli {

namespace {

#if defined(_WIN32)
// Keeps Windows from translating line ends inside binary data.
constexpr int kBinary = O_BINARY;
#else
constexpr int kBinary = 0;
#endif

// A name for a temporary file in the folder of `out`.
std::string TempNameBeside(const std::string& out) {
  // Seeded once per process. The mask keeps 48 bits, which are 12 hex digits, and the 13th byte of
  // the tag holds the terminator.
  static std::mt19937_64 random{std::random_device{}()};
  char tag[13];
  std::snprintf(tag, sizeof tag, "%012llx",
                static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
  return Directory(out) + "/.targa-" + tag;
}

#if defined(_WIN32)
bool FlushToDisk(int fd) { return _commit(fd) == 0; }
bool ReplaceWith(const std::string& temp, const std::string& out) {
  if (MoveFileExA(temp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // The reason, for the message, as the C library would name it.
  const DWORD error = GetLastError();
  // The caller prints strerror(errno) on both platforms.
  errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
          : error == ERROR_PATH_NOT_FOUND                                  ? ENOENT
          : error == ERROR_DISK_FULL                                       ? ENOSPC
                                                                           : EIO;
  return false;
}
#else
bool FlushToDisk(int fd) { return fsync(fd) == 0; }
bool ReplaceWith(const std::string& temp, const std::string& out) {
  // The new file gets the permissions a newly created one would.
  const mode_t mask = umask(0);
  // umask can only be read by setting it, so the old value goes straight back. A mask of 022 turns
  // the 0600 of the temporary file into 0644.
  umask(mask);
  chmod(temp.c_str(), 0666 & ~mask);
  return std::rename(temp.c_str(), out.c_str()) == 0;
}
#endif

}  // namespace

bool WriteTempAndRename(const std::string& out,
                        const std::function<bool(int fd, const std::string& path)>& write,
                        int* exitCode) {
  // Written beside the target and renamed over it only when complete.
  int fd = -1;
  std::string temp;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temp = TempNameBeside(out);
    // O_EXCL makes creation fail on an existing name, so no other file is overwritten. Only that
    // failure earns another name; others end the loop.
    fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | kBinary, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    std::cerr << "targa: " << out << ": cannot create a file in " << Directory(out) << ": "
              << std::strerror(errno) << "\n";
    *exitCode = kExitRefused;
    return false;
  }
  // Flushed before the rename, so the target's name does not point to data that is not yet on
  // disk.
  const bool ok = write(fd, temp) && FlushToDisk(fd);
  // Closed first because Windows does not normally rename a file that is still open.
  close(fd);
  if (!ok || Interrupted()) {
    unlink(temp.c_str());
    if (ok) *exitCode = kExitCancelled;
    return false;
  }
  if (!ReplaceWith(temp, out)) {
    unlink(temp.c_str());
    std::cerr << "targa: " << out << ": cannot replace the file: " << std::strerror(errno) << "\n";
    *exitCode = kExitRefused;
    return false;
  }
  return true;
}

}  // namespace tgacli
