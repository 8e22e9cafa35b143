// The command as a person meets it: --version, -q and -v, options after the
// command, errors that name what was wrong, help without parser vocabulary;
// and what conversion keeps: the source's depth and compression, run-length
// grayscale and indexed files, interlaced PNGs, the PNG level. The terminal
// dialog and the progress bar are driven in a pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "inspect/TextFields.h"
#include "support/CliPictures.h"
#include "support/CliRun.h"
#include "support/CliTerminal.h"

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

TEST(CliConventions, VersionNamesTheCommandTheLibrariesAndTheModule) {
  const CliResult r = RunCli({"--version"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Only the beginnings of the version numbers are given, so a minor update of a library does not
  // break the test.
  for (const char* want : {"targa 1.", "libpng 1.", "zlib ", "module: Targa 1.0"})
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
}

TEST(CliConventions, GlobalOptionsAreTakenAfterTheCommandToo) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 10, 10);
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 10, 10);
  const CliResult before =
      RunCli({"--module", TARGA_MODULE_PATH, "-q", "save", png, dir.File("a.tga")});
  const CliResult after =
      RunCli({"save", png, dir.File("b.tga"), "--module", TARGA_MODULE_PATH, "--quiet"});
  EXPECT_EQ(before.exitCode, 0) << before.err;
  EXPECT_EQ(after.exitCode, 0) << after.err;
  EXPECT_EQ(before.out, "") << "-q: no report";
  EXPECT_EQ(after.out, "");
  EXPECT_EQ(ReadFileBytes(dir.File("a.tga")), ReadFileBytes(dir.File("b.tga")));
  // A module that is not there, named after the command, is the one tried.
  const CliResult missing = RunCli({"open", tga, dir.File("c.png"), "--module", "/nowhere.so"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("/nowhere.so"), std::string::npos) << missing.err;
  // One file says nothing of its success without -v; with it, what it wrote.
  const CliResult plain = RunCli({"save", png, dir.File("d.tga")});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out + plain.err, "");
  const CliResult loud = RunCli({"save", png, dir.File("e.tga"), "-v"});
  EXPECT_NE(loud.out.find("e.tga: RGB, 10 x 10, 24 bits per pixel, raw"), std::string::npos);
  EXPECT_EQ(RunCli({"-q", "-v", "module"}).exitCode, 2) << "-q and -v exclude each other";
}

// "--" ends the options, so that a file whose name begins with "-" can be
// named as it is.
TEST(CliConventions, DoubleDashEndsTheOptions) {
  TempDir dir;
  MakeTga(dir, "-in.tga", Encoding{}, 10, 10);
  MakePng(dir, "-in.png", tgacli::PngKind::Rgb, 10, 10);
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const CliResult info = RunCli({"info", "--", "-in.tga"});
  const CliResult check = RunCli({"check", "-q", "--", "-in.tga"});
  const CliResult save = RunCli({"save", "--", "-in.png", "-out.tga"});
  const CliResult without = RunCli({"info", "-in.tga"});
  fs::current_path(before);
  EXPECT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("-in.tga: "), std::string::npos) << info.out;
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(save.exitCode, 0) << save.err;
  EXPECT_TRUE(fs::exists(dir.File("-out.tga")));
  EXPECT_EQ(without.exitCode, 2);
  EXPECT_NE(without.err.find("does not take -in.tga"), std::string::npos) << without.err;
}

TEST(CliConventions, ErrorsNameWhatWasWrong) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 4, 4);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"frobnicate"}, "'frobnicate' is not a command"},
      {{"--module", "x.so", "frobnicate", "a"}, "'frobnicate' is not a command"},
      {{}, "give a command"},
      {{"save", png, "o.tga", "--depth", "8"}, "--depth: must be 16, 24 or 32, not '8'"},
      {{"save", png, "o.tga", "--depth", "many"}, "--depth: must be 16, 24 or 32, not 'many'"},
      {{"open", "a.tga", "b.png", "--alpha", "sometimes"},
       "--alpha: must be auto, keep or drop, not 'sometimes'"},
      {{"open", "a.tga", "b.png", "--png-level", "12"}, "--png-level: must be 0 to 9, not '12'"},
      {{"open", "a.tga", "b.png", "-j", "-3"}, "a number of threads"},
      // A value out of range names the limits; the last of two values is the one taken.
      {{"open", "a.tga", "b.png", "-j", "100000"},
       "open: --jobs: must be a number of threads from 1 to 4096, not '100000'"},
      {{"save", png, "o.tga", "--depth", "16", "--depth", "8"},
       "--depth: must be 16, 24 or 32, not '8'"},
      // What CLI11 finds wrong, in the command's words.
      {{"open", "a.tga", "b.png", "--png-level"}, "open: --png-level needs a value (0-9)\n"},
      {{"--module"}, "targa: --module needs a value (PATH)\n"},
      {{"info"}, "info: give the files to read\n"},
      {{"info", "a.tga", "--json=maybe"}, "info: --json takes no value, not 'maybe'\n"},
      {{"open", "a.tga", "b.png", "--alpha", "1"}, "--alpha: must be auto, keep or drop, not '1'"},
      {{"open", "a.tga", "b.png", "--depth", "16"}, "open: does not take --depth"},
      {{"save", png, "o.tga", "--rle", "--no-rle"}, "--rle and --no-rle exclude each other"},
      {{"convert", "only-one.tga"}, "convert of a batch needs --to png or --to tga"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says << "\n" << r.err;
  }
  // The list of commands is given with the unknown one.
  const CliResult r = RunCli({"frobnicate"});
  for (const char* command : {"open", "save", "convert", "info", "module", "about"})
    EXPECT_NE(r.err.find(command), std::string::npos) << command << "\n" << r.err;
}

