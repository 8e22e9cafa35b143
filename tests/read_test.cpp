// Opening files through the loaded module: every kind, the layout of batches,
// the host callbacks, and files that lie.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "format/FileCheck.h"
#include "platform/pluginlib/PluginLib.h"
#include "plugin/targa/DocumentInfo.h"
#include "support/ModuleFixture.h"
#include "support/Pictures.h"

namespace {

using namespace tgatest;

// The host's pixels have a container type of their own; copying them into Bytes lets EXPECT_EQ
// compare them with the expected lists.
Bytes AsBytes(const tgahost::PixelBytes& pixels) { return Bytes(pixels.begin(), pixels.end()); }

// Cuts a colour to its top five bits and widens it again by repeating the upper bits below, so
// that 31 becomes 255 and not 248. For 200: 200 >> 3 = 25, then (25 << 3) | (25 >> 2) = 200 | 6 =
// 206.
uint8_t Expand5(uint8_t c8) {
  const uint8_t c = c8 >> 3;
  return static_cast<uint8_t>((c << 3) | (c >> 2));
}

// Runs files through the loaded module in two ways. OpenBytes does a whole open and closes the
// file; Start stops after read start, so a test can look at the globals, the document info and the
// host record. Start keeps the file and its descriptor in file_ and fd_ until Stop runs.
class ReadTest : public ModuleTest {
 protected:
  int16_t OpenBytes(const Bytes& bytes, tgahost::Document* doc) {
    // Both ways share one host and its record, so a Start still pending is ended before a new file
    // is opened.
    Stop();
    TempFile file(bytes);
    const int fd = file.OpenForReading();
    const int16_t result = host().Open(fd, doc);
    close(fd);
    EXPECT_EQ(host().liveBuffers(), 0) << "read finish frees every buffer";
    return result;
  }
  int16_t OpenBytes(const Bytes& bytes) {
    tgahost::Document doc;
    return OpenBytes(bytes, &doc);
  }
  // Read prepare and start only, the file kept open for the later steps.
  int16_t Start(const Bytes& bytes) {
    file_ = std::make_unique<TempFile>(bytes);
    fd_ = file_->OpenForReading();
    host().record().dataFork = tgahost::FileReference(fd_);
    // The result of read prepare is dropped; callers see that of read start.
    host().Call(SelectorReadPrepare);
    return host().Call(SelectorReadStart);
  }
  // Ends what Start began.
  void Stop() {
    // fd_ below zero means that nothing is pending, so Stop may be called any number of times: by
    // a test, by OpenBytes and again by TearDown.
    if (fd_ < 0) return;
    host().Call(SelectorReadFinish);
    close(fd_);
    fd_ = -1;
    // Read finish leaves the document info in place, so it is disposed of here. The field is
    // cleared so that the record does not keep a handle that is gone.
    host().DisposeHandle(host().record().documentInfo);
    host().record().documentInfo = nullptr;
  }
  void TearDown() override {
    // Stop still calls the module through the host, so it has to run before the base class takes
    // its fixture down.
    Stop();
    ModuleTest::TearDown();
  }
  TargaDocumentInfo* Info() {
    // The document info is a handle, a pointer to a pointer, and is dereferenced once to reach the
    // data. The result holds from a successful Start until Stop disposes of the handle.
    return static_cast<TargaDocumentInfo*>(*host().record().documentInfo);
  }
  std::unique_ptr<TempFile> file_;
  int fd_ = -1;
};

// What the host should hold for pixel (x, y) of `pic` saved with `e`.
void ExpectPicture(const tgahost::Document& doc, const Picture& pic, const Encoding& e) {
  // Types 9 to 11 are the run-length forms of 1 to 3, so 10 is checked like 2. The packing must
  // make no difference to the pixels.
  const uint8_t base = e.imageType >= 9 ? e.imageType - 8 : e.imageType;
  // A failed ASSERT in here ends this helper but not the test that called it.
  ASSERT_EQ(doc.columns, pic.width);
  ASSERT_EQ(doc.rows, pic.height);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      const uint8_t* want = pic.At(x, y);
      // The planes are interleaved. With 37 columns and 3 planes, pixel (2, 1) starts at (37 + 2)
      // * 3 = 117.
      const uint8_t* got = &doc.pixels[(static_cast<size_t>(y) * doc.columns + x) * doc.planes];
      SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
      if (base == 3) {
        ASSERT_EQ(got[0], want[0]);
      } else if (base == 1) {
        const int index = want[0];
        // The host gets indexes as complements: index 10 in the file arrives as 245. The colour
        // tables are mirrored in the same way, so looking up got[0] must still give the colour of
        // the file's own index.
        ASSERT_EQ(got[0], 255 - index);
        uint8_t rgb[3];
        MapColor(index, rgb);
        // Map entries of 15 and 16 bits hold five bits a colour, so the expected colour loses its
        // low three bits first.
        if (e.mapEntrySize <= 16) {
          for (uint8_t& c : rgb) c = Expand5(c);
        }
        ASSERT_EQ(doc.red[got[0]], rgb[0]);
        ASSERT_EQ(doc.green[got[0]], rgb[1]);
        ASSERT_EQ(doc.blue[got[0]], rgb[2]);
      } else if (e.depth == 16) {
        // The test picture holds blue, green, red, as the file does, while the host expects red
        // first: plane 0 is compared with byte 2. At 16 bits each channel has also passed through
        // five bits.
        ASSERT_EQ(got[0], Expand5(want[2]));
        ASSERT_EQ(got[1], Expand5(want[1]));
        ASSERT_EQ(got[2], Expand5(want[0]));
      } else {
        ASSERT_EQ(got[0], want[2]);
        ASSERT_EQ(got[1], want[1]);
        ASSERT_EQ(got[2], want[0]);
        if (e.depth == 32) {
          ASSERT_EQ(got[3], want[3]);
        }
      }
    }
}

TEST_F(ReadTest, EveryKindDepthOriginAndEncodingOpens) {
  struct Kind {
    uint8_t type, depth, mapEntry;
    uint16_t mapFirst;
    int16_t mode, planes;
  };
  // Type, depth, bits of a map entry and first map index, then the mode and the planes the host
  // should see. Pixels of 16 bits open as three planes; 32 bits give a fourth for alpha.
  const Kind kinds[] = {
      {1, 8, 24, 0, 2, 1}, {1, 8, 32, 3, 2, 1}, {1, 8, 16, 0, 2, 1}, {1, 8, 15, 7, 2, 1},
      {2, 16, 0, 0, 3, 3}, {2, 24, 0, 0, 3, 3}, {2, 32, 0, 0, 3, 4}, {3, 8, 0, 0, 1, 1},
  };
  const Picture pic = TestPicture(37, 11);
  for (const Kind& k : kinds)
    for (uint8_t rle : {0, 8})
      for (uint8_t descriptor : {0x00, 0x10, 0x20, 0x30})
        for (bool footer : {false, true}) {
          // Eight kinds, packed or not, with four origins and with or without a footer make 128
          // files. In the descriptor, 0x10 stands for right to left and 0x20 for top down.
          Encoding e;
          e.imageType = static_cast<uint8_t>(k.type + rle);
          e.depth = k.depth;
          e.descriptor = descriptor;
          e.mapEntrySize = k.mapEntry;
          e.mapFirst = k.mapFirst;
          // The image ID comes and goes with the footer, so half of the files have their map or
          // pixels moved by five bytes from the end of the header.
          e.idLength = footer ? 5 : 0;
          e.footer = footer;
          SCOPED_TRACE(testing::Message()
                       << "type " << int(e.imageType) << " depth " << int(k.depth) << " map "
                       << int(k.mapEntry) << " descriptor " << int(descriptor));
          tgahost::Document doc;
          ASSERT_EQ(OpenBytes(EncodeTga(pic, e), &doc), ResultOk);
          EXPECT_EQ(doc.mode, k.mode);
          EXPECT_EQ(doc.planes, k.planes);
          EXPECT_EQ(doc.horizontalResolution, 0x480000u);
          ExpectPicture(doc, pic, e);
        }
}

