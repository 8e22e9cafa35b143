#include "cli/Progress.h"

#include <unistd.h>
#if !defined(_WIN32)
#include <sys/ioctl.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/Console.h"
#include "cli/files/Devices.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

// The columns of the terminal on stderr (80 when it does not say).
size_t TerminalColumns() {
#if !defined(_WIN32)
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

// "41.2", "3", "0.52": a rate to three figures or so.
std::string Figure(double v) {
  char b[32];
  std::snprintf(b, sizeof b, v >= 100 ? "%.0f" : v >= 10 ? "%.1f" : "%.2f", v);
  return b;
}

}  // namespace

std::string Duration(double seconds) {
  if (seconds < 60) {
    char b[32];
    std::snprintf(b, sizeof b, seconds < 10 ? "%.1f s" : "%.0f s", seconds);
    return b;
  }
  const long whole = std::lround(seconds);
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min";
}

ProgressBar::ProgressBar(bool enabled, double amount, std::string unit)
    : enabled_(enabled && IsTerminal(STDERR_FILENO)), amount_(amount), unit_(std::move(unit)) {}

double ProgressBar::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::Show(double fraction, const std::string& note) {
  if (!enabled_) return;
  if (fraction < 0) fraction = 0;
  if (fraction > 1) fraction = 1;
  const std::lock_guard<std::mutex> lock(lock_);
  const auto now = std::chrono::steady_clock::now();
  if (!shown_ && now - start_ < std::chrono::milliseconds(300)) return;
  Draw(fraction, note, now);
}

void ProgressBar::Draw(double fraction, const std::string& note,
                       std::chrono::steady_clock::time_point now) {
  const int permille = static_cast<int>(fraction * 1000);
  const int percent = permille / 10;
  // The rate and the time left change with the clock: redrawn a few times a
  // second, or when the percentage or the note changes.
  if (shown_ && percent == last_ && note == lastNote_ &&
      now - lastDrawn_ < std::chrono::milliseconds(250))
    return;
  const int filled = permille * 30 / 1000;
  char line[64];
  std::snprintf(line, sizeof line, "[%.*s%*s] %3d%%", filled, "##############################",
                30 - filled, "", percent);
  std::string text = line;
  // What is worked on, then how fast and how long it has to go, once there
  // is enough of it to tell.
  std::string pace;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (seconds > 0.5 && fraction > 0.005) {
    if (amount_ > 0) pace += ", " + Figure(amount_ * fraction / seconds) + " " + unit_ + "/s";
    if (fraction < 1) pace += ", " + Duration(seconds * (1 - fraction) / fraction) + " left";
  }
  std::string what = Printable(note);
  // Within the terminal's width: a long name loses its start (whole
  // characters of it).
  const size_t columns = TerminalColumns();
  const size_t used = text.size() + pace.size() + 2;
  const size_t room = columns > used ? columns - used : 0;
  if (what.size() > room) {
    size_t cut = what.size() - std::min(what.size(), room > 3 ? room - 3 : 0);
    while (cut < what.size() && (static_cast<unsigned char>(what[cut]) & 0xC0) == 0x80) ++cut;
    what = room > 3 ? "..." + what.substr(cut) : "";
  }
  if (what.empty() && !pace.empty()) pace.erase(0, 1);  // no comma after the percentage
  text += (what.empty() ? "" : " " + what) + pace;
  // Spaces over what a longer line before left.
  const size_t length = text.size();
  if (text.size() < width_) text.append(width_ - text.size(), ' ');
  Console::Get().Write(Stream::Err, "\r" + text);
  width_ = length;
  shown_ = true;
  last_ = percent;
  lastNote_ = note;
  lastDrawn_ = now;
}

bool ProgressBar::Done() {
  const std::lock_guard<std::mutex> lock(lock_);
  const bool was = shown_;
  if (shown_) Console::Get().Write(Stream::Err, "\r" + std::string(width_, ' ') + "\r");
  width_ = 0;
  shown_ = false;
  return was;
}

}  // namespace tgacli
