// Why the module refuses a file: its acceptance checks as pure functions, each
// returning a fault and the numbers that tell it. The module runs them in this
// order between its reads (footer, developer tag, header, image ID, type and
// depth, colour map, where the image data starts, the host's modes; then, as
// it decodes, the image data) and turns a fault into its result code; the
// command turns it into a sentence. CheckFile (FileCheck.h) runs them all, in
// the same order, on what a reader of the whole file knows.
#pragma once

#include <cstdint>

#include "format/Areas.h"
#include "format/Extension.h"
#include "format/Footer.h"
#include "format/Header.h"
#include "format/Layout.h"
#include "format/RunLength.h"

namespace tgaformat {

// Each kind names its numbers: `value` (the field or size at fault),
// `offset` (where it lies) and `limit` (what it runs into, with `limitArea`
// saying what lies there).
enum class FaultKind : uint8_t {
  None = 0,
  // value: the file's length, below 18 bytes (0: the file is empty).
  FileShorterThanHeader,
  // value: the file's length, above kLargestFileBytes.
  FileTooLarge,
  // value: the byte after the footer's signature, which is not ".".
  FooterWithoutDot,
  // offset: the extension area's offset; limit: the footer's, which it is past.
  ExtensionPastFooter,
  // offset: the developer directory's offset; limit: the footer's.
  DeveloperPastFooter,
  // The developer field with tag 20, which becomes a host handle:
  // offset, value: its offset and size; limit: the file's length, which
  // offset + size passes.
  ResourcesPastEnd,
  // value: the colour-map type, above 1.
  ColorMapTypeUnknown,
  // value: the image type as stored, not 1 to 3 once 8 is taken off 9 and up.
  ImageTypeUnknown,
  // value: the width, 0 or above 32767.
  WidthOutOfRange,
  // value: the height, 0 or above 32767.
  HeightOutOfRange,
  // value: the colour map's entry count, above 32767, with a colour map.
  ColorMapTooLong,
  // value: the image ID's length; offset: 18, where it starts; limit: the
  // footer or the end of the file, which it passes.
  ImageIdPastLimit,
  // A colour-mapped image (type 1 or 9) without a colour map; value: the
  // colour-map type (0).
  ColorMappedWithoutMap,
  // value: the pixel depth of a colour-mapped image, not 8.
  ColorMappedDepth,
  // value: the pixel depth of a true-colour image, not 16, 24 or 32.
  TrueColorDepth,
  // value: the pixel depth of a grayscale image, not 8 (16: gray and alpha).
  GrayscaleDepth,
  // A colour map of 0 entries in a colour-mapped image.
  ColorMapEmpty,
  // value: the first entry's index, above 32767 (negative as the module takes it).
  ColorMapFirstNegative,
  // value: the bits per colour-map entry, not 15, 16, 24 or 32.
  ColorMapEntrySize,
  // value: the colour map's bytes; offset: where it starts; limit: the
  // footer or the end of the file, which it passes.
  ColorMapPastLimit,
  // value: the host mode (HostMode), whose bit the host's mode set lacks.
  HostModeRefused,
  // Raw image data whose rows do not all lie before the limit. value: the
  // bytes the rows need; offset: where they start; limit: where the
  // image-data area ends (limit - offset bytes lie in it).
  RawDataShort,
  // Run-length packets that run past the image-data area into the area after
  // it (files with a footer). offset: where the packet holding the image's
  // last pixel, or the last packet, ends; limit: where the area ends.
  RunLengthRunsIntoArea,
  // Run-length packets that end before the image's last pixel. value: the
  // rows complete; limit: where the image-data area ends.
  RunLengthRunsOut,
};

// Unreadable: the file is broken or not a TGA file (the module's
// cannot-read). Unsupported: a sound file whose picture the module does not
// deliver, or a host that does not take it (the module's bad-parameters).
enum class FaultClass : uint8_t { None, Unreadable, Unsupported };

struct Fault {
  FaultKind kind = FaultKind::None;
  uint64_t value = 0;
  uint64_t offset = 0;
  uint64_t limit = 0;
  Area limitArea = Area::EndOfFile;
  explicit operator bool() const { return kind != FaultKind::None; }
};

FaultClass ClassOf(FaultKind kind);
// "file-shorter-than-header", "footer-without-dot", ...: for diagnostics.
const char* FaultName(FaultKind kind);

// ---- the checks, in the module's order ----------------------------------------

// The file's length.
Fault CheckFileSize(uint64_t fileSize);
// A footer the file has (its signature matched): the byte after the
// signature, then the extension and developer offsets against the footer's.
Fault CheckFooter(const Footer& footer, uint32_t fileSize);
// The developer field with tag 20, when the developer area has bytes and its
// directory holds one (the first such entry; the module looks no further).
Fault CheckResourcesField(const DeveloperEntry& entry, uint32_t fileSize);
// The header's structure: the colour-map type and the image type first (the
// module describes the picture's size to the host only after these), then
// the width, the height and the colour map's length.
Fault CheckHeaderTypes(const Header& header);
Fault CheckHeaderDimensions(const Header& header);
// The image ID must end at or before the limit.
Fault CheckImageIdFits(const Header& header, Limit limit);
// The combinations of image type and pixel depth the module delivers.
Fault CheckImageKind(const Header& header);
// The colour map of a colour-mapped image, after the module has sought it.
Fault CheckColorMap(uint16_t first, uint16_t length, uint8_t entrySize);
// The colour map must end (the image data start) at or before the limit.
Fault CheckColorMapFits(const Header& header, Limit limit);
// The host's set of modes (bit n: mode n) must hold the picture's.
Fault CheckHostMode(HostMode mode, uint16_t hostModes);
// Raw data: every row before the limit.
Fault CheckRawData(const Header& header, Limit limit, const ImageDataArea& area);
// Run-length data: the packets of every pixel inside the image-data area.
// `walk` walked the data from its start to the end of the file.
Fault CheckRunLengthData(const Header& header, Limit limit, const ImageDataArea& area,
                         const PacketCounts& walk);

// The host mode of a picture that passed CheckImageKind.
HostMode HostModeOf(const Header& header);
// The planes the module delivers such a picture in: one for indexed colour
// and grayscale, four for 32-bit pixels, else three (16-bit pixels reach the
// host as red, green and blue, their attribute bit left out).
uint16_t HostPlanesOf(const Header& header);

}  // namespace tgaformat
