#include "cli/files/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <random>

#include "cli/ExitCodes.h"
#include "cli/files/Descriptors.h"
#include "cli/files/Interrupt.h"
#include "cli/files/Limits.h"
#include "cli/files/Paths.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

std::string Reason() { return std::strerror(errno); }

void Fail(const Target& target, const std::string& what, int* exitCode) {
  NoteIfOutOfDescriptors(errno);
  std::cerr << "targa: " << Printable(target.name) << ": " << Printable(what) << "\n";
  *exitCode = kExitRefused;
}

// A name for a temporary file in the folder `folder`.
std::string TempNameIn(const std::string& folder) {
  static std::mutex lock;
  static std::mt19937_64 random{std::random_device{}()};
  uint64_t tag;
  {
    const std::lock_guard<std::mutex> hold(lock);
    tag = random() & 0xFFFFFFFFFFFFull;
  }
  char text[13];
  std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(tag));
  return folder + "/.targa-" + text;
}

// Copies everything in `from` (from its start) to `to`.
bool CopyAll(int from, int to, std::string* error) {
  if (lseek(from, 0, SEEK_SET) != 0) {
    *error = "cannot read back the temporary file: " + Reason();
    return false;
  }
  static constexpr size_t kChunk = 1 << 16;
  std::string buffer(kChunk, '\0');
  for (;;) {
    ssize_t n = read(from, buffer.data(), kChunk);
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

#if defined(_WIN32)

bool FlushToDisk(int fd) { return _commit(fd) == 0; }

// errno for the last Windows error, as the C library would name it.
void SetErrnoFromWindows() {
  const DWORD error = GetLastError();
  errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
          : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
          : error == ERROR_DISK_FULL                                       ? ENOSPC
          : error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS    ? EEXIST
                                                                           : EIO;
}

bool ReplaceWith(const std::string& temp, const std::string& out) {
  if (MoveFileExA(temp.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  SetErrnoFromWindows();
  return false;
}

bool RemoveFile(const std::string& path) {
  if (DeleteFileA(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
  SetErrnoFromWindows();
  return false;
}

// Created new, and deletable while open: a signal's handler removes it while
// the command still writes it.
int CreateExclusive(const std::string& path) {
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrnoFromWindows();
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

#else

bool FlushToDisk(int fd) { return fsync(fd) == 0; }

bool ReplaceWith(const std::string& temp, const std::string& out) {
  return std::rename(temp.c_str(), out.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0 || errno == ENOENT; }

int CreateExclusive(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// A file in `folder` without a name, which nothing can leave behind, not even
// SIGKILL; -1 where the system or the file system has no such files (or no
// /proc/self/fd to give it a name through when it is complete).
int CreateUnnamed(const std::string& folder) {
#if defined(O_TMPFILE)
  static const bool canName = access("/proc/self/fd", X_OK) == 0;
  if (canName) return open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
}

// Gives the complete unnamed file `fd` the name `path`; false with errno set.
bool NameUnnamed(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

mode_t Umask() {
  static mode_t mask = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    mask = umask(0);
    umask(mask);
  });
  return mask;
}

// The old file's permission bits, and its owner and group where the process
// may set them; a new file gets what the umask gives. Set on the descriptor:
// no name is followed.
bool TakeOver(int fd, const Target& target, std::string* error) {
  if (!target.exists) {
    if (fchmod(fd, 0666 & ~Umask()) != 0) {
      *error = "cannot set the new file's permissions: " + Reason();
      return false;
    }
    return true;
  }
  struct stat old;
  if (stat(target.path.c_str(), &old) != 0) {
    *error = "cannot read the permissions of the file it replaces: " + Reason();
    return false;
  }
  struct stat mine;
  if (fstat(fd, &mine) != 0) {
    *error = "cannot read the temporary file's owner: " + Reason();
    return false;
  }
  // Owner and group as they were, where permitted; else the group alone.
  if ((old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0 && old.st_gid != mine.st_gid)
    (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  if (fstat(fd, &mine) != 0) {
    *error = "cannot read the temporary file's owner: " + Reason();
    return false;
  }
  mode_t mode = old.st_mode & 07777;
  // Set-id bits belong to the owner and group they were set for.
  if (mine.st_uid != old.st_uid) mode &= ~mode_t{S_ISUID};
  if (mine.st_gid != old.st_gid) mode &= ~mode_t{S_ISGID};
  if (fchmod(fd, mode) != 0) {
    *error = "cannot give the new file the old one's permissions: " + Reason();
    return false;
  }
  return true;
}

// Opens a target that is written where it is: a device or a FIFO by open, a
// socket by connecting to it.
int OpenInPlace(const Target& target, std::string* error) {
  struct stat st;
  if (stat(target.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (target.path.size() >= sizeof address.sun_path) {
      *error = "the socket's name is too long to connect to";
      return -1;
    }
    std::memcpy(address.sun_path, target.path.c_str(), target.path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      *error = "cannot connect to the socket: " + Reason();
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  const int fd = open(target.path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) *error = "cannot open it for writing: " + Reason();
  return fd;
}

#endif

// Writes a target that is not replaced: standard output, a device, a FIFO or
// a socket.
bool WriteInPlace(const Target& target, bool seekable, const std::function<bool(int fd)>& write,
                  int* exitCode) {
  std::string error;
  int fd = STDOUT_FILENO;
#if defined(_WIN32)
  if (target.standardOutput) _setmode(STDOUT_FILENO, _O_BINARY);
  if (!target.standardOutput) {
    fd = open(target.path.c_str(), O_WRONLY | kBinaryMode);
    if (fd < 0) error = "cannot open it for writing: " + Reason();
  }
#else
  if (!target.standardOutput) fd = OpenInPlace(target, &error);
#endif
  if (fd < 0) {
    Fail(target, error, exitCode);
    return false;
  }
  bool ok;
  if (seekable) {
    // The writer positions its file: it writes a temporary one, copied here
    // once complete.
    const int spool = AnonymousTemporaryFile(&error);
    ok = spool >= 0;
    if (!ok) Fail(target, error, exitCode);
    try {
      ok = ok && write(spool);
    } catch (...) {
      close(spool);
      if (!target.standardOutput) close(fd);
      throw;
    }
    if (ok && !CopyAll(spool, fd, &error)) {
      Fail(target, error, exitCode);
      ok = false;
    }
    if (spool >= 0) close(spool);
  } else {
    try {
      ok = write(fd);
    } catch (...) {
      if (!target.standardOutput) close(fd);
      throw;
    }
  }
  if (!target.standardOutput && close(fd) != 0 && ok) {
    Fail(target, "cannot close it: " + Reason(), exitCode);
    ok = false;
  }
  if (ok) NoteWritten();
  return ok;
}

}  // namespace

bool SameFile(const FileId& a, const FileId& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

FileId IdentifyOpenFile(int fd) {
  FileId id;
#if defined(_WIN32)
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(h, &info)) {
    id.device = info.dwVolumeSerialNumber;
    id.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id.known = true;
  }
#else
  struct stat st;
  if (fstat(fd, &st) == 0) {
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.known = true;
  }
#endif
  return id;
}

bool ResolveTarget(const std::string& name, Target* target, std::string* error) {
  *target = Target{};
  target->name = name;
  if (name == "-") {
    target->standardOutput = true;
    target->inPlace = true;
    target->id = IdentifyOpenFile(STDOUT_FILENO);
    return true;
  }
#if defined(_WIN32)
  target->path = name;
  HANDLE h = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;  // a new file
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD type = GetFileType(h);
  if (type != FILE_TYPE_DISK) {
    target->inPlace = true;  // NUL, CON, a pipe
  } else if (GetFileInformationByHandle(h, &info)) {
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CloseHandle(h);
      *error = "it is a folder";
      return false;
    }
    target->exists = true;
    target->id.device = info.dwVolumeSerialNumber;
    target->id.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    target->id.known = true;
  }
  CloseHandle(h);
  return true;
#else
  // Follow links to the file they name, which may not exist yet.
  std::string path = name;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        *error = "cannot look at " + path + ": " + Reason();
        return false;
      }
      target->path = path;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      target->path = path;
      if (S_ISDIR(st.st_mode)) {
        *error = "it is a folder";
        return false;
      }
      target->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
      if (S_ISREG(st.st_mode))
        target->exists = true;
      else
        target->inPlace = true;
      return true;
    }
    if (hops == 40) {
      *error = "it is a loop of symbolic links";
      return false;
    }
    char link[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    if (n < 0) {
      *error = "cannot read the link " + path + ": " + Reason();
      return false;
    }
    const std::string to(link, static_cast<size_t>(n));
    path = to[0] == '/' ? to : Directory(path) + "/" + to;
  }
#endif
}

bool WriteOutput(const Target& target, bool seekable, const std::function<bool(int fd)>& write,
                 int* exitCode) {
  if (target.inPlace) return WriteInPlace(target, seekable, write, exitCode);
  // Written beside the target and renamed over it only when complete: into a
  // file without a name where the system has them, named only just before
  // the rename; else under a temporary name from the start.
  const std::string folder = Directory(target.path);
  int fd = -1;
  int token = -1;
  std::string temp;  // "" while the file has no name
#if !defined(_WIN32)
  fd = CreateUnnamed(folder);
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    Fail(target, "cannot create a file in " + folder + ": " + Reason(), exitCode);
    return false;
  }
#endif
  // Gives the file a temporary name in the folder: `make` creates it.
  auto name = [&](const std::function<bool(const std::string&)>& make) {
    bool made = false;
    int why = 0;
    for (int attempt = 0; !made && attempt < 100; ++attempt) {
      WithTemporaries([&] {
        const std::string path = TempNameIn(folder);
        made = make(path);
        why = errno;
        if (made) {
          temp = path;
          token = RegisterTemporary(temp, target.name);
        }
      });
      if (!made && why != EEXIST) break;
    }
    errno = why;
    return made;
  };
  if (fd < 0 && !name([&](const std::string& path) {
        fd = CreateExclusive(path);
        return fd >= 0;
      })) {
    Fail(target, "cannot create a file in " + folder + ": " + Reason(), exitCode);
    return false;
  }
  // Removes the named temporary file; says so where it stays.
  auto discard = [&] {
    if (temp.empty()) return;
    bool removed = false;
    int why = 0;
    WithTemporaries([&] {
      removed = RemoveFile(temp);
      why = errno;
      ForgetTemporary(token);
    });
    errno = why;
    if (!removed)
      std::cerr << "targa: " << target.name << ": its temporary file " << temp
                << " is left there: " << Reason() << "\n";
  };
  std::string error;
  bool ok;
  try {
    ok = write(fd);
  } catch (...) {
    // The writer's failure (no memory) is the caller's to report; the file
    // goes as on any failure.
    close(fd);
    discard();
    throw;
  }
#if !defined(_WIN32)
  if (ok && !TakeOver(fd, target, &error)) {
    Fail(target, error, exitCode);
    ok = false;
  }
#endif
  if (ok && !FlushToDisk(fd)) {
    Fail(target, "cannot flush the file to disk: " + Reason(), exitCode);
    ok = false;
  }
#if !defined(_WIN32)
  if (ok && temp.empty() && !name([&](const std::string& path) { return NameUnnamed(fd, path); })) {
    Fail(target, "cannot give the new file a name in " + folder + ": " + Reason(), exitCode);
    ok = false;
  }
#endif
  if (close(fd) != 0 && ok) {
    Fail(target, "cannot close the file: " + Reason(), exitCode);
    ok = false;
  }
  if (!ok) {
    discard();
    if (*exitCode == kExitOk) *exitCode = kExitRefused;
    return false;
  }
  bool replaced = false;
  int renameErrno = 0;
  bool removed = true;
  int removeErrno = 0;
  WithTemporaries([&] {
    replaced = ReplaceWith(temp, target.path);
    renameErrno = errno;
    if (!replaced) {
      removed = RemoveFile(temp);
      removeErrno = errno;
    }
    ForgetTemporary(token);
    if (replaced) NoteWritten();
  });
  if (!replaced) {
    errno = renameErrno;
    Fail(target, "cannot replace the file: " + Reason(), exitCode);
    if (!removed) {
      errno = removeErrno;
      std::cerr << "targa: " << target.name << ": its temporary file " << temp
                << " is left there: " << Reason() << "\n";
    }
    return false;
  }
#if !defined(_WIN32)
  // The rename itself reaches the disk with its folder.
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const bool synced = fsync(dir) == 0 || errno == EINVAL;
    const int why = errno;
    close(dir);
    if (!synced) {
      errno = why;
      Fail(target, "written, but its folder could not be flushed to disk: " + Reason(), exitCode);
      return false;
    }
  }
#endif
  return true;
}

std::string TemporaryFolder() {
#if defined(_WIN32)
  char folder[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof folder, folder);
  const std::string base = n > 0 && n < sizeof folder ? std::string(folder, n) : ".\\";
  return base.substr(0, base.size() - 1);
#else
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? env : "/tmp";
#endif
}

int AnonymousTemporaryFile(std::string* error) {
  const std::string folder = TemporaryFolder();
#if defined(_WIN32)
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = TempNameIn(folder);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      SetErrnoFromWindows();
      if (errno == EEXIST) continue;
      break;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd >= 0) return fd;
    CloseHandle(h);
    break;
  }
  *error = "cannot create a temporary file in " + folder + ": " + Reason();
  NoteIfOutOfDescriptors(errno);
  return -1;
#else
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = TempNameIn(folder);
    WithTemporaries([&] {
      fd = CreateExclusive(path);
      if (fd >= 0) unlink(path.c_str());
    });
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  NoteIfOutOfDescriptors(errno);
  *error = "cannot create a temporary file in " + folder + ": " + Reason();
  return -1;
#endif
}

}  // namespace tgacli