// What is wrong with a command line is said (exit 2) whether or not the
// module loads; where the answer needs what the module declares (the TGA
// extensions), a module that cannot be loaded is said instead (exit 1).
TEST(CliConventions, AUsageErrorIsOneWhetherOrNotTheModuleLoads) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 4, 4);
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 4, 4);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  const Case cases[] = {
      {{"open", tga, dir.File("o.jpg")}, 2, "open writes PNG files"},
      {{"open", tga, dir.File("o.png"), "--depth", "16"}, 2, "open: does not take --depth"},
      {{"convert", png, dir.File("o"), "--to", "tga", "--png-level", "3"},
       2,
       "--png-level applies to PNG"},
      {{"convert", tga, dir.File("o"), "--to", "tga", "--alpha", "drop", "--depth", "32"},
       2,
       "contradict each other"},
      {{"save", png, png, png, "--dialog"}, 2, "--dialog takes one file"},
      {{"convert", tga, tga, tga}, 2, "convert of a batch needs --to"},
      {{"open", tga}, 1, "/nowhere.so: "},
      {{"open", tga, dir.File("o.png")}, 1, "/nowhere.so: "},
      // Whether o.vst is a TGA file's name is the module's to say.
      {{"save", png, dir.File("o.vst")}, 1, "/nowhere.so: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--module", "/nowhere.so"});
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("/nowhere.so") != std::string::npos, c.exitCode == 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.File("o.png")));
  }
}

TEST(CliConventions, HelpHasExamplesAndNoParserVocabulary) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"open", "--help"},
                                             {"save", "--help"},
                                             {"convert", "--help"},
                                             {"info", "--help"},
                                             {"module", "--help"}}) {
    const CliResult r = RunCli(args);
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(r.exitCode, 0);
    // Type names, raw boolean values and arrows like these come from an argument parser's default
    // help text, and a reader of the help should not meet them.
    for (const char* internal :
         {"{false}", "{true}", "ENUM", "TEXT", "INT", "REQUIRED", "Excludes", "->", "SUBCOMMAND"})
      EXPECT_EQ(r.out.find(internal), std::string::npos) << internal << "\n" << r.out;
    // The general help has a single argument and is left out here, as is the help of module. For
    // the others the first example must start with the command itself.
    if (args.size() == 2 && args[0] != "module") {
      EXPECT_NE(r.out.find("Examples:\n  targa " + args[0]), std::string::npos) << r.out;
    }
  }
  const CliResult top = RunCli({"--help"});
  for (const char* option :
       {"--module PATH", "--no-progress", "-q,--quiet", "-v,--verbose", "--version"})
    EXPECT_NE(top.out.find(option), std::string::npos) << option << "\n" << top.out;
}

