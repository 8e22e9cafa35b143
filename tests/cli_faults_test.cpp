// The command when its calls fail and when it is stopped: every failed read,
// write, fsync, close and rename says why and leaves the target as it was;
// SIGINT, SIGTERM and SIGHUP remove the unfinished file; and a PNG header
// that claims a huge picture is refused before anything is allocated for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/CliPictures.h"
#include "support/CliRun.h"

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

const Bytes kOld = {'o', 'l', 'd'};

std::vector<std::string> WithShim(const std::string& faults) {
  // Under AddressSanitizer its run-time must come first; the shim is not
  // instrumented and only passes calls on.
  return {"LD_PRELOAD=" TARGA_FAULT_SHIM, "TARGA_FAULTS=" + faults,
          "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
}

struct Fault {
  const char* call;  // for TARGA_FAULTS; TEXT is "in." for the input, ".targa-" for the temp
  const char* says;  // in stderr
};

// Runs `args` (whose last argument is the target, holding "old") with each
// fault; the target must stay "old" and no temporary file may be left.
void ExpectEveryFaultLeavesTheTarget(const TempDir& dir, std::vector<std::string> args,
                                     const std::vector<Fault>& faults) {
  const std::string target = args.back();
  args.insert(args.begin() + 1, "-y");  // the target is there: it may be replaced
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.call);
    WriteFileBytes(target, kOld);
    CliCall call{args};
    call.env = WithShim(f.call);
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(target), kOld);
    EXPECT_FALSE(HasTemporaryFile(dir.path())) << "no temporary file is left behind";
  }
  // And without a fault, through the same shim, the job succeeds.
  CliCall call{args};
  call.env = WithShim("");
  const CliResult r = RunCli(call);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(ReadFileBytes(target), kOld);
}

TEST(CliFaults, AFailedSaveSaysWhyAndLeavesTheTarget) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 600, 200);
  ExpectEveryFaultLeavesTheTarget(
      dir, {"save", png, dir.File("out.tga")},
      {
          {"read:1:5:in.png", "cannot read the file: Input/output error"},
          {"read:3:5:in.png", "cannot read the file: Input/output error"},
          {"write:1:28:.targa-", "the disk is full"},
          {"write:7:5:.targa-", "(an I/O error)"},
          {"write:23:28:.targa-", "the disk is full"},  // the last buffer, at the close
          {"read:1:5:.targa-", "cannot read back what was written: Input/output error"},
          {"fsync:1:5:.targa-", "cannot flush the file to disk: Input/output error"},
          {"close:1:5:.targa-", "cannot close the file: Input/output error"},
          {"rename:1:13:.targa-", "cannot replace the file: Permission denied"},
      });
}

TEST(CliFaults, AFailedOpenSaysWhyAndLeavesTheTarget) {
  TempDir dir;
  Encoding e;
  e.imageType = 10;
  const std::string tga = MakeTga(dir, "in.tga", e, 600, 200);
  ExpectEveryFaultLeavesTheTarget(
      dir, {"open", tga, dir.File("out.png")},
      {
          {"write:1:28:.targa-", "cannot write the file: No space left on device"},
          {"write:3:5:.targa-", "cannot write the file: Input/output error"},
          {"fsync:1:5:.targa-", "cannot flush the file to disk: Input/output error"},
          {"close:1:5:.targa-", "cannot close the file: Input/output error"},
          {"rename:1:18:.targa-", "cannot replace the file: Invalid cross-device link"},
      });
}

TEST(CliFaults, StandardInputThatFailsSaysWhy) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 300, 300);
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 300, 300);
  struct Case {
    std::string job, input, fault, says;
  };
  // A TGA is copied first (into an unlinked temporary file); a PNG streams.
  for (const Case& c :
       {Case{"open", tga, "read:2:5:<stdin>", "cannot read standard input"},
        Case{"save", png, "read:2:5:<stdin>", "cannot read the file"},
        Case{"open", tga, "write:1:28:" + dir.path(), "cannot copy standard input"}}) {
    SCOPED_TRACE(c.fault);
    const std::string out = dir.File(c.job == "open" ? "out.png" : "out.tga");
    WriteFileBytes(out, kOld);
    CliCall call{{c.job, "-y", "-", out}};
    call.stdinFile = c.input;
    call.env = WithShim(c.fault);
    call.env.push_back("TMPDIR=" + dir.path());
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(out), kOld);
  }
}

// ---- signals ---------------------------------------------------------------------

