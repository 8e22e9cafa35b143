// Batches within what the machine and the process limits allow: memory
// (jobs wait their turn; one that cannot fit alone fails alone, with its
// size), the CPUs the process may use, file descriptors, and threads that
// cannot be started.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "support/CliPictures.h"
#include "support/CliRun.h"

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

// A small run-length file that opens as a large RGBA picture: every row is
// packets of 128 equal pixels.
std::string LargePicture(const TempDir& dir, const std::string& name, uint16_t side,
                         uint8_t depth = 32) {
  TgaHeader h;
  h.imageType = 10;
  h.width = side;
  h.height = side;
  h.pixelDepth = depth;
  h.descriptor = depth == 32 ? 8 : 1;  // 16 bits: the attribute bit
  Bytes data;
  for (int packets = side / 128 * side; packets > 0; --packets)
    Append(data, depth == 32 ? Bytes{0xFF, 40, 80, 120, 255} : Bytes{0xFF, 0x21, 0x84});
  WriteFileBytes(dir.File(name), BuildTga(h, {}, data));
  return dir.File(name);
}

std::vector<std::string> SmallFiles(const TempDir& dir, int count) {
  fs::create_directory(dir.File("in"));
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i)
    files.push_back(MakeTga(dir, "in/f" + std::to_string(i) + ".tga", Encoding{}, 8, 6));
  return files;
}

std::vector<std::string> Args(std::vector<std::string> head, const std::vector<std::string>& files,
                              const std::vector<std::string>& tail) {
  head.insert(head.end(), files.begin(), files.end());
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Eight files that each open as a 64 MiB picture, under an address-space
// limit that holds a few of them at once but not eight: every one is
// written. One that opens as 1 GiB cannot fit even alone: it fails, with its
// size, and the others are written all the same; a single open of it says
// the same, and nothing aborts.
TEST(CliLimits, ABatchLargerThanMemoryWaitsItsTurn) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "an address-space limit cannot apply under ASan";
  TempDir dir;
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i)
    files.push_back(LargePicture(dir, "big" + std::to_string(i) + ".tga", 4096));
  const uint64_t limit = uint64_t{700} << 20;
  CliCall call{Args({"open"}, files, {"-o", dir.File("out"), "-j", "8"})};
  call.addressSpace = limit;
  const CliResult r = RunCli(call);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("8 of 8 files written"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(FilesIn(dir.File("out")).size(), 8u);

  const std::string huge = LargePicture(dir, "huge.tga", 16384);
  // Headers that claim more than the host takes keep the host's reasons.
  TgaHeader claims;
  claims.width = claims.height = 16000;
  claims.pixelDepth = 32;
  const std::string shortFile = dir.File("short.tga");
  WriteFileBytes(shortFile, BuildTga(claims, {}, Bytes(100, 7)));
  claims.width = claims.height = 30000;
  const std::string pastLimit = dir.File("past.tga");
  WriteFileBytes(pastLimit, BuildTga(claims, {}, Bytes(100, 7)));
  // The module opens 16-bit pixels, attribute bit and all, in three planes.
  const std::string huge16 = LargePicture(dir, "huge16.tga", 16384, 16);
  call.args = {"open",    huge, huge16,           files[0], shortFile,
               pastLimit, "-o", dir.File("out2"), "-j",     "2"};
  const CliResult batch = RunCli(call);
  EXPECT_EQ(batch.signal, 0) << batch.err;
  EXPECT_EQ(batch.exitCode, 1) << batch.err;
  EXPECT_NE(batch.err.find(huge + ": not enough memory: its 16384 x 16384 picture takes 1.0 GiB"),
            std::string::npos)
      << batch.err;
  EXPECT_NE(batch.err.find(huge16 + ": not enough memory: its 16384 x 16384 picture takes 768 MiB"),
            std::string::npos)
      << batch.err;
  EXPECT_NE(batch.err.find(shortFile + ": the file is too short for the 16000 x 16000 picture"),
            std::string::npos)
      << batch.err;
  EXPECT_NE(batch.err.find(pastLimit + ": the picture is larger than the host's limit"),
            std::string::npos)
      << batch.err;
  EXPECT_EQ(FilesIn(dir.File("out2")), std::vector<std::string>{"big0.png"});

  call.args = {"open", huge, dir.File("huge.png")};
  const CliResult single = RunCli(call);
  EXPECT_EQ(single.signal, 0) << single.err;
  EXPECT_EQ(single.exitCode, 1) << single.err;
  EXPECT_NE(single.err.find("there is not enough memory for the 16384 x 16384 picture"),
            std::string::npos)
      << single.err;
  EXPECT_FALSE(fs::exists(dir.File("huge.png")));
  // A picture that fits, whose copy without alpha for the PNG does not.
  const std::string large = LargePicture(dir, "large.tga", 8192);
  call.args = {"open", large, dir.File("large.png"), "--alpha", "drop"};
  call.addressSpace = uint64_t{380} << 20;
  const CliResult copy = RunCli(call);
  EXPECT_EQ(copy.signal, 0) << copy.err;
  EXPECT_EQ(copy.exitCode, 1) << copy.err;
  EXPECT_NE(copy.err.find(large + ": there is not enough memory for it"), std::string::npos)
      << copy.err;
  EXPECT_FALSE(fs::exists(dir.File("large.png")));
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

// The default number of workers is the CPUs the process may run on.
TEST(CliLimits, TheDefaultWorkersAreTheCpusTheProcessMayUse) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &mine)) cpus.push_back(c);
  TempDir dir;
  const std::vector<std::string> files = SmallFiles(dir, 6);
  for (size_t n = 1; n <= cpus.size(); ++n) {
    CliCall call{Args({"open"}, files, {"-o", dir.File("out" + std::to_string(n))})};
    call.cpus.assign(cpus.begin(), cpus.begin() + static_cast<long>(n));
    const CliResult r = RunCli(call);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("6 of 6 files written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" on " + std::to_string(n) + (n == 1 ? " thread\n" : " threads\n")),
              std::string::npos)
        << r.out;
  }
}

