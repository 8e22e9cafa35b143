// The targa command, and conformance against the peer corpus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/Commands.h"
#include "cli/files/Interrupt.h"
#include "cli/png/Png.h"
#include "host/Host.h"
#include "interface/Results.h"
#include "support/CliReadFaults.h"
#include "support/CliRun.h"
#include "support/CliTerminal.h"
#include "support/CommandRun.h"
#include "support/Pictures.h"

namespace {

using namespace tgatest;

// A failed read is recorded but does not stop the test, because ASSERT needs a void function. The
// caller then goes on with whatever ReadPng left in the image, so its later checks may fail too.
tgacli::PngImage Png(const std::string& path) {
  tgacli::PngImage image;
  std::string error;
  EXPECT_TRUE(tgacli::ReadPng(path, &image, &error)) << error;
  return image;
}

// ---- conformance -------------------------------------------------------------

enum class Picture {
  None,             // no reference picture: only the outcome is checked
  Exact,            // pixel for pixel, alpha included
  Rounding16,       // 16-bit: the reference rounds c * 255 / 31, which can differ by one
  StoredZeroAlpha,  // colour exact; the reference is opaque where the stored fourth bytes are 0
  ColourOnly,       // colour exact; the reference marks indices beyond the map transparent
};

// `result` is compared with the return value of host.Open, and `picture` picks how strictly the
// decoded pixels are compared. `why` is only printed when the result differs; no test checks it
// against the module's own message.
struct Expected {
  int16_t result;  // what the host's open returns
  Picture picture;
  const char* why;  // for refusals and special cases
};

constexpr int16_t kBad = ResultBadParameters;
constexpr int16_t kCannot = ResultCannotRead;

// Every TGA file of the corpus and what opening it gives.
const std::map<std::string, Expected>& CorpusTable() {
  // The lambda fills the map on the first call and later calls return the same object. The tests
  // depend on this: they compare an iterator from one call with end() from another.
  static const std::map<std::string, Expected> table = [] {
    std::map<std::string, Expected> t;
    const std::string g = "gdk-pixbuf/tests/test-images/";
    // Keys are paths below the corpus directory, spelled as in the first column of the manifest. A
    // key assigned twice keeps the later value without a warning.
    t[g + "fail/DoS.tga"] = {kBad, Picture::None, "colour-mapped without a colour map"};
    t[g + "fail/androstanRezeptor.tga"] = {kCannot, Picture::None, "the host: no pixel data"};
    t[g + "fail/colormap-image-without-colormap.tga"] = {kBad, Picture::None,
                                                         "colour-mapped without a colour map"};
    t[g + "fail/empty-file.tga"] = {kCannot, Picture::None, "shorter than a header"};
    t[g + "fail/overflow.tga"] = {kCannot, Picture::None, "the host: above the pixel limit"};
    t[g + "randomly-modified/valid.1.tga"] = {0, Picture::None, ""};
    t[g + "randomly-modified/valid.2.tga"] = {0, Picture::None, ""};
    t[g + "reftests/colormap-too-small.tga.disabled"] = {0, Picture::ColourOnly, ""};
    t[g + "reftests/rle-too-many-pixels-2.tga.disabled"] = {0, Picture::Exact, ""};
    t[g + "reftests/rle-too-many-pixels.tga.disabled"] = {0, Picture::Exact, ""};
    const std::string logo = g + "reftests/tga/gtk-logo-";
    // Each corner adds 11 entries, 44 in all, of which the two 16-bit grayscale kinds are
    // refusals.
    for (const char* corner : {"bottom-left", "bottom-right", "top-left", "top-right"}) {
      const std::string c = corner;
      // These 16-bit files must match exactly; the tolerance of one is given only to the b5 files
      // below.
      t[logo + "16bpp-" + c + ".tga.disabled"] = {0, Picture::Exact, ""};
      t[logo + "24bpp-" + c + ".tga"] = {0, Picture::Exact, ""};
      t[logo + "32bpp-" + c + ".tga"] = {0, Picture::Exact, ""};
      // rfind with position 0 can only match at the start, so this is a prefix test. "bottom-left"
      // gives "cmap-8bpp-bottom-left.tga.disabled", while "top-left" keeps the plain ".tga" name.
      // Only the two colour-mapped kinds depend on it.
      const bool disabled = c.rfind("bottom", 0) == 0;
      t[logo + "cmap-8bpp-" + c + ".tga" + (disabled ? ".disabled" : "")] = {0, Picture::Exact, ""};
      t[logo + "cmap-rle-8bpp-" + c + ".tga" + (disabled ? ".disabled" : "")] = {0, Picture::Exact,
                                                                                 ""};
      t[logo + "gray-16bpp-" + c + ".tga"] = {kBad, Picture::None, "16-bit grayscale"};
      t[logo + "gray-rle-16bpp-" + c + ".tga"] = {kBad, Picture::None, "16-bit grayscale"};
      t[logo + "gray-8bpp-" + c + ".tga"] = {0, Picture::Exact, ""};
      t[logo + "gray-rle-8bpp-" + c + ".tga"] = {0, Picture::Exact, ""};
      t[logo + "rle-24bpp-" + c + ".tga"] = {0, Picture::Exact, ""};
      t[logo + "rle-32bpp-" + c + ".tga"] = {0, Picture::Exact, ""};
    }
    const std::string r = "image-rs/tests/";
    t[r + "images/tga/encoding/black_white.tga"] = {0, Picture::None, ""};
    // For a stored level of 3 the reference rounds 3 * 255 / 31 = 24.68 to 25, so 24, 25 and 26
    // all pass.
    for (const char* name : {"b5-attrib", "b5-cmap", "b5-noattrib", "b5-unused-cmap"})
      t[r + "images/tga/testsuite/" + name + ".tga"] = {0, Picture::Rounding16, ""};
    for (const char* name : {"bottom_left", "bottom_right", "top_left", "top_right", "cbw8",
                             "cmap_offset", "ctc24", "ubw8", "utc24"})
      t[r + "images/tga/testsuite/" + name + ".tga"] = {0, Picture::Exact, ""};
    for (const char* name : {"ccm8", "ucm8", "utc16"})
      t[r + "images/tga/testsuite/" + name + ".tga"] = {0, Picture::None, ""};
    // This kind also changes how the command is run: the picture test opens the file with --alpha
    // keep and expects 0 in each fourth byte.
    t[r + "images/tga/testsuite/utc32.tga"] = {0, Picture::StoredZeroAlpha, ""};
    const std::string reg = r + "regression/tga/";
    t[reg + "bad-color-map.tga"] = {kCannot, Picture::None, "width 0"};
    t[reg + "flip-zero-height.tga"] = {kCannot, Picture::None, "colour map type 2"};
    t[reg + "flip-zero-height2.tga"] = {kCannot, Picture::None, "colour map type 218"};
    t[reg + "orientation-zero-width.tga"] = {kCannot, Picture::None, "image type 0"};
    t[reg + "overfull-image.tga"] = {kCannot, Picture::None, "the host: too short"};
    t[reg + "sixteen-bit-gray-colormap.tga"] = {kCannot, Picture::None, "image type 0"};
    t[reg + "sixteen-bit-gray-colormap2.tga"] = {kBad, Picture::None, "32-bit grayscale"};
    t[reg + "slice-copy-length.tga"] = {kCannot, Picture::None, "the host: too short"};
    const std::string o = "openimageio/testsuite/";
    t[o + "oiiotool-color/src/rgba.tga"] = {0, Picture::None, ""};
    t[o + "targa/src/1x1.tga"] = {0, Picture::None, ""};
    t[o + "targa/src/crash-20250423.tga"] = {kBad, Picture::None, "32-bit colour-mapped"};
    t[o + "targa/src/crash-bomb-65535.tga"] = {kCannot, Picture::None, "width above 32767"};
    t[o + "targa/src/crash1.tga"] = {kCannot, Picture::None, "height above 32767"};
    t[o + "targa/src/crash1707.tga"] = {0, Picture::None, ""};
    t[o + "targa/src/crash1708.tga"] = {0, Picture::None, ""};
    t[o + "targa/src/crash2.tga"] = {kBad, Picture::None, "32-bit colour-mapped"};
    t[o + "targa/src/crash3.tga"] = {kBad, Picture::None, "16-bit colour-mapped"};
    t[o + "targa/src/crash3952.tga"] = {kCannot, Picture::None, "width above 32767"};
    t[o + "targa/src/crash4.tga"] = {kBad, Picture::None, "16-bit grayscale"};
    t[o + "targa/src/crash5.tga"] = {kBad, Picture::None, "16-bit grayscale"};
    t[o + "targa/src/crash6.tga"] = {kCannot, Picture::None, "footer offsets out of order"};
    const std::string p = "pillow/Tests/images/";
    t[p + "200x32_p_bl_raw_origin.tga"] = {0, Picture::Exact, ""};
    t[p + "cross_scan_line.tga"] = {kCannot, Picture::None,
                                    "its last packet's pixel lies in the footer"};
    t[p + "cross_scan_line_truncated.tga"] = {kCannot, Picture::None, "data ends early"};
    t[p + "la.tga"] = {kBad, Picture::None, "16-bit grayscale"};
    t[p + "p_16.tga"] = {0, Picture::Exact, ""};
    t[p + "p_8.tga"] = {kCannot, Picture::None, "colour map entries of 8 bits"};
    for (const char* name :
         {"rgb32rle", "rgb32rle_bottom_right", "rgb32rle_top_right", "rgba16", "tga_id_field"})
      t[p + name + ".tga"] = {0, Picture::None, ""};
    // Five kinds in four layouts give 20 files, all compared exactly.
    for (const char* kind : {"1x1_l", "200x32_l", "200x32_p", "200x32_rgb", "200x32_rgba"})
      for (const char* layout : {"bl_raw", "bl_rle", "tl_raw", "tl_rle"})
        t[p + "tga/common/" + kind + "_" + layout + ".tga"] = {0, Picture::Exact, ""};
    // The same four layouts with gray plus alpha are refusals, which is why "200x32_la" is not in
    // the list above. The std::string is needed because two character pointers cannot be added.
    for (const char* layout : {"bl_raw", "bl_rle", "tl_raw", "tl_rle"})
      t[p + "tga/common/200x32_la_" + std::string(layout) + ".tga"] = {kBad, Picture::None,
                                                                       "16-bit grayscale"};
    return t;
  }();
  return table;
}

// An empty `reference` means the manifest names no picture for the file; otherwise it is a path
// below the corpus directory, like `file`.
struct ManifestRow {
  std::string file;
  std::string reference;
};

// A missing manifest gives an empty list, not an error. Both corpus tests therefore check a count,
// or their loops would pass without testing anything.
std::vector<ManifestRow> Manifest(const std::string& corpus) {
  std::vector<ManifestRow> rows;
  std::ifstream in(corpus + "/MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t')) cells.push_back(cell);
    // Only rows that reach the eighth cell are kept. getline yields no empty cell after a final
    // tab, so a row with an empty reference is kept only if another tab follows that cell.
    if (cells.size() > 7) rows.push_back({cells[0], cells[7]});
  }
  return rows;
}

// Tests built on this fixture are skipped, not failed, when there is no corpus: a skip in SetUp
// keeps the test body from running.
class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus_ = CorpusDir();
    if (corpus_.empty()) GTEST_SKIP() << "the peer corpus (../shared/corpus) is not here";
  }
  // Has no trailing slash assumed; users add "/" before the relative path.
  std::string corpus_;
};

