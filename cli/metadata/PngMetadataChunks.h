// The chunks that carry a PNG's metadata as bytes, both ways: what a writer
// puts after IHDR, and what a reader hands over of a file's (tEXt, zTXt,
// iTXt, tIME, gAMA, pHYs), each chunk's data read only inside itself and
// compressed text inflated to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/metadata/PngMetadata.h"
#include "cli/png/PngChunks.h"

namespace tgacli {

// The chunks of `metadata`, in the order a writer puts them after IHDR:
// gAMA (which comes before PLTE), pHYs, tIME, then the texts: tEXt where
// Latin-1 holds the text, else iTXt.
std::vector<PngChunk> MetadataChunks(const PngMetadata& metadata);

// Adds what a chunk of `type` (its four letters) says to `metadata`; false, with `why`, for a
// chunk that does not hold what its type says (no keyword, a compression
// method PNG lacks, text that does not inflate or inflates past
// `inflatedCap`, a size its type does not have). Other types add nothing.
bool AddMetadataChunk(const char* type, const uint8_t* data, size_t size, size_t inflatedCap,
                      PngMetadata* metadata, std::string* why);

}  // namespace tgacli