TEST_F(ReadTest, RefusedHeadersAndCombinations) {
  struct Case {
    const char* what;
    TgaHeader h;
    int16_t result;
  };
  // Builds a header of `width` x 2 that a case then spoils in one way. A map of two 24-bit entries
  // is declared for map type 1 alone, so the case with map type 2 declares none.
  auto header = [](uint8_t type, uint8_t depth, uint8_t mapType = 0, uint16_t width = 4) {
    TgaHeader h;
    h.imageType = type;
    h.pixelDepth = depth;
    h.colorMapType = mapType;
    h.width = width;
    h.height = 2;
    if (mapType == 1) {
      h.colorMapLength = 2;
      h.colorMapEntrySize = 24;
    }
    return h;
  };
  TgaHeader longMap = header(1, 8, 1);
  // 0x8000 here and 0x8001 below both have bit 15 set, which makes them negative when read as
  // signed 16-bit numbers.
  longMap.colorMapLength = 0x8000;
  TgaHeader badEntry = header(1, 8, 1);
  badEntry.colorMapEntrySize = 8;
  TgaHeader negativeFirst = header(1, 8, 1);
  negativeFirst.colorMapFirst = 0x8001;
  // Two answers are told apart: cannot-read for a field whose value is out of range, and
  // bad-parameters for values that are allowed one by one but make a combination the module does
  // not open.
  const Case cases[] = {
      {"image type 0", header(0, 24), ResultCannotRead},
      {"image type 4", header(4, 24), ResultCannotRead},
      {"image type 12", header(12, 24), ResultCannotRead},
      {"colour map type 2", header(2, 24, 2), ResultCannotRead},
      {"width 0", header(2, 24, 0, 0), ResultCannotRead},
      {"width 32768", header(2, 24, 0, 0x8000), ResultCannotRead},
      {"map length with bit 15", longMap, ResultCannotRead},
      {"map entry of 8 bits", badEntry, ResultCannotRead},
      {"negative first entry", negativeFirst, ResultCannotRead},
      {"indexed at 16 bits", header(1, 16, 1), ResultBadParameters},
      {"indexed without a map", header(1, 8, 0), ResultBadParameters},
      {"true colour at 15 bits", header(2, 15), ResultBadParameters},
      {"true colour at 8 bits", header(10, 8), ResultBadParameters},
      {"grayscale at 16 bits", header(3, 16), ResultBadParameters},
  };
  for (const Case& c : cases) {
    Bytes file = HeaderBytes(c.h);
    // The 4 x 2 pictures need at most 6 bytes of map and 24 of pixels, so 200 bytes of zeros make
    // sure that they are refused for their headers and not for being short.
    file.resize(file.size() + 200, 0);
    EXPECT_EQ(OpenBytes(file), c.result) << c.what;
  }
}

TEST_F(ReadTest, LengthLimits) {
  // One byte less than the 18-byte header.
  EXPECT_EQ(OpenBytes(Bytes(17, 0)), ResultCannotRead);
  TgaHeader h;
  h.width = 1;
  h.height = 1;
  // 18 bytes: passes the length check, read without a footer, and the pixel
  // it claims is missing.
  EXPECT_EQ(OpenBytes(HeaderBytes(h)), ResultCannotRead);
  Bytes one = HeaderBytes(h);
  // One pixel, stored as blue 1, green 2, red 3; the host must see it as 3, 2, 1.
  Append(one, {1, 2, 3});
  tgahost::Document doc;
  ASSERT_EQ(OpenBytes(one, &doc), ResultOk);
  EXPECT_EQ(AsBytes(doc.pixels), (Bytes{3, 2, 1}));
}

TEST_F(ReadTest, WidestImageBatchesAndPlacement) {
  const Picture pic = TestPicture(32767, 20);
  for (uint8_t descriptor : {0x00, 0x20}) {
    Encoding e;
    e.depth = 32;
    e.descriptor = descriptor;
    std::vector<std::pair<int, int>> areas;
    // Records the rows of each batch as it is handed over. A 32-bit row here takes 131,068 bytes,
    // so eight rows are 1,048,544 bytes, just under 1 MiB, and 20 rows make batches of 8, 8 and 4.
    // With descriptor 0 the file begins with the bottom row, so the batches go up the picture: 12
    // to 20, 4 to 12, 0 to 4.
    host().advanceHook = [&](HostFormatRecord& r) {
      areas.emplace_back(r.areaTop, r.areaBottom);
      return int16_t{0};
    };
    tgahost::Document doc;
    ASSERT_EQ(OpenBytes(EncodeTga(pic, e), &doc), ResultOk);
    if (descriptor == 0)
      EXPECT_EQ(areas, (std::vector<std::pair<int, int>>{{12, 20}, {4, 12}, {0, 4}}));
    else
      EXPECT_EQ(areas, (std::vector<std::pair<int, int>>{{0, 8}, {8, 16}, {16, 20}}));
    ExpectPicture(doc, pic, e);
  }
}

TEST_F(ReadTest, ReadStartLeavesTheDocumentedState) {
  const Picture pic = TestPicture(100, 3);
  Encoding e;
  e.imageType = 10;
  ASSERT_EQ(Start(EncodeTga(pic, e)), ResultOk);
  TargaGlobals* g = Globals();
  // 681 is (100 + 127) * 3. A packet holds up to 128 pixels, so one that begins on the last pixel
  // of a row can bring 127 more, and the buffer has room for them. The grayscale case below fits
  // the same sum: (100 + 127) * 1 = 227.
  EXPECT_EQ(g->rowBufferSize, 681u);
  EXPECT_EQ(g->fileRowBytes, 300u);
  EXPECT_EQ(g->isRunLength, 1);
  EXPECT_EQ(g->bottomUp, 1);
  // Position and size are equal, so the buffer of coded bytes counts as used up, and read continue
  // has to fill it before it can decode.
  EXPECT_EQ(g->codedPos, g->codedSize);
  // Maps the file's blue, green, red onto the host's red, green, blue: plane 0 and plane 2 change
  // places.
  EXPECT_EQ(host().record().planeMap[0], 2);
  EXPECT_EQ(host().record().planeMap[2], 0);
  EXPECT_EQ(Info()->saveDepth, 24);
  EXPECT_EQ(Info()->imageDataBytes, g->bytesLeft) << "the whole area is the coded data";
  host().Call(SelectorReadFinish);
  host().Call(SelectorReadFinish);  // twice: releases once, fails nothing
  EXPECT_EQ(host().liveBuffers(), 0);

  e.imageType = 11;
  e.depth = 8;
  ASSERT_EQ(Start(EncodeTga(pic, e)), ResultOk);
  EXPECT_EQ(Globals()->rowBufferSize, 227u);
  EXPECT_EQ(host().record().bitsPerChannel, 8);
}

