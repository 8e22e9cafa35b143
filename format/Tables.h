// The tables an extension area points at: the postage stamp (a small copy of
// the picture), the scan-line table (where each row starts) and the
// colour-correction table (kColorCorrectionBytes, kept as it stands). The
// module reads none of them; the command carries them from file to file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/Header.h"
#include "format/Layout.h"
#include "format/RunLength.h"

namespace tgaformat {

// The postage stamp: its width and height, a byte each, then width x height
// pixels, raw, in the layout and the order of the image's own pixels.
struct StampSize {
  uint8_t width;
  uint8_t height;
};
constexpr StampSize ParseStampSize(const uint8_t bytes[kPostageStampHeadBytes]) {
  return {bytes[0], bytes[1]};
}
constexpr uint64_t PostageStampBytes(StampSize size, uint8_t pixelDepth) {
  return kPostageStampHeadBytes +
         uint64_t{size.width} * size.height * PixelBytesRoundedUp(pixelDepth);
}

// Where the pixel at column `x` of row `y`, counted from the picture's top
// left, lies among the pixels of a `width` x `height` picture stored in the
// order `descriptor` gives (bottom-up unless its top-down bit is set, right
// to left when its bit says so): its index in the file's order.
constexpr uint64_t StoredPixelIndex(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                                    uint8_t descriptor) {
  const uint32_t row = StoredTopDown(descriptor) ? y : height - 1 - y;
  const uint32_t column = StoredRightToLeft(descriptor) ? width - 1 - x : x;
  return uint64_t{row} * width + column;
}

// The scan-line table: for each row, in the order the rows are stored, the
// offset of its first byte from the start of the file.
constexpr uint64_t ScanLineTableBytes(uint32_t rows) {
  return uint64_t{rows} * kScanLineEntryBytes;
}
// Where stored row `row` of raw data starts.
constexpr uint64_t RawRowOffset(uint64_t imageDataOffset, uint32_t rowBytes, uint32_t row) {
  return imageDataOffset + uint64_t{rowBytes} * row;
}

// Where the rows of run-length data start, found by walking its packets in
// pieces of any size. A row starts with a packet only where packets keep
// within rows, as the module writes them; at the first packet that crosses a
// row end the walk stops and says so, and the rows have no offsets of their
// own.
class RowStartWalker {
 public:
  RowStartWalker(uint32_t bytesPerPixel, uint32_t width, uint32_t rows)
      : bytesPerPixel_(bytesPerPixel), width_(width), rows_(rows) {}

  // Takes the next `size` bytes of the data and calls `rowStart(row,
  // offset)` for each row whose first packet begins in them, `offset`
  // counted from the start of the data.
  template <class RowStart>
  void Walk(const uint8_t* data, size_t size, RowStart&& rowStart);

  // Every row's start was found.
  bool Done() const { return row_ == rows_; }
  // A packet crosses a row end.
  bool Crossed() const { return crossed_; }

 private:
  uint32_t bytesPerPixel_;
  uint32_t width_;
  uint32_t rows_;
  uint32_t row_ = 0;     // of the next packet's first pixel
  uint32_t column_ = 0;  // likewise
  uint64_t skip_ = 0;    // bytes of the packet begun that are still to come
  uint64_t taken_ = 0;   // bytes before the current piece
  bool crossed_ = false;
};

template <class RowStart>
void RowStartWalker::Walk(const uint8_t* data, size_t size, RowStart&& rowStart) {
  size_t pos = 0;
  while (pos < size && !crossed_ && row_ < rows_) {
    if (skip_ != 0) {
      const size_t left = size - pos;
      const size_t n = skip_ < left ? static_cast<size_t>(skip_) : left;
      pos += n;
      skip_ -= n;
      continue;
    }
    const PacketHeader packet = ParsePacketHeader(data[pos]);
    if (uint64_t{column_} + packet.count > width_) {
      crossed_ = true;
      break;
    }
    if (column_ == 0) rowStart(row_, taken_ + pos);
    column_ += packet.count;
    if (column_ == width_) {
      column_ = 0;
      ++row_;
    }
    skip_ = PacketBytes(packet, bytesPerPixel_) - 1;
    ++pos;
  }
  taken_ += size;
}

}  // namespace tgaformat
