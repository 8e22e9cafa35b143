#include "cli/files/Limits.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace tgacli {

namespace {

// One flag for each thread: a shortage must be collected on the thread that noted it.
thread_local bool gShort = false;

#if !defined(_WIN32)

// The first number in a file, or kUnlimited when there is none ("max").
uint64_t NumberIn(const std::string& path) {
  std::ifstream in(path);
  uint64_t value = 0;
  if (!(in >> value)) return kUnlimited;
  return value;
}

// The value of `key` in a file of "Key: value" lines (/proc/meminfo).
uint64_t FieldOf(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::istringstream fields(line.substr(key.size()));
    uint64_t value = 0;
    std::string unit;
    if (!(fields >> value)) return kUnlimited;
    fields >> unit;
    // "MemAvailable: 2048 kB" gives 2097152 bytes.
    return unit == "kB" ? value * 1024 : value;
  }
  return kUnlimited;
}

// What is left of a limit: 100 with 30 used gives 70, and 100 with 120 used gives 0 instead of
// wrapping round. When there is a limit but the use is unknown, nothing counts as left.
uint64_t Less(uint64_t limit, uint64_t used) {
  if (limit == kUnlimited) return kUnlimited;
  return used == kUnlimited || used >= limit ? 0 : limit - used;
}

// What the control group of the process has left: version 2 (memory.max,
// memory.current) or version 1 (memory.limit_in_bytes, memory.usage_in_bytes),
// in the group's own folder or at the root the process sees.
uint64_t GroupMemoryLeft() {
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  uint64_t left = kUnlimited;
  while (std::getline(self, line)) {
    // Lines have the form id:controllers:path. "0::/app" has no controllers, so it is version 2,
    // and /sys/fs/cgroup/app is tried before /sys/fs/cgroup.
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    const bool v2 = controllers.empty();
    if (!v2 && controllers.find("memory") == std::string::npos) continue;
    const std::string roots[] = {v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory",
                                 v2 ? "/sys/fs/cgroup/unified" : "/sys/fs/cgroup/memory"};
    for (const std::string& root : roots) {
      for (const std::string& folder : {root + path, root}) {
        const uint64_t limit = NumberIn(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
        // Version 1 shows a group without a limit as a huge number, not as "max", so such values
        // count as none and the next folder is tried.
        if (limit == kUnlimited || limit >= (uint64_t{1} << 62)) continue;
        const uint64_t used =
            NumberIn(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
        left = std::min(left, Less(limit, used));
        // The first folder with a real limit settles this root; the next root is still looked at,
        // and the smaller remainder wins.
        break;
      }
    }
  }
  return left;
}

uint64_t SoftLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return static_cast<uint64_t>(limit.rlim_cur);
}

#endif

}  // namespace

uint64_t AvailableMemory() {
#if defined(_WIN32)
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return kUnlimited;
  // A 32-bit process has its own address space to run out of as well.
  return std::min<uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
#else
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // If statm cannot be read, both stay kUnlimited, and Less then reports 0 left under any limit
  // that is set.
  uint64_t size = kUnlimited, data = kUnlimited;
  {
    // Pages: total, resident, shared, text, library, data and stack, dirty.
    std::ifstream statm("/proc/self/statm");
    uint64_t fields[6] = {};
    if (statm >> fields[0] >> fields[1] >> fields[2] >> fields[3] >> fields[4] >> fields[5]) {
      size = fields[0] * page;
      data = fields[5] * page;
    }
  }
  uint64_t left = FieldOf("/proc/meminfo", "MemAvailable:");
  left = std::min(left, GroupMemoryLeft());
  uint64_t addressSpace = SoftLimit(RLIMIT_AS);
  // A 32-bit process has at most 3 GiB to map, whatever the limits say.
  if (sizeof(void*) == 4) addressSpace = std::min<uint64_t>(addressSpace, uint64_t{3} << 30);
  // Each limit is set against its own measure: RLIMIT_AS against all mapped pages, RLIMIT_DATA
  // against data and stack.
  left = std::min(left, Less(addressSpace, size));
  left = std::min(left, Less(SoftLimit(RLIMIT_DATA), data));
  return left;
#endif
}

bool AddressSpaceLimited() {
#if defined(_WIN32)
  return false;
#else
  return SoftLimit(RLIMIT_AS) != kUnlimited || SoftLimit(RLIMIT_DATA) != kUnlimited;
#endif
}

uint64_t AvailableDescriptors() {
#if defined(_WIN32)
  return kUnlimited;
#else
  const uint64_t limit = SoftLimit(RLIMIT_NOFILE);
  if (limit == kUnlimited) return kUnlimited;
  // With a limit of 1024 and six entries in the folder, one of them the listing's own, five are
  // open and 1019 are left.
  uint64_t open = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++open;
    closedir(dir);
    if (open > 0) --open;  // the listing's own
  } else {
    // Without the listing, only the three standard streams are assumed open.
    open = 3;
  }
  return Less(limit, open);
#endif
}

void FitAllocatorToLimits() {
#if defined(__GLIBC__)
  // glibc reserves address space for each further arena that threads get, which would use up a
  // tight limit without holding data.
  if (AddressSpaceLimited()) mallopt(M_ARENA_MAX, 1);
#endif
}

uint64_t HeldBack(uint64_t available, uint64_t margin) { return std::min(margin, available / 2); }

void NoteShortage() { gShort = true; }

void NoteIfOutOfDescriptors(int error) {
  if (error == EMFILE || error == ENFILE) gShort = true;
}

// Reading the flag also clears it, so one shortage is reported once.
bool TakeShortage() {
  const bool was = gShort;
  gShort = false;
  return was;
}

// Waits for the ticket's turn and for room, then returns the bytes granted, which is the amount to
// hand back to Give. A request above the total is cut to it, since it could never fit otherwise.
// Each ticket has to be taken, or those after it wait for good.
uint64_t MemoryBudget::Take(size_t ticket, uint64_t bytes) {
  bytes = std::min(bytes, total_);
  std::unique_lock<std::mutex> hold(lock_);
  // With a total of 100 and 70 used, a turn asking for 40 waits until 60 or less is used; a later
  // ticket asking for 10 waits behind it, so large requests are not starved.
  changed_.wait(hold,
                [&] { return serving_ == ticket && (used_ == 0 || used_ + bytes <= total_); });
  used_ += bytes;
  ++serving_;
  // Everyone is woken because the thread holding the next ticket may be any of the waiters.
  changed_.notify_all();
  return bytes;
}

void MemoryBudget::Give(uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    // Giving back more than is used stops at 0 instead of wrapping the unsigned count.
    used_ -= std::min(bytes, used_);
  }
  changed_.notify_all();
}

// One decimal is kept only from 1 to below 10 GiB: 1536 MiB reads "1.5 GiB", while 12 GiB reads
// "12 GiB".
std::string Amount(uint64_t bytes) {
  char text[32];
  if (bytes >= (uint64_t{10} << 30))
    std::snprintf(text, sizeof text, "%.0f GiB", static_cast<double>(bytes) / (1 << 30));
  else if (bytes >= (uint64_t{1} << 30))
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
  else if (bytes >= (uint64_t{1} << 20))
    std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / (1 << 20));
  else
    std::snprintf(text, sizeof text, "%.0f KiB", static_cast<double>(bytes) / (1 << 10));
  return text;
}

}  // namespace tgacli