TEST_F(ReadTest, RowsPerBatchFollowsTheHostRow) {
  struct Case {
    int width, height;
    uint8_t depth;
    int16_t rowsPerBatch;
  };
  // The expected counts fit batches of at most 1 MiB, measured in the host's rows. 1024 pixels of
  // three planes are 3072 bytes, and 1,048,576 / 3072 gives 341; a picture of 300 rows stops at
  // 300. At 16 bits a row of 100 pixels takes 200 bytes in the file but 300 in the host, which
  // gives 3495.
  const Case cases[] = {{1024, 900, 24, 341}, {1024, 300, 24, 300}, {100, 4000, 16, 3495}};
  for (const Case& c : cases) {
    TgaHeader h;
    h.width = static_cast<uint16_t>(c.width);
    h.height = static_cast<uint16_t>(c.height);
    h.pixelDepth = c.depth;
    Bytes file = HeaderBytes(h);
    // The pixels stay zero; they have to be there so that read start does not refuse the file as
    // too short.
    file.resize(file.size() + size_t(c.width) * c.height * c.depth / 8);
    ASSERT_EQ(Start(file), ResultOk);
    EXPECT_EQ(Globals()->rowsPerBatch, c.rowsPerBatch) << c.width << " x " << c.height;
    Stop();
  }
}

TEST_F(ReadTest, ColorMapPositionsAreMirrored) {
  TgaHeader h;
  h.imageType = 1;
  h.pixelDepth = 8;
  h.colorMapType = 1;
  h.colorMapEntrySize = 24;
  // Ten entries from index 250 would run to 259. Those for 250 to 255 have a place in the tables
  // of 256; the last four have none and must not be written anywhere.
  h.colorMapFirst = 250;
  h.colorMapLength = 10;
  Bytes map;
  for (int k = 0; k < 10; ++k) Append(map, {uint8_t(k), uint8_t(k + 100), uint8_t(k + 200)});
  HostFormatRecord& r = host().record();
  // A mark in the host's table, to show afterwards which positions the module left alone.
  std::memset(r.redTable, 0xEE, 256);
  ASSERT_EQ(Start(BuildTga(h, map, {250})), ResultOk);
  for (int index = 250; index < 256; ++index) {
    // Entry k holds blue k, green k + 100 and red k + 200. Index 252 is entry 2, so position 255 -
    // 252 = 3 must hold blue 2 and red 202.
    EXPECT_EQ(r.blueTable[255 - index], index - 250);
    EXPECT_EQ(r.redTable[255 - index], index - 250 + 200);
  }
  // Position 6 belongs to index 249, the one just before the first entry.
  EXPECT_EQ(r.redTable[6], 0xEE) << "positions no entry reaches keep the host's values";

  // A 16-bit entry 0x7C00 is pure red.
  h.colorMapFirst = 0;
  h.colorMapLength = 2;
  h.colorMapEntrySize = 16;
  Stop();
  // The entries are stored low byte first: 0x7C00, then 0x7FFF, which is white. They land at
  // positions 255 and 254.
  ASSERT_EQ(Start(BuildTga(h, {0x00, 0x7C, 0xFF, 0x7F}, {0})), ResultOk);
  EXPECT_EQ(r.redTable[255], 255);
  EXPECT_EQ(r.greenTable[255], 0);
  EXPECT_EQ(r.blueTable[255], 0);
  EXPECT_EQ(r.greenTable[254], 255);
}

TEST_F(ReadTest, HostModesAreCheckedAfterTheMapBeforeTheBuffers) {
  // One bit for each mode the host can take. Bits 1 and 3 are set but not bit 2, the mode in which
  // indexed pictures open, so the file is refused although it is well formed.
  host().record().hostModes = (1 << 1) | (1 << 3);
  TgaHeader h;
  h.imageType = 1;
  h.pixelDepth = 8;
  h.colorMapType = 1;
  h.colorMapEntrySize = 24;
  h.colorMapLength = 1;
  ASSERT_EQ(Start(BuildTga(h, {1, 2, 3}, {0})), ResultBadParameters);
  EXPECT_EQ(host().record().redTable[255], 3) << "the map was loaded";
  EXPECT_EQ(host().buffersAsked, 0);
}

TEST_F(ReadTest, FooterSignatureAndDot) {
  const Picture pic = TestPicture(4, 2);
  Encoding e;
  Bytes plain = EncodeTga(pic, e);
  Bytes withFooter = plain;
  Append(withFooter, FooterBytes(0, 0));
  ASSERT_EQ(Start(withFooter), ResultOk);
  EXPECT_EQ(Globals()->hasFooter, 1);
  EXPECT_EQ(Info()->footerOffset, withFooter.size() - 26);
  // An offset of 0 in the footer means that there is no such area, and the module records it as
  // kAbsent rather than as a position.
  EXPECT_EQ(Info()->developerDirOffset, kAbsent);
  EXPECT_EQ(Info()->extensionOffset, kAbsent);
  // 4 x 2 pixels of three bytes are 24: the footer's 26 bytes are not counted as image data.
  EXPECT_EQ(Globals()->bytesLeft, 24u);
  Bytes noDot = plain;
  // A signature with another character in place of the dot is refused outright, not taken for a
  // file without a footer.
  Append(noDot, FooterBytes(0, 0, '!'));
  EXPECT_EQ(OpenBytes(noDot), ResultCannotRead);
  Bytes otherNul = plain;
  Append(otherNul, FooterBytes(0, 0));
  // The very last byte of the footer is not compared, so a file that ends in something other than
  // zero still opens.
  otherNul.back() = 'x';
  EXPECT_EQ(OpenBytes(otherNul), ResultOk);
  Bytes moved = withFooter;
  Append(moved, {0, 0});  // no longer the last bytes: not a footer, part of the data
  EXPECT_EQ(OpenBytes(moved), ResultOk);
}

