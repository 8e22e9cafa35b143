// The 18-byte header: its fields, their bytes both ways, and what follows from
// them (the image type without its run-length flag, the colour map's size,
// where the image data starts, the bytes of a raw row).
#pragma once

#include <cstdint>

#include "format/Layout.h"

namespace tgaformat {

struct Header {
  uint8_t idLength;
  uint8_t colorMapType;
  uint8_t imageType;  // as stored, run-length flag included
  uint16_t colorMapFirst;
  uint16_t colorMapLength;
  uint8_t colorMapEntrySize;
  uint16_t xOrigin;
  uint16_t yOrigin;
  uint16_t width;
  uint16_t height;
  uint8_t pixelDepth;
  uint8_t imageDescriptor;
};

Header ParseHeader(const uint8_t bytes[kHeaderBytes]);
void HeaderBytes(const Header& header, uint8_t bytes[kHeaderBytes]);

// Image type without the run-length flag: 9, 10, 11 (and any value from 9 up)
// become 1, 2, 3 (and that value less 8); others stay as they are.
constexpr uint8_t BaseImageType(uint8_t imageType) {
  return imageType >= 9 ? static_cast<uint8_t>(imageType - kRunLengthFlag) : imageType;
}
// Run-length encoded: an image type of 9 or more.
constexpr bool IsRunLength(uint8_t imageType) { return imageType >= 9; }

constexpr bool StoredRightToLeft(uint8_t descriptor) { return (descriptor & kRightToLeftBit) != 0; }
constexpr bool StoredTopDown(uint8_t descriptor) { return (descriptor & kTopDownBit) != 0; }

// Bytes of the colour map: (entry size + 7) / 8 per entry, with a colour map
// (type 1); 0 without one.
constexpr uint32_t ColorMapBytes(const Header& h) {
  return h.colorMapType == kColorMapPresent
             ? PixelBytesRoundedUp(h.colorMapEntrySize) * uint32_t{h.colorMapLength}
             : 0;
}
constexpr uint32_t ColorMapOffset(const Header& h) { return kHeaderBytes + h.idLength; }
constexpr uint32_t ImageDataOffset(const Header& h) { return ColorMapOffset(h) + ColorMapBytes(h); }

// Bytes of one raw row: PixelBytes(depth) x width, the module's rule.
constexpr uint32_t RowBytes(const Header& h) { return PixelBytes(h.pixelDepth) * h.width; }
// Bytes of the raw image: height x RowBytes.
constexpr uint64_t RawImageBytes(const Header& h) { return uint64_t{h.height} * RowBytes(h); }

}  // namespace tgaformat
