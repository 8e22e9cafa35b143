#include "cli/metadata/StampImage.h"

#include <cstring>

#include "cli/metadata/Palette.h"

namespace tgacli {

PngImage PngOfStamp(const Stamp& stamp, const FileFacts& facts, int attributesType, AlphaMode alpha,
                    std::vector<uint8_t>* transparency) {
  PngImage png;
  png.width = stamp.width;
  png.height = stamp.height;
  const size_t pixels = size_t{stamp.width} * stamp.height;
  transparency->clear();
  switch (stamp.kind) {
    case Stamp::Kind::Gray:
      png.kind = PngKind::Gray;
      png.pixels.assign(stamp.pixels.begin(), stamp.pixels.end());
      return png;
    case Stamp::Kind::Indexed: {
      png.kind = PngKind::Palette;
      png.pixels.assign(stamp.pixels.begin(), stamp.pixels.end());
      const uint32_t entries = PaletteEntries(facts.header, HighestIndex(png.pixels));
      png.palette = FilePalette(facts, entries);
      if (alpha == AlphaMode::Keep) *transparency = FileTransparency(facts, entries);
      return png;
    }
    case Stamp::Kind::Rgb:
      break;
  }
  bool keep = stamp.alpha && alpha != AlphaMode::Drop;
  if (keep && alpha == AlphaMode::Auto) {
    bool any = false;
    for (size_t i = 3; i < stamp.pixels.size() && !any; i += 4) any = stamp.pixels[i] != 0;
    keep = any && !(attributesType >= 0 && attributesType <= 2);
  }
  png.kind = keep ? PngKind::Rgba : PngKind::Rgb;
  if (keep) {
    png.pixels.assign(stamp.pixels.begin(), stamp.pixels.end());
    return png;
  }
  png.pixels.resize(pixels * 3);
  for (size_t i = 0; i < pixels; ++i) std::memcpy(&png.pixels[i * 3], &stamp.pixels[i * 4], 3);
  return png;
}

}  // namespace tgacli
