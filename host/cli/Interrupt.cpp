/*
 * Turns Ctrl-C into one process-wide flag: the handler just stores true, and nothing here clears
 * it, so Interrupted() stays true.
 */
#include "host/cli/Interrupt.h"

#include <atomic>
#include <csignal>

namespace tgacli {

namespace {

std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) { gInterrupted.store(true); }

}  // namespace

void InstallInterruptHandler() {
#if defined(_WIN32)
  std::signal(SIGINT, OnInterrupt);
#else
  // Zeroed flags leave SA_RESTART off, so a signal can interrupt a blocking system call.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
#endif
}

bool Interrupted() { return gInterrupted.load(); }

}  // namespace tgacli
