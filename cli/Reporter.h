// Every message of the command goes through a Reporter: it owns the "targa:"
// prefix, the escaping of names and text (Printable) and the stream each line
// goes to. A job is handed its reporter; a batch gives each job one that
// holds its lines until the job's turn comes.
//
//   report.Error(in, "the file is empty");      targa: in.tga: the file is empty
//   report.Note(in, "...");                     targa: in.tga: note: ...   (not with -q)
//   report.Error("give a command");             targa: give a command
//   report.Report(name + ": RGB, 4 x 4, ...");  out.tga: RGB, 4 x 4, ...  (stdout; not with -q)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cli/Console.h"

namespace tgacli {

enum class Level {
  Error,    // "targa: FILE: TEXT", always said
  Warning,  // "targa: FILE: warning: TEXT", always said
  Note,     // "targa: FILE: note: TEXT", not with -q
  Status,   // "targa: FILE: TEXT", what was done or left undone; not with -q
};

struct Message {
  Message(Level l, std::string t) : level(l), text(std::move(t)) {}
  // What it is about: a file as given (the reporter escapes it).
  Message& About(std::string name) {
    file = std::move(name);
    return *this;
  }
  // The command whose usage it is about: "targa save: ...".
  Message& Of(std::string name) {
    command = std::move(name);
    return *this;
  }
  Message& On(Stream s) {
    stream = s;
    return *this;
  }

  Level level;
  std::string text;
  std::optional<std::string> file;
  std::string command;
  Stream stream = Stream::Err;
};

// The line a message makes, its newline included: the file and the text
// escaped, so that nothing in them can forge a line or talk to the terminal.
// Touches no shared state (the thread that takes the signals uses it).
std::string MessageLine(const Message& message);

class Reporter {
 public:
  explicit Reporter(Sink& sink, bool quiet = false) : sink_(sink), quiet_(quiet) {}
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // -q: notes, statuses and reports are left out; errors never are.
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  bool quiet() const { return quiet_; }
  Sink& sink() { return sink_; }

  void Say(const Message& message);
  void Error(std::string_view text);
  void Error(std::string_view file, std::string_view text);
  void Warning(std::string_view text);
  void Warning(std::string_view file, std::string_view text);
  void Note(std::string_view text);
  void Note(std::string_view file, std::string_view text);
  void Status(std::string_view file, std::string_view text);

  // One line of what the command did or found, escaped, without the prefix:
  // on standard output, or on standard error beside a picture written to
  // standard output. Not with -q.
  void Report(std::string_view line, Stream stream = Stream::Out);
  // Text fit to print as it stands (info's report, JSON, help), on standard
  // output unless told otherwise.
  void Print(std::string_view text, Stream stream = Stream::Out);
  // "targa: QUESTION [y/N] " on standard error, left open for the answer.
  void Ask(std::string_view question);

 private:
  Sink& sink_;
  bool quiet_;
};

// What one job says, held in its order until Release: a batch's jobs, and
// one file while its progress bar holds the line. `hold` false passes every
// line straight through.
class HeldReporter {
 public:
  HeldReporter(Reporter& parent, bool hold = true)
      : parent_(parent),
        reporter_(hold ? static_cast<Sink&>(lines_) : parent.sink(), parent.quiet()) {}
  Reporter& reporter() { return reporter_; }
  // Says what was held, in its order (only the lines of the streams asked
  // for), through the parent's sink.
  void Release(bool out = true, bool err = true) { lines_.ReleaseTo(parent_.sink(), out, err); }
  void Clear() { lines_.Clear(); }

 private:
  Reporter& parent_;
  HeldLines lines_;
  Reporter reporter_;
};

}  // namespace tgacli
