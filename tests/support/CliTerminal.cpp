#include "support/CliTerminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "support/CliRun.h"

namespace tgatest {

std::string WithoutEscapes(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape runs to its first letter, which the outer loop then steps over: ESC "[31mred"
    // leaves "red". An unfinished one drops the rest of the text.
    if (s[i] == '\x1b') {
      while (i < s.size() && !std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
      continue;
    }
    if (s[i] != '\r') out += s[i];
  }
  return out;
}

Terminal::Terminal(const std::vector<std::string>& args, int columns,
                   const std::vector<std::string>& env) {
  std::vector<std::string> all = {TargaPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> vars = env;
  winsize size{40, static_cast<unsigned short>(columns), 0, 0};
  hung_ = std::chrono::steady_clock::now() + std::chrono::seconds(kHungSeconds);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    for (std::string& v : vars) putenv(v.data());
    execv(argv[0], argv.data());
    _exit(127);
  }
}

Terminal::~Terminal() {
  if (pid_ > 0 && !waited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

std::string Terminal::ReadUntil(const std::string& marker) {
  std::string got;
  while (std::chrono::steady_clock::now() < hung_) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return got;  // the command closed the terminal
    got.append(buffer, static_cast<size_t>(n));
    if (!marker.empty() && WithoutEscapes(got).find(marker) != std::string::npos) return got;
  }
  ADD_FAILURE() << "the command was taken for hung, waiting for '" << marker << "'";
  return got;
}

void Terminal::Type(const std::string& keys) {
  ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

int Terminal::Wait() {
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > hung_) {
      ADD_FAILURE() << "the command was taken for hung";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waited_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tgatest
