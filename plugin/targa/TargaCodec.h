// The pure parts of the format: header and footer parsing into plain records,
// area arithmetic, run-length decoding and encoding of one row, and the pixel
// conversions. Nothing here touches the host or the stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace targa {

constexpr uint32_t kHeaderBytes = 18;
constexpr uint32_t kFooterBytes = 26;
constexpr uint8_t kDeveloperTagResources = 20;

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

// The structural checks a header must pass before anything is taken from it;
// 0 when it passes, else the cannot-read code.
int16_t CheckHeaderStructure(const Header& header);

// Image type without the run-length flag (9, 10, 11 become 1, 2, 3).
inline uint8_t BaseImageType(uint8_t imageType) {
  return imageType >= 9 ? static_cast<uint8_t>(imageType - 8) : imageType;
}

struct Footer {
  bool present;     // the signature matched
  bool dotFollows;  // the byte after the signature is "."
  uint32_t extensionOffset;
  uint32_t developerOffset;
};

// `bytes` are the last 26 bytes of the file; `signature` its 16 characters.
Footer ParseFooter(const uint8_t bytes[kFooterBytes], const char* signature);

// Sizes of the trailing areas derived from the footer, in whichever order the
// areas come, checked so that no size wraps: 0 and the sizes, or the
// cannot-read code for an area that starts past the footer.
struct TrailingAreas {
  uint32_t footerOffset;
  uint32_t extensionAreaBytes;
  uint32_t developerAreaBytes;
};
int16_t ComputeTrailingAreas(uint32_t fileSize, const Footer& footer, TrailingAreas* areas);

// 5-bit component to 8 bits: 0 -> 0, 31 -> 255.
inline uint8_t Expand5(uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); }

// A 16-bit colour (b0 first) as red, green, blue.
inline void Unpack16(uint8_t b0, uint8_t b1, uint8_t rgb[3]) {
  rgb[0] = Expand5((b1 >> 2) & 0x1F);
  rgb[1] = Expand5(static_cast<uint32_t>(b0 >> 5) | ((b1 & 3u) << 3));
  rgb[2] = Expand5(b0 & 0x1Fu);
}

// Converts one row of file pixels (`fileRowBytes` bytes at `depth` bits per
// pixel) into host pixels: 8-bit as is or complemented (indexed), 16-bit to
// red, green, blue, 24- and 32-bit as they stand; right to left when
// `reversed`.
void ConvertRowPixels(const uint8_t* from, uint8_t* to, uint32_t fileRowBytes, unsigned depth,
                      bool indexed, bool reversed);

// Host bytes of one row of `fileRowBytes` file bytes.
inline uint32_t HostRowBytes(uint32_t fileRowBytes, unsigned depth) {
  return depth == 16 ? fileRowBytes / 2 * 3 : fileRowBytes;
}

enum class RleStatus { Done, NeedInput };

// Decodes run-length packets from `in` (`inSize` bytes, `*consumed` advanced)
// until `row` holds `rowBytes` bytes. The `*carryFill` bytes waiting in
// `carry` (the tail of the previous row's last packet) come first; a packet
// that runs past the row's end leaves its rest in `carry`, which must hold
// 127 pixels. NeedInput: the packets ran out before the row was full. With
// `complement` (8-bit pixels only: indexed images), every byte reaches the
// row as its complement, and waits in `carry` complemented. `scratch`, when
// given, holds kDecodeScratchBytes (PixelKernels.h) for the vector decoder.
RleStatus DecodeRunLengthRowInto(const uint8_t* in, size_t inSize, size_t* consumed, uint8_t* row,
                                 uint32_t rowBytes, unsigned bytesPerPixel, uint8_t* carry,
                                 uint32_t* carryFill, bool complement = false,
                                 uint8_t* scratch = nullptr);

// Encodes one row of `rowBytes` bytes (`bytesPerPixel` 1 to 4) as run-length
// packets into `out`, which must hold rowBytes + rowBytes / bytesPerPixel
// bytes; returns the bytes written. No packet crosses the row's end.
size_t EncodeRunLengthRow(const uint8_t* row, size_t rowBytes, unsigned bytesPerPixel,
                          uint8_t* out);

}  // namespace targa
