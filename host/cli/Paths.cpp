/*
 * Works on the text of a path alone and never touches the disk.
 */
#include "host/cli/Paths.h"

#include <cctype>

namespace tgacli {

std::string Lower(std::string s) {
  // The cast keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Directory(const std::string& path) {
#if defined(_WIN32)
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.rfind('/');
#endif
  // A slash at 0 needs its own case, since substr(0, 0) would be empty.
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool IsTgaName(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = Lower(path.substr(dot + 1));
  return ext == "tga" || ext == "vda" || ext == "icb" || ext == "vst";
}

}  // namespace tgacli
