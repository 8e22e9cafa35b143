// The targa command in a pseudo-terminal, for the tests of what it draws
// there: its output read as it comes, keys typed, its exit code.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tgatest {

// The text without terminal escapes and carriage returns.
std::string WithoutEscapes(const std::string& s);

// The command in a pseudo-terminal of `columns` columns (and 40 rows).
class Terminal {
 public:
  Terminal(const std::vector<std::string>& args, int columns,
           const std::vector<std::string>& env = {});
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  // Reads until `marker` appears in what was read (escapes left out), or `ms`
  // pass; what was read.
  std::string ReadUntil(const std::string& marker, int ms = 10000);
  // Types `keys` (the test fails when the terminal does not take them all).
  void Type(const std::string& keys);
  // The exit code; a child still running after 60 s is killed (and fails).
  int Wait();

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool waited_ = false;
};

}  // namespace tgatest
