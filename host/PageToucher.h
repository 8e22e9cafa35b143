// A new picture's pages faulted in on other threads while the calling thread
// fills it: the kernel clears every new page on the thread that first
// touches it, and a picture of 134 MB costs a tenth of a second or more of
// that. The pages are faulted in for writing without writing them
// (MADV_POPULATE_WRITE), so the helpers never change a byte the filler has
// written; a page the filler reaches first is simply its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace tgahost {

class PageToucher {
 public:
  // Pictures below this are faulted in faster than threads start.
  static constexpr size_t kFrom = size_t{16} << 20;

  PageToucher() = default;
  PageToucher(const PageToucher&) = delete;
  PageToucher& operator=(const PageToucher&) = delete;
  ~PageToucher() { Finish(); }

  // Starts up to `threads` helpers on [p, p + bytes). Nothing where the
  // system cannot fault pages in this way, where huge pages are in effect
  // (`smallPages`: the picture has taken back its ask for them), where the
  // picture is small, or where no thread starts.
  void Start(uint8_t* p, size_t bytes, unsigned threads, bool smallPages = false);
  // Stops the helpers and waits for them: before the picture is freed.
  void Finish();
  // Whether the system gives this process transparent huge pages where it
  // asks for them.
  static bool HugePagesInEffect();
  // Units (2 MiB each) the helpers faulted in, for the tests.
  size_t touched() const { return touched_.load(); }

 private:
  void Work();

  uint8_t* start_ = nullptr;
  size_t units_ = 0;
  size_t bytes_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> touched_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

}  // namespace tgahost
