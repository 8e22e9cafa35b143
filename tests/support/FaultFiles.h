// Files that meet each of the module's acceptance checks, with the fault
// format/ finds and its numbers (format_test checks those); the command's
// tests check each one's sentence and the module's result code. Sound files
// where a check might misfire are among them, with no fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/Areas.h"
#include "format/Faults.h"
#include "support/TgaBuilder.h"

namespace tgatest {

struct FaultFile {
  std::string what;
  Bytes file;
  tgaformat::FaultKind kind;
  uint64_t value, offset, limit;
  tgaformat::Area limitArea;
};

std::vector<FaultFile> FaultFiles();

}  // namespace tgatest
