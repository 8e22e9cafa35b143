#include "cli/files/Target.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/files/Process.h"

namespace tgacli {

HeldTarget::~HeldTarget() { Release(); }

void HeldTarget::Release() {
  if (folder >= 0) close(folder);
  if (file >= 0) close(file);
  folder = file = -1;
}

bool SameFile(const FileId& a, const FileId& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

bool StandardOutputTarget(Target* target, std::string* error) {
  if (StandardOutputClosed()) {
    *error = "standard output: " + std::string(std::strerror(EBADF));
    return false;
  }
  target->standardOutput = true;
  target->inPlace = true;
  target->id = IdentifyOpenFile(STDOUT_FILENO);
  return true;
}

}  // namespace tgacli

// The rest is Linux's; Windows has its own (cli/files/WindowsFiles.cpp).
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>

#include <deque>
#include <string>

namespace tgacli {

namespace {

constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
// As many links as the kernel follows in one name.
constexpr int kMostLinks = 40;

std::string Reason() { return std::strerror(errno); }

FileId IdOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

HeldTarget::Birth BirthOf(int fd) {
  HeldTarget::Birth birth;
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME, &sx) != 0)
    return birth;
  birth.type = sx.stx_mode & S_IFMT;
  birth.timeKnown = (sx.stx_mask & STATX_BTIME) != 0;
  birth.seconds = sx.stx_btime.tv_sec;
  birth.nanoseconds = sx.stx_btime.tv_nsec;
  return birth;
}

// Another file, though the inode number is the same: another kind, or made at
// another time (where the file system tells).
bool BornElsewhen(const HeldTarget::Birth& now, const HeldTarget::Birth& then) {
  if (now.type != then.type) return true;
  return now.timeKnown && then.timeKnown &&
         (now.seconds != then.seconds || now.nanoseconds != then.nanoseconds);
}

void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The parts of a name between its slashes; a name that ends with a slash
// ends with ".", so that it must be a folder.
std::deque<std::string> PartsOf(const std::string& name) {
  std::deque<std::string> parts;
  size_t at = 0;
  while (at <= name.size()) {
    const size_t slash = name.find('/', at);
    const size_t end = slash == std::string::npos ? name.size() : slash;
    if (end > at) parts.push_back(name.substr(at, end - at));
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  if (!name.empty() && name.back() == '/') parts.push_back(".");
  return parts;
}

// The kernel's rule for links in sticky folders that anyone may write to.
bool MayFollow(const struct stat& folder, const struct stat& link) {
  if (link.st_uid == geteuid()) return true;
  if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return link.st_uid == folder.st_uid;
}

// What the link open on `fd` says, whole; false with errno set. A link that
// fills the buffer may hold more: it is read again into a larger one.
bool ReadLink(int fd, const struct stat& st, std::string* to) {
  size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256;
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    std::string buffer(size, '\0');
    const ssize_t n = readlinkat(fd, "", buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      to->assign(buffer.data(), static_cast<size_t>(n));
      return true;
    }
  }
  errno = ENAMETOOLONG;
  return false;
}

// A name followed part by part: the folder it ends in, and the file there.
struct Walk {
  Walk() = default;
  ~Walk() {
    CloseIfOpen(&folder);
    CloseIfOpen(&file);
  }
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  int folder = -1;
  struct stat folderStat {};
  std::string folderPath;  // for messages: "" for the working folder
  std::string leaf;
  int file = -1;  // -1 when nothing is there
  struct stat fileStat {};
  std::string path() const { return Join(folderPath, leaf); }
};

enum class WalkEnd { Done, Refused, Failed };

// Follows `name` to its last part, every link on the way followed by the
// rule. Failed: errno and `where` (the part that could not be looked at);
// Refused: `why` says why (a link the rule refuses, a loop of links).
WalkEnd WalkTo(const std::string& name, Walk* w, std::string* where, std::string* why) {
  std::deque<std::string> todo = PartsOf(name);
  auto start = [&](bool root) {
    CloseIfOpen(&w->folder);
    w->folder = open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    w->folderPath = root ? "/" : "";
    return w->folder >= 0 && fstat(w->folder, &w->folderStat) == 0;
  };
  if (!start(!name.empty() && name[0] == '/')) {
    *where = name.empty() || name[0] != '/' ? "." : "/";
    return WalkEnd::Failed;
  }
  if (todo.empty()) todo.push_back(".");
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.front();
    todo.pop_front();
    const bool last = todo.empty();
    if (part == "." && !last) continue;
    const int fd = openat(w->folder, part.c_str(), kPathFlags);
    if (fd < 0) {
      if (errno == ENOENT && last) {
        w->leaf = part;
        return WalkEnd::Done;
      }
      *where = Join(w->folderPath, part);
      return WalkEnd::Failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      *where = Join(w->folderPath, part);
      return WalkEnd::Failed;
    }
    if (S_ISLNK(st.st_mode)) {
      const std::string link = Join(w->folderPath, part);
      if (!MayFollow(w->folderStat, st)) {
        close(fd);
        *why = "the symbolic link " + link + " is not followed: it is another user's (" +
               std::to_string(st.st_uid) + "), in a sticky folder that anyone may write to";
        return WalkEnd::Refused;
      }
      std::string to;
      const bool read = ReadLink(fd, st, &to);
      const int error = errno;
      close(fd);
      if (!read || to.empty()) {
        errno = read ? ENOENT : error;
        *where = link;
        return WalkEnd::Failed;
      }
      if (++links > kMostLinks) {
        *why = "it is a loop of symbolic links";
        return WalkEnd::Refused;
      }
      const std::deque<std::string> more = PartsOf(to);
      todo.insert(todo.begin(), more.begin(), more.end());
      if (todo.empty()) todo.push_back(".");
      if (to[0] == '/' && !start(true)) {
        *where = "/";
        return WalkEnd::Failed;
      }
      continue;
    }
    if (last) {
      w->leaf = part;
      w->file = fd;
      w->fileStat = st;
      return WalkEnd::Done;
    }
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      errno = ENOTDIR;
      *where = Join(w->folderPath, part);
      return WalkEnd::Failed;
    }
    CloseIfOpen(&w->folder);
    w->folder = fd;
    w->folderStat = st;
    w->folderPath = Join(w->folderPath, part);
  }
  return WalkEnd::Done;
}

