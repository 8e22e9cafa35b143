// The command's own check of a TGA file's structure: the header's fields
// against one another, every area against the file and the others, the
// footer and the extension area, the run-length packets, the bytes no area
// accounts for, and the alpha the pixels hold against what the file declares.
#pragma once

#include <string>
#include <vector>

#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"
#include "inspect/Refusals.h"

namespace tgacli {

enum class Severity {
  Error,    // the file breaks the format: parts of it cannot be read as it says
  Warning,  // the file departs from the format, or contradicts itself, but reads
};

struct Problem {
  Severity severity;
  std::string message;
};

struct StructureReport {
  std::vector<Problem> problems;
  std::string summary;  // what the file is, in a few words, when it is a TGA file
  Refusal refusal;      // what the module makes of it, as far as the command can tell
};

// Checks the file behind `reader`, whose facts and image scan are given.
StructureReport CheckStructure(FileReader& reader, const FileFacts& facts, const ImageScan& scan);

}  // namespace tgacli
