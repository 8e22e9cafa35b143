/*
 * Turns result codes and refusals into the sentences printed on standard error, and gives
 * std::cout a buffer that remembers a failed write. A code becomes text through a fixed table
 * unless the host supplied its own reason, which wins. Output runs from std::cout into the buffer
 * and on to descriptor 1; the first error stays in the buffer object until the end of the run,
 * when it can still change the exit code. The buffer therefore has to be installed before the
 * first print and asked for its error after the last.
 */
#include "cli/Messages.h"

#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <vector>

#include "cli/ExitCodes.h"
#include "cli/files/Limits.h"
#include "inspect/Reading.h"
#include "inspect/TextFields.h"
#include "interface/Results.h"
#include "platform/pluginlib/PluginLib.h"

namespace tgacli {

namespace {

// Cancellation has its own exit code and prints neither reason nor code, even when verbose.
int Print(const std::string& file, int16_t code, const std::string& reason, bool verbose) {
  if (code == ResultUserCanceled) {
    std::cerr << "targa: " << Printable(file) << ": cancelled\n";
    return kExitCancelled;
  }
  std::cerr << "targa: " << Printable(file) << ": " << reason;
  if (verbose) std::cerr << " (code " << code << ")";
  std::cerr << "\n";
  return kExitRefused;
}

// std::cout's buffer: whole writes to descriptor 1, and the first error the
// system gave (after it, what is printed is dropped). At a terminal every
// piece is written as it comes.
class CheckedOutput : public std::streambuf {
 public:
  CheckedOutput() : terminal_(isatty(STDOUT_FILENO) != 0) {
    // At a terminal the vector stays empty, so the put area has no room and single characters go
    // straight to overflow().
    if (!terminal_) buffer_.resize(1 << 16);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  int error() const { return error_; }

 protected:
  int overflow(int c) override {
    if (!Drain()) return traits_type::eof();
    // An eof argument asks only for a flush, so success must be reported as some value other than
    // eof.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    if (terminal_) return Write(&ch, 1) ? c : traits_type::eof();
    *pptr() = ch;
    pbump(1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (!terminal_) return std::streambuf::xsputn(s, n);
    return Write(s, static_cast<size_t>(n)) ? n : 0;
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  // Loops because write() may take only part of the data, and retries when a signal interrupts it.
  // A return of 0 counts as EIO, which keeps the loop from spinning. Once error_ is set, later
  // calls write nothing and return false.
  bool Write(const char* p, size_t left) {
    while (left > 0 && error_ == 0) {
      const auto n = write(STDOUT_FILENO, p, static_cast<unsigned>(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        break;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return error_ == 0;
  }
  bool Drain() {
    const bool ok = Write(pbase(), static_cast<size_t>(pptr() - pbase()));
    // The put area is emptied even after a failure; otherwise it would stay full and overflow()
    // would have no room for its next character.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
  }

  bool terminal_;
  std::vector<char> buffer_;
  int error_ = 0;
};

// Never destroyed: std::cout is flushed once more when the program ends,
// after the destructors of the command's own objects.
CheckedOutput& StandardOutput() {
  static CheckedOutput* output = new CheckedOutput;
  return *output;
}

}  // namespace

void CheckStandardOutput() { std::cout.rdbuf(&StandardOutput()); }

int FinishStandardOutput(int exitCode) {
  std::cout.flush();
  int error = StandardOutput().error();
  // What went through the C library's own stdout (the about box's texts).
  errno = 0;
  // An error already kept from std::cout takes precedence. EIO stands in when the stream's error
  // flag was set earlier and this flush leaves errno at 0.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && error == 0) error = errno ? errno : EIO;
  if (error == 0) return exitCode;
  if (error == EPIPE) return exitCode;
  std::cerr << "targa: standard output: " << std::strerror(error) << "\n";
  // An earlier failure keeps its code: 130 stays 130, while 0 becomes 1.
  return exitCode == kExitOk ? kExitRefused : exitCode;
}

std::string DescribeResult(int16_t code) {
  switch (code) {
    case ResultOk:
      return "done";
    case ResultBadParameters:
      return "the file holds a kind of TGA image this module does not open "
             "(an unsupported image type, pixel depth or colour map), or the request was invalid";
    case ResultCannotRead:
      return "the file is damaged or truncated: its header, colour map, areas or image data "
             "do not add up";
    case ResultMemoryFull:
      return "there is not enough memory";
    case ResultUserCanceled:
      return "cancelled";
    case ResultDialogsUnavailable:
      return "the dialog support of the host is unavailable";
    case ResultFileBounds:
      return "a file position would pass the 2 GiB limit of the format's 32-bit offsets";
    case PluginLibDiskFull:
      return "the disk is full";
    case PluginLibIoError:
      return "the file could not be read or written (an I/O error)";
    case PluginLibBadPosition:
      return "the file could not be positioned";
    case PluginLibFileTooLarge:
      return "the file would be larger than the system lets this process write";
    default:
      return "the module reported error " + std::to_string(code);
  }
}

std::string RefusalReason(int16_t code, const std::string& hostError, const TgaReading& reading) {
  if (!hostError.empty()) return hostError;
  if (code != ResultCannotRead && code != ResultBadParameters) return DescribeResult(code);
  if (reading.failed) return DescribeResult(PluginLibIoError);
  // The reading's more exact reason is used only if it arrived at the same code as the module;
  // otherwise it would explain a different refusal.
  return reading.refusal.code == code ? reading.refusal.reason : DescribeResult(code);
}

int Refused(const std::string& file, int16_t code, const std::string& hostError, bool verbose) {
  // A batch runs a job that ran out of memory beside others once more, alone.
  if (code == ResultMemoryFull) NoteShortage();
  return Print(file, code, hostError.empty() ? DescribeResult(code) : hostError, verbose);
}

}  // namespace tgacli
