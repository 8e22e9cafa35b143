// targa info: every field a file holds, in words and as strict UTF-8 JSON,
// read only where the file holds it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cli/Commands.h"
#include "support/CommandRun.h"
#include "support/FullTga.h"
#include "support/Pictures.h"

namespace {

using namespace tgatest;

using Leaves = std::map<std::string, std::string>;

Leaves JsonOf(const CommandRun& run) {
  Leaves leaves;
  std::string error;
  EXPECT_TRUE(ParseJson(run.out, &leaves, &error)) << error << "\n" << run.out;
  return leaves;
}

// True when `text` holds `line` as a whole line.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

void PatchLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(CliInfo, ShowsEveryFieldOfAFileThatHasThemAll) {
  TempDir dir;
  const FullTga f = BuildFullTga();
  const std::string file = dir.File("full.tga");
  WriteFileBytes(file, f.bytes);
  const CommandRun text = RunTarga({"info", file});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  for (const char* line : {
           "  module: opens it: RGB, 4 x 3, 4 planes",
           "    image type: 10, true colour, run-length encoded",
           "    size: 4 x 3, 32 bits per pixel",
           "    orientation: top-left (descriptor 0x28, 8 attribute bits per pixel)",
           "    origin: x 7, y 9",
           "    colour map: type 1, first index 5, 3 entries of 24 bits",
           "    image ID: 12 bytes: \"Targa test \xC3\xA9\"",
           "    header: offset 0, 18 bytes",
           "    image ID: offset 18, 12 bytes",
           "    colour map: offset 30, 9 bytes",
           "    image data: offset 39, 36 bytes",
           "    developer area: offset 83, 2092 bytes",
           "    extension area: offset 2175, 495 bytes",
           "    footer: offset 2670, 26 bytes",
           "  run-length data: 4 packets",
           "  alpha in the pixels: alpha from 0 to 255",
           "    size: 495 bytes, as it states",
           "    author: Ann Author",
           "    comments:",
           "      First line",
           "        indented line",
           "",
           "      last line",
           "    date: 2024-02-29 13:14:15",
           "    job name: Job \xC3\x85",
           "    job time: 1:02:03 (hours, minutes, seconds)",
           "    software: Targa tests",
           "    software version: 2.13b",
           "    key colour: 0x80ff4020 (alpha 128, red 255, green 64, blue 32)",
           "    pixel aspect ratio: 4:3 (1.33333)",
           "    gamma: 2.2 (22/10)",
           "    colour-correction table: offset 127, 2048 bytes",
           "    postage stamp: offset 105, 2 x 1",
           "    scan-line table: offset 115, 12 bytes",
           "    attributes type: 3 (alpha)",
           "  developer directory: offset 83, 2 fields",
           "    tag 7000: offset 75, 3 bytes",
           "    tag 20: offset 78, 5 bytes (the host's image resources)",
           "  image resources: 5 bytes, handed to the host",
           "  save defaults: 32 bits per pixel, raw (the module's defaults for saving this "
           "document; not stored in the file)",
       })
    EXPECT_TRUE(HasLine(text.out, line)) << "missing: " << line << "\n" << text.out;
  // The comment lines keep their order, blank line included.
  EXPECT_NE(text.out.find("      First line\n        indented line\n\n      last line\n"),
            std::string::npos)
      << text.out;

  const CommandRun json = RunTarga({"info", "--json", file});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const Leaves j = JsonOf(json);
  const std::map<std::string, std::string> expected = {
      {"result", "0"},
      {"message", Quoted("ok")},
      {"kind", Quoted("file")},
      {"size", "2696"},
      {"header.imageType", "10"},
      {"header.orientation", Quoted("top-left")},
      {"header.xOrigin", "7"},
      {"header.yOrigin", "9"},
      {"header.attributeBits", "8"},
      {"header.imageId", Quoted("Targa test \xC3\xA9")},
      {"colorMap.first", "5"},
      {"colorMap.length", "3"},
      {"colorMap.entrySize", "24"},
      {"colorMap.entries[0]", Quoted("302010")},
      {"colorMap.entries[2]", Quoted("908070")},
      {"image.mode", Quoted("rgb")},
      {"image.planes", "4"},
      {"areas.imageData.offset", "39"},
      {"areas.imageData.size", "36"},
      {"areas.developer.size", "2092"},
      {"areas.footer.offset", "2670"},
      {"imageData.alpha.min", "0"},
      {"imageData.alpha.max", "255"},
      {"extension.author", Quoted("Ann Author")},
      {"extension.commentLines[1]", Quoted("  indented line")},
      {"extension.comments", Quoted("First line\\n  indented line\\n\\nlast line")},
      {"extension.date", Quoted("2024-02-29 13:14:15")},
      {"extension.jobName", Quoted("Job \xC3\x85")},
      {"extension.jobTime.hours", "1"},
      {"extension.jobTime.minutes", "2"},
      {"extension.jobTime.seconds", "3"},
      {"extension.software", Quoted("Targa tests")},
      {"extension.softwareVersion", Quoted("2.13b")},
      {"extension.keyColor", Quoted("0x80ff4020")},
      {"extension.pixelAspectRatio.numerator", "4"},
      {"extension.pixelAspectRatio.denominator", "3"},
      {"extension.gamma", "2.2"},
      {"extension.colorCorrectionOffset", "127"},
      {"extension.scanLineOffset", "115"},
      {"extension.postageStamp.offset", "105"},
      {"extension.postageStamp.width", "2"},
      {"extension.postageStamp.height", "1"},
      {"extension.attributesType", "3"},
      {"developer.count", "2"},
      {"developer.tags[0].tag", "7000"},
      {"developer.tags[1].tag", "20"},
      {"developer.tags[1].offset", "78"},
      {"developer.tags[1].size", "5"},
      {"imageResourcesSize", "5"},
      {"documentInfo.imageDataBytes", "44"},
      {"saveDefaults.depth", "32"},
      {"saveDefaults.compression", Quoted("raw")},
  };
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(j.count(key)) << key << "\n" << json.out;
    EXPECT_EQ(j.at(key), value) << key;
  }
}

