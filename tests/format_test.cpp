// The TGA layout library on its own: the header and footer both ways, where
// the areas end (in either order, and at one offset), the layout of written
// files, every fault of the acceptance checks with its numbers, the
// extension area and developer entries, run-length packets and their walk,
// and the pixel expansions.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "format/Areas.h"
#include "format/Extension.h"
#include "format/Faults.h"
#include "format/FileCheck.h"
#include "format/Footer.h"
#include "format/Header.h"
#include "format/Layout.h"
#include "format/Pixels.h"
#include "format/RunLength.h"
#include "format/Tables.h"
#include "support/FaultFiles.h"
#include "support/FullTga.h"
#include "support/TgaBuilder.h"

namespace {

using tgatest::Bytes;
using namespace tgaformat;

TEST(Format, HeaderFieldsAreLittleEndianBothWays) {
  // Multi-byte fields have different low and high bytes, so a swap would show: 0x34, 0x12 reads as
  // 0x1234 and 0x00, 0x01 as 256.
  const uint8_t b[18] = {5, 1, 9, 0x34, 0x12, 0x00, 0x01, 24, 1,
                         0, 2, 0, 0xFF, 0x7F, 0x02, 0x00, 8,  0x28};
  const Header h = ParseHeader(b);
  EXPECT_EQ(h.idLength, 5);
  EXPECT_EQ(h.colorMapType, 1);
  EXPECT_EQ(h.imageType, 9);
  EXPECT_EQ(h.colorMapFirst, 0x1234);
  EXPECT_EQ(h.colorMapLength, 256);
  EXPECT_EQ(h.colorMapEntrySize, 24);
  EXPECT_EQ(h.xOrigin, 1);
  EXPECT_EQ(h.yOrigin, 2);
  EXPECT_EQ(h.width, 32767);
  EXPECT_EQ(h.height, 2);
  EXPECT_EQ(h.pixelDepth, 8);
  EXPECT_EQ(h.imageDescriptor, 0x28);
  // The ID field follows the 18 header bytes, giving 18 + 5 = 23 for the colour map. That holds
  // 256 entries of 3 bytes, 768 in all, so the pixels start at 791.
  EXPECT_EQ(ColorMapOffset(h), 23u);
  EXPECT_EQ(ColorMapBytes(h), 768u);
  EXPECT_EQ(ImageDataOffset(h), 18u + 5 + 768);
  EXPECT_EQ(RowBytes(h), 32767u);
  EXPECT_EQ(RawImageBytes(h), 2u * 32767);
  // The descriptor 0x28 has bit 0x20 set, which means rows from the top down, and bit 0x10 clear,
  // which means pixels from left to right.
  EXPECT_TRUE(StoredTopDown(h.imageDescriptor));
  EXPECT_FALSE(StoredRightToLeft(h.imageDescriptor));

  // The fixed seed makes a failing trial repeatable. Most random headers describe no valid
  // picture, so the round trip also shows that parsing keeps every bit and judges none.
  std::mt19937 random(18);
  for (int trial = 0; trial < 1000; ++trial) {
    uint8_t in[18], out[18];
    for (uint8_t& v : in) v = static_cast<uint8_t>(random());
    HeaderBytes(ParseHeader(in), out);
    ASSERT_EQ(Bytes(in, in + 18), Bytes(out, out + 18)) << "trial " << trial;
  }
  // The tests' own builder agrees.
  tgatest::TgaHeader t;
  // The same header is filled in twice, once for each of the two builders. An error made alike in
  // parsing and writing would survive the round trip above, but not this comparison.
  t.idLength = 3;
  t.colorMapType = 1;
  t.imageType = 10;
  t.colorMapFirst = 2;
  t.colorMapLength = 7;
  t.colorMapEntrySize = 15;
  t.width = 640;
  t.height = 480;
  t.pixelDepth = 32;
  t.descriptor = 0x18;
  const Bytes built = tgatest::HeaderBytes(t);
  Header mine{};
  mine.idLength = 3;
  mine.colorMapType = 1;
  mine.imageType = 10;
  mine.colorMapFirst = 2;
  mine.colorMapLength = 7;
  mine.colorMapEntrySize = 15;
  mine.width = 640;
  mine.height = 480;
  mine.pixelDepth = 32;
  mine.imageDescriptor = 0x18;
  uint8_t bytes[18];
  HeaderBytes(mine, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + 18), built);
  EXPECT_EQ(ColorMapBytes(mine), 14u) << "15-bit entries take two bytes";
}

TEST(Format, ImageTypesAndPixelSizes) {
  struct Case {
    uint8_t stored, base;
    bool runLength;
  };
  // The base type is the stored one with the run-length bit, 8, removed, whether or not the result
  // is a known type: 12 gives 4 and 255 gives 247. Type 8 itself becomes 0 but does not count as
  // run-length coded.
  const Case types[] = {{0, 0, false}, {1, 1, false}, {3, 3, false}, {8, 8, false},
                        {9, 1, true},  {11, 3, true}, {12, 4, true}, {255, 247, true}};
  for (const Case& c : types) {
    EXPECT_EQ(BaseImageType(c.stored), c.base) << int(c.stored);
    EXPECT_EQ(IsRunLength(c.stored), c.runLength) << int(c.stored);
  }
  EXPECT_EQ(static_cast<uint8_t>(ImageType::RunLengthTrueColor),
            static_cast<uint8_t>(ImageType::TrueColor) + kRunLengthFlag);
  // The module's rule and the rounded-up one agree on whole octets only.
  struct Depth {
    uint32_t depth, bytes, roundedUp;
  };
  // One rule divides by eight and drops the rest, the other rounds up. At 15 bits they give 1 and
  // 2, at 255 bits 31 and 32. Choosing the wrong one changes row sizes for depths such as 15.
  const Depth depths[] = {{0, 0, 0},  {1, 0, 1},  {7, 0, 1},  {8, 1, 1},  {15, 1, 2},
                          {16, 2, 2}, {24, 3, 3}, {32, 4, 4}, {33, 4, 5}, {255, 31, 32}};
  for (const Depth& d : depths) {
    EXPECT_EQ(PixelBytes(d.depth), d.bytes) << d.depth;
    EXPECT_EQ(PixelBytesRoundedUp(d.depth), d.roundedUp) << d.depth;
  }
}

