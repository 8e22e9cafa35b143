#include "cli/metadata/Losses.h"

#include <algorithm>

namespace tgacli {

void Losses::Add(const std::string& text) {
  if (std::find(lines_.begin(), lines_.end(), text) == lines_.end()) lines_.push_back(text);
}

void Losses::Add(const Losses& more) {
  for (const std::string& line : more.lines_) Add(line);
}

}  // namespace tgacli
