// A progress bar on stderr, shown only at a terminal and only once the work
// has taken a moment.
#pragma once

#include <chrono>
#include <cstdint>

namespace tgacli {

class ProgressBar {
 public:
  explicit ProgressBar(bool enabled);
  ~ProgressBar() { Done(); }
  void Update(int32_t done, int32_t total);
  void Done();

 private:
  bool enabled_;
  bool shown_ = false;
  int last_ = -1;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tgacli