TEST(CliSignals, ASignalMidSaveRemovesTheTemporaryFile) {
  TempDir dir;
  const std::string png = MakePng(dir, "big.png", tgacli::PngKind::Rgba, 2000, 1500);
  const std::string tga = MakeTga(dir, "big.tga", Encoding{}, 2000, 1500);
  struct Case {
    const char* job;
    int signal;
    int exitCode;
    const char* name;
  };
  for (const Case& c : {Case{"save", SIGTERM, 143, "SIGTERM"}, Case{"save", SIGHUP, 129, "SIGHUP"},
                        Case{"save", SIGINT, 130, "SIGINT"}, Case{"open", SIGTERM, 143, "SIGTERM"},
                        Case{"open", SIGINT, 130, "SIGINT"}}) {
    SCOPED_TRACE(std::string(c.job) + " " + c.name);
    const std::string out = dir.File(std::string("out.") + (c.job[0] == 's' ? "tga" : "png"));
    WriteFileBytes(out, kOld);
    // Slow writes to the temporary file: the signal comes while it grows.
    CliCall call{{c.job, "-y", c.job[0] == 's' ? png : tga, out}};
    call.env = WithShim("slow:5:.targa-");
    CliChild child(call);
    bool seen = false;
    for (int i = 0; i < 20000 && !seen; ++i) {
      for (const std::string& name : FilesIn(dir.path())) {
        std::error_code gone;
        if (name.rfind(".targa-", 0) == 0 && fs::file_size(dir.File(name), gone) > 0 && !gone)
          seen = true;
      }
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(seen) << "the temporary file never appeared";
    kill(child.pid(), c.signal);
    const CliResult r = child.Wait();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(std::string("stopped by ") + c.name), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(out + ": not written"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(out), kOld);
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
  }
}

TEST(CliSignals, ASignalBeforeAnyOutputStopsWithAMessage) {
  TempDir dir;
  const std::string png = MakePng(dir, "big.png", tgacli::PngKind::Rgb, 1000, 1000);
  // Slow reads of the input: the command is still decoding it.
  CliCall call{{"save", png, dir.File("out.tga")}};
  call.env = WithShim("slow:50:big.png");
  CliChild child(call);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child.pid(), SIGTERM);
  const CliResult r = child.Wait();
  EXPECT_EQ(r.exitCode, 143) << r.err;
  EXPECT_NE(r.err.find("stopped by SIGTERM"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("out.tga")));
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

// ---- PNG headers that claim more than they hold ---------------------------------

TEST(CliHostilePng, AHugeHeaderIsRefusedBeforeAnyPixelIsAllocated) {
  TempDir dir;
  struct Case {
    uint32_t width, height;
    uint8_t colorType;  // 0 gray, 2 RGB, 6 RGBA
    std::vector<std::string> flags;
    const char* says;
  };
  const Case cases[] = {
      {100000, 100000, 2, {}, "the module saves at most 30000 x 30000 pixels"},
      {32767, 32767, 6, {}, "the module saves at most 30000 x 30000 pixels"},
      {30001, 2, 0, {}, "the module saves at most 30000 x 30000 pixels"},
      {2, 30001, 0, {}, "the module saves at most 30000 x 30000 pixels"},
      {30000, 30000, 6, {}, "more than the 2147483647 a TGA file can hold"},
      {30000, 25000, 2, {"--depth", "32"}, "more than the 2147483647 a TGA file can hold"},
      {30000, 30000, 2, {"--depth", "16"}, "larger than the host's limit of 268435456 pixels"},
      {20000, 20000, 0, {}, "larger than the host's limit of 268435456 pixels"},
      {0, 100, 2, {}, "damaged"},
  };
  // With an address-space limit an over-allocation fails the run; the
  // sanitizer's shadow memory cannot live under one.
  const uint64_t limit = UnderAddressSanitizer() ? 0 : uint64_t{192} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string png = dir.File("hostile.png");
    WriteFileBytes(png, HostilePng(c.width, c.height, c.colorType));
    for (const char* job : {"save", "convert"}) {
      CliCall call{{job, png, dir.File("out.tga")}};
      call.args.insert(call.args.end(), c.flags.begin(), c.flags.end());
      call.addressSpace = limit;
      call.timeoutSeconds = 30;
      const CliResult r = RunCli(call);
      EXPECT_EQ(r.exitCode, 1) << job << ": " << r.err;
      EXPECT_EQ(r.signal, 0);
      EXPECT_NE(r.err.find(c.says), std::string::npos) << job << ": " << r.err;
      EXPECT_FALSE(fs::exists(dir.File("out.tga")));
    }
  }
  // The same limit lets a real picture through: it is not the limit that
  // refuses the ones above.
  const std::string real = MakePng(dir, "real.png", tgacli::PngKind::Rgba, 1500, 1000);
  CliCall call{{"save", real, dir.File("real.tga"), "--rle"}};
  call.addressSpace = limit;
  const CliResult r = RunCli(call);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
