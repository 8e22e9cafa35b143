// Saving through the loaded module: the layout of the files written, the
// batch exchange, round trips of every kind and option, the scripting
// parameters, and faults.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "plugin/resources/Resources.h"
#include "plugin/targa/DocumentInfo.h"
#include "support/DialogFrontEnd.h"
#include "support/ModuleFixture.h"
#include "support/Pictures.h"

namespace {

using namespace tgatest;

// The two scripting keys: the depth is stored as an integer entry, the compression as a boolean
// one.
const uint32_t kBtDp = FourCharCode("BtDp");
const uint32_t kCmpr = FourCharCode("Cmpr");

// A document of `planes` planes (mode from `mode`) filled from a test picture.
tgahost::Document MakeDocument(int16_t mode, int planes, int width, int height, unsigned seed = 3) {
  const Picture pic = TestPicture(width, height, seed);
  tgahost::Document doc;
  doc.mode = mode;
  doc.rows = height;
  doc.columns = width;
  doc.planes = planes;
  doc.pixels.resize(static_cast<size_t>(width) * height * planes);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = pic.At(x, y);
      uint8_t* d = &doc.pixels[(static_cast<size_t>(y) * width + x) * planes];
      // The test picture holds blue, green, red, alpha, while a document holds red, green, blue
      // and then the fourth plane, so colour samples swap ends. A single plane takes the picture's
      // first byte as its gray level or index.
      if (planes == 1) {
        d[0] = p[0];
      } else {
        d[0] = p[2];
        d[1] = p[1];
        d[2] = p[0];
        if (planes == 4) d[3] = p[3];
      }
    }
  // The three colour tables differ, so swapped channels show up. Each table is also one-to-one: 7
  // is odd, so i * 7 taken modulo 256 hits every value once, and a wrong index gives a wrong
  // colour.
  for (int i = 0; i < 256; ++i) {
    doc.red[i] = static_cast<uint8_t>(i);
    doc.green[i] = static_cast<uint8_t>(255 - i);
    doc.blue[i] = static_cast<uint8_t>(i * 7);
  }
  return doc;
}

// A negative argument leaves its entry out altogether, while 0 is stored as a value: Scripted(-1,
// 0) scripts "no compression" and says nothing of the depth. Depth comes before compression in the
// list.
tgahost::ScriptingStore Scripted(int depth, int compress, uint16_t dialogMode = 0) {
  tgahost::ScriptingStore store;
  if (depth >= 0) store.entries.push_back({kBtDp, false, depth});
  if (compress >= 0) store.entries.push_back({kCmpr, true, compress});
  store.dialogMode() = dialogMode;
  return store;
}

// Runs saves against the host of ModuleTest with dialogs answered from a list of control ids. Save
// and OpenBytes go through real temporary files, so the tests see the same bytes a user would.
class SaveTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // Dialogs shown are kept in a list that the tests count and index, so it has to start empty.
    win32::ClearDialogs();
    Win32UseFrontEnd(kWin32Script);
    Win32SetScript(nullptr, 0);
  }
  void TearDown() override {
    // The front end is a global setting; it goes back to automatic so that later tests do not
    // inherit the scripted one.
    Win32UseFrontEnd(kWin32Auto);
    ModuleTest::TearDown();
  }
  // Saves `doc`; the file's bytes in `file`.
  int16_t Save(tgahost::Document& doc, tgahost::ScriptingStore* store, Bytes* file) {
    TempFile out(Bytes{});
    const int fd = open(out.path().c_str(), O_RDWR | O_TRUNC | O_BINARY);
    // The document keeps its documentInfo handle after the call, so saving the same document again
    // starts from the options the previous save left there.
    const int16_t result = host().Save(fd, &doc, store);
    // Closed before the file is read back by path. The buffer check below runs for failed saves
    // too, so every test that saves through this helper also checks the clean-up.
    close(fd);
    *file = ReadFileBytes(out.path());
    EXPECT_EQ(host().liveBuffers(), 0) << "write finish frees every buffer";
    return result;
  }
  // Reads a file image through the module's open path, which lets a test compare a saved file with
  // its source document.
  int16_t OpenBytes(const Bytes& bytes, tgahost::Document* doc) {
    TempFile file(bytes);
    const int fd = file.OpenForReading();
    const int16_t result = host().Open(fd, doc);
    close(fd);
    return result;
  }
};

// Callers must know that four bytes exist at the offset. The highest byte is widened first, since
// shifting it by 24 as an int could overflow.
uint32_t Le32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint32_t Le16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// The footer is the last 26 bytes: two 32-bit offsets, the 16-letter signature, a full stop and a
// NUL. The ASSERT ends this helper but not the calling test, which goes on after a short file.
void ExpectFooter(const Bytes& f, uint32_t developerOffset) {
  ASSERT_GE(f.size(), 26u);
  const size_t at = f.size() - 26;
  EXPECT_EQ(Le32(f, at), 0u) << "no extension area";
  EXPECT_EQ(Le32(f, at + 4), developerOffset);
  EXPECT_EQ(std::string(f.begin() + at + 8, f.begin() + at + 24), "TRUEVISION-XFILE");
  EXPECT_EQ(f[at + 24], '.');
  EXPECT_EQ(f[at + 25], 0);
}