TEST(Format, FooterBothWays) {
  uint8_t b[26];
  // All eight offset bytes differ, so a swapped byte order or exchanged extension and developer
  // offsets cannot pass unnoticed.
  FooterBytes(0x01020304, 0xA0B0C0D0, b);
  EXPECT_EQ(Bytes(b, b + 26), tgatest::FooterBytes(0x01020304, 0xA0B0C0D0));
  Footer f = ParseFooter(b);
  EXPECT_TRUE(f.present);
  EXPECT_TRUE(f.dotFollows);
  EXPECT_EQ(f.dot, '.');
  EXPECT_EQ(f.last, 0);
  EXPECT_EQ(f.extensionOffset, 0x01020304u);
  EXPECT_EQ(f.developerOffset, 0xA0B0C0D0u);
  EXPECT_EQ(std::string(kSignature), "TRUEVISION-XFILE");

  // The dot and the final byte are reported but do not decide whether a footer is present. A file
  // with another character after the signature still has its footer honoured.
  Bytes other = tgatest::FooterBytes(0, 0, '!');
  other[25] = 7;
  f = ParseFooter(other.data());
  EXPECT_TRUE(f.present);
  EXPECT_FALSE(f.dotFollows);
  EXPECT_EQ(f.dot, '!');
  EXPECT_EQ(f.last, 7);
  // Bytes 8 to 23 hold the signature, between the two offsets and the dot. Flipping bit 0x20
  // changes the case of a letter, so this also shows that the comparison is case-sensitive and
  // covers every position.
  for (size_t at = 8; at < 24; ++at) {
    Bytes wrong = tgatest::FooterBytes(0, 0);
    wrong[at] ^= 0x20;
    EXPECT_FALSE(ParseFooter(wrong.data()).present) << at;
  }
  // Another signature (the module compares with the copy in its globals).
  const char mine[] = "ABCDEFGHIJKLMNOP";
  // The replacement has sixteen characters like the standard signature. The footer is then
  // recognised only by a caller that passes the same text.
  FooterBytes(1, 2, b, mine);
  EXPECT_TRUE(ParseFooter(b, mine).present);
  EXPECT_FALSE(ParseFooter(b).present);
}

TEST(Format, TrailingAreasInEitherOrder) {
  struct Case {
    uint32_t fileSize, extension, developer;
    uint32_t extensionBytes, developerBytes;
  };
  // The footer starts at 1000 - 26 = 974. With the extension at 700 and the developer area at 500,
  // the first has 974 - 700 = 274 bytes and the second 700 - 500 = 200. An offset of 0 means that
  // the area is absent.
  const Case cases[] = {
      {1000, 0, 0, 0, 0},
      {1000, 0, 500, 0, 474},      // the developer area runs to the footer
      {1000, 700, 500, 274, 200},  // ... or to the extension area
      {1000, 700, 0, 274, 0},
      {1000, 700, 800, 100, 174},  // the other order: the extension area ends first
      {1000, 500, 500, 474, 0},    // one offset: the developer area has no bytes
      {1000, 974, 974, 0, 0},      // both empty, at the footer
      {1000, 974, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.extension << "/" << c.developer);
    const Bytes b = tgatest::FooterBytes(c.extension, c.developer);
    const Footer f = ParseFooter(b.data());
    // A fault converts to true when there is one, so this requires the offsets to be accepted
    // before the areas are computed from them.
    EXPECT_FALSE(CheckFooter(f, c.fileSize));
    const TrailingAreas a = TrailingAreasOf(f, c.fileSize);
    EXPECT_EQ(a.footerOffset, c.fileSize - 26);
    EXPECT_EQ(a.extensionOffset, c.extension);
    EXPECT_EQ(a.developerOffset, c.developer);
    EXPECT_EQ(a.extensionAreaBytes, c.extensionBytes);
    EXPECT_EQ(a.developerAreaBytes, c.developerBytes);
  }
  // Each function takes its own area's offset first, then the other area's, then the footer's. At
  // equal offsets the developer area ends where it starts and the extension area gets everything
  // up to the footer.
  EXPECT_EQ(DeveloperAreaEnd(500, 500, 974), 500u);
  EXPECT_EQ(ExtensionAreaEnd(500, 500, 974), 974u);
  EXPECT_EQ(DeveloperAreaEnd(500, 400, 974), 974u);
  EXPECT_EQ(ExtensionAreaEnd(400, 500, 974), 500u);
  // No footer: no areas.
  EXPECT_EQ(TrailingAreasOf(Footer{}, 1000).footerOffset, 0u);
}

