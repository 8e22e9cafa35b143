#include "cli/files/FolderWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/files/Paths.h"
#include "host/SystemNames.h"

namespace tgacli {

namespace {

enum class EntryKind { File, Folder, FolderLink, Other };

struct Entry {
  std::string name;
  EntryKind kind;
  FileId id;  // of a folder
};

// A path below the folder given, its names joined by "/" on every system.
std::string Below(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

#if !defined(_WIN32)

// What the entry `name` of the open folder `dir` is: a link is looked
// through, to tell a link to a folder (not followed) from one to a file.
bool KindOf(int dir, const char* name, Entry* entry) {
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    if (fstatat(dir, name, &st, 0) != 0) {
      entry->kind = EntryKind::Other;  // a link to nothing
      return true;
    }
    entry->kind = S_ISDIR(st.st_mode)   ? EntryKind::FolderLink
                  : S_ISREG(st.st_mode) ? EntryKind::File
                                        : EntryKind::Other;
    return true;
  }
  entry->kind = S_ISDIR(st.st_mode)   ? EntryKind::Folder
                : S_ISREG(st.st_mode) ? EntryKind::File
                                      : EntryKind::Other;
  entry->id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
  return true;
}

// The entries of `path`, hidden names left out. The folder given is opened
// through links, under the rule for links in sticky folders; one found in
// the walk never is (O_NOFOLLOW), so that a folder swapped for a link
// meanwhile is not walked either.
bool ListFolder(const std::string& path, bool given, FileId* self, std::vector<Entry>* entries,
                std::string* error) {
  std::string refused;
  const int fd = given ? OpenByName(path, O_RDONLY | O_DIRECTORY, &refused)
                       : open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // The system's reason, or why a link is not followed.
    const std::string failed = "cannot open the file: ";
    *error = refused.empty() || refused.compare(0, failed.size(), failed) == 0
                 ? std::strerror(errno)
                 : refused;
    return false;
  }
  *self = IdentifyOpenFile(fd);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    *error = std::strerror(errno);
    close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* d = readdir(dir)) {
    if (d->d_name[0] == '.') continue;  // ".", "..", and hidden names
    Entry entry{d->d_name, EntryKind::Other, {}};
    if (KindOf(dirfd(dir), d->d_name, &entry)) entries->push_back(std::move(entry));
    errno = 0;
  }
  const int failed = errno;
  closedir(dir);
  if (failed != 0) {
    *error = std::strerror(failed);
    return false;
  }
  return true;
}

#else

// Why a folder could not be read, as the C library names the error.
std::string WindowsErrorText(DWORD error) {
  if (error == ERROR_ACCESS_DENIED) return std::strerror(EACCES);
  if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND) return std::strerror(ENOENT);
  return "Windows error " + std::to_string(error);
}

// The entries of `path` by FindFirstFileExW, hidden names left out. A folder
// that is a reparse point (a symbolic link or a junction) is a link to a
// folder, not followed; a device is no file.
bool ListFolder(const std::string& path, bool, FileId* self, std::vector<Entry>* entries,
                std::string* error) {
  std::wstring pattern;
  if (!tgahost::SystemName(JoinPath(path, "*"), &pattern)) {
    *error = "the name is no UTF-8";
    return false;
  }
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    if (why == ERROR_FILE_NOT_FOUND) return true;  // no entry at all
    *error = WindowsErrorText(why);
    return false;
  }
  *self = IdentifyByName(path);
  do {
    const std::string name = tgahost::Narrow(found.cFileName);
    if (name.empty() || name[0] == '.') continue;  // ".", "..", and hidden names
    const DWORD a = found.dwFileAttributes;
    EntryKind kind = EntryKind::File;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
      kind = a & FILE_ATTRIBUTE_REPARSE_POINT ? EntryKind::FolderLink : EntryKind::Folder;
    else if (a & FILE_ATTRIBUTE_DEVICE)
      kind = EntryKind::Other;
    entries->push_back({name, kind, {}});
  } while (FindNextFileW(find, &found));
  const DWORD why = GetLastError();
  FindClose(find);
  if (why != ERROR_NO_MORE_FILES) {
    *error = WindowsErrorText(why);
    return false;
  }
  return true;
}

#endif

void Walk(const std::string& path, const std::string& relative, bool given,
          const std::vector<std::string>& extensions, const FileId& skip,
          std::vector<WalkedFile>* files, WalkTally* tally) {
  std::vector<Entry> entries;
  FileId self;
  std::string error;
  if (!ListFolder(path, given, &self, &entries, &error)) {
    tally->unread.push_back({path, error});
    return;
  }
  // The batch's own output folder, inside the tree, holds outputs.
  if (!given && SameFile(self, skip)) return;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  for (const Entry& e : entries) {
    const std::string below = Below(relative, e.name);
    switch (e.kind) {
      case EntryKind::File:
        if (HasExtension(e.name, extensions))
          files->push_back({JoinPath(path, e.name), below});
        else
          ++tally->otherFiles;
        break;
      case EntryKind::Folder:
        Walk(JoinPath(path, e.name), below, false, extensions, skip, files, tally);
        break;
      case EntryKind::FolderLink:
        ++tally->folderLinks;
        break;
      case EntryKind::Other:
        ++tally->notFiles;
        break;
    }
  }
}

}  // namespace

void WalkFolder(const std::string& folder, const std::vector<std::string>& extensions,
                const FileId& skip, std::vector<WalkedFile>* files, WalkTally* tally) {
  Walk(folder, "", true, extensions, skip, files, tally);
}

}  // namespace tgacli