// A file with an extension area and a developer directory at the given places.
Bytes WithTrailingAreas(const Bytes& image, const Bytes& resources, bool extension,
                        std::vector<uint16_t> tags = {20}) {
  Bytes file = image;
  const uint32_t dir = static_cast<uint32_t>(file.size());
  PutLe16(file, static_cast<uint32_t>(tags.size()));
  // The directory is a count of two bytes and ten bytes for each tag, and the resource bytes
  // follow it. With three tags they start at dir + 32.
  const uint32_t fields = dir + 2 + 10 * static_cast<uint32_t>(tags.size());
  for (uint16_t tag : tags) {
    PutLe16(file, tag);
    // Every tag names the same block, so the tests differ in their tags and not in where the data
    // lies.
    PutLe32(file, fields);
    PutLe32(file, static_cast<uint32_t>(resources.size()));
  }
  Append(file, resources);
  uint32_t ext = 0;
  if (extension) {
    ext = static_cast<uint32_t>(file.size());
    file.resize(file.size() + 495, 0);
  }
  // Without an extension area `ext` is still 0, which the footer uses for absent.
  Append(file, FooterBytes(ext, dir));
  return file;
}

TEST_F(ReadTest, ImageResourcesReachTheHostAfterReadStart) {
  const Picture pic = TestPicture(6, 3);
  Encoding e;
  e.imageType = 10;
  const Bytes resources = {'8', 'B', 'I', 'M', 1, 2, 3, 4, 5};
  for (bool extension : {false, true}) {
    tgahost::Document doc;
    ASSERT_EQ(OpenBytes(WithTrailingAreas(EncodeTga(pic, e), resources, extension), &doc),
              ResultOk);
    EXPECT_TRUE(doc.hasImageResources);
    EXPECT_EQ(doc.imageResources, resources);
    ExpectPicture(doc, pic, e);
  }
  // Tags 1, 20, 20: the first 20 is taken; a directory without 20 gives none.
  tgahost::Document doc;
  ASSERT_EQ(OpenBytes(WithTrailingAreas(EncodeTga(pic, e), resources, true, {1, 20, 20}), &doc),
            ResultOk);
  EXPECT_EQ(doc.imageResources, resources);
  tgahost::Document none;
  ASSERT_EQ(OpenBytes(WithTrailingAreas(EncodeTga(pic, e), resources, false, {1, 2}), &none),
            ResultOk);
  EXPECT_FALSE(none.hasImageResources);
}

TEST_F(ReadTest, ReadContinueClearsTheResourceFields) {
  const Picture pic = TestPicture(6, 3);
  Encoding e;
  // After read start the host record holds a handle to the three resource bytes, for the host to
  // take before it calls read continue.
  ASSERT_EQ(Start(WithTrailingAreas(EncodeTga(pic, e), {1, 2, 3}, false)), ResultOk);
  HostFormatRecord& r = host().record();
  ASSERT_NE(r.imageResources, nullptr);
  EXPECT_EQ(r.imageResourcesSize, 3);
  // The fields must be empty when read continue returns, so the host cannot pick up the same block
  // a second time.
  EXPECT_EQ(host().Call(SelectorReadContinue), ResultOk);
  EXPECT_EQ(r.imageResources, nullptr);
  EXPECT_EQ(r.imageResourcesSize, 0);
  EXPECT_EQ(r.pixelData, nullptr);
  EXPECT_EQ(host().Call(SelectorReadContinue), ResultOk) << "nothing left to do";
}

TEST_F(ReadTest, ReadFinishWithoutContinueTakesTheResourceFieldsBack) {
  const Picture pic = TestPicture(6, 3);
  const Bytes file = WithTrailingAreas(EncodeTga(pic, Encoding{}), {1, 2, 3}, false);
  HostFormatRecord& r = host().record();
  ASSERT_EQ(Start(file), ResultOk);
  ASSERT_NE(r.imageResources, nullptr);
  // Stands for a host that gives up after read start. Read continue never runs, so read finish has
  // to release the handle and clear both fields.
  host().Call(SelectorReadFinish);
  EXPECT_EQ(r.imageResources, nullptr) << "the handle was disposed of";
  EXPECT_EQ(r.imageResourcesSize, 0);
  Stop();
  // A block the host put there itself is the host's.
  ASSERT_EQ(Start(file), ResultOk);
  void* master = nullptr;
  // Now the record points to something that the module did not make. Read finish has to tell it
  // from its own handle and leave both fields as they are.
  r.imageResources = &master;
  r.imageResourcesSize = 9;
  host().Call(SelectorReadFinish);
  EXPECT_EQ(r.imageResources, &master);
  EXPECT_EQ(r.imageResourcesSize, 9);
  // `master` ends with this test, but TearDown calls read finish once more through Stop, so the
  // record must not go on pointing to it.
  r.imageResources = nullptr;
  r.imageResourcesSize = 0;
}

TEST_F(ReadTest, LyingFilesAreRefusedWithoutWrappingSizes) {
  const Picture pic = TestPicture(6, 3);
  Encoding e;
  const Bytes image = EncodeTga(pic, e);
  const uint32_t end = static_cast<uint32_t>(image.size());
  struct Case {
    const char* what;
    Bytes file;
  };
  // The 600 zeros leave room for an extension area of 495 bytes, so it is the offset alone that
  // makes these files wrong.
  auto footerAfter = [&](uint32_t ext, uint32_t dev) {
    Bytes f = image;
    f.resize(f.size() + 600, 0);
    Append(f, FooterBytes(ext, dev));
    return f;
  };
  Bytes hugeField = image;
  PutLe16(hugeField, 1);
  PutLe16(hugeField, 20);
  PutLe32(hugeField, end + 12);
  // The field starts at end + 12 = 84. Adding 0x7FFFFFF0 gives 0x80000044, which is negative in a
  // signed 32-bit sum; a check made on such a sum would let the field through.
  PutLe32(hugeField, 0x7FFFFFF0);
  Append(hugeField, FooterBytes(0, end));
  TgaHeader longId;
  // The header promises 255 bytes of image ID, and the file stops right after the header.
  longId.idLength = 255;
  TgaHeader longMap;
  longMap.imageType = 1;
  longMap.pixelDepth = 8;
  longMap.colorMapType = 1;
  // 1000 entries of three bytes promise 3000 bytes of map, and the file holds three.
  longMap.colorMapLength = 1000;
  longMap.colorMapEntrySize = 24;
  const Case cases[] = {
      {"extension offset beyond the footer", footerAfter(0x7FFFFFFF, 0)},
      {"developer offset beyond the footer", footerAfter(0, 0xFFFFFF00)},
      {"a resource field past the end of the file", hugeField},
      {"an image ID past the end of the file", HeaderBytes(longId)},
      {"a colour map past the end of the file", BuildTga(longMap, {1, 2, 3}, {})},
  };
  ASSERT_EQ(host().Call(SelectorReadPrepare), ResultOk);  // the globals exist
  for (const Case& c : cases) {
    // Counts the handles asked for during one open. A lying size has to be refused before a handle
    // of that size is requested.
    const int asked = host().handlesAsked;
    EXPECT_EQ(OpenBytes(c.file), ResultCannotRead) << c.what;
    EXPECT_LE(host().handlesAsked - asked, 1) << c.what << ": at most the document info";
  }
}

