// The command when its calls fail and when it is stopped: every failed read,
// write, fsync, close, link, rename and removal says why and leaves the
// target as it was, with the unnamed temporary file and with the named one
// the command falls back to; a file that changes while it is read is
// refused; every signal removes the unfinished file; FIFOs are refused at
// once; standard input is bounded; a full temporary folder is named; and a
// PNG header that claims a huge picture is refused before anything is
// allocated for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/Host.h"
#include "interface/Results.h"
#include "support/CliPictures.h"
#include "support/CliRun.h"
#include "support/FullTga.h"

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

const Bytes kOld = {'o', 'l', 'd'};

// The file system refuses unnamed files: the command falls back to named
// temporary files.
const std::string kNoUnnamedFiles = "tmpfile:1+:95:/";

// How the command makes its temporary files, and the faults that say so.
struct Mode {
  const char* name;
  std::string faults;  // prefixed to each case's own
};
const Mode kModes[] = {{"unnamed", ""}, {"named", kNoUnnamedFiles + ","}};

// A tmpfs of `bytes` mounted at `path` for the life of the object, where the
// test may mount one (as root); `mounted()` says whether it is.
class SmallDisk {
 public:
  SmallDisk(const std::string& path, uint64_t bytes) : path_(path) {
    fs::create_directories(path);
    const std::string options = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

struct Fault {
  std::string call;  // for TARGA_FAULTS; TEXT is "in." for the input, ".targa-" for the temp
  std::string says;  // in stderr
};

// Runs `args` (whose last argument is the target, holding "old") with each
// fault; the target must stay "old" and no temporary file may be left.
void ExpectEveryFaultLeavesTheTarget(const TempDir& dir, std::vector<std::string> args,
                                     const std::vector<Fault>& faults, const Mode& mode) {
  const std::string target = args.back();
  // The target is a picture there already: it is named as the output, and
  // may be replaced.
  args.insert(args.end() - 1, "--output-file");
  args.insert(args.begin() + 1, "-y");
  for (const Fault& f : faults) {
    SCOPED_TRACE(std::string(mode.name) + " " + f.call);
    WriteFileBytes(target, kOld);
    CliCall call{args};
    call.env = WithShim(mode.faults + f.call);
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(target), kOld);
    EXPECT_FALSE(HasTemporaryFile(dir.path())) << "no temporary file is left behind";
  }
  // And without a fault, through the same shim, the job succeeds.
  CliCall call{args};
  call.env = WithShim(mode.faults);
  const CliResult r = RunCli(call);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(ReadFileBytes(target), kOld);
}

TEST(CliFaults, AFailedSaveSaysWhyAndLeavesTheTarget) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 600, 200);
  for (const Mode& mode : kModes) {
    std::vector<Fault> faults = {
        {"read:1:5:in.png", "cannot read the file: Input/output error"},
        {"read:3:5:in.png", "cannot read the file: Input/output error"},
        {"write:1:28:.targa-", "the disk is full"},
        {"write:7:5:.targa-", "(an I/O error)"},
        {"write:23:28:.targa-", "the disk is full"},  // the last buffer, at the close
        {"write:2:27:.targa-", "larger than the system lets this process write"},
        {"read:1:5:.targa-", "cannot read back what was written: Input/output error"},
        {"fsync:1:5:.targa-", "cannot flush the file to disk: Input/output error"},
        {"close:1:5:.targa-", "cannot close the file: Input/output error"},
        {"rename:1:13:.targa-", "cannot replace the file: Permission denied"},
        {"tmpfile:1:13:/", "cannot create a file in " + dir.path() + ": Permission denied"},
    };
    if (mode.faults.empty())
      faults.push_back({"link:1:28:.targa-", "cannot give the new file a name in " + dir.path() +
                                                 ": No space left on device"});
    ExpectEveryFaultLeavesTheTarget(dir, {"save", png, dir.File("out.tga")}, faults, mode);
  }
}