// A command takes the program's options after its name too, and its help
// lists them.
TEST(CliConventions, EveryCommandsHelpListsTheGlobalOptions) {
  for (const char* command : {"module", "open", "save", "convert", "info", "check", "about"}) {
    SCOPED_TRACE(command);
    const CliResult r = RunCli({command, "--help"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t global = r.out.find("\nGlobal options:\n");
    ASSERT_NE(global, std::string::npos) << r.out;
    for (const char* option : {"--module PATH", "--no-progress", "-q,--quiet", "-v,--verbose"})
      EXPECT_NE(r.out.find(option, global), std::string::npos) << option << "\n" << r.out;
    EXPECT_EQ(r.out.find("--bash-completion"), std::string::npos) << "the build's, not a user's";
  }
}

// One rule: one file says nothing of its success without -v (open, save,
// convert, a batch of one); a batch of several says its summary.
TEST(CliConventions, OneFileIsQuietOnSuccessAndABatchSummarizes) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "a.tga", Encoding{}, 6, 4);
  const std::string tga2 = MakeTga(dir, "b.tga", Encoding{}, 6, 4);
  const std::string png = MakePng(dir, "p.png", tgacli::PngKind::Rgb, 6, 4);
  struct Case {
    std::vector<std::string> args;
    std::string out;  // what stdout begins with ("": nothing at all)
  };
  const Case cases[] = {
      {{"open", tga, dir.File("o1.png")}, ""},
      {{"save", png, dir.File("o2.tga")}, ""},
      {{"convert", tga, dir.File("o3.tga"), "--rle"}, ""},
      {{"convert", png, dir.File("o4.tga")}, ""},
      {{"open", tga, "-o", dir.File("one")}, ""},
      {{"open", tga, tga2, "-o", dir.File("two")}, "targa: 2 of 2 files written in "},
      {{"-v", "save", png, dir.File("o5.tga")}, dir.File("o5.tga") + ": RGB, 6 x 4, 24 bits"},
      {{"-v", "open", tga, "-o", dir.File("three")}, dir.File("three") + "/a.png: RGB, 6 x 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const CliResult r = RunCli(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    }
  }
}

// ---- what conversion keeps -------------------------------------------------------

TEST(CliConversion, TgaToTgaKeepsTheSourcesDepthAndCompression) {
  TempDir dir;
  struct Case {
    uint8_t type, depth;
    std::vector<std::string> flags;
    uint8_t wantType, wantDepth;
  };
  const Case cases[] = {
      {2, 16, {}, 2, 16},
      {2, 24, {}, 2, 24},
      {2, 32, {}, 2, 32},
      {10, 16, {}, 10, 16},
      {10, 24, {}, 10, 24},
      {10, 32, {}, 10, 32},
      {3, 8, {}, 3, 8},
      {11, 8, {}, 11, 8},
      {1, 8, {}, 1, 8},
      {9, 8, {}, 9, 8},
      {10, 16, {"--no-rle"}, 2, 16},
      {2, 16, {"--rle"}, 10, 16},
      {10, 32, {"--depth", "24"}, 10, 24},
      {9, 8, {"--no-rle"}, 1, 8},
      {3, 8, {"--rle"}, 11, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.depth));
    Encoding e;
    e.imageType = c.type;
    e.depth = c.depth;
    const std::string in = MakeTga(dir, "in.tga", e, 31, 9);
    std::vector<std::string> args = {"convert", "-y", in, "--output-file", dir.File("out.tga")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const CliResult r = RunCli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes out = ReadFileBytes(dir.File("out.tga"));
    ASSERT_GT(out.size(), 18u);
    EXPECT_EQ(out[2], c.wantType);
    EXPECT_EQ(out[16], c.wantDepth);
    if (c.wantDepth == c.depth) {
      EXPECT_EQ(RgbaOfTga(dir.File("out.tga")), RgbaOfTga(in));
    }
  }
}

TEST(CliConversion, RunLengthGrayscaleAndIndexedFilesAreWritten) {
  TempDir dir;
  struct Case {
    tgacli::PngKind kind;
    const char* flag;
    uint8_t type;
    const char* report;
  };
  for (const Case& c :
       {Case{tgacli::PngKind::Gray, "--rle", 11, "grayscale, 50 x 20, 8 bits per pixel, RLE"},
        Case{tgacli::PngKind::Palette, "--rle", 9,
             "indexed colour, 50 x 20, 8 bits per pixel, RLE"},
        Case{tgacli::PngKind::Gray, "--no-rle", 3, "8 bits per pixel, raw"},
        Case{tgacli::PngKind::Palette, "--no-rle", 1, "8 bits per pixel, raw"}}) {
    SCOPED_TRACE(c.report);
    const std::string png = MakePng(dir, "in.png", c.kind, 50, 20);
    const CliResult r =
        RunCli({"-v", "save", "-y", png, "--output-file", dir.File("out.tga"), c.flag});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << "no note: the flag applies";
    const Bytes b = ReadFileBytes(dir.File("out.tga"));
    EXPECT_EQ(b[2], c.type);
    EXPECT_EQ(b[16], 8);
    EXPECT_EQ(RgbaOfTga(dir.File("out.tga")), RgbaOfPng(png));
  }
}

TEST(CliConversion, InterlacedPngsAreReadWithoutAWarning) {
  TempDir dir;
  for (tgacli::PngKind kind : {tgacli::PngKind::Rgb, tgacli::PngKind::Gray, tgacli::PngKind::Rgba,
                               tgacli::PngKind::Palette}) {
    const std::string plain = MakePng(dir, "plain.png", kind, 37, 23, false, 5);
    const std::string laced = MakePng(dir, "laced.png", kind, 37, 23, true, 5);
    ASSERT_NE(ReadFileBytes(plain), ReadFileBytes(laced));
    const CliResult r = RunCli({"save", "-y", laced, "--output-file", dir.File("laced.tga")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    ASSERT_EQ(RunCli({"save", "-y", plain, "--output-file", dir.File("plain.tga")}).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir.File("laced.tga")), ReadFileBytes(dir.File("plain.tga")));
  }
}

TEST(CliConversion, PngLevelTradesSizeForSpeedAndKeepsThePicture) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{2, 32}, 300, 200);
  std::vector<size_t> sizes;
  // Level 1 through the command's own deflater, then zlib's levels 1 and 9
  // (ISA-L's level 1 may well write less than zlib's 9).
  for (const auto& [level, zlib] : {std::pair{"0", false}, std::pair{"1", false},
                                    std::pair{"1", true}, std::pair{"9", false}}) {
    const std::string out = dir.File(std::string("l") + level + (zlib ? "z" : "") + ".png");
    CliCall call{{"open", tga, out, "--png-level", level, "--alpha", "keep"}};
    if (zlib) call.args.push_back("--png-zlib");
    const CliResult r = RunCli(call);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    sizes.push_back(ReadFileBytes(out).size());
    EXPECT_EQ(RgbaOfPng(out), RgbaOfTga(tga)) << level;
  }
  EXPECT_GT(sizes[0], sizes[1]);
  EXPECT_GE(sizes[2], sizes[3]);
  EXPECT_GE(sizes[0], 300u * 200 * 4) << "level 0 stores";
}

