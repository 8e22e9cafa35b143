// The targa command in a pseudo-terminal, for the tests of what it draws
// there: its output read as it comes, keys typed, its exit code.
#pragma once

#include <sys/types.h>

#include <chrono>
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
  // Reads until `marker` appears in what was read (escapes left out), or the
  // command closes the terminal; what was read. "" reads to the end. A
  // command still running at its hang limit is killed (and the test fails).
  std::string ReadUntil(const std::string& marker);
  // Types `keys` (the test fails when the terminal does not take them all).
  void Type(const std::string& keys);
  // The exit code; a command still running at its hang limit is killed (and
  // the test fails).
  int Wait();

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::chrono::steady_clock::time_point hung_;  // when it is taken for hung
  bool waited_ = false;
};

}  // namespace tgatest