TEST(Format, WhereTheImageDataEnds) {
  // An 8-bit grayscale picture of 4 x 4 (16 bytes raw) from offset 18; the
  // footer at 100.
  Header h{};
  // There is no ID field and no colour map, so the pixels follow the header directly at 18.
  h.imageType = 3;
  h.width = 4;
  h.height = 4;
  h.pixelDepth = 8;
  Header rle = h;
  rle.imageType = 11;
  const Limit footer{100, Area::Footer};
  struct Case {
    const char* what;
    // A reference, so the table entries point at the two headers above, which must stay alive as
    // long as the table.
    const Header& header;
    Limit limit;
    uint32_t developer, extension;
    uint32_t end;
    Area endsAt;
    uint32_t bytes;
  };
  // The data ends at the nearest of the limit and those areas that start at or after 18: an area
  // at 60 leaves 42 bytes, while one at 10 is ignored. On a tie the limit wins over an area, and
  // the developer area over the extension area.
  const Case cases[] = {
      {"no areas", rle, footer, 0, 0, 100, Area::Footer, 82},
      {"no footer", rle, {120, Area::EndOfFile}, 0, 0, 120, Area::EndOfFile, 102},
      {"developer, then extension", rle, footer, 60, 80, 60, Area::DeveloperArea, 42},
      {"extension, then developer", rle, footer, 80, 60, 60, Area::ExtensionArea, 42},
      {"both at one offset", rle, footer, 60, 60, 60, Area::DeveloperArea, 42},
      {"an area where the data starts", rle, footer, 18, 0, 18, Area::DeveloperArea, 0},
      {"an area before the data", rle, footer, 10, 90, 90, Area::ExtensionArea, 72},
      {"an area at the footer", rle, footer, 0, 100, 100, Area::Footer, 82},
      // Raw rows before the footer are read whole where an area points into them ...
      {"raw rows over an area", h, footer, 20, 0, 20, Area::DeveloperArea, 16},
      // ... and where they run past the limit, the area bounds them.
      {"raw rows past the limit", h, {30, Area::Footer}, 20, 0, 20, Area::DeveloperArea, 2},
      {"raw rows after the area", h, footer, 0, 60, 60, Area::ExtensionArea, 42},
  };
  // For raw rows the end and the byte count can disagree. The 16 bytes run to 34, before the
  // footer at 100, so all 16 are read although an area starts at 20. With the limit at 30 they no
  // longer fit, and 20 - 18 = 2 bytes remain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageDataArea d = ImageDataAreaOf(c.header, c.limit, c.developer, c.extension);
    EXPECT_EQ(d.start, 18u);
    EXPECT_EQ(d.end, c.end);
    EXPECT_EQ(d.endsAt, c.endsAt);
    EXPECT_EQ(d.bytes, c.bytes);
  }
  EXPECT_EQ(LimitOf(1000, true).offset, 974u);
  EXPECT_EQ(LimitOf(1000, true).area, Area::Footer);
  EXPECT_EQ(LimitOf(1000, false).offset, 1000u);
  EXPECT_EQ(LimitOf(1000, false).area, Area::EndOfFile);
}

