// What the command adds to a TGA file the module wrote, to carry what the
// source says of itself: the image ID, the extension area with its tables,
// and the developer fields the module does not write. The module writes none
// of them; the command rewrites its file (cli/metadata/TgaRewrite.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/metadata/Losses.h"
#include "cli/metadata/Metadata.h"
#include "format/Header.h"
#include "format/Layout.h"

namespace tgacli {

struct TgaAdditions {
  std::string imageId;  // up to 255 bytes
  // The extension area's fields; the rewrite sets the offsets of its tables.
  std::optional<std::array<uint8_t, tgaformat::kExtensionAreaBytes>> extension;
  std::vector<uint8_t> colorCorrection;  // kColorCorrectionBytes, or none
  std::vector<uint8_t> postageStamp;     // its size and pixels as the output stores them
  bool scanLineTable = false;            // worked out for the output's rows
  std::vector<DeveloperField> developerFields;
  bool empty() const;
};

// The attributes type that is true of a file the module wrote with the
// header `written` from a picture of `planes` planes, whose source said
// `sourceType` (-1: nothing): no alpha for gray, indexed and 24 bits; alpha
// for 16 bits (the module sets every pixel's attribute bit) and for 32 bits
// from three planes (it writes 255); the source's word for 32 bits from four,
// whose fourth bytes are the source's own, but for no alpha (0), which the
// module's 8 attribute bits make data that may be ignored (1).
uint8_t AttributesTypeOf(const tgaformat::Header& written, int planes, int sourceType);

// What to add to a file the module wrote with the header `written`, from a
// picture of `planes` planes, out of `metadata`: a TGA source's areas as
// they stand (the postage stamp at the output's depth), or a PNG's text,
// time, gamma and aspect put into the extension area's fields. What has no
// place, or does not fit its field, is said in `losses`.
TgaAdditions AdditionsFor(const Metadata& metadata, const tgaformat::Header& written, int planes,
                          Losses* losses);

// `text` (UTF-8) as Latin-1 in at most `width` bytes: a character Latin-1
// lacks becomes "?", and the rest is cut; each said of `field` in `losses`.
std::string FitLatin1(const std::string& text, size_t width, const std::string& field,
                      Losses* losses);

// A comment (UTF-8, lines split at newlines) as the extension area's four
// lines of 80 Latin-1 characters: a longer line goes on over the next, and
// what does not fit in four lines is cut; each said in `losses`.
std::array<std::string, 4> CommentLines(const std::string& comment, Losses* losses);

}  // namespace tgacli
