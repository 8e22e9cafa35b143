/*
 * Counts the processors the process is allowed to run on, falling back to the machine's count when
 * the system gives no usable mask.
 */
#include "cli/files/Cpus.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace tgacli {

unsigned UsableCpus() {
#if defined(_WIN32)
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    // Each pass clears the lowest set bit, so the mask 1011 takes three.
    for (; process != 0; process &= process - 1) ++count;
    return count;
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? machine : 1;
}

}  // namespace tgacli
