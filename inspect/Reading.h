// The command's one reading of a TGA file for people: info, check, the
// reasons for refusals and the PNG bridge all take what they say of a file
// from it. It is done once per file, on the descriptor the module reads, so
// that what the command says and what the module did come from the same
// bytes.
#pragma once

#include <cstdint>

#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"
#include "inspect/Refusals.h"

namespace tgacli {

struct TgaReading {
  FileFacts facts;
  ImageScan scan;   // not scanned when the reading needed no walk
  Refusal refusal;  // the module's first fault in words; code 0 when none
  // A read failed: what was read is not to be reported. `factsRead` says
  // whether the facts were read whole (the failure came in the walk).
  bool failed = false;
  bool factsRead = false;
};

// Reads the file behind `reader`: its facts, the walk of its image data and
// the module's first fault. With `moduleResult` (an open through the module
// has just read the file), the image data is walked only where that result
// needs it: a refusal to name, or an open that may leave the colour map's
// alpha or 16-bit pixels' attribute bits out; without it, always (info and
// check).
TgaReading ReadTga(FileReader& reader, const int16_t* moduleResult = nullptr);

}  // namespace tgacli
