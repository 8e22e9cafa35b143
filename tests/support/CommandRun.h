// The targa command run as a program, its output captured, and its JSON read
// by an independent strict parser.
#pragma once

#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tgatest {

struct CommandRun {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs the command with `args` (and --no-progress), standard input empty.
CommandRun RunTarga(const std::vector<std::string>& args);

// Parses `json` with Python's parser, strictly: the bytes must be UTF-8, with
// no NaN, infinities or duplicate keys. Each leaf comes back as its path
// ("extension.jobTime.hours", "tags[1].size") and its value as JSON text
// (strings quoted, decoded into UTF-8). False, with `error`, when it is not JSON.
bool ParseJson(const std::string& json, std::map<std::string, std::string>* leaves,
               std::string* error);
// ParseJson for many texts in one run of the parser; `errors[i]` is empty
// where text i parsed.
std::vector<std::map<std::string, std::string>> ParseJsonTexts(
    const std::vector<std::string>& texts, std::vector<std::string>* errors);

// What the commands print to std::cout and std::cerr while this lives, for
// tests that call them in the test's own process.
class StreamCapture {
 public:
  StreamCapture()
      : out_(std::cout.rdbuf(outText_.rdbuf())), err_(std::cerr.rdbuf(errText_.rdbuf())) {}
  ~StreamCapture() {
    std::cout.rdbuf(out_);
    std::cerr.rdbuf(err_);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  std::string out() const { return outText_.str(); }
  std::string err() const { return errText_.str(); }

 private:
  std::ostringstream outText_, errText_;
  std::streambuf* out_;
  std::streambuf* err_;
};

// A JSON string literal as the parser hands it back: `s` in quotes.
std::string Quoted(const std::string& s);

}  // namespace tgatest
