// A TGA file's postage stamp as a PNG image (targa stamp): gray, a palette
// of the file's own colour map (as an indexed file opens, cli/metadata/
// Palette.h), or RGB, with alpha by the rules of --alpha.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/Commands.h"
#include "cli/metadata/Metadata.h"
#include "cli/png/Png.h"
#include "inspect/FileFacts.h"

namespace tgacli {

// The stamp of the file of `facts`, whose extension area says
// `attributesType` (-1: none), for `alpha`: a 32-bit stamp keeps its fourth
// bytes as alpha with keep, and with auto unless the file says they hold
// none (attributes type 0 to 2) or they are 0 in every pixel; with keep, an
// indexed stamp's 32-bit colour map gives tRNS (`transparency`).
PngImage PngOfStamp(const Stamp& stamp, const FileFacts& facts, int attributesType, AlphaMode alpha,
                    std::vector<uint8_t>* transparency);

}  // namespace tgacli
