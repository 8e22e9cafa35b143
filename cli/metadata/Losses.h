// What a conversion leaves out of what its input holds, or changes in it:
// one line for each loss, each said once per file, in the order found. The
// conversion hands them to the reporter as notes.
#pragma once

#include <string>
#include <vector>

namespace tgacli {

class Reporter;

class Losses {
 public:
  // Adds a loss, in words ("the postage stamp (64 x 64) has no place in a
  // PNG"); the same words twice are one loss.
  void Add(const std::string& text);
  void Add(const Losses& more);
  const std::vector<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }

 private:
  std::vector<std::string> lines_;
};

// Says each loss as a note about `file` (not with -q).
void SayLosses(Reporter& report, const std::string& file, const Losses& losses);

}  // namespace tgacli
