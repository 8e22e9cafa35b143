// A TGA file that holds every area and every field: an image ID, a colour
// map, run-length image data, two developer fields and their directory, a
// postage stamp, a scan-line table, a colour-correction table, an extension
// area with every field set, and the footer; with the offsets of its parts,
// for tests that read them or damage them.
#pragma once

#include <cstdint>
#include <string>

#include "support/TgaBuilder.h"

namespace tgatest {

struct ExtensionFields {
  uint16_t size = 495;
  std::string author = "Ann Author";
  std::string comments[4] = {"First line", "  indented line", "", "last line"};
  uint16_t month = 2, day = 29, year = 2024, hour = 13, minute = 14, second = 15;
  std::string jobName = "Job \xC5";  // Latin-1: A with a ring
  uint16_t jobHours = 1, jobMinutes = 2, jobSeconds = 3;
  std::string software = "Targa tests";
  uint16_t version = 213;
  uint8_t versionLetter = 'b';
  uint32_t keyColor = 0x80FF4020;
  uint16_t aspectNumerator = 4, aspectDenominator = 3;
  uint16_t gammaNumerator = 22, gammaDenominator = 10;
  uint32_t colorCorrectionOffset = 0, postageStampOffset = 0, scanLineOffset = 0;
  uint8_t attributesType = 3;
};

// The 495 bytes of an extension area (its first field says `size`); text
// fields are cut to their width less the terminating NUL.
Bytes ExtensionBytes(const ExtensionFields& e);

struct FullTga {
  Bytes bytes;
  uint32_t imageData = 0;
  uint32_t dataEnd = 0;
  uint32_t developerField = 0;  // the first of the two, tag 7000; tag 20 follows it
  uint32_t resources = 0;
  uint32_t developerDirectory = 0;
  uint32_t postageStamp = 0;
  uint32_t scanLines = 0;
  uint32_t colorCorrection = 0;
  uint32_t extension = 0;
  uint32_t footer = 0;
};

// A 4 x 3 true-colour picture of 32 bits, run-length encoded row by row,
// top-left, 8 attribute bits, with a colour map of three 24-bit entries from
// index 5, origin (7, 9), and the image ID `imageId` (Latin-1).
FullTga BuildFullTga(const ExtensionFields& e = {}, const std::string& imageId = "Targa test \xE9");

// A raw 2 x 1 picture, an extension area whose size field is 0 (so that a
// developer directory inside it lists no fields), ten bytes of zeros and a
// footer that puts the developer directory `directoryAt` bytes into the
// extension area (0: at its offset; 495: just after its fields).
Bytes WithDirectoryInExtension(uint32_t directoryAt);

}  // namespace tgatest
