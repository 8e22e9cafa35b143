// Devices by name, and terminals. On Windows a file name can name a device
// whether or not such a file exists: NUL, CON, AUX, PRN, COM1 to COM9 and
// LPT1 to LPT9, in any case, in any folder, with any extension where the
// system still reads them so (GetFullPathNameW tells: it gives \\.\NUL).
// Of those, NUL and the console are written in place; a serial port (AUX and
// COM) can block and a printer (PRN and LPT) prints, so the command writes
// to them only as standard output, never by name.
#pragma once

#include <string>
#include <string_view>

namespace tgacli {

enum class DeviceKind {
  None,     // a file's name
  Null,     // NUL
  Console,  // CON, CONIN$, CONOUT$
  Serial,   // AUX, COM1 to COM9
  Printer,  // PRN, LPT1 to LPT9
  Other,    // any other name under \\.\ (a named pipe, a drive)
};

// The kind of the device that the system calls `device` (what follows \\.\,
// in any case).
DeviceKind KindOfDevice(std::string_view device);

// The device `name` stands for; None for a file's name, and always on Linux,
// where devices are files of their own kind.
DeviceKind DeviceNamed(const std::string& name);

// True when `fd` is a terminal: on Windows a console (GetConsoleMode answers
// for it), never NUL or another character device, which the C run-time's
// isatty takes for one.
bool IsTerminal(int fd);

}  // namespace tgacli
