// The TGA file layout's numbers and names, and the little-endian reads and
// writes every parser here uses. This folder is freestanding: it allocates
// nothing, throws nothing, keeps no state between calls and includes only
// itself and the standard library's freestanding headers, so that the module
// (which links no C run-time on Windows), the host and the command build on
// the same rules.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tgaformat {

// ---- sizes -------------------------------------------------------------------

inline constexpr uint32_t kHeaderBytes = 18;
inline constexpr uint32_t kFooterBytes = 26;
// The footer: extension area offset, developer directory offset, then the
// signature, "." and NUL.
inline constexpr uint32_t kFooterSignatureAt = 8;
inline constexpr uint32_t kSignatureBytes = 16;
inline constexpr uint32_t kFooterDotAt = kFooterSignatureAt + kSignatureBytes;  // 24
inline constexpr char kSignature[kSignatureBytes + 1] = "TRUEVISION-XFILE";
inline constexpr uint8_t kFooterDot = '.';

inline constexpr uint32_t kExtensionAreaBytes = 495;     // the fields of a TGA 2.0 extension area
inline constexpr uint32_t kColorCorrectionBytes = 2048;  // 256 entries of four 16-bit values
inline constexpr uint32_t kPostageStampHeadBytes = 2;    // its width and height, then its pixels
inline constexpr uint32_t kScanLineEntryBytes = 4;       // one offset per row

// The developer directory: a 16-bit count, then entries of a 16-bit tag, a
// 32-bit offset and a 32-bit size.
inline constexpr uint32_t kDeveloperCountBytes = 2;
inline constexpr uint32_t kDeveloperEntryBytes = 10;
// The developer field that carries the host's image resources.
inline constexpr uint16_t kDeveloperTagResources = 20;
// Files the module writes: a directory of one entry (12 bytes), two bytes
// nobody reads, then the image resources.
inline constexpr uint32_t kWrittenDeveloperGap = 14;

// The largest offset and length: the module's stream and the format's 32-bit
// offsets stop at 2^31 - 1.
inline constexpr uint64_t kLargestFileBytes = 0x7FFFFFFF;

// ---- header fields -----------------------------------------------------------

// The header's image type, as stored. The run-length forms are the plain
// ones plus kRunLengthFlag; BaseImageType takes it off.
enum class ImageType : uint8_t {
  None = 0,
  ColorMapped = 1,
  TrueColor = 2,
  Grayscale = 3,
  RunLengthColorMapped = 9,
  RunLengthTrueColor = 10,
  RunLengthGrayscale = 11,
};
inline constexpr uint8_t kRunLengthFlag = 8;

// The colour-map type: 0 none, 1 a map follows the image ID; others are no
// TGA file's.
inline constexpr uint8_t kNoColorMap = 0;
inline constexpr uint8_t kColorMapPresent = 1;

// The image descriptor: bits 0 to 3 the attribute (alpha) bits per pixel,
// bit 4 rows stored right to left, bit 5 rows stored top to bottom (clear:
// bottom to top).
inline constexpr uint8_t kAttributeBitsMask = 0x0F;
inline constexpr uint8_t kRightToLeftBit = 0x10;
inline constexpr uint8_t kTopDownBit = 0x20;
// Bits 6 and 7, which TGA 1.0 gave to interleaving; TGA 2.0 keeps them clear
// and readers ignore them.
inline constexpr uint8_t kInterleavingBits = 0xC0;

// The largest width, height and colour-map length: the header's 16-bit
// values are taken as signed.
inline constexpr uint16_t kLargestDimension = 32767;

// The host's image modes, as the module describes a picture to the host: bit
// `mode` of the host's mode set says it takes such pictures.
enum class HostMode : uint8_t {
  Grayscale = 1,
  Indexed = 2,
  Rgb = 3,
};

// ---- little-endian -----------------------------------------------------------

constexpr uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr void WriteLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void WriteLe32(uint8_t* p, uint32_t v) {
  WriteLe16(p, v);
  WriteLe16(p + 2, v >> 16);
}

// ---- pixel sizes -------------------------------------------------------------

// Bytes per pixel: depth / 8, the module's rule. It is exact for every depth
// the module delivers (8, 16, 24, 32). Depths that are no multiple of 8
// (1 to 7, 15, ...) get the bytes of their whole octets only; the module
// refuses them at its type and depth check, after this rule has sized the
// header's raw rows.
constexpr uint32_t PixelBytes(uint32_t depth) { return depth / 8; }

// Bytes a pixel of `depth` bits takes when it is stored in whole bytes:
// (depth + 7) / 8. The same as PixelBytes for multiples of 8; one more for
// other depths (15 bits in 2 bytes). Colour-map entries are sized so (15-bit
// entries take 2 bytes), and so are the pixels of files the module refuses
// when a reader walks them anyway (the command, the host's bound).
constexpr uint32_t PixelBytesRoundedUp(uint32_t depth) { return (depth + 7) / 8; }

// The sizes of a colour-map entry TGA has: 15, 16, 24 and 32 bits.
constexpr bool KnownColorMapEntrySize(uint32_t bits) {
  return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// ---- attribute bits ----------------------------------------------------------

// The attribute (alpha) bits a true-colour pixel or a colour-map entry of
// `depth` bits holds: 8 at 32 bits, 1 at 16 (the top bit of 16-bit colour),
// none at 15 and 24.
constexpr uint32_t AttributeBitsOf(uint32_t depth) { return depth == 32 ? 8 : depth == 16 ? 1 : 0; }
// A grayscale pixel's: 8 at 16 bits (gray, then alpha), none at 8.
constexpr uint32_t GrayscaleAttributeBitsOf(uint32_t depth) { return depth == 16 ? 8 : 0; }

// The descriptor the module writes for pixels of `depth` bits (8 for its
// grayscale and indexed pictures, 16, 24 or 32 for RGB): the attribute bits of
// its 16-, 24- and 32-bit pixels, and 8 at 8 bits although those pixels hold
// none, as every file it writes has said; rows bottom to top, left to right.
constexpr uint8_t WrittenDescriptor(uint32_t depth) {
  return static_cast<uint8_t>(depth == 8 ? 8 : AttributeBitsOf(depth));
}

}  // namespace tgaformat
