// What a conversion loses of the picture itself, beside what it loses of
// what the file says (Metadata): each in words, or "" when nothing is lost.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/Document.h"
#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"

namespace tgacli {

// A 16-bit file whose pixels' attribute bits differ: the module opens such
// files without them (RGB, three planes), and a re-encode sets every one.
std::string AttributeBitLoss(const FileFacts& facts, const ImageScan& scan);

// A picture of four planes written at `writtenDepth` bits (16 or 24) has no
// alpha: said when its alpha is not 255 in every pixel, unless the source
// says its fourth bytes hold nothing (attributes type 0 or 1).
std::string DepthLoss(const tgahost::Document& doc, int writtenDepth, int sourceType);

// Colours premultiplied by their alpha (attributes type 4) are written as
// stored: to a PNG, whose colours are not premultiplied, or to an output
// without the alpha (`alphaWritten` false).
std::string PremultipliedLoss(int sourceType, bool toPng, bool alphaWritten);

// What reading a PNG for a save changes of its picture, by its IHDR's bit
// depth and colour type (PNG's numbers) and whether it has tRNS: 16-bit
// samples taken to 8 bits; gray with alpha, or a palette or gray level made
// transparent by tRNS, saved as RGB with four planes. One line each.
std::vector<std::string> PngReadingLosses(int bitDepth, int colourType, bool transparency);

}  // namespace tgacli