TEST_F(SaveTest, LayoutOfASmallRgbFile) {
  tgahost::Document doc = MakeDocument(3, 3, 10, 5);
  tgahost::ScriptingStore store = Scripted(-1, 0);
  Bytes f;
  ASSERT_EQ(Save(doc, &store, &f), ResultOk);
  // 18 bytes of header, 10 x 5 x 3 = 150 of pixels and 26 of footer make 194. With no depth
  // scripted, the three planes give 24 bits.
  EXPECT_EQ(f.size(), 194u);
  EXPECT_EQ(host().estimatedSize(), 194u);
  EXPECT_EQ(f[2], 2);
  EXPECT_EQ(f[16], 24);
  // Zero here means no attribute bits and a bottom-left origin, which is why the bottom row is
  // expected first.
  EXPECT_EQ(f[17], 0);
  EXPECT_EQ(Le16(f, 12), 10u);
  EXPECT_EQ(Le16(f, 14), 5u);
  // The bottom row first, blue-green-red.
  const uint8_t* last = &doc.pixels[4 * 10 * 3];
  EXPECT_EQ(f[18], last[2]);
  EXPECT_EQ(f[19], last[1]);
  EXPECT_EQ(f[20], last[0]);
  ExpectFooter(f, 0);
  auto* info = static_cast<TargaDocumentInfo*>(*doc.documentInfo.get());
  EXPECT_EQ(info->imageDataBytes, 150u);
  // The offset is 18 + 150 = 168 even though no directory was written; the footer's own offset
  // stays 0 in that case.
  EXPECT_EQ(info->developerDirOffset, 168u) << "set to the end of the image data as written";

  // With an image-resource block of 100 bytes.
  doc.hasImageResources = true;
  doc.imageResources.assign(100, 0);
  // Values 1 to 100 contain no zero, so an unfilled byte cannot pass for data.
  for (int i = 0; i < 100; ++i) doc.imageResources[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(Save(doc, &store, &f), ResultOk);
  EXPECT_EQ(f.size(), 308u);
  EXPECT_EQ(host().estimatedSize(), 308u);
  // The directory sits at 168, directly after the pixels, and takes 14 bytes: a count of 1, then
  // tag 20, offset and size. The block therefore starts at 168 + 14 = 182 and ends at 282, where
  // the footer begins.
  EXPECT_EQ(Le16(f, 168), 1u);
  EXPECT_EQ(Le16(f, 170), 20u);
  EXPECT_EQ(Le32(f, 172), 182u);
  EXPECT_EQ(Le32(f, 176), 100u);
  EXPECT_EQ(Bytes(f.begin() + 182, f.begin() + 282), doc.imageResources);
  ExpectFooter(f, 168);
  tgahost::Document back;
  ASSERT_EQ(OpenBytes(f, &back), ResultOk);
  EXPECT_EQ(back.imageResources, doc.imageResources);
}

TEST_F(SaveTest, AResourceSizeWithoutABlockIsNoBlock) {
  tgahost::Document doc = MakeDocument(3, 3, 10, 5);
  tgahost::ScriptingStore store = Scripted(24, 0);
  Bytes plain;
  ASSERT_EQ(Save(doc, &store, &plain), ResultOk);
  // The host gives a size and no handle.
  doc.hasImageResources = false;
  // The size stays 100 while hasImageResources is false. Both the estimate and the file must go by
  // the handle, so the result has to equal the plain save byte for byte.
  doc.imageResources.assign(100, 0xAB);
  Bytes f;
  ASSERT_EQ(Save(doc, &store, &f), ResultOk);
  EXPECT_EQ(host().estimatedSize(), 194u) << "nothing counted for a block that is not there";
  EXPECT_EQ(f, plain);
  ExpectFooter(f, 0);
}

TEST_F(SaveTest, LargeImageResourceBlocksGoInPiecesBothWays) {
  // 2 x 262144 + 100 bytes: written and read in pieces of 262144; exactly
  // 262144 in one.
  for (size_t size : {size_t{2} * 262144 + 100, size_t{262144}}) {
    tgahost::Document doc = MakeDocument(3, 3, 16, 4);
    doc.hasImageResources = true;
    doc.imageResources.resize(size);
    // Byte i and byte i + 262144 differ throughout: the first term repeats modulo 256, but i / 7
    // grows by 37449 or 37450, neither a multiple of 256. A piece written twice or in the wrong
    // place is therefore noticed.
    for (size_t i = 0; i < size; ++i) doc.imageResources[i] = static_cast<uint8_t>(i * 31 + i / 7);
    tgahost::ScriptingStore store = Scripted(24, 1);
    Bytes f;
    ASSERT_EQ(Save(doc, &store, &f), ResultOk);
    tgahost::Document back;
    ASSERT_EQ(OpenBytes(f, &back), ResultOk);
    EXPECT_EQ(back.imageResources, doc.imageResources) << size;
  }
}

TEST_F(SaveTest, IndexedFilesCarryTheMirroredMap) {
  tgahost::Document doc = MakeDocument(2, 1, 10, 10);
  // The two ends of the colour table get values that are easy to tell apart, since mirroring moves
  // entry 255 to the front of the file's map and entry 0 to its back.
  doc.red[255] = 1;
  doc.green[255] = 2;
  doc.blue[255] = 3;
  doc.red[0] = 10;
  doc.green[0] = 20;
  doc.blue[0] = 30;
  Bytes f;
  ASSERT_EQ(Save(doc, nullptr, &f), ResultOk);
  // 18 of header, 256 x 3 = 768 of colour map, 100 pixels and 26 of footer.
  EXPECT_EQ(f.size(), 912u);
  // Map present, image type 1, first entry 0, 256 entries (0, 1 in little-endian order) of 24
  // bits.
  EXPECT_EQ(Bytes(f.begin() + 1, f.begin() + 8), (Bytes{1, 1, 0, 0, 0, 1, 24}));
  EXPECT_EQ(f[17], 8);
  // Map entries are stored blue, green, red, so entry 255 with 1, 2, 3 reads 3, 2, 1.
  EXPECT_EQ(Bytes(f.begin() + 18, f.begin() + 21), (Bytes{3, 2, 1}));
  EXPECT_EQ(Bytes(f.begin() + 18 + 765, f.begin() + 18 + 768), (Bytes{30, 20, 10}));
  // Pixel value v is written as 255 - v; the bottom row comes first.
  EXPECT_EQ(f[786], 255 - doc.pixels[90]);
  EXPECT_TRUE(win32::Dialogs().empty()) << "indexed pictures have no options";
}

TEST_F(SaveTest, GrayscaleWithCompression) {
  tgahost::Document doc = MakeDocument(1, 1, 40, 6);
  // A new document has no info yet. The first save creates it, and only then can the test set the
  // compression flag that the second save picks up.
  auto* created = doc.documentInfo.get();
  EXPECT_EQ(created, nullptr);
  Bytes f;
  // Grayscale has no options: the compression comes from the document info.
  ASSERT_EQ(Save(doc, nullptr, &f), ResultOk);
  static_cast<TargaDocumentInfo*>(*doc.documentInfo.get())->saveCompressed = 1;
  ASSERT_EQ(Save(doc, nullptr, &f), ResultOk);
  // Type 11 is run-length encoded grayscale, 3 being the raw form.
  EXPECT_EQ(f[2], 11);
  EXPECT_EQ(f[17], 8);
  // The estimate comes before the rows are encoded, so it reports 284 bytes however short the
  // encoded file turns out.
  EXPECT_EQ(host().estimatedSize(), 18u + 240 + 26) << "the estimate counts the raw size";
  tgahost::Document back;
  ASSERT_EQ(OpenBytes(f, &back), ResultOk);
  EXPECT_EQ(Bytes(back.pixels.begin(), back.pixels.end()),
            Bytes(doc.pixels.begin(), doc.pixels.end()));
}

TEST_F(SaveTest, ChosenDepthIsUsedOnceThenDerivedAgain) {
  tgahost::Document doc = MakeDocument(3, 3, 8, 2);
  tgahost::ScriptingStore store = Scripted(16, 0);
  Bytes f;
  ASSERT_EQ(Save(doc, &store, &f), ResultOk);
  EXPECT_EQ(f[16], 16);
  EXPECT_EQ(f[17], 1);
  auto* info = static_cast<TargaDocumentInfo*>(*doc.documentInfo.get());
  // The flag marks a depth as good for one estimate. Once cleared, the next estimate works the
  // depth out from the planes instead of reusing 16.
  EXPECT_EQ(info->saveDepthChosen, 0) << "the estimate clears it";
  // A second estimate without an options step, now with four planes.
  HostFormatRecord& r = host().record();
  // The selectors are called directly from here on, so the fields Save would fill are set by hand.
  // Rows and columns are still those of the save above.
  r.documentInfo = doc.documentInfo.get();
  r.imageMode = 3;
  r.planeCount = 4;
  r.imageResourcesSize = 0;
  EXPECT_EQ(host().Call(SelectorEstimateStart), ResultOk);
  EXPECT_EQ(host().Call(SelectorEstimateFinish), ResultOk);
  EXPECT_EQ(info->saveDepth, 32);
  // 18 + 64 + 26 = 108 bytes: the 8 x 2 pixels are now counted at four bytes each.
  EXPECT_EQ(r.sizeEstimateLow, 18u + 8 * 2 * 4 + 26);
  EXPECT_EQ(r.sizeEstimateHigh, r.sizeEstimateLow);
  r.imageMode = 4;
  EXPECT_EQ(host().Call(SelectorEstimateStart), ResultBadParameters);
  // The handle belongs to doc, so the shared record must not keep it once doc is gone.
  r.documentInfo = nullptr;
}

// The first `planes` planes of a document, or the document with planes added
// after its own (each sample of plane p set to 0x70 + p + pixel index).
tgahost::Document WithPlanes(const tgahost::Document& from, int planes) {
  tgahost::Document doc;
  doc.mode = from.mode;
  doc.rows = from.rows;
  doc.columns = from.columns;
  doc.planes = planes;
  // Samples are interleaved, so plane p of pixel i lies at i * planes + p. Going from four planes
  // to five, pixel 10 gets 0x70 + 4 + 10 = 0x7E in the new plane; going down to three, the fourth
  // is left out.
  const size_t pixels = static_cast<size_t>(from.rows) * from.columns;
  doc.pixels.resize(pixels * planes);
  for (size_t i = 0; i < pixels; ++i)
    for (int p = 0; p < planes; ++p)
      doc.pixels[i * planes + p] =
          p < from.planes ? from.pixels[i * from.planes + p] : static_cast<uint8_t>(0x70 + p + i);
  return doc;
}

// A host with more planes than the module declares (four for RGB) is answered
// by the batch layout: at 32 bits the first four planes, interleaved, at 24
// the first three, at 16 the first three in runs of their own with a row of
// every plane. The file is the one the picture of those planes gives.
TEST_F(SaveTest, MorePlanesThanFourAreLaidOutByTheBatchLayout) {
  const int width = 700, height = 400;  // two batches at 32 bits from 5 planes
  const tgahost::Document four = MakeDocument(3, 4, width, height, 9);
  // Each row gives a plane count and a depth, and the layout the host record must show after the
  // save. columnStep is the distance between neighbouring pixels: 4 or 3 when interleaved, 1 when
  // each plane has its own run.
  struct Case {
    int planes;
    int depth;     // 0: none scripted; -1: none chosen at all (the estimate derives it)
    int planesOf;  // the picture of so many first planes gives the same file
    int16_t lastPlane, columnStep;
    bool planar;  // planeStep one row of samples, planeMap 0, 1, 2
    // The row step in units of the picture width: at 16 bits it covers all the planes the document
    // has, otherwise only those written.
    int rowStepPlanes;
  };
  const Case cases[] = {
      {5, 0, 4, 3, 4, false, 4},  {5, -1, 4, 3, 4, false, 4}, {5, 32, 4, 3, 4, false, 4},
      {5, 24, 3, 2, 3, false, 3}, {5, 16, 3, 2, 1, true, 5},  {6, 0, 4, 3, 4, false, 4},
      {6, 32, 4, 3, 4, false, 4}, {6, 24, 3, 2, 3, false, 3}, {6, 16, 3, 2, 1, true, 6},
  };
  for (const Case& c : cases)
    for (int compress : {0, 1}) {
      SCOPED_TRACE(testing::Message()
                   << c.planes << " planes, depth " << c.depth << (compress ? ", RLE" : ", raw"));
      tgahost::Document doc = WithPlanes(four, c.planes);
      // Depths 0 and -1 both leave the entry out; dialog mode 2 then takes the defaults without
      // showing a dialog.
      tgahost::ScriptingStore store = Scripted(c.depth > 0 ? c.depth : -1, compress, 2);
      // This hook is what sets -1 apart from 0: it withdraws the choice made by the options step,
      // leaving the estimate to derive the depth.
      if (c.depth < 0)
        host().optionsHook = [](HostFormatRecord& r) {
          static_cast<TargaDocumentInfo*>(*r.documentInfo)->saveDepthChosen = 0;
          return int16_t{0};
        };
      Bytes f;
      // The host counts over the whole test, so the counter is reset for each save.
      host().advanceCalls = 0;
      ASSERT_EQ(Save(doc, &store, &f), ResultOk);
      host().optionsHook = nullptr;
      const auto* info = static_cast<const TargaDocumentInfo*>(*doc.documentInfo);
      // Five planes would make 40 bits and six 48; both are expected to come out as 32.
      const int depth = c.depth > 0 ? c.depth : 32;
      EXPECT_EQ(info->saveDepth, depth) << "the options preset is capped at 32 bits";
      const HostFormatRecord& r = host().record();
      EXPECT_EQ(r.firstPlane, 0);
      EXPECT_EQ(r.lastPlane, c.lastPlane);
      EXPECT_EQ(r.columnStep, c.columnStep);
      EXPECT_EQ(r.planeStep, c.planar ? width : 1);
      // An interleaved batch maps the planes 2, 1, 0 to get the file's blue, green, red order
      // directly. The planar batch keeps the document's order.
      EXPECT_EQ(r.planeMap[0], c.planar ? 0 : 2);
      EXPECT_EQ(r.planeMap[1], 1);
      EXPECT_EQ(r.planeMap[2], c.planar ? 2 : 0);
      EXPECT_EQ(r.rowStep, c.rowStepPlanes * width);
      // Batches of whole rows of that step, up to 1 MiB: the host filled every
      // one after the first on the module's call.
      const int rowsPerBatch = (1 << 20) / (c.rowStepPlanes * width);
      // With four planes a row is 2800 bytes and a batch 374 rows, so 400 rows need two batches
      // and one call. At 24 bits a batch holds 499 rows and no call is made.
      EXPECT_EQ(host().advanceCalls, (height + rowsPerBatch - 1) / rowsPerBatch - 1);
      ASSERT_GE(f.size(), 18u);
      EXPECT_EQ(f[16], depth);

      // The reference file comes from a document that really has only the planes written, saved
      // with its depth scripted. Equality shows that the surplus planes left no trace in the
      // header, the pixels or the packets.
      tgahost::Document fewer = WithPlanes(four, c.planesOf);
      tgahost::ScriptingStore same = Scripted(depth, compress);
      Bytes expected;
      ASSERT_EQ(Save(fewer, &same, &expected), ResultOk);
      EXPECT_TRUE(f == expected) << "the file holds only the first " << c.planesOf << " planes";
      if (depth == 32 && !compress) {
        // Bottom row first; blue, green, red, then the fourth plane.
        const size_t bottom = static_cast<size_t>(height - 1) * width;
        for (size_t x = 0; x < size_t(width); ++x) {
          const uint8_t* d = &doc.pixels[(bottom + x) * c.planes];
          ASSERT_EQ(Bytes(f.begin() + 18 + 4 * x, f.begin() + 22 + 4 * x),
                    (Bytes{d[2], d[1], d[0], d[3]}))
              << x;
        }
        EXPECT_EQ(f.size(), 18u + size_t(width) * height * 4 + 26);
        EXPECT_EQ(host().estimatedSize(), f.size());
      }
    }
  // A chosen depth the writer has no rows for is still refused, before a byte
  // is written.
  for (int depth : {40, 8}) {
    SCOPED_TRACE(depth);
    tgahost::Document doc = WithPlanes(four, 5);
    tgahost::ScriptingStore store = Scripted(-1, 0, 2);
    // The options step would not choose such a depth itself, so the hook plants it in the info,
    // marked as chosen, before the estimate sees it.
    host().optionsHook = [depth](HostFormatRecord& r) {
      auto* info = static_cast<TargaDocumentInfo*>(*r.documentInfo);
      info->saveDepth = static_cast<uint8_t>(depth);
      info->saveDepthChosen = 1;
      return int16_t{0};
    };
    Bytes f;
    EXPECT_EQ(Save(doc, &store, &f), ResultBadParameters);
    host().optionsHook = nullptr;
    EXPECT_TRUE(f.empty());
  }
}

// The estimate is called alone, with a hand-made info record, to see which plane and depth pairs
// it accepts. Derived depths are held in 8 bits, which is why 33 planes give 264 - 256 = 8 and are
// refused.
TEST_F(SaveTest, DepthsTheWriterHasNoRowsForAreRefused) {
  // Depths handed to the estimate that no RGB row of the writer has.
  struct Case {
    int planes;
    int chosen;  // 0: the estimate derives the depth from the planes
    int16_t result;
  };
  const Case cases[] = {
      {3, 40, ResultBadParameters}, {3, 8, ResultBadParameters}, {4, 0, ResultOk},
      {3, 15, ResultBadParameters}, {3, 16, ResultOk},           {5, 0, ResultOk},
      {5, 40, ResultBadParameters}, {6, 8, ResultBadParameters}, {6, 24, ResultOk},
      {2, 16, ResultBadParameters},  // two planes cannot fill an RGB row
      {33, 0, ResultBadParameters},  // 8 x 33 in 8 bits is 8
      {32, 0, ResultBadParameters},  // ... and 8 x 32 is 0
  };
  HostFormatRecord& r = host().record();
  Handle info = host().NewHandle(static_cast<int32_t>(sizeof(TargaDocumentInfo)));
  auto* record = static_cast<TargaDocumentInfo*>(*info);
  r.documentInfo = info;
  r.imageMode = 3;
  r.imageRows = 4;
  r.imageColumns = 9;
  r.imageResources = nullptr;
  r.imageResourcesSize = 0;
  for (const Case& c : cases) {
    *record = TargaDocumentInfo{};
    record->saveDepthChosen = c.chosen != 0 ? 1 : 0;
    // When nothing is chosen, 24 is just a leftover value; the four-plane case shows it being
    // replaced, not used.
    record->saveDepth = static_cast<uint8_t>(c.chosen != 0 ? c.chosen : 24);
    r.planeCount = static_cast<int16_t>(c.planes);
    EXPECT_EQ(host().Call(SelectorEstimateStart), c.result) << c.planes << " / " << c.chosen;
    // Too few planes are refused before the depth is settled.
    EXPECT_EQ(record->saveDepthChosen, c.planes < 3 ? 1 : 0) << c.planes << " / " << c.chosen;
  }
  // The record lets go of the handle before it is disposed of, so no stale handle stays in the
  // shared host.
  r.documentInfo = nullptr;
  host().DisposeHandle(info);
}

TEST_F(SaveTest, BatchesFromTheBottomUp) {
  tgahost::Document doc = MakeDocument(3, 3, 1024, 900);
  tgahost::ScriptingStore store = Scripted(24, 0);
  std::vector<std::pair<int, int>> areas;
  int lastDone = 0, lastTotal = 0;
  host().progressHook = [&](int32_t done, int32_t total) {
    lastDone = done;
    lastTotal = total;
  };
  // The hook runs for batches after the first, whose rows the host has already supplied. Returning
  // 0 lets the save go on.
  host().advanceHook = [&](HostFormatRecord& r) {
    areas.emplace_back(r.areaTop, r.areaBottom);
    return int16_t{0};
  };
  Bytes f;
  ASSERT_EQ(Save(doc, &store, &f), ResultOk);
  // A row is 1024 x 3 = 3072 bytes, so 341 rows fit in 1 MiB. The first batch is rows 559 to 900,
  // followed by 218 to 559 and the remaining 218 rows at the top.
  EXPECT_EQ(areas, (std::vector<std::pair<int, int>>{{218, 559}, {0, 218}}));
  // Progress is reported once a row, not once a batch.
  EXPECT_EQ(host().progressCalls, 900);
  EXPECT_EQ(lastDone, 900);
  EXPECT_EQ(lastTotal, 900);
  EXPECT_EQ(f.size(), 18u + 1024 * 900 * 3 + 26);
}

// Every kind of picture the module saves: grayscale, indexed, and RGB from
// three or four planes at each depth.
struct SavedKind {
  int16_t mode;
  int planes;
  int depth;
};
// Shared by the round trip below and the peer decoder test, so a kind added here is covered by
// both.
constexpr SavedKind kSavedKinds[] = {{1, 1, 8},  {2, 1, 8},  {3, 3, 16}, {3, 3, 24},
                                     {3, 3, 32}, {3, 4, 16}, {3, 4, 24}, {3, 4, 32}};

TEST_F(SaveTest, EveryKindAndOptionRoundTrips) {
  for (const SavedKind& c : kSavedKinds)
    for (int compress : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << " planes " << c.planes << " depth "
                                      << c.depth << (compress ? " RLE" : " raw"));
      tgahost::Document doc = MakeDocument(c.mode, c.planes, 61, 9);
      tgahost::ScriptingStore store = Scripted(c.depth, compress);
      Bytes f;
      ASSERT_EQ(Save(doc, &store, &f), ResultOk);
      tgahost::Document back;
      ASSERT_EQ(OpenBytes(f, &back), ResultOk);
      // Only a 32-bit file opens with a fourth plane. Four-plane documents saved at 16 or 24 bits
      // come back with three.
      const int planesBack = c.mode == 3 ? (c.depth == 32 ? 4 : 3) : 1;
      ASSERT_EQ(back.planes, planesBack);
      for (size_t i = 0; i < size_t(61) * 9; ++i)
        for (int p = 0; p < std::min(planesBack, 3); ++p) {
          const uint8_t want = doc.pixels[i * c.planes + p];
          const uint8_t got = back.pixels[i * planesBack + p];
          if (c.depth == 16) {
            // Five bits survive, and the reader fills the low three from the top ones: 100 is kept
            // as 96 and comes back as 96 | 3 = 99.
            ASSERT_EQ(got, static_cast<uint8_t>((want & 0xF8) | (want >> 5))) << i;
          } else if (c.mode == 2) {
            // The indices come back inverted, through the inverted tables.
            ASSERT_EQ(back.red[got], doc.red[want]) << i;
            ASSERT_EQ(back.blue[got], doc.blue[want]) << i;
          } else {
            ASSERT_EQ(got, want) << i;
          }
        }
      // The fourth plane is checked apart from the colours: it is the document's own if there was
      // one, otherwise 255 throughout.
      if (planesBack == 4) {
        for (size_t i = 0; i < size_t(61) * 9; ++i)
          ASSERT_EQ(back.pixels[i * 4 + 3], c.planes == 4 ? doc.pixels[i * 4 + 3] : 255) << i;
      }
      if (c.depth == 16) {
        // Quantised once, then exact.
        tgahost::ScriptingStore again = Scripted(16, compress);
        Bytes f2;
        ASSERT_EQ(Save(back, &again, &f2), ResultOk);
        tgahost::Document third;
        ASSERT_EQ(OpenBytes(f2, &third), ResultOk);
        EXPECT_EQ(Bytes(third.pixels.begin(), third.pixels.end()),
                  Bytes(back.pixels.begin(), back.pixels.end()));
      }
    }
}