TEST(Format, WrittenFileLayout) {
  struct Case {
    const char* what;
    uint32_t colorMapBytes;
    // Kept in 64 bits so that the product of rows and row size reaches the planner unshortened;
    // the last case depends on it.
    uint64_t imageDataBytes;
    uint32_t resources;
    uint32_t developerDir, developerBytes, resourcesOffset, footer, fileSize;
    bool fits;
  };
  // Without resources no developer area is written, and the footer follows the pixels: 18 + 150 =
  // 168, and 168 + 26 = 194 bytes in all. With 100 bytes of resources, 14 bytes of directory come
  // first, so the resources start at 182 and the footer at 282.
  const Case cases[] = {
      {"RGB 10 x 5", 0, 150, 0, 168, 0, 0, 168, 194, true},
      {"with 100 bytes of resources", 0, 150, 100, 168, 114, 182, 282, 308, true},
      {"indexed 10 x 10", 768, 100, 0, 886, 0, 0, 886, 912, true},
      {"the largest file", 0, 0x7FFFFFFFu - 18 - 26, 0, 0x7FFFFFFFu - 26, 0, 0, 0x7FFFFFFFu - 26,
       0x7FFFFFFFu, true},
      {"a byte more", 0, 0x7FFFFFFFu - 18 - 25, 0, 0x7FFFFFFFu - 25, 0, 0, 0x7FFFFFFFu - 25,
       0x80000000u, false},
      // A product past 32 bits does not fit, whatever its low bits.
      {"rows past 2^32 bytes", 0, (uint64_t{1} << 32) + 100, 0, 118, 0, 0, 118, 144, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 32-bit results are still filled in when the file does not fit. In the last case they
    // look harmless, with a size of 144, so a caller has to test the fits flag before using any of
    // them.
    const WrittenFile w = PlanWrittenFile(c.colorMapBytes, c.imageDataBytes, c.resources);
    EXPECT_EQ(w.imageDataOffset, 18 + c.colorMapBytes);
    EXPECT_EQ(w.developerDirOffset, c.developerDir);
    EXPECT_EQ(w.developerAreaBytes, c.developerBytes);
    EXPECT_EQ(w.resourcesOffset, c.resourcesOffset);
    EXPECT_EQ(w.footerOffset, c.footer);
    EXPECT_EQ(w.fileSize, c.fileSize);
    EXPECT_EQ(w.fits, c.fits);
  }
}

// ---- faults ------------------------------------------------------------------

using tgatest::BuildTga;
using tgatest::TgaHeader;

TEST(Format, EveryFaultWithItsNumbers) {
  // Each sample file brings its expected fault and numbers with it, so a new kind of fault is
  // covered by adding a sample to that list.
  for (const tgatest::FaultFile& c : tgatest::FaultFiles()) {
    SCOPED_TRACE(c.what);
    const FileCheck check = CheckFile(PartsOf(c.file.data(), c.file.size()));
    const Fault& f = check.fault;
    // Names are compared instead of enum values so that a failure prints readable text. Wrapping
    // one side in a string makes this a comparison of characters, not of pointers.
    EXPECT_EQ(FaultName(f.kind), std::string(FaultName(c.kind)));
    // A file without a fault has no numbers to compare.
    if (c.kind == FaultKind::None) continue;
    EXPECT_EQ(f.value, c.value);
    EXPECT_EQ(f.offset, c.offset);
    EXPECT_EQ(f.limit, c.limit);
    EXPECT_EQ(f.limitArea, c.limitArea);
  }
}

TEST(Format, FileSizesAndHostModes) {
  struct Size {
    uint64_t size;
    FaultKind kind;
  };
  // Both bounds are inclusive: a bare 18-byte header has an acceptable size, and so does
  // 0x7FFFFFFF. The larger sizes are reported in full, 2 to the power of 40 included, so the value
  // must not be cut to 32 bits.
  for (const Size& c :
       {Size{0, FaultKind::FileShorterThanHeader}, Size{17, FaultKind::FileShorterThanHeader},
        Size{18, FaultKind::None}, Size{0x7FFFFFFF, FaultKind::None},
        Size{0x80000000, FaultKind::FileTooLarge},
        Size{uint64_t{1} << 40, FaultKind::FileTooLarge}}) {
    const Fault f = CheckFileSize(c.size);
    EXPECT_EQ(f.kind, c.kind) << c.size;
    if (f) {
      EXPECT_EQ(f.value, c.size);
    }
  }
  // A host that takes no indexed pictures refuses a colour-mapped file, after
  // every check of the file itself.
  TgaHeader mapped;
  mapped.imageType = 1;
  mapped.pixelDepth = 8;
  mapped.colorMapType = 1;
  mapped.colorMapLength = 2;
  mapped.colorMapEntrySize = 24;
  // Two map entries of 24 bits need 6 bytes, which are followed by a single pixel index. The file
  // has to be sound, or an earlier fault would hide the one about the host.
  const Bytes file = BuildTga(mapped, Bytes(6, 1), {0});
  const FileParts parts = PartsOf(file.data(), file.size());
  // Bit n of the mask stands for host mode n. The refusal reports the number of the mode that was
  // needed, here 2 for an indexed picture, not the mask.
  const uint16_t rgbOnly = 1 << 3, all = (1 << 1) | (1 << 2) | (1 << 3);
  Fault f = CheckFile(parts, &rgbOnly).fault;
  EXPECT_EQ(f.kind, FaultKind::HostModeRefused);
  EXPECT_EQ(f.value, 2u);
  EXPECT_FALSE(CheckFile(parts, &all).fault);
  EXPECT_EQ(CheckHostMode(HostMode::Grayscale, 1 << 1).kind, FaultKind::None);
  // The mask accepts every mode but RGB, which shows that the bit of the mode itself decides and
  // not whether the mask is empty.
  EXPECT_EQ(CheckHostMode(HostMode::Rgb, 0x7FFF & ~(1 << 3)).kind, FaultKind::HostModeRefused);
}

TEST(Format, FaultClasses) {
  // The module's codes: unsupported pictures are bad parameters, every other
  // fault a file it cannot read.
  const FaultKind unsupported[] = {FaultKind::ColorMappedWithoutMap, FaultKind::ColorMappedDepth,
                                   FaultKind::TrueColorDepth, FaultKind::GrayscaleDepth,
                                   FaultKind::HostModeRefused};
  // Walks the kinds by number, so their values must be contiguous and RunLengthRunsOut must stay
  // the last. A kind added after it would escape both the class check and the name check.
  for (int k = 1; k <= static_cast<int>(FaultKind::RunLengthRunsOut); ++k) {
    const auto kind = static_cast<FaultKind>(k);
    bool isUnsupported = false;
    for (FaultKind u : unsupported) isUnsupported |= u == kind;
    EXPECT_EQ(ClassOf(kind), isUnsupported ? FaultClass::Unsupported : FaultClass::Unreadable)
        << FaultName(kind);
    EXPECT_NE(std::string(FaultName(kind)), "unknown");
  }
  EXPECT_EQ(ClassOf(FaultKind::None), FaultClass::None);
}

// ---- extension area and developer entries ------------------------------------

TEST(Format, ExtensionFields) {
  // The fields that are not set here keep the builder's defaults, and the checks compare against
  // this same structure instead of repeating those values.
  tgatest::ExtensionFields in;
  in.colorCorrectionOffset = 1000;
  in.postageStampOffset = 2000;
  in.scanLineOffset = 3000;
  in.author = std::string(40, 'A');  // fills its field but for the NUL
  const Bytes b = tgatest::ExtensionBytes(in);
  ASSERT_EQ(b.size(), kExtensionAreaBytes);
  const ExtensionFields x = ParseExtension(b.data());
  // A parsed text field is a view of its bytes and need not end in a NUL, so the string is built
  // from the pointer and the measured length.
  auto text = [](const TextField& t) {
    return std::string(reinterpret_cast<const char*>(t.bytes.data), t.Length());
  };
  EXPECT_EQ(x.size, 495);
  EXPECT_EQ(text(x.author), in.author);
  EXPECT_TRUE(x.author.Terminated());
  for (int line = 0; line < 4; ++line) EXPECT_EQ(text(x.comments[line]), in.comments[line]);
  EXPECT_EQ(x.month, in.month);
  EXPECT_EQ(x.day, in.day);
  EXPECT_EQ(x.year, in.year);
  EXPECT_EQ(x.hour, in.hour);
  EXPECT_EQ(x.minute, in.minute);
  EXPECT_EQ(x.second, in.second);
  EXPECT_EQ(text(x.jobName), in.jobName);
  EXPECT_EQ(x.jobHours, in.jobHours);
  EXPECT_EQ(x.jobMinutes, in.jobMinutes);
  EXPECT_EQ(x.jobSeconds, in.jobSeconds);
  EXPECT_EQ(text(x.software), in.software);
  EXPECT_EQ(x.softwareVersion, in.version);
  EXPECT_EQ(x.versionLetter, in.versionLetter);
  EXPECT_EQ(x.keyColor, in.keyColor);
  EXPECT_EQ(x.aspectNumerator, in.aspectNumerator);
  EXPECT_EQ(x.aspectDenominator, in.aspectDenominator);
  EXPECT_EQ(x.gammaNumerator, in.gammaNumerator);
  EXPECT_EQ(x.gammaDenominator, in.gammaDenominator);
  EXPECT_EQ(x.colorCorrectionOffset, 1000u);
  EXPECT_EQ(x.postageStampOffset, 2000u);
  EXPECT_EQ(x.scanLineOffset, 3000u);
  EXPECT_EQ(x.attributesType, in.attributesType);
  // A field without its NUL: the whole width is its text.
  Bytes unterminated = b;
  // The author field takes bytes 2 to 42, right after the two-byte size. Overwriting all 41, its
  // NUL included, shows that the length stops at the field's width and does not run on into the
  // comments.
  for (size_t i = 2; i < 43; ++i) unterminated[i] = 'Z';
  const ExtensionFields u = ParseExtension(unterminated.data());
  EXPECT_EQ(u.author.Length(), 41u);
  EXPECT_FALSE(u.author.Terminated());
}

TEST(Format, DeveloperEntries) {
  const DeveloperEntry e{20, 0x11223344, 0xA0B0C0D0};
  uint8_t b[10];
  DeveloperEntryBytes(e, b);
  // An entry is ten bytes: a two-byte tag, then offset and size at four bytes each, all with the
  // low byte first.
  EXPECT_EQ(Bytes(b, b + 10), (Bytes{20, 0, 0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0}));
  const DeveloperEntry back = ParseDeveloperEntry(b);
  EXPECT_EQ(back.tag, 20);
  EXPECT_EQ(back.offset, e.offset);
  EXPECT_EQ(back.size, e.size);
  // The entries follow a two-byte count, so entry i lies at the directory's offset + 2 + 10 * i.
  // For the fourth entry of a directory at 100 that is 100 + 2 + 30 = 132.
  EXPECT_EQ(DeveloperEntryOffset(100, 0), 102u);
  EXPECT_EQ(DeveloperEntryOffset(100, 3), 132u);
  struct Count {
    uint16_t stored, walked;
  };
  // The count behaves as a signed 16-bit number: from 0x8000 on it is negative and no entry is
  // walked, while 0x7FFF is still taken in full.
  for (const Count& c :
       {Count{0, 0}, Count{1, 1}, Count{0x7FFF, 0x7FFF}, Count{0x8000, 0}, Count{0xFFFF, 0}})
    EXPECT_EQ(DeveloperEntriesWalked(c.stored), c.walked) << c.stored;
}

TEST(Format, ExtensionFieldsWrittenBackAreTheBytesParsed) {
  // Any 495 bytes, parsed and written again, come back byte for byte: the
  // text fields' bytes after their NUL included.
  std::mt19937 random(495);
  for (int round = 0; round < 20; ++round) {
    uint8_t bytes[kExtensionAreaBytes];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % (round < 10 ? 256 : 3));
    uint8_t again[kExtensionAreaBytes];
    ExtensionBytes(ParseExtension(bytes), again);
    ASSERT_EQ(Bytes(bytes, bytes + sizeof bytes), Bytes(again, again + sizeof again)) << round;
  }
  // Fields from the caller's own text: a short one is ended by zeros, a long
  // one cut at its width.
  const Bytes stored = tgatest::ExtensionBytes({});
  ExtensionFields x = ParseExtension(stored.data());
  const std::string shortText = "Ann", longText(60, 'L');
  x.author = {{reinterpret_cast<const uint8_t*>(shortText.data()), shortText.size()}};
  x.software = {{reinterpret_cast<const uint8_t*>(longText.data()), longText.size()}};
  x.comments[2] = {{nullptr, 0}};
  x.attributesType = static_cast<uint8_t>(AttributesType::Premultiplied);
  x.scanLineOffset = 0x01020304;
  uint8_t out[kExtensionAreaBytes];
  ExtensionBytes(x, out);
  const ExtensionFields y = ParseExtension(out);
  auto text = [](const TextField& t) {
    return std::string(reinterpret_cast<const char*>(t.bytes.data), t.Length());
  };
  EXPECT_EQ(text(y.author), "Ann");
  for (size_t i = 3; i < kExtensionTextBytes; ++i) EXPECT_EQ(y.author.bytes.data[i], 0) << i;
  EXPECT_EQ(text(y.software), std::string(kExtensionTextBytes, 'L'));
  EXPECT_FALSE(y.software.Terminated());
  EXPECT_EQ(text(y.comments[2]), "");
  EXPECT_EQ(text(y.comments[3]), "last line");
  EXPECT_EQ(y.attributesType, 4);
  EXPECT_EQ(y.scanLineOffset, 0x01020304u);
  EXPECT_EQ(y.keyColor, 0x80FF4020u);
}