// TGA to TGA: the module's file rewritten with what its source says of
// itself, in the temporary file, before it is published.
TEST(CliFaults, AFailedRewriteSaysWhyAndLeavesTheTarget) {
  TempDir dir;
  WriteFileBytes(dir.File("in.tga"), BuildFullTga().bytes);
  const std::string says = "cannot write what its source says of itself: ";
  for (const Mode& mode : kModes)
    ExpectEveryFaultLeavesTheTarget(
        dir, {"convert", dir.File("in.tga"), dir.File("out.tga")},
        {
            {"pwrite:1:28:.targa-", says + "No space left on device"},
            {"pwrite:3:5:.targa-", says + "Input/output error"},
            {"ftruncate:1:5:.targa-", says + "Input/output error"},
            {"read:2:5:.targa-", "cannot read back what the module wrote: Input/output error"},
        },
        mode);
  // Standard output gets nothing of a file that could not be rewritten.
  CliCall call({"convert", dir.File("in.tga"), "-", "--to", "tga"});
  call.stdoutFile = dir.File("piped.tga");
  call.env = WithShim("pwrite:1:28:.targa-");
  const CliResult r = RunCli(call);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find(says + "No space left on device"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadFileBytes(dir.File("piped.tga")).empty());
}

TEST(CliFaults, AFailedOpenSaysWhyAndLeavesTheTarget) {
  TempDir dir;
  Encoding e;
  e.imageType = 10;
  const std::string tga = MakeTga(dir, "in.tga", e, 600, 200);
  for (const Mode& mode : kModes)
    ExpectEveryFaultLeavesTheTarget(
        dir, {"open", tga, dir.File("out.png")},
        {
            {"write:1:28:.targa-", "cannot write the file: No space left on device"},
            {"write:3:5:.targa-", "cannot write the file: Input/output error"},
            {"write:1:27:.targa-", "cannot write the file: File too large"},
            {"fsync:1:5:.targa-", "cannot flush the file to disk: Input/output error"},
            {"close:1:5:.targa-", "cannot close the file: Input/output error"},
            {"rename:1:18:.targa-", "cannot replace the file: Invalid cross-device link"},
        },
        mode);
}

// A temporary file that cannot be removed after a failure is named, with
// where it is and why it stays; an unnamed one that cannot be named leaves
// nothing.
TEST(CliFaults, ATemporaryFileThatStaysIsNamed) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 60, 20);
  const std::string out = dir.File("out.tga");
  struct Case {
    std::string faults;
    const char* says;
    bool left;
  };
  const Case cases[] = {
      // The folder turned read-only before the rename.
      {kNoUnnamedFiles + ",rename:1:30:.targa-,unlink:1+:30:.targa-",
       "cannot replace the file: Read-only file system", true},
      {kNoUnnamedFiles + ",fsync:1:5:.targa-,unlink:1+:30:.targa-",
       "cannot flush the file to disk: Input/output error", true},
      {"link:1:30:.targa-", "cannot give the new file a name in", false},
      {"rename:1:30:.targa-,unlink:1+:30:.targa-", "cannot replace the file: Read-only", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    WriteFileBytes(out, kOld);
    CliCall call{{"save", "-y", png, "--output-file", out}};
    call.env = WithShim(c.faults);
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(out), kOld);
    std::string left;
    for (const std::string& name : FilesIn(dir.path()))
      if (name.rfind(".targa-", 0) == 0) left = dir.File(name);
    EXPECT_EQ(!left.empty(), c.left);
    if (c.left) {
      EXPECT_NE(r.err.find(out + ": its temporary file " + left +
                           " is left there: Read-only file system"),
                std::string::npos)
          << r.err;
      fs::remove(left);
    }
  }
}

// ---- a file that changes while it is read ------------------------------------------

