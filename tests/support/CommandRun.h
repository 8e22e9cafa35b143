// The targa command run as a program, its output captured, and its JSON read
// by an independent strict parser.
#pragma once

#include <map>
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

// A JSON string literal as the parser hands it back: `s` in quotes.
std::string Quoted(const std::string& s);

}  // namespace tgatest