TEST(Format, DeveloperDirectoryBothWays) {
  const DeveloperEntry entries[3] = {{20, 60, 100}, {7000, 160, 3}, {1, 0, 0}};
  ASSERT_EQ(DeveloperDirectoryBytes(3), 32u);
  ASSERT_EQ(DeveloperDirectoryBytes(0), 2u);
  Bytes b(32, 0xEE);
  WriteDeveloperDirectory(entries, 3, b.data());
  EXPECT_EQ(ReadLe16(b.data()), 3);
  for (uint32_t i = 0; i < 3; ++i) {
    const DeveloperEntry e = ParseDeveloperEntry(b.data() + DeveloperEntryOffset(0, i));
    EXPECT_EQ(e.tag, entries[i].tag);
    EXPECT_EQ(e.offset, entries[i].offset);
    EXPECT_EQ(e.size, entries[i].size);
  }
}

TEST(Format, StampAndScanLineLayouts) {
  const uint8_t head[2] = {64, 48};
  const StampSize s = ParseStampSize(head);
  EXPECT_EQ(s.width, 64);
  EXPECT_EQ(s.height, 48);
  EXPECT_EQ(PostageStampBytes(s, 24), 2u + 64 * 48 * 3);
  EXPECT_EQ(PostageStampBytes(s, 15), 2u + 64 * 48 * 2);
  EXPECT_EQ(PostageStampBytes({0, 9}, 32), 2u);
  // Pixel (1, 0), the top row's second, of a 3 x 2 picture in each order.
  struct Order {
    uint8_t descriptor;
    uint64_t index;
  };
  for (const Order& o : {Order{0x00, 4}, Order{0x10, 4}, Order{0x20, 1}, Order{0x30, 1}})
    EXPECT_EQ(StoredPixelIndex(1, 0, 3, 2, o.descriptor), o.index) << int{o.descriptor};
  EXPECT_EQ(StoredPixelIndex(0, 1, 3, 2, 0x10), 2u);  // bottom-right first: bottom row, last
  EXPECT_EQ(StoredPixelIndex(2, 1, 3, 2, 0x20), 5u);
  EXPECT_EQ(ScanLineTableBytes(768), 3072u);
  EXPECT_EQ(RawRowOffset(100, 30, 4), 220u);
}

