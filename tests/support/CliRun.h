// Running the targa command as a child process for tests: arguments, extra
// environment, standard input from a file, an address-space limit; and
// starting it to signal it while it works, once it is seen to be working.
//
// A test that races the command waits on what it can see (a file open, a
// file written, the command at a paused call), never on a time: the machine
// may be loaded and slow. The only time here is how long a child may run
// before it is taken for hung.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/TgaBuilder.h"

namespace tgatest {

// How long a child may run before a test takes it for hung and kills it: far
// beyond what any run needs on a loaded machine, for hangs only.
constexpr int kHungSeconds = 120;

struct CliCall {
  CliCall() = default;
  explicit CliCall(std::vector<std::string> a) : args(std::move(a)) {}
  std::vector<std::string> args;      // after the program's name
  std::vector<std::string> env;       // NAME=VALUE, added to the test's own
  std::string stdinFile;              // "" reads /dev/null
  std::string stdoutFile;             // where standard output goes ("" captures it in `out`)
  bool stdoutReaderGone = false;      // standard output is a pipe whose reader has closed it
  uint64_t addressSpace = 0;          // RLIMIT_AS in bytes; 0 leaves it
  int timeoutSeconds = kHungSeconds;  // then the child is killed (and the run fails)
  std::vector<std::pair<int, uint64_t>> limits;  // more limits: RLIMIT_NOFILE, RLIMIT_FSIZE, ...
  std::vector<int> cpus;                         // the child's affinity; empty leaves it
  std::vector<int> closed;  // of 0, 1 and 2: those the child starts without (>&-)
};

struct CliResult {
  int exitCode = -1;  // -1 when it did not exit by itself
  int signal = 0;     // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;
  std::string err;
};

// The command the tests run, with --no-progress before the arguments.
std::string TargaPath();

class CliChild {
 public:
  explicit CliChild(const CliCall& call);
  ~CliChild();
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;
  pid_t pid() const { return pid_; }
  // Waits until `condition` holds: true; false when the child ends first, or
  // runs past its timeout.
  bool WaitUntil(const std::function<bool()>& condition) const;
  // Waits for the end (killing the child at the timeout) and collects it.
  CliResult Wait();

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int timeout_;
  std::chrono::steady_clock::time_point started_;
  bool waited_ = false;
  bool captured_ = true;  // standard output went to a file of the test's own
};

CliResult RunCli(const CliCall& call);
inline CliResult RunCli(const std::vector<std::string>& args) { return RunCli(CliCall{args}); }

// The environment that preloads the fault library with `faults`
// (TARGA_FAULTS). Under AddressSanitizer its run-time must come first; the
// library is not instrumented and only passes calls on.
std::vector<std::string> WithShim(const std::string& faults);

// Holds the command at a call of the fault library's choosing (its
// pause:CALL:N:TEXT fault) until the test lets it go on: the test waits for
// the command to arrive, does what it would race with, and resumes it. No
// timing is involved: the command waits on the FIFO.
class CliPause {
 public:
  CliPause();
  ~CliPause();
  CliPause(const CliPause&) = delete;
  CliPause& operator=(const CliPause&) = delete;
  // For the command's environment.
  std::string env() const { return "TARGA_PAUSE_FIFO=" + fifo_; }
  // Waits until the command is held (false after `seconds`, or when `pid`
  // has ended without coming).
  bool Reached(pid_t pid, int seconds = kHungSeconds);
  // Lets it go on.
  void Resume();

 private:
  TempDir dir_;
  std::string fifo_;
  int fd_ = -1;
};

// Runs `step` in a child process as the user `uid` (and group `gid`); true
// when the child could become that user and `step` returned true. Needs
// root; false otherwise.
bool AsUser(uid_t uid, gid_t gid, const std::function<bool()>& step);
// A user id other than root's for such children ("nobody"'s where it is
// known), or 0 when the tests do not run as root.
uid_t OtherUser();

// True while `child` holds the file `path` open.
bool HasOpen(const CliChild& child, const std::string& path);
// True while `child` has a temporary file of its own in `dir` open with bytes
// in it, named or not.
bool WritesTemporaryIn(const CliChild& child, const std::string& dir);

// True when this test program was built with AddressSanitizer, under which an
// address-space limit cannot apply.
bool UnderAddressSanitizer();

}  // namespace tgatest