// Files with developer and extension areas, in either order, and footers
// whose offsets point anywhere: a file opens when the bytes it needs lie in
// it, whatever the order of its areas.
class TrailingAreasTest : public ReadTest {
 protected:
  struct Case {
    const char* what;
    Bytes file;
    Bytes image;  // the same picture without trailing areas
    int16_t result;
    bool resources;
    uint32_t extensionBytes, developerBytes;
    uint32_t imageDataBytes;
  };

  TrailingAreasTest() {
    const Picture pic = TestPicture(6, 3);
    Encoding rleEncoding;
    rleEncoding.imageType = 10;
    raw_ = EncodeTga(pic, Encoding{});  // 18 + 54 bytes
    rle_ = EncodeTga(pic, rleEncoding);
    TgaHeader grayHeader;
    grayHeader.imageType = 3;
    grayHeader.pixelDepth = 8;
    grayHeader.width = 16;
    grayHeader.height = 4;
    Bytes grayPixels(64);
    for (size_t i = 2; i < grayPixels.size(); ++i) grayPixels[i] = static_cast<uint8_t>(i);
    gray_ = BuildTga(grayHeader, {}, grayPixels);  // starts with two zero bytes
    rleData_ = static_cast<uint32_t>(rle_.size() - 18);
  }

  // `image`, then the areas in the order of `order` ('D' a directory with a
  // tag-20 field, 'E' an extension area of 495 bytes), then the footer.
  Bytes Build(const Bytes& image, const std::string& order) const {
    Bytes file = image;
    uint32_t dev = 0, ext = 0;
    for (char area : order) {
      const auto at = static_cast<uint32_t>(file.size());
      if (area == 'D') {
        dev = at;
        PutLe16(file, 1);
        PutLe16(file, 20);
        PutLe32(file, at + 12);
        PutLe32(file, static_cast<uint32_t>(resources_.size()));
        Append(file, resources_);
      } else {
        ext = at;
        file.resize(file.size() + 495, 0);
      }
    }
    Append(file, FooterBytes(ext, dev));
    return file;
  }
  static Bytes FooterAt(Bytes file, uint32_t ext, uint32_t dev) {
    Append(file, FooterBytes(ext, dev));
    return file;
  }
  static Bytes WithZeros(Bytes file, size_t n) {
    file.resize(file.size() + n, 0);
    return file;
  }

  // Opens the case's file; a file that opens gives the picture of the file
  // without its areas, the resources it holds, and the areas' sizes.
  void Expect(const Case& c) {
    SCOPED_TRACE(c.what);
    host().limits.checkFileHolds = false;  // the module meets short files itself
    tgahost::Document doc;
    ASSERT_EQ(OpenBytes(c.file, &doc), c.result);
    if (c.result != ResultOk) return;
    EXPECT_EQ(doc.hasImageResources, c.resources);
    if (c.resources) {
      EXPECT_EQ(doc.imageResources, resources_);
    }
    tgahost::Document reference;
    ASSERT_EQ(OpenBytes(c.image, &reference), ResultOk);
    EXPECT_EQ(AsBytes(doc.pixels), AsBytes(reference.pixels));
    ASSERT_EQ(Start(c.file), ResultOk);
    EXPECT_EQ(Info()->extensionAreaBytes, c.extensionBytes);
    EXPECT_EQ(Info()->developerAreaBytes, c.developerBytes);
    EXPECT_EQ(Info()->imageDataBytes, c.imageDataBytes);
    Stop();
  }

  Bytes raw_, rle_, gray_;
  const Bytes resources_ = {'8', 'B', 'I', 'M', 7, 7, 7};
  uint32_t rleData_ = 0;
};

TEST_F(TrailingAreasTest, DeveloperAndExtensionAreasInEitherOrder) {
  const Case cases[] = {
      {"raw: developer, then extension", Build(raw_, "DE"), raw_, ResultOk, true, 495, 19, 54},
      {"raw: extension, then developer", Build(raw_, "ED"), raw_, ResultOk, true, 495, 19, 54},
      {"run-length: developer, then extension", Build(rle_, "DE"), rle_, ResultOk, true, 495, 19,
       rleData_},
      {"run-length: extension, then developer", Build(rle_, "ED"), rle_, ResultOk, true, 495, 19,
       rleData_},
  };
  for (const Case& c : cases) Expect(c);
}

// Offsets into the pixels or the header, or two areas at one offset, take
// nothing from a picture whose rows lie before the footer.
TEST_F(TrailingAreasTest, OffsetsIntoThePictureLeaveItWhole) {
  const Case cases[] = {
      {"raw: the extension offset points into the pixels", FooterAt(raw_, 28, 0), raw_, ResultOk,
       false, 72 - 28, 0, 54},
      {"raw: the developer offset points at the first pixel",
       FooterAt(WithZeros(gray_, 495), 82, 18), gray_, ResultOk, false, 495, 82 - 18, 64},
      {"the extension area starts inside the header", FooterAt(WithZeros(raw_, 600), 4, 0), raw_,
       ResultOk, false, 672 - 4, 0, 54},
      {"both areas at one offset: the developer area is empty",
       FooterAt(WithZeros(raw_, 40), 72, 72), raw_, ResultOk, false, 40, 0, 54},
  };
  for (const Case& c : cases) Expect(c);
}

// Areas that cut the image data short, or lie past the footer, are refused.
TEST_F(TrailingAreasTest, AreasThatCutTheImageDataAreRefused) {
  const Case cases[] = {
      {"run-length: the extension area starts inside the packets", FooterAt(rle_, 23, 0), rle_,
       ResultCannotRead, false, 0, 0, 0},
      {"raw: rows that run into the footer", FooterAt(Bytes(raw_.begin(), raw_.end() - 6), 28, 0),
       raw_, ResultCannotRead, false, 0, 0, 0},
      {"an area that starts past the footer", FooterAt(WithZeros(raw_, 40), 72, 200), raw_,
       ResultCannotRead, false, 0, 0, 0},
  };
  for (const Case& c : cases) Expect(c);
}

TEST_F(ReadTest, TruncatedDataDeliversEarlierBatchesAndThenFails) {
  // 16 rows of 32767 32-bit pixels: batches of 8; cut the file in the second.
  const Picture pic = TestPicture(32767, 16);
  host().limits.checkFileHolds = false;  // let the module meet the end itself
  for (uint8_t type : {2, 10}) {
    for (uint8_t descriptor : {0x00, 0x10}) {
      Encoding e;
      e.imageType = type;
      e.depth = 32;
      e.descriptor = descriptor;
      Bytes file = EncodeTga(pic, e);
      // Keeps the header and three quarters of the data. In the raw file that is 12 of the 16
      // rows: the first batch of eight is complete, the second lacks four rows.
      file.resize(18 + (file.size() - 18) * 3 / 4);
      int batches = 0;
      host().advanceHook = [&](HostFormatRecord&) {
        ++batches;
        return int16_t{0};
      };
      tgahost::Document doc;
      EXPECT_EQ(OpenBytes(file, &doc), ResultCannotRead) << int(type) << "/" << int(descriptor);
      EXPECT_EQ(batches, 1) << "the first batch was delivered, the broken one was not";
    }
  }
}

