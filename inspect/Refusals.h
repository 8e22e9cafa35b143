// Why the module refuses a file, in words: format/'s checks, run in the
// module's order on what the command reads of the file, give the fault the
// module stops at, and FaultSentence is the one place where a fault becomes
// a sentence. And what a file is when it is no TGA file at all.
#pragma once

#include <cstdint>
#include <string>

#include "format/Faults.h"
#include "format/Header.h"
#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"

namespace tgacli {

struct Refusal {
  int16_t code = 0;    // the module's result; 0 when nothing the command reads stops it
  std::string reason;  // in words
};

// "PNG image", "JPEG image", ... from the first bytes; "" when they are
// no signature the command knows.
std::string RecognisedFormat(const FileFacts& facts);
// The format of a file that is another's, not TGA's: its signature is
// another format's and its header (when it has one) has types no TGA file
// has; "" for a file that may be a TGA file.
std::string OtherFormatOf(const FileFacts& facts);

// The module's result for a fault: cannot-read for a file that is broken or
// no TGA file, bad-parameters for a picture it does not deliver.
int16_t ResultOf(const tgaformat::Fault& fault);

// The sentence for `fault`, with its numbers: "image type 12", "the image
// data needs 12 bytes from offset 18, but only 6 lie before the footer at
// offset 24". `header` gives the rows of a run-length fault; a fault of the
// header's types or dimensions in a file of `otherFormat` (RecognisedFormat)
// says what the file is instead.
std::string FaultSentence(const tgaformat::Fault& fault, const tgaformat::Header& header,
                          const std::string& otherFormat = "");

// The first refusal the file meets in the module, as far as the command's
// own reading shows (the host's own limits are not among them): format/'s
// checks on the facts and the walk of the image data.
Refusal PredictRefusal(const FileFacts& facts, const ImageScan& scan);

// What an open through the module leaves out of what the file holds, as a
// sentence ("the colour map's alpha (145 transparent pixels) is not opened");
// "" when it leaves out nothing. Indexed colour opens without alpha, so the
// alpha of 32-bit colour map entries is lost where pixels use entries below
// 255 - unless the extension area says those bytes hold no alpha (attributes
// type 0 to 2), or all the pixels use are 0 (no alpha either, as --alpha
// auto reads a fourth plane). For a file the module opens.
std::string WhatOpeningDrops(const FileFacts& facts, const ImageScan& scan);
// Whether a file's colour map can hold alpha that the open leaves out: only
// then does WhatOpeningDrops need the walk of its image data.
bool OpeningMayDrop(const FileFacts& facts);

}  // namespace tgacli
