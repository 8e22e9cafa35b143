#include "cli/metadata/Losses.h"

#include <algorithm>

#include "cli/Reporter.h"

namespace tgacli {

void Losses::Add(const std::string& text) {
  if (std::find(lines_.begin(), lines_.end(), text) == lines_.end()) lines_.push_back(text);
}

void Losses::Add(const Losses& more) {
  for (const std::string& line : more.lines_) Add(line);
}

void SayLosses(Reporter& report, const std::string& file, const Losses& losses) {
  for (const std::string& line : losses.lines()) report.Note(file, line);
}

}  // namespace tgacli
