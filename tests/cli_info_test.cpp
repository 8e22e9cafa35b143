// targa info: every field a file holds, in words and as strict UTF-8 JSON,
// read only where the file holds it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "cli/Commands.h"
#include "support/CliPictures.h"
#include "support/CliRun.h"
#include "support/CommandRun.h"
#include "support/FullTga.h"
#include "support/Pictures.h"
#include "support/References.h"

namespace {

using namespace tgatest;

using Leaves = std::map<std::string, std::string>;

// The leaves of the JSON of every file info was given, "files[N]." before
// each; the version of its keys checked.
Leaves AllJsonOf(const CommandRun& run) {
  Leaves leaves;
  std::string error;
  EXPECT_TRUE(ParseJson(run.out, &leaves, &error)) << error << "\n" << run.out;
  EXPECT_EQ(leaves.count("schemaVersion") ? leaves.at("schemaVersion") : "", "1") << run.out;
  return leaves;
}

// The leaves of the one file info was given, without their "files[0].".
Leaves JsonOf(const CommandRun& run) {
  Leaves one;
  const std::string prefix = "files[0].";
  for (const auto& [key, value] : AllJsonOf(run))
    if (key.rfind(prefix, 0) == 0) one[key.substr(prefix.size())] = value;
  return one;
}

// True when `text` holds `line` as a whole line.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

void PatchLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// What info prints for it is in tests/reference/info-full.txt and
// info-full.json.
TEST(CliInfo, ShowsEveryFieldOfAFileThatHasThemAll) {
  TempDir dir;
  const std::string file = dir.File("full.tga");
  WriteFileBytes(file, BuildFullTga().bytes);
  const CommandRun text = RunTarga({"info", file});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  ExpectReference("info-full.txt", WithPathAs(text.out, file, "FILE"));
  const CommandRun json = RunTarga({"info", "--json", file});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  JsonOf(json);  // strict JSON
  ExpectReference("info-full.json", WithPathAs(json.out, file, "FILE"));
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
  for (const char* key : {"areas.imageId", "areas.colourMap", "areas.developer", "areas.extension",
                          "areas.footer", "extension", "developer", "colourMap",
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
       {{"kind", Quoted("file")},
        {"size", "0"},
        {"error", "null"},
        {"module.reason", Quoted("the file is empty")}}},
      {dir.File("short.tga"),
       1,
       {{"size", "17"},
        {"module.opens", "false"},
        {"module.code", "-30501"},
        {"module.reason", Quoted("the file is 17 bytes, shorter than a TGA header (18 bytes)")}}},
      // Another format's file is named as one, and nothing more is read.
      {dir.File("image.png"),
       1,
       {{"format", Quoted("PNG image")},
        {"module.code", "-30501"},
        {"module.reason", Quoted("not a TGA file: it is a PNG image")},
        {"header", ""}}},
      {dir.File("gray16.tga"),
       1,
       {{"module.code", "-30500"},
        {"module.reason", Quoted("16-bit grayscale with alpha is not supported")},
        {"image", "null"}}},
      {oddName,
       0,
       {{"file", Quoted(dir.File("odd\xEF\xBF\xBD\xEF\xBF\xBDname.tga"))},
        {"module.opens", "true"},
        {"module.code", "0"},
        {"module.reason", "null"},
        {"error", "null"}}},
      {dir.File("folder"),
       1,
       {{"kind", Quoted("folder")},
        {"size", "null"},
        {"module.code", "null"},
        {"module.opens", "false"},
        {"error", Quoted("it is a folder, not a file")}}},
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

// Several files are reported one after another, a blank line between; as
// JSON, an array of what each gets alone. "-" is standard input, whether a
// file or a pipe.
TEST(CliInfo, ManyFilesAndStandardInput) {
  TempDir dir;
  const std::string full = dir.File("full.tga"), plain = dir.File("plain.tga");
  WriteFileBytes(full, BuildFullTga().bytes);
  TgaHeader h;
  h.width = 2;
  WriteFileBytes(plain, BuildTga(h, {}, {1, 2, 3, 4, 5, 6}));
  const std::string fullText = RunTarga({"info", full}).out;
  const std::string plainText = RunTarga({"info", plain}).out;
  ASSERT_FALSE(fullText.empty());
  CommandRun run = RunTarga({"info", full, plain});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, fullText + "\n" + plainText);
  run = RunTarga({"info", full, dir.File("missing.tga"), plain});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, fullText + "\n" + plainText);
  EXPECT_EQ(run.err, "targa: " + dir.File("missing.tga") +
                         ": cannot open the file: No such file or directory\n");

  run = RunTarga({"info", "--json", full, plain});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The same shape as for one file: its list holds the objects one file
  // gets, and nothing more.
  const Leaves both = AllJsonOf(run);
  size_t compared = 1;  // the version
  for (const auto& [one, index] : {std::pair{full, 0}, std::pair{plain, 1}}) {
    for (const auto& [key, value] : JsonOf(RunTarga({"info", "--json", one}))) {
      const std::string at = "files[" + std::to_string(index) + "]." + key;
      EXPECT_EQ(both.count(at) ? both.at(at) : "", value) << at;
      ++compared;
    }
  }
  EXPECT_EQ(compared, both.size()) << "the list holds the objects and nothing more";

  // Standard input: a file, and a pipe.
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* command : {"info", "check"}) {
    SCOPED_TRACE(command);
    const std::string expected = WithPathAs(RunTarga({command, full}).out, full, "-");
    CliCall call{{command, "-"}};
    call.stdinFile = full;
    CliResult got = RunCli(call);
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, expected);
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY);
      const Bytes bytes = BuildFullTga().bytes;
      if (fd < 0) return;
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
      close(fd);
    });
    call.stdinFile = fifo;
    got = RunCli(call);
    writer.join();
    EXPECT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.out, expected);
    // Standard input is one file.
    got = RunCli({command, "-", plain, "-"});
    EXPECT_EQ(got.exitCode, 2);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "targa: -: standard input is one file: give it once\n");
  }
}

