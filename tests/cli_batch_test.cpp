// Batches: many inputs, each to a file named by its stem, on worker threads;
// a bad file fails alone and is listed at the end; a signal accounts for
// every file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "cli/png/PngChunks.h"
#include "cli/png/PngDocument.h"
#include "support/CliPictures.h"
#include "support/CliRun.h"

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

// TGA files of several kinds, and one that is not a TGA file at all.
std::vector<std::string> ManyTgaFiles(const TempDir& dir, int count) {
  // The inputs get a subfolder of their own, so that a test can count the files in an output
  // folder beside it and find only what the command wrote there.
  fs::create_directory(dir.File("in"));
  // Each entry starts with an image type and a pixel depth. Together they cover raw and run-length
  // files, true colour, grayscale and indexed.
  const Encoding kinds[] = {
      {2, 24}, {10, 32}, {3, 8}, {11, 8}, {1, 8}, {9, 8}, {2, 16}, {10, 24, 0x20},
  };
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string name = "in/pic" + std::to_string(i) + ".tga";
    // The kind repeats after 8 files, the width after 23 and the height after 7, so neighbours
    // differ in all three. File 25 is of kind 1, 32-bit run-length, and measures 19 x 13.
    files.push_back(MakeTga(dir, name, kinds[i % 8], 17 + i % 23, 9 + i % 7, unsigned(i + 1)));
  }
  return files;
}

TEST(CliBatch, ConvertsEveryFileAndListsTheOneThatFails) {
  TempDir dir;
  std::vector<std::string> files = ManyTgaFiles(dir, 120);
  const std::string bad = dir.File("in/broken.tga");
  WriteFileBytes(bad, Bytes{0, 0, 2, 0, 0});  // shorter than a header
  // The bad file goes in at position 50, with good files before and after it, so the test sees
  // whether the batch carries on past a failure.
  files.insert(files.begin() + 50, bad);
  std::vector<std::string> args = {"convert"};
  args.insert(args.end(), files.begin(), files.end());
  args.insert(args.end(), {"--to", "png", "-o", dir.File("out"), "-j", "4"});
  const CliResult r = RunCli(args);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // The total counts the bad file as well: 120 good ones and 1 broken one make 121.
  EXPECT_NE(r.err.find("120 of 121 files written"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(bad + ": "), std::string::npos) << "the failure is listed with its reason\n"
                                                       << r.err;
  EXPECT_EQ(r.out, "") << "no report per file unless asked";
  const auto written = FilesIn(dir.File("out"));
  ASSERT_EQ(written.size(), 120u);
  // Decoding is sampled, not done for all 120. A step of 7 shares no factor with the 8 kinds, so
  // the 18 pictures compared still include every kind.
  for (int i = 0; i < 120; i += 7) {
    const std::string stem = "pic" + std::to_string(i);
    SCOPED_TRACE(stem);
    EXPECT_EQ(RgbaOfPng(dir.File("out/" + stem + ".png")),
              RgbaOfTga(dir.File("in/" + stem + ".tga")));
  }
  EXPECT_FALSE(fs::exists(dir.File("out/broken.png")));
  // The failed file must leave neither a result under its final name nor a partly written
  // temporary one.
  EXPECT_FALSE(HasTemporaryFile(dir.File("out")));
}

TEST(CliBatch, OneThreadAndManyWriteTheSameFiles) {
  TempDir dir;
  std::vector<std::string> files = ManyTgaFiles(dir, 40);
  // The same inputs go once to out1 and once to out8, so the thread count is the one thing that
  // can make the results differ.
  for (const char* threads : {"1", "8"}) {
    std::vector<std::string> args = {"-v", "open"};
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), {"-o", dir.File(std::string("out") + threads), "-j", threads});
    const CliResult r = RunCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("40 of 40 files written"), std::string::npos) << r.out;
    EXPECT_NE(
        r.out.find(std::string("on ") + threads + (threads[0] == '1' ? " thread" : " threads")),
        std::string::npos)
        << r.out;
  }
  // The names are taken from out1, and the files are compared byte for byte, not just by their
  // pixels. That out8 received all 40 rests on the count checked in the loop.
  for (const std::string& name : FilesIn(dir.File("out1")))
    EXPECT_EQ(ReadFileBytes(dir.File("out1/" + name)), ReadFileBytes(dir.File("out8/" + name)))
        << name;
}

