#include "host/PageToucher.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>

namespace tgahost {

namespace {

constexpr size_t kUnit = size_t{2} << 20;  // a huge page

}  // namespace

bool PageToucher::HugePagesInEffect() {
#if defined(__linux__)
  static const bool inEffect = [] {
    if (prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1) return false;
    std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string setting;
    std::getline(f, setting);
    return !setting.empty() && setting.find("[never]") == std::string::npos;
  }();
  return inEffect;
#else
  return false;
#endif
}

void PageToucher::Start(uint8_t* p, size_t bytes, unsigned threads, bool smallPages) {
  Finish();
#if defined(MADV_POPULATE_WRITE)
  if (p == nullptr || bytes < kFrom || threads == 0 || (!smallPages && HugePagesInEffect())) return;
  start_ = p;
  bytes_ = bytes;
  units_ = (bytes + kUnit - 1) / kUnit;
  next_ = 0;
  touched_ = 0;
  stop_ = false;
  threads = static_cast<unsigned>(std::min<size_t>(threads, units_));
  for (unsigned i = 0; i < threads; ++i) {
    try {
      helpers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the filler touches what no helper does
    }
  }
#else
  (void)p;
  (void)bytes;
  (void)threads;
  (void)smallPages;
#endif
}

void PageToucher::Work() {
#if defined(MADV_POPULATE_WRITE)
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return;
    const size_t unit = next_.fetch_add(1);
    if (unit >= units_) return;
    const size_t at = unit * kUnit;
    const size_t size = std::min(kUnit, bytes_ - at);
    // The first unit may start inside a page; madvise wants its start aligned.
    const uintptr_t begin = reinterpret_cast<uintptr_t>(start_ + at) & ~uintptr_t{4095};
    const uintptr_t end = reinterpret_cast<uintptr_t>(start_ + at + size);
    if (madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0)
      return;  // an older system, or no memory: the filler's first touch does it
    touched_.fetch_add(1);
  }
#endif
}

void PageToucher::Finish() {
  stop_ = true;
  for (std::thread& t : helpers_) t.join();
  helpers_.clear();
}

}  // namespace tgahost