// Few descriptors: the workers are as many as they leave room for, and a
// batch of 1000 files writes all 1000.
TEST(CliLimits, FewDescriptorsWriteEveryFile) {
  TempDir dir;
  const std::vector<std::string> files = SmallFiles(dir, 1000);
  struct Case {
    uint64_t descriptors;
    std::vector<std::string> flags;
  };
  const Case cases[] = {{20, {}}, {14, {"-j", "8"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptors);
    const std::string out = dir.File("out" + std::to_string(c.descriptors));
    std::vector<std::string> tail = {"-o", out};
    tail.insert(tail.end(), c.flags.begin(), c.flags.end());
    CliCall call{Args({"open"}, files, tail)};
    call.limits = {{RLIMIT_NOFILE, c.descriptors}};
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.out.find("1000 of 1000 files written"), std::string::npos) << r.out;
    EXPECT_EQ(FilesIn(out).size(), 1000u);
  }
}

// Threads that cannot be started: the batch goes on with those it has (at
// least the calling one), says so, and writes every file; without the
// thread that takes signals, a signal still ends the command.
TEST(CliLimits, ThreadsThatCannotStartLeaveTheOthersWorking) {
  TempDir dir;
  const std::vector<std::string> files = SmallFiles(dir, 12);
  struct Case {
    const char* faults;  // the first thread made is the one that takes signals
    const char* runsOn;
    const char* note;
  };
  const Case cases[] = {
      {"pthread_create:2+:11:any", "on 1 thread", "3 of 4 worker threads could not be started"},
      {"pthread_create:3+:11:any", "on 2 threads", "2 of 4 worker threads could not be started"},
      {"pthread_create:1:11:any", "on 4 threads", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    const std::string out = dir.File(std::string("out") + c.faults[15]);
    CliCall call{Args({"open"}, files, {"-o", out, "-j", "4"})};
    call.env = WithShim(c.faults);
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.runsOn), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    EXPECT_EQ(FilesIn(out).size(), 12u);
    EXPECT_FALSE(HasTemporaryFile(out));
  }
  const std::string big = MakeTga(dir, "big.tga", Encoding{}, 1000, 1000);
  CliCall call{{"open", big, dir.File("big.png")}};
  call.env = WithShim("pthread_create:1:11:any,hold:1:2:.targa-");
  CliChild child(call);
  ASSERT_TRUE(child.WaitUntil([&] { return WritesTemporaryIn(child, dir.path()); }));
  kill(child.pid(), SIGTERM);
  const CliResult r = child.Wait();
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_FALSE(fs::exists(dir.File("big.png")));
  EXPECT_FALSE(HasTemporaryFile(dir.path()));
}

}  // namespace
