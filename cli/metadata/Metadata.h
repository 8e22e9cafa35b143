// What a picture's file says of itself beside the picture, in one record for
// both formats: a TGA file's image ID, extension area and developer fields,
// a PNG's text, time, gamma and pixel dimensions. A conversion carries what
// has a place in its output and says, as a loss, what has none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/metadata/Losses.h"
#include "format/Layout.h"
#include "inspect/FileFacts.h"

namespace tgacli {

// The time a picture was last saved, as a TGA date stamp and a PNG's tIME
// both mean it.
struct DateStamp {
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool operator==(const DateStamp&) const = default;
};

struct JobTime {
  uint16_t hours = 0, minutes = 0, seconds = 0;
  bool operator==(const JobTime&) const = default;
};

// A ratio as a TGA file keeps one: unset when either part is 0.
struct Fraction {
  uint16_t numerator = 0, denominator = 0;
  bool set() const { return numerator != 0 && denominator != 0; }
  bool operator==(const Fraction&) const = default;
};

// A postage stamp, decoded from the file's pixels: rows from the top,
// pixels from the left.
struct Stamp {
  enum class Kind { Gray, Indexed, Rgb };
  Kind kind = Kind::Rgb;
  uint8_t width = 0, height = 0;
  bool alpha = false;           // RGB from 32-bit pixels: the fourth byte is kept
  std::vector<uint8_t> pixels;  // a byte a pixel (gray, indexed), or R, G, B, A
};

// A developer field of the source.
struct DeveloperField {
  uint16_t tag = 0;
  std::vector<uint8_t> bytes;
  // The one the module takes as the host's image resources: where the
  // output has the module's own, this one is not carried.
  bool resources = false;
};

struct Metadata {
  // Text, as UTF-8; "" when not given.
  std::string description;  // a TGA file's image ID as text
  std::string author;
  std::string comment;  // lines joined by newlines
  std::string jobName;
  std::string software;
  std::optional<DateStamp> date;
  std::optional<JobTime> jobTime;
  uint16_t softwareVersion = 0;  // times 100; 0 and a space for none
  uint8_t versionLetter = ' ';
  uint32_t keyColor = 0;  // A, R, G, B from the high byte down; 0 for none
  Fraction aspect;        // pixel width : pixel height
  Fraction gamma;

  // What only a TGA source has, for a TGA output (a PNG output says what of
  // it has no place there).
  std::string imageId;  // the ID's bytes as stored
  // The extension area's fields as stored (its offsets are set anew).
  std::optional<std::array<uint8_t, tgaformat::kExtensionAreaBytes>> extension;
  int attributesType = -1;               // -1: no extension area
  std::vector<uint8_t> colorCorrection;  // kColorCorrectionBytes, or none
  std::optional<Stamp> stamp;
  bool scanLineTable = false;  // the source has one: the output's is worked out anew
  // Every developer field, in the directory's order.
  std::vector<DeveloperField> developerFields;

  // Nothing to carry.
  bool empty() const;
};

// The most bytes of developer fields carried from one file: they are held
// in memory until the output is written.
inline constexpr size_t kCarriedDeveloperBytes = 16u << 20;

// What the TGA file behind `reader` (its facts read by ReadFacts) says of
// itself. What it says but does not hold (a table or field that lies outside
// the file, an extension area too short for its fields) cannot be carried,
// and is said in `losses`. False when a read fails.
bool ReadTgaMetadata(FileReader& reader, const FileFacts& facts, Metadata* metadata,
                     Losses* losses);

// The stamp's pixels as stored (`pixelDepth` bits each, `descriptor`'s
// order, of an image of `imageType`), decoded; false, with `why`, for pixels
// it does not hold (16-bit gray, indices of 16 bits, depths TGA lacks).
bool DecodeStamp(const uint8_t* stored, uint8_t width, uint8_t height, uint8_t imageType,
                 uint8_t pixelDepth, uint8_t descriptor, Stamp* stamp, std::string* why);

// The stamp as a file of `header`'s picture stores it: its size, then its
// pixels in that file's layout and order (16-bit pixels with their
// attribute bit set, as the module writes them). False, with `why`, when the
// stamp is of another kind than the picture.
bool EncodeStamp(const Stamp& stamp, const tgaformat::Header& header, std::vector<uint8_t>* bytes,
                 std::string* why);

}  // namespace tgacli