// ---- at a terminal --------------------------------------------------------------

// The last screen the dialog drew: from the last clear of the screen.
std::string LastScreen(const std::string& raw) {
  // ESC [2J clears the screen, so what comes before the last one is an older drawing. Without any
  // clear the whole output is used.
  const size_t clear = raw.rfind("\x1b[2J");
  return WithoutEscapes(clear == std::string::npos ? raw : raw.substr(clear));
}

TEST(CliTerminal, TheDialogNamesTheFileAndFitsANarrowTerminal) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgba, 64, 48);
  for (int columns : {100, 30}) {
    SCOPED_TRACE(columns);
    const std::string out = dir.File("narrow-and-wide.tga");
    Terminal t({"--no-progress", "-v", "save", "-y", png, "--output-file", out, "--dialog"},
               columns);
    const std::string first = LastScreen(t.ReadUntil("cancels."));
    for (const char* want : {"narrow-and-wide.tga", "64 x 48 pixels, RGB with alpha",
                             "16 and 24 bits drop alpha", "( ) 16 bits/pixel", "( ) 24 bits/pixel",
                             "(*) 32 bits/pixel", "[ ] Compress (RLE)", "< OK >", "[ Cancel ]"})
      EXPECT_NE(first.find(want), std::string::npos) << want << "\n" << first;
    std::istringstream lines(first);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), static_cast<size_t>(columns)) << "'" << line << "'";
    // Up to 24 bits, choose it; to the check box, tick it; Enter for OK.
    for (const char* keys : {"\x1b[A", " ", "\t", "\t", " "}) {
      t.Type(keys);
      t.ReadUntil("cancels.");
    }
    t.Type("\r");
    t.ReadUntil("bits per pixel, RLE");
    EXPECT_EQ(t.Wait(), 0);
    const Bytes f = ReadFileBytes(out);
    ASSERT_GT(f.size(), 18u);
    EXPECT_EQ(f[2], 10);
    EXPECT_EQ(f[16], 24);
  }
}

TEST(CliTerminal, CtrlCAtTheDialogCancelsAndLeavesTheTerminalUsable) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 8, 8);
  Terminal t({"--no-progress", "save", png, dir.File("out.tga"), "--dialog"}, 80);
  t.ReadUntil("cancels.");
  // The byte 3 is what a terminal sends for Ctrl-C. It is typed like any other key, with no signal
  // sent from here.
  t.Type("\x03");
  const std::string rest = WithoutEscapes(t.ReadUntil("cancelled"));
  EXPECT_NE(rest.find("cancelled"), std::string::npos) << rest;
  // 130 is 128 + 2, the usual exit code for a command interrupted by SIGINT.
  EXPECT_EQ(t.Wait(), 130);
  EXPECT_FALSE(fs::exists(dir.File("out.tga")));
}

// The percentages the bar showed, in order.
std::vector<int> Percentages(const std::string& raw) {
  std::vector<int> seen;
  const std::string text = WithoutEscapes(raw);
  // The bar ends in "] " and the number follows it, so "] 42%" yields 42. Spaces before the number
  // are skipped by sscanf, and text that does not start with a number is passed over.
  for (size_t at = text.find("] "); at != std::string::npos; at = text.find("] ", at + 1)) {
    int v = 0;
    if (std::sscanf(text.c_str() + at + 2, "%d%%", &v) == 1) seen.push_back(v);
  }
  return seen;
}

