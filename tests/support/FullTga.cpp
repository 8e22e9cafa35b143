/*
 * Writes a complete TGA file byte by byte, noting where each part starts as it goes. The order
 * matters: the stamp and the tables come before the extension area, which stores their offsets,
 * and the footer comes last because it points to the extension area and the developer directory. A
 * second builder reuses the extension writer for a minimal file whose directory can overlap that
 * area.
 */
#include "support/FullTga.h"

#include <algorithm>
#include <cstddef>

namespace tgatest {

namespace {

// At least one NUL is kept, so a field of 41 takes 40 characters. `width` must not be 0, or `width
// - 1` wraps.
void PutText(Bytes& to, const std::string& text, size_t width) {
  const size_t n = std::min(text.size(), width - 1);
  to.insert(to.end(), text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
  to.insert(to.end(), width - n, 0);
}

}  // namespace

// The layout adds up to 495 bytes whatever `e.size` says, so a test can misstate the size without
// moving a field.
Bytes ExtensionBytes(const ExtensionFields& e) {
  Bytes b;
  PutLe16(b, e.size);
  PutText(b, e.author, 41);
  for (const std::string& line : e.comments) PutText(b, line, 81);
  for (uint16_t v : {e.month, e.day, e.year, e.hour, e.minute, e.second}) PutLe16(b, v);
  PutText(b, e.jobName, 41);
  for (uint16_t v : {e.jobHours, e.jobMinutes, e.jobSeconds}) PutLe16(b, v);
  PutText(b, e.software, 41);
  PutLe16(b, e.version);
  b.push_back(e.versionLetter);
  PutLe32(b, e.keyColor);
  for (uint16_t v : {e.aspectNumerator, e.aspectDenominator, e.gammaNumerator, e.gammaDenominator})
    PutLe16(b, v);
  PutLe32(b, e.colorCorrectionOffset);
  PutLe32(b, e.postageStampOffset);
  PutLe32(b, e.scanLineOffset);
  b.push_back(e.attributesType);
  return b;
}

FullTga BuildFullTga(const ExtensionFields& fields, const std::string& imageId) {
  FullTga f;
  Bytes& b = f.bytes;
  // The ID's length is a single byte, so `imageId` must not exceed 255 bytes.
  b = {static_cast<uint8_t>(imageId.size()), 1, 10};
  PutLe16(b, 5);  // first colour map index
  PutLe16(b, 3);  // entries
  b.push_back(24);
  PutLe16(b, 7);  // x origin
  PutLe16(b, 9);  // y origin
  PutLe16(b, 4);
  PutLe16(b, 3);
  b.push_back(32);
  b.push_back(0x28);  // top-left, 8 attribute bits
  b.insert(b.end(), imageId.begin(), imageId.end());
  for (uint8_t v : {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90}) b.push_back(v);
  f.imageData = static_cast<uint32_t>(b.size());
  // Row 0: one run of four; row 1: four raw pixels; row 2: a run of two and two raw.
  uint32_t rowStarts[3];
  rowStarts[0] = static_cast<uint32_t>(b.size());
  // The top bit marks a run and the low 7 bits are the pixel count less one: 0x83 is a run of 4.
  // No packet crosses a row, so the scan-line table can point at each row's start.
  Append(b, {0x83, 10, 20, 30, 0xFF});
  rowStarts[1] = static_cast<uint32_t>(b.size());
  Append(b, {0x03, 1, 2, 3, 0x40, 4, 5, 6, 0x80, 7, 8, 9, 0xC0, 10, 11, 12, 0x00});
  rowStarts[2] = static_cast<uint32_t>(b.size());
  Append(b, {0x81, 50, 60, 70, 0x20, 0x01, 13, 14, 15, 0x10, 16, 17, 18, 0x30});
  f.dataEnd = static_cast<uint32_t>(b.size());
  f.developerField = static_cast<uint32_t>(b.size());
  Append(b, {'a', 'b', 'c'});
  f.resources = static_cast<uint32_t>(b.size());
  Append(b, {'R', 'S', 'R', 'C', '!'});
  f.developerDirectory = static_cast<uint32_t>(b.size());
  PutLe16(b, 2);
  PutLe16(b, 7000);
  PutLe32(b, f.developerField);
  PutLe32(b, 3);
  PutLe16(b, 20);
  PutLe32(b, f.resources);
  PutLe32(b, 5);
  f.postageStamp = static_cast<uint32_t>(b.size());
  // Width 2, height 1, then two uncompressed pixels of 4 bytes.
  Append(b, {2, 1, 1, 2, 3, 0xFF, 4, 5, 6, 0x7F});
  f.scanLines = static_cast<uint32_t>(b.size());
  for (uint32_t start : rowStarts) PutLe32(b, start);
  f.colorCorrection = static_cast<uint32_t>(b.size());
  // 256 entries of four 16-bit values; the last, 1023 * 64 = 65472, still fits.
  for (int i = 0; i < 1024; ++i) PutLe16(b, static_cast<uint32_t>(i * 64));
  f.extension = static_cast<uint32_t>(b.size());
  ExtensionFields e = fields;
  // An offset set by the caller is kept, so a test can point it elsewhere; 0 is replaced and
  // cannot mean an absent table.
  if (e.colorCorrectionOffset == 0) e.colorCorrectionOffset = f.colorCorrection;
  if (e.postageStampOffset == 0) e.postageStampOffset = f.postageStamp;
  if (e.scanLineOffset == 0) e.scanLineOffset = f.scanLines;
  Append(b, ExtensionBytes(e));
  f.footer = static_cast<uint32_t>(b.size());
  Append(b, FooterBytes(f.extension, f.developerDirectory));
  return f;
}

Bytes WithDirectoryInExtension(uint32_t directoryAt) {
  TgaHeader h;
  h.width = 2;
  Bytes f = BuildTga(h, {}, Bytes(6, 9));
  const auto at = static_cast<uint32_t>(f.size());
  ExtensionFields e;
  e.size = 0;
  Append(f, ExtensionBytes(e));
  // The picture ends at 24, so a `directoryAt` of 495 lands at 519, on these zeros, which read as
  // a count of 0.
  Append(f, Bytes(10, 0));
  Append(f, FooterBytes(at, at + directoryAt));
  return f;
}

}  // namespace tgatest
