#include "cli/Console.h"

#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "cli/ExitCodes.h"
#include "cli/Reporter.h"
#include "cli/files/ConsoleText.h"
#include "cli/files/Devices.h"

namespace tgacli {

namespace {

constexpr size_t kOutBuffer = size_t{1} << 16;

int DescriptorOf(Stream stream) { return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }

// A Windows console takes the text as UTF-16 (WriteConsoleW), whatever its
// code page; null where the stream is no console, and on Linux.
ConsoleWriter* ConsoleOf(Stream stream) {
#if defined(_WIN32)
  static ConsoleWriter* out =
      IsTerminal(STDOUT_FILENO) ? new ConsoleWriter(STDOUT_FILENO) : nullptr;
  static ConsoleWriter* err =
      IsTerminal(STDERR_FILENO) ? new ConsoleWriter(STDERR_FILENO) : nullptr;
  return stream == Stream::Out ? out : err;
#else
  (void)stream;
  return nullptr;
#endif
}

// The one place where the command's bytes reach its streams: whole writes,
// continued after a signal or a short write; the error (errno) of a write the
// system refused, else 0. A Windows console gets the text (UTF-8 here) as
// UTF-16; files and pipes take the bytes as they are.
int WriteBytes(Stream stream, const char* p, size_t left) {
  if (ConsoleWriter* console = ConsoleOf(stream); console != nullptr)
    return console->Write(p, left) ? 0 : errno;
  const int fd = DescriptorOf(stream);
  while (left > 0) {
    const auto n = write(fd, p, static_cast<unsigned>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// std::cout and std::cerr for code that writes to them directly (a library):
// std::cout into the console's standard output, std::cerr a line at a time
// into its standard error.
class StreamToSink : public std::streambuf {
 public:
  explicit StreamToSink(Stream stream) : stream_(stream) {}

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = static_cast<char>(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (stream_ == Stream::Out) {
      Console::Get().Write(Stream::Out, std::string_view(s, static_cast<size_t>(n)));
      return n;
    }
    thread_local std::string line;
    line.append(s, static_cast<size_t>(n));
    for (size_t end; (end = line.find('\n')) != std::string::npos;) {
      Console::Get().Write(Stream::Err, std::string_view(line).substr(0, end + 1));
      line.erase(0, end + 1);
    }
    return n;
  }
  int sync() override {
    if (stream_ == Stream::Out) Console::Get().Flush();
    return 0;
  }

 private:
  Stream stream_;
};

}  // namespace

Console::Console() : outTerminal_(IsTerminal(STDOUT_FILENO)) {}

// Never destroyed: code may print while the program's static objects go.
Console& Console::Get() {
  static Console* console = new Console;
  return *console;
}

bool Console::Drain() {
  if (!out_.empty() && outError_ == 0)
    outError_ = WriteBytes(Stream::Out, out_.data(), out_.size());
  out_.clear();
  return outError_ == 0;
}

void Console::Write(Stream stream, std::string_view text) {
  const std::lock_guard<std::mutex> lock(lock_);
  if (stream == Stream::Err) {
    Drain();
    // Standard error has nobody to tell of its own failure.
    (void)WriteBytes(Stream::Err, text.data(), text.size());
    return;
  }
  if (outError_ != 0) return;
  out_.append(text);
  if (outTerminal_ || out_.size() >= kOutBuffer) Drain();
}

void Console::Flush() {
  const std::lock_guard<std::mutex> lock(lock_);
  Drain();
}

int Console::outputError() {
  const std::lock_guard<std::mutex> lock(lock_);
  return outError_;
}

void Console::WriteErrorNow(std::string_view text) {
  // Past the writer a worker may be in: the text is whole lines.
  if (ConsoleOf(Stream::Err) != nullptr) {
    (void)WriteToConsole(STDERR_FILENO, text);
    return;
  }
  (void)WriteBytes(Stream::Err, text.data(), text.size());
}

void HeldLines::Write(Stream stream, std::string_view text) {
  if (!pieces_.empty() && pieces_.back().first == stream)
    pieces_.back().second.append(text);
  else
    pieces_.emplace_back(stream, std::string(text));
}

void HeldLines::ReleaseTo(Sink& to, bool out, bool err) {
  for (const auto& [stream, text] : pieces_)
    if (stream == Stream::Out ? out : err) to.Write(stream, text);
  pieces_.clear();
}

void InstallStandardStreams() {
  static StreamToSink* out = new StreamToSink(Stream::Out);
  static StreamToSink* err = new StreamToSink(Stream::Err);
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
}

int FinishStandardOutput(int exitCode) {
  Console& console = Console::Get();
  console.Flush();
  int error = console.outputError();
  // What went through the C library's own stdout (the about box's texts).
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && error == 0) error = errno ? errno : EIO;
  if (error == 0 || error == EPIPE) return exitCode;
  console.Write(Stream::Err,
                MessageLine(Message(Level::Error, std::strerror(error)).About("standard output")));
  return exitCode == kExitOk ? kExitRefused : exitCode;
}

}  // namespace tgacli
