#include "cli/files/Process.h"

// Linux's; Windows has its own (cli/files/WindowsFiles.cpp).
#if !defined(_WIN32)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>

namespace tgacli {

namespace {

bool gClosed[3] = {false, false, false};

mode_t ReadUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "Umask:") == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

mode_t& Umask() {
  static mode_t mask = ReadUmask();
  return mask;
}

}  // namespace

void SettleProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    gClosed[fd] = true;
    // The lowest free number is `fd` itself: 0 to 2 are settled in order.
    const int opened = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
  (void)Umask();
}

bool StandardInputClosed() { return gClosed[0]; }
bool StandardOutputClosed() { return gClosed[1]; }

mode_t ProcessUmask() { return Umask(); }

}  // namespace tgacli

#endif
