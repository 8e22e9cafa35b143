/*
 * Keeps the tallies of a run-length walk, packet by packet: Begin opens a packet, End closes a
 * whole one and Finish closes one the data cut short.
 */
#include "format/RunLength.h"

namespace tgaformat {

PacketWalker::PacketWalker(uint32_t bytesPerPixel, uint32_t width, uint64_t pixelsNeeded)
    : bytesPerPixel_(bytesPerPixel), width_(width) {
  counts_.pixelsNeeded = pixelsNeeded;
}

void PacketWalker::Begin(uint8_t header, uint64_t at) {
  packet_ = ParsePacketHeader(header);
  ++counts_.packets;
  // Set to the packet's full end up front, so a truncated packet still reports where it would have
  // ended.
  counts_.end = at + PacketBytes(packet_, bytesPerPixel_);
  inPacket_ = true;
  at_ = counts_.pixelsFound;
  got_ = 0;
}

void PacketWalker::End() {
  const uint64_t left = counts_.pixelsNeeded - at_;
  const uint64_t inImage = got_ < left ? got_ : left;
  counts_.pixelsFound += inImage;
  // At width 10, a packet of 5 starting at pixel 8 reaches 13 and crosses out of row 0.
  if (width_ != 0 && at_ % width_ + inImage > width_) {
    if (counts_.crossingPackets == 0) counts_.firstCrossingRow = at_ / width_;
    ++counts_.crossingPackets;
  }
  counts_.excessPixels = got_ - inImage;
  inPacket_ = false;
}

void PacketWalker::Finish() {
  if (!inPacket_) return;
  const uint64_t left = counts_.pixelsNeeded - at_;
  counts_.pixelsFound += got_ < left ? got_ : left;
  counts_.truncatedPacket = true;
  inPacket_ = false;
}

}  // namespace tgaformat
