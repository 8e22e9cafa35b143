// Where the command's text goes. Every byte it prints reaches standard output
// or standard error through the Console, the one place that writes them; a
// Sink is anything that takes the text in its stead (a job's held lines, a
// test's capture).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tgacli {

enum class Stream { Out, Err };

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(Stream stream, std::string_view text) = 0;
};

// The process's standard output and standard error. Standard output is
// buffered (a terminal gets each piece as it comes) and keeps the first write
// the system refused, after which what is printed is dropped; standard error
// is written at once, and what standard output holds goes first, so that the
// two keep the order in which things were said when they share a pipe.
class Console final : public Sink {
 public:
  static Console& Get();
  void Write(Stream stream, std::string_view text) override;
  // Writes what standard output holds.
  void Flush();
  // The first error a write to standard output met (errno), or 0.
  int outputError();
  // Standard error at once, without the lock: for the thread that takes the
  // signals, which must never wait for a worker that holds it.
  static void WriteErrorNow(std::string_view text);

 private:
  Console();
  bool Drain();

  std::mutex lock_;
  bool outTerminal_;
  std::string out_;  // standard output not yet written
  int outError_ = 0;
};

// A job's text, held in the order the job said it (standard output and
// standard error lines interleaved as they came) until it is released.
class HeldLines final : public Sink {
 public:
  void Write(Stream stream, std::string_view text) override;
  // Writes the held text to `to` in its order: the lines of standard output
  // when `out`, those of standard error when `err`; then holds nothing.
  void ReleaseTo(Sink& to, bool out = true, bool err = true);
  void Clear() { pieces_.clear(); }

 private:
  std::vector<std::pair<Stream, std::string>> pieces_;
};

// Installs the command's buffers behind std::cout and std::cerr, once, before
// anything is printed: what code writes to them directly (rather than through
// a reporter: a library) reaches the console too, std::cerr line by line.
void InstallStandardStreams();

// Flushes standard output before the command exits. When a write to it
// failed, says "targa: standard output: REASON" and returns 1 (`exitCode`
// when that already is a failure); a reader that went away (a closed pipe) is
// left unsaid, as the command's own choice to stop reading. Else `exitCode`.
int FinishStandardOutput(int exitCode);

}  // namespace tgacli