TEST_F(ReadTest, LongRunInANarrowImageCarriesAcrossRows) {
  TgaHeader h;
  h.imageType = 11;
  h.pixelDepth = 8;
  h.width = 2;
  h.height = 64;
  tgahost::Document doc;
  // 0xFF is a run of 128 pixels, the longest there is. It fills all 64 rows of two pixels, so the
  // decoder has to carry the rest of the run over from row to row.
  ASSERT_EQ(OpenBytes(BuildTga(h, {}, {0xFF, 7}), &doc), ResultOk);
  EXPECT_EQ(AsBytes(doc.pixels), Bytes(128, 7));
  // A raw packet of 5 with 3 left in the row: 2 begin the next row.
  h.width = 3;
  h.height = 2;
  tgahost::Document two;
  // 4 starts a raw packet of five pixels and 0 one of a single pixel. The rows decode as 1, 2, 3
  // and 4, 5, 6.
  ASSERT_EQ(OpenBytes(BuildTga(h, {}, {4, 1, 2, 3, 4, 5, 0, 6}), &two), ResultOk);
  EXPECT_EQ(AsBytes(two.pixels), (Bytes{4, 5, 6, 1, 2, 3}))
      << "bottom-up: the first row is the last";
  // Data that ends inside the last row.
  EXPECT_EQ(OpenBytes(BuildTga(h, {}, {4, 1, 2, 3, 4, 5})), ResultCannotRead);
  // Indexed: the same packets reach the host as complements, the carried
  // pixels too.
  TgaHeader ix;
  ix.imageType = 9;
  ix.pixelDepth = 8;
  ix.colorMapType = 1;
  ix.colorMapLength = 1;
  ix.colorMapEntrySize = 24;
  ix.width = 2;
  ix.height = 64;
  tgahost::Document indexed;
  ASSERT_EQ(OpenBytes(BuildTga(ix, {0, 0, 0}, {0xFF, 7}), &indexed), ResultOk);
  EXPECT_EQ(AsBytes(indexed.pixels), Bytes(128, 255 - 7));
  ix.width = 3;
  ix.height = 2;
  tgahost::Document indexedTwo;
  ASSERT_EQ(OpenBytes(BuildTga(ix, {0, 0, 0}, {4, 1, 2, 3, 4, 5, 0, 6}), &indexedTwo), ResultOk);
  // The same rows as above, with each value taken from 255: 4 becomes 251 and 1 becomes 254.
  EXPECT_EQ(AsBytes(indexedTwo.pixels), (Bytes{251, 250, 249, 254, 253, 252}));
}

TEST_F(ReadTest, AbortProgressAndAdvance) {
  const Picture pic = TestPicture(64, 5);
  Encoding gray;
  gray.imageType = 3;
  gray.depth = 8;
  Encoding indexed;
  indexed.imageType = 1;
  indexed.depth = 8;
  // Raw grayscale: progress once per batch; raw indexed: once per row.
  EXPECT_EQ(OpenBytes(EncodeTga(pic, gray)), ResultOk);
  // The five rows of 64 bytes fit into one batch, so one call is expected here.
  EXPECT_EQ(host().progressCalls, 1);
  host().progressCalls = 0;
  EXPECT_EQ(OpenBytes(EncodeTga(pic, indexed)), ResultOk);
  EXPECT_EQ(host().progressCalls, 5);

  for (const Encoding& e : {gray, indexed}) {
    host().progressCalls = 0;
    host().advanceCalls = 0;
    // The host asks to stop at the first question, so neither progress nor a batch may reach it.
    host().abortHook = [] { return true; };
    EXPECT_EQ(OpenBytes(EncodeTga(pic, e)), ResultUserCanceled);
    EXPECT_EQ(host().progressCalls, 0);
    EXPECT_EQ(host().advanceCalls, 0);
    // Mid-image: after the straight batch, or before the fourth row.
    int asked = 0;
    // The hook answers no `limit` times and then yes. Grayscale is stopped at the second question,
    // indexed at the fourth; in both cases the single batch has not been handed over yet.
    const int limit = e.imageType == 3 ? 1 : 3;
    host().abortHook = [&] { return ++asked > limit; };
    host().advanceCalls = 0;
    EXPECT_EQ(OpenBytes(EncodeTga(pic, e)), ResultUserCanceled);
    EXPECT_EQ(host().advanceCalls, 0);
    host().abortHook = nullptr;
  }
  // The host's answer becomes the result; a host clearing pixelData ends the loop.
  const Picture tall = TestPicture(1024, 700);
  Encoding wide;
  host().advanceCalls = 0;
  // 700 rows of 1024 pixels need batches of 341, 341 and 18, so a single call to advance shows
  // that the loop stopped after the first. The host's code must come back unchanged.
  host().advanceHook = [](HostFormatRecord&) { return int16_t{-4242}; };
  EXPECT_EQ(OpenBytes(EncodeTga(tall, wide)), -4242);
  EXPECT_EQ(host().advanceCalls, 1);
  host().advanceCalls = 0;
  // Clearing pixelData is not an error: the open ends early and still reports success.
  host().advanceHook = [](HostFormatRecord& r) {
    r.pixelData = nullptr;
    return int16_t{0};
  };
  EXPECT_EQ(OpenBytes(EncodeTga(tall, wide)), ResultOk);
  EXPECT_EQ(host().advanceCalls, 1);
}

TEST_F(ReadTest, RefusedAllocationsAreReportedAndReleased) {
  const Picture pic = TestPicture(8, 8);
  Encoding e;
  e.imageType = 10;
  const Bytes file = WithTrailingAreas(EncodeTga(pic, e), {9, 9}, false);
  for (int failing = 1; failing <= 3; ++failing) {
    // The fault counts buffers from here, so the count goes back to zero before each open. The
    // three passes refuse the first, second and third buffer in turn, and OpenBytes checks each
    // time that none is left held.
    host().buffersAsked = 0;
    host().faults.failBufferAt = failing;
    EXPECT_EQ(OpenBytes(file), -108) << "buffer " << failing;
  }
  host().faults.failBufferAt = 0;
  // The document info, then the resources handle.
  for (int failing = 1; failing <= 2; ++failing) {
    // handlesAsked goes on counting through the whole test, so the fault is placed relative to the
    // handles already asked for.
    host().faults.failHandleAt = host().handlesAsked + failing + (failing == 1 ? 0 : 0);
    tgahost::Document doc;
    EXPECT_EQ(OpenBytes(file, &doc), ResultMemoryFull) << "handle " << failing;
  }
}

// Every read of an open fails once in turn, on files whose reads fall in
// read start, in read continue or both.
struct ReadFaultCase {
  const char* what;
  Bytes file;
  int minimumReads;  // the file is read in at least so many pieces
  bool batchesBeforeAFailure;
  bool failsInReadContinue;  // some read of the image data is a file read of its own
};

