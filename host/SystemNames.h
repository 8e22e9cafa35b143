// File names and environment variables as the system takes them. The host and
// the command keep both in UTF-8; on Windows every call that takes a name is
// a wide one, given the name in UTF-16 (host/WideText.h: WTF-8 carries the
// names that are no valid UTF-16), and a name longer than the system's old
// limit goes in its \\?\ form. Elsewhere names are bytes, passed as they are.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace tgahost {

#if defined(_WIN32)
using NameStat = struct _stat64;
#else
using NameStat = struct stat;
#endif

// open() of `name` (_wopen on Windows); -1 with errno set, EILSEQ for a name
// that is no UTF-8.
int OpenName(const std::string& name, int flags, int mode = 0);
// stat() of `name` (_wstat64 on Windows); -1 with errno set.
int StatName(const std::string& name, NameStat* st);
// The variable `name` of the environment (_wgetenv on Windows), or nothing
// when it is not set.
std::optional<std::string> Environment(const char* name);

// What `name` is, looked at without opening it (links followed).
enum class NameKind { Missing, File, Folder, Other };
NameKind KindOfName(const std::string& name);
// Makes the folder `name` and the folders above it that are missing; true
// when it is a folder at the end, else false with errno set.
bool MakeFolders(const std::string& name);
// True when nobody may write the file by its permissions (on Windows: it has
// the read-only attribute).
bool IsReadOnly(const std::string& name);
// The same for two names that the system takes for one file by their
// spelling alone: the lexically normal path; on Windows the full path
// (GetFullPathNameW), in upper case as the invariant locale has it.
std::string NameKey(const std::string& name);

#if defined(_WIN32)

// UTF-8 (WTF-8) to UTF-16; false for bytes that are neither.
bool Widen(const std::string& text, std::wstring* wide);
// UTF-16 to UTF-8, unpaired surrogates in WTF-8.
std::string Narrow(const wchar_t* text, size_t length);
std::string Narrow(const std::wstring& text);

// What Windows' wide calls get for `name`: the name as typed, or, when its
// full path is too long for calls without the \\?\ form (248 units, which
// CreateDirectoryW allows), that full path as \\?\C:\... or \\?\UNC\...
// Names that already are in the \\?\ or \\.\ form stay as given, and so does
// a device (NUL, COM1): GetFullPathNameW gives it as \\.\NUL. False (errno
// EILSEQ) for a name that is no UTF-8.
bool SystemName(const std::string& name, std::wstring* wide);
// The full path of `name` by GetFullPathNameW: a drive-relative name (C:x.tga)
// against that drive's current folder, a relative one against the current
// folder; a device as \\.\NAME. `name` itself when the system cannot say.
std::string FullPath(const std::string& name);
// The running program's file, however long its path.
std::string ProgramFile();

#endif

}  // namespace tgahost