// Every read info and check make can fail, one at a time, of a named file
// and of standard input: they say the file could not be read and exit 1,
// and never print a report of what they did not read; past the last read,
// the report is whole.
TEST(CliInfo, AFailedReadIsSaidNeverReported) {
  TempDir dir;
  Encoding e;
  e.imageType = 10;
  e.footer = true;
  const std::string file = MakeTga(dir, "in.tga", e, 30, 20);
  for (const bool standardInput : {false, true}) {
    for (const char* command : {"info", "check"}) {
      SCOPED_TRACE(std::string(command) + (standardInput ? " -" : ""));
      CliCall call{{command, standardInput ? "-" : file}};
      if (standardInput) call.stdinFile = file;
      call.env = {"LD_PRELOAD=" TARGA_FAULT_SHIM,
                  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
      const CliResult clean = RunCli(call);
      ASSERT_EQ(clean.exitCode, 0) << clean.err;
      bool whole = false;
      for (int n = 1; n < 100 && !whole; ++n) {
        SCOPED_TRACE("read " + std::to_string(n) + " fails");
        CliCall failing = call;
        failing.env.push_back("TARGA_FAULTS=read:" + std::to_string(n) +
                              ":5:" + (standardInput ? "stdin" : "in.tga"));
        const CliResult r = RunCli(failing);
        whole = r.exitCode == 0;
        if (whole) {
          EXPECT_EQ(r.out, clean.out);
          continue;
        }
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string said = r.out + r.err;
        EXPECT_TRUE(said.find("could not be read") != std::string::npos) << said;
        EXPECT_EQ(said.find(": ok ("), std::string::npos) << said;
        EXPECT_EQ(said.find("  module: opens it"), std::string::npos) << said;
      }
      EXPECT_TRUE(whole) << "a run with no read left to fail";
    }
  }
}

// A file rewritten in place while info reads it, before the module's open
// or during it: info says so, and reports nothing it read of it.
TEST(CliInfo, AFileChangedWhileReadIsSaid) {
  TempDir dir;
  const std::string file = dir.File("full.tga");
  WriteFileBytes(file, BuildFullTga().bytes);
  const std::string clean = RunTarga({"info", file}).out;
  int changed = 0;
  for (int n = 1; n < 100; ++n) {
    SCOPED_TRACE("rewritten before read " + std::to_string(n));
    WriteFileBytes(file, BuildFullTga().bytes);
    CliCall call{{"info", file}};
    call.env = {"LD_PRELOAD=" TARGA_FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
                "TARGA_FAULTS=rewrite:" + std::to_string(n) + ":0:full.tga"};
    const CliResult r = RunCli(call);
    if (r.exitCode == 0) {  // no read left to come before
      EXPECT_EQ(r.out, clean);
      break;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(HasLine(r.out, "  cannot be opened: the file changed while it was read")) << r.out;
    ++changed;
  }
  EXPECT_GE(changed, 10) << "the command's reads and the module's";
}

// A run-length file of 10 MB that opens as a picture of 1 GiB: info reads it
// whole through the module, and check reads it, in memory bounded by their
// buffers, whatever the picture's size. So is one whose last row is cut
// short: the module refuses it there, at the end of a whole open.
TEST(CliInfo, APictureOfAGibibyteIsReadInBoundedMemory) {
  TempDir dir;
  TgaHeader h;
  h.imageType = 10;
  h.width = 16384;
  h.height = 16384;
  h.pixelDepth = 32;
  h.descriptor = 8;
  // Rows of 128 run packets; the last two rows of literal packets.
  Bytes runs;
  runs.reserve(size_t{11} << 20);
  for (size_t i = 0; i < 128 * (16384 - 2); ++i) Append(runs, {0xFF, 10, 20, 30, 255});
  for (size_t i = 0; i < 128 * 2; ++i) {
    runs.push_back(0x7F);
    for (int p = 0; p < 128; ++p) Append(runs, {40, 50, 60, 255});
  }
  const std::string whole = dir.File("whole.tga"), cut = dir.File("cut.tga");
  Bytes file = BuildTga(h, {}, runs);
  WriteFileBytes(whole, file);
  file.resize(file.size() - 64 * 513);  // half the last row
  WriteFileBytes(cut, file);
  const std::string cutSize = std::to_string(file.size());
  // Far below the picture; the sanitizer's shadow memory cannot live under
  // a limit at all.
  const uint64_t limit = UnderAddressSanitizer() ? 0 : uint64_t{192} << 20;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"info", whole},
       0,
       {"  opens as: RGB with alpha, 16384 x 16384 pixels",
        "  alpha in the pixels: alpha 255 in every pixel"}},
      {{"info", cut},
       1,
       {"  cannot be opened: the run-length data runs out after 16383 of 16384 rows, at the end "
        "of the file (" +
        cutSize + " bytes)"}},
      {{"check", whole},
       0,
       {whole + ": ok (true colour, run-length, 16384 x 16384, 32 bits, bottom-left, no footer)"}},
      {{"check", cut},
       1,
       {cut +
        ": error: truncated: the run-length data ends after 16383 of 16384 rows [truncated]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    CliCall call{c.args};
    call.addressSpace = limit;
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.signal, 0);
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out;
  }
  // The limit binds: the picture itself does not fit under it.
  if (limit != 0) {
    CliCall open{{"open", whole, dir.File("whole.png")}};
    open.addressSpace = limit;
    const CliResult r = RunCli(open);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "targa: " + whole +
                         ": there is not enough memory for the 16384 x 16384 picture (1024 MiB)\n");
  }
}