// Cut (as a truncating process would) or rewritten in place (the same size,
// other bytes) while it is read: refused, nothing written, for every job
// that reads a TGA file, a batch included.
TEST(CliChangingFiles, AFileCutOrRewrittenWhileReadIsRefused) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{2, 32}, 700, 500);  // 1.4 MB raw
  const std::string rle = MakeTga(dir, "rle.tga", Encoding{10, 24}, 700, 500);
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgba, 700, 500);
  const Bytes tgaBytes = ReadFileBytes(tga), rleBytes = ReadFileBytes(rle),
              pngBytes = ReadFileBytes(png);
  fs::create_directory(dir.File("out"));
  const std::string other = MakeTga(dir, "other.tga", Encoding{}, 30, 20);
  struct Case {
    std::vector<std::string> args;
    std::string written;  // the output that must not appear or change
  };
  const Case cases[] = {
      {{"open", tga, dir.File("a.png")}, dir.File("a.png")},
      {{"open", rle, dir.File("a.png")}, dir.File("a.png")},
      {{"convert", tga, dir.File("b.tga"), "--rle"}, dir.File("b.tga")},
      {{"convert", png, dir.File("c.tga")}, dir.File("c.tga")},
      {{"convert", tga, other, "--to", "png", "-o", dir.File("out"), "-y"}, dir.File("out/in.png")},
  };
  for (const char* change : {"truncate:12:100000:", "rewrite:12:0:", "truncate:4:1000:"}) {
    for (const Case& c : cases) {
      const std::string input = c.args[1];
      const std::string name = fs::path(input).filename().string();
      SCOPED_TRACE(std::string(change) + " " + c.args[0] + " " + name);
      WriteFileBytes(tga, tgaBytes);
      WriteFileBytes(rle, rleBytes);
      WriteFileBytes(png, pngBytes);
      fs::remove(c.written);
      CliCall call{c.args};
      call.env = WithShim(change + name);
      const CliResult r = RunCli(call);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find(input + ": the file changed while it was read"), std::string::npos)
          << r.err;
      EXPECT_FALSE(fs::exists(c.written));
      EXPECT_FALSE(HasTemporaryFile(dir.path()));
      EXPECT_FALSE(HasTemporaryFile(dir.File("out")));
    }
  }
  // In the batch the other file is written all the same.
  EXPECT_TRUE(fs::exists(dir.File("out/other.png")));
}

// The module itself stops where the data runs out: it hands over no batch of
// rows the file no longer holds (the host's check of the file comes after).
TEST(CliChangingFiles, TheModuleStopsWhereACutFileEnds) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{2, 24}, 1000, 1000);  // 3 batches
  std::string error;
  auto module = tgahost::Module::Load(TARGA_MODULE_PATH, &error);
  ASSERT_TRUE(module) << error;
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut" : "whole");
    const int fd = open(tga.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    tgahost::Host host(*module);
    host.advanceHook = [&](HostFormatRecord&) -> int16_t {
      return cut && host.advanceCalls == 1 && ftruncate(fd, 200000) != 0 ? int16_t{-1} : 0;
    };
    tgahost::Document doc;
    std::string hostError;
    const int16_t result = host.Open(fd, &doc, &hostError);
    close(fd);
    EXPECT_EQ(result, cut ? ResultCannotRead : 0) << hostError;
    EXPECT_EQ(hostError, cut ? "the file changed while it was read" : "");
    EXPECT_EQ(host.advanceCalls, cut ? 1 : 3) << "no batch after the cut";
  }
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
    CliCall call{{c.job, "-y", "-", "--output-file", out}};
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
    const char* name;
  };
  const Case cases[] = {
      {"save", SIGTERM, "SIGTERM"}, {"save", SIGHUP, "SIGHUP"},   {"save", SIGINT, "SIGINT"},
      {"open", SIGTERM, "SIGTERM"}, {"open", SIGINT, "SIGINT"},   {"save", SIGQUIT, "SIGQUIT"},
      {"open", SIGALRM, "SIGALRM"}, {"save", SIGUSR1, "SIGUSR1"}, {"open", SIGUSR2, "SIGUSR2"},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + " " + c.job + " " + c.name);
      const std::string out = dir.File(std::string("out.") + (c.job[0] == 's' ? "tga" : "png"));
      WriteFileBytes(out, kOld);
      // The temporary file's second write waits for good: the signal comes
      // while it is half written.
      CliCall call{{c.job, "-y", c.job[0] == 's' ? png : tga, "--output-file", out}};
      call.env = WithShim(mode.faults + "hold:1:2:.targa-");
      CliChild child(call);
      ASSERT_TRUE(child.WaitUntil([&] { return WritesTemporaryIn(child, dir.path()); }))
          << "the temporary file never appeared";
      kill(child.pid(), c.signal);
      const CliResult r = child.Wait();
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 128 + c.signal) << r.err;
      EXPECT_NE(r.err.find(std::string("stopped by ") + c.name), std::string::npos) << r.err;
      // The named file is the one the message can name.
      if (!mode.faults.empty()) {
        EXPECT_NE(r.err.find(out + ": not written"), std::string::npos) << r.err;
      }
      EXPECT_EQ(ReadFileBytes(out), kOld);
      EXPECT_FALSE(HasTemporaryFile(dir.path()));
    }
  }
}

