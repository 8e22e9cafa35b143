// The Windows side of the command's files: its own calls, the same rules
// where they mean something there. A target is identified by its volume
// serial and file index and held by its name (no call works relative to an
// open folder); links are not followed (a link is replaced like a file);
// permission bits and owners do not apply (ACLs, which a replacement made by
// rename does not carry over); a file that appears meanwhile is never
// replaced (MoveFileEx without MOVEFILE_REPLACE_EXISTING), and before a
// replacement the name must still lead to the file identified. Every name
// goes to the system through the wide calls (host/SystemNames), past the old
// limit in its long form; a reserved device name (NUL, COM1, ...) is a
// device whether or not the system has it.
#if defined(_WIN32)

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "cli/files/Descriptors.h"
#include "cli/files/Devices.h"
#include "cli/files/FileMessages.h"
#include "cli/files/InPlace.h"
#include "cli/files/Interrupt.h"
#include "cli/files/Limits.h"
#include "cli/files/Paths.h"
#include "cli/files/Process.h"
#include "cli/files/Publish.h"
#include "cli/files/Target.h"
#include "cli/files/Temporary.h"
#include "host/SystemNames.h"

namespace tgacli {

namespace {

constexpr int kAttempts = 100;

std::string Reason() { return std::strerror(errno); }

// errno for the last Windows error, as the C library would name it.
void SetErrnoFromWindows() {
  const DWORD error = GetLastError();
  errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
          : error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ? ENOENT
          : error == ERROR_DISK_FULL                                       ? ENOSPC
          : error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS    ? EEXIST
                                                                           : EIO;
}

// What is at `name` now: nothing, a disk file (`id`, and whether it is a
// folder), or something else (NUL, CON, a pipe).
enum class Found { Nothing, File, Folder, Other };
Found Look(const std::string& name, FileId* id) {
  *id = {};
  std::wstring wide;
  if (!tgahost::SystemName(name, &wide)) return Found::Nothing;
  HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Found::Nothing;
  Found found = Found::Other;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
    id->device = info.dwVolumeSerialNumber;
    id->inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id->known = true;
    found = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? Found::Folder : Found::File;
  }
  CloseHandle(h);
  return found;
}

// Created new, and deletable while open: a signal's handler removes it while
// the command still writes it.
int CreateExclusive(const std::string& path, DWORD attributes) {
  std::wstring wide;
  if (!tgahost::SystemName(path, &wide)) return -1;
  HANDLE h =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, CREATE_NEW, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    SetErrnoFromWindows();
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

std::string TemporaryPath(const Target& target, const std::string& name) {
  return JoinPath(Directory(target.path), name);
}

// DeleteFileW of `path`; a file already gone is no failure.
bool RemoveFile(const std::string& path) {
  std::wstring wide;
  if (!tgahost::SystemName(path, &wide)) return false;
  if (DeleteFileW(wide.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return true;
  SetErrnoFromWindows();
  return false;
}

bool gClosed[3] = {false, false, false};

}  // namespace

// ---- the target as identified -------------------------------------------------------

FileId IdentifyOpenFile(int fd) {
  FileId id;
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK &&
      GetFileInformationByHandle(h, &info)) {
    id.device = info.dwVolumeSerialNumber;
    id.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    id.known = true;
  }
  return id;
}

bool ResolveTarget(const std::string& name, Target* target, std::string* error) {
  *target = Target{};
  target->name = name;
  if (name == "-") return StandardOutputTarget(target, error);
  target->held = std::make_shared<HeldTarget>();
  // A reserved name is a device whether or not the system has it, never a
  // file to be made or renamed over. A serial port may block and a printer
  // prints: those are written only as standard output, which the shell
  // opened.
  switch (DeviceNamed(name)) {
    case DeviceKind::Serial:
    case DeviceKind::Printer:
      *error = std::string("it names a ") +
               (DeviceNamed(name) == DeviceKind::Serial ? "serial port" : "printer") +
               ", which the command writes only as standard output (- > " + name + ")";
      target->refusedByName = true;
      return false;
    case DeviceKind::Null:
    case DeviceKind::Console:
    case DeviceKind::Other:
      target->path = name;
      target->inPlace = true;
      return true;
    case DeviceKind::None:
      break;
  }
  // The full path, once: a drive-relative name (C:x.tga) means the current
  // folder of its drive, where the temporary file must go too.
  target->path = tgahost::FullPath(name);
  switch (Look(target->path, &target->id)) {
    case Found::Nothing:
      break;
    case Found::File:
      target->exists = true;
      break;
    case Found::Folder:
      *error = "it is a folder";
      target->refusedByName = true;
      return false;
    case Found::Other:
      target->inPlace = true;
      break;
  }
  return true;
}

std::string TargetKey(const Target& target) {
  return tgahost::NameKey(target.path.empty() ? target.name : target.path);
}

void ReleaseTarget(const Target&) {}

TargetNow LookAgain(const Target& target, std::string* why) {
  if (target.inPlace) return TargetNow::Same;
  FileId now;
  const Found found = Look(target.path, &now);
  if (!target.exists) {
    if (found == Found::Nothing) return TargetNow::Same;
    return TargetNow::Appeared;
  }
  if (found == Found::Nothing) {
    *why = "the file is gone";
    return TargetNow::Changed;
  }
  if (!SameFile(now, target.id)) {
    *why = "another file is at its name now";
    return TargetNow::Changed;
  }
  return TargetNow::Same;
}

TargetNow HoldAgain(const Target& target, std::string* why) { return LookAgain(target, why); }

bool GiveOwnerAndMode(const Target&, int, std::string*) { return true; }

int OpenByName(const std::string& name, int flags, std::string* error) {
  const int fd = tgahost::OpenName(name, flags | kBinaryMode);
  if (fd < 0) *error = "cannot open the file: " + Reason();
  return fd;
}

bool MakeOutputFolders(const std::string& name, std::string*) { return tgahost::MakeFolders(name); }

FileId IdentifyByName(const std::string& name) {
  FileId id;
  (void)Look(name, &id);
  return id;
}

// ---- temporary files ------------------------------------------------------------------

bool TemporaryFile::Create(std::string* error) {
  const std::string folder = Directory(target_.path);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int why = 0;
    WithTemporaries([&] {
      const std::string name = TemporaryName();
      fd_ = CreateExclusive(TemporaryPath(target_, name), FILE_ATTRIBUTE_NORMAL);
      why = errno;
      if (fd_ < 0) return;
      name_ = name;
      token_ = RegisterTemporary(-1, name_, TemporaryPath(target_, name_), target_.name);
    });
    if (fd_ >= 0) return true;
    errno = why;
    if (why != EEXIST) break;
  }
  *error = "cannot create a file in " + folder + ": " + Reason();
  return false;
}

bool TemporaryFile::Flush(std::string* error) {
  if (_commit(fd_) == 0) return true;
  *error = "cannot flush the file to disk: " + Reason();
  return false;
}

bool TemporaryFile::GiveName(std::string*) { return true; }

void TemporaryFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (token_ < 0) return;
  bool removed = true;
  WithTemporaries([&] {
    removed = RemoveFile(TemporaryPath(target_, name_));
    ForgetTemporary(token_);
  });
  token_ = -1;
  if (!removed) SayLeft(report_, target_.name, TemporaryPath(target_, name_), Reason());
  name_.clear();
}

