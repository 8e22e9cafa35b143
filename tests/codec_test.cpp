// The module's pure row codecs: pixel conversion and run-length decoding and
// encoding of one row. (The file's layout has its own tests: format_test.)
#include <gtest/gtest.h>

#include <random>

#include "plugin/targa/TargaCodec.h"
#include "support/TgaBuilder.h"

namespace {

using tgatest::Bytes;
using namespace targa;

TEST(Codec, PixelConversions) {
  struct Case {
    unsigned depth;
    bool indexed, reversed;
    Bytes in, out;
  };
  // Indexed bytes become 255 minus the value, so 16 gives 239. Reversing swaps whole pixels and
  // keeps the bytes inside each in order. 16-bit pixels are little-endian and grow to three bytes,
  // red first: 1F 00 is 0x001F, only the low five bits set, and gives (0, 0, 255).
  const Case cases[] = {
      {8, true, false, {0, 255, 16}, {255, 0, 239}},
      {8, true, true, {0, 255, 16}, {239, 0, 255}},
      {8, false, true, {1, 2, 3}, {3, 2, 1}},
      {8, false, false, {1, 2, 3}, {1, 2, 3}},
      {24, false, true, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {7, 8, 9, 4, 5, 6, 1, 2, 3}},
      {32, false, true, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4}},
      {16, false, false, {0xFF, 0x7F, 0x1F, 0x00}, {255, 255, 255, 0, 0, 255}},
      {16, false, true, {0xFF, 0x7F, 0x00, 0x7C}, {255, 0, 0, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    // 0xEE occurs in none of the expected rows, so an output byte that was not written shows up.
    Bytes out(c.out.size(), 0xEE);
    ConvertRowPixels(c.in.data(), out.data(), static_cast<uint32_t>(c.in.size()), c.depth,
                     c.indexed, c.reversed);
    EXPECT_EQ(out, c.out) << c.depth << (c.indexed ? " indexed" : "")
                          << (c.reversed ? " reversed" : "");
  }
}

// Decodes `rows` rows of `width` pixels from `packets`.
Bytes DecodeRows(const Bytes& packets, uint32_t width, unsigned b, int rows, RleStatus* last) {
  Bytes out;
  // A packet holds up to 128 pixels and a row takes at least one of them, so at most 127 are left
  // over. Carry, fill and position live outside the loop because a packet may span several rows.
  Bytes carry(127 * b);
  uint32_t carryFill = 0;
  size_t consumed = 0;
  for (int r = 0; r < rows; ++r) {
    Bytes row(width * b);
    *last = DecodeRunLengthRowInto(packets.data(), packets.size(), &consumed, row.data(), width * b,
                                   b, carry.data(), &carryFill);
    // A row that could not be completed is not added to the result.
    if (*last != RleStatus::Done) break;
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TEST(Codec, RunLengthDecodingCarriesAcrossRows) {
  RleStatus status;
  // 0xFF is a run of 128 pixels and fills 64 rows of 2. In the next case header 4 announces five
  // raw pixels: three fill the first row, 4 and 5 are carried, and the packet {0, 6} completes the
  // second.
  EXPECT_EQ(DecodeRows({0xFF, 7}, 2, 1, 64, &status), Bytes(128, 7));
  EXPECT_EQ(status, RleStatus::Done);
  EXPECT_EQ(DecodeRows({4, 1, 2, 3, 4, 5, 0, 6}, 3, 1, 2, &status), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(DecodeRows({0x81, 1, 2, 3, 0, 4, 5, 6}, 3, 3, 1, &status),
            (Bytes{1, 2, 3, 1, 2, 3, 4, 5, 6}));
  // Data that runs out: inside a header, a run's value, a raw packet.
  for (const Bytes& cut : {Bytes{}, Bytes{0x80}, Bytes{2, 1, 2}}) {
    DecodeRows(cut, 3, 1, 1, &status);
    EXPECT_EQ(status, RleStatus::NeedInput) << cut.size();
  }
}

Bytes Encode(const Bytes& row, unsigned b) {
  // The worst case is one header byte per pixel; the extra byte keeps the buffer from being empty
  // for an empty row.
  Bytes out(row.size() + row.size() / b + 1);
  out.resize(EncodeRunLengthRow(row.data(), row.size(), b, out.data()));
  return out;
}

TEST(Codec, RunLengthPackets) {
  struct Case {
    Bytes row;
    unsigned b;
    Bytes packets;
  };
  Bytes alternating;
  for (int i = 0; i < 200; ++i) alternating.push_back(i & 1);
  // 200 pixels without a repeat need two raw packets: 0x7F for 128 and 0x47 for the remaining 72,
  // so 202 bytes in all.
  Bytes alternatingPackets = {0x7F};
  alternatingPackets.insert(alternatingPackets.end(), alternating.begin(),
                            alternating.begin() + 128);
  alternatingPackets.push_back(0x47);
  alternatingPackets.insert(alternatingPackets.end(), alternating.begin() + 128, alternating.end());
  // Two equal pixels are enough for a run, and raw packets end where a run begins. A single pixel
  // left after a full run becomes a run of one: 129 nines end in 0x80, 9. Whole pixels are
  // compared, so seven equal bytes followed by an 8 are two different 4-byte pixels.
  const Case cases[] = {
      {{5, 5, 7}, 1, {0x81, 5, 0, 7}},
      {{5, 7, 7}, 1, {0, 5, 0x81, 7}},
      {{5, 6, 7}, 1, {2, 5, 6, 7}},
      {{1, 2, 3, 3}, 1, {1, 1, 2, 0x81, 3}},
      {{4}, 1, {0, 4}},
      {Bytes(130, 9), 1, {0xFF, 9, 0x81, 9}},
      {Bytes(129, 9), 1, {0xFF, 9, 0x80, 9}},
      {alternating, 1, alternatingPackets},
      {{1, 2, 3, 1, 2, 3, 4, 5, 6}, 3, {0x81, 1, 2, 3, 0, 4, 5, 6}},
      {{1, 2, 1, 2, 1, 3}, 2, {0x81, 1, 2, 0, 1, 3}},
      {{9, 9, 9, 9, 9, 9, 9, 8}, 4, {1, 9, 9, 9, 9, 9, 9, 9, 8}},
      {{}, 1, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Encode(c.row, c.b), c.packets) << c.row.size() << "/" << c.b;
  EXPECT_EQ(alternatingPackets.size(), 202u);
}

TEST(Codec, EncodeThenDecodeGivesTheRowBack) {
  // The fixed seed repeats the same rows, so a reported trial number can be reproduced.
  std::mt19937 random(7);
  for (int trial = 0; trial < 2000; ++trial) {
    const unsigned b = 1 + random() % 4;
    // Widths up to 300 go past the 128-pixel packet limit, so long runs and long raw stretches get
    // split.
    const uint32_t width = 1 + random() % 300;
    const unsigned alphabet = 1 + random() % 4;  // few values: many runs
    Bytes row(width * b);
    for (auto& v : row) v = static_cast<uint8_t>(random() % alphabet);
    const Bytes packets = Encode(row, b);
    EXPECT_LE(packets.size(), row.size() + width) << "at most one byte more per pixel";
    RleStatus status;
    // Decoding starts with nothing carried over, so each encoded row has to be complete in itself.
    ASSERT_EQ(DecodeRows(packets, width, b, 1, &status), row) << "trial " << trial;
  }
}

}  // namespace
