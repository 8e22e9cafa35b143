/*
 * Redraws one line on stderr, at most once per percent, and wipes it at the end.
 */
#include "host/cli/Progress.h"

#include <unistd.h>

#include <cstdio>

namespace tgacli {

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO)) {}

void ProgressBar::Update(int32_t done, int32_t total) {
  if (!enabled_ || total <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (!shown_ && now - start_ < std::chrono::milliseconds(300)) return;
  // Widened to 64 bits so that done * 100 cannot overflow.
  const int percent = static_cast<int>(int64_t{done} * 100 / total);
  if (shown_ && percent == last_) return;
  shown_ = true;
  last_ = percent;
  // 50 percent fills 15 of the 30 cells.
  const int filled = percent * 30 / 100;
  std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "##############################", 30 - filled,
               "", percent);
  std::fflush(stderr);
}

void ProgressBar::Done() {
  // 40 blanks cover the 37 columns drawn.
  if (shown_) std::fprintf(stderr, "\r%*s\r", 40, "");
  shown_ = false;
}

}  // namespace tgacli
