// Reference pictures and an independent TGA encoder for tests: any image type,
// depth, origin and colour map, raw or with run-length packets that run across
// row ends.
#pragma once

#include <cstdint>
#include <vector>

#include "support/TgaBuilder.h"

namespace tgatest {

// A top-down picture of B, G, R, A pixels (the file's own byte order).
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
  const uint8_t* At(int x, int y) const { return &bgra[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Gradients with flat patches, so both run and raw packets occur.
Picture TestPicture(int width, int height, unsigned seed = 1);

struct Encoding {
  uint8_t imageType = 2;  // 1, 2, 3 (raw) or 9, 10, 11
  uint8_t depth = 24;
  uint8_t descriptor = 0;  // bit 4 right to left, bit 5 top down
  uint8_t mapEntrySize = 24;
  uint16_t mapFirst = 0;
  uint8_t idLength = 0;
  bool footer = false;
};

// Grayscale and indexed files take the picture's blue byte as the level or
// index; indexed files carry a 256-entry map (index i has colour MapColor(i)).
Bytes EncodeTga(const Picture& picture, const Encoding& e);
void MapColor(int index, uint8_t rgb[3]);

// The bytes of one pixel as a file of this depth stores them.
void FilePixel(const uint8_t* bgra, unsigned depth, uint8_t* out);

}  // namespace tgatest
