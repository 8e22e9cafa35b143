#include "cli/files/Publish.h"

#include "cli/files/Interrupt.h"
#include "cli/files/Target.h"
#include "cli/files/Temporary.h"

namespace tgacli {

Publication Publish(Reporter& report, const Target& target, TemporaryFile& temp, std::string* why) {
  switch (LookAgain(target, why)) {
    case TargetNow::Same:
      break;
    case TargetNow::Changed:
      return Publication::Changed;
    case TargetNow::Appeared:
      return Publication::Appeared;
    case TargetNow::Failed:
      return Publication::Failed;
  }
  Publication result = Publication::Failed;
  // With the registration: a signal finds the file published or to remove.
  WithTemporaries([&] {
    result = PublishAt(report, target, temp, why);
    if (result != Publication::Done) return;
    temp.Published();
    NoteWritten();
  });
  return result;
}

}  // namespace tgacli

// The rest is Linux's; Windows has its own (cli/files/WindowsFiles.cpp).
#if !defined(_WIN32)

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/files/FileMessages.h"
#include "cli/files/Paths.h"

namespace tgacli {

namespace {

std::string Reason() { return std::strerror(errno); }

// A file system without RENAME_NOREPLACE (some FUSE and network ones).
bool NoRenameWithoutReplacing(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// A file system without hard links (vfat, exFAT).
bool NoLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

// Over the file identified at the check, which the name led to a moment ago.
Publication Replace(int folder, const std::string& from, const std::string& to, std::string* why) {
  if (renameat(folder, from.c_str(), folder, to.c_str()) == 0) return Publication::Done;
  *why = "cannot replace the file: " + Reason();
  return Publication::Failed;
}

// Where there was no file: never over one that appeared since. Where the file
// system cannot rename without replacing, a second name and the first one
// removed; where it has no second names either, a rename once the name is
// seen to be free, which leaves a window between the look and the rename.
Publication PublishNew(Reporter& report, const Target& target, int folder, const std::string& from,
                       const std::string& to, std::string* why) {
  auto failed = [why] {
    *why = "cannot give the new file its name: " + Reason();
    return Publication::Failed;
  };
  if (renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0)
    return Publication::Done;
  if (errno == EEXIST) return Publication::Appeared;
  if (!NoRenameWithoutReplacing(errno)) return failed();
  if (linkat(folder, from.c_str(), folder, to.c_str(), 0) == 0) {
    if (unlinkat(folder, from.c_str(), 0) != 0)
      SayLeft(report, target.name, Directory(target.path) + "/" + from, Reason());
    return Publication::Done;
  }
  if (errno == EEXIST) return Publication::Appeared;
  if (!NoLinks(errno)) return failed();
  struct stat st;
  if (fstatat(folder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Publication::Appeared;
  if (errno != ENOENT) return failed();
  if (renameat(folder, from.c_str(), folder, to.c_str()) != 0) return failed();
  return Publication::Done;
}

}  // namespace

Publication PublishAt(Reporter& report, const Target& target, TemporaryFile& temp,
                      std::string* why) {
  const HeldTarget& held = *target.held;
  return target.exists ? Replace(held.folder, temp.name(), held.leaf, why)
                       : PublishNew(report, target, held.folder, temp.name(), held.leaf, why);
}

bool FlushFolder(const Target& target, std::string* error) {
  // A folder the process may not read has no descriptor to flush through.
  const int folder = openat(target.held->folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return true;
  const bool flushed = fsync(folder) == 0 || errno == EINVAL;
  const int why = errno;
  close(folder);
  if (flushed) return true;
  errno = why;
  *error = "written, but its folder could not be flushed to disk: " + Reason();
  return false;
}

}  // namespace tgacli

#endif