// Calls the host in this process instead of running the command, so the exact result code can be
// compared. Table and manifest are checked against each other in both directions: each row needs
// an entry, and the sizes must agree at the end.
TEST_F(Corpus, EveryFileGivesItsTabledOutcome) {
  std::string error;
  auto module = tgahost::Module::Load(TARGA_MODULE_PATH, &error);
  ASSERT_NE(module, nullptr) << error;
  const auto rows = Manifest(corpus_);
  // Guards against a missing or cut manifest.
  ASSERT_GT(rows.size(), 100u);
  for (const ManifestRow& row : rows) {
    auto it = CorpusTable().find(row.file);
    // Must be fatal, since `it` is dereferenced below. A new corpus file therefore needs a table
    // entry before this test passes.
    ASSERT_NE(it, CorpusTable().end()) << row.file << " is not in the table";
    const int fd = open((corpus_ + "/" + row.file).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << row.file;
    // The module is loaded once, but host and document are new for each file, so nothing left by a
    // refused file can affect the next.
    tgahost::Host host(*module);
    tgahost::Document doc;
    EXPECT_EQ(host.Open(fd, &doc), it->second.result) << row.file << ": " << it->second.why;
    // The test owns the descriptor and closes it whether the open succeeded or was refused.
    close(fd);
    // Applies to refusals too: an open that fails halfway must still give back each buffer it took
    // from the host.
    EXPECT_EQ(host.liveBuffers(), 0) << row.file;
    // Every opened file with a reference is compared with it.
    if (it->second.result == 0) {
      // For files that open, the table must ask for a comparison exactly when the manifest has a
      // reference. A {0, None} entry whose row names a picture fails here, so a comparison cannot
      // be left out unnoticed.
      EXPECT_EQ(it->second.picture != Picture::None, !row.reference.empty())
          << row.file << ": a reference picture and the table disagree";
    }
  }
  // The loop has already found each row in the table, so a larger table means it holds entries for
  // files no longer in the manifest.
  EXPECT_EQ(CorpusTable().size(), rows.size()) << "the table names files the corpus lacks";
}

// Goes through the whole command, from TGA file to PNG, and compares the result with the reference
// after both are expanded to four bytes per pixel. The PNG kinds may therefore differ as long as
// the colours agree.
TEST_F(Corpus, TargaOpenGivesTheReferencePictures) {
  TempDir dir;
  int compared = 0;
  for (const ManifestRow& row : Manifest(corpus_)) {
    // at() throws for an unknown file, which fails the test; the outcome test gives the clearer
    // message for that case.
    const Expected& e = CorpusTable().at(row.file);
    if (e.picture == Picture::None) continue;
    SCOPED_TRACE(row.file);
    const std::string out = dir.File("out.png");
    // Under "auto" a fourth channel of zeros is dropped, and the check below for stored zeros
    // would have nothing to look at. "keep" carries those bytes into the PNG.
    const CommandRun run = RunTarga({"open", corpus_ + "/" + row.file, out, "--alpha",
                                     e.picture == Picture::StoredZeroAlpha ? "keep" : "auto"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const tgacli::PngImage ours = Png(out);
    const tgacli::PngImage reference = Png(corpus_ + "/" + row.reference);
    // The sizes must agree before the loop, because it indexes both arrays with the length of the
    // first.
    ASSERT_EQ(ours.width, reference.width);
    ASSERT_EQ(ours.height, reference.height);
    const Bytes a = tgacli::ToRgba(ours);
    const Bytes b = tgacli::ToRgba(reference);
    const int tolerance = e.picture == Picture::Rounding16 ? 1 : 0;
    int worst = 0;
    size_t alphaDiffers = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      // Byte 3 of each pixel is alpha. It is judged here and skipped below, so the colour
      // tolerance never applies to it.
      if (i % 4 == 3) {
        if (e.picture == Picture::StoredZeroAlpha) {
          EXPECT_EQ(a[i], 0) << "the stored fourth byte";
        } else if (a[i] != b[i]) {
          // Counted instead of checked one by one, so a file with wrong alpha gives one failure
          // and not one per pixel.
          ++alphaDiffers;
        }
        continue;
      }
      // Keeps the largest colour difference in the file; a single byte that is off by 2 fails even
      // a Rounding16 file.
      worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    EXPECT_LE(worst, tolerance);
    // For ColourOnly the count is dropped: the reference makes pixels with an index beyond the map
    // transparent, and that difference is accepted.
    if (e.picture != Picture::ColourOnly) {
      EXPECT_EQ(alphaDiffers, 0u);
    }
    ++compared;
    // The next file writes to the same name, and the command is run without -y.
    std::filesystem::remove(out);
  }
  // The table has 75 entries to compare. The bound catches a run in which most of them were passed
  // over.
  EXPECT_GT(compared, 70);
}

// ---- the command -------------------------------------------------------------

TEST(Cli, UsageErrorsExitTwo) {
  // Code 2 stands for a wrong command line and 1 for a refused file. None of these names is
  // created first, so the arguments have to be rejected before any file is opened; otherwise a
  // missing file would give 1.
  EXPECT_EQ(RunTarga({}).exitCode, 2);
  EXPECT_EQ(RunTarga({"convert", "only-one-argument.tga"}).exitCode, 2);
  EXPECT_EQ(RunTarga({"open", "a.tga", "b.png", "--alpha", "sometimes"}).exitCode, 2);
  EXPECT_EQ(RunTarga({"frobnicate"}).exitCode, 2);
  EXPECT_EQ(RunTarga({"--help"}).exitCode, 0);
}

// In a user's words what the module is and does; with -v in the
// interface's too.
TEST(Cli, ModuleReportsWhatTheHostLearns) {
  const CommandRun run = RunTarga({"module"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* line :
       {"opens:    TGA, VDA, ICB and VST files\n", "saves:    TGA, VDA, ICB and VST files\n",
        "pictures: grayscale, indexed colour and RGB, up to 30000 x 30000 "
        "pixels\n",
        "works:    yes: it answers and sets itself up for a file\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  for (const char* word : {"ENTRYPOINT1", "frot", "read prepare", "globals"})
    EXPECT_EQ(run.out.find(word), std::string::npos) << word << "\n" << run.out;
  const CommandRun verbose = RunTarga({"-v", "module"});
  EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
  EXPECT_EQ(verbose.out.rfind(run.out, 0), 0u) << verbose.out;
  for (const char* line : {"entry point:   ENTRYPOINT1\n", "property frot: 4 (result 0)\n",
                           "read prepare:  done\n", "globals:       created by the module\n"})
    EXPECT_NE(verbose.out.find(line), std::string::npos) << line << verbose.out;
}

// Covers two refusals: one by the module, for a readable file of an unsupported kind, and one for
// a file that does not exist. Both exit with 1 and must say what was wrong.
TEST(Cli, RefusedFilesNameTheFileAndLeaveNoOutput) {
  TempDir dir;
  TgaHeader h;
  h.imageType = 3;
  h.pixelDepth = 16;
  const std::string bad = dir.File("gray16.tga");
  WriteFileBytes(bad, BuildTga(h, {}, {1, 2}));
  const std::string out = dir.File("out.png");
  CommandRun run = RunTarga({"open", bad, out});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(bad), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("16-bit grayscale with alpha is not supported"), std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(out));
  run = RunTarga({"open", dir.File("missing.tga"), out});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot open the file"), std::string::npos) << run.err;
  // The one entry is gray16.tga, the input. Counting entries catches a leftover under any name,
  // after either of the two failed runs.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "no temporary file is left behind";
}

TEST(Cli, OpenWritesTheKindOfPngTheDocumentHolds) {
  TempDir dir;
  const tgatest::Picture pic = TestPicture(20, 7);
  struct Case {
    uint8_t type, depth;
    const char* alpha;
    tgacli::PngKind kind;
  };
  const Case cases[] = {
      {3, 8, "auto", tgacli::PngKind::Gray},  {1, 8, "auto", tgacli::PngKind::Palette},
      {2, 24, "auto", tgacli::PngKind::Rgb},  {2, 16, "auto", tgacli::PngKind::Rgb},
      {2, 32, "auto", tgacli::PngKind::Rgba}, {2, 32, "drop", tgacli::PngKind::Rgb},
  };
  for (const Case& c : cases) {
    Encoding e;
    e.imageType = c.type;
    e.depth = c.depth;
    const std::string in = dir.File("in.tga");
    WriteFileBytes(in, EncodeTga(pic, e));
    const CommandRun run =
        RunTarga({"open", "-y", in, "--output-file", dir.File("out.png"), "--alpha", c.alpha});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const tgacli::PngImage png = Png(dir.File("out.png"));
    EXPECT_EQ(png.kind, c.kind) << int(c.type) << "/" << int(c.depth) << " " << c.alpha;
    EXPECT_EQ(png.width, 20u);
    if (c.kind == tgacli::PngKind::Palette) {
      // The file's own palette and the indices as it stores them.
      const int index = pic.At(0, 0)[0];
      uint8_t rgb[3];
      MapColor(index, rgb);
      const int v = png.pixels[0];
      EXPECT_EQ(v, index);
      EXPECT_EQ(png.palette[size_t(v) * 3], rgb[0]);
    }
    if (c.kind == tgacli::PngKind::Rgba) {
      EXPECT_EQ(png.pixels[3], pic.At(0, 0)[3]);
    }
  }
}

TEST(Cli, AutoAlphaDropsAFourthChannelThatHoldsNothing) {
  TempDir dir;
  tgatest::Picture pic = TestPicture(9, 4);
  // Starts at the first alpha byte and steps one pixel at a time, so colours stay as they were and
  // each alpha is 0.
  for (size_t i = 3; i < pic.bgra.size(); i += 4) pic.bgra[i] = 0;
  Encoding e;
  e.depth = 32;
  const std::string in = dir.File("zero.tga");
  WriteFileBytes(in, EncodeTga(pic, e));
  // The same file is opened twice: without the option the empty channel goes, with "keep" it
  // stays. This also shows that "auto" is the default.
  ASSERT_EQ(RunTarga({"open", in, dir.File("a.png")}).exitCode, 0);
  EXPECT_EQ(Png(dir.File("a.png")).kind, tgacli::PngKind::Rgb);
  ASSERT_EQ(RunTarga({"open", in, dir.File("k.png"), "--alpha", "keep"}).exitCode, 0);
  EXPECT_EQ(Png(dir.File("k.png")).kind, tgacli::PngKind::Rgba);
}

TEST(Cli, InfoReportsHeaderAreasAndExtension) {
  const std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the peer corpus (../shared/corpus) is not here";
  const std::string file = corpus + "/image-rs/tests/images/tga/testsuite/ctc24.tga";
  const CommandRun json = RunTarga({"info", file, "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // The strings are matched literally, so spacing and the order of width and height count as well
  // as the values. The date has no closing quote because only its beginning is checked.
  for (const char* want :
       {"\"imageType\": 10", "\"author\": \"Ricky True\"", "\"attributesType\": 0",
        "\"width\": 64, \"height\": 64", "\"imageData\": {\"offset\": 44", "\"date\": \"1990-03-24",
        "\"imageResourcesSize\": 0", "\"mode\": \"rgb\""})
    EXPECT_NE(json.out.find(want), std::string::npos) << want << "\n" << json.out;
  const CommandRun text = RunTarga({"info", file});
  EXPECT_NE(text.out.find("extension area: offset 20526, 495 bytes"), std::string::npos)
      << text.out;
}

TEST(Cli, InterruptStopsCleanlyWithNoOutput) {
  TempDir dir;
  const tgatest::Picture pic = TestPicture(300, 200);
  Encoding e;
  e.depth = 16;
  const std::string in = dir.File("in.tga");
  WriteFileBytes(in, EncodeTga(pic, e));
  // Ctrl-C while the input is read (its second read waits for good): exit
  // 130, nothing written.
  tgatest::CliCall call{{"open", in, dir.File("out.png")}};
  call.env = {"LD_PRELOAD=" TARGA_FAULT_SHIM, "TARGA_FAULTS=hold:1:2:in.tga",
              "ASAN_OPTIONS=verify_asan_link_order=0"};
  tgatest::CliChild child(call);
  ASSERT_TRUE(child.WaitUntil([&] { return tgatest::HasOpen(child, in); }));
  kill(child.pid(), SIGINT);
  const tgatest::CliResult r = child.Wait();
  EXPECT_EQ(r.exitCode, tgacli::kExitCancelled) << r.err;
  EXPECT_NE(r.err.find("stopped by SIGINT"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.png")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace

namespace {

using namespace tgatest;

// A PNG of `kind` written through the command's own PNG writer.
std::string WriteTestPng(const TempDir& dir, tgacli::PngKind kind, int width, int height) {
  // Takes the pixels from TestPicture, so the same kind and size give the same picture each time.
  // The result is a valid input for save and convert.
  tgacli::PngImage png;
  png.kind = kind;
  png.width = static_cast<uint32_t>(width);
  png.height = static_cast<uint32_t>(height);
  // Gray and Palette both store one byte per pixel, a level or an index.
  const int channels = kind == tgacli::PngKind::Rgba ? 4 : kind == tgacli::PngKind::Rgb ? 3 : 1;
  const tgatest::Picture pic = TestPicture(width, height);
  png.pixels.resize(static_cast<size_t>(width) * height * channels);
  // The source is in BGRA order: channels 0, 1, 2 read bytes 2, 1, 0, and channel 3 reads byte 3.
  // With a single channel only the red byte is used, as gray level or palette index.
  for (size_t i = 0; i < size_t(width) * height; ++i)
    for (int c = 0; c < channels; ++c)
      png.pixels[i * channels + c] = pic.bgra[i * 4 + (c < 3 ? 2 - c : 3)];
  // Entry i is (i, 2i, 3i) modulo 256, so entry 100 is (100, 200, 44). The first component alone
  // makes all 256 entries different, and a mixed-up index shows as a wrong colour.
  if (kind == tgacli::PngKind::Palette)
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) png.palette.push_back(static_cast<uint8_t>(i * (c + 1)));
  // The kind's number is part of the name, so inputs of different kinds can share a directory; a
  // second one of the same kind replaces the first.
  const std::string path = dir.File("in" + std::to_string(int(kind)) + ".png");
  std::string error;
  EXPECT_TRUE(tgacli::WritePng(path, png, &error)) << error;
  return path;
}

TEST(CliSave, FlagsChooseTheFileAndTheCommandReportsThem) {
  TempDir dir;
  const std::string rgb = WriteTestPng(dir, tgacli::PngKind::Rgb, 30, 10);
  struct Case {
    std::vector<std::string> flags;
    uint8_t type, depth;
    const char* report;
  };
  const Case cases[] = {
      {{}, 2, 24, "24 bits per pixel, raw"},
      {{"--depth", "16"}, 2, 16, "16 bits per pixel, raw"},
      {{"--depth", "32", "--rle"}, 10, 32, "32 bits per pixel, RLE"},
      {{"--rle"}, 10, 24, "24 bits per pixel, RLE"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-v", "save", "-y", rgb, "--output-file", dir.File("out.tga")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const CommandRun run = RunTarga(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(c.report), std::string::npos) << run.out;
    const Bytes f = ReadFileBytes(dir.File("out.tga"));
    EXPECT_EQ(f[2], c.type);
    EXPECT_EQ(f[16], c.depth);
  }
  EXPECT_EQ(RunTarga({"save", rgb, dir.File("x.tga"), "--depth", "8"}).exitCode, 2);
  EXPECT_EQ(RunTarga({"save", rgb, dir.File("x.tga"), "--rle", "--no-rle"}).exitCode, 2);
  // Other kinds: grayscale and indexed at 8 bits, RGBA with four planes.
  struct Kind {
    tgacli::PngKind kind;
    uint8_t type, depth;
  };
  for (const Kind& k : {Kind{tgacli::PngKind::Gray, 3, 8}, Kind{tgacli::PngKind::Palette, 1, 8},
                        Kind{tgacli::PngKind::Rgba, 2, 32}}) {
    const std::string in = WriteTestPng(dir, k.kind, 12, 5);
    const CommandRun run = RunTarga({"save", "-y", in, "--output-file", dir.File("k.tga")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Bytes f = ReadFileBytes(dir.File("k.tga"));
    EXPECT_EQ(f[2], k.type);
    EXPECT_EQ(f[16], k.depth);
    // Back to PNG: the same picture.
    ASSERT_EQ(RunTarga({"open", "-y", dir.File("k.tga"), "--output-file", dir.File("k.png"),
                        "--alpha", "keep"})
                  .exitCode,
              0);
    EXPECT_EQ(tgacli::ToRgba(Png(dir.File("k.png"))), tgacli::ToRgba(Png(in)));
  }
}

// Chains three conversions, each reading the previous output: PNG to TGA, TGA to VST, VST to PNG.
// The first asks for RLE and the second only for a depth, which lets the test see what is carried
// over from the source.
TEST(CliSave, ConvertGoesThroughBothHalves) {
  TempDir dir;
  const std::string rgb = WriteTestPng(dir, tgacli::PngKind::Rgb, 40, 12);
  ASSERT_EQ(RunTarga({"convert", rgb, dir.File("a.tga"), "--rle"}).exitCode, 0);
  ASSERT_EQ(RunTarga({"convert", dir.File("a.tga"), dir.File("b.vst"), "--depth", "32"}).exitCode,
            0);
  ASSERT_EQ(RunTarga({"convert", dir.File("b.vst"), dir.File("c.png")}).exitCode, 0);
  const Bytes b = ReadFileBytes(dir.File("b.vst"));
  EXPECT_EQ(b[16], 32);
  EXPECT_EQ(b[2], 10) << "the source's compression is kept";
  // Alpha is compared too, so passing through 32 bits must leave the picture as opaque as the RGB
  // original.
  EXPECT_EQ(tgacli::ToRgba(Png(dir.File("c.png"))), tgacli::ToRgba(Png(rgb)));
}

TEST(CliSave, AFailedWriteLeavesTheTargetUntouched) {
  TempDir dir;
  const std::string rgb = WriteTestPng(dir, tgacli::PngKind::Rgb, 2000, 100);
  const std::string target = dir.File("target.tga");
  WriteFileBytes(target, Bytes{'o', 'l', 'd'});
  tgacli::Options options;
  options.modulePath = TARGA_MODULE_PATH;
  options.progress = false;
  options.existing = tgacli::Existing::Replace;
  for (int nth : {1, 10, 38}) {  // 38: the last buffered write, at the close
    options.failWriteAt = nth;
    CapturedReport said;
    EXPECT_EQ(tgacli::RunSave(options, said.report, rgb, target, {24, 0, false}),
              tgacli::kExitRefused)
        << nth;
    EXPECT_NE(said.err.find("target.tga: "), std::string::npos) << said.err;
    EXPECT_EQ(ReadFileBytes(target), (Bytes{'o', 'l', 'd'})) << nth;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
        << "no temporary file is left behind";
  }
  options.failWriteAt = 39;  // one past the last write: the save succeeds
  options.verbose = true;
  CapturedReport said;
  EXPECT_EQ(tgacli::RunSave(options, said.report, rgb, target, {24, 0, false}), tgacli::kExitOk);
  EXPECT_EQ(said.out, target + ": RGB, 2000 x 100, 24 bits per pixel, raw\n");
  EXPECT_EQ(ReadFileBytes(target).size(), 18u + 2000 * 100 * 3 + 26);
}

TEST(CliSave, AHostThatEndsTheBatchesEarlyLeavesTheTargetUntouched) {
  TempDir dir;
  const std::string rgb = WriteTestPng(dir, tgacli::PngKind::Rgb, 2000, 400);  // 3 batches
  const std::string target = dir.File("target.tga");
  WriteFileBytes(target, Bytes{'o', 'l', 'd'});
  tgacli::Options options;
  options.modulePath = TARGA_MODULE_PATH;
  options.progress = false;
  options.existing = tgacli::Existing::Replace;
  options.advanceHook = [](HostFormatRecord& r) {
    r.pixelData = nullptr;
    return int16_t{0};
  };
  int exitCode = 0;
  const std::string errors = ErrorsOf(
      [&](tgacli::Reporter& report) {
        return tgacli::RunSave(options, report, rgb, target, {24, 1, false});
      },
      &exitCode);
  EXPECT_EQ(exitCode, tgacli::kExitCancelled);
  EXPECT_NE(errors.find("target.tga: cancelled"), std::string::npos) << errors;
  EXPECT_EQ(ReadFileBytes(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
      << "no temporary file is left behind";
}

// The cases are in the shared helper; this test only supplies the module to run them against.
TEST(CliOpen, AFailedReadLeavesNoOutput) { ExpectFailedReadsLeaveNoOutput(TARGA_MODULE_PATH); }

TEST(CliAbout, WithoutATerminalPrintsTheTexts) {
  const CommandRun run = RunTarga({"about"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The sentence is searched for in two pieces, so how it is joined or wrapped between them does
  // not matter.
  for (const char* line :
       {"About Targa Format", "Targa Format", "A plug-in image format module that reads",
        "writes TGA, VDA, ICB and VST formats."})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  const CommandRun help = RunTarga({"--help"});
  EXPECT_NE(help.out.find("reads TGA, VDA, ICB, VST"), std::string::npos) << help.out;
}

}  // namespace

namespace {

TEST(CliDialog, TheTerminalFrontEndDrawsTheDialogAndTakesKeys) {
  TempDir dir;
  const std::string rgb = WriteTestPng(dir, tgacli::PngKind::Rgb, 16, 4);
  const std::string out = dir.File("out.tga");
  Terminal t({"--no-progress", "-v", "save", rgb, out, "--dialog"}, 100);
  const std::string first = WithoutEscapes(t.ReadUntil("Esc cancels"));
  for (const char* want : {"Targa Options", "Resolution", "( ) 16 bits/pixel", "(*) 24 bits/pixel",
                           "( ) 32 bits/pixel", "[ ] Compress (RLE)", "< OK >", "[ Cancel ]",
                           "Tab/Shift-Tab/arrows move"})
    EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
  // Down to 32 bits and choose it, Tab past the check box to OK, Shift-Tab
  // back to the check box and tick it (were the focus on OK, Space would
  // press it and save without RLE), Enter for OK.
  std::string all;
  for (const char* keys : {"\x1b[B", " ", "\t", "\t", "\x1b[Z", " "}) {
    t.Type(keys);
    all = t.ReadUntil("Esc cancels");
  }
  const std::string last = WithoutEscapes(all);
  EXPECT_NE(last.find("(*) 32 bits/pixel"), std::string::npos) << last;
  EXPECT_NE(last.find("[x] Compress (RLE)"), std::string::npos) << last;
  t.Type("\r");
  all = t.ReadUntil("RLE\n");
  EXPECT_EQ(t.Wait(), 0) << all;
  const Bytes f = ReadFileBytes(out);
  ASSERT_GT(f.size(), 18u);
  EXPECT_EQ(f[2], 10);
  EXPECT_EQ(f[16], 32);
}

}  // namespace
