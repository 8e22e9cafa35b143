#include "format/Extension.h"

namespace tgaformat {

namespace {

// The byte offsets of the extension area's fields.
constexpr size_t kAuthorAt = 2, kTextBytes = kExtensionTextBytes;
constexpr size_t kCommentsAt = 43;
constexpr size_t kDateAt = 367;
constexpr size_t kJobNameAt = 379;
constexpr size_t kJobTimeAt = 420;
constexpr size_t kSoftwareAt = 426;
constexpr size_t kVersionAt = 467;
constexpr size_t kKeyColorAt = 470;
constexpr size_t kAspectAt = 474;
constexpr size_t kGammaAt = 478;
constexpr size_t kColorCorrectionAt = 482;
constexpr size_t kPostageStampAt = 486;
constexpr size_t kScanLineAt = 490;
constexpr size_t kAttributesTypeAt = 494;
// Ties the last field, a single byte, to the area's end: 494 + 1 = 495. A wrong offset in the
// middle would not be caught.
static_assert(kAttributesTypeAt + 1 == kExtensionAreaBytes);

TextField Text(const uint8_t* e, size_t at, size_t width) { return {{e + at, width}}; }

void PutText(uint8_t* e, size_t at, size_t width, const TextField& t) {
  size_t n = 0;
  for (; n < width && n < t.bytes.size; ++n) e[at + n] = t.bytes.data[n];
  for (; n < width; ++n) e[at + n] = 0;
}

}  // namespace

// The bound is tested before the byte is read, so a field without a NUL never runs into the next
// one; it returns the full width, which Terminated() relies on.
size_t TextField::Length() const {
  size_t n = 0;
  while (n < bytes.size && bytes.data[n] != 0) ++n;
  return n;
}

ExtensionFields ParseExtension(const uint8_t e[kExtensionAreaBytes]) {
  ExtensionFields x{};
  x.size = ReadLe16(e);
  x.author = Text(e, kAuthorAt, kTextBytes);
  for (size_t line = 0; line < kCommentLines; ++line)
    x.comments[line] = Text(e, kCommentsAt + kCommentLineBytes * line, kCommentLineBytes);
  x.month = ReadLe16(e + kDateAt);
  x.day = ReadLe16(e + kDateAt + 2);
  x.year = ReadLe16(e + kDateAt + 4);
  x.hour = ReadLe16(e + kDateAt + 6);
  x.minute = ReadLe16(e + kDateAt + 8);
  x.second = ReadLe16(e + kDateAt + 10);
  x.jobName = Text(e, kJobNameAt, kTextBytes);
  x.jobHours = ReadLe16(e + kJobTimeAt);
  x.jobMinutes = ReadLe16(e + kJobTimeAt + 2);
  x.jobSeconds = ReadLe16(e + kJobTimeAt + 4);
  x.software = Text(e, kSoftwareAt, kTextBytes);
  x.softwareVersion = ReadLe16(e + kVersionAt);
  x.versionLetter = e[kVersionAt + 2];
  x.keyColor = ReadLe32(e + kKeyColorAt);
  x.aspectNumerator = ReadLe16(e + kAspectAt);
  x.aspectDenominator = ReadLe16(e + kAspectAt + 2);
  x.gammaNumerator = ReadLe16(e + kGammaAt);
  x.gammaDenominator = ReadLe16(e + kGammaAt + 2);
  x.colorCorrectionOffset = ReadLe32(e + kColorCorrectionAt);
  x.postageStampOffset = ReadLe32(e + kPostageStampAt);
  x.scanLineOffset = ReadLe32(e + kScanLineAt);
  x.attributesType = e[kAttributesTypeAt];
  return x;
}

void ExtensionBytes(const ExtensionFields& x, uint8_t e[kExtensionAreaBytes]) {
  WriteLe16(e, x.size);
  PutText(e, kAuthorAt, kTextBytes, x.author);
  for (size_t line = 0; line < kCommentLines; ++line)
    PutText(e, kCommentsAt + kCommentLineBytes * line, kCommentLineBytes, x.comments[line]);
  WriteLe16(e + kDateAt, x.month);
  WriteLe16(e + kDateAt + 2, x.day);
  WriteLe16(e + kDateAt + 4, x.year);
  WriteLe16(e + kDateAt + 6, x.hour);
  WriteLe16(e + kDateAt + 8, x.minute);
  WriteLe16(e + kDateAt + 10, x.second);
  PutText(e, kJobNameAt, kTextBytes, x.jobName);
  WriteLe16(e + kJobTimeAt, x.jobHours);
  WriteLe16(e + kJobTimeAt + 2, x.jobMinutes);
  WriteLe16(e + kJobTimeAt + 4, x.jobSeconds);
  PutText(e, kSoftwareAt, kTextBytes, x.software);
  WriteLe16(e + kVersionAt, x.softwareVersion);
  e[kVersionAt + 2] = x.versionLetter;
  WriteLe32(e + kKeyColorAt, x.keyColor);
  WriteLe16(e + kAspectAt, x.aspectNumerator);
  WriteLe16(e + kAspectAt + 2, x.aspectDenominator);
  WriteLe16(e + kGammaAt, x.gammaNumerator);
  WriteLe16(e + kGammaAt + 2, x.gammaDenominator);
  WriteLe32(e + kColorCorrectionAt, x.colorCorrectionOffset);
  WriteLe32(e + kPostageStampAt, x.postageStampOffset);
  WriteLe32(e + kScanLineAt, x.scanLineOffset);
  e[kAttributesTypeAt] = x.attributesType;
}

}  // namespace tgaformat