// Even SIGKILL, which nothing can catch, leaves nothing behind: the file has
// no name until it is complete.
TEST(CliSignals, SigkillMidWriteLeavesNothing) {
  TempDir dir;
  const std::string png = MakePng(dir, "big.png", tgacli::PngKind::Rgba, 2000, 1500);
  const std::string tga = MakeTga(dir, "big.tga", Encoding{}, 2000, 1500);
  for (const char* job : {"save", "open"}) {
    SCOPED_TRACE(job);
    const std::string out = dir.File(std::string("out.") + (job[0] == 's' ? "tga" : "png"));
    WriteFileBytes(out, kOld);
    CliCall call{{job, "-y", job[0] == 's' ? png : tga, "--output-file", out}};
    call.env = WithShim("hold:1:2:.targa-");
    CliChild child(call);
    ASSERT_TRUE(child.WaitUntil([&] { return WritesTemporaryIn(child, dir.path()); }));
    kill(child.pid(), SIGKILL);
    const CliResult r = child.Wait();
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(ReadFileBytes(out), kOld);
    const std::string kept = fs::path(out).filename().string();
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"big.png", "big.tga", kept}));
    fs::remove(out);
  }
}

// A file-size limit (ulimit -f) is a write that fails with its reason, not
// a death by SIGXFSZ with the temporary file left.
TEST(CliSignals, AFileSizeLimitIsAFailedWrite) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgba, 600, 400);
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 600, 400);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"save", png, "--output-file", dir.File("out.tga"), "-y"},
       "larger than the system lets this process write"},
      {{"open", tga, "--output-file", dir.File("out.png"), "--png-level", "0", "-y"},
       "File too large"},
      {{"convert", tga, "--output-file", "-", "--to", "tga"},
       "-: cannot write its temporary copy in " + dir.path() +
           ": the file would be larger than the system lets this process write"},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + " " + c.args[0]);
      const std::string out = c.args[3];
      if (out != "-") WriteFileBytes(out, kOld);
      CliCall call{c.args};
      call.env = WithShim(mode.faults);
      call.env.push_back("TMPDIR=" + dir.path());
      call.limits = {{RLIMIT_FSIZE, 100000}};
      const CliResult r = RunCli(call);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      if (out != "-") {
        EXPECT_EQ(ReadFileBytes(out), kOld);
      }
      EXPECT_FALSE(HasTemporaryFile(dir.path()));
    }
  }
}

TEST(CliSignals, ASignalBeforeAnyOutputStopsWithAMessage) {
  TempDir dir;
  const std::string png = MakePng(dir, "big.png", tgacli::PngKind::Rgb, 1000, 1000);
  // The input's second read waits for good: the command is still reading it.
  CliCall call{{"save", png, dir.File("out.tga")}};
  call.env = WithShim("hold:1:2:big.png");
  CliChild child(call);
  ASSERT_TRUE(child.WaitUntil([&] { return HasOpen(child, png); }));
  kill(child.pid(), SIGTERM);
  const CliResult r = child.Wait();
  EXPECT_EQ(r.exitCode, 143) << r.err;
  EXPECT_NE(r.err.find("stopped by SIGTERM"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.File("out.tga")));
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

// A command that waits to write its standard output (to a reader that has
// stopped reading) still stops at a signal and says so: the thread that takes
// the signals writes standard error without waiting for that writer.
TEST(CliSignals, ASignalStopsACommandThatWaitsToWriteItsOutput) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 8, 8);
  const std::string fifo = dir.File("out");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int capacity = fcntl(reader, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Far more than the pipe holds: info says some 700 bytes of each file.
  CliCall call{{"info"}};
  for (int i = 0; i < capacity / 100; ++i) call.args.push_back(tga);
  call.stdoutFile = fifo;
  CliChild child(call);
  // The pipe fills and is never read: the command waits in its write.
  ASSERT_TRUE(child.WaitUntil([&] {
    int held = 0;
    return ioctl(reader, FIONREAD, &held) == 0 && held == capacity;
  })) << "the pipe never filled";
  kill(child.pid(), SIGTERM);
  const CliResult r = child.Wait();
  close(reader);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 143) << r.err;
  EXPECT_EQ(r.err, "\ntarga: stopped by SIGTERM\n");
}

// ---- inputs that are no files, and standard input ------------------------------

