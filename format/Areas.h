// Where the areas of a file end: the one rule for the developer and
// extension areas (which may come in either order) and for the image data,
// and the layout of the files the module writes.
#pragma once

#include <cstdint>

#include "format/Footer.h"
#include "format/Header.h"
#include "format/Layout.h"

namespace tgaformat {

// What lies at an offset that ends an area.
enum class Area : uint8_t {
  EndOfFile,
  Footer,
  DeveloperArea,
  ExtensionArea,
};

// What the image ID, the colour map and the image data must lie before: the
// footer of a file that has a sound one, else the end of the file.
struct Limit {
  uint32_t offset;
  Area area;  // Footer or EndOfFile
};
constexpr Limit LimitOf(uint32_t fileSize, bool hasFooter) {
  return hasFooter ? Limit{fileSize - kFooterBytes, Area::Footer}
                   : Limit{fileSize, Area::EndOfFile};
}

// The developer area runs from its directory up to the extension area when
// that starts at or after it (so an extension area at the same offset leaves
// it no bytes), else up to the footer.
constexpr uint32_t DeveloperAreaEnd(uint32_t developerOffset, uint32_t extensionOffset,
                                    uint32_t footerOffset) {
  return extensionOffset != 0 && extensionOffset >= developerOffset ? extensionOffset
                                                                    : footerOffset;
}
// The extension area runs up to the developer directory when that starts
// after it, else up to the footer.
constexpr uint32_t ExtensionAreaEnd(uint32_t extensionOffset, uint32_t developerOffset,
                                    uint32_t footerOffset) {
  return developerOffset > extensionOffset ? developerOffset : footerOffset;
}

// The trailing areas of a file with a footer that passed CheckFooter (both
// offsets at or before the footer). Offsets are the footer's, 0 for none;
// an area that is absent has 0 bytes.
struct TrailingAreas {
  uint32_t footerOffset;
  uint32_t extensionOffset;
  uint32_t extensionAreaBytes;
  uint32_t developerOffset;
  uint32_t developerAreaBytes;
};
TrailingAreas TrailingAreasOf(const Footer& footer, uint32_t fileSize);

// The image-data area: from the end of the colour map to the first of the
// developer and extension areas that starts inside it, else to the limit.
// The module takes all of it as the run-length data. Raw rows that all lie
// before the limit are read whole wherever an area's offset points into
// them: `bytes` is then the rows' size.
struct ImageDataArea {
  uint32_t start;
  uint32_t end;
  Area endsAt;     // what lies at `end`; the developer area when both start there
  uint32_t bytes;  // what the module takes as the image data
};
// `developerOffset` and `extensionOffset` as the footer gives them (0 for
// none; no file without a footer has either). The image data must start
// at or before the limit (CheckColorMapFits).
ImageDataArea ImageDataAreaOf(const Header& header, Limit limit, uint32_t developerOffset,
                              uint32_t extensionOffset);

// The file the module writes: header, colour map, image data, a developer
// area only for the host's image resources (a directory of one entry, two
// bytes, the block), no extension area, the footer.
struct WrittenFile {
  uint32_t imageDataOffset;
  uint32_t developerDirOffset;  // where the image data ends
  uint32_t developerAreaBytes;  // 0 without resources
  uint32_t resourcesOffset;     // 0 without resources
  uint32_t footerOffset;
  uint32_t fileSize;
  bool fits;  // within kLargestFileBytes; the other fields are then the low 32 bits
};
WrittenFile PlanWrittenFile(uint32_t colorMapBytes, uint64_t imageDataBytes,
                            uint32_t resourcesBytes);

// The file the command makes of one the module wrote, to carry what its
// source says of itself: header, image ID, colour map, image data, the
// developer area (its directory, then its fields back to back), the
// extension area and after it the tables it points at (colour correction,
// postage stamp, scan lines), the footer. Sizes of 0 are absent areas.
struct RewrittenSizes {
  uint32_t imageIdBytes;  // 0 to 255
  uint32_t colorMapBytes;
  uint64_t imageDataBytes;
  uint32_t developerEntries;  // 0: no developer area
  uint64_t developerFieldBytes;
  bool extension;
  bool colorCorrection;  // with the extension area only, as the tables below
  uint64_t postageStampBytes;
  uint64_t scanLineBytes;
};
struct RewrittenFile {
  uint32_t imageDataOffset;
  uint32_t developerDirOffset;  // 0 for none, as the footer says it
  uint32_t developerFieldsOffset;
  uint32_t extensionOffset;  // 0 for none
  uint32_t colorCorrectionOffset;
  uint32_t postageStampOffset;
  uint32_t scanLineOffset;
  uint32_t footerOffset;
  uint32_t fileSize;
  bool fits;  // within kLargestFileBytes; the other fields are then the low 32 bits
};
RewrittenFile PlanRewrittenFile(const RewrittenSizes& sizes);

}  // namespace tgaformat