TEST(CliTerminal, TheProgressBarCoversReadingAndWritingPng) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 1200, 900);
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 1200, 900);
  const std::vector<std::string> env = {"LD_PRELOAD=" TARGA_FAULT_SHIM,
                                        "ASAN_OPTIONS=verify_asan_link_order=0"};
  struct Case {
    std::vector<std::string> args;
    const char* slow;  // the PNG side, slowed down
    int low, high;     // the bar's range while only PNG work is done
  };
  // Flags, so that no dialog asks first.
  for (const Case& c :
       {Case{{"save", png, dir.File("out.tga"), "--no-rle"}, "slow:60:in.png", 1, 59},
        Case{{"open", tga, dir.File("out.png")}, "slow:60:.targa-", 31, 99}}) {
    SCOPED_TRACE(c.slow);
    std::vector<std::string> e = env;
    e.push_back(std::string("TARGA_FAULTS=") + c.slow);
    Terminal t(c.args, 100, e);
    const std::string raw = t.ReadUntil("");
    const std::vector<int> seen = Percentages(raw);
    EXPECT_EQ(t.Wait(), 0);
    int inside = 0;
    for (int v : seen) inside += v >= c.low && v <= c.high;
    EXPECT_GE(inside, 3) << "the bar moves while the PNG is read or written";
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    // The bar names the file, its rate and the time left; a closing line
    // ends the long job.
    const std::string text = WithoutEscapes(raw);
    EXPECT_NE(text.find("% " + c.args[1] + ", "), std::string::npos) << text;
    EXPECT_NE(text.find(" MB/s, "), std::string::npos) << text;
    EXPECT_NE(text.find(" s left"), std::string::npos) << text;
    EXPECT_NE(text.find("targa: " + c.args[2] + ": written in "), std::string::npos) << text;
  }
}

TEST(CliTerminal, ABatchsBarCountsTheFilesAndItsSummaryEndsIt) {
  TempDir dir;
  std::vector<std::string> args = {"open", "-j", "1", "-o", dir.File("out")};
  for (int i = 0; i < 3; ++i)
    args.push_back(MakeTga(dir, "in" + std::to_string(i) + ".tga", Encoding{}, 600, 400));
  // The inputs read slowly: the bar has seconds to show itself.
  Terminal t(args, 120,
             {"LD_PRELOAD=" TARGA_FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
              "TARGA_FAULTS=slow:20:.tga"});
  const std::string text = WithoutEscapes(t.ReadUntil("3 of 3 files written"));
  EXPECT_EQ(t.Wait(), 0);
  EXPECT_NE(text.find(" of 3 files, "), std::string::npos) << text;
  EXPECT_NE(text.find("files/s, "), std::string::npos) << text;
  EXPECT_NE(text.find(" s left"), std::string::npos) << text;
  EXPECT_NE(text.find(".tga"), std::string::npos) << "the file being worked on\n" << text;
}

}  // namespace

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

// ---- the options dialog: save at a terminal, convert never, --dialog anywhere -------