// A FIFO by name is refused at once, by a single job and by a batch's check
// alike; nothing waits for a writer.
TEST(CliInputs, AFifoAsInputIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.File("pipe.tga");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string png = dir.File("pipe.png");
  ASSERT_EQ(mkfifo(png.c_str(), 0600), 0);
  const std::string good = MakeTga(dir, "good.tga", Encoding{}, 20, 10);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"open", fifo, dir.File("a.png")}, 1},
      {{"convert", fifo, dir.File("b.tga")}, 1},
      {{"convert", png, dir.File("c.tga")}, 1},
      {{"save", png, dir.File("d.tga")}, 1},
      {{"open", fifo, good, "-o", dir.File("out")}, 1},
      {{"convert", png, good, "--to", "tga", "-o", dir.File("out")}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const CliResult r = RunCli(c.args);
    EXPECT_FALSE(r.timedOut) << "it waited for a writer";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.args[1] + ": it is a FIFO, not a file"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::exists(dir.File("out/good.png")));
  EXPECT_TRUE(fs::exists(dir.File("out/good.tga")));
  for (const char* name : {"a.png", "b.tga", "c.tga", "d.tga", "out/pipe.png", "out/pipe.tga"})
    EXPECT_FALSE(fs::exists(dir.File(name))) << name;
}

// A device by name is no file either: it is said to be one, as info says it,
// not taken for a file that failed to read.
TEST(CliInputs, ADeviceAsInputIsSaidToBeOne) {
  TempDir dir;
  const std::string good = MakeTga(dir, "good.tga", Encoding{}, 20, 10);
  const std::vector<std::string> cases[] = {
      {"open", "/dev/null", dir.File("a.png")},
      {"convert", "/dev/zero", dir.File("b.tga")},
      {"save", "/dev/null", dir.File("c.tga")},
      {"stamp", "/dev/null", dir.File("d.png")},
      {"open", "/dev/null", good, "-o", dir.File("out")},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(args[1] + ": it is a character device, not a file"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("I/O error"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::exists(dir.File("out/good.png")));
  for (const char* name : {"a.png", "b.tga", "c.tga", "d.png", "out/null.png"})
    EXPECT_FALSE(fs::exists(dir.File(name))) << name;
}

// An endless stream on standard input is copied up to what a TGA file can
// hold (2 GiB) and no further.
TEST(CliInputs, StandardInputStopsAtTheLargestTgaFile) {
  TempDir dir;
  CliCall call{{"convert", "-", dir.File("out.png")}};
  call.stdinFile = "/dev/zero";  // endless: no PNG signature, so a TGA copied first
  call.env = {"TMPDIR=" + dir.path()};
  call.timeoutSeconds = 300;
  const CliResult r = RunCli(call);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("standard input holds more than 2147483647 bytes"), std::string::npos)
      << r.err;
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{});
}

// A full disk, real and small: the temporary folder (for standard input and
// for a TGA file written to standard output) and the target's own folder.
// The message names the folder and the system's reason.
TEST(CliInputs, AFullDiskNamesItsFolder) {
  TempDir dir;
  const std::string small = dir.File("small");
  SmallDisk disk(small, 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 300, 300);  // 270 KB
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 300, 300);
  struct Case {
    std::vector<std::string> args;
    std::string stdinFile;
    std::string says;
  };
  const Case cases[] = {
      {{"convert", tga, "-", "--to", "tga"},
       "",
       "-: cannot write its temporary copy in " + small + ": the disk is full"},
      {{"open", "-", dir.File("out.png")},
       tga,
       "-: cannot copy standard input into a temporary file in " + small +
           ": No space left on device"},
      {{"save", png, small + "/out.tga"}, "", small + "/out.tga: the disk is full"},
      {{"open", tga, small + "/out.png", "--png-level", "0"},
       "",
       small + "/out.png: cannot write the file: No space left on device"},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + " " + c.args[0] + " " + c.args[1]);
      CliCall call{c.args};
      call.stdinFile = c.stdinFile;
      call.env = WithShim(mode.faults);
      call.env.push_back("TMPDIR=" + small);
      const CliResult r = RunCli(call);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(FilesIn(small), std::vector<std::string>{}) << "nothing left on the disk";
      EXPECT_FALSE(fs::exists(dir.File("out.png")));
    }
  }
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
