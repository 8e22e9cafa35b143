#include "cli/files/Interrupt.h"

#include <unistd.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>

#include "platform/win32/Win32Layer.h"
#endif

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/Console.h"
#include "cli/ExitCodes.h"
#include "cli/Reporter.h"
#if defined(_WIN32)
#include "host/SystemNames.h"
#endif

namespace tgacli {

namespace {

std::atomic<bool> gInterrupted{false};

struct Temporary {
  int folder = -1;
  std::string name;   // in the folder; "" for a file without a name
  std::string shown;  // its path, for messages
  std::string target;
  bool live = false;
};

// Held while a temporary file is created and registered, renamed and
// forgotten, and by the signal's thread from the signal to the exit.
std::recursive_mutex gLock;
std::vector<Temporary> gTemporaries;
// A batch's files, and those of them complete.
size_t gFiles = 0;
size_t gWritten = 0;

// Removes what is unfinished, says so and ends the process. Runs on a thread
// of its own, not in a signal handler: it may do anything.
[[noreturn]] void Stop(const char* what, int exitCode) {
  gInterrupted.store(true);
  gLock.lock();  // never released: the process ends here
#if !defined(_WIN32)
  // A dialog at the terminal had it in raw mode.
  Win32RestoreTerminal();
#endif
  std::string message;
  for (const Temporary& t : gTemporaries) {
    if (!t.live) continue;
    // A file without a name goes with the process.
    bool removed = true;
    std::string why;
    if (!t.name.empty()) {
#if defined(_WIN32)
      std::wstring wide;
      removed = tgahost::SystemName(t.shown, &wide) && DeleteFileW(wide.c_str()) != 0;
      why = "the system refused";
#else
      removed = unlinkat(t.folder, t.name.c_str(), 0) == 0 || errno == ENOENT;
      why = std::strerror(errno);
#endif
    }
    const std::string text =
        removed ? "not written" : "not written; its temporary file " + t.shown + " is left: " + why;
    message += MessageLine(Message(Level::Error, text).About(t.target));
  }
  if (gFiles != 0)
    message += MessageLine(Message(
        Level::Error, std::to_string(gWritten) + " of " + std::to_string(gFiles) + " written; " +
                          std::to_string(gFiles - gWritten) + " not written"));
  // The first line ends a progress bar's.
  message = "\n" + MessageLine(Message(Level::Error, "stopped by " + std::string(what))) + message;
  Console::WriteErrorNow(message);
  _exit(exitCode);
}

#if defined(_WIN32)

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      Stop("Ctrl-C", 130);
    case CTRL_BREAK_EVENT:
      Stop("Ctrl-Break", 130);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Stop("the console closing", 129);
    default:
      return FALSE;
  }
}

#else

struct Watch {
  int signal;
  const char* name;
};
constexpr Watch kWatched[] = {{SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},
                              {SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"},
                              {SIGUSR2, "SIGUSR2"}};

sigset_t Watched() {
  sigset_t set;
  sigemptyset(&set);
  for (const auto& [signal, name] : kWatched) {
    // A signal the command was started to ignore (nohup) stays ignored.
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

#endif

}  // namespace

void InstallInterruptHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    // A reader that goes away, and a file that would pass the size limit
    // (ulimit -f), are failed writes with a reason, not a silent death.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    static sigset_t set = Watched();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
      std::thread([] {
        for (;;) {
          int signal = 0;
          if (sigwait(&set, &signal) != 0) continue;
          for (const auto& [watched, name] : kWatched)
            if (signal == watched) Stop(name, kExitSignalBase + signal);
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread to take them (a thread limit): the signals act as they
      // would without the command's care, rather than never.
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
#endif
  });
}

bool Interrupted() { return gInterrupted.load(); }

int RegisterTemporary(int folder, const std::string& name, const std::string& shown,
                      const std::string& target) {
  const std::lock_guard<std::recursive_mutex> lock(gLock);
  const Temporary entry{folder, name, shown, target, true};
  for (size_t i = 0; i < gTemporaries.size(); ++i) {
    if (!gTemporaries[i].live) {
      gTemporaries[i] = entry;
      return static_cast<int>(i);
    }
  }
  gTemporaries.push_back(entry);
  return static_cast<int>(gTemporaries.size() - 1);
}

void NameTemporary(int token, const std::string& name, const std::string& shown) {
  const std::lock_guard<std::recursive_mutex> lock(gLock);
  if (token < 0 || static_cast<size_t>(token) >= gTemporaries.size()) return;
  gTemporaries[static_cast<size_t>(token)].name = name;
  gTemporaries[static_cast<size_t>(token)].shown = shown;
}

void ForgetTemporary(int token) {
  const std::lock_guard<std::recursive_mutex> lock(gLock);
  if (token >= 0 && static_cast<size_t>(token) < gTemporaries.size())
    gTemporaries[static_cast<size_t>(token)].live = false;
}

void WithTemporaries(const std::function<void()>& step) {
  const std::lock_guard<std::recursive_mutex> lock(gLock);
  step();
}

void CountFiles(size_t total) {
  const std::lock_guard<std::recursive_mutex> lock(gLock);
  gFiles = total;
  gWritten = 0;
}

void NoteWritten() {
  const std::lock_guard<std::recursive_mutex> lock(gLock);
  if (gFiles != 0) ++gWritten;
}

}  // namespace tgacli