std::string TemporaryFolder() {
  // GetTempPathW takes TMP, TEMP or USERPROFILE, whatever their names.
  std::wstring folder(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (n >= folder.size()) {
    folder.resize(n + 1);
    n = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  }
  if (n == 0 || n >= folder.size()) return ".";
  return tgahost::Narrow(folder.data(), n - 1);  // without its closing backslash
}

int AnonymousTemporaryFile(std::string* error) {
  const std::string folder = TemporaryFolder();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = CreateExclusive(JoinPath(folder, TemporaryName()),
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  *error = "cannot create a temporary file in " + folder + ": " + Reason();
  NoteIfOutOfDescriptors(errno);
  return -1;
}

// ---- publishing -----------------------------------------------------------------------

Publication PublishAt(Reporter&, const Target& target, TemporaryFile& temp, std::string* why) {
  const std::string from = TemporaryPath(target, temp.name());
  // Without MOVEFILE_REPLACE_EXISTING, a file that appeared is kept.
  const DWORD how = MOVEFILE_WRITE_THROUGH | (target.exists ? MOVEFILE_REPLACE_EXISTING : 0);
  std::wstring wideFrom, wideTo;
  if (!tgahost::SystemName(from, &wideFrom) || !tgahost::SystemName(target.path, &wideTo)) {
    *why = "cannot give the new file its name: " + Reason();
    return Publication::Failed;
  }
  if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), how)) return Publication::Done;
  SetErrnoFromWindows();
  if (errno == EEXIST && !target.exists) return Publication::Appeared;
  *why = (target.exists ? "cannot replace the file: " : "cannot give the new file its name: ") +
         Reason();
  return Publication::Failed;
}

bool FlushFolder(const Target&, std::string*) { return true; }

// ---- writing in place ---------------------------------------------------------------

int OpenInPlace(const Target& target, std::string* error) {
  const int fd = tgahost::OpenName(target.path, O_WRONLY | kBinaryMode);
  if (fd < 0) *error = "cannot open it for writing: " + Reason();
  return fd;
}

// ---- the process --------------------------------------------------------------------

namespace {

// True when `fd` has no handle the system knows: none was given (a closed
// descriptor of the starting process, or no console), or one that is no file.
bool NoHandle(int fd) {
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return true;
  SetLastError(NO_ERROR);
  return GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR;
}

}  // namespace

void SettleProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (!NoHandle(fd)) continue;
    gClosed[fd] = true;
    const int opened = _open("NUL", (fd == 0 ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (opened >= 0 && opened != fd) {
      _dup2(opened, fd);
      _close(opened);
    }
  }
}

bool StandardInputClosed() { return gClosed[0]; }
bool StandardOutputClosed() { return gClosed[1]; }

mode_t ProcessUmask() { return 0; }

}  // namespace tgacli

#endif
