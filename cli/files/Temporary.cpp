#include "cli/files/Temporary.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "cli/files/Interrupt.h"

namespace tgacli {

std::string TemporaryName() {
  static std::mutex lock;
  static std::mt19937_64 random{std::random_device{}()};
  uint64_t tag;
  {
    const std::lock_guard<std::mutex> hold(lock);
    tag = random() & 0xFFFFFFFFFFFFull;
  }
  char text[13];
  std::snprintf(text, sizeof text, "%012llx", static_cast<unsigned long long>(tag));
  return std::string(".targa-") + text;
}

TemporaryFile::~TemporaryFile() { Discard(); }

bool TemporaryFile::Close(std::string* error) {
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) == 0) return true;
  *error = std::string("cannot close the file: ") + std::strerror(errno);
  return false;
}

void TemporaryFile::Published() {
  WithTemporaries([&] { ForgetTemporary(token_); });
  token_ = -1;
  name_.clear();
}

}  // namespace tgacli

// The rest is Linux's; Windows has its own (cli/files/WindowsFiles.cpp).
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "cli/files/FileMessages.h"
#include "cli/files/Interrupt.h"
#include "cli/files/Limits.h"
#include "cli/files/Paths.h"
#include "cli/files/Target.h"

namespace tgacli {

namespace {

constexpr int kAttempts = 100;

std::string Reason() { return std::strerror(errno); }

// A file without a name in the folder open on `folder`, which nothing can
// leave behind, not even SIGKILL; -1 where the system or the file system has
// no such files (or no /proc/self/fd to give it a name through when it is
// complete).
int CreateUnnamed(int folder) {
#if defined(O_TMPFILE)
  static const bool canName = access("/proc/self/fd", X_OK) == 0;
  if (canName) return openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
}

// The file system has no files without names: a named one will do.
bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

int CreateNamed(int folder, const std::string& name) {
  return openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Runs `make` with new temporary names until one is not taken; errno as
// `make` left it.
bool WithFreeName(const std::function<bool(const std::string&)>& make) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    bool made = false;
    int why = 0;
    WithTemporaries([&] {
      made = make(TemporaryName());
      why = errno;
    });
    if (made) return true;
    errno = why;
    if (why != EEXIST) return false;
  }
  return false;
}

}  // namespace

bool TemporaryFile::Create(std::string* error) {
  const HeldTarget& held = *target_.held;
  const std::string folder = Directory(target_.path);
  auto failed = [&] {
    *error = "cannot create a file in " + folder + ": " + Reason();
    return false;
  };
  fd_ = CreateUnnamed(held.folder);
  if (fd_ >= 0) {
    WithTemporaries([&] { token_ = RegisterTemporary(held.folder, "", "", target_.name); });
    return true;
  }
  if (!NoUnnamedFiles(errno)) return failed();
  const bool made = WithFreeName([&](const std::string& name) {
    fd_ = CreateNamed(held.folder, name);
    if (fd_ < 0) return false;
    name_ = name;
    token_ = RegisterTemporary(held.folder, name_, folder + "/" + name_, target_.name);
    return true;
  });
  return made || failed();
}

bool TemporaryFile::Flush(std::string* error) {
  if (fsync(fd_) == 0) return true;
  *error = "cannot flush the file to disk: " + Reason();
  return false;
}

bool TemporaryFile::GiveName(std::string* error) {
  if (!name_.empty()) return true;
  const HeldTarget& held = *target_.held;
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  const bool named = WithFreeName([&](const std::string& name) {
    if (linkat(AT_FDCWD, self.c_str(), held.folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return false;
    name_ = name;
    NameTemporary(token_, name_, Directory(target_.path) + "/" + name_);
    return true;
  });
  if (!named)
    *error = "cannot give the new file a name in " + Directory(target_.path) + ": " + Reason();
  return named;
}

void TemporaryFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (token_ < 0) return;
  bool removed = true;
  int why = 0;
  WithTemporaries([&] {
    // Relative to the folder held: a folder moved away meanwhile keeps no
    // file behind, and one put in its place loses none of its own.
    if (!name_.empty()) {
      removed = unlinkat(target_.held->folder, name_.c_str(), 0) == 0 || errno == ENOENT;
      why = errno;
    }
    ForgetTemporary(token_);
  });
  token_ = -1;
  if (!removed) {
    errno = why;
    SayLeft(report_, target_.name, Directory(target_.path) + "/" + name_, Reason());
  }
  name_.clear();
}

std::string TemporaryFolder() {
  const char* env = std::getenv("TMPDIR");
  return env != nullptr && *env != '\0' ? env : "/tmp";
}

int AnonymousTemporaryFile(std::string* error) {
  const std::string folder = TemporaryFolder();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  const int dir = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    WithFreeName([&](const std::string& name) {
      fd = CreateNamed(dir, name);
      if (fd >= 0) unlinkat(dir, name.c_str(), 0);
      return fd >= 0;
    });
    const int why = errno;
    close(dir);
    errno = why;
    if (fd >= 0) return fd;
  }
  NoteIfOutOfDescriptors(errno);
  *error = "cannot create a temporary file in " + folder + ": " + Reason();
  return -1;
}

}  // namespace tgacli

#endif
