#include "plugin/targa/TargaCodec.h"

#include <cstring>

#include "plugin/frame/Results.h"

namespace targa {

namespace {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Writes `count` copies of the `b`-byte pixel at `pixel` to `to`.
inline void FillPixels(uint8_t* to, const uint8_t* pixel, size_t count, unsigned b) {
  if (count == 0) return;
  if (b == 1) {
    std::memset(to, pixel[0], count);
    return;
  }
  const size_t total = count * b;
  std::memcpy(to, pixel, b);
  size_t done = b;
  // Doubling copies: each copy repeats the pattern already written.
  while (done < total) {
    const size_t chunk = done < total - done ? done : total - done;
    std::memcpy(to + done, to, chunk);
    done += chunk;
  }
}

}  // namespace

Header ParseHeader(const uint8_t b[kHeaderBytes]) {
  Header h;
  h.idLength = b[0];
  h.colorMapType = b[1];
  h.imageType = b[2];
  h.colorMapFirst = Le16(b + 3);
  h.colorMapLength = Le16(b + 5);
  h.colorMapEntrySize = b[7];
  h.xOrigin = Le16(b + 8);
  h.yOrigin = Le16(b + 10);
  h.width = Le16(b + 12);
  h.height = Le16(b + 14);
  h.pixelDepth = b[16];
  h.imageDescriptor = b[17];
  return h;
}

int16_t CheckHeaderStructure(const Header& h) {
  const uint8_t type = BaseImageType(h.imageType);
  if (h.colorMapType > 1) return ResultCannotRead;
  if (type < 1 || type > 3) return ResultCannotRead;
  if (static_cast<int16_t>(h.width) < 1 || static_cast<int16_t>(h.height) < 1)
    return ResultCannotRead;
  if (h.colorMapType == 1 && (h.colorMapLength & 0x8000u) != 0) return ResultCannotRead;
  return ResultOk;
}

Footer ParseFooter(const uint8_t b[kFooterBytes], const char* signature) {
  Footer f{};
  f.present = std::memcmp(b + 8, signature, 16) == 0;
  f.dotFollows = b[24] == '.';
  f.extensionOffset = Le32(b);
  f.developerOffset = Le32(b + 4);
  return f;
}

int16_t ComputeTrailingAreas(uint32_t fileSize, const Footer& footer, TrailingAreas* areas) {
  *areas = TrailingAreas{};
  if (!footer.present || fileSize < kFooterBytes) return ResultOk;
  const uint32_t footerOffset = fileSize - kFooterBytes;
  uint32_t extensionBytes = 0;
  uint32_t developerBytes = 0;
  if (footer.extensionOffset != 0) {
    if (footer.extensionOffset > footerOffset) return ResultCannotRead;
    extensionBytes = footerOffset - footer.extensionOffset;
  }
  if (footer.developerOffset != 0) {
    // The developer area lies before the extension area and ends where it starts.
    if (footer.developerOffset > footerOffset - extensionBytes) return ResultCannotRead;
    developerBytes = footerOffset - extensionBytes - footer.developerOffset;
  }
  areas->footerOffset = footerOffset;
  areas->extensionAreaBytes = extensionBytes;
  areas->developerAreaBytes = developerBytes;
  return ResultOk;
}

void ConvertRowPixels(const uint8_t* from, uint8_t* to, uint32_t fileRowBytes, unsigned depth,
                      bool indexed, bool reversed) {
  const uint32_t b = depth / 8;
  const uint32_t pixels = b == 0 ? 0 : fileRowBytes / b;
  if (depth == 8) {
    if (!reversed) {
      if (indexed) {
        for (uint32_t i = 0; i < pixels; ++i) to[i] = static_cast<uint8_t>(~from[i]);
      } else {
        std::memcpy(to, from, pixels);
      }
    } else {
      const uint8_t mask = indexed ? 0xFF : 0x00;
      for (uint32_t i = 0; i < pixels; ++i)
        to[pixels - 1 - i] = static_cast<uint8_t>(from[i] ^ mask);
    }
    return;
  }
  if (depth == 16) {
    for (uint32_t i = 0; i < pixels; ++i) {
      const uint32_t x = reversed ? pixels - 1 - i : i;
      Unpack16(from[2 * i], from[2 * i + 1], to + 3 * x);
    }
    return;
  }
  if (!reversed) {
    std::memcpy(to, from, pixels * b);
    return;
  }
  for (uint32_t i = 0; i < pixels; ++i) std::memcpy(to + (pixels - 1 - i) * b, from + i * b, b);
}

RleStatus DecodeRunLengthRowInto(const uint8_t* in, size_t inSize, size_t* consumed, uint8_t* row,
                                 uint32_t rowBytes, unsigned b, uint8_t* carry,
                                 uint32_t* carryFill) {
  uint32_t filled = 0;
  if (*carryFill != 0) {
    filled = *carryFill < rowBytes ? *carryFill : rowBytes;
    std::memcpy(row, carry, filled);
    *carryFill -= filled;
    if (*carryFill != 0) {
      // A run longer than this (narrow) row: the rest waits for the next one.
      std::memmove(carry, carry + filled, *carryFill);
      return RleStatus::Done;
    }
  }
  size_t pos = *consumed;
  while (filled < rowBytes) {
    if (pos >= inSize) {
      *consumed = pos;
      return RleStatus::NeedInput;
    }
    const uint8_t header = in[pos];
    const uint32_t count = (header & 0x7Fu) + 1;
    const uint32_t bytes = count * b;
    const uint32_t room = rowBytes - filled;
    const uint32_t here = bytes < room ? bytes : room;
    if (header & 0x80u) {
      if (inSize - pos < 1 + size_t{b}) {
        *consumed = inSize;
        return RleStatus::NeedInput;
      }
      const uint8_t* pixel = in + pos + 1;
      FillPixels(row + filled, pixel, here / b, b);
      FillPixels(carry, pixel, (bytes - here) / b, b);
      pos += 1 + b;
    } else {
      if (inSize - pos < 1 + size_t{bytes}) {
        *consumed = inSize;
        return RleStatus::NeedInput;
      }
      std::memcpy(row + filled, in + pos + 1, here);
      std::memcpy(carry, in + pos + 1 + here, bytes - here);
      pos += 1 + bytes;
    }
    filled += here;
    *carryFill = bytes - here;
  }
  *consumed = pos;
  return RleStatus::Done;
}

namespace {

template <unsigned B>
inline bool Same(const uint8_t* a, const uint8_t* c) {
  if constexpr (B == 1) {
    return *a == *c;
  } else if constexpr (B == 2) {
    uint16_t x, y;
    std::memcpy(&x, a, 2);
    std::memcpy(&y, c, 2);
    return x == y;
  } else if constexpr (B == 3) {
    return a[0] == c[0] && a[1] == c[1] && a[2] == c[2];
  } else {
    uint32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, c, 4);
    return x == y;
  }
}

template <unsigned B>
size_t EncodeRow(const uint8_t* row, size_t pixels, uint8_t* out) {
  uint8_t* o = out;
  size_t p = 0;
  while (p < pixels) {
    const uint8_t* at = row + p * B;
    if (p + 1 < pixels && Same<B>(at, at + B)) {
      size_t count = 2;
      while (p + count < pixels && Same<B>(at, row + (p + count) * B)) ++count;
      p += count;
      while (count > 0) {
        const size_t n = count < 128 ? count : 128;
        *o++ = static_cast<uint8_t>(127 + n);
        std::memcpy(o, at, B);
        o += B;
        count -= n;
      }
    } else {
      // Gather raw pixels up to the first one that starts a run.
      size_t count = 1;
      while (p + count < pixels) {
        const size_t q = p + count;
        if (q + 1 < pixels && Same<B>(row + q * B, row + (q + 1) * B)) break;
        ++count;
      }
      while (count > 0) {
        const size_t n = count < 128 ? count : 128;
        *o++ = static_cast<uint8_t>(n - 1);
        std::memcpy(o, row + p * B, n * B);
        o += n * B;
        p += n;
        count -= n;
      }
    }
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

size_t EncodeRunLengthRow(const uint8_t* row, size_t rowBytes, unsigned b, uint8_t* out) {
  switch (b) {
    case 1:
      return EncodeRow<1>(row, rowBytes, out);
    case 2:
      return EncodeRow<2>(row, rowBytes / 2, out);
    case 3:
      return EncodeRow<3>(row, rowBytes / 3, out);
    case 4:
      return EncodeRow<4>(row, rowBytes / 4, out);
    default:
      return 0;
  }
}

}  // namespace targa