TEST(CliBatch, SaveAndOpenWriteBesideTheirInputs) {
  TempDir dir;
  std::vector<std::string> args = {"-v", "save"};
  // Even numbers are RGBA and odd ones gray. With --rle they must become image types 10 and 11,
  // which is what byte 2 of each header is compared with below.
  for (int i = 0; i < 6; ++i)
    args.push_back(MakePng(dir, "p" + std::to_string(i) + ".png",
                           i % 2 ? tgacli::PngKind::Gray : tgacli::PngKind::Rgba, 30, 10));
  args.push_back("--rle");
  const CliResult r = RunCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (int i = 0; i < 6; ++i) {
    const std::string p = dir.File("p" + std::to_string(i) + ".tga");
    const Bytes b = ReadFileBytes(p);
    ASSERT_GT(b.size(), 18u) << p;
    EXPECT_EQ(b[2], i % 2 ? 11 : 10) << p;
    // -v: a line for every file, as a single save reports it.
    EXPECT_NE(r.out.find(p + ": "), std::string::npos) << r.out;
  }
  // A batch of one, over the PNG it came from (-y).
  const CliResult one = RunCli({"open", "-y", dir.File("p0.tga")});
  ASSERT_EQ(one.exitCode, 0) << one.err;
  EXPECT_EQ(RgbaOfPng(dir.File("p0.png")), RgbaOfTga(dir.File("p0.tga")));
}

