#include "cli/InspectedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "cli/files/Devices.h"

namespace tgacli {

bool InspectedFile::Open(const std::string& name, std::string* error) {
#if defined(_WIN32)
  if (name != "-") return file_.Open(name, error);
#else
  if (name != "-") {
    // Links followed by the command's rule; a FIFO is not waited for.
    const int fd = OpenByName(name, O_RDONLY | O_NONBLOCK, error);
    if (fd < 0) return false;
    copy_.fd = fd;  // closed with it
    return file_.Adopt(fd, error);
  }
#endif
#if !defined(_WIN32)
  // A regular file read from its start is read as it stands; a pipe, or a
  // file a part of which was read already, is copied.
  struct stat st;
  if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && lseek(STDIN_FILENO, 0, SEEK_CUR) == 0)
    return file_.Adopt(STDIN_FILENO, error);
#endif
  if (!OpenInput(name, SourceFormat::Tga, &copy_, error)) return false;
  return file_.Adopt(copy_.fd, error);
}

std::string InspectedFilesProblem(const std::vector<std::string>& files) {
  const auto standardInput = std::count(files.begin(), files.end(), "-");
  if (standardInput > 1) return "-: standard input is one file: give it once";
  if (standardInput == 1 && IsTerminal(STDIN_FILENO))
    return "-: standard input is a terminal; send it a file or a pipe";
  return "";
}

}  // namespace tgacli
