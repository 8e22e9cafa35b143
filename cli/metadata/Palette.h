// An indexed TGA file's palette as a PNG holds it: the file's own entries in
// the file's own order, and the indices as the file stores them. Index v's
// colour is the one the module opens v to, for v from 0 up to the colour
// map's last index (first index + length - 1) or the highest index the
// pixels use, whichever is higher, and at most 255: black below the map's
// first index and past its end, where the host's tables hold black.
#pragma once

#include <cstdint>
#include <vector>

#include "format/Header.h"
#include "host/PixelBytes.h"
#include "inspect/FileFacts.h"

namespace tgacli {

// How many entries the palette has for a file with `header` whose pixels
// use indices up to `highestIndex`.
uint32_t PaletteEntries(const tgaformat::Header& header, uint8_t highestIndex);

// The highest index among pixels as the file stores them.
uint8_t HighestIndex(const tgahost::PixelBytes& stored);

// Undoes the host's reversal of the module's picture: the module hands the
// host each stored index v as 255 - v and keeps the colour of v at position
// 255 - v of the tables. `pixels` become the stored indices, in place; the
// palette's `entries` colours (R, G, B each) come from the tables.
std::vector<uint8_t> UnreverseIndexed(tgahost::PixelBytes& pixels, const uint8_t red[256],
                                      const uint8_t green[256], const uint8_t blue[256],
                                      uint32_t entries);

// The same palette from the file's colour map (FileFacts::colorMap), each
// entry expanded by format/ as the module expands it: for a picture the
// module has not opened (the postage stamp).
std::vector<uint8_t> FilePalette(const FileFacts& facts, uint32_t entries);

// The alpha of a map of 32-bit entries, one value an index, as tRNS holds
// it: up to the last index whose alpha is below 255 (255 below the map and
// past it). Empty when the map is of other entries or every alpha is 255.
std::vector<uint8_t> FileTransparency(const FileFacts& facts, uint32_t entries);

}  // namespace tgacli
