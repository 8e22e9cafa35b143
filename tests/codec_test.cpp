// The pure codecs: header and footer records, trailing areas, 16-bit colour,
// pixel conversion and run-length decoding and encoding of one row.
#include <gtest/gtest.h>

#include <random>

#include "interface/Results.h"
#include "plugin/targa/TargaCodec.h"
#include "support/TgaBuilder.h"

namespace {

using tgatest::Bytes;
using namespace targa;

TEST(Codec, HeaderFieldsAreLittleEndian) {
  const uint8_t b[18] = {5, 1, 9, 0x34, 0x12, 0x00, 0x01, 24, 1,
                         0, 2, 0, 0xFF, 0x7F, 0x02, 0x00, 8,  0x28};
  const Header h = ParseHeader(b);
  EXPECT_EQ(h.idLength, 5);
  EXPECT_EQ(h.colorMapType, 1);
  EXPECT_EQ(h.imageType, 9);
  EXPECT_EQ(BaseImageType(h.imageType), 1);
  EXPECT_EQ(h.colorMapFirst, 0x1234);
  EXPECT_EQ(h.colorMapLength, 256);
  EXPECT_EQ(h.colorMapEntrySize, 24);
  EXPECT_EQ(h.width, 32767);
  EXPECT_EQ(h.height, 2);
  EXPECT_EQ(h.pixelDepth, 8);
  EXPECT_EQ(h.imageDescriptor, 0x28);
}

TEST(Codec, HeaderStructureChecks) {
  struct Case {
    uint8_t mapType, type;
    uint16_t width, height, mapLength;
    int16_t result;
  };
  const Case cases[] = {
      {0, 2, 1, 1, 0, ResultOk},
      {1, 1, 32767, 32767, 0x7FFF, ResultOk},
      {0, 0, 1, 1, 0, ResultCannotRead},
      {0, 4, 1, 1, 0, ResultCannotRead},
      {0, 8, 1, 1, 0, ResultCannotRead},
      {0, 12, 1, 1, 0, ResultCannotRead},
      {0, 11, 1, 1, 0, ResultOk},
      {2, 2, 1, 1, 0, ResultCannotRead},
      {0, 2, 0, 1, 0, ResultCannotRead},
      {0, 2, 1, 0x8000, 0, ResultCannotRead},
      {1, 2, 1, 1, 0x8000, ResultCannotRead},
      {0, 2, 1, 1, 0x8000, ResultOk},
  };
  for (const Case& c : cases) {
    Header h{};
    h.colorMapType = c.mapType;
    h.imageType = c.type;
    h.width = c.width;
    h.height = c.height;
    h.colorMapLength = c.mapLength;
    EXPECT_EQ(CheckHeaderStructure(h), c.result)
        << int(c.mapType) << " " << int(c.type) << " " << c.width << "x" << c.height;
  }
}

TEST(Codec, FooterAndTrailingAreas) {
  const char* sig = "TRUEVISION-XFILE";
  struct Case {
    uint32_t fileSize, extension, developer;
    int16_t result;
    uint32_t extensionBytes, developerBytes;
  };
  const Case cases[] = {
      {1000, 0, 0, ResultOk, 0, 0},
      {1000, 0, 500, ResultOk, 0, 474},      // developer area runs to the footer
      {1000, 700, 500, ResultOk, 274, 200},  // ... or to the extension area
      {1000, 700, 0, ResultOk, 274, 0},
      {1000, 700, 800, ResultOk, 100, 174},    // the other order: the extension area ends first
      {1000, 500, 500, ResultOk, 474, 0},      // one start: the developer area has no bytes
      {1000, 975, 0, ResultCannotRead, 0, 0},  // extension offset past the footer
      {1000, 0, 975, ResultCannotRead, 0, 0},  // developer offset past the footer
      {1000, 700, 975, ResultCannotRead, 0, 0},
      {1000, 0, 0xFFFFFFFF, ResultCannotRead, 0, 0},
      {1000, 974, 974, ResultOk, 0, 0},  // both empty, at the footer
  };
  for (const Case& c : cases) {
    const Bytes b = tgatest::FooterBytes(c.extension, c.developer);
    const Footer f = ParseFooter(b.data(), sig);
    ASSERT_TRUE(f.present);
    EXPECT_TRUE(f.dotFollows);
    TrailingAreas areas{};
    EXPECT_EQ(ComputeTrailingAreas(c.fileSize, f, &areas), c.result)
        << c.extension << "/" << c.developer;
    if (c.result == ResultOk) {
      EXPECT_EQ(areas.footerOffset, c.fileSize - 26);
      EXPECT_EQ(areas.extensionAreaBytes, c.extensionBytes);
      EXPECT_EQ(areas.developerAreaBytes, c.developerBytes);
    }
  }
  Bytes other = tgatest::FooterBytes(0, 0, '?');
  EXPECT_FALSE(ParseFooter(other.data(), sig).dotFollows);
  other[10] = 'x';
  EXPECT_FALSE(ParseFooter(other.data(), sig).present);
}

TEST(Codec, SixteenBitColour) {
  struct Case {
    uint8_t b0, b1, r, g, b;
  };
  const Case cases[] = {
      {0xFF, 0x7F, 255, 255, 255}, {0x00, 0x80, 0, 0, 0},   {0x1F, 0x00, 0, 0, 255},
      {0x00, 0x7C, 255, 0, 0},     {0xE0, 0x03, 0, 255, 0}, {0x01, 0x00, 0, 0, 8},
      {0x10, 0x00, 0, 0, 132},
  };
  for (const Case& c : cases) {
    uint8_t rgb[3];
    Unpack16(c.b0, c.b1, rgb);
    EXPECT_EQ(rgb[0], c.r) << std::hex << int(c.b0) << " " << int(c.b1);
    EXPECT_EQ(rgb[1], c.g) << std::hex << int(c.b0) << " " << int(c.b1);
    EXPECT_EQ(rgb[2], c.b) << std::hex << int(c.b0) << " " << int(c.b1);
  }
  for (uint32_t c = 0; c < 32; ++c) EXPECT_EQ(Expand5(c), (c << 3) | (c >> 2));
}

TEST(Codec, PixelConversions) {
  struct Case {
    unsigned depth;
    bool indexed, reversed;
    Bytes in, out;
  };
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
  Bytes carry(127 * b);
  uint32_t carryFill = 0;
  size_t consumed = 0;
  for (int r = 0; r < rows; ++r) {
    Bytes row(width * b);
    *last = DecodeRunLengthRowInto(packets.data(), packets.size(), &consumed, row.data(), width * b,
                                   b, carry.data(), &carryFill);
    if (*last != RleStatus::Done) break;
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

TEST(Codec, RunLengthDecodingCarriesAcrossRows) {
  RleStatus status;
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
  Bytes alternatingPackets = {0x7F};
  alternatingPackets.insert(alternatingPackets.end(), alternating.begin(),
                            alternating.begin() + 128);
  alternatingPackets.push_back(0x47);
  alternatingPackets.insert(alternatingPackets.end(), alternating.begin() + 128, alternating.end());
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
  std::mt19937 random(7);
  for (int trial = 0; trial < 2000; ++trial) {
    const unsigned b = 1 + random() % 4;
    const uint32_t width = 1 + random() % 300;
    const unsigned alphabet = 1 + random() % 4;  // few values: many runs
    Bytes row(width * b);
    for (auto& v : row) v = static_cast<uint8_t>(random() % alphabet);
    const Bytes packets = Encode(row, b);
    EXPECT_LE(packets.size(), row.size() + width) << "at most one byte more per pixel";
    RleStatus status;
    ASSERT_EQ(DecodeRows(packets, width, b, 1, &status), row) << "trial " << trial;
  }
}

}  // namespace