TEST_F(SaveTest, SixteenBitPixelsCarryTheAttributeBitTheHeaderAnnounces) {
  // Red, green, blue 255, 255, 255; red 8; green 8; green 64; the last twice.
  tgahost::Document doc;
  doc.mode = 3;
  doc.rows = 1;
  doc.columns = 5;
  doc.planes = 3;
  doc.pixels = {255, 255, 255, 8, 0, 0, 0, 8, 0, 0, 64, 0, 0, 64, 0};
  // Each pixel is a little-endian word with the attribute bit on top and five bits each of red,
  // green and blue. Red 8 becomes 1 in its field: 0x8000 + 0x0400 = 0x8400, stored as 00 84.
  const Bytes raw = {0xFF, 0xFF, 0x00, 0x84, 0x20, 0x80, 0x00, 0x81, 0x00, 0x81};
  // 0x02 opens a packet of three literal pixels; 0x81 opens a run of two, followed by the one
  // pixel 00 81 that is repeated.
  const Bytes packets = {0x02, 0xFF, 0xFF, 0x00, 0x84, 0x20, 0x80, 0x81, 0x00, 0x81};
  for (int compress : {0, 1}) {
    tgahost::ScriptingStore store = Scripted(16, compress);
    Bytes f;
    ASSERT_EQ(Save(doc, &store, &f), ResultOk);
    EXPECT_EQ(f[17], 1) << "one attribute bit per pixel";
    const Bytes& data = compress ? packets : raw;
    EXPECT_EQ(Bytes(f.begin() + 18, f.begin() + 18 + static_cast<ptrdiff_t>(data.size())), data);
    // Read back, the bit is ignored: the colours as 5 bits keep them.
    tgahost::Document back;
    ASSERT_EQ(OpenBytes(f, &back), ResultOk);
    EXPECT_EQ(Bytes(back.pixels.begin(), back.pixels.end()),
              (Bytes{255, 255, 255, 8, 0, 0, 0, 8, 0, 0, 66, 0, 0, 66, 0}));
  }
}

