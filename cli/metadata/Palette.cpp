#include "cli/metadata/Palette.h"

#include "format/Pixels.h"

namespace tgacli {

namespace {

// The colour of index `v` in the file's map, as the module expands it;
// false where the map has no entry for it.
bool Entry(const FileFacts& facts, uint32_t v, tgaformat::Rgba* colour) {
  const tgaformat::Header& h = facts.header;
  if (h.colorMapType != tgaformat::kColorMapPresent || v < h.colorMapFirst ||
      v >= uint32_t{h.colorMapFirst} + h.colorMapLength)
    return false;
  const uint32_t bytes = tgaformat::PixelBytesRoundedUp(h.colorMapEntrySize);
  const uint64_t at = uint64_t{v - h.colorMapFirst} * bytes;
  // Entries of 0 bits take no bytes: there is nothing to read.
  if (bytes == 0 || at + bytes > facts.colorMap.size()) return false;
  return tgaformat::ExpandColorMapEntry(&facts.colorMap[static_cast<size_t>(at)],
                                        h.colorMapEntrySize, colour);
}

}  // namespace

uint32_t PaletteEntries(const tgaformat::Header& h, uint8_t highestIndex) {
  uint32_t entries = uint32_t{highestIndex} + 1;
  if (h.colorMapType == tgaformat::kColorMapPresent) {
    const uint32_t mapEnd = uint32_t{h.colorMapFirst} + h.colorMapLength;
    if (mapEnd > entries) entries = mapEnd;
  }
  return entries > 256 ? 256 : entries;
}

uint8_t HighestIndex(const tgahost::PixelBytes& stored) {
  uint8_t highest = 0;
  for (size_t i = 0; i < stored.size() && highest != 255; ++i)
    if (stored[i] > highest) highest = stored[i];
  return highest;
}

std::vector<uint8_t> UnreverseIndexed(tgahost::PixelBytes& pixels, const uint8_t red[256],
                                      const uint8_t green[256], const uint8_t blue[256],
                                      uint32_t entries) {
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(255 - pixels[i]);
  std::vector<uint8_t> palette;
  palette.reserve(size_t{entries} * 3);
  for (uint32_t v = 0; v < entries; ++v) {
    palette.push_back(red[255 - v]);
    palette.push_back(green[255 - v]);
    palette.push_back(blue[255 - v]);
  }
  return palette;
}

std::vector<uint8_t> FilePalette(const FileFacts& facts, uint32_t entries) {
  std::vector<uint8_t> palette(size_t{entries} * 3, 0);
  for (uint32_t v = 0; v < entries; ++v) {
    tgaformat::Rgba c;
    if (!Entry(facts, v, &c)) continue;
    palette[v * 3] = c.red;
    palette[v * 3 + 1] = c.green;
    palette[v * 3 + 2] = c.blue;
  }
  return palette;
}

std::vector<uint8_t> FileTransparency(const FileFacts& facts, uint32_t entries) {
  std::vector<uint8_t> alpha;
  if (facts.header.colorMapEntrySize != 32) return alpha;
  alpha.assign(entries, 255);
  size_t used = 0;
  for (uint32_t v = 0; v < entries; ++v) {
    tgaformat::Rgba c;
    if (!Entry(facts, v, &c)) continue;
    alpha[v] = c.alpha;
    if (c.alpha != 255) used = v + 1;
  }
  alpha.resize(used);
  return alpha;
}

}  // namespace tgacli
