#include "plugin/targa/TargaCodec.h"

#include <cstring>
#include <type_traits>

#include "format/Layout.h"
#include "format/RunLength.h"
#include "plugin/targa/PixelKernels.h"

namespace targa {

namespace {

// Writes `count` copies of the `b`-byte pixel at `pixel` to `to`.
inline void FillPixels(uint8_t* to, const uint8_t* pixel, size_t count, unsigned b) {
  // The seed copy below stores one pixel unconditionally, so a count of zero has to leave first.
  if (count == 0) return;
  if (b == 1) {
    std::memset(to, pixel[0], count);
    return;
  }
  const size_t total = count * b;
  // Five 3-byte pixels make 15 bytes, written as 3, 3, 6 and a last 3. A chunk never exceeds what
  // is already done, so source and target don't overlap, as memcpy requires.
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

void ConvertRowPixels(const uint8_t* from, uint8_t* to, uint32_t fileRowBytes, unsigned depth,
                      bool indexed, bool reversed) {
  const uint32_t b = tgaformat::PixelBytes(depth);
  const uint32_t pixels = b == 0 ? 0 : fileRowBytes / b;
  if (depth == 8) {
    if (!reversed) {
      if (indexed) {
        ComplementBytes(from, to, pixels);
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
    if (!reversed) {
      Expand16To24(from, to, pixels);
      return;
    }
    // Right to left (rare): each pixel straight to its mirrored place.
    for (uint32_t i = 0; i < pixels; ++i)
      Unpack16(from[2 * i], from[2 * i + 1], to + 3 * (pixels - 1 - i));
    return;
  }
  if (!reversed) {
    std::memcpy(to, from, pixels * b);
    return;
  }
  for (uint32_t i = 0; i < pixels; ++i) std::memcpy(to + (pixels - 1 - i) * b, from + i * b, b);
}

namespace {

// Copies `n` bytes. With room to spare on both sides it moves whole 32-byte
// chunks, which compile to vector moves instead of a library call per packet.
inline void CopyPacket(uint8_t* to, const uint8_t* from, size_t n, size_t toRoom, size_t fromRoom) {
  // Rounds up to a multiple of 32: 33 becomes 64. The extra bytes written past n stay inside the
  // row's remaining room, where later packets overwrite them, so the rounded size must fit on both
  // sides.
  const size_t rounded = (n + 31) & ~size_t{31};
  if (rounded <= 512 && toRoom >= rounded && fromRoom >= rounded) {
    for (size_t i = 0; i < rounded; i += 32) std::memcpy(to + i, from + i, 32);
  } else {
    std::memcpy(to, from, n);
  }
}

// Writes a run of `count` pixels; short runs are stored pixel by pixel (for
// 3-byte pixels as overlapping 4-byte stores when there is a byte to spare).
template <unsigned B>
inline void FillRun(uint8_t* to, const uint8_t* pixel, size_t count, size_t toRoom) {
  if constexpr (B == 1) {
    // The fixed size lets the compiler emit a plain store. Bytes past count still lie inside the
    // room and are overwritten by the packets that follow.
    if (count <= 32 && toRoom >= 32)
      std::memset(to, pixel[0], 32);
    else
      std::memset(to, pixel[0], count);
  } else {
    if (count > 16) {
      FillPixels(to, pixel, count, B);
      return;
    }
    if constexpr (B == 3) {
      // Each 4-byte store spills one byte past its pixel, and the next store covers it. Two pixels
      // touch 7 bytes for 6 of data, hence the strict comparison.
      if (toRoom > count * 3) {
        // Puts the first byte of the pixel lowest, which is also first in memory on a
        // little-endian machine.
        const uint32_t v = pixel[0] | (uint32_t{pixel[1]} << 8) | (uint32_t{pixel[2]} << 16);
        for (size_t i = 0; i < count; ++i) std::memcpy(to + 3 * i, &v, 4);
        return;
      }
      FillPixels(to, pixel, count, B);
    } else {
      using Word = std::conditional_t<B == 2, uint16_t, uint32_t>;
      Word v;
      std::memcpy(&v, pixel, B);
      for (size_t i = 0; i < count; ++i) std::memcpy(to + B * i, &v, B);
    }
  }
}

// The rest of the last row's last packet, first. True when it fills this
// (narrow) row: a run longer than the row, whose rest waits for the next one.
__attribute__((always_inline)) inline bool TakeCarry(uint8_t* row, uint32_t rowBytes,
                                                     uint8_t* carry, uint32_t* carryFill,
                                                     uint32_t* filled) {
  if (*carryFill == 0) return false;
  *filled = *carryFill < rowBytes ? *carryFill : rowBytes;
  std::memcpy(row, carry, *filled);
  *carryFill -= *filled;
  if (*carryFill == 0) return false;
  std::memmove(carry, carry + *filled, *carryFill);
  return true;
}

// The plain loop of 8-bit rows: packets of up to 32 pixels, far from both
// ends, without a branch on their kind. 32 bytes are taken either from the
// packet or from its one value, and the pointers advance by what the packet
// really holds.
template <bool C>
__attribute__((always_inline)) inline void PlainShortPackets(const uint8_t* in, size_t inSize,
                                                             size_t* pos, uint8_t* row,
                                                             uint32_t rowBytes, uint32_t* filled) {
  typedef uint8_t Bytes32 __attribute__((vector_size(32)));
  while (rowBytes - *filled >= 32 && inSize - *pos >= 34) {
    const uint8_t header = in[*pos];
    const uint32_t count = (header & 0x7Fu) + 1;
    if (count > 32) break;
    const uint8_t run = header >> 7;
    Bytes32 literal;
    std::memcpy(&literal, in + *pos + 1, 32);
    const Bytes32 value = Bytes32{} + in[*pos + 1];
    const Bytes32 mask = Bytes32{} - run;
    const Bytes32 out = ((literal & ~mask) | (value & mask)) ^ (Bytes32{} - uint8_t{C});
    std::memcpy(row + *filled, &out, 32);
    *pos += 1 + (run ? 1 : count);
    *filled += count;
  }
}

// The run packet of `count` pixels at `*pos`: into the row, and what passes
// the row's end into the carry. False when the input ends inside it.
template <unsigned B, bool C>
__attribute__((always_inline)) inline bool RunPacket(const uint8_t* in, size_t inSize, size_t* pos,
                                                     uint32_t count, uint8_t* row,
                                                     uint32_t rowBytes, uint32_t* filled,
                                                     uint8_t* carry, uint32_t* carryFill) {
  if (inSize - *pos < 1 + size_t{B}) return false;
  const uint32_t bytes = count * B;
  const uint32_t room = rowBytes - *filled;
  const uint8_t* pixel = in + *pos + 1;
  uint8_t flipped;
  if constexpr (C) {
    flipped = static_cast<uint8_t>(~*pixel);
    pixel = &flipped;
  }
  *pos += 1 + B;
  if (bytes <= room) {
    FillRun<B>(row + *filled, pixel, count, room);
    *filled += bytes;
    return true;
  }
  FillPixels(row + *filled, pixel, room / B, B);
  FillPixels(carry, pixel, (bytes - room) / B, B);
  *carryFill = bytes - room;
  *filled = rowBytes;
  return true;
}

// The raw packet of `count` pixels at `*pos`, likewise.
template <unsigned B, bool C>
__attribute__((always_inline)) inline bool RawPacket(const uint8_t* in, size_t inSize, size_t* pos,
                                                     uint32_t count, uint8_t* row,
                                                     uint32_t rowBytes, uint32_t* filled,
                                                     uint8_t* carry, uint32_t* carryFill) {
  const uint32_t bytes = count * B;
  if (inSize - *pos < 1 + size_t{bytes}) return false;
  const uint32_t room = rowBytes - *filled;
  const uint8_t* pixels = in + *pos + 1;
  *pos += 1 + bytes;
  if (bytes <= room) {
    if constexpr (C)
      ComplementBytes(pixels, row + *filled, bytes);
    else
      CopyPacket(row + *filled, pixels, bytes, room, inSize - static_cast<size_t>(pixels - in));
    *filled += bytes;
    return true;
  }
  if constexpr (C) {
    ComplementBytes(pixels, row + *filled, room);
    ComplementBytes(pixels + room, carry, bytes - room);
  } else {
    std::memcpy(row + *filled, pixels, room);
    std::memcpy(carry, pixels + room, bytes - room);
  }
  *carryFill = bytes - room;
  *filled = rowBytes;
  return true;
}

// With C (8-bit pixels only), every byte reaches the row, and the carry,
// complemented.
template <unsigned B, bool C>
RleStatus DecodeRow(const uint8_t* in, size_t inSize, size_t* consumed, uint8_t* row,
                    uint32_t rowBytes, uint8_t* carry, uint32_t* carryFill, uint8_t* scratch) {
  static_assert(!C || B == 1, "only 8-bit pixels are complemented");
  uint32_t filled = 0;
  if (TakeCarry(row, rowBytes, carry, carryFill, &filled)) return RleStatus::Done;
  size_t pos = *consumed;
  const bool vectors = ActiveKernelLevel() != KernelLevel::Plain;
  while (filled < rowBytes) {
    if (vectors) {
      DecodeShortPackets(B, in, inSize, &pos, row, rowBytes, &filled, C, scratch);
      if (filled >= rowBytes) break;
    } else if constexpr (B == 1) {
      PlainShortPackets<C>(in, inSize, &pos, row, rowBytes, &filled);
      if (filled >= rowBytes) break;
    }
    if (pos >= inSize) {
      *consumed = pos;
      return RleStatus::NeedInput;
    }
    const tgaformat::PacketHeader packet = tgaformat::ParsePacketHeader(in[pos]);
    const bool whole = packet.run ? RunPacket<B, C>(in, inSize, &pos, packet.count, row, rowBytes,
                                                    &filled, carry, carryFill)
                                  : RawPacket<B, C>(in, inSize, &pos, packet.count, row, rowBytes,
                                                    &filled, carry, carryFill);
    if (!whole) {
      *consumed = inSize;
      return RleStatus::NeedInput;
    }
  }
  *consumed = pos;
  return RleStatus::Done;
}

}  // namespace

// Only one-byte pixels use complement and scratch; for other sizes both are ignored. Any size
// other than 1, 2 or 3 is decoded as 4 bytes.
RleStatus DecodeRunLengthRowInto(const uint8_t* in, size_t inSize, size_t* consumed, uint8_t* row,
                                 uint32_t rowBytes, unsigned b, uint8_t* carry, uint32_t* carryFill,
                                 bool complement, uint8_t* scratch) {
  switch (b) {
    case 1:
      if (complement)
        return DecodeRow<1, true>(in, inSize, consumed, row, rowBytes, carry, carryFill, scratch);
      return DecodeRow<1, false>(in, inSize, consumed, row, rowBytes, carry, carryFill, scratch);
    case 2:
      return DecodeRow<2, false>(in, inSize, consumed, row, rowBytes, carry, carryFill, nullptr);
    case 3:
      return DecodeRow<3, false>(in, inSize, consumed, row, rowBytes, carry, carryFill, nullptr);
    default:
      return DecodeRow<4, false>(in, inSize, consumed, row, rowBytes, carry, carryFill, nullptr);
  }
}

namespace {

template <unsigned B>
inline bool Same(const uint8_t* a, const uint8_t* c) {
  if constexpr (B == 1) {
    return *a == *c;
  } else if constexpr (B == 2) {
    uint16_t x, y;
    // memcpy loads the pixel whole without requiring it to be aligned.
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
        const size_t n = count < tgaformat::kMaxPacketPixels ? count : tgaformat::kMaxPacketPixels;
        *o++ = tgaformat::RunPacketByte(static_cast<uint32_t>(n));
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
        const size_t n = count < tgaformat::kMaxPacketPixels ? count : tgaformat::kMaxPacketPixels;
        *o++ = tgaformat::RawPacketByte(static_cast<uint32_t>(n));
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
      // An unsupported pixel size writes nothing, unlike the decoder, which falls back to 4 bytes.
      return 0;
  }
}

}  // namespace targa