TEST_F(SaveTest, RunLengthFilesPutTheTrailingAreasAfterTheEncodedData) {
  tgahost::Document doc = MakeDocument(3, 3, 200, 30);
  doc.hasImageResources = true;
  doc.imageResources = {9, 8, 7, 6, 5};
  tgahost::ScriptingStore store = Scripted(24, 1);
  Bytes f;
  ASSERT_EQ(Save(doc, &store, &f), ResultOk);
  // The encoded length depends on the picture, so the directory's place is taken from the footer
  // and the other offsets are worked out from it.
  const uint32_t dir = Le32(f, f.size() - 26 + 4);
  EXPECT_LT(dir, 18u + 200 * 30 * 3) << "the encoded data is shorter than the raw";
  EXPECT_EQ(Le16(f, dir), 1u);
  EXPECT_EQ(Le32(f, dir + 4), dir + 14);
  EXPECT_EQ(Bytes(f.begin() + dir + 14, f.begin() + dir + 19), doc.imageResources);
  EXPECT_EQ(f.size(), dir + 14 + 5 + 26u);

  // A handle with no bytes: the footer is written over the directory.
  doc.imageResources.clear();
  ASSERT_EQ(Save(doc, &store, &f), ResultOk);
  const uint32_t end = static_cast<uint32_t>(f.size() - 26);
  EXPECT_EQ(Le32(f, end + 4), 0u);
  tgahost::Document back;
  ASSERT_EQ(OpenBytes(f, &back), ResultOk);
  EXPECT_EQ(Bytes(back.pixels.begin(), back.pixels.end()),
            Bytes(doc.pixels.begin(), doc.pixels.end()));
}