TEST(CliDialogRule, OnlySaveAsksAtATerminalAndTheDialogKeepsTheScreen) {
  TempDir dir;
  const std::string rgb = MakePng(dir, "rgb.png", tgacli::PngKind::Rgb, 12, 6);
  struct Case {
    std::vector<std::string> args;
    bool dialog;
  };
  const Case cases[] = {
      {{"convert", rgb, dir.File("c.tga")}, false},
      {{"convert", MakeTga(dir, "t.tga", Encoding{}, 8, 8), dir.File("t2.tga")}, false},
      {{"save", rgb, dir.File("s.tga")}, true},
      {{"convert", rgb, dir.File("d.tga"), "--dialog"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    // -v: what was written is said ("... bits per pixel ...").
    std::vector<std::string> args = {"--no-progress", "-v"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Terminal t(args, 100);
    const std::string raw = t.ReadUntil(c.dialog ? "cancels." : "per pixel");
    EXPECT_EQ(WithoutEscapes(raw).find("Targa Options") != std::string::npos, c.dialog) << raw;
    if (c.dialog) {
      // On the alternate screen, and an RGB picture is not told about alpha.
      EXPECT_NE(raw.find("\x1b[?1049h"), std::string::npos);
      EXPECT_EQ(WithoutEscapes(raw).find("drop alpha"), std::string::npos) << raw;
      t.Type("\r");
      EXPECT_NE(t.ReadUntil("per pixel").find("\x1b[?1049l"), std::string::npos)
          << "the screen before comes back";
    }
    EXPECT_EQ(t.Wait(), 0);
  }
}

TEST(CliDialogRule, TheDialogScriptIsHonouredOrRefused) {
  TempDir dir;
  const std::string rgb = MakePng(dir, "rgb.png", tgacli::PngKind::Rgb, 12, 6);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    // These stay 0 in the rows that are refused and are not looked at there.
    uint8_t type, depth;  // of the file written, when it is
  };
  const Case cases[] = {
      {{"save", rgb, dir.File("a.tga"), "--dialog"}, 0, 10, 32},  // the script's choice
      {{"save", rgb, dir.File("b.tga")}, 2, 0, 0},                // no dialog without a terminal
      {{"save", rgb, dir.File("c.tga"), "--rle"}, 2, 0, 0},
      {{"convert", rgb, dir.File("d.tga")}, 2, 0, 0},
      {{"save", rgb, MakePng(dir, "e.png", tgacli::PngKind::Rgb, 4, 4)}, 2, 0, 0},  // a batch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    CliCall call{c.args};
    // The script answers the dialog in place of a person. Where no dialog would be shown its
    // choices could not take effect, so the command has to refuse and not drop them silently.
    call.env = {"TARGA_DIALOG_SCRIPT=1003,1004,1"};
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode != 0) {
      EXPECT_NE(r.err.find("TARGA_DIALOG_SCRIPT is set, but no options dialog is shown"),
                std::string::npos)
          << r.err;
      // A refused command has no output to examine.
      continue;
    }
    // In the row that gets this far, the third argument is the name of the output.
    const Bytes f = ReadFileBytes(c.args[2]);
    ASSERT_GT(f.size(), 18u);
    EXPECT_EQ(f[2], c.type);
    EXPECT_EQ(f[16], c.depth);
  }
}

// ---- every flag honoured or refused ------------------------------------------------

TEST(CliFlags, EveryFlagIsHonouredOrRefused) {
  TempDir dir;
  const std::string tga32 = MakeTga(dir, "a32.tga", Encoding{2, 32}, 10, 4);
  const std::string rgba = MakePng(dir, "rgba.png", tgacli::PngKind::Rgba, 10, 4);
  struct Case {
    std::vector<std::string> args;  // the output second
    int exitCode;
    const char* says;  // refusals: on stderr; else the depth written, as text
  };
  const Case cases[] = {
      {{"convert", tga32, "x.png", "--rle"}, 2, "--rle: x.png is written as PNG"},
      {{"convert", tga32, "x.png", "--no-rle"}, 2, "--no-rle: x.png is written as PNG"},
      {{"convert", tga32, "x.png", "--depth", "16"}, 2, "--depth: x.png is written as PNG"},
      {{"convert", tga32, "x.png", "--dialog"}, 2, "--dialog: x.png is written as PNG"},
      {{"convert", rgba, "x.tga", "--png-level", "3"}, 2, "--png-level: x.tga is written as TGA"},
      {{"convert", tga32, tga32, "--to", "png", "--rle", "-o", "out"},
       2,
       "--rle: the batch writes PNG files"},
      {{"convert", tga32, "x.tga", "--alpha", "drop", "--depth", "32"}, 2, "contradict"},
      {{"convert", tga32, "x.tga", "--alpha", "keep", "--depth", "24"}, 2, "contradict"},
      {{"convert", tga32, "x.tga", "--alpha", "drop"}, 0, "24"},
      {{"convert", rgba, "x.tga", "--alpha", "drop"}, 0, "24"},
      {{"convert", tga32, "x.tga", "--alpha", "drop", "--depth", "16"}, 0, "16"},
      {{"convert", tga32, "x.tga", "--alpha", "keep"}, 0, "32"},
      {{"convert", tga32, "x.tga"}, 0, "32"},
      {{"convert", tga32, "x.png", "--png-level", "0"}, 0, ""},
      // save takes --alpha as convert does.
      {{"save", rgba, "x.tga", "--alpha", "drop"}, 0, "24"},
      {{"save", rgba, "x.tga", "--alpha", "drop", "--depth", "16"}, 0, "16"},
      {{"save", rgba, "x.tga", "--alpha", "keep"}, 0, "32"},
      {{"save", rgba, "x.tga", "--alpha", "drop", "--depth", "32"}, 2, "contradict"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "x.png" || a == "x.tga" || a == "out") a = dir.File(a);
    std::string trace;
    for (size_t i = 2; i < c.args.size(); ++i) trace += c.args[i] + " ";
    SCOPED_TRACE(trace);
    fs::remove(dir.File("x.tga"));
    fs::remove(dir.File("x.png"));
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode != 0) {
      std::string says = c.says;
      for (const char* name : {"x.png", "x.tga"})
        if (const size_t at = says.find(name); at != std::string::npos)
          says.replace(at, 5, dir.File(name));
      EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
      for (const char* name : {"x.png", "x.tga", "out"})
        EXPECT_FALSE(fs::exists(dir.File(name))) << name << ": nothing is written";
    } else if (*c.says) {
      EXPECT_EQ(std::to_string(ReadFileBytes(args[2])[16]), c.says);
    }
  }
}

// ---- the input's kind from its content, the output's from its name -------------------

