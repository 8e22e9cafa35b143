#include "cli/files/Paths.h"

#include <cctype>

namespace tgacli {

namespace {

size_t LastSlash(const std::string& path) {
#if defined(_WIN32)
  return path.find_last_of("/\\");
#else
  return path.rfind('/');
#endif
}

}  // namespace

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Directory(const std::string& path) {
  const size_t slash = LastSlash(path);
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string FileName(const std::string& path) {
  const size_t slash = LastSlash(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Stem(const std::string& path) {
  std::string name = FileName(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

std::string Extension(const std::string& path) {
  const size_t slash = LastSlash(path);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  if (dot == (slash == std::string::npos ? 0 : slash + 1)) return "";  // ".profile"
  return path.substr(dot + 1);
}

bool IsPngName(const std::string& path) { return HasExtension(path, {"PNG"}); }

bool HasExtension(const std::string& path, const std::vector<std::string>& extensions) {
  const std::string ext = Lower(Extension(path));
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