TEST_F(SaveTest, ScriptedDepthsAndDialogModes) {
  struct Case {
    int scripted;
    int written;
  };
  // Depths other than 16, 24 and 32 fall back to 24 for this three-plane picture. The 0 is a real
  // entry in the script, not a missing one.
  for (const Case& c : {Case{8, 24}, Case{15, 24}, Case{0, 24}, Case{48, 24}, Case{16, 16},
                        Case{24, 24}, Case{32, 32}}) {
    tgahost::Document doc = MakeDocument(3, 3, 4, 2);
    tgahost::ScriptingStore store = Scripted(c.scripted, -1);
    Bytes f;
    ASSERT_EQ(Save(doc, &store, &f), ResultOk) << c.scripted;
    EXPECT_EQ(f[16], c.written) << c.scripted;
  }
  EXPECT_TRUE(win32::Dialogs().empty()) << "dialog mode 0 shows no dialog";

  // "Cmpr" alone: the depth comes from the planes.
  tgahost::Document four = MakeDocument(3, 4, 4, 2);
  tgahost::ScriptingStore cmprOnly = Scripted(-1, 1);
  // An unknown key placed first must be passed over without hiding the compression entry behind
  // it.
  cmprOnly.entries.insert(cmprOnly.entries.begin(), {FourCharCode("Zzzz"), false, 5});
  Bytes f;
  ASSERT_EQ(Save(four, &cmprOnly, &f), ResultOk);
  // Four planes of 8 bits give 32, and image type 10 is run-length encoded true colour.
  EXPECT_EQ(f[16], 32);
  EXPECT_EQ(f[2], 10);

  // Nothing scripted: dialog mode 2 uses the defaults, any other shows it.
  tgahost::ScriptingStore quiet = Scripted(-1, -1, 2);
  ASSERT_EQ(Save(four, &quiet, &f), ResultOk);
  EXPECT_TRUE(win32::Dialogs().empty());
  const int ok[] = {IDOK};
  // One OK click answers one dialog, so the script is set again before each save that is expected
  // to show one.
  Win32SetScript(ok, 1);
  tgahost::ScriptingStore asks = Scripted(-1, -1, 0);
  ASSERT_EQ(Save(four, &asks, &f), ResultOk);
  ASSERT_EQ(win32::Dialogs().size(), 1u);
  // Scripted and dialog mode 1: shown, preset from the script.
  const int cancel[] = {IDCANCEL};
  Win32SetScript(cancel, 1);
  tgahost::ScriptingStore preset = Scripted(16, 1, 1);
  EXPECT_EQ(Save(four, &preset, &f), ResultUserCanceled);
  // The list grows over the whole test, so this is the second dialog and index 1.
  ASSERT_EQ(win32::Dialogs().size(), 2u);
  for (const auto& control : win32::Dialogs()[1].controls) {
    // 1001 is the button for 16 bits and 1004 the compression box; both follow the script.
    if (control.id == 1001 || control.id == 1004) {
      EXPECT_TRUE(control.checked) << control.id;
    }
    if (control.id == 1002 || control.id == 1003) {
      EXPECT_FALSE(control.checked) << control.id;
    }
  }
  // No scripting record at all: shown, with the image's own depth.
  Win32SetScript(cancel, 1);
  EXPECT_EQ(Save(four, nullptr, &f), ResultUserCanceled);
  ASSERT_EQ(win32::Dialogs().size(), 3u);
  for (const auto& control : win32::Dialogs()[2].controls)
    if (control.id >= 1001 && control.id <= 1003) {
      // Four planes preselect 1003, the button for 32 bits, although the cancelled dialog before
      // this one was preset to 16.
      EXPECT_EQ(control.checked, control.id == 1003);
    }
  auto* info = static_cast<TargaDocumentInfo*>(*four.documentInfo.get());
  EXPECT_EQ(info->saveDepthChosen, 0) << "a cancelled dialog chooses nothing";
}

