// Why the module refuses a file, named from what the command reads of the
// file itself: the header, the footer, the areas and the image data, taken in
// the order the module takes them, so that the first thing it stops at is
// the one named. And what a file is when it is no TGA file at all.
#pragma once

#include <cstdint>
#include <string>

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

// The first refusal the file meets in the module, as far as the command's
// own reading shows (the host's own limits are not among them).
Refusal PredictRefusal(const FileFacts& facts, const ImageScan& scan);

// What an open through the module leaves out of what the file holds, as a
// sentence ("the colour map's alpha (145 transparent pixels) is not opened");
// "" when it leaves out nothing. Indexed colour opens without alpha, so the
// alpha of 32-bit colour map entries is lost where pixels use entries below
// 255 - unless the extension area says those bytes hold no alpha (attributes
// type 0 to 2), or all the pixels use are 0 (no alpha either, as --alpha
// auto reads a fourth plane). For a file the module opens.
std::string WhatOpeningDrops(const FileFacts& facts, const ImageScan& scan);
// The same for the file open at `fd`; "" when it cannot be read.
std::string WhatOpeningDrops(int fd);

// Where the module's image-data area ends: at the first of the developer and
// extension areas that starts inside it, else at the footer, when the file has
// a sound footer; else at the end of the file.
uint64_t ImageDataAreaEnd(const FileFacts& facts);

}  // namespace tgacli
