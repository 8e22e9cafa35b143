// The command's messages: what an input is when it is no TGA file, and the
// exact reason for each refusal, named from the file itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "cli/Commands.h"
#include "host/Host.h"
#include "inspect/Reading.h"
#include "interface/Results.h"
#include "support/CliPictures.h"
#include "support/CommandRun.h"
#include "support/FullTga.h"
#include "support/Pictures.h"

namespace {

using namespace tgatest;

Bytes WithFooter(Bytes file, uint32_t extension, uint32_t developer, uint8_t dot = '.') {
  Append(file, FooterBytes(extension, developer, dot));
  return file;
}

struct RefusalCase {
  const char* what;
  Bytes file;
  std::string reason;  // the whole message after "targa: FILE: "
};

std::vector<RefusalCase> RefusalTable() {
  TgaHeader rgb;
  rgb.width = 2;
  rgb.height = 2;
  const Bytes pixels(12, 7);
  const Bytes image = BuildTga(rgb, {}, pixels);
  auto header = [&](auto change) {
    TgaHeader h = rgb;
    change(h);
    return BuildTga(h, {}, pixels);
  };
  const Bytes map24(3 * 4, 9);
  std::vector<RefusalCase> t;
  t.push_back({"an empty file", {}, "the file is empty"});
  t.push_back(
      {"five bytes", Bytes(5, 1), "the file is 5 bytes, shorter than a TGA header (18 bytes)"});
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(40, 0);
  t.push_back({"a PNG file", png, "not a TGA file: it is a PNG image"});
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'};
  jpeg.resize(40, 0);
  t.push_back({"a JPEG file", jpeg, "not a TGA file: it is a JPEG image"});
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  gif.resize(40, 0);
  t.push_back({"a GIF file", gif, "not a TGA file: it is a GIF image"});
  t.push_back({"colour map type 2", header([](TgaHeader& h) { h.colorMapType = 2; }),
               "a colour map of type 2"});
  t.push_back({"image type 0", header([](TgaHeader& h) { h.imageType = 0; }), "image type 0"});
  t.push_back({"image type 12", header([](TgaHeader& h) { h.imageType = 12; }), "image type 12"});
  t.push_back({"width 0", header([](TgaHeader& h) { h.width = 0; }), "width 0"});
  t.push_back({"height 40000", header([](TgaHeader& h) { h.height = 40000; }),
               "height 40000, above 32767"});
  t.push_back({"a map length with bit 15", header([](TgaHeader& h) {
                 h.colorMapType = 1;
                 h.colorMapLength = 40000;
                 h.colorMapEntrySize = 24;
               }),
               "a colour map of 40000 entries, above 32767"});
  t.push_back({"16-bit grayscale", header([](TgaHeader& h) {
                 h.imageType = 3;
                 h.pixelDepth = 16;
               }),
               "16-bit grayscale with alpha is not supported"});
  t.push_back({"32-bit grayscale", header([](TgaHeader& h) {
                 h.imageType = 11;
                 h.pixelDepth = 32;
               }),
               "32-bit grayscale images are not supported (only 8 bits)"});
  TgaHeader mapped = rgb;
  mapped.imageType = 1;
  mapped.pixelDepth = 8;
  mapped.colorMapType = 1;
  mapped.colorMapLength = 4;
  mapped.colorMapEntrySize = 24;
  auto indexed = [&](auto change) {
    TgaHeader h = mapped;
    change(h);
    return BuildTga(
        h, Bytes(h.colorMapType == 1 ? (h.colorMapEntrySize + 7) / 8 * h.colorMapLength : 0, 9),
        Bytes(8, 1));
  };
  t.push_back({"16-bit colour indices", indexed([](TgaHeader& h) { h.pixelDepth = 16; }),
               "16-bit colour-mapped images are not supported (only 8-bit indices)"});
  t.push_back({"colour-mapped without a map", indexed([](TgaHeader& h) { h.colorMapType = 0; }),
               "a colour-mapped image without a colour map"});
  t.push_back({"15-bit true colour", header([](TgaHeader& h) { h.pixelDepth = 15; }),
               "15-bit true-colour images are not supported (only 16, 24 and 32 bits)"});
  t.push_back({"map entries of 8 bits", indexed([](TgaHeader& h) { h.colorMapEntrySize = 8; }),
               "colour map entries of 8 bits (TGA has 15, 16, 24 and 32)"});
  t.push_back({"a map of no entries", indexed([](TgaHeader& h) { h.colorMapLength = 0; }),
               "a colour map of 0 entries"});
  t.push_back({"a map from index 40000", indexed([](TgaHeader& h) { h.colorMapFirst = 40000; }),
               "a colour map starting at index 40000, above 32767"});
  TgaHeader longId = rgb;
  longId.idLength = 255;
  Bytes idFile = HeaderBytes(longId);
  idFile.resize(28, 'I');
  t.push_back({"an image ID past the end", idFile,
               "the image ID (255 bytes) runs into the end of the file (28 bytes)"});
  TgaHeader bigMap = mapped;
  bigMap.colorMapLength = 256;
  t.push_back({"a colour map past the end", BuildTga(bigMap, map24, {}),
               "the colour map (768 bytes at offset 18) runs into the end of the file (30 bytes)"});
  t.push_back({"raw data cut short", BuildTga(rgb, {}, Bytes(6, 7)),
               "the file is too short for the 2 x 2 picture its header claims"});
  t.push_back({"raw data that runs into the footer",
               WithFooter(BuildTga(rgb, {}, Bytes(6, 7)), 0, 0),
               "the image data needs 12 bytes from offset 18, but only 6 lie before the footer at "
               "offset 24"});
  TgaHeader rle = rgb;
  rle.imageType = 10;
  t.push_back(
      {"run-length data that runs out", BuildTga(rle, {}, {0x81, 1, 2, 3}),
       "the run-length data runs out after 1 of 2 rows, at the end of the file (22 bytes)"});
  t.push_back(
      {"run-length data that runs into the footer",
       WithFooter(BuildTga(rle, {}, {0x81, 1, 2, 3, 0x01, 4, 5, 6}), 0, 0),
       "the run-length data runs into the footer at offset 26, before the last of its 2 rows"});
  t.push_back({"a footer without its dot", WithFooter(image, 0, 0, '!'),
               "the footer's signature is followed by 0x21 instead of \".\""});
  t.push_back(
      {"an extension area past the footer", WithFooter(image, 0xFFFFFFFF, 0),
       "the footer puts the extension area at offset 4294967295, past the footer at offset 30"});
  t.push_back(
      {"a developer directory past the footer", WithFooter(image, 0, 0xFFFFFF00),
       "the footer puts the developer directory at offset 4294967040, past the footer at offset "
       "30"});
  Bytes hugeField = image;
  PutLe16(hugeField, 1);
  PutLe16(hugeField, 20);
  PutLe32(hugeField, 42);
  PutLe32(hugeField, 0x7FFFFFF0);
  t.push_back(
      {"a resource field past the end", WithFooter(hugeField, 0, 30),
       "the developer field with tag 20 (2147483632 bytes at offset 42) runs past the end of "
       "the file (68 bytes)"});
  TgaHeader huge = rle;
  huge.width = 20000;
  huge.height = 20000;
  Bytes runs;
  for (int i = 0; i < 4000; ++i) Append(runs, {0xFF, 1, 2, 3});
  t.push_back({"a picture above the host's pixel limit", BuildTga(huge, {}, runs),
               "the picture is larger than the host's limit of 268435456 pixels"});
  return t;
}

TEST(CliMessages, EveryRefusalNamesItsReasonAndNoCode) {
  TempDir dir;
  for (const RefusalCase& c : RefusalTable()) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.File("in.tga");
    WriteFileBytes(in, c.file);
    const CommandRun run = RunTarga({"open", in, dir.File("out.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "targa: " + in + ": " + c.reason + "\n");
  }
  ASSERT_EQ(mkdir(dir.File("folder.tga").c_str(), 0700), 0);
  const CommandRun run = RunTarga({"open", dir.File("folder.tga"), dir.File("out.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "targa: " + dir.File("folder.tga") + ": it is a folder, not a file\n");
}

// -v adds the module's result code to every sentence that tells a refusal,
// wherever it is printed, and the colour map entries to info.
TEST(CliMessages, VerboseAddsTheCode) {
  TempDir dir;
  TgaHeader gray;
  gray.imageType = 3;
  gray.pixelDepth = 16;
  const std::string refused = dir.File("gray16.tga");
  WriteFileBytes(refused, BuildTga(gray, {}, {1, 2}));
  Bytes trailing = BuildTga(gray, {}, {1, 2});
  Append(trailing, {0, 0, 0});
  const std::string odd = dir.File("odd.tga");
  WriteFileBytes(odd, trailing);
  const std::string full = dir.File("full.tga");
  WriteFileBytes(full, BuildFullTga().bytes);
  const std::string reason = "16-bit grayscale with alpha is not supported";
  struct Case {
    std::vector<std::string> args;
    std::string plain;    // a line printed without -v ("": none)
    std::string verbose;  // the line -v prints instead
  };
  const Case cases[] = {
      {{"open", refused, dir.File("out.png")},
       "targa: " + refused + ": " + reason,
       "targa: " + refused + ": " + reason + " (code -30500)"},
      {{"convert", refused, dir.File("out.tga")},
       "targa: " + refused + ": " + reason,
       "targa: " + refused + ": " + reason + " (code -30500)"},
      {{"open", refused, "-o", dir.path()},
       "targa: " + refused + ": " + reason,
       "targa: " + refused + ": " + reason + " (code -30500)"},
      {{"info", refused},
       "  module: refuses it: " + reason,
       "  module: refuses it: " + reason + " (code -30500)"},
      {{"check", refused},
       refused + ": ok (grayscale, raw, 1 x 1, 16 bits, bottom-left, no footer); the module does " +
           "not open it: " + reason,
       refused + ": ok (grayscale, raw, 1 x 1, 16 bits, bottom-left, no footer); the module does " +
           "not open it: " + reason + " (code -30500)"},
      {{"check", odd},
       odd + ": note: the module refuses it: " + reason,
       odd + ": note: the module refuses it: " + reason + " (code -30500)"},
      {{"info", full}, "", "      5: #302010"},
  };
  for (const Case& c : cases) {
    for (const bool verbose : {false, true}) {
      std::vector<std::string> args = c.args;
      if (verbose) args.insert(args.begin(), "-v");
      SCOPED_TRACE((verbose ? "-v " : "") + c.args[0] + " " + c.args[1]);
      const CommandRun run = RunTarga(args);
      const std::string printed = "\n" + run.out + run.err;
      const std::string shown = verbose ? c.verbose : c.plain;
      const std::string hidden = verbose ? c.plain : c.verbose;
      if (!shown.empty()) {
        EXPECT_NE(printed.find("\n" + shown + "\n"), std::string::npos) << shown << printed;
      }
      if (!hidden.empty()) {
        EXPECT_EQ(printed.find("\n" + hidden + "\n"), std::string::npos) << hidden << printed;
      }
    }
  }
}

// An indexed file whose 32-bit colour map holds alpha opens without it, as
// indexed colour does; open says so on standard error, and info and check
// say it in their reports, never that the alpha is opened. Where the map's
// fourth bytes hold no alpha by the file's own account, or none the pixels
// use is below 255, nothing is lost and nothing is said.
TEST(CliMessages, WhatOpeningLeavesOutIsSaid) {
  TempDir dir;
  // Four entries: opaque, transparent, half, opaque; the pixels use each.
  const Bytes map = {10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 128, 1, 2, 3, 255};
  auto indexed = [&](uint8_t type, const Bytes& pixels, const Bytes& entries) {
    TgaHeader h;
    h.imageType = type;
    h.pixelDepth = 8;
    h.colorMapType = 1;
    h.colorMapLength = 4;
    h.colorMapEntrySize = 32;
    h.width = 4;
    h.height = 2;
    h.descriptor = 8;
    return BuildTga(h, entries, pixels);
  };
  const Bytes raw = {0, 1, 1, 2, 3, 0, 1, 1};
  Bytes opaque = map;
  opaque[7] = opaque[11] = 255;
  Bytes zero = map;
  for (size_t i = 3; i < zero.size(); i += 4) zero[i] = 0;
  ExtensionFields undefined;
  undefined.attributesType = 2;
  Bytes withType2 = indexed(1, raw, map);
  Append(withType2, ExtensionBytes(undefined));
  Append(withType2, FooterBytes(static_cast<uint32_t>(withType2.size() - 495), 0));
  struct Case {
    const char* what;
    Bytes file;
    std::string dropped;  // "" when nothing is lost
  };
  const Case cases[] = {
      {"raw", indexed(1, raw, map), "the colour map's alpha (5 transparent pixels) is not opened"},
      // Runs of 4 and 2 pixels of entry 1, then 2 literal ones.
      {"run-length", indexed(9, {0x83, 1, 0x81, 1, 0x01, 2, 3}, map),
       "the colour map's alpha (7 transparent pixels) is not opened"},
      {"one pixel", indexed(1, {0, 0, 0, 0, 0, 2, 0, 0}, map),
       "the colour map's alpha (1 transparent pixel) is not opened"},
      {"entries all opaque", indexed(1, raw, opaque), ""},
      {"alpha all 0: no alpha", indexed(1, raw, zero), ""},
      {"attributes type 2: not alpha", withType2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir.File("in.tga");
    WriteFileBytes(in, c.file);
    const CommandRun open = RunTarga({"open", "-y", in, dir.File("out.png")});
    EXPECT_EQ(open.exitCode, 0) << open.err;
    EXPECT_EQ(open.err, c.dropped.empty() ? "" : "targa: " + in + ": note: " + c.dropped + "\n");
    EXPECT_EQ(RunTarga({"-q", "open", "-y", in, dir.File("out.png")}).err, "");
    const CommandRun info = RunTarga({"info", in});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    const std::string module = "  module: opens it: indexed colour, 4 x 2, 1 plane\n";
    EXPECT_NE(info.out.find(module), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find(module + "    " + c.dropped + "\n") != std::string::npos,
              !c.dropped.empty())
        << info.out;
    EXPECT_EQ(info.out.find(", which the module does not open\n") != std::string::npos,
              !c.dropped.empty())
        << info.out;
    const CommandRun check = RunTarga({"check", in});
    EXPECT_NE(check.out.find(c.dropped.empty() ? ")\n" : "; " + c.dropped + "\n"),
              std::string::npos)
        << check.out;
    std::map<std::string, std::string> j;
    std::string error;
    ASSERT_TRUE(ParseJson(RunTarga({"info", "--json", in}).out, &j, &error)) << error;
    EXPECT_EQ(j.count("image.notOpened[0].message") ? j.at("image.notOpened[0].message") : "",
              c.dropped.empty() ? "" : Quoted(c.dropped));
    ASSERT_TRUE(ParseJson(RunTarga({"check", "--json", in}).out, &j, &error)) << error;
    EXPECT_EQ(j.count("files[0].module.notOpened[0].message")
                  ? j.at("files[0].module.notOpened[0].message")
                  : "",
              c.dropped.empty() ? "" : Quoted(c.dropped));
  }
}

// Notes read right for every kind: "a grayscale picture", "an indexed colour
// picture".
TEST(CliMessages, NotesTakeTheirArticle) {
  TempDir dir;
  const struct {
    tgacli::PngKind kind;
    const char* name;
  } cases[] = {{tgacli::PngKind::Gray, "a grayscale"},
               {tgacli::PngKind::Palette, "an indexed colour"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = MakePng(dir, "in.png", c.kind, 5, 3);
    const CommandRun run = RunTarga({"save", "-y", png, dir.File("out.tga"), "--depth", "16"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, std::string("targa: note: ") + c.name +
                           " picture is always saved at 8 bits per pixel; --depth and the dialog "
                           "apply to RGB pictures\n");
  }
}

// The command's reading of why the module refuses a file agrees with the
// module: same code for every corpus file, every damaged file of the table
// and every truncation of a few sound ones.
TEST(CliMessages, PredictedRefusalsAgreeWithTheModule) {
  std::string error;
  auto module = tgahost::Module::Load(TARGA_MODULE_PATH, &error);
  ASSERT_NE(module, nullptr) << error;
  std::vector<std::pair<std::string, Bytes>> files;
  for (const RefusalCase& c : RefusalTable()) files.push_back({c.what, c.file});
  {
    // Directories longer than the file: the module reads zeros past its end.
    TgaHeader h;
    Bytes f = BuildTga(h, {}, {1, 2, 3});
    PutLe16(f, 1000);
    PutLe16(f, 7);
    PutLe32(f, 0);
    PutLe32(f, 0);
    Append(f, FooterBytes(0, 21));
    files.push_back({"a developer directory longer than the file", f});
  }
  {
    // A long directory whose first field is the resources: the module stops there.
    TgaHeader h;
    Bytes f = BuildTga(h, {}, {1, 2, 3});
    PutLe16(f, 1000);
    PutLe16(f, 20);
    PutLe32(f, 0);
    PutLe32(f, 4);
    Append(f, FooterBytes(0, 21));
    files.push_back({"a long directory that starts with the resources", f});
  }
  const FullTga full = BuildFullTga();
  for (size_t n = 0; n <= full.bytes.size(); n += n < 200 ? 1 : 97)
    files.push_back({"the full file cut to " + std::to_string(n) + " bytes",
                     Bytes(full.bytes.begin(), full.bytes.begin() + static_cast<ptrdiff_t>(n))});
  for (uint8_t type : {1, 2, 3, 9, 10, 11}) {
    Encoding e;
    e.imageType = type;
    e.depth = type == 2 || type == 10 ? 32 : 8;
    e.footer = true;
    const Bytes whole = EncodeTga(TestPicture(9, 5), e);
    for (size_t n = 0; n <= whole.size(); ++n)
      files.push_back({"type " + std::to_string(type) + " cut to " + std::to_string(n),
                       Bytes(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n))});
  }
  const std::string corpus = CorpusDir();
  if (!corpus.empty()) {
    std::ifstream manifest(corpus + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
      const std::string name = line.substr(0, line.find('\t'));
      files.push_back({name, ReadFileBytes(corpus + "/" + name)});
    }
  }
  int agreed = 0;
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    TempFile file(bytes);
    const int fd = file.OpenForReading();
    tgahost::Host host(*module);
    tgahost::Document doc;
    std::string hostError;
    const int16_t result = host.Open(fd, &doc, &hostError);
    tgacli::FileReader reader(fd, bytes.size());
    const tgacli::TgaReading reading = tgacli::ReadTga(reader);
    ASSERT_FALSE(reading.failed);
    const tgacli::Refusal& predicted = reading.refusal;
    close(fd);
    if (!hostError.empty()) continue;  // the host's own limits
    EXPECT_EQ(predicted.code, result) << predicted.reason;
    ++agreed;
  }
  EXPECT_GT(agreed, 500);
}

}  // namespace