TEST_F(SaveTest, GrayscaleAndIndexedIgnoreTheScript) {
  for (int16_t mode : {1, 2}) {
    tgahost::Document doc = MakeDocument(mode, 1, 4, 2);
    // For an RGB picture this script would mean 16 bits, compression and a dialog; none of the
    // three may happen here.
    tgahost::ScriptingStore store = Scripted(16, 1, 1);
    Bytes f;
    ASSERT_EQ(Save(doc, &store, &f), ResultOk);
    EXPECT_EQ(f[16], 8);
    EXPECT_EQ(f[2], mode == 1 ? 3 : 1) << "not compressed: the script was not read";
    EXPECT_TRUE(win32::Dialogs().empty());
    // Write finish still records the document's options.
    ASSERT_EQ(store.recorded.size(), 2u);
    // What is recorded is the depth option in the document info, 24, not the 8 bits of the file
    // nor the scripted 16.
    EXPECT_EQ(store.recorded[0].value, 24);
    EXPECT_EQ(store.recorded[1].value, 0);
  }
}

TEST_F(SaveTest, WriteFinishRecordsDepthThenCompressionAndReplays) {
  tgahost::Document doc = MakeDocument(3, 3, 30, 7);
  // The clicks pick 32 bits, switch compression on and confirm. The values recorded below must be
  // these, not the 24 bits that three planes would give.
  const int clicks[] = {1003, 1004, IDOK};
  Win32SetScript(clicks, 3);
  tgahost::ScriptingStore store = Scripted(-1, -1, 1);
  // Any value other than 0 would do: it shows that write finish really sets the field.
  store.recordingMode() = 7;
  Bytes first;
  ASSERT_EQ(Save(doc, &store, &first), ResultOk);
  EXPECT_EQ(store.recordingMode(), 0);
  ASSERT_EQ(store.recorded.size(), 2u);
  EXPECT_EQ(store.recorded[0].key, kBtDp);
  EXPECT_FALSE(store.recorded[0].isBoolean);
  EXPECT_EQ(store.recorded[0].value, 32);
  EXPECT_EQ(store.recorded[1].key, kCmpr);
  EXPECT_TRUE(store.recorded[1].isBoolean);
  EXPECT_EQ(store.recorded[1].value, 1);
  // The recording, replayed without the dialog, writes the same file.
  tgahost::Document again = MakeDocument(3, 3, 30, 7);
  tgahost::ScriptingStore replay;
  // The recorded entries go back in as they are, which proves that what write finish records is
  // complete enough to repeat the save.
  replay.entries = store.recorded;
  replay.dialogMode() = 0;
  Bytes second;
  ASSERT_EQ(Save(again, &replay, &second), ResultOk);
  EXPECT_EQ(second, first);
  // Still the one dialog of the first save: the replay ran without asking.
  EXPECT_EQ(win32::Dialogs().size(), 1u);
}