bool IsFolder(const Walk& w) {
  return w.file >= 0 ? S_ISDIR(w.fileStat.st_mode) : (w.leaf == "." || w.leaf == "..");
}

}  // namespace

FileId IdentifyOpenFile(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {};
  return IdOf(st);
}

bool ResolveTarget(const std::string& name, Target* target, std::string* error) {
  *target = Target{};
  target->name = name;
  if (name == "-") return StandardOutputTarget(target, error);
  Walk w;
  std::string where;
  switch (WalkTo(name, &w, &where, error)) {
    case WalkEnd::Done:
      break;
    case WalkEnd::Refused:
      return false;
    case WalkEnd::Failed:
      *error = "cannot look at " + where + ": " + Reason();
      return false;
  }
  target->path = w.path();
  if (IsFolder(w)) {
    *error = "it is a folder";
    target->refusedByName = true;
    return false;
  }
  auto held = std::make_shared<HeldTarget>();
  held->folderId = IdOf(w.folderStat);
  held->folderBirth = BirthOf(w.folder);
  held->leaf = w.leaf;
  std::swap(held->folder, w.folder);
  if (w.file >= 0) {
    target->id = IdOf(w.fileStat);
    held->fileBirth = BirthOf(w.file);
    if (S_ISREG(w.fileStat.st_mode))
      target->exists = true;
    else
      target->inPlace = true;
    std::swap(held->file, w.file);
  }
  target->held = std::move(held);
  return true;
}

std::string TargetKey(const Target& target) {
  if (!target.held) return target.name;
  const FileId& folder = target.held->folderId;
  return std::to_string(folder.device) + ":" + std::to_string(folder.inode) + "/" +
         target.held->leaf;
}

void ReleaseTarget(const Target& target) {
  if (target.held) target.held->Release();
}

