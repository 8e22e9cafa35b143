// Text for a console. The command writes UTF-8; a Windows console shows
// text in its own code page, so what goes to one is turned into UTF-16 and
// written with WriteConsoleW, whatever the code page. Output that is
// redirected (a file, a pipe, NUL) gets the UTF-8 bytes as they are, on
// Windows as on Linux.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace tgacli {

// How much of `text` ends on a whole UTF-8 character: a character cut at
// the end waits for the bytes that complete it.
size_t WholeCharacters(std::string_view text);

// UTF-8 as UTF-16 for the console; a byte that is no UTF-8 shows as U+FFFD.
std::u16string ConsoleUnits(std::string_view text);

// Writes `text` to the console behind `fd` at once, as it is: for the thread
// that takes the signals, which shares no writer's state. False, with errno
// set, when the console refuses it.
bool WriteToConsole(int fd, std::string_view text);

// Writes UTF-8 to the console behind `fd`, holding back a character cut at
// the end of one write for the next.
class ConsoleWriter {
 public:
  explicit ConsoleWriter(int fd) : fd_(fd) {}
  // False, with errno set, when the console refuses the text.
  bool Write(const char* text, size_t size);

 private:
  int fd_;
  std::string pending_;
};

// A stream buffer that writes each piece as it comes through a
// ConsoleWriter: for std::cerr when standard error is a console.
class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(int fd) : writer_(fd) {}

 protected:
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  ConsoleWriter writer_;
};

}  // namespace tgacli
