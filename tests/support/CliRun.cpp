#include "support/CliRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace tgatest {

#if defined(__SANITIZE_ADDRESS__)
bool UnderAddressSanitizer() { return true; }
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
bool UnderAddressSanitizer() { return true; }
#else
bool UnderAddressSanitizer() { return false; }
#endif
#else
bool UnderAddressSanitizer() { return false; }
#endif

std::string TargaPath() { return TARGA_CLI_PATH; }

CliChild::CliChild(const CliCall& call)
    : timeout_(call.timeoutSeconds), started_(std::chrono::steady_clock::now()) {
  // Everything the child needs is made before the fork: it only makes calls.
  std::vector<std::string> args = {TargaPath(), "--no-progress"};
  args.insert(args.end(), call.args.begin(), call.args.end());
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    bool replaced = false;
    for (const std::string& add : call.env)
      replaced = replaced || v.compare(0, add.find('=') + 1, add, 0, add.find('=') + 1) == 0;
    if (!replaced) env.push_back(v);
  }
  env.insert(env.end(), call.env.begin(), call.env.end());
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  const std::string in = call.stdinFile.empty() ? "/dev/null" : call.stdinFile;
  const std::string out = call.stdoutFile.empty() ? dir_.File("out") : call.stdoutFile;
  const bool readerGone = call.stdoutReaderGone;
  const int outFlags = O_WRONLY | O_CREAT | (call.stdoutFile.empty() ? O_TRUNC : 0);
  captured_ = call.stdoutFile.empty() && !readerGone;
  const std::string err = dir_.File("err");
  const std::vector<int> closed = call.closed;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ != 0) return;
  // The child: its own process group, files for its output.
  setpgid(0, 0);
  const int i = open(in.c_str(), O_RDONLY);
  const int o = open(out.c_str(), outFlags, 0600);
  const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (i < 0 || o < 0 || e < 0) _exit(126);
  dup2(i, 0);
  dup2(o, 1);
  dup2(e, 2);
  int pipeEnds[2];
  if (readerGone) {
    if (pipe(pipeEnds) != 0) _exit(126);
    close(pipeEnds[0]);
    dup2(pipeEnds[1], 1);
  }
  for (const int fd : closed) close(fd);
  if (call.addressSpace != 0) {
    rlimit limit{call.addressSpace, call.addressSpace};
    setrlimit(RLIMIT_AS, &limit);
  }
  for (const auto& [resource, value] : call.limits) {
    rlimit limit{value, value};
    if (setrlimit(static_cast<decltype(RLIMIT_AS)>(resource), &limit) != 0) _exit(125);
  }
  if (!call.cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : call.cpus) CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
  }
  // The test's own signal mask and dispositions are not the command's.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ})
    signal(s, SIG_DFL);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

CliChild::~CliChild() {
  if (!waited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool CliChild::WaitUntil(const std::function<bool()>& condition) const {
  const auto until = started_ + std::chrono::seconds(timeout_);
  for (;;) {
    if (condition()) return true;
    // Ended (without reaping it: Wait collects it).
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid_)
      return false;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

CliResult CliChild::Wait() {
  CliResult r;
  int status = 0;
  const auto until = started_ + std::chrono::seconds(timeout_);
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waited_ = true;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  auto text = [](const std::string& path) {
    const Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
  };
  if (captured_) r.out = text(dir_.File("out"));
  r.err = text(dir_.File("err"));
  return r;
}

std::vector<std::string> WithShim(const std::string& faults) {
  return {"LD_PRELOAD=" TARGA_FAULT_SHIM, "TARGA_FAULTS=" + faults,
          "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
}

CliPause::CliPause() : fifo_(dir_.File("pause")) {
  if (mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

CliPause::~CliPause() {
  if (fd_ >= 0) close(fd_);
}

bool CliPause::Reached(pid_t pid, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The open for writing succeeds once the command has the FIFO open for
  // reading: it is at the call.
  while ((fd_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
    if (errno != ENXIO || std::chrono::steady_clock::now() > until) return false;
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == pid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void CliPause::Resume() {
  if (fd_ < 0) return;
  const char go = 'g';
  (void)!write(fd_, &go, 1);
  close(fd_);
  fd_ = -1;
}

bool AsUser(uid_t uid, gid_t gid, const std::function<bool()>& step) {
  if (geteuid() != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    _exit(step() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uid_t OtherUser() {
  if (geteuid() != 0) return 0;
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr && nobody->pw_uid != 0 ? nobody->pw_uid : 65534;
}

namespace {

// Each file `child` holds open: where its descriptor points, and its size.
template <typename Look>
bool AnyOpen(const CliChild& child, const Look& look) {
  const std::string fds = "/proc/" + std::to_string(child.pid()) + "/fd";
  DIR* listing = opendir(fds.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    const std::string fd = fds + "/" + entry->d_name;
    char to[4096];
    const ssize_t n = readlink(fd.c_str(), to, sizeof to - 1);
    if (n <= 0) continue;
    struct stat st;
    if (stat(fd.c_str(), &st) == 0 && look(std::string(to, static_cast<size_t>(n)), st))
      found = true;
  }
  closedir(listing);
  return found;
}

}  // namespace

bool HasOpen(const CliChild& child, const std::string& path) {
  struct stat want;
  if (stat(path.c_str(), &want) != 0) return false;
  return AnyOpen(child, [&](const std::string&, const struct stat& st) {
    return st.st_dev == want.st_dev && st.st_ino == want.st_ino;
  });
}

bool WritesTemporaryIn(const CliChild& child, const std::string& dir) {
  return AnyOpen(child, [&](const std::string& name, const struct stat& st) {
    const bool ours =
        name.rfind(dir + "/.targa-", 0) == 0 ||
        (name.rfind(dir + "/#", 0) == 0 && name.find("(deleted)") != std::string::npos);
    return ours && st.st_size > 0;
  });
}

CliResult RunCli(const CliCall& call) {
  CliChild child(call);
  return child.Wait();
}

}  // namespace tgatest