std::vector<ReadFaultCase> ReadFaultCases() {
  Encoding raw24;
  Encoding rle24;
  rle24.imageType = 10;
  Encoding raw32;
  raw32.depth = 32;
  Encoding rle16;
  rle16.imageType = 10;
  rle16.depth = 16;
  rle16.descriptor = 0x30;
  Encoding indexed;
  indexed.imageType = 1;
  indexed.depth = 8;
  indexed.idLength = 9;
  Bytes resources(60000);
  for (size_t i = 0; i < resources.size(); ++i) resources[i] = static_cast<uint8_t>(i * 13);
  return {
      // Batches of 499 rows, read buffer by buffer.
      {"raw, two batches", EncodeTga(TestPicture(700, 520), raw24), 60, true, true},
      // Rows of 48000 bytes, read straight into the batch.
      {"raw, long rows", EncodeTga(TestPicture(12000, 30, 2), raw32), 80, true, true},
      // The whole image data in one long read.
      {"run-length", EncodeTga(TestPicture(700, 520, 3), rle24), 60, false, true},
      {"run-length, 16-bit, right to left, top down", EncodeTga(TestPicture(300, 90, 4), rle16), 3,
       false, true},
      // Footer, developer directory, a long resource block, extension area,
      // image ID and colour map: seeks back and forth. The image data lies in
      // the buffers the seek to it loaded, so only read start reads the file.
      {"indexed with every area",
       WithTrailingAreas(EncodeTga(TestPicture(64, 20, 5), indexed), resources, true), 6, false,
       false},
  };
}

// One open whose Nth read failed.
struct FailedRead {
  int16_t result;
  std::string why;
  bool continued;  // read continue ran: it asks the host before its first row
  int batches;
  std::vector<int> rowsNotInFile;  // rows handed over with bytes the file does not hold
  int liveBuffers;
};

// The opens of a file with its first, second, ... read failing, up to the
// first open that has no read left to fail.
struct ReadFaults {
  std::vector<FailedRead> failed;
  int reads = 0;              // the reads of a whole open
  bool wholeAsClean = false;  // the open without a failure gives the picture of a clean one
  int wholeLiveBuffers = 0;
  int ReadStartFailures() const {
    int n = 0;
    for (const FailedRead& f : failed) n += f.continued ? 0 : 1;
    return n;
  }
  int ReadContinueFailures() const { return static_cast<int>(failed.size()) - ReadStartFailures(); }
};

class ReadFaultTest : public ReadTest {
 protected:
  void FailEveryRead(const Bytes& bytes, ReadFaults* faults) {
    TempFile file(bytes);
    tgahost::Document clean;
    {
      const int fd = file.OpenForReading();
      ASSERT_EQ(host().Open(fd, &clean), ResultOk);
      close(fd);
    }
    const size_t rowBytes = static_cast<size_t>(clean.columns) * clean.planes;
    for (int failing = 1; failing < 1000; ++failing) {
      tgahost::Document doc;
      FailedRead f{};
      host().abortHook = [&] {
        f.continued = true;
        return false;
      };
      host().advanceHook = [&](HostFormatRecord& r) {
        ++f.batches;
        for (int y = r.areaTop; y < r.areaBottom; ++y)
          if (std::memcmp(&doc.pixels[y * rowBytes], &clean.pixels[y * rowBytes], rowBytes) != 0)
            f.rowsNotInFile.push_back(y);
        return int16_t{0};
      };
      host().faults.failReadAt = failing;
      const int fd = file.OpenForReading();
      f.result = host().Open(fd, &doc, &f.why);
      close(fd);
      host().advanceHook = nullptr;
      host().abortHook = nullptr;
      host().faults.failReadAt = 0;
      f.liveBuffers = host().liveBuffers();
      if (f.result == ResultOk) {
        faults->reads = failing - 1;  // no read was left to fail
        faults->wholeAsClean = AsBytes(doc.pixels) == AsBytes(clean.pixels);
        faults->wholeLiveBuffers = f.liveBuffers;
        return;
      }
      faults->failed.push_back(std::move(f));
    }
    ADD_FAILURE() << "an open of 1000 reads and more";
  }
  // `check(c, faults)` for every case, its reads failed one by one.
  template <class Check>
  void ForEachCase(Check check) {
    for (const ReadFaultCase& c : ReadFaultCases()) {
      SCOPED_TRACE(c.what);
      ReadFaults faults;
      ASSERT_NO_FATAL_FAILURE(FailEveryRead(c.file, &faults));
      check(c, faults);
    }
  }
};

// The fault reaches every read of an open, and an open none of whose reads
// fails gives the picture.
TEST_F(ReadFaultTest, TheFaultReachesEveryRead) {
  ForEachCase([&](const ReadFaultCase& c, const ReadFaults& faults) {
    EXPECT_GE(faults.reads, c.minimumReads) << "the fault reached every read";
    EXPECT_TRUE(faults.wholeAsClean);
    EXPECT_EQ(faults.wholeLiveBuffers, 0);
  });
}

// A read that fails in read start (footer, developer directory, header,
// colour map, resources, the seek to the image data) is cannot-read.
TEST_F(ReadFaultTest, AFailedReadInReadStartIsCannotRead) {
  ForEachCase([&](const ReadFaultCase&, const ReadFaults& faults) {
    for (size_t i = 0; i < faults.failed.size(); ++i) {
      if (!faults.failed[i].continued) {
        EXPECT_EQ(faults.failed[i].result, ResultCannotRead) << "read " << i + 1 << " fails";
      }
    }
    EXPECT_GT(faults.ReadStartFailures(), 0);
  });
}

// One that fails in read continue (the image data) keeps the utility
// library's code, an I/O error; only files whose image data is a file read
// of its own fail there.
TEST_F(ReadFaultTest, AFailedReadInReadContinueKeepsTheLibrarysCode) {
  ForEachCase([&](const ReadFaultCase& c, const ReadFaults& faults) {
    for (size_t i = 0; i < faults.failed.size(); ++i) {
      if (faults.failed[i].continued) {
        EXPECT_EQ(faults.failed[i].result, PluginLibIoError) << "read " << i + 1 << " fails";
      }
    }
    EXPECT_EQ(faults.ReadContinueFailures() > 0, c.failsInReadContinue)
        << faults.ReadContinueFailures();
  });
}

// Wherever it falls, the open names the read error and leaves nothing held.
TEST_F(ReadFaultTest, AFailedReadIsNamedAndLeavesNothingHeld) {
  ForEachCase([&](const ReadFaultCase&, const ReadFaults& faults) {
    for (size_t i = 0; i < faults.failed.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "read " << i + 1 << " fails");
      EXPECT_EQ(faults.failed[i].why, "the file could not be read: an I/O error");
      EXPECT_EQ(faults.failed[i].liveBuffers, 0);
    }
  });
}