TEST_F(SaveTest, ScriptingFailuresReachTheHost) {
  tgahost::Document doc = MakeDocument(3, 3, 4, 2);
  tgahost::ScriptingStore badRead = Scripted(16, 1);
  // The first entry is read and the second fails, so an error partway through the script also
  // stops the save.
  badRead.failReadAt = 2;
  Bytes f;
  EXPECT_EQ(Save(doc, &badRead, &f), -1);
  EXPECT_TRUE(f.empty()) << "nothing is written after a failed options step";
  tgahost::ScriptingStore badWrite = Scripted(16, 1);
  // The failure hits the first value recorded, and the compression is not recorded after it.
  badWrite.failWriteAt = 1;
  EXPECT_EQ(Save(doc, &badWrite, &f), -1);
  EXPECT_TRUE(badWrite.recorded.empty());
}

TEST_F(SaveTest, FaultsGiveClearCodesAndReleaseEverything) {
  // 18 + 1800000 + 26 bytes: 113 full stream buffers, then the rest at the close.
  struct Fault {
    const char* what;
    // Sets a fault counter or a hook on the shared host, which is why everything is put back at
    // the end of each round.
    std::function<void(tgahost::Host&)> arm;
    int16_t result;
  };
  const Fault faults[] = {
      {"the first write fails", [](tgahost::Host& h) { h.faults.failWriteAt = 1; }, -34},
      {"a write mid-file fails", [](tgahost::Host& h) { h.faults.failWriteAt = 20; }, -34},
      {"the last write, at the close, fails", [](tgahost::Host& h) { h.faults.failWriteAt = 114; },
       -34},
      {"a buffer is refused", [](tgahost::Host& h) { h.faults.failBufferAt = h.buffersAsked + 2; },
       -108},
      {"abort at the first row", [](tgahost::Host& h) { h.abortHook = [] { return true; }; },
       ResultUserCanceled},
      {"abort mid-image",
       [](tgahost::Host& h) { h.abortHook = [n = 0]() mutable { return ++n > 150; }; },
       ResultUserCanceled},
      {"the host ends the batches",
       [](tgahost::Host& h) {
         // A null pixelData with result 0 is how the host stops without an error code; the module
         // has to report it as a cancellation.
         h.advanceHook = [](HostFormatRecord& r) {
           r.pixelData = nullptr;
           return int16_t{0};
         };
       },
       ResultUserCanceled},
  };
  // Rows of 9000 bytes give batches of 116, so the 200 rows need a second batch. Without one, the
  // case in which the host ends the batches would never reach its hook.
  tgahost::Document small = MakeDocument(3, 3, 3000, 200);
  Bytes f;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    fault.arm(host());
    // The script is made anew, but the document is reused, so each save also starts from an info
    // record left by a failed one.
    tgahost::ScriptingStore s = Scripted(24, 0);
    // Write faults are armed per call: the whole save is the call sequence.
    EXPECT_EQ(Save(small, &s, &f), fault.result);

    // Disarmed after every case, so that a failure comes from the fault named and not from one
    // before it.
    host().abortHook = nullptr;
    host().advanceHook = nullptr;
    host().faults = tgahost::Faults{};
  }
}

