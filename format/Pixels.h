// The plain pixel layouts: 16-bit colour (5 bits each of blue, green and red,
// and one attribute bit) and colour-map entries of 15, 16, 24 and 32 bits.
// The module's row loops and vector kernels compute the same values many
// pixels at a time; these are the values.
#pragma once

#include <cstdint>

namespace tgaformat {

// A 5-bit component to 8 bits: 0 -> 0, 31 -> 255.
constexpr uint8_t Expand5(uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }

// A 16-bit colour (b0 first; bits 0-4 blue, 5-9 green, 10-14 red, 15 the
// attribute bit) as red, green, blue.
constexpr void Unpack16(uint8_t b0, uint8_t b1, uint8_t rgb[3]) {
  rgb[0] = Expand5((b1 >> 2) & 0x1Fu);
  rgb[1] = Expand5(static_cast<uint32_t>(b0 >> 5) | ((b1 & 3u) << 3));
  rgb[2] = Expand5(b0 & 0x1Fu);
}
constexpr bool AttributeBit16(uint8_t b1) { return (b1 & 0x80u) != 0; }

// Red, green, blue to a 16-bit colour, each component's top 5 bits, with the
// attribute bit as given.
constexpr uint16_t Pack16(uint8_t red, uint8_t green, uint8_t blue, bool attribute) {
  return static_cast<uint16_t>((attribute ? 0x8000u : 0u) | ((red >> 3) << 10) |
                               ((green >> 3) << 5) | (blue >> 3));
}

// A colour-map entry of `entrySize` bits (15 or 16: 16-bit colour; 24: blue,
// green, red; 32: blue, green, red, alpha) as red, green, blue and alpha.
// Alpha is the entry's fourth byte at 32 bits, its attribute bit (0 or 255)
// at 16, and 255 at 15 and 24, which hold none. False for other sizes.
struct Rgba {
  uint8_t red, green, blue, alpha;
};
constexpr bool ExpandColorMapEntry(const uint8_t* entry, uint8_t entrySize, Rgba* out) {
  switch (entrySize) {
    case 15:
    case 16: {
      uint8_t rgb[3] = {};
      Unpack16(entry[0], entry[1], rgb);
      const bool attribute = entrySize == 16 && AttributeBit16(entry[1]);
      *out = {rgb[0], rgb[1], rgb[2], static_cast<uint8_t>(entrySize == 15 || attribute ? 255 : 0)};
      return true;
    }
    case 24:
      *out = {entry[2], entry[1], entry[0], 255};
      return true;
    case 32:
      *out = {entry[2], entry[1], entry[0], entry[3]};
      return true;
    default:
      return false;
  }
}

}  // namespace tgaformat
