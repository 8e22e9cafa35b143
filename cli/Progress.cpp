#include "cli/Progress.h"

#include <unistd.h>

#include <cstdio>

#include "cli/Console.h"
#include "cli/files/Devices.h"

namespace tgacli {

ProgressBar::ProgressBar(bool enabled) : enabled_(enabled && IsTerminal(STDERR_FILENO)) {}

void ProgressBar::Show(double fraction, const std::string& note) {
  if (!enabled_) return;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  const std::lock_guard<std::mutex> lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  if (!shown_ && now - start_ < std::chrono::milliseconds(300)) return;
  Draw(static_cast<int>(fraction * 1000), note);
}

void ProgressBar::Draw(int permille, const std::string& note) {
  const int percent = permille / 10;
  if (shown_ && percent == last_ && note == lastNote_) return;
  const int filled = permille * 30 / 1000;
  char line[64];
  std::snprintf(line, sizeof line, "[%.*s%*s] %3d%%", filled, "##############################",
                30 - filled, "", percent);
  std::string text = line;
  if (!note.empty()) text += " " + note;
  // Spaces over what a longer line before left.
  const size_t length = text.size();
  if (text.size() < width_) text.append(width_ - text.size(), ' ');
  Console::Get().Write(Stream::Err, "\r" + text);
  width_ = length;
  shown_ = true;
  last_ = percent;
  lastNote_ = note;
}

void ProgressBar::Done() {
  const std::lock_guard<std::mutex> lock(lock_);
  if (shown_) {
    Console::Get().Write(Stream::Err, "\r" + std::string(width_, ' ') + "\r");
  }
  width_ = 0;
  shown_ = false;
}

}  // namespace tgacli