// Write continue and write finish, step by step: a write that does not reach
// the last row is a failure in both, whoever stopped it.
TEST_F(SaveTest, AWriteThatStopsBeforeTheLastRowFails) {
  struct Case {
    const char* what;
    // When false, the sequence goes straight from write start to write finish, which must notice
    // by itself that rows are missing.
    bool writeContinue;
    bool hostEndsTheBatches;
    // The results expected from the two selectors; continued is not looked at when write continue
    // is skipped.
    int16_t continued, finished;
  };
  const Case cases[] = {
      {"the host ends the batches after the first", true, true, ResultUserCanceled,
       ResultUserCanceled},
      {"write continue never runs", false, false, ResultOk, ResultUserCanceled},
      {"every row is written", true, false, ResultOk, ResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile out(Bytes{});
    const int fd = open(out.path().c_str(), O_RDWR | O_TRUNC | O_BINARY);
    HostFormatRecord& r = host().record();
    Handle info = host().NewHandle(static_cast<int32_t>(sizeof(TargaDocumentInfo)));
    *static_cast<TargaDocumentInfo*>(*info) = TargaDocumentInfo{};
    // The depth is not marked as chosen, so the estimate derives it from the three planes and
    // arrives at 24 as well.
    static_cast<TargaDocumentInfo*>(*info)->saveDepth = 24;
    r.documentInfo = info;
    r.dataFork = tgahost::FileReference(fd);
    r.imageMode = 3;
    r.imageRows = 700;  // batches of 341 rows
    r.imageColumns = 1024;
    r.planeCount = 3;
    r.imageResources = nullptr;
    r.imageResourcesSize = 0;
    r.scriptingParameters = nullptr;
    // The same steps as a normal save up to write start, with the estimate first because it
    // settles the depth that the write uses.
    for (int16_t selector :
         {SelectorEstimatePrepare, SelectorEstimateStart, SelectorWritePrepare, SelectorWriteStart})
      ASSERT_EQ(host().Call(selector), ResultOk) << selector;
    // Set after write start, so the first 341 rows are available and the batches end at the first
    // request for more.
    if (c.hostEndsTheBatches) {
      host().advanceHook = [](HostFormatRecord& record) {
        record.pixelData = nullptr;
        return int16_t{0};
      };
    }
    if (c.writeContinue) {
      EXPECT_EQ(host().Call(SelectorWriteContinue), c.continued);
    }
    // Called even after a failed write continue: the buffers must be gone afterwards, and the
    // failure is reported a second time.
    EXPECT_EQ(host().Call(SelectorWriteFinish), c.finished);
    host().advanceHook = nullptr;
    close(fd);
    const Bytes f = ReadFileBytes(out.path());
    const bool complete = f.size() == 18u + 700 * 1024 * 3 + 26;
    // Ties the result to the file: Ok must go with 18 + 2150400 + 26 bytes, and a cancellation
    // with any other size.
    EXPECT_EQ(complete, c.finished == ResultOk);
    r.documentInfo = nullptr;
    host().DisposeHandle(info);
    EXPECT_EQ(host().liveBuffers(), 0);
  }
}

TEST_F(SaveTest, SavesWithoutDocumentInfoOrBeyondTheLimitAreRefused) {
  HostFormatRecord& r = host().record();
  r.documentInfo = nullptr;
  EXPECT_EQ(host().Call(SelectorEstimateStart), ResultBadParameters);
  EXPECT_EQ(host().Call(SelectorWriteStart), ResultBadParameters);
  // 32767 x 32767 at 32 bits would pass 2^31 - 1 bytes.
  tgahost::Document huge;
  // No pixels are allocated, so the refusal has to come from the dimensions alone, before any
  // sample is read.
  huge.mode = 3;
  huge.rows = 32767;
  huge.columns = 32767;
  huge.planes = 4;
  tgahost::ScriptingStore store = Scripted(32, 0);
  r.documentInfo = nullptr;
  Bytes f;
  TempFile out(Bytes{});
  const int fd = open(out.path().c_str(), O_RDWR | O_BINARY);
  // The image data would be 4294705156 bytes. That still fits an unsigned 32-bit number, so the
  // limit has to be checked against the signed maximum.
  EXPECT_EQ(host().Save(fd, &huge, &store), ResultFileBounds);
  close(fd);
  EXPECT_TRUE(ReadFileBytes(out.path()).empty()) << "refused before anything is written";
}

}  // namespace

namespace {

TEST_F(SaveTest, PeerDecodersReadEveryKindTheModuleWrites) {
#if defined(_WIN32)
  GTEST_SKIP() << "the peer decoders are Linux programs: the Linux suite runs this";
#endif
  // Both decoders must be present, and Python must be able to import PIL; otherwise the test is
  // skipped, not failed.
  if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/convert", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "Pillow (python3-pil) or ImageMagick is not installed";
  TempDir dir;
  int n = 0;
  for (const SavedKind& c : kSavedKinds)
    for (int compress : {0, 1}) {
      tgahost::Document doc = MakeDocument(c.mode, c.planes, 75, 13, 9);
      tgahost::ScriptingStore store = Scripted(c.depth, compress);
      Bytes f;
      ASSERT_EQ(Save(doc, &store, &f), ResultOk);
      // The expected pixels come from the module's own reader, since a 16-bit file no longer holds
      // the source's exact values. The round-trip test is what ties that reader to the source
      // document.
      tgahost::Document back;
      ASSERT_EQ(OpenBytes(f, &back), ResultOk);
      // Starts at 255 so that pictures without a fourth plane count as opaque.
      Bytes rgba(size_t(75) * 13 * 4, 255);
      for (size_t i = 0; i < size_t(75) * 13; ++i) {
        const uint8_t* p = &back.pixels[i * back.planes];
        if (back.mode == 1) {
          rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = p[0];
        } else if (back.mode == 2) {
          // Indices are resolved through the tables read back, because the peers are compared on
          // colours and not on index values.
          rgba[i * 4] = back.red[p[0]];
          rgba[i * 4 + 1] = back.green[p[0]];
          rgba[i * 4 + 2] = back.blue[p[0]];
        } else {
          std::memcpy(&rgba[i * 4], p, 3);
          if (back.planes == 4) rgba[i * 4 + 3] = p[3];
        }
      }
      // The running number keeps names unique and the rest tells which kind failed. Each picture
      // leaves a .tga and a .rgba file under the same name.
      const std::string name = dir.File(
          "kind" + std::to_string(n++) + "-mode" + std::to_string(c.mode) + "-" +
          std::to_string(c.planes) + "p-" + std::to_string(c.depth) + (compress ? "-rle" : "-raw"));
      WriteFileBytes(name + ".tga", f);
      WriteFileBytes(name + ".rgba", rgba);
    }
  const std::string command =
      "/usr/bin/python3 " + std::string(TARGA_SOURCE_DIR) + "/tests/interop.py " + dir.path();
  // The script gets the directory once, after all 16 pairs are written, and its exit status
  // decides the test.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
