// Run-length packets: a header byte, bit 7 set for a run (one pixel value
// standing for 1 to 128 pixels) or clear for raw pixels (1 to 128 values
// following). Packets may cross the end of a row; the module's writer never
// lets them. And a walk of a file's packets that counts what they hold
// without decoding them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tgaformat {

inline constexpr uint8_t kRunPacketBit = 0x80;
inline constexpr uint32_t kMaxPacketPixels = 128;

struct PacketHeader {
  bool run;
  uint32_t count;  // pixels: 1 to 128
};
constexpr PacketHeader ParsePacketHeader(uint8_t byte) {
  return {(byte & kRunPacketBit) != 0, (byte & 0x7Fu) + 1};
}
// The packet's bytes, its header included.
constexpr uint32_t PacketBytes(PacketHeader p, uint32_t bytesPerPixel) {
  return 1 + (p.run ? 1 : p.count) * bytesPerPixel;
}
// Header bytes for packets of `count` (1 to 128) pixels. The run's bit is
// added, not or-ed in: the same byte for those counts, which an encoder's
// loop folds into one add with the count.
constexpr uint8_t RunPacketByte(uint32_t count) {
  return static_cast<uint8_t>(kRunPacketBit + (count - 1));
}
constexpr uint8_t RawPacketByte(uint32_t count) { return static_cast<uint8_t>(count - 1); }

// What a walk of run-length data found.
struct PacketCounts {
  uint64_t pixelsNeeded = 0;
  uint64_t pixelsFound = 0;       // of the image's pixels (at most pixelsNeeded)
  uint64_t packets = 0;           // headers read, the last one's packet complete or not
  uint64_t crossingPackets = 0;   // complete packets whose pixels lie in two rows or more
  uint64_t firstCrossingRow = 0;  // the row (in file order) where the first one starts
  uint64_t excessPixels = 0;      // pixels of the last complete packet beyond the image's last
  // Bytes from the start of the data to the end of the last packet by its
  // header, whether or not the data holds all of it.
  uint64_t end = 0;
  bool truncatedPacket = false;  // the data ends inside a packet
  bool Complete() const { return pixelsFound >= pixelsNeeded && !truncatedPacket; }
};

// Walks the packets of `pixelsNeeded` pixels in rows of `width`, of
// `bytesPerPixel` (1 to 4) bytes each, given the data in pieces of any size;
// it stops at the packet that holds the image's last pixel. Each piece is
// taken as far as whole pixel values reach: a caller keeps the bytes not
// taken (fewer than a pixel's) and puts them before the next piece. The
// walk keeps no pointer into a piece.
class PacketWalker {
 public:
  PacketWalker(uint32_t bytesPerPixel, uint32_t width, uint64_t pixelsNeeded);

  // Takes from `size` bytes at `data` and returns how many it took. Calls
  // `visit(pixel, count)` for every pixel value: once for a run packet,
  // with the count of its pixels that lie in the image; once for each pixel
  // of a raw packet, with 1 (also for the pixels of the last packet beyond
  // the image's end).
  template <class Visit>
  size_t Walk(const uint8_t* data, size_t size, Visit&& visit);
  size_t Walk(const uint8_t* data, size_t size) {
    return Walk(data, size, [](const uint8_t*, uint64_t) {});
  }

  // No more data: a packet begun is cut short.
  void Finish();
  bool Done() const { return counts_.pixelsFound >= counts_.pixelsNeeded; }
  const PacketCounts& counts() const { return counts_; }

 private:
  void Begin(uint8_t header, uint64_t at);
  void End();

  uint32_t bytesPerPixel_;
  uint32_t width_;
  PacketCounts counts_;
  uint64_t taken_ = 0;  // bytes taken since the start of the data
  bool inPacket_ = false;
  PacketHeader packet_{};
  uint64_t at_ = 0;   // pixelsFound when the packet began
  uint32_t got_ = 0;  // its pixels taken so far
};

template <class Visit>
size_t PacketWalker::Walk(const uint8_t* data, size_t size, Visit&& visit) {
  const uint32_t b = bytesPerPixel_;
  size_t pos = 0;
  while (!Done() || inPacket_) {
    if (!inPacket_) {
      if (pos >= size) break;
      Begin(data[pos], taken_ + pos);
      ++pos;
    }
    if (packet_.run) {
      if (size - pos < b) break;
      const uint64_t left = counts_.pixelsNeeded - at_;
      visit(data + pos, packet_.count < left ? packet_.count : left);
      pos += b;
      got_ = packet_.count;
    } else {
      while (got_ < packet_.count && size - pos >= b) {
        visit(data + pos, 1);
        pos += b;
        ++got_;
      }
      if (got_ < packet_.count) break;
    }
    End();
  }
  taken_ += pos;
  return pos;
}

}  // namespace tgaformat
