// The chunks of a PNG's metadata as bytes, for the writer to put around the
// image data, and the same read back from libpng's reading of a file.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/metadata/Losses.h"
#include "cli/metadata/PngMetadata.h"

namespace tgacli {

struct PngChunk {
  std::string type;  // four letters
  std::vector<uint8_t> data;
};

// gAMA, which comes before PLTE.
std::vector<PngChunk> ChunksBeforePalette(const PngMetadata& metadata);
// pHYs, tIME and the texts (tEXt where Latin-1 holds the text, else iTXt),
// after PLTE and before the image data.
std::vector<PngChunk> ChunksAfterPalette(const PngMetadata& metadata);
// tRNS of a palette: one alpha an entry, after PLTE.
PngChunk TransparencyChunk(const std::vector<uint8_t>& alpha);

// What libpng read of `info`, after png_read_end: the texts (tEXt and zTXt
// as Latin-1, iTXt as UTF-8), tIME, gAMA and pHYs.
PngMetadata MetadataOfPngInfo(png_structp png, png_infop info);

}  // namespace tgacli
