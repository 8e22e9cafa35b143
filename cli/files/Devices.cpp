#include "cli/files/Devices.h"

#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "host/SystemNames.h"
#endif

#include "cli/files/Paths.h"

namespace tgacli {

DeviceKind KindOfDevice(std::string_view device) {
  const std::string name = Lower(std::string(device));
  if (name == "nul") return DeviceKind::Null;
  if (name == "con" || name == "conin$" || name == "conout$") return DeviceKind::Console;
  if (name == "aux") return DeviceKind::Serial;
  if (name == "prn") return DeviceKind::Printer;
  const bool numbered = name.size() == 4 && name[3] >= '1' && name[3] <= '9';
  if (numbered && name.compare(0, 3, "com") == 0) return DeviceKind::Serial;
  if (numbered && name.compare(0, 3, "lpt") == 0) return DeviceKind::Printer;
  return DeviceKind::Other;
}

#if defined(_WIN32)

DeviceKind DeviceNamed(const std::string& name) {
  const std::string full = tgahost::FullPath(name);
  if (full.compare(0, 4, "\\\\.\\") != 0) return DeviceKind::None;
  return KindOfDevice(std::string_view(full).substr(4));
}

bool IsTerminal(int fd) {
  DWORD mode;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

#else

DeviceKind DeviceNamed(const std::string&) { return DeviceKind::None; }

bool IsTerminal(int fd) { return isatty(fd) != 0; }

#endif

}  // namespace tgacli
