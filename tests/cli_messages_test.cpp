// The command's messages: what an input is when it is no TGA file, and the
// exact reason for each refusal, named from the file itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "cli/Commands.h"
#include "host/Host.h"
#include "inspect/Reading.h"
#include "interface/Results.h"
#include "support/CapturedReport.h"
#include "support/CliPictures.h"
#include "support/CliRun.h"
#include "support/CommandRun.h"
#include "support/FaultFiles.h"
#include "support/FullTga.h"
#include "support/Pictures.h"
#include "support/References.h"

namespace {

using namespace tgatest;

// What the command says of each file of the shared table of faults
// (support/FaultFiles): the sentence its reading gives the fault, and what
// `open` prints when the host's own check stops the file first.
struct Words {
  std::string sentence;
  std::string printed = "";  // "": the sentence
};

const std::map<std::string, Words>& WordsOfFaults() {
  static const std::map<std::string, Words> words = {
      {"an empty file", {"the file is empty"}},
      {"17 bytes", {"the file is 17 bytes, shorter than a TGA header (18 bytes)"}},
      {"a footer without its dot", {"the footer's signature is followed by 0x21 instead of \".\""}},
      {"an extension area past the footer",
       {"the footer puts the extension area at offset 31, past the footer at offset 30"}},
      {"a developer directory past the footer",
       {"the footer puts the developer directory at offset 4294967040, past the footer at "
        "offset 30"}},
      {"an extension area at 2^32 - 1",
       {"the footer puts the extension area at offset 4294967295, past the footer at offset 30"}},
      {"both past the footer: the extension area is named",
       {"the footer puts the extension area at offset 40, past the footer at offset 30"}},
      {"a resource field past the end",
       {"the developer field with tag 20 (2147483632 bytes at offset 42) runs past the end of "
        "the file (78 bytes)"}},
      {"colour map type 2", {"a colour map of type 2"}},
      {"image type 0", {"image type 0"}},
      {"image type 8", {"image type 8"}},
      {"image type 12", {"image type 12"}},
      {"width 0", {"width 0"}},
      {"height 40000", {"height 40000, above 32767"}},
      {"a map length with bit 15", {"a colour map of 40000 entries, above 32767"}},
      {"an image ID past the end",
       {"the image ID (255 bytes) runs into the end of the file (28 bytes)"}},
      {"an image ID into the footer",
       {"the image ID (10 bytes) runs into the footer at offset 18"}},
      {"colour-mapped without a map", {"a colour-mapped image without a colour map"}},
      {"16-bit colour indices",
       {"16-bit colour-mapped images are not supported (only 8-bit indices)"}},
      {"15-bit true colour",
       {"15-bit true-colour images are not supported (only 16, 24 and 32 bits)"}},
      {"16-bit grayscale", {"16-bit grayscale with alpha is not supported"}},
      {"32-bit grayscale", {"32-bit grayscale images are not supported (only 8 bits)"}},
      {"a map of no entries", {"a colour map of 0 entries"}},
      {"a map from index 40000", {"a colour map starting at index 40000, above 32767"}},
      // The module checks the first index before the entries' size.
      {"a map from index 40000 of 8-bit entries: the index first",
       {"a colour map starting at index 40000, above 32767"}},
      {"map entries of 8 bits", {"colour map entries of 8 bits (TGA has 15, 16, 24 and 32)"}},
      {"a colour map past the end",
       {"the colour map (768 bytes at offset 18) runs into the end of the file (30 bytes)"}},
      {"a skipped colour map into the footer",
       {"the colour map (100 bytes at offset 18) runs into the footer at offset 38"}},
      {"raw data cut short",
       {"the image data needs 12 bytes from offset 18, but only 6 lie before the end of the "
        "file (24 bytes)",
        "the file is too short for the 2 x 2 picture its header claims"}},
      {"raw data that runs into the footer",
       {"the image data needs 12 bytes from offset 18, but only 6 lie before the footer at "
        "offset 24"}},
      {"raw data past the footer, over the developer area",
       {"the image data needs 12 bytes from offset 18, but only 3 lie before the developer area "
        "at offset 21"}},
      {"run-length data that runs out",
       {"the run-length data runs out after 1 of 2 rows, at the end of the file (22 bytes)"}},
      {"run-length data cut inside a packet",
       {"the run-length data runs out after 1 of 2 rows, at the end of the file (24 bytes)"}},
      {"run-length data that runs into the footer",
       {"the run-length data runs into the footer at offset 26, before the last of its 2 rows"}},
      {"run-length data that runs into the extension area",
       {"the run-length data runs into the extension area at offset 26, before the last of its "
        "2 rows"}},
  };
  return words;
}

struct RefusalCase {
  std::string what;
  Bytes file;
  std::string reason;  // the whole message after "targa: FILE: "
};

// Refusals beside the faults' own sentences: files of other formats, and the
// host's own limits.
std::vector<RefusalCase> OtherRefusals() {
  std::vector<RefusalCase> t;
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  png.resize(40, 0);
  t.push_back({"a PNG file", png, "not a TGA file: it is a PNG image"});
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'};
  jpeg.resize(40, 0);
  t.push_back({"a JPEG file", jpeg, "not a TGA file: it is a JPEG image"});
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  gif.resize(40, 0);
  t.push_back({"a GIF file", gif, "not a TGA file: it is a GIF image"});
  TgaHeader huge;
  huge.imageType = 10;
  huge.width = 20000;
  huge.height = 20000;
  Bytes runs;
  for (int i = 0; i < 4000; ++i) Append(runs, {0xFF, 1, 2, 3});
  t.push_back({"a picture above the host's pixel limit", BuildTga(huge, {}, runs),
               "the picture is larger than the host's limit of 268435456 pixels"});
  return t;
}

// Every fault of the shared table has its sentence, and the code the
// command gives it is the module's own: the reading of the file names what
// the module stops at.
TEST(CliMessages, EveryFaultHasItsSentenceAndTheModulesCode) {
  std::string error;
  auto module = tgahost::Module::Load(TARGA_MODULE_PATH, &error);
  ASSERT_NE(module, nullptr) << error;
  std::set<tgaformat::FaultKind> met;
  for (const FaultFile& c : FaultFiles()) {
    SCOPED_TRACE(c.what);
    TempFile file(c.file);
    const int fd = file.OpenForReading();
    tgacli::FileReader reader(fd, c.file.size());
    const tgacli::TgaReading reading = tgacli::ReadTga(reader);
    tgahost::Host host(*module);
    host.limits.checkFileHolds = false;  // the module alone decides
    tgahost::Document doc;
    std::string hostError;
    const int16_t result = host.Open(fd, &doc, &hostError);
    close(fd);
    ASSERT_FALSE(reading.failed);
    EXPECT_EQ(hostError, "");
    EXPECT_EQ(result, reading.refusal.code) << reading.refusal.reason;
    EXPECT_EQ(reading.refusal.code, tgacli::ResultOf({c.kind}));
    met.insert(c.kind);
    const auto words = WordsOfFaults().find(c.what);
    if (c.kind == tgaformat::FaultKind::None) {
      EXPECT_EQ(words, WordsOfFaults().end()) << "a sound file has no sentence";
      EXPECT_EQ(reading.refusal.reason, "");
      continue;
    }
    ASSERT_NE(words, WordsOfFaults().end()) << "no sentence is given for it";
    EXPECT_EQ(reading.refusal.reason, words->second.sentence);
  }
  EXPECT_EQ(met.size() + 2, static_cast<size_t>(tgaformat::FaultKind::RunLengthRunsOut) + 1)
      << "every fault but two is met by a file of the table";
  EXPECT_EQ(met.count(tgaformat::FaultKind::FileTooLarge), 0u);
  EXPECT_EQ(met.count(tgaformat::FaultKind::HostModeRefused), 0u);
}

// The two faults no small file meets: a file past what 32-bit offsets reach
// (a sparse one, by open), and a host that takes no picture of the file's
// kind (the command's host takes them all).
TEST(CliMessages, FaultsOfLargeFilesAndOfHostsHaveTheirSentences) {
  tgaformat::Fault mode{tgaformat::FaultKind::HostModeRefused, 2};
  EXPECT_EQ(tgacli::FaultSentence(mode, {}), "the host takes no indexed colour pictures");
  EXPECT_EQ(tgacli::ResultOf(mode), ResultBadParameters);
  TempDir dir;
  const std::string big = dir.File("big.tga");
  WriteFileBytes(big, BuildTga(TgaHeader{}, {}, {1, 2, 3}));
  ASSERT_EQ(truncate(big.c_str(), off_t{1} << 31), 0);
  const CommandRun run = RunTarga({"-v", "open", big, dir.File("out.png")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "targa: " + big +
                         ": the file is 2147483648 bytes, more than the 2 GiB that the module's "
                         "file offsets reach (code -30501)\n");
}

TEST(CliMessages, EveryRefusalNamesItsReasonAndNoCode) {
  TempDir dir;
  std::vector<RefusalCase> cases = OtherRefusals();
  for (const FaultFile& c : FaultFiles()) {
    const auto words = WordsOfFaults().find(c.what);
    if (words == WordsOfFaults().end()) continue;
    const Words& w = words->second;
    cases.push_back({c.what, c.file, w.printed.empty() ? w.sentence : w.printed});
  }
  for (const RefusalCase& c : cases) {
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
  EXPECT_EQ(run.err, "targa: " + dir.File("folder.tga") +
                         ": it is a folder, not a file; -r walks it for the files to open\n");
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
      // In a user's words; the module and its code with -v.
      {{"info", refused},
       "  cannot be opened: " + reason,
       "  module: refuses it: " + reason + " (code -30500)"},
      {{"check", refused},
       refused + ": warning: targa does not open it: " + reason + " [module-refuses]",
       refused + ": warning: targa does not open it: " + reason +
           " (the module's code -30500) [module-refuses]"},
      {{"check", odd},
       odd + ": warning: targa does not open it: " + reason + " [module-refuses]",
       odd + ": warning: targa does not open it: " + reason +
           " (the module's code -30500) [module-refuses]"},
      {{"info", full}, "", "      5: #302010"},
      {{"info", full},
       "  image editor's data: 5 bytes",
       "  image resources: 5 bytes, handed to the host"},
      {{"info", full},
       "  opens as: RGB with alpha, 4 x 3 pixels",
       "  module: opens it: RGB, 4 x 3, 4 planes"},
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
  undefined.keyColor = 0;  // which a PNG has no place for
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
    const CommandRun open = RunTarga({"open", "-y", in, "--output-file", dir.File("out.png")});
    EXPECT_EQ(open.exitCode, 0) << open.err;
    EXPECT_EQ(open.err, c.dropped.empty() ? "" : "targa: " + in + ": note: " + c.dropped + "\n");
    EXPECT_EQ(RunTarga({"-q", "open", "-y", in, "--output-file", dir.File("out.png")}).err, "");
    const CommandRun info = RunTarga({"info", in});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    const std::string module = "  opens as: indexed colour, 4 x 2 pixels\n";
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
    // The same key in info and check.
    EXPECT_EQ(j.count("files[0].module.notOpened[0].message")
                  ? j.at("files[0].module.notOpened[0].message")
                  : "",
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
    const CommandRun run =
        RunTarga({"save", "-y", png, "--output-file", dir.File("out.tga"), "--depth", "16"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, std::string("targa: note: ") + c.name +
                           " picture is always saved at 8 bits per pixel; --depth and the dialog "
                           "apply to RGB pictures\n");
  }
}

// Files whose reading an open needs after the module's: a refusal to name,
// colour map alpha the open leaves out, and an extension area that says a
// fourth plane holds no alpha (for --alpha auto).
struct ReadAfterTheOpen {
  std::string what;
  Bytes file;
  std::string said;  // what open says of it: lines after "targa: FILE"
};
std::vector<ReadAfterTheOpen> FilesReadAfterTheOpen() {
  TgaHeader gray;
  gray.imageType = 3;
  gray.pixelDepth = 16;
  TgaHeader indexed;
  indexed.imageType = 9;
  indexed.pixelDepth = 8;
  indexed.colorMapType = 1;
  indexed.colorMapLength = 2;
  indexed.colorMapEntrySize = 32;
  indexed.width = 4;
  const Bytes map = {10, 20, 30, 255, 40, 50, 60, 0};
  ExtensionFields noAlpha;
  noAlpha.attributesType = 0;
  return {{"refused", BuildTga(gray, {}, {1, 2}), ": 16-bit grayscale with alpha is not supported"},
          {"colour map alpha", BuildTga(indexed, map, {0x81, 1, 0x01, 0, 1}),
           ": note: the colour map's alpha (3 transparent pixels) is not opened"},
          {"no alpha by its extension area", BuildFullTga(noAlpha).bytes,
           // What the full file says of itself that has no place in a PNG.
           ": note: the key colour (0x80FF4020) has no place in a PNG\n"
           "targa: FILE: note: the colour-correction table has no place in a PNG\n"
           "targa: FILE: note: the postage stamp (2 x 1) has no place in a PNG; targa stamp "
           "writes it as one of its own\n"
           "targa: FILE: note: the developer field with tag 7000 has no place in a PNG\n"
           "targa: FILE: note: the host's image resources (5 bytes, developer tag 20) have no "
           "place in a PNG"}};
}

// Every message has one shape, with its file and its text escaped, so that a
// name cannot forge a line or reach the terminal as an escape sequence; -q
// leaves out notes, statuses and reports, never an error or a warning.
TEST(CliMessages, TheReporterGivesEveryMessageOneShape) {
  using tgacli::Level;
  using tgacli::Message;
  using tgacli::Reporter;
  using tgacli::Stream;
  struct Case {
    std::function<void(Reporter&)> say;
    std::string err, out;
    bool quiet;  // said under -q too
  };
  const Case cases[] = {
      {[](Reporter& r) { r.Error("a.tga", "the file is empty"); },
       "targa: a.tga: the file is empty\n", "", true},
      {[](Reporter& r) { r.Error("give a command"); }, "targa: give a command\n", "", true},
      {[](Reporter& r) { r.Warning("a.tga", "odd"); }, "targa: a.tga: warning: odd\n", "", true},
      {[](Reporter& r) { r.Note("a.tga", "left out"); }, "targa: a.tga: note: left out\n", "",
       false},
      {[](Reporter& r) { r.Note("2 threads"); }, "targa: note: 2 threads\n", "", false},
      {[](Reporter& r) { r.Status("o.png", "exists; kept (-n)"); },
       "targa: o.png: exists; kept (-n)\n", "", false},
      {[](Reporter& r) { r.Say(Message(Level::Error, "does not take --x").Of("save")); },
       "targa save: does not take --x\n", "", true},
      {[](Reporter& r) { r.Say(Message(Level::Status, "9 of 9 written").On(Stream::Out)); }, "",
       "targa: 9 of 9 written\n", false},
      {[](Reporter& r) { r.Error("x\ntarga: 9 of 9 files written\x1b[2J", "bad\x07"); },
       "targa: x\\x0atarga: 9 of 9 files written\\x1b[2J: bad\\x07\n", "", true},
      // A C1 control character (CSI), and a byte that is not UTF-8.
      {[](Reporter& r) { r.Report("o\xc2\x9b.tga: \xff RGB"); }, "", "o\\x9b.tga: \\xff RGB\n",
       false},
      {[](Reporter& r) { r.Report("to stderr", Stream::Err); }, "to stderr\n", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err + c.out);
    CapturedReport loud;
    c.say(loud.report);
    EXPECT_EQ(loud.err, c.err);
    EXPECT_EQ(loud.out, c.out);
    CapturedReport quiet(true);
    c.say(quiet.report);
    EXPECT_EQ(quiet.both, c.quiet ? c.err + c.out : "");
  }
}

// A batch holds what each job says and lets it out in the order of the
// inputs, and within a job in the order it said it: the note on what the
// open leaves out (standard error) before the report of what it wrote
// (standard output), as one file says them.
TEST(CliMessages, ABatchReleasesEachJobsLinesInTheOrderItSaidThem) {
  TempDir dir;
  const ReadAfterTheOpen leaves = FilesReadAfterTheOpen()[1];
  tgacli::ConvertRequest request;
  request.job = tgacli::Job::Open;
  request.outDir = dir.File("out");
  std::string expected;
  const std::string deflater =
      tgacli::PngDeflateFor(tgacli::kDefaultPngDeflate, 1) == tgacli::PngDeflate::Isal ? "ISA-L"
                                                                                       : "zlib";
  for (const char* stem : {"c", "a", "b"}) {
    const std::string in = dir.File(std::string(stem) + ".tga");
    WriteFileBytes(in, leaves.file);
    request.files.push_back(in);
    expected += "targa: " + in + leaves.said + "\n" + request.outDir + "/" + stem +
                ".png: indexed colour, 4 x 1, PNG palette, level 1 (" + deflater + ")\n";
  }
  tgacli::Options options;
  options.modulePath = TARGA_MODULE_PATH;
  options.progress = false;
  options.verbose = true;
  CapturedReport said;
  ASSERT_EQ(tgacli::RunConversion(options, said.report, request), tgacli::kExitOk) << said.err;
  EXPECT_EQ(said.both.substr(0, expected.size()), expected);
  EXPECT_EQ(said.both.substr(expected.size()).rfind("targa: 3 of 3 files written in ", 0), 0u)
      << said.both;
  EXPECT_EQ(said.err.find("files written"), std::string::npos) << "the summary is on stdout";
}

// The command reads a TGA file once, after the module, on the descriptor
// the module read: what open says of it, and the PNG it writes, are the same
// whether it comes by name or through standard input, which has no name to
// be read by again.
TEST(CliMessages, StandardInputIsReadAsANamedFileIs) {
  TempDir dir;
  const std::string in = dir.File("in.tga");
  for (const ReadAfterTheOpen& c : FilesReadAfterTheOpen()) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(in, c.file);
    const std::string named = dir.File("named.png"), piped = dir.File("piped.png");
    const CliResult byName = RunCli({"open", "-y", in, "--output-file", named});
    CliCall call{{"open", "-y", "-", "--output-file", piped}};
    call.stdinFile = in;
    const CliResult byInput = RunCli(call);
    EXPECT_EQ(byInput.exitCode, byName.exitCode);
    EXPECT_EQ(byInput.err, WithPathAs(byName.err, in, "-"));
    EXPECT_EQ(WithPathAs(byName.err, in, "FILE"),
              c.said.empty() ? "" : "targa: FILE" + c.said + "\n");
    if (byName.exitCode == 0) {
      EXPECT_EQ(ReadFileBytes(byInput.exitCode == 0 ? piped : named), ReadFileBytes(named));
    }
  }
}

// Every read of an open or a convert fails in turn, the module's and the
// command's own after it: the job fails, says so and writes nothing; it is
// never done with what a failed read left unknown (the note, the depth and
// compression kept, the alpha --alpha auto keeps).
TEST(CliMessages, AFailedReadAfterTheOpenFailsTheJob) {
  TempDir dir;
  const std::string in = dir.File("in.tga");
  for (const ReadAfterTheOpen& c : FilesReadAfterTheOpen()) {
    if (c.what == "refused") continue;
    WriteFileBytes(in, c.file);
    for (const char* job : {"open", "convert"}) {
      SCOPED_TRACE(c.what + " " + job);
      const std::string out = dir.File(std::string("out.") + (job[0] == 'o' ? "png" : "tga"));
      const std::vector<std::string> shim = {"LD_PRELOAD=" TARGA_FAULT_SHIM,
                                             "ASAN_OPTIONS=verify_asan_link_order=0"};
      CliCall call{{job, "-y", in, "--output-file", out}};
      call.env = shim;
      const CliResult clean = RunCli(call);
      ASSERT_EQ(clean.exitCode, 0) << clean.err;
      const Bytes written = ReadFileBytes(out);
      // A failed first look at its first bytes leaves the input's kind to
      // its name: that read may fail and the job still be done.
      int afterTheOpen = 0;  // failed reads of the command's own, after the module's
      for (int n = 1; n <= 40; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " fails");
        std::remove(out.c_str());
        CliCall failing = call;
        failing.env.push_back("TARGA_FAULTS=read:" + std::to_string(n) + ":5:in.tga");
        const CliResult r = RunCli(failing);
        if (r.exitCode == 0) {
          EXPECT_EQ(r.err, clean.err);
          EXPECT_EQ(ReadFileBytes(out), written);
          continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("could not be read"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("note:"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        EXPECT_LT(n, 40) << "the last read to fail comes well before";
        afterTheOpen += r.err == "targa: " + in + ": the file could not be read (an I/O error)\n";
      }
      EXPECT_GT(afterTheOpen, 0);
    }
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
  for (const FaultFile& c : FaultFiles()) files.push_back({c.what, c.file});
  for (const RefusalCase& c : OtherRefusals()) files.push_back({c.what, c.file});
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