// The save defaults are what convert writes to a TGA file without flags:
// 8 bits for grayscale and indexed files, the source's depth for RGB, and
// its compression.
TEST(CliInfo, SaveDefaultsAreWhatConvertWrites) {
  TempDir dir;
  struct Case {
    uint8_t imageType, depth;
    const char* defaults;
  };
  const Case cases[] = {
      {3, 8, "8 bits per pixel, raw"},   {11, 8, "8 bits per pixel, RLE"},
      {1, 8, "8 bits per pixel, raw"},   {9, 8, "8 bits per pixel, RLE"},
      {2, 16, "16 bits per pixel, raw"}, {10, 16, "16 bits per pixel, RLE"},
      {2, 24, "24 bits per pixel, raw"}, {10, 24, "24 bits per pixel, RLE"},
      {2, 32, "32 bits per pixel, raw"}, {10, 32, "32 bits per pixel, RLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.imageType) + " at " + std::to_string(c.depth));
    Encoding e;
    e.imageType = c.imageType;
    e.depth = c.depth;
    const std::string in = MakeTga(dir, "in.tga", e, 7, 3);
    const CommandRun info = RunTarga({"info", in});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const std::string line = std::string("  save defaults: ") + c.defaults +
                             " (what convert writes to a TGA file without flags)";
    EXPECT_TRUE(HasLine(info.out, line)) << line << "\n" << info.out;
    // What convert does write, by its own report ("OUT: KIND, 7 x 3, DEFAULTS").
    const CommandRun convert =
        RunTarga({"-v", "convert", "-y", in, "--output-file", dir.File("out.tga")});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    EXPECT_EQ(convert.out.substr(convert.out.rfind(", 7 x 3, ") + 9),
              std::string(c.defaults) + "\n");
    const CommandRun json = RunTarga({"info", "--json", in});
    const Leaves j = JsonOf(json);
    EXPECT_EQ(j.at("saveDefaults.depth"), std::to_string(c.depth == 8 ? 8 : c.depth));
    EXPECT_EQ(j.at("saveDefaults.compression"), Quoted(c.imageType >= 9 ? "rle" : "raw"));
  }
}

// What info says of attribute bits and the alpha the pixels hold agrees with
// the header, in words that read right for one bit as for eight.
TEST(CliInfo, AlphaAgreesWithTheAttributeBits) {
  TempDir dir;
  struct Case {
    const char* what;
    Encoding e;
    std::vector<std::string> lines;
  };
  auto encoding = [](uint8_t type, uint8_t depth, uint8_t descriptor, uint8_t mapEntry = 24) {
    Encoding e;
    e.imageType = type;
    e.depth = depth;
    e.descriptor = descriptor;
    e.mapEntrySize = mapEntry;
    return e;
  };
  const Case cases[] = {
      {"8-bit grayscale with the 8 attribute bits the module writes",
       encoding(3, 8, 8),
       {"    orientation: bottom-left (descriptor 0x08, 8 attribute bits per pixel)",
        "  alpha in the pixels: none (8-bit grayscale pixels have no alpha or attribute bits, "
        "though the descriptor gives them 8)"}},
      {"indexed with 24-bit entries and 8 attribute bits",
       encoding(1, 8, 8),
       {"  alpha in the pixels: none (24-bit colour map entries have no alpha or attribute bits, "
        "though the descriptor gives them 8)"}},
      {"24-bit without attribute bits",
       encoding(2, 24, 0),
       {"    orientation: bottom-left (descriptor 0x00, 0 attribute bits per pixel)",
        "  alpha in the pixels: none (24-bit pixels have no alpha or attribute bits)"}},
      {"16-bit with its attribute bit",
       encoding(2, 16, 1),
       {"    orientation: bottom-left (descriptor 0x01, 1 attribute bit per pixel)"}},
      {"32-bit with 8 attribute bits",
       encoding(10, 32, 8),
       {"    orientation: bottom-left (descriptor 0x08, 8 attribute bits per pixel)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandRun info = RunTarga({"info", MakeTga(dir, "in.tga", c.e, 6, 2)});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(HasLine(info.out, line)) << line << "\n" << info.out;
  }
}

// Files whose trailing areas lie in either order, at one offset, or one
// inside the other's fields, all of which the module opens.
std::vector<std::pair<std::string, Bytes>> TrailingAreaLayouts() {
  std::vector<std::pair<std::string, Bytes>> files;
  FullTga full = BuildFullTga();
  files.push_back({"the developer area before the extension area", full.bytes});
  files.push_back({"both at one offset", WithDirectoryInExtension(0)});
  files.push_back({"the extension area before the developer area", WithDirectoryInExtension(495)});
  files.push_back({"the developer directory inside the extension area's fields",
                   WithDirectoryInExtension(300)});
  return files;
}

// The command's own reading of the areas agrees with the document info the
// module fills, file by file: on files with trailing areas in every order,
// and on the corpus.
TEST(CliInfo, AreasAgreeWithTheModulesDocumentInfo) {
  TempDir dir;
  std::vector<std::string> files, texts;
  for (const auto& [what, bytes] : TrailingAreaLayouts()) {
    files.push_back(dir.File(std::to_string(files.size()) + ".tga"));
    WriteFileBytes(files.back(), bytes);
    texts.push_back(RunTarga({"info", "--json", files.back()}).out);
  }
  const size_t constructed = files.size();
  const std::string corpus = CorpusDir();
  if (corpus.empty()) std::cerr << "the peer corpus (../shared/corpus) is not here: skipped\n";
  std::ifstream manifest(corpus + "/MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);
  while (!corpus.empty() && std::getline(manifest, line)) {
    files.push_back(corpus + "/" + line.substr(0, line.find('\t')));
    texts.push_back(RunTarga({"info", "--json", files.back()}).out);
  }
  std::vector<std::string> errors;
  std::vector<Leaves> all = ParseJsonTexts(texts, &errors);
  for (Leaves& leaves : all) {
    Leaves one;
    for (const auto& [key, value] : leaves)
      if (key.rfind("files[0].", 0) == 0) one[key.substr(9)] = value;
    leaves = std::move(one);
  }
  int compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(errors[i], "");
    const Leaves& j = all[i];
    if (i < constructed) {
      EXPECT_EQ(j.at("module.code"), "0") << "the module opens it";
    }
    if (j.count("module.code") == 0 || j.at("module.code") != "0") continue;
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
    both("colourMap", "colourMapOffset", "colourMapBytes");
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
  EXPECT_GT(compared, corpus.empty() ? constructed - 1 : 80);
}

}  // namespace