TEST(CliKinds, TheInputIsToldByItsBytesTheOutputByItsName) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "real.tga", Encoding{}, 10, 4);
  const std::string png = MakePng(dir, "real.png", tgacli::PngKind::Rgb, 10, 4);
  const std::string tgaNamedPng = dir.File("fake.png");
  const std::string pngNamedTga = dir.File("fake.tga");
  // The copies carry the other format's extension, so name and content disagree and the result
  // shows which of them was followed.
  fs::copy_file(tga, tgaNamedPng);
  fs::copy_file(png, pngNamedTga);
  struct Case {
    std::string in;
    const char* out;
    bool fromStandardInput;
    int exitCode;
    const char* says;
  };
  // A TGA under a PNG name converts to either format. A PNG under a TGA name is refused when the
  // output is PNG too, which shows that its content was recognised. The last two rows give no
  // input name at all.
  const Case cases[] = {
      {tgaNamedPng, "o.png", false, 0, ""}, {tgaNamedPng, "o.tga", false, 0, ""},
      {pngNamedTga, "o.tga", false, 0, ""}, {pngNamedTga, "o.png", false, 2, "is a PNG file and "},
      {tgaNamedPng, "o.png", true, 0, ""},  {pngNamedTga, "o.tga", true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " " + c.out + (c.fromStandardInput ? " from standard input" : ""));
    const std::string out = dir.File(c.out);
    // Several rows write to the same name, and without -y an existing output would be refused.
    fs::remove(out);
    CliCall call{{"convert", c.fromStandardInput ? "-" : c.in, out}};
    if (c.fromStandardInput) call.stdinFile = c.in;
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.exitCode != 0) continue;
    // The picture went across.
    const bool outPng = std::string(c.out) == "o.png";
    // Both originals hold the same picture, so the TGA serves as the standard for all rows,
    // whichever file was the input.
    EXPECT_EQ(outPng ? RgbaOfPng(out) : RgbaOfTga(out), RgbaOfTga(tga));
  }
}

// ---- -v tells every file -----------------------------------------------------------

TEST(CliVerbose, EveryFileWrittenIsTold) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{2, 32}, 10, 4);
  const std::string gray = MakeTga(dir, "gray.tga", Encoding{3, 8}, 7, 3);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // on stdout, in order
  };
  const std::string out = dir.File("out");
  const Case cases[] = {
      {{"-v", "open", tga, dir.File("a.png")},
       {dir.File("a.png") + ": RGB with alpha, 10 x 4, PNG RGBA"}},
      {{"-v", "convert", gray, dir.File("b.png"), "--png-level", "9"},
       {dir.File("b.png") + ": grayscale, 7 x 3, PNG gray, level 9 (zlib)"}},
      {{"-v", "open", tga, gray, "-o", out},
       {out + "/in.png: RGB with alpha, 10 x 4, PNG RGBA",
        out + "/gray.png: grayscale, 7 x 3, PNG gray", "targa: 2 of 2 files written"}},
      {{"open", tga, dir.File("c.png")}, {}},
      {{"save", "-q", MakePng(dir, "p.png", tgacli::PngKind::Rgb, 3, 3), dir.File("p.tga")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const CliResult r = RunCli(c.args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = r.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << "\n" << r.out;
    }
    if (c.lines.empty()) {
      EXPECT_EQ(r.out, "");
    }
  }
}

// ---- one word for one thing; mistyped options get a suggestion ------------------------

TEST(CliWords, AFolderIsAFolderAndSlipsGetASuggestion) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 4, 4);
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 4, 4);
  fs::create_directory(dir.File("pics.tga"));
  fs::create_directory(dir.File("pics.png"));
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{"open", dir.File("pics.tga"), dir.File("o.png")},
       1,
       "pics.tga: it is a folder, not a file"},
      {{"save", dir.File("pics.png"), dir.File("o.tga")},
       1,
       "pics.png: it is a folder, not a file"},
      {{"convert", dir.File("pics.png"), dir.File("o.tga")}, 1, "it is a folder, not a file"},
      {{"open", tga, dir.File("pics.png")}, 2, "pics.png: it is a folder"},
      {{"save", png, dir.File("o.tga"), "--depht", "16"}, 2, "did you mean --depth?"},
      {{"save", png, dir.File("o.tga"), "-depth", "16"}, 2, "did you mean --depth?"},
      {{"save", png, dir.File("o.tga"), "--rel"}, 2, "did you mean --rle?"},
      {{"open", tga, dir.File("o.png"), "--png-levle", "3"}, 2, "did you mean --png-level?"},
      {{"--no-progres", "module"}, 2, "did you mean --no-progress?"},
      {{"--depht", "16"}, 2, "does not take --depht before a command"},
      {{"conver", tga, dir.File("o.png")}, 2, "'conver' is not a command (did you mean convert?)"},
      // The option CLI11 did not know is the one named, whatever the values
      // around it look like.
      {{"--modul", "x.so", "open", tga, dir.File("o.png")},
       2,
       "targa open: does not take --modul; did you mean --module?\n"},
      {{"save", png, dir.File("o.tga"), "--module", "-depth", "--rel"},
       2,
       "does not take --rel; did you mean --rle?"},
      {{"--module", "-rle", "save", png, dir.File("o.tga"), "--depht"},
       2,
       "does not take --depht; did you mean --depth?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("irector"), std::string::npos) << r.err;
  }
  // A word far from every option gets no guess.
  const CliResult far = RunCli({"save", png, dir.File("o.tga"), "--zzzzzz"});
  EXPECT_EQ(far.exitCode, 2);
  EXPECT_EQ(far.err.find("did you mean"), std::string::npos) << far.err;
}

