#include "host/SystemNames.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "host/WideText.h"
#else
#include <filesystem>
#endif

namespace tgahost {

#if defined(_WIN32)

namespace {

// Longer full paths go to the system in the \\?\ form: CreateDirectoryW
// takes no more than MAX_PATH less room for an 8.3 name, the other calls no
// more than MAX_PATH.
constexpr size_t kLongestPlainPath = MAX_PATH - 12;

bool StartsWith(const std::wstring& s, const wchar_t* prefix) {
  return s.compare(0, wcslen(prefix), prefix) == 0;
}

// GetFullPathNameW of `wide`, however long; "" when it fails.
std::wstring FullPathOf(const std::wstring& wide) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return L"";
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

}  // namespace

bool Widen(const std::string& text, std::wstring* wide) { return Utf16FromUtf8(text, wide); }

std::string Narrow(const wchar_t* text, size_t length) { return Utf8FromUtf16(text, length); }

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

bool SystemName(const std::string& name, std::wstring* wide) {
  if (!Widen(name, wide)) {
    errno = EILSEQ;
    return false;
  }
  if (StartsWith(*wide, L"\\\\?\\") || StartsWith(*wide, L"\\\\.\\")) return true;
  const std::wstring full = FullPathOf(*wide);
  if (full.size() < kLongestPlainPath || StartsWith(full, L"\\\\.\\")) return true;
  if (StartsWith(full, L"\\\\"))
    *wide = L"\\\\?\\UNC\\" + full.substr(2);
  else
    *wide = L"\\\\?\\" + full;
  return true;
}

std::string FullPath(const std::string& name) {
  std::wstring wide;
  if (!Widen(name, &wide)) return name;
  const std::wstring full = FullPathOf(wide);
  return full.empty() ? name : Narrow(full);
}

std::string ProgramFile() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) return Narrow(path.data(), n);
    path.resize(path.size() * 2);  // cut short: a longer path
  }
}

int OpenName(const std::string& name, int flags, int mode) {
  std::wstring wide;
  if (!SystemName(name, &wide)) return -1;
  return _wopen(wide.c_str(), flags, mode);
}

int StatName(const std::string& name, NameStat* st) {
  std::wstring wide;
  if (!SystemName(name, &wide)) return -1;
  // _wstat64 knows no devices: NUL and the rest are character devices, and
  // \\.\pipe\ holds the named pipes.
  const std::wstring full = StartsWith(wide, L"\\\\.\\") ? wide : FullPathOf(wide);
  if (StartsWith(full, L"\\\\.\\")) {
    *st = NameStat{};
    st->st_mode = _wcsnicmp(full.c_str(), L"\\\\.\\pipe\\", 9) == 0 ? _S_IFIFO : _S_IFCHR;
    return 0;
  }
  return _wstat64(wide.c_str(), st);
}

std::optional<std::string> Environment(const char* name) {
  std::wstring wide;
  if (!Widen(name, &wide)) return std::nullopt;
  const wchar_t* value = _wgetenv(wide.c_str());
  if (value == nullptr) return std::nullopt;
  return Narrow(value, wcslen(value));
}

bool MakeFolders(const std::string& name) {
  std::wstring wide;
  if (!Widen(name, &wide)) {
    errno = EILSEQ;
    return false;
  }
  const std::wstring full = FullPathOf(wide);
  if (full.empty()) {
    errno = ENOENT;
    return false;
  }
  // Past the root: C:\ or \\server\share\.
  size_t at = 3;
  if (StartsWith(full, L"\\\\")) {
    at = full.find(L'\\', 2);
    at = at == std::wstring::npos ? full.size() : full.find(L'\\', at + 1);
    at = at == std::wstring::npos ? full.size() : at + 1;
  }
  for (; at <= full.size(); ++at) {
    if (at < full.size() && full[at] != L'\\') continue;
    std::wstring folder;
    if (!SystemName(Narrow(full.substr(0, at)), &folder)) return false;
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
      return false;
    }
  }
  if (KindOfName(name) != NameKind::Folder) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

std::string NameKey(const std::string& name) {
  std::wstring wide;
  if (!Widen(name, &wide)) return name;
  std::wstring full = FullPathOf(wide);
  if (full.empty()) full = wide;
  std::wstring upper(full.size(), L'\0');
  const int n =
      LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, full.data(), static_cast<int>(full.size()),
                   upper.data(), static_cast<int>(upper.size()));
  return Narrow(n > 0 ? upper.substr(0, static_cast<size_t>(n)) : full);
}

bool IsReadOnly(const std::string& name) {
  std::wstring wide;
  if (!SystemName(name, &wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

#else

int OpenName(const std::string& name, int flags, int mode) {
  return open(name.c_str(), flags, mode);
}

int StatName(const std::string& name, NameStat* st) { return stat(name.c_str(), st); }

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool MakeFolders(const std::string& name) {
  std::error_code failed;
  std::filesystem::create_directories(name, failed);
  if (!failed && KindOfName(name) == NameKind::Folder) return true;
  errno = failed ? failed.value() : ENOTDIR;
  return false;
}

std::string NameKey(const std::string& name) {
  return std::filesystem::path(name).lexically_normal().string();
}

bool IsReadOnly(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

#endif

NameKind KindOfName(const std::string& name) {
  NameStat st;
  if (StatName(name, &st) != 0) return NameKind::Missing;
  if (S_ISREG(st.st_mode)) return NameKind::File;
  if (S_ISDIR(st.st_mode)) return NameKind::Folder;
  return NameKind::Other;
}

}  // namespace tgahost
