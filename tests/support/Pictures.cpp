/*
 * Makes repeatable test pictures and turns them into whole TGA files in memory. EncodeTga fills a
 * header, builds the colour map if the type is indexed, and lays the pixels out as one stream in
 * file order. That stream is then kept raw or cut into packets, and BuildTga joins the parts.
 * FilePixel stores both the pixels and the map entries, so the two share one set of depth rules.
 * Nothing is kept between calls, so equal arguments give equal bytes.
 */
#include "support/Pictures.h"

#include <cstring>

namespace tgatest {

Picture TestPicture(int width, int height, unsigned seed) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bgra.resize(static_cast<size_t>(width) * height * 4);
  // The arithmetic is unsigned and wraps; the + 1 makes seed 0 start from state 1.
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.bgra[(static_cast<size_t>(y) * width + x) * 4];
      // Flat patches are three pixels wide and move left by three on each row: x 0-2 and 12-14 on
      // row 0, x 9-11 on row 1. The state advances only in the other branch.
      if ((x / 3 + y) % 4 == 0) {
        // flat patches make runs
        px[0] = 10;
        px[1] = 200;
        px[2] = 30;
        px[3] = 255;
      } else {
        state = state * 1103515245u + 12345u;
        px[0] = static_cast<uint8_t>(x * 7 + y);
        px[1] = static_cast<uint8_t>(y * 13 + (state >> 24));
        px[2] = static_cast<uint8_t>(x + y * 3);
        px[3] = static_cast<uint8_t>(state >> 16);
      }
    }
  return p;
}

void MapColor(int index, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(index * 3);
  rgb[1] = static_cast<uint8_t>(255 - index);
  rgb[2] = static_cast<uint8_t>(index ^ 0x5A);
}

void FilePixel(const uint8_t* bgra, unsigned depth, uint8_t* out) {
  switch (depth) {
    case 8:
      out[0] = bgra[0];
      break;
    case 16: {
      // Five bits a channel, with the top bit left 0. The flat colour 10, 200, 30 gives 3 << 10 |
      // 25 << 5 | 1 = 0x0F21, stored as 21 0F.
      const uint32_t v = (bgra[2] >> 3) << 10 | (bgra[1] >> 3) << 5 | (bgra[0] >> 3);
      out[0] = static_cast<uint8_t>(v);
      out[1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    // Copies whole bytes: 24 leaves alpha out, 32 keeps it. A depth of 15 would copy one byte, so
    // EncodeTga asks for 16 instead.
    default:
      std::memcpy(out, bgra, depth / 8);
  }
}

Bytes EncodeTga(const Picture& pic, const Encoding& e) {
  const unsigned b = e.depth / 8;
  // Types 9, 10 and 11 become 1, 2 and 3, so the map test below covers raw and packed files alike.
  const uint8_t base = e.imageType >= 9 ? e.imageType - 8 : e.imageType;
  TgaHeader h;
  h.idLength = e.idLength;
  h.imageType = e.imageType;
  h.width = static_cast<uint16_t>(pic.width);
  h.height = static_cast<uint16_t>(pic.height);
  h.pixelDepth = e.depth;
  h.descriptor = e.descriptor;
  Bytes map;
  if (base == 1) {
    h.colorMapType = 1;
    h.colorMapFirst = e.mapFirst;
    // The map runs from mapFirst to index 255: a first index of 16 leaves 240 entries.
    h.colorMapLength = static_cast<uint16_t>(256 - e.mapFirst);
    h.colorMapEntrySize = e.mapEntrySize;
    for (int i = e.mapFirst; i < 256; ++i) {
      uint8_t rgb[3];
      MapColor(i, rgb);
      const uint8_t bgra[4] = {rgb[2], rgb[1], rgb[0], 0x77};
      uint8_t entry[4];
      FilePixel(bgra, e.mapEntrySize == 15 ? 16 : e.mapEntrySize, entry);
      // Rounds up to whole bytes, so a 15-bit entry takes two.
      map.insert(map.end(), entry, entry + (e.mapEntrySize + 7) / 8);
    }
  }
  // The pixels in file order.
  std::vector<uint8_t> stream;
  const bool topDown = e.descriptor & 0x20;
  const bool rightToLeft = e.descriptor & 0x10;
  for (int r = 0; r < pic.height; ++r) {
    // Without the top-down bit, the first row in the file is the picture's last.
    const int y = topDown ? r : pic.height - 1 - r;
    for (int k = 0; k < pic.width; ++k) {
      const int x = rightToLeft ? pic.width - 1 - k : k;
      uint8_t px[4];
      FilePixel(pic.At(x, y), e.depth, px);
      stream.insert(stream.end(), px, px + b);
    }
  }
  Bytes data;
  if (e.imageType < 9) {
    data = stream;
  } else {
    // Packets across the whole pixel stream, ignoring row ends: runs where
    // pixels repeat, raw packets of up to 5 pixels elsewhere.
    const size_t n = stream.size() / b;
    size_t p = 0;
    auto same = [&](size_t i, size_t j) {
      return std::memcmp(&stream[i * b], &stream[j * b], b) == 0;
    };
    while (p < n) {
      size_t run = 1;
      while (p + run < n && run < 128 && same(p, p + run)) ++run;
      if (run >= 2) {
        // The low seven bits hold the length less one, hence the limit of 128 above: a run of 128
        // is written as 0xFF.
        data.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
        data.insert(data.end(), &stream[p * b], &stream[p * b] + b);
        p += run;
      } else {
        size_t count = 1;
        // Stops before a pixel that equals its successor, leaving it to start a run. A B C C
        // becomes a raw packet of two (header 0x01), then a run of two (header 0x81).
        while (p + count < n && count < 5 && !(p + count + 1 < n && same(p + count, p + count + 1)))
          ++count;
        data.push_back(static_cast<uint8_t>(count - 1));
        data.insert(data.end(), &stream[p * b], &stream[(p + count) * b]);
        p += count;
      }
    }
  }
  return BuildTga(h, map, data, e.footer);
}

}  // namespace tgatest
