#include "cli/files/Paths.h"

#include <cctype>

namespace tgacli {

namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
// "C:x.tga": a drive, and a name in its current folder.
bool HasDrive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}
#else
constexpr char kSeparator = '/';
bool IsSeparator(char c) { return c == '/'; }
bool HasDrive(const std::string&) { return false; }
#endif

size_t LastSlash(const std::string& path) {
#if defined(_WIN32)
  return path.find_last_of("/\\");
#else
  return path.rfind('/');
#endif
}

// Where the name after the folder starts.
size_t NameStart(const std::string& path) {
  const size_t slash = LastSlash(path);
  if (slash != std::string::npos) return slash + 1;
  return HasDrive(path) ? 2 : 0;
}

}  // namespace

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Directory(const std::string& path) {
  const size_t slash = LastSlash(path);
  if (slash == std::string::npos) return HasDrive(path) ? path.substr(0, 2) : ".";
  // The root keeps its separator: "/", "\\", "C:\\".
  if (slash == 0 || (slash == 2 && HasDrive(path))) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || IsSeparator(folder.back()) || (folder.size() == 2 && HasDrive(folder)))
    return folder + name;
  return folder + kSeparator + name;
}

std::string FileName(const std::string& path) { return path.substr(NameStart(path)); }

std::string Stem(const std::string& path) {
  std::string name = FileName(path);
  const size_t dot = name.rfind('.');
  // A leading dot is part of the name: ".profile" stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string Extension(const std::string& path) {
  const size_t start = NameStart(path);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= start) return "";  // none, or ".profile"
  return path.substr(dot + 1);
}

bool IsPngName(const std::string& path) { return HasExtension(path, {"PNG"}); }

bool HasExtension(const std::string& path, const std::vector<std::string>& extensions) {
  const std::string ext = Lower(Extension(path));
  // Without this, an empty entry in the list would match names without an extension.
  if (ext.empty()) return false;
  for (const std::string& e : extensions)
    if (Lower(e) == ext) return true;
  return false;
}

std::string ListOfExtensions(const std::vector<std::string>& extensions) {
  std::string s;
  for (size_t i = 0; i < extensions.size(); ++i)
    s += (i == 0 ? "" : i + 1 == extensions.size() ? " or " : ", ") + extensions[i];
  return s;
}

}  // namespace tgacli