TEST(Format, RowStartsOfRunLengthDataInPiecesOfAnySize) {
  // 5 pixels a row of 2 bytes, 3 rows: a run of 5; a raw packet of 2 and a
  // run of 3; raw of 5.
  const Bytes data = {0x84, 1, 2, 0x01, 1, 2, 3, 4, 0x82, 9, 9,
                      0x04, 1, 2, 3,    4, 5, 6, 7, 8,    9, 10};
  const std::vector<uint64_t> want = {0, 3, 11};
  for (size_t piece = 1; piece <= data.size(); ++piece) {
    RowStartWalker walk(2, 5, 3);
    std::vector<uint64_t> got(3, 99);
    for (size_t at = 0; at < data.size(); at += piece)
      walk.Walk(data.data() + at, std::min(piece, data.size() - at),
                [&got](uint32_t row, uint64_t offset) { got[row] = offset; });
    EXPECT_TRUE(walk.Done()) << piece;
    EXPECT_FALSE(walk.Crossed()) << piece;
    EXPECT_EQ(got, want) << piece;
  }
  // A run of 6 crosses the first row's end: no row but the first has a start.
  const Bytes crossing = {0x85, 1, 2, 0x03, 1, 2, 3, 4, 5, 6, 7, 8};
  RowStartWalker walk(2, 5, 2);
  int starts = 0;
  walk.Walk(crossing.data(), crossing.size(), [&starts](uint32_t, uint64_t) { ++starts; });
  EXPECT_TRUE(walk.Crossed());
  EXPECT_FALSE(walk.Done());
  EXPECT_EQ(starts, 0);
  // Data that ends early leaves the walk short of its rows.
  RowStartWalker cut(2, 5, 3);
  cut.Walk(data.data(), 8, [](uint32_t, uint64_t) {});
  EXPECT_FALSE(cut.Done());
  EXPECT_FALSE(cut.Crossed());
}

TEST(Format, RewrittenFileLayout) {
  // Nothing to add: the module's own layout without its developer area.
  RewrittenFile r = PlanRewrittenFile({0, 768, 100, 0, 0, false, false, 0, 0});
  EXPECT_EQ(r.imageDataOffset, 786u);
  EXPECT_EQ(r.developerDirOffset, 0u);
  EXPECT_EQ(r.extensionOffset, 0u);
  EXPECT_EQ(r.footerOffset, 886u);
  EXPECT_EQ(r.fileSize, 912u);
  EXPECT_TRUE(r.fits);
  // Everything: ID 10, data 150, two entries (22 bytes) and 40 bytes of
  // fields, the extension area, colour correction, a stamp of 50, a table of 20.
  r = PlanRewrittenFile({10, 0, 150, 2, 40, true, true, 50, 20});
  EXPECT_EQ(r.imageDataOffset, 28u);
  EXPECT_EQ(r.developerDirOffset, 178u);
  EXPECT_EQ(r.developerFieldsOffset, 200u);
  EXPECT_EQ(r.extensionOffset, 240u);
  EXPECT_EQ(r.colorCorrectionOffset, 735u);
  EXPECT_EQ(r.postageStampOffset, 2783u);
  EXPECT_EQ(r.scanLineOffset, 2833u);
  EXPECT_EQ(r.footerOffset, 2853u);
  EXPECT_EQ(r.fileSize, 2879u);
  // The tables only with an extension area; no stamp, no offset.
  r = PlanRewrittenFile({0, 0, 150, 0, 0, true, false, 0, 20});
  EXPECT_EQ(r.postageStampOffset, 0u);
  EXPECT_EQ(r.colorCorrectionOffset, 0u);
  EXPECT_EQ(r.scanLineOffset, 18u + 150 + 495);
  // Past 2^31 - 1 bytes it does not fit.
  r = PlanRewrittenFile({255, 0, kLargestFileBytes - 300, 0, 0, true, false, 0, 0});
  EXPECT_FALSE(r.fits);
  r = PlanRewrittenFile({0, 0, kLargestFileBytes - 18 - 26, 0, 0, false, false, 0, 0});
  EXPECT_TRUE(r.fits);
}

