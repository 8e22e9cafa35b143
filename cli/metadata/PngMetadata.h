// What a PNG says of itself in the chunks the command carries (tEXt, zTXt
// and iTXt text, tIME, gAMA, pHYs), and its mapping to and from the record
// of cli/metadata/Metadata.h. docs/targa.md gives the table:
//
//   TGA                          PNG
//   image ID                     "Description" text
//   author                       "Author" text
//   comments (4 lines of 80)     "Comment" text, its lines
//   date stamp                   tIME; on reading, a "Creation Time" text where no tIME is
//   job name, job time           "Job Name" and "Job Time" (H:MM:SS) texts
//   software, its version        "Software" text: the name, a space and the version ("2.13b")
//   gamma                        gAMA, inverted: a gamma of 2.2 is 45455
//   pixel aspect ratio           pHYs: pixels per unit across and down, its unit unknown
//
// Text goes in tEXt where Latin-1 holds it, else in iTXt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/metadata/Losses.h"
#include "cli/metadata/Metadata.h"

namespace tgacli {

inline constexpr const char* kKeyDescription = "Description";
inline constexpr const char* kKeyAuthor = "Author";
inline constexpr const char* kKeyComment = "Comment";
inline constexpr const char* kKeyJobName = "Job Name";
inline constexpr const char* kKeyJobTime = "Job Time";
inline constexpr const char* kKeySoftware = "Software";
inline constexpr const char* kKeyCreationTime = "Creation Time";

struct PngText {
  std::string keyword;         // 1 to 79 Latin-1 characters
  std::string text;            // as UTF-8, whichever chunk holds it
  bool international = false;  // iTXt (on writing: the text is not all Latin-1)
};

struct PngTime {
  uint16_t year = 0;
  uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct PngPhysical {
  uint32_t x = 0, y = 0;  // pixels per unit
  uint8_t unit = 0;       // 0 unknown (an aspect ratio only), 1 the metre
};

struct PngMetadata {
  std::vector<PngText> texts;
  std::optional<PngTime> time;
  uint32_t gamma = 0;  // gAMA: 100000 / gamma; 0 for none
  std::optional<PngPhysical> physical;
  bool empty() const { return texts.empty() && !time && gamma == 0 && !physical; }
};

// The chunks for a PNG of a TGA file's picture, out of `metadata`; what has
// no place in a PNG (the key colour, the tables, the postage stamp, the
// developer fields, the host's `imageResourcesBytes` of image resources) is
// said in `losses`.
PngMetadata PngMetadataOf(const Metadata& metadata, size_t imageResourcesBytes, Losses* losses);

// The record of what a PNG's chunks say; what has no place in a TGA file
// (other texts, a resolution in pixels per metre, what does not fit the
// extension area's fields) is said in `losses`. Its text is fitted to the
// fields when the TGA file is written (AdditionsFor).
Metadata MetadataOfPng(const PngMetadata& png, Losses* losses);

// A TGA gamma as gAMA: 100000 / gamma, rounded; 0 when it has none or none
// that gAMA holds.
uint32_t GammaChunkOf(Fraction gamma);
// gAMA as a TGA gamma: the fraction with the smallest denominator (10, 100
// and 1000 tried first) that gives the chunk's value back; false when none
// has 16-bit parts.
bool GammaOfChunk(uint32_t chunk, Fraction* gamma);

// A date as a "Creation Time" text may give it (RFC 1123, "Sat, 24 Mar 1990
// 10:00:00 GMT", or ISO 8601, "1990-03-24T10:00:00Z"), taken to UTC where it
// names its zone; false for other text.
bool ParseCreationTime(const std::string& text, DateStamp* date);

}  // namespace tgacli