// The batches handed over before a failed read hold the file's own rows; the
// batch in which it falls is not handed over.
TEST_F(ReadFaultTest, TheBatchesBeforeAFailedReadHoldTheFilesRows) {
  ForEachCase([&](const ReadFaultCase& c, const ReadFaults& faults) {
    bool deliveredBeforeAFailure = false;
    for (size_t i = 0; i < faults.failed.size(); ++i) {
      for (int y : faults.failed[i].rowsNotInFile)
        ADD_FAILURE() << "read " << i + 1 << " fails: row " << y
                      << " was handed over with bytes the file does not hold";
      if (faults.failed[i].batches > 0) deliveredBeforeAFailure = true;
    }
    EXPECT_EQ(deliveredBeforeAFailure, c.batchesBeforeAFailure);
  });
}

// A file cut after read start measured it: read continue meets its end
// before the measured length and stops with cannot-read (the data ran out),
// on the raw path and on the coded ones, before any batch it cannot fill.
TEST_F(ReadTest, AFileCutAfterReadStartIsCannotReadInReadContinue) {
  Encoding raw;
  Encoding rle;
  rle.imageType = 10;
  Encoding indexed;
  indexed.imageType = 1;
  indexed.depth = 8;
  for (const Encoding& e : {raw, rle, indexed}) {
    SCOPED_TRACE(int(e.imageType));
    const Bytes file = EncodeTga(TestPicture(1000, 1000, 7), e);
    ASSERT_EQ(Start(file), ResultOk);
    // The file is cut while its descriptor is still open, after its length was taken. 40,000 bytes
    // hold 13 whole rows of the raw picture, while its first batch needs 349.
    std::filesystem::resize_file(file_->path(), 40000);
    int batches = 0;
    host().advanceHook = [&](HostFormatRecord&) {
      ++batches;
      return int16_t{0};
    };
    EXPECT_EQ(host().Call(SelectorReadContinue), ResultCannotRead);
    EXPECT_EQ(batches, 0) << "no batch holds rows the file no longer has";
    host().advanceHook = nullptr;
    Stop();
  }
}

TEST_F(ReadTest, TheHostsOwnReadTellsAFailureFromTheEnd) {
  const Picture pic = TestPicture(4, 2);
  TempFile file(EncodeTga(pic, Encoding{}));
  std::string why;
  const int good = file.OpenForReading();
  // The length is a header of 18 bytes and 4 x 2 pixels of three bytes.
  EXPECT_TRUE(tgahost::FileCanHold(good, 18 + 24, 2, 4, {}, &why)) << why;
  close(good);
  // A descriptor for writing alone: the file is long enough, but reading from it fails, and the
  // message must not call it short.
  const int unreadable = open(file.path().c_str(), O_WRONLY | O_BINARY);
  ASSERT_GE(unreadable, 0);
  EXPECT_FALSE(tgahost::FileCanHold(unreadable, 18 + 24, 2, 4, {}, &why));
  close(unreadable);
  // Checks the beginning of the message, since the rest is the system's own wording.
  EXPECT_EQ(why.rfind("the file could not be read: ", 0), 0u) << why;
  TempFile shortFile(Bytes(10, 0));
  const int fd = shortFile.OpenForReading();
  EXPECT_FALSE(tgahost::FileCanHold(fd, 10, 2, 4, {}, &why));
  close(fd);
  EXPECT_EQ(why, "the file is shorter than its header");
}

// The module and the layout library's checks, run in the module's order on
// the whole file, agree on every file: hostile cuts and changed bytes of
// files of every kind, and the peer corpus.
TEST_F(ReadTest, TheModuleRefusesWhatTheLayoutChecksFind) {
  std::vector<std::pair<std::string, Bytes>> files;
  struct Kind {
    uint8_t type, depth, mapEntry;
  };
  const Kind kinds[] = {{1, 8, 24}, {1, 8, 15}, {2, 16, 0}, {2, 24, 0}, {2, 32, 0}, {3, 8, 0}};
  // A fixed seed makes the same files on each run, so a trial named in a failure can be made
  // again.
  std::mt19937 random(20);
  for (const Kind& k : kinds)
    for (uint8_t rle : {0, 8}) {
      Encoding e;
      e.imageType = static_cast<uint8_t>(k.type + rle);
      e.depth = k.depth;
      e.mapEntrySize = k.mapEntry;
      e.idLength = 3;
      e.footer = true;
      const Bytes whole = EncodeTga(TestPicture(9, 5), e);
      const std::string name = "type " + std::to_string(e.imageType) + " depth " +
                               std::to_string(k.depth) + " map " + std::to_string(k.mapEntry);
      // Runs from the empty file to the uncut one, so a file that should open is among them for
      // each kind.
      for (size_t n = 0; n <= whole.size(); ++n)
        files.push_back({name + " cut to " + std::to_string(n),
                         Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n))});
      // Bytes changed in the header, the first packets and the footer.
      for (int trial = 0; trial < 300; ++trial) {
        Bytes f = whole;
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int c = 0; c < changes; ++c) {
          const size_t region = random() % 3;
          // Picks the 18 bytes of the header, the 40 bytes after it, or the last 26 bytes, where
          // the footer lies.
          const size_t at = region == 0   ? random() % 18
                            : region == 1 ? 18 + random() % 40
                                          : f.size() - 1 - random() % 26;
          f[at] = static_cast<uint8_t>(random());
        }
        files.push_back({name + " changed, trial " + std::to_string(trial), f});
      }
    }
  for (auto& file : CorpusFiles()) files.push_back(std::move(file));
  int agreed = 0;
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    // The module alone decides: the host bounds only the pixels it allocates.
    host().limits.checkFileHolds = false;
    // 4,194,304 pixels: a changed width or height cannot make the host allocate a huge picture.
    host().limits.maxPixels = uint64_t{1} << 22;
    TempFile file(bytes);
    const int fd = file.OpenForReading();
    tgahost::Document doc;
    std::string hostError;
    const int16_t result = host().Open(fd, &doc, &hostError);
    close(fd);
    ASSERT_EQ(host().liveBuffers(), 0);
    // Where the host gave the reason itself, the result does not show what the module decided, so
    // the file is left out of the comparison.
    if (!hostError.empty()) continue;  // the host's own limit
    // The checks get the modes of the same host, so that both sides refuse a picture whose mode
    // the host cannot take.
    const auto modes = static_cast<uint16_t>(host().record().hostModes);
    const tgaformat::Fault fault =
        tgaformat::CheckFile(tgaformat::PartsOf(bytes.data(), bytes.size()), &modes).fault;
    // Turns the kind of fault into the module's result: unsupported combinations are
    // bad-parameters, and the remaining faults are cannot-read.
    const int16_t predicted = !fault ? ResultOk
                              : tgaformat::ClassOf(fault.kind) == tgaformat::FaultClass::Unsupported
                                  ? ResultBadParameters
                                  : ResultCannotRead;
    ASSERT_EQ(result, predicted) << tgaformat::FaultName(fault.kind);
    ++agreed;
  }
  // Files can drop out above, so this makes sure that enough were compared. The changed files
  // alone number 12 x 300 = 3600.
  EXPECT_GT(agreed, 3000);
}

}  // namespace
