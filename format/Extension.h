// The TGA 2.0 extension area's fields and the developer directory's entries.
// The module reads neither the extension area (its offset and size only bound
// the other areas) nor any developer field but the one with tag 20; the
// command reports them all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/Layout.h"

namespace tgaformat {

// Bytes inside a caller's buffer.
struct ByteSpan {
  const uint8_t* data;
  size_t size;
};

// A text field of the extension area: Latin-1 bytes, meant to end with a NUL
// within the field.
struct TextField {
  ByteSpan bytes;  // the whole field
  // The text up to its first NUL (the whole field without one).
  size_t Length() const;
  bool Terminated() const { return Length() < bytes.size; }
};

// The widths of the text fields: 40 characters and the NUL that ends them,
// and four lines of 80 for the comments.
inline constexpr size_t kExtensionTextBytes = 41;
inline constexpr size_t kCommentLines = 4;
inline constexpr size_t kCommentLineBytes = 81;

// What the attribute bits of the pixels hold, as the extension area says.
enum class AttributesType : uint8_t {
  NoAlpha = 0,
  Ignorable = 1,     // undefined data, which may be ignored
  Retained = 2,      // undefined data, which should be retained
  Alpha = 3,         // alpha
  Premultiplied = 4  // alpha, with the colours premultiplied by it
};

// The 495 bytes of fields, as stored. Text fields point into the bytes that
// were parsed (or, for ExtensionBytes, into any bytes of the caller's).
struct ExtensionFields {
  uint16_t size;  // what the area says its size is: 495 in a sound file
  TextField author;
  TextField comments[4];  // four lines of 80 characters
  uint16_t month, day, year, hour, minute, second;
  TextField jobName;
  uint16_t jobHours, jobMinutes, jobSeconds;
  TextField software;
  uint16_t softwareVersion;  // times 100
  uint8_t versionLetter;     // " " when none
  uint32_t keyColor;         // A, R, G, B from the high byte down
  uint16_t aspectNumerator, aspectDenominator;
  uint16_t gammaNumerator, gammaDenominator;
  uint32_t colorCorrectionOffset;  // 0: none; else kColorCorrectionBytes there
  uint32_t postageStampOffset;     // 0: none
  uint32_t scanLineOffset;         // 0: none; else kScanLineEntryBytes per row there
  uint8_t attributesType;          // 0 no alpha, 1 and 2 undefined, 3 alpha, 4 premultiplied
};

ExtensionFields ParseExtension(const uint8_t bytes[kExtensionAreaBytes]);
// The fields as the area's 495 bytes. A text field takes the bytes of its
// span up to its width and zeros after them (a span no longer than the width
// less one is thus ended by a NUL), so that ExtensionBytes(ParseExtension(b))
// gives b back.
void ExtensionBytes(const ExtensionFields& fields, uint8_t bytes[kExtensionAreaBytes]);

// One entry of the developer directory.
struct DeveloperEntry {
  uint16_t tag;
  uint32_t offset;  // of its field, from the start of the file
  uint32_t size;
};

DeveloperEntry ParseDeveloperEntry(const uint8_t bytes[kDeveloperEntryBytes]);
void DeveloperEntryBytes(const DeveloperEntry& entry, uint8_t bytes[kDeveloperEntryBytes]);

// The bytes of a directory of `count` entries: its count and the entries.
constexpr uint64_t DeveloperDirectoryBytes(uint32_t count) {
  return kDeveloperCountBytes + uint64_t{kDeveloperEntryBytes} * count;
}
// Writes the directory of `count` entries into DeveloperDirectoryBytes(count)
// bytes at `bytes`.
void WriteDeveloperDirectory(const DeveloperEntry* entries, uint16_t count, uint8_t* bytes);

// Where entry `index` of a directory at `directoryOffset` lies.
constexpr uint64_t DeveloperEntryOffset(uint32_t directoryOffset, uint32_t index) {
  return uint64_t{directoryOffset} + kDeveloperCountBytes + uint64_t{kDeveloperEntryBytes} * index;
}

// How many entries the module walks for a stored count: the count taken as
// signed 16-bit, none when it is below 1. It takes the first entry with tag
// kDeveloperTagResources and stops there.
constexpr uint16_t DeveloperEntriesWalked(uint16_t storedCount) {
  return static_cast<int16_t>(storedCount) < 1 ? 0 : storedCount;
}

}  // namespace tgaformat