// ---- run-length packets ------------------------------------------------------

TEST(Format, PacketHeaders) {
  struct Case {
    uint8_t byte;
    bool run;
    uint32_t count, bytesAt3;
  };
  // The top bit marks a run, and the low seven bits hold the pixel count less one. With 3-byte
  // pixels, 0x7F is a raw packet of 128 pixels and 1 + 128 * 3 = 385 bytes, while 0xFF covers as
  // many pixels in 4 bytes.
  for (const Case& c :
       {Case{0x00, false, 1, 4}, Case{0x7F, false, 128, 385}, Case{0x80, true, 1, 4},
        Case{0xFF, true, 128, 4}, Case{0x81, true, 2, 4}, Case{0x02, false, 3, 10}}) {
    const PacketHeader p = ParsePacketHeader(c.byte);
    EXPECT_EQ(p.run, c.run) << int(c.byte);
    EXPECT_EQ(p.count, c.count) << int(c.byte);
    EXPECT_EQ(PacketBytes(p, 3), c.bytesAt3) << int(c.byte);
    // Building the header byte again from the kind and the count must return the original.
    EXPECT_EQ(p.run ? RunPacketByte(p.count) : RawPacketByte(p.count), c.byte);
  }
}

struct Walked {
  PacketCounts counts;
  Bytes visits;  // each visit: its count, then the pixel's bytes
  size_t taken = 0;
};

// Walks `data` in pieces of `piece` bytes, keeping what a piece leaves as a
// caller does.
Walked WalkInPieces(const Bytes& data, uint32_t b, uint32_t width, uint64_t pixels, size_t piece) {
  // The walker carries its position in the image from one piece to the next, so one walker serves
  // the whole stream. The bytes it has not used are the caller's to keep.
  PacketWalker walker(b, width, pixels);
  Walked w;
  Bytes pending;
  size_t next = 0;
  while (!walker.Done()) {
    const size_t n = std::min(piece, data.size() - next);
    // The data has run out before the image was full. Leaving the loop here is what lets the cases
    // with missing pixels end.
    if (n == 0) break;
    pending.insert(pending.end(), data.begin() + static_cast<ptrdiff_t>(next),
                   data.begin() + static_cast<ptrdiff_t>(next + n));
    next += n;
    // The walker returns how many bytes it used. A packet header whose pixel value has not arrived
    // yet may stay behind, and is offered again together with the next piece.
    const size_t took =
        walker.Walk(pending.data(), pending.size(), [&](const uint8_t* p, uint64_t count) {
          w.visits.push_back(static_cast<uint8_t>(count));
          w.visits.insert(w.visits.end(), p, p + b);
        });
    w.taken += took;
    // Only the used bytes are dropped. Clearing the whole buffer would lose the start of a pixel
    // that is split between two pieces.
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(took));
  }
  // Whether a packet is cut short can be settled only once no more bytes will come, so the counts
  // are read after this call.
  walker.Finish();
  w.counts = walker.counts();
  return w;
}

