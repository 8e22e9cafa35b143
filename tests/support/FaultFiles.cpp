/*
 * Builds a table of small TGA files in memory, each paired with the fault expected for it and that
 * fault's numbers. Many rows start from one sound 2 x 2 picture or its colour-mapped variant, then
 * change a header field, cut the data short, or append areas and a footer whose offsets clash. The
 * expected numbers are byte positions worked out by hand from the sizes built here, so a change to
 * the base picture means working them out again.
 */
#include "support/FaultFiles.h"

namespace tgatest {

namespace {

using tgaformat::Area;
using tgaformat::FaultKind;

// Takes `file` by value, so a shared base such as `image` stays as it was. An offset of 0 is the
// format's way of saying that the area is absent.
Bytes WithFooter(Bytes file, uint32_t extension, uint32_t developer, uint8_t dot = '.') {
  Append(file, FooterBytes(extension, developer, dot));
  return file;
}

}  // namespace

std::vector<FaultFile> FaultFiles() {
  TgaHeader rgb;
  rgb.width = 2;
  rgb.height = 2;
  const Bytes pixels(12, 7);
  const Bytes image = BuildTga(rgb, {}, pixels);  // 30 bytes
  // The 12 pixel bytes stay whatever `change` does, so they may no longer fit the header; the row
  // then expects the header's fault, not one about the data.
  auto header = [&](auto change) {
    TgaHeader h = rgb;
    change(h);
    return BuildTga(h, {}, pixels);
  };
  TgaHeader mapped = rgb;
  mapped.imageType = 1;
  mapped.pixelDepth = 8;
  mapped.colorMapType = 1;
  mapped.colorMapLength = 4;
  mapped.colorMapEntrySize = 24;
  auto indexed = [&](auto change) {
    TgaHeader h = mapped;
    change(h);
    // The map is sized from the changed header, so it holds the entries claimed: 4 of 24 bits give
    // (24 + 7) / 8 * 4 = 12 bytes. The 4 bytes after it are one 8-bit index per pixel.
    return BuildTga(
        h, Bytes(h.colorMapType == 1 ? (h.colorMapEntrySize + 7) / 8 * h.colorMapLength : 0, 9),
        Bytes(4, 1));
  };
  using K = FaultKind;
  const Area eof = Area::EndOfFile, foot = Area::Footer;
  std::vector<FaultFile> t;
  t.push_back({"a sound file", image, K::None, 0, 0, 0, eof});
  t.push_back({"an empty file", {}, K::FileShorterThanHeader, 0, 0, 0, eof});
  t.push_back({"17 bytes", Bytes(17, 1), K::FileShorterThanHeader, 17, 0, 0, eof});
  t.push_back({"a footer without its dot", WithFooter(image, 0, 0, '!'), K::FooterWithoutDot, '!',
               0, 0, eof});
  // The footer starts at 30, where the picture ends, so 31 is one byte too far.
  t.push_back({"an extension area past the footer", WithFooter(image, 31, 0),
               K::ExtensionPastFooter, 0, 31, 30, foot});
  t.push_back({"a developer directory past the footer", WithFooter(image, 0, 0xFFFFFF00),
               K::DeveloperPastFooter, 0, 0xFFFFFF00, 30, foot});
  t.push_back({"an extension area at 2^32 - 1", WithFooter(image, 0xFFFFFFFF, 0),
               K::ExtensionPastFooter, 0, 0xFFFFFFFF, 30, foot});
  t.push_back({"both past the footer: the extension area is named", WithFooter(image, 40, 50),
               K::ExtensionPastFooter, 0, 40, 30, foot});
  {
    Bytes f = image;
    PutLe16(f, 2);
    PutLe16(f, 7);  // another tag first: skipped
    PutLe32(f, 0);
    // This size would run past the end too, so the row also shows that an entry's tag is looked at
    // before its extent.
    PutLe32(f, 0xFFFFFFFF);
    PutLe16(f, 20);
    PutLe32(f, 42);
    // The directory takes 2 + 2 * 10 bytes from 30, so the footer starts at 52 and the file ends
    // at 78, the limit below. 42 + 0x7FFFFFF0 is 0x8000001A, more than a signed 32-bit integer
    // holds.
    PutLe32(f, 0x7FFFFFF0);
    t.push_back({"a resource field past the end", WithFooter(f, 0, 30), K::ResourcesPastEnd,
                 0x7FFFFFF0, 42, 78, eof});
  }
  {
    // A directory longer than the file: its entries past the end read as zeros.
    Bytes f = image;
    PutLe16(f, 1000);
    PutLe16(f, 7);
    PutLe32(f, 0);
    PutLe32(f, 0);
    t.push_back({"a directory longer than the file", WithFooter(f, 0, 30), K::None, 0, 0, 0, eof});
  }
  {
    // The developer area has no bytes (the extension area starts there): the
    // directory is not read, so its field is not checked.
    Bytes f = image;
    PutLe16(f, 1);
    PutLe16(f, 20);
    PutLe32(f, 42);
    // The same oversized field as above, which would be a fault if the directory were read.
    PutLe32(f, 0x7FFFFFF0);
    t.push_back(
        {"a directory in an area of no bytes", WithFooter(f, 30, 30), K::None, 0, 0, 0, eof});
  }
  t.push_back({"colour map type 2", header([](TgaHeader& h) { h.colorMapType = 2; }),
               K::ColorMapTypeUnknown, 2, 0, 0, eof});
  t.push_back({"image type 0", header([](TgaHeader& h) { h.imageType = 0; }), K::ImageTypeUnknown,
               0, 0, 0, eof});
  // 8 is the run-length bit with no base type, and 12 is that bit over type 4.
  t.push_back({"image type 8", header([](TgaHeader& h) { h.imageType = 8; }), K::ImageTypeUnknown,
               8, 0, 0, eof});
  t.push_back({"image type 12", header([](TgaHeader& h) { h.imageType = 12; }), K::ImageTypeUnknown,
               12, 0, 0, eof});
  t.push_back(
      {"width 0", header([](TgaHeader& h) { h.width = 0; }), K::WidthOutOfRange, 0, 0, 0, eof});
  // With bit 15 set, 40000 is -25536 as a signed 16-bit number; the value expected is still the
  // unsigned one.
  t.push_back({"height 40000", header([](TgaHeader& h) { h.height = 40000; }), K::HeightOutOfRange,
               40000, 0, 0, eof});
  // The file lacks the 120000 bytes such a map needs, yet the length is expected to be reported
  // before the map's extent.
  t.push_back({"a map length with bit 15", header([](TgaHeader& h) {
                 h.colorMapType = 1;
                 h.colorMapLength = 40000;
                 h.colorMapEntrySize = 24;
               }),
               K::ColorMapTooLong, 40000, 0, 0, eof});
  {
    TgaHeader longId = rgb;
    longId.idLength = 255;
    Bytes f = HeaderBytes(longId);
    f.resize(28, 'I');
    t.push_back({"an image ID past the end", f, K::ImageIdPastLimit, 255, 18, 28, eof});
    // The ID would end at 28, well inside the file, but the footer already starts at 18 and so
    // sets the limit.
    TgaHeader shortId = rgb;
    shortId.idLength = 10;
    t.push_back({"an image ID into the footer", WithFooter(HeaderBytes(shortId), 0, 0),
                 K::ImageIdPastLimit, 10, 18, 18, foot});
  }
  t.push_back({"colour-mapped without a map", indexed([](TgaHeader& h) { h.colorMapType = 0; }),
               K::ColorMappedWithoutMap, 0, 0, 0, eof});
  t.push_back({"16-bit colour indices", indexed([](TgaHeader& h) { h.pixelDepth = 16; }),
               K::ColorMappedDepth, 16, 0, 0, eof});
  t.push_back({"15-bit true colour", header([](TgaHeader& h) { h.pixelDepth = 15; }),
               K::TrueColorDepth, 15, 0, 0, eof});
  t.push_back({"16-bit grayscale", header([](TgaHeader& h) {
                 h.imageType = 3;
                 h.pixelDepth = 16;
               }),
               K::GrayscaleDepth, 16, 0, 0, eof});
  t.push_back({"32-bit grayscale", header([](TgaHeader& h) {
                 h.imageType = 11;
                 h.pixelDepth = 32;
               }),
               K::GrayscaleDepth, 32, 0, 0, eof});
  t.push_back({"a map of no entries", indexed([](TgaHeader& h) { h.colorMapLength = 0; }),
               K::ColorMapEmpty, 0, 0, 0, eof});
  t.push_back({"a map from index 40000", indexed([](TgaHeader& h) { h.colorMapFirst = 40000; }),
               K::ColorMapFirstNegative, 40000, 0, 0, eof});
  t.push_back({"a map from index 40000 of 8-bit entries: the index first",
               indexed([](TgaHeader& h) {
                 h.colorMapFirst = 40000;
                 h.colorMapEntrySize = 8;
               }),
               K::ColorMapFirstNegative, 40000, 0, 0, eof});
  t.push_back({"map entries of 8 bits", indexed([](TgaHeader& h) { h.colorMapEntrySize = 8; }),
               K::ColorMapEntrySize, 8, 0, 0, eof});
  {
    TgaHeader big = mapped;
    big.colorMapLength = 256;
    // 256 entries of 3 bytes need 768 from offset 18; the 12 present end at 30.
    t.push_back({"a colour map past the end", BuildTga(big, Bytes(12, 9), {}), K::ColorMapPastLimit,
                 768, 18, 30, eof});
    TgaHeader skipped = rgb;  // a true-colour file's map is skipped, and still counted
    skipped.colorMapType = 1;
    skipped.colorMapLength = 100;
    skipped.colorMapEntrySize = 8;
    // An entry size of 8 is a fault only when the picture uses the map. The 100 bytes from 18
    // would end at 118, past the footer at 38.
    t.push_back({"a skipped colour map into the footer",
                 WithFooter(BuildTga(skipped, Bytes(20, 9), {}), 0, 0), K::ColorMapPastLimit, 100,
                 18, 38, foot});
  }
  t.push_back(
      {"raw data cut short", BuildTga(rgb, {}, Bytes(6, 7)), K::RawDataShort, 12, 18, 24, eof});
  // The footer's 26 bytes would let all 12 be read without reaching the end of the file, so the
  // footer has to be the limit.
  t.push_back({"raw data that runs into the footer",
               WithFooter(BuildTga(rgb, {}, Bytes(6, 7)), 0, 0), K::RawDataShort, 12, 18, 24,
               foot});
  {
    // The developer area starts inside raw rows that run past the footer.
    Bytes f = BuildTga(rgb, {}, Bytes(6, 7));
    // The rows would end at 30, past the footer at 26; the limit expected is the developer area at
    // 21, not the footer.
    PutLe16(f, 0);
    t.push_back({"raw data past the footer, over the developer area", WithFooter(f, 0, 21),
                 K::RawDataShort, 12, 18, 21, Area::DeveloperArea});
    Bytes whole = BuildTga(rgb, {}, pixels);
    // Two more bytes put the footer at 32, after the rows end at 30, so the overlap alone is no
    // fault.
    PutLe16(whole, 0);
    t.push_back({"raw rows over the developer area, before the footer", WithFooter(whole, 0, 21),
                 K::None, 0, 0, 0, eof});
  }
  TgaHeader rle = rgb;
  rle.imageType = 10;
  // 0x81 is a run of two pixels, which fills row 0 and ends at 22; row 1 finds no packet there.
  t.push_back({"run-length data that runs out", BuildTga(rle, {}, {0x81, 1, 2, 3}),
               K::RunLengthRunsOut, 1, 22, 22, eof});
  // 0x01 announces two raw pixels, 6 bytes from 23 to 29, but the file ends at 24.
  t.push_back({"run-length data cut inside a packet", BuildTga(rle, {}, {0x81, 1, 2, 3, 0x01, 4}),
               K::RunLengthRunsOut, 1, 29, 24, eof});
  t.push_back({"run-length data that runs into the footer",
               WithFooter(BuildTga(rle, {}, {0x81, 1, 2, 3, 0x01, 4, 5, 6}), 0, 0),
               K::RunLengthRunsIntoArea, 0, 29, 26, foot});
  {
    // These packets are whole and end at 29; the extension area is placed at 26, inside the last
    // one, and the footer follows at 33.
    Bytes f = BuildTga(rle, {}, {0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9});
    Append(f, Bytes(4, 0));  // the extension area's place, before the last packet ends
    t.push_back({"run-length data that runs into the extension area", WithFooter(f, 26, 0),
                 K::RunLengthRunsIntoArea, 0, 29, 26, Area::ExtensionArea});
    // Two runs of 4 bytes end at exactly 26: touching the area is allowed.
    t.push_back({"run-length data that ends where the extension area starts",
                 WithFooter(BuildTga(rle, {}, {0x81, 1, 2, 3, 0x81, 4, 5, 6}), 26, 0), K::None, 0,
                 0, 0, eof});
  }
  return t;
}

}  // namespace tgatest
