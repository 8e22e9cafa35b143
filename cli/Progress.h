// A progress bar on stderr, shown only at a terminal and only once the work
// has taken a moment. One bar covers every step of a job (reading, the
// module, writing), each step a share of it; a batch shares one bar too. It
// shows how far the work is, what is being worked on, the rate and the time
// left:
//
//   [##########                    ]  34% photo.tga, 41.2 MB/s, 3 s left
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tgacli {

class ProgressBar {
 public:
  // `amount` of `unit` is the whole work, for the rate: the bytes of one
  // file ("MB"), or a batch's files ("files"); 0 shows no rate.
  ProgressBar(bool enabled, double amount = 0, std::string unit = "");
  ~ProgressBar() { Done(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // False when nothing is drawn (not a terminal, or turned off).
  bool enabled() const { return enabled_; }
  // The whole bar at `fraction` (0 to 1), with `note` (what is worked on)
  // after it; safe to call from several threads.
  void Show(double fraction, const std::string& note);
  // Clears the bar. True when it was on the screen: the work was long, and
  // deserves a closing line.
  bool Done();
  // The time since the bar was made, in seconds.
  double Seconds() const;

 private:
  void Draw(double fraction, const std::string& note, std::chrono::steady_clock::time_point now);

  bool enabled_;
  double amount_;
  std::string unit_;
  bool shown_ = false;
  int last_ = -1;
  std::string lastNote_;
  std::chrono::steady_clock::time_point lastDrawn_;
  size_t width_ = 0;  // of the line on the screen
  std::mutex lock_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "2.3 s", "1 min 5 s": a time as a closing line says it.
std::string Duration(double seconds);

}  // namespace tgacli