namespace {

// Walks the target's name again; Changed where a folder on the way is gone,
// or where a link on it is refused now.
TargetNow WalkAgain(const Target& target, Walk* w, std::string* why) {
  std::string where;
  switch (WalkTo(target.name, w, &where, why)) {
    case WalkEnd::Done:
      return TargetNow::Same;
    case WalkEnd::Refused:
      return TargetNow::Changed;
    case WalkEnd::Failed:
      break;
  }
  if (errno == ENOENT || errno == ENOTDIR) {
    *why = where + " is gone";
    return TargetNow::Changed;
  }
  *why = "cannot look at " + where + " again: " + Reason();
  return TargetNow::Failed;
}

// What the walk `w` finds, against what was identified.
TargetNow Compare(const Target& target, const Walk& w, std::string* why) {
  const HeldTarget& held = *target.held;
  if (!SameFile(IdOf(w.folderStat), held.folderId) || w.leaf != held.leaf ||
      BornElsewhen(BirthOf(w.folder), held.folderBirth)) {
    *why = "its name leads to another folder now";
    return TargetNow::Changed;
  }
  if (!target.exists && !target.inPlace) return w.file >= 0 ? TargetNow::Appeared : TargetNow::Same;
  if (w.file < 0) {
    *why = "the file is gone";
    return TargetNow::Changed;
  }
  if (!SameFile(IdOf(w.fileStat), target.id) || BornElsewhen(BirthOf(w.file), held.fileBirth)) {
    *why = "another file is at its name now";
    return TargetNow::Changed;
  }
  return TargetNow::Same;
}

}  // namespace

TargetNow LookAgain(const Target& target, std::string* why) {
  Walk w;
  const TargetNow walked = WalkAgain(target, &w, why);
  return walked != TargetNow::Same ? walked : Compare(target, w, why);
}

TargetNow HoldAgain(const Target& target, std::string* why) {
  HeldTarget& held = *target.held;
  if (held.folder >= 0) return TargetNow::Same;
  Walk w;
  TargetNow now = WalkAgain(target, &w, why);
  if (now == TargetNow::Same) now = Compare(target, w, why);
  if (now == TargetNow::Same || now == TargetNow::Appeared) {
    std::swap(held.folder, w.folder);
    std::swap(held.file, w.file);
  }
  return now;
}

bool GiveOwnerAndMode(const Target& target, int fd, std::string* error) {
  if (!target.exists) {
    if (fchmod(fd, 0666 & ~ProcessUmask()) != 0) {
      *error = "cannot set the new file's permissions: " + Reason();
      return false;
    }
    return true;
  }
  struct stat old;
  if (fstat(target.held->file, &old) != 0) {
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

int OpenByName(const std::string& name, int flags, std::string* error) {
  Walk w;
  std::string where;
  switch (WalkTo(name, &w, &where, error)) {
    case WalkEnd::Done:
      break;
    case WalkEnd::Refused:
      errno = EACCES;
      return -1;
    case WalkEnd::Failed:
      *error = "cannot open the file: " + Reason();
      return -1;
  }
  if (w.file < 0) {
    errno = ENOENT;
    *error = "cannot open the file: " + Reason();
    return -1;
  }
  if (S_ISSOCK(w.fileStat.st_mode)) {
    const int fd = w.file;
    w.file = -1;
    return fd;
  }
  // By the name in the folder, not following a link that took its place.
  const int fd = openat(w.folder, w.leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open the file: " + Reason();
    return -1;
  }
  if (!SameFile(IdentifyOpenFile(fd), IdOf(w.fileStat))) {
    close(fd);
    errno = EAGAIN;
    *error = "the file changed while it was opened";
    return -1;
  }
  return fd;
}

FileId IdentifyByName(const std::string& name) {
  Walk w;
  std::string where, why;
  if (WalkTo(name, &w, &where, &why) != WalkEnd::Done || w.file < 0) return {};
  return IdOf(w.fileStat);
}

bool MakeOutputFolders(const std::string& name, std::string* refused) {
  // Mostly the folder is there already (a batch asks for each output's): one
  // walk tells.
  {
    Walk w;
    std::string where, why;
    if (WalkTo(name, &w, &where, &why) == WalkEnd::Done && IsFolder(w)) return true;
  }
  // Each part in turn, reached by the walk, so a folder is only ever made in
  // one the rule lets the command into.
  std::string prefix = !name.empty() && name[0] == '/' ? "/" : "";
  for (const std::string& part : PartsOf(name)) {
    prefix += (prefix.empty() || prefix.back() == '/' ? "" : "/") + part;
    Walk w;
    std::string where;
    if (WalkTo(prefix, &w, &where, refused) != WalkEnd::Done) return false;
    if (w.file >= 0 || IsFolder(w)) {
      if (IsFolder(w)) continue;
      errno = ENOTDIR;
      return false;
    }
    // A link to nothing is said as one (by the caller), not made.
    struct stat st;
    if (fstatat(AT_FDCWD, prefix.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      errno = EEXIST;
      return false;
    }
    if (mkdirat(w.folder, w.leaf.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace tgacli

#endif