TEST(CliInfo, AbsentAreasReadAbsent) {
  TempDir dir;
  TgaHeader h;
  h.width = 2;
  const std::string file = dir.File("plain.tga");
  WriteFileBytes(file, BuildTga(h, {}, {1, 2, 3, 4, 5, 6}));
  const CommandRun text = RunTarga({"info", file});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  for (const char* line : {"    image ID: absent", "    colour map: absent",
                           "    developer area: absent", "    extension area: absent",
                           "    footer: absent", "    image ID: none", "    colour map: none"})
    EXPECT_TRUE(HasLine(text.out, line)) << line << "\n" << text.out;
  EXPECT_EQ(text.out.find("-1"), std::string::npos) << text.out;
  const Leaves j = JsonOf(RunTarga({"info", "--json", file}));
  for (const char* key : {"areas.imageId", "areas.colorMap", "areas.developer", "areas.extension",
                          "areas.footer", "extension", "developer", "colorMap",
                          "documentInfo.imageIdOffset", "documentInfo.footerOffset"})
    EXPECT_EQ(j.count(key) ? j.at(key) : "", "null") << key;
}

// Every kind of input gives JSON that a strict parser takes: bytes of UTF-8,
// and the kind of input named.
TEST(CliInfo, JsonIsStrictUtf8ForEveryKindOfInput) {
  TempDir dir;
  ExtensionFields latin;
  latin.author = "\xE9\xFF\x80\x9B";  // é, ÿ and two C1 controls, as Latin-1
  latin.comments[0] = "caf\xE9";
  WriteFileBytes(dir.File("latin.tga"), BuildFullTga(latin, "\xA9 \xB5").bytes);
  WriteFileBytes(dir.File("empty.tga"), {});
  WriteFileBytes(dir.File("short.tga"), Bytes(17, 0));
  WriteFileBytes(dir.File("image.png"),
                 {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D',
                  'R',  0,   0,   0,   1,    0,    0,    0,    1, 8, 2, 0,  0,   0});
  TgaHeader gray;
  gray.imageType = 3;
  gray.pixelDepth = 16;
  WriteFileBytes(dir.File("gray16.tga"), BuildTga(gray, {}, {1, 2}));
  const std::string oddName = dir.File("odd\xFF\xFEname.tga");
  WriteFileBytes(oddName, BuildFullTga().bytes);
  ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    int exitCode;
    std::map<std::string, std::string> leaves;
  };
  const Case cases[] = {
      {dir.File("latin.tga"),
       0,
       {{"extension.author", Quoted("\xC3\xA9\xC3\xBF\xC2\x80\xC2\x9B")},
        {"extension.commentLines[0]", Quoted("caf\xC3\xA9")},
        {"header.imageId", Quoted("\xC2\xA9 \xC2\xB5")}}},
      {dir.File("empty.tga"),
       1,
       {{"kind", Quoted("file")}, {"size", "0"}, {"message", Quoted("the file is empty")}}},
      {dir.File("short.tga"),
       1,
       {{"size", "17"},
        {"result", "-30501"},
        {"message", Quoted("the file is 17 bytes, shorter than a TGA header (18 bytes)")}}},
      {dir.File("image.png"),
       1,
       {{"format", Quoted("PNG image")}, {"message", Quoted("not a TGA file: it is a PNG image")}}},
      {dir.File("gray16.tga"),
       1,
       {{"result", "-30500"},
        {"message", Quoted("16-bit grayscale with alpha is not supported")},
        {"image", "null"}}},
      {oddName, 0, {{"file", Quoted(dir.File("odd\xEF\xBF\xBD\xEF\xBF\xBDname.tga"))}}},
      {dir.File("folder"),
       1,
       {{"kind", Quoted("directory")},
        {"size", "null"},
        {"result", "null"},
        {"message", Quoted("it is a directory, not a file")}}},
      {dir.File("pipe"), 1, {{"kind", Quoted("fifo")}, {"size", "null"}}},
      {"/dev/null", 1, {{"kind", Quoted("character device")}}},
      {dir.File("missing.tga"), 1, {{"kind", Quoted("missing")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const CommandRun run = RunTarga({"info", "--json", c.path});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const Leaves j = JsonOf(run);
    for (const auto& [key, value] : c.leaves)
      EXPECT_EQ(j.count(key) ? j.at(key) : "", value) << key;
  }
}

// Text from the file reaches the terminal with its control characters
// escaped; JSON carries them exactly.
TEST(CliInfo, ControlBytesInTextFieldsNeverReachTheTerminal) {
  TempDir dir;
  ExtensionFields e;
  e.author = "\x1b[31mred\x1b[0m";
  e.comments[1] = "bell\x07 and delete\x7f";
  e.jobName = "\x1b]0;a title\x07";
  e.software =
      "csi\x9b"
      "2J";  // Latin-1 0x9B is the C1 control CSI
  const std::string file = dir.File("controls.tga");
  WriteFileBytes(file, BuildFullTga(e, "id\x1b[2J\r").bytes);
  const CommandRun text = RunTarga({"info", file});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  for (size_t i = 0; i < text.out.size(); ++i) {
    const auto c = static_cast<uint8_t>(text.out[i]);
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "byte " << int(c) << " at " << i;
    if (c == 0xC2 && i + 1 < text.out.size()) {
      const auto next = static_cast<uint8_t>(text.out[i + 1]);
      EXPECT_FALSE(next >= 0x80 && next < 0xA0) << "a C1 control at " << i;
    }
  }
  for (const char* line : {"    author: \\x1b[31mred\\x1b[0m", "      bell\\x07 and delete\\x7f",
                           "    job name: \\x1b]0;a title\\x07", "    software: csi\\x9b2J",
                           "    image ID: 7 bytes: \"id\\x1b[2J\\x0d\""})
    EXPECT_TRUE(HasLine(text.out, line)) << line << "\n" << text.out;
  const Leaves j = JsonOf(RunTarga({"info", "--json", file}));
  EXPECT_EQ(j.at("extension.author"), Quoted("\\u001b[31mred\\u001b[0m"));
  EXPECT_EQ(j.at("extension.jobName"), Quoted("\\u001b]0;a title\\u0007"));
  EXPECT_EQ(j.at("extension.software"), Quoted("csi\xC2\x9B"
                                               "2J"));
}

// Offsets from the file near the top of the 32-bit range, or past its end,
// are named as lying outside it; nothing is read there and nothing wraps.
TEST(CliInfo, OffsetsPastTheEndOfTheFileAreNamedNotRead) {
  TempDir dir;
  const std::string file = dir.File("far.tga");
  struct Case {
    const char* what;
    std::function<void(FullTga&)> damage;
    std::vector<std::string> lines;
    std::map<std::string, std::string> leaves;
  };
  const Case cases[] = {
      {"a postage stamp at 2^32 - 2",
       [](FullTga& f) { PatchLe32(f.bytes, f.extension + 486, 0xFFFFFFFE); },
       {"    postage stamp: offset 4294967294 (outside the file)"},
       {{"extension.postageStamp.width", "null"}, {"extension.postageStamp.height", "null"}}},
      {"a postage stamp at 2^32 - 1",
       [](FullTga& f) { PatchLe32(f.bytes, f.extension + 486, 0xFFFFFFFF); },
       {"    postage stamp: offset 4294967295 (outside the file)"},
       {{"extension.postageStamp.width", "null"}}},
      {"a postage stamp on the file's last byte",
       [](FullTga& f) { PatchLe32(f.bytes, f.extension + 486, uint32_t(f.bytes.size() - 1)); },
       {"    postage stamp: offset 2695 (outside the file)"},
       {{"extension.postageStamp.width", "null"}}},
      {"an extension area past the footer",
       [](FullTga& f) { PatchLe32(f.bytes, f.footer, 0xFFFFFFF0); },
       {"    extension area: offset 4294967280, past the footer"},
       {{"extension", "null"}, {"areas.extension.size", "null"}}},
      {"a developer directory past the footer",
       [](FullTga& f) { PatchLe32(f.bytes, f.footer + 4, 0xFFFFFFF0); },
       {"  developer directory: offset 4294967280, outside the file"},
       {{"developer.count", "null"}, {"areas.developer.size", "null"}}},
      {"a developer directory that lists more fields than the file holds",
       [](FullTga& f) {
         f.bytes[f.developerDirectory] = 0xFF;
         f.bytes[f.developerDirectory + 1] = 0xFF;
       },
       {"  developer directory: offset 83, 65535 fields (the file holds 261 of them)"},
       {{"developer.count", "65535"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FullTga f = BuildFullTga();
    c.damage(f);
    WriteFileBytes(file, f.bytes);
    const CommandRun text = RunTarga({"info", file});
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(text.out, line)) << line << "\n" << text.out << text.err;
    const Leaves j = JsonOf(RunTarga({"info", "--json", file}));
    for (const auto& [key, value] : c.leaves)
      EXPECT_EQ(j.count(key) ? j.at(key) : "", value) << key;
  }
}

TEST(CliInfo, VerboseAddsTheCodeAndTheColourMapEntries) {
  TempDir dir;
  const std::string good = dir.File("full.tga");
  WriteFileBytes(good, BuildFullTga().bytes);
  TgaHeader gray;
  gray.imageType = 3;
  gray.pixelDepth = 16;
  const std::string bad = dir.File("gray16.tga");
  WriteFileBytes(bad, BuildTga(gray, {}, {1, 2}));
  tgacli::Options options;
  options.modulePath = TARGA_MODULE_PATH;
  options.progress = false;
  for (bool verbose : {false, true}) {
    options.verbose = verbose;
    StreamCapture capture;
    EXPECT_EQ(tgacli::RunInfo(options, good, false), 0);
    EXPECT_EQ(tgacli::RunInfo(options, bad, false), 1);
    EXPECT_EQ(HasLine(capture.out(), "      5: #302010"), verbose) << capture.out();
    EXPECT_EQ(HasLine(capture.out(), "      7: #908070"), verbose) << capture.out();
    EXPECT_EQ(HasLine(capture.out(),
                      "  module: refuses it: 16-bit grayscale with alpha is not "
                      "supported (code -30500)"),
              verbose)
        << capture.out();
    EXPECT_EQ(HasLine(capture.out(),
                      "  module: refuses it: 16-bit grayscale with alpha is not supported"),
              !verbose)
        << capture.out();
  }
}

// The command's own reading of the areas agrees with the document info the
// module fills, file by file.
TEST(CliInfo, AreasAgreeWithTheModulesDocumentInfoOnTheCorpus) {
  const std::string corpus = CorpusDir();
  if (corpus.empty()) GTEST_SKIP() << "the peer corpus (../shared/corpus) is not here";
  std::ifstream manifest(corpus + "/MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);
  std::vector<std::string> files, texts;
  while (std::getline(manifest, line)) {
    files.push_back(corpus + "/" + line.substr(0, line.find('\t')));
    texts.push_back(RunTarga({"info", "--json", files.back()}).out);
  }
  std::vector<std::string> errors;
  const std::vector<Leaves> all = ParseJsonTexts(texts, &errors);
  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(errors[i], "");
    const Leaves& j = all[i];
    if (j.count("result") == 0 || j.at("result") != "0") continue;
    auto both = [&](const char* area, const char* offset, const char* size) {
      const std::string a = std::string("areas.") + area;
      if (j.count(a) && j.at(a) == "null") {
        EXPECT_EQ(j.at(std::string("documentInfo.") + offset), "null") << area;
        return;
      }
      EXPECT_EQ(j.at(a + ".offset"), j.at(std::string("documentInfo.") + offset)) << area;
      if (size != nullptr) {
        EXPECT_EQ(j.at(a + ".size"), j.at(std::string("documentInfo.") + size)) << area;
      }
    };
    const bool runLength = j.at("header.runLength") == "true";
    both("imageId", "imageIdOffset", "imageIdLength");
    both("colorMap", "colorMapOffset", "colorMapBytes");
    both("imageData", "imageDataOffset", runLength ? nullptr : "imageDataBytes");
    both("developer", "developerDirOffset", "developerAreaBytes");
    both("extension", "extensionOffset", "extensionAreaBytes");
    both("footer", "footerOffset", nullptr);
    if (runLength) {
      EXPECT_LE(std::stoll(j.at("areas.imageData.size")),
                std::stoll(j.at("documentInfo.imageDataBytes")));
    }
    ++compared;
  }
  EXPECT_GT(compared, 80);
}

}  // namespace