TEST(Format, PacketWalks) {
  struct Case {
    const char* what;
    Bytes data;
    uint32_t b, width;
    uint64_t pixels;
    uint64_t found, packets, crossing, firstCrossingRow, excess, end;
    bool truncated;
  };
  // In the first case 0xFF announces 128 pixels where 64 are needed, so 64 are in excess. For a
  // cut packet the end is where it would have stopped: 0x81 with 3-byte pixels ends at 4 although
  // only 2 bytes exist. Pixels past the image do not by themselves make a packet a crossing one.
  const Case cases[] = {
      {"one run for a whole narrow image", {0xFF, 7}, 1, 2, 64, 64, 1, 1, 0, 64, 2, false},
      {"a raw packet across a row", {4, 1, 2, 3, 4, 5, 0, 6}, 1, 3, 6, 6, 2, 1, 0, 0, 8, false},
      {"rows of their own", {0x82, 9, 0x82, 8}, 1, 3, 6, 6, 2, 0, 0, 0, 4, false},
      {"a run across a row", {0x00, 1, 0x82, 2, 0x81, 3}, 1, 2, 6, 6, 3, 1, 0, 0, 6, false},
      {"3-byte pixels", {0x81, 1, 2, 3, 0, 4, 5, 6}, 3, 3, 3, 3, 2, 0, 0, 0, 8, false},
      {"data that stops between packets", {0x81, 1, 2, 3}, 3, 2, 4, 2, 1, 0, 0, 0, 4, false},
      {"data cut inside a run's value", {0x81, 1}, 3, 2, 4, 0, 1, 0, 0, 0, 4, true},
      {"data cut inside a raw packet", {0x03, 1, 2, 3}, 1, 2, 4, 3, 1, 0, 0, 0, 5, true},
      {"a raw packet past the last pixel", {0x04, 1, 2, 3, 4, 5}, 1, 2, 2, 2, 1, 0, 0, 3, 6, false},
      {"no pixels", {0x81, 1}, 1, 2, 0, 0, 0, 0, 0, 0, 0, false},
      {"no data", {}, 1, 2, 4, 0, 0, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One more than the data's length hands everything over at once, and keeps the piece size
    // above zero when there is no data.
    const Walked whole = WalkInPieces(c.data, c.b, c.width, c.pixels, c.data.size() + 1);
    const PacketCounts& k = whole.counts;
    EXPECT_EQ(k.pixelsNeeded, c.pixels);
    EXPECT_EQ(k.pixelsFound, c.found);
    EXPECT_EQ(k.packets, c.packets);
    EXPECT_EQ(k.crossingPackets, c.crossing);
    EXPECT_EQ(k.firstCrossingRow, c.firstCrossingRow);
    EXPECT_EQ(k.excessPixels, c.excess);
    EXPECT_EQ(k.end, c.end);
    EXPECT_EQ(k.truncatedPacket, c.truncated);
    // An image is complete when enough pixels were found and no packet was cut; pixels in excess
    // do not matter.
    EXPECT_EQ(k.Complete(), c.found >= c.pixels && !c.truncated);
    // In pieces of any size the walk finds the same, and visits the same pixels.
    for (size_t piece = 1; piece <= c.data.size(); ++piece) {
      const Walked w = WalkInPieces(c.data, c.b, c.width, c.pixels, piece);
      EXPECT_EQ(w.visits, whole.visits) << "pieces of " << piece;
      EXPECT_EQ(w.counts.pixelsFound, k.pixelsFound) << "pieces of " << piece;
      EXPECT_EQ(w.counts.packets, k.packets) << "pieces of " << piece;
      EXPECT_EQ(w.counts.crossingPackets, k.crossingPackets) << "pieces of " << piece;
      EXPECT_EQ(w.counts.end, k.end) << "pieces of " << piece;
      EXPECT_EQ(w.counts.truncatedPacket, k.truncatedPacket) << "pieces of " << piece;
      EXPECT_EQ(w.taken, whole.taken) << "pieces of " << piece;
    }
  }
  // What a walk visits: a run once, with the count of its pixels in the image.
  const Walked w = WalkInPieces({0x82, 9, 0x01, 4, 5}, 1, 4, 4, 100);
  // The run of three is visited once as 3, 9, while the raw packet's two pixels are visited
  // separately as 1, 4 and 1, 5.
  EXPECT_EQ(w.visits, (Bytes{3, 9, 1, 4, 1, 5}));
}

// ---- pixels ------------------------------------------------------------------

TEST(Format, SixteenBitColour) {
  struct Case {
    uint8_t b0, b1, r, g, b;
  };
  // The low byte comes first, and the word holds blue in its lowest five bits, then green, then
  // red. The value 16 in blue becomes 128 + 4 = 132. The top bit has no effect on the colour, as
  // 0x8000 gives black.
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
  // The top three bits are repeated at the bottom, so 31 becomes 248 + 7 = 255 and the full range
  // is reached. A plain shift would leave white at 248.
  for (uint32_t c = 0; c < 32; ++c) EXPECT_EQ(Expand5(c), (c << 3) | (c >> 2));
  // Packing keeps each component's top five bits.
  EXPECT_EQ(Pack16(255, 255, 255, false), 0x7FFF);
  EXPECT_EQ(Pack16(255, 255, 255, true), 0xFFFF);
  // Eight is the smallest component that survives packing: 8 >> 3 is 1, which lands in bit 10 for
  // red and in bit 5 for green.
  EXPECT_EQ(Pack16(8, 0, 0, false), 0x0400);
  EXPECT_EQ(Pack16(0, 8, 0, false), 0x0020);
  EXPECT_EQ(Pack16(0, 64, 0, false), 0x0100);
  // All 65536 words are tried. Unpacking drops the top bit, so it is handed to the packer
  // separately; the other fifteen must come back from the colours alone.
  for (uint32_t v = 0; v < 0x10000; ++v) {
    uint8_t rgb[3];
    Unpack16(static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), rgb);
    ASSERT_EQ(Pack16(rgb[0], rgb[1], rgb[2], (v & 0x8000) != 0), v);
  }
}

TEST(Format, ColourMapEntries) {
  struct Case {
    uint8_t size;
    Bytes entry;
    bool known;
    uint8_t r, g, b, a;
  };
  // Longer entries are stored as blue, green, red and then alpha, hence the reversed order in the
  // results. At 16 bits the top bit alone decides the alpha: 0xFC00 is opaque red, and 0x7C00 the
  // same red with alpha 0.
  const Case cases[] = {
      {15, {0x00, 0xFC}, true, 255, 0, 0, 255},  // 15 bits: no alpha, bit 15 ignored
      {16, {0x00, 0xFC}, true, 255, 0, 0, 255},
      {16, {0x00, 0x7C}, true, 255, 0, 0, 0},
      {24, {1, 2, 3}, true, 3, 2, 1, 255},
      {32, {1, 2, 3, 4}, true, 3, 2, 1, 4},
      {8, {1}, false, 0, 0, 0, 0},
      {0, {}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Bytes e = c.entry;
    // Padded to four bytes so that even the empty entry gives the function a readable address,
    // whatever size it is told.
    e.resize(4, 0);
    Rgba out{};
    EXPECT_EQ(ExpandColorMapEntry(e.data(), c.size, &out), c.known) << int(c.size);
    // For an unsupported entry size only the false result counts, and the output colour is not
    // looked at.
    if (!c.known) continue;
    EXPECT_EQ(out.red, c.r) << int(c.size);
    EXPECT_EQ(out.green, c.g) << int(c.size);
    EXPECT_EQ(out.blue, c.b) << int(c.size);
    EXPECT_EQ(out.alpha, c.a) << int(c.size);
  }
}

}  // namespace