TEST(CliBatch, CollidingOrSelfDestroyingOutputsAreRefusedBeforeAnyWork) {
  TempDir dir;
  // Two folders are needed to get two inputs with the stem "same". With -o both would end up as
  // out/same.png.
  fs::create_directory(dir.File("a"));
  fs::create_directory(dir.File("b"));
  const std::string a = MakeTga(dir, "a/same.tga", Encoding{}, 8, 8);
  const std::string b = MakeTga(dir, "b/same.tga", Encoding{}, 8, 8);
  const std::string png = MakePng(dir, "a/y.png", tgacli::PngKind::Rgb, 8, 8);
  const std::string x = MakeTga(dir, "a/x.tga", Encoding{}, 8, 8);
  const std::string other = MakePng(dir, "a/other.png", tgacli::PngKind::Rgb, 8, 8);
  // The link gives one file two names. Comparing paths would not show that writing x.png destroys
  // other.png; the identity of the file has to be compared.
  ASSERT_EQ(link(other.c_str(), dir.File("a/x.png").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"open", a, b, "-o", dir.File("out")}, "would both be written to"},
      // x.tga's output x.png is a hard link to other.png, another job's input.
      {{"open", x, other, png}, "is the input"},
      {{"save", png, png, "-o", dir.File("out")}, "would both be written to"},
      {{"save", png, other, "--dialog", "-o", dir.File("out")}, "--dialog"},
      {{"convert", a, b, "-o", dir.File("out")}, "needs --to png or --to tga"},
      {{"convert", a, "-", "-o", dir.File("out"), "--to", "png"}, "standard input"},
      {{"open", a, "-j", "0", "-o", dir.File("out")}, "a number of threads"},
      {{"convert", a, "--to", "jpg"}, "must be png or tga, not 'jpg'"},
      {{"open", a, x, "--to", "tga", "-o", dir.File("out")}, "--to tga: open writes PNG files"},
      {{"save", png, other, "--to", "png", "-o", dir.File("out")},
       "--to png: save writes TGA files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const CliResult r = RunCli(c.args);
    // Exit code 2 marks a request that was refused, where 1 marks work that was tried and failed.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.File("out/same.png")));
  // Folder a still holds just the five names set up above, so the refused batches wrote nothing
  // beside their inputs either.
  EXPECT_EQ(FilesIn(dir.File("a")),
            (std::vector<std::string>{"other.png", "same.tga", "x.png", "x.tga", "y.png"}));
  // A TGA re-encoded in place by a batch of TGA files is its own input: allowed.
  const CliResult r = RunCli({"convert", a, b, x, "--to", "tga", "--rle"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Byte 2 of a TGA header is the image type; 10 is run-length true colour, so the file really was
  // rewritten in place.
  EXPECT_EQ(ReadFileBytes(a)[2], 10);
}

// The outputs of a batch that are complete: its temporary files left out.
size_t CompleteOutputsIn(const std::string& dir) {
  std::error_code missing;
  if (!fs::exists(dir, missing)) return 0;
  size_t complete = 0;
  for (const std::string& name : FilesIn(dir)) complete += name.rfind(".targa-", 0) != 0;
  return complete;
}

// Stopped by a signal midway, a batch says how many files it wrote and how
// many it did not, of all of them, and those it wrote are there.
TEST(CliBatch, ASignalAccountsForEveryFile) {
  TempDir dir;
  const std::vector<std::string> files = ManyTgaFiles(dir, 64);
  std::vector<std::string> args = {"open"};
  args.insert(args.end(), files.begin(), files.end());
  args.insert(args.end(), {"-o", dir.File("out"), "-j", "2"});
  CliCall call{args};
  // From the tenth output on, each waits for good at its first write: nine
  // are written, however the machine schedules the workers, and no more.
  call.env = {"LD_PRELOAD=" TARGA_FAULT_SHIM, "TARGA_FAULTS=hold:10:1:.targa-",
              "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
  CliChild child(call);
  ASSERT_TRUE(child.WaitUntil([&] { return CompleteOutputsIn(dir.File("out")) >= 9; }));
  kill(child.pid(), SIGTERM);
  const CliResult r = child.Wait();
  EXPECT_EQ(r.exitCode, 143) << r.err;
  EXPECT_EQ(CompleteOutputsIn(dir.File("out")), 9u);
  EXPECT_NE(r.err.find("targa: 9 of 64 written; 55 not written\n"), std::string::npos) << r.err;
  EXPECT_FALSE(HasTemporaryFile(dir.File("out")));
  for (const std::string& name : FilesIn(dir.File("out"))) {
    SCOPED_TRACE(name);
    const std::string stem = fs::path(name).stem().string();
    EXPECT_EQ(RgbaOfPng(dir.File("out/" + name)), RgbaOfTga(dir.File("in/" + stem + ".tga")));
  }
}

// The picture PngPictureOf sees in `bytes`, written to a file.
bool PictureOfBytes(const TempDir& dir, const Bytes& bytes, tgacli::PngPicture* picture) {
  const std::string path = dir.File("sized.png");
  WriteFileBytes(path, bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  const bool ok = tgacli::PngPictureOf(fd, picture);
  close(fd);
  return ok;
}

// A batch sizes a PNG's job by its IHDR chunk, read before libpng is asked:
// only a file that starts with the signature and an IHDR chunk of its 13
// bytes gives a picture; other bytes at the same offsets give none.
TEST(CliBatch, APngIsSizedOnlyByItsIhdrChunk) {
  TempDir dir;
  const Bytes png = ReadFileBytes(MakePng(dir, "in.png", tgacli::PngKind::Rgba, 7, 5));
  ASSERT_GE(png.size(), tgacli::kPngPictureBytes);
  auto with = [&png](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes changed = png;
    std::copy(bytes.begin(), bytes.end(), changed.begin() + static_cast<std::ptrdiff_t>(at));
    return changed;
  };
  tgacli::PngPicture picture;
  ASSERT_TRUE(PictureOfBytes(dir, png, &picture));
  EXPECT_EQ(picture.columns, 7);
  EXPECT_EQ(picture.rows, 5);
  EXPECT_EQ(picture.planes, 4);
  const struct {
    const char* what;
    Bytes bytes;
  } refused[] = {
      {"another chunk first", with(12, {'t', 'E', 'X', 't'})},
      {"IHDR of another length", with(8, {0, 0, 0, 12})},
      {"no signature", with(0, {'G', 'I', 'F'})},
      {"too short", Bytes(png.begin(), png.begin() + 25)},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    tgacli::PngPicture none;
    EXPECT_FALSE(PictureOfBytes(dir, c.bytes, &none));
    EXPECT_EQ(none.columns, 0);
  }
}

// `png` with a chunk of `type` and `data` put in before the first chunk of
// `beforeType` (IDAT or IEND).
Bytes WithChunk(const Bytes& png, const char* type, const Bytes& data, const char* beforeType) {
  size_t at = 8;
  while (at + 8 <= png.size() && std::memcmp(&png[at + 4], beforeType, 4) != 0)
    at += 12 + tgacli::Big32(&png[at]);
  Bytes chunk(8);
  tgacli::PutBig32(chunk.data(), static_cast<uint32_t>(data.size()));
  std::memcpy(&chunk[4], type, 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  chunk.resize(chunk.size() + 4);
  tgacli::PutBig32(&chunk[chunk.size() - 4], tgacli::PngCrc(0, &chunk[4], 4 + data.size()));
  Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at), png.end());
  return out;
}

// A gray, RGB or palette PNG with a tRNS chunk before its image data is read
// as RGBA: the batch counts it at the four planes the reading gives it (a
// palette picture was counted at one), whatever chunks come before the tRNS;
// one after the image data changes nothing, for the batch as for libpng.
TEST(CliBatch, APngWithTransparencyIsSizedAtThePlanesItIsReadIn) {
  TempDir dir;
  const struct {
    tgacli::PngKind kind;
    Bytes transparent;  // a tRNS chunk's data for the kind
  } kinds[] = {{tgacli::PngKind::Gray, {0, 9}},
               {tgacli::PngKind::Palette, {0, 128}},
               {tgacli::PngKind::Rgb, {0, 9, 0, 9, 0, 9}},
               {tgacli::PngKind::Rgba, {}}};
  for (const auto& k : kinds) {
    const Bytes plain = ReadFileBytes(MakePng(dir, "in.png", k.kind, 9, 4));
    const Bytes text = WithChunk(plain, "tEXt", {'a', 0, 'b'}, "IDAT");
    std::vector<std::pair<const char*, Bytes>> files = {{"no tRNS", plain}};
    if (!k.transparent.empty()) {
      files.push_back({"tRNS after tEXt", WithChunk(text, "tRNS", k.transparent, "IDAT")});
      files.push_back(
          {"tRNS after the image data", WithChunk(plain, "tRNS", k.transparent, "IEND")});
    }
    for (const auto& [what, bytes] : files) {
      SCOPED_TRACE(testing::Message() << "kind " << int(k.kind) << ", " << what);
      tgacli::PngPicture picture;
      ASSERT_TRUE(PictureOfBytes(dir, bytes, &picture));
      tgacli::PngImage image;
      std::string error;
      ASSERT_TRUE(tgacli::ReadPng(dir.File("sized.png"), &image, &error)) << error;
      EXPECT_EQ(picture.planes,
                tgacli::PngChannels(image.kind == tgacli::PngKind::Palette ? tgacli::PngKind::Gray
                                                                           : image.kind));
      EXPECT_EQ(picture.columns * picture.rows, 9 * 4);
    }
  }
}

}  // namespace
