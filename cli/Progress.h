// A progress bar on stderr, shown only at a terminal and only once the work
// has taken a moment. One bar covers every step of a job (reading, the
// module, writing), each step a share of it; a batch shares one bar too.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tgacli {

class ProgressBar {
 public:
  explicit ProgressBar(bool enabled);
  ~ProgressBar() { Done(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // False when nothing is drawn (not a terminal, or turned off).
  bool enabled() const { return enabled_; }
  // The whole bar at `fraction` (0 to 1), with `note` after it; safe to call
  // from several threads.
  void Show(double fraction, const std::string& note);
  void Done();

 private:
  void Draw(int permille, const std::string& note);

  bool enabled_;
  bool shown_ = false;
  int last_ = -1;
  std::string lastNote_;
  size_t width_ = 0;  // of the line on the screen
  std::mutex lock_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tgacli