TEST(CliWords, TheAboutBoxNamesOnlyTheKeysItAnswers) {
  Terminal t({"about"}, 100);
  // "closes." ends the line of key hints, so by then the box can be read as a whole.
  const std::string screen = WithoutEscapes(t.ReadUntil("closes."));
  EXPECT_NE(screen.find("Enter or Esc closes."), std::string::npos) << screen;
  for (const char* absent : {"Tab", "Space", "cancels"})
    EXPECT_EQ(screen.find(absent), std::string::npos) << absent << "\n" << screen;
  t.Type("\r");
  EXPECT_EQ(t.Wait(), 0);
}

// ---- progress and reports do not share a line ---------------------------------------

TEST(CliTerminal, TheReportStartsItsOwnLineAfterTheBar) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 1200, 900);
  Terminal t({"-v", "save", png, dir.File("out.tga"), "--no-rle"}, 100,
             {"LD_PRELOAD=" TARGA_FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
              "TARGA_FAULTS=slow:60:in.png"});
  const std::string raw = t.ReadUntil("bits per pixel, raw");
  EXPECT_EQ(t.Wait(), 0);
  ASSERT_NE(raw.find("] "), std::string::npos) << "the bar was drawn";
  const size_t report = raw.find(dir.File("out.tga") + ": RGB");
  ASSERT_NE(report, std::string::npos) << raw;
  ASSERT_GT(report, 0u);
  EXPECT_TRUE(raw[report - 1] == '\r' || raw[report - 1] == '\n') << raw.substr(0, report);
}

// ---- standard output is checked before the command exits -----------------------------

TEST(CliOutput, AReportThatCannotBeWrittenFailsTheCommand) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 4, 4);
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 4, 4);
  struct Case {
    std::vector<std::string> args;
    int exitCode;  // into /dev/full
  };
  const Case cases[] = {
      {{"info", tga}, 1},
      {{"info", tga, "--json"}, 1},
      {{"check", tga}, 1},
      {{"check", tga, "--json"}, 1},
      {{"-v", "save", "-y", png, "--output-file", dir.File("out.tga")}, 1},
      {{"-v", "open", "-y", tga, "--output-file", dir.File("out.png")}, 1},
      {{"module"}, 1},
      {{"about"}, 1},
      {{"--help"}, 1},
      {{"-q", "save", "-y", png, "--output-file", dir.File("out.tga")}, 0},  // nothing to write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    CliCall full{c.args};
    full.stdoutFile = "/dev/full";
    const CliResult r = RunCli(full);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.find("targa: standard output: No space left on device") != std::string::npos,
              c.exitCode != 0)
        << r.err;
    // A reader that went away: quiet, and the exit code the work earned.
    CliCall gone{c.args};
    gone.stdoutReaderGone = true;
    const CliResult g = RunCli(gone);
    EXPECT_EQ(g.exitCode, 0) << g.err;
    EXPECT_EQ(g.err.find("standard output"), std::string::npos) << g.err;
  }
}

// ---- every name echoed is escaped ----------------------------------------------------

TEST(CliEscaping, NamesWithControlCharactersForgeNoLines) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 4, 4);
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 4, 4);
  const std::string hostile = "x\ntarga: 9 of 9 files written\x1b[31m";
  const std::string shown = "x\\x0atarga: 9 of 9 files written\\x1b[31m";
  const std::string name = dir.File(hostile);
  fs::create_directory(dir.File(hostile + "dir"));
  WriteFileBytes(dir.File(hostile + "file"), Bytes{1});
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"-v", "save", png, name + ".tga"}, 0},                 // the save report
      {{"-v", "open", tga, name + ".png"}, 0},                 // the PNG report
      {{"open", name + "missing.tga", dir.File("o.png")}, 1},  // cannot open the file
      {{"open", tga, name + ".jpg"}, 2},                       // the wrong extension
      {{"open", tga, name + "dir"}, 2},                        // a folder
      {{"open", name + "dir", dir.File("o.png")}, 1},
      {{"save", "--depth", hostile, png, dir.File("o.tga")}, 2},  // a bad value
      {{hostile}, 2},                                             // an unknown command
      {{"open", tga, "-o", name + "file/sub"}, 1},                // the folder cannot be made
      {{"open", tga, dir.File("o.png"), "--module", name + ".so"}, 1},
      {{"save", png, name + ".tga"}, 2},  // it exists now
      {{"info", name + "missing.tga"}, 1},
      {{"check", name + "missing.tga"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(tgacli::Printable(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "")));
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find(shown), std::string::npos) << all;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_EQ(all.find("\ntarga: 9 of 9"), std::string::npos) << all;
    EXPECT_NE(all.rfind("targa: 9 of 9", 0), 0u) << all;
  }
  // The terminal dialog's header, too.
  Terminal t({"--no-progress", "save", png, name + "2.tga", "--dialog"}, 100);
  const std::string raw = t.ReadUntil("cancels.");
  EXPECT_NE(raw.find(shown), std::string::npos) << raw;
  EXPECT_EQ(raw.find("\x1b[31m"), std::string::npos) << raw;
  t.Type("\x1b");
  EXPECT_EQ(t.Wait(), 130);
}

}  // namespace
