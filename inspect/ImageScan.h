// A walk of a TGA file's image data, as far as the file holds it: where the
// bytes of its pixels end, how its run-length packets meet the rows (format/'s
// PacketWalker), and what the pixels hold in their alpha or attribute bits and
// colour indices. Reads go through the bounded reader in pieces; a run packet
// costs the same whatever its count, so a small file that claims a large
// picture is walked in time proportional to its length.
#pragma once

#include <cstdint>

#include "format/RunLength.h"
#include "inspect/FileFacts.h"

namespace tgacli {

struct ImageScan {
  bool scanned = false;  // the header describes pixels of 1 to 4 bytes in known rows
  uint64_t start = 0;    // the image data's offset
  // Where the image data ends: after the last pixel found (raw), or where the
  // last packet read ends by its header, which may lie past the end of a
  // truncated file (run-length).
  uint64_t end = 0;
  uint64_t pixelsNeeded = 0;
  uint64_t pixelsFound = 0;  // those the file holds (up to pixelsNeeded)
  // Run-length data: what format/'s walk counted (its pixels, packets,
  // packets across rows, where they end and whether the last is cut short).
  tgaformat::PacketCounts walk;
  bool complete() const { return scanned && pixelsFound >= pixelsNeeded && !walk.truncatedPacket; }
  // The alpha the pixels hold: bits per pixel that carry it (8 for 32-bit
  // pixels, 16-bit gray and 32-bit map entries, 1 for 16-bit colour and map
  // entries, 0 without) and the range of its values over the pixels found.
  unsigned alphaBits = 0;
  uint32_t alphaMin = 0xFFFFFFFFu;
  uint32_t alphaMax = 0;
  uint64_t premultipliedExcess = 0;  // 32-bit pixels whose colour exceeds their alpha
  // Colour-mapped images: the range of the indices used.
  uint32_t indexMin = 0xFFFFFFFFu;
  uint32_t indexMax = 0;
  bool indexed = false;
  // 8-bit indices into 32-bit map entries: the pixels whose entry's alpha is
  // below 255.
  uint64_t translucentPixels = 0;
};

// Pixels of `depth` bits take whole bytes in the walk, (depth + 7) / 8: the
// module's depth / 8 for every depth it reads.
ImageScan ScanImage(FileReader& reader, const FileFacts& facts);

}  // namespace tgacli
