// Where the command writes: regular files replaced whole with their mode and
// owner kept, links followed, devices, FIFOs and sockets written in place,
// "-" for standard input and output, never over its own input, and the kind
// of file by the extension.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/CliPictures.h"
#include "support/CliRun.h"
#include "support/CliTerminal.h"

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

// Stands in for a target's earlier content. The tests write these three bytes first and compare
// afterwards: equal means the command left the file alone, different means it was replaced. No
// picture file can be this short, so a written output cannot match by chance.
const Bytes kOld = {'o', 'l', 'd'};

// stat follows links, so for a link this gives the mode of the file at its end. The result still
// holds the file type bits: S_ISFIFO and the like need them, while permission checks mask them off
// with 07777.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Reads everything from `fd` until the writer closes it, or until the
// command has `ended` without ever writing.
Bytes Drain(int fd, const std::atomic<bool>& ended) {
  Bytes got;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) {
      if (ended) break;
      continue;
    }
    uint8_t buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

// Runs `args`, what the command writes to `fifo` read as it comes.
CliResult RunIntoFifo(const std::vector<std::string>& args, const std::string& fifo, Bytes* got) {
  // The reader opens first, without blocking, and reads until the writer closes.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(reader, 0);
  std::atomic<bool> ended{false};
  std::thread drain([&] { *got = Drain(reader, ended); });
  const CliResult r = RunCli(args);
  ended = true;
  drain.join();
  close(reader);
  return r;
}

bool IsPngBytes(const Bytes& b) {
  // More than eight bytes means something follows the PNG signature, and the size test comes first
  // so that the indexes stay in range.
  return b.size() > 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}

// One folder with the same 40 x 20 picture in both formats; a test below compares the two pixel
// for pixel after rewriting the TGA. The order of the members matters: dir is built first because
// the initialisers of tga and png write into it, and it is destroyed last.
struct Sample {
  TempDir dir;
  std::string tga = MakeTga(dir, "in.tga", Encoding{}, 40, 20);
  std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 40, 20);
};

// ---- targets that are not regular files ----------------------------------------

TEST(CliTargets, AFifoIsWrittenInPlace) {
  Sample s;
  const std::string fifo = s.dir.File("pipe.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Bytes got;
  const CliResult r = RunIntoFifo({"open", s.tga, fifo}, fifo, &got);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(S_ISFIFO(ModeOf(fifo))) << "still a FIFO";
  EXPECT_TRUE(IsPngBytes(got));
  const std::string copy = s.dir.File("copy.png");
  WriteFileBytes(copy, got);
  EXPECT_EQ(RgbaOfPng(copy), RgbaOfTga(s.tga));
  EXPECT_FALSE(HasTemporaryFile(s.dir.path()));
}

TEST(CliTargets, ASocketIsConnectedToAndWritten) {
  Sample s;
  const std::string path = s.dir.File("sock.tga");
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 1), 0);
  Bytes got;
  std::atomic<bool> ended{false};
  std::thread serve([&] {
    for (pollfd p{server, POLLIN, 0}; poll(&p, 1, 20) <= 0;)
      if (ended) return;
    const int peer = accept(server, nullptr, nullptr);
    if (peer < 0) return;
    got = Drain(peer, ended);
    close(peer);
  });
  // A TGA: the module seeks, so the bytes go through a temporary file first.
  const CliResult r = RunCli({"save", s.png, path, "--rle"});
  ended = true;
  serve.join();
  close(server);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(S_ISSOCK(ModeOf(path)));
  ASSERT_GT(got.size(), 18u);
  EXPECT_EQ(got[2], 10);
  const std::string copy = s.dir.File("copy.tga");
  WriteFileBytes(copy, got);
  EXPECT_EQ(RgbaOfTga(copy), RgbaOfPng(s.png));
}

TEST(CliTargets, DevicesAreWrittenAndNeverReplaced) {
  Sample s;
  for (const char* job : {"open", "save"}) {
    // Each job needs an input of its own kind: open reads the TGA, save reads the PNG. The device
    // has no extension, and the job alone settles the format written.
    const CliResult r = RunCli({job, std::string(job) == "open" ? s.tga : s.png, "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << job << ": " << r.err;
    // A rename over the name would leave a regular file here, which is possible when the tests run
    // as root, so the type is checked after each job.
    EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null"))) << job;
  }
  // A device that fails its writes: the reason, exit 1.
  if (fs::exists("/dev/full")) {
    const CliResult png = RunCli({"open", s.tga, "/dev/full"});
    EXPECT_EQ(png.exitCode, 1);
    EXPECT_NE(png.err.find("No space left on device"), std::string::npos) << png.err;
    const CliResult tga = RunCli({"save", s.png, "/dev/full"});
    EXPECT_EQ(tga.exitCode, 1);
    EXPECT_NE(tga.err.find("No space left on device"), std::string::npos) << tga.err;
  }
}

// ---- standard input and output -------------------------------------------------

TEST(CliTargets, DashIsStandardInputAndOutput) {
  Sample s;
  // The same bytes as through names, for every way round.
  ASSERT_EQ(RunCli({"open", s.tga, s.dir.File("named.png")}).exitCode, 0);
  ASSERT_EQ(RunCli({"save", s.png, s.dir.File("named.tga")}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    std::string stdinFile;
    std::string same;
  };
  const Case cases[] = {
      {{"open", s.tga, "-"}, "", "named.png"},
      {{"open", "-", "-"}, s.tga, "named.png"},
      {{"save", "-", "-"}, s.png, "named.tga"},
      {{"save", s.png, "-"}, "", "named.tga"},
      {{"convert", "-", "-", "--to", "png"}, s.tga, "named.png"},
      {{"convert", "-", "-", "--to", "tga"}, s.png, "named.tga"},
      {{"convert", "-", s.dir.File("fromstdin.png")}, s.tga, "named.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    CliCall call{c.args};
    call.stdinFile = c.stdinFile;
    const CliResult r = RunCli(call);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes want = ReadFileBytes(s.dir.File(c.same));
    if (c.args[2] == "-") {
      EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), want);
    } else {
      EXPECT_EQ(ReadFileBytes(c.args[2]), want);
    }
  }
  // The report of a save to standard output goes to stderr.
  CliCall call{{"-v", "save", "-", "-"}};
  call.stdinFile = s.png;
  const CliResult r = RunCli(call);
  EXPECT_NE(r.err.find("-: RGB, 40 x 20, 24 bits per pixel, raw"), std::string::npos) << r.err;
  // Standard input read through a link is still the same file as an output.
  CliCall same{{"open", "-", s.tga + ".png"}};
  ASSERT_EQ(symlink(s.tga.c_str(), (s.tga + ".png").c_str()), 0);
  same.stdinFile = s.tga;
  EXPECT_EQ(RunCli(same).exitCode, 2);
}

// ---- links, modes and owners -----------------------------------------------------

TEST(CliTargets, ALinkedTargetReplacesTheFileItNamesAndStays) {
  Sample s;
  fs::create_directory(s.dir.File("elsewhere"));
  const std::string real = s.dir.File("elsewhere/real.png");
  WriteFileBytes(real, kOld);
  ASSERT_EQ(chmod(real.c_str(), 0640), 0);
  const std::string link = s.dir.File("link.png");
  ASSERT_EQ(symlink("elsewhere/real.png", link.c_str()), 0);  // relative to the link's folder
  const std::string chain = s.dir.File("chain.png");
  ASSERT_EQ(symlink("link.png", chain.c_str()), 0);
  const CliResult r = RunCli({"open", "-y", s.tga, "--output-file", chain});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(chain));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "elsewhere/real.png");
  EXPECT_EQ(RgbaOfPng(real), RgbaOfTga(s.tga)) << "the file the links name was replaced";
  EXPECT_EQ(ModeOf(real) & 07777, 0640u);
  EXPECT_FALSE(HasTemporaryFile(s.dir.path()));
  EXPECT_FALSE(HasTemporaryFile(s.dir.File("elsewhere")));
  // A link to nothing yet: the file it names is made.
  const std::string dangling = s.dir.File("dangling.tga");
  ASSERT_EQ(symlink("elsewhere/new.tga", dangling.c_str()), 0);
  ASSERT_EQ(RunCli({"save", s.png, dangling}).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_TRUE(fs::is_regular_file(s.dir.File("elsewhere/new.tga")));
  // A loop of links is refused with its reason.
  ASSERT_EQ(symlink("loop2.png", s.dir.File("loop1.png").c_str()), 0);
  ASSERT_EQ(symlink("loop1.png", s.dir.File("loop2.png").c_str()), 0);
  const CliResult loop = RunCli({"open", s.tga, s.dir.File("loop1.png")});
  EXPECT_EQ(loop.exitCode, 1);
  EXPECT_NE(loop.err.find("loop of symbolic links"), std::string::npos) << loop.err;
}

TEST(CliTargets, AReplacedFileKeepsItsModeAndOwner) {
  Sample s;
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0444}}) {
    SCOPED_TRACE(mode);
    const std::string target = s.dir.File("kept.tga");
    fs::remove(target);
    WriteFileBytes(target, kOld);
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    const CliResult r = RunCli({"save", "-y", s.png, "--output-file", target});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ModeOf(target) & 07777, mode);
    EXPECT_NE(ReadFileBytes(target), kOld);
  }
  // As root the owner and group are another user's and stay theirs.
  if (geteuid() == 0) {
    const std::string target = s.dir.File("theirs.tga");
    WriteFileBytes(target, kOld);
    ASSERT_EQ(chown(target.c_str(), 4321, 8765), 0);
    ASSERT_EQ(RunCli({"save", "-y", s.png, "--output-file", target}).exitCode, 0);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
  }
}

TEST(CliTargets, ANewFileGetsWhatTheUmaskGives) {
  Sample s;
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{027}}) {
    const mode_t was = umask(mask);  // the child inherits it
    // The mask is written in decimal, so 022 gives new18.png. Each mask gets a name of its own,
    // and the file is new in each round.
    const std::string target = s.dir.File("new" + std::to_string(mask) + ".png");
    const CliResult r = RunCli({"open", s.tga, target});
    // Restored before the assertion, which leaves the test when it fails; otherwise the changed
    // umask would stay with the tests that follow in this process.
    umask(was);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A new file starts from 0666 less the mask: 022 gives 0644, 077 gives 0600 and 027 gives
    // 0640.
    EXPECT_EQ(ModeOf(target) & 07777, 0666 & ~mask) << mask;
  }
}

// ---- never over the input --------------------------------------------------------

TEST(CliTargets, AnOutputThatIsTheInputIsRefused) {
  Sample s;
  const Bytes tgaBefore = ReadFileBytes(s.tga);
  const Bytes pngBefore = ReadFileBytes(s.png);
  // The link names carry the extension of the opposite format, so the check of the extension
  // passes and the refusal has to come from the identity of the file. The hard link covers the
  // case where there is no link to follow: both names are equal entries for one file.
  ASSERT_EQ(symlink(s.tga.c_str(), s.dir.File("tga-link.png").c_str()), 0);
  ASSERT_EQ(link(s.tga.c_str(), s.dir.File("tga-hard.png").c_str()), 0);
  ASSERT_EQ(symlink(s.png.c_str(), s.dir.File("png-link.tga").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
  };
  const Case refused[] = {
      {{"open", s.tga, s.dir.File("tga-link.png")}},
      {{"open", s.tga, s.dir.File("tga-hard.png")}},
      {{"convert", s.tga, s.dir.File("tga-link.png")}},
      {{"save", s.png, s.dir.File("png-link.tga")}},
      {{"convert", s.png, s.dir.File("png-link.tga")}},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 2);
    // The text matters as well as the code: these outputs exist and no -y is given, so exit 2
    // alone could also come from the refusal to replace an existing file.
    EXPECT_NE(r.err.find("is the same file as the input"), std::string::npos) << r.err;
  }
  EXPECT_EQ(ReadFileBytes(s.tga), tgaBefore);
  EXPECT_EQ(ReadFileBytes(s.png), pngBefore);
  // TGA to TGA reads the whole input first: a re-encode in place, through a
  // link as well, keeps the link.
  ASSERT_EQ(symlink(s.tga.c_str(), s.dir.File("tga-link.tga").c_str()), 0);
  const CliResult r = RunCli({"convert", s.tga, s.dir.File("tga-link.tga"), "--rle"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(s.dir.File("tga-link.tga")));
  const Bytes after = ReadFileBytes(s.tga);
  ASSERT_GT(after.size(), 18u);
  EXPECT_EQ(after[2], 10);
  // The original TGA is gone by now, so the PNG of the same picture serves as the reference.
  EXPECT_EQ(RgbaOfTga(s.tga), RgbaOfPng(s.png));
}

// ---- an existing file is replaced only when the user says so ------------------------

TEST(CliTargets, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
  Sample s;
  struct Case {
    std::vector<std::string> args;  // the target last
    mode_t mode;                    // of the target, which holds "old"
    int exitCode;
    bool replaced;
    const char* says;  // on stderr
  };
  const std::string out = s.dir.File("out.png");
  const std::string tga = s.dir.File("out.tga");
  const std::string named = "--output-file";
  const Case cases[] = {
      {{"open", s.tga, named, out},
       0644,
       2,
       false,
       "out.png exists: give -y to replace it with the picture of "},
      {{"open", "-y", s.tga, named, out}, 0644, 0, true, ""},
      {{"open", "-n", s.tga, named, out}, 0644, 0, false, "out.png: exists; kept (-n)"},
      {{"open", "-n", "-q", s.tga, named, out}, 0644, 0, false, ""},
      {{"open", s.tga, named, out}, 0444, 2, false, "out.png exists and is read-only: give -y"},
      {{"open", "--replace", s.tga, named, out}, 0444, 0, true, ""},
      {{"save", s.png, named, tga}, 0644, 2, false, "out.tga exists: give -y"},
      {{"convert", "--no-replace", s.png, named, tga}, 0644, 0, false, "kept (-n)"},
      {{"convert", "-y", "-n", s.png, named, tga},
       0644,
       2,
       false,
       "--replace and --no-replace exclude each other"},
      // Without --output-file a picture there is never replaced, -y or not.
      {{"open", "-y", s.tga, out},
       0644,
       2,
       false,
       "out.png is a picture already (a PNG file) and is not replaced"},
      {{"save", "-y", s.png, tga}, 0644, 2, false, "write over it with: targa save "},
  };
  for (const Case& c : cases) {
    const std::string target = c.args.back();
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + std::to_string(c.mode));
    fs::remove(target);
    WriteFileBytes(target, kOld);
    ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(ReadFileBytes(target) != kOld, c.replaced);
    EXPECT_EQ(ModeOf(target) & 07777, c.mode) << "replaced or not, its mode stays";
    if (*c.says) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
  // Standard input is the picture, not a person: refused, as anywhere else.
  WriteFileBytes(tga, kOld);
  CliCall piped{{"convert", "-", "--output-file", tga}};
  piped.stdinFile = s.png;
  EXPECT_EQ(RunCli(piped).exitCode, 2);
  // A TGA re-encoded in place (the same name twice) is what was asked.
  EXPECT_EQ(RunCli({"convert", s.tga, s.tga, "--rle"}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(s.tga)[2], 10);
  EXPECT_FALSE(HasTemporaryFile(s.dir.path()));
}

TEST(CliTargets, ABatchReplacesExistingOutputsOnlyWhenTheUserSaysSo) {
  Sample s;
  const std::string second = MakeTga(s.dir, "second.tga", Encoding{}, 8, 8);
  const std::string out = s.dir.File("out");
  struct Case {
    const char* flag;
    int exitCode;
    // The two outputs are told apart: in.png exists beforehand and second.png does not. Without a
    // flag neither is written, so the conflict is found before the first write; -n skips just the
    // existing one, and -y writes both.
    bool firstReplaced, secondWritten;
    const char* says;
  };
  for (const Case& c :
       {Case{"", 2, false, false, "out/in.png exists: give -y to replace it,"},
        Case{"-n", 0, false, true, "in.png: exists; kept (-n)"}, Case{"-y", 0, true, true, ""}}) {
    SCOPED_TRACE(c.flag);
    // Clears the second.png of an earlier round, which would otherwise count as written in this
    // one.
    fs::remove_all(out);
    fs::create_directory(out);
    WriteFileBytes(out + "/in.png", kOld);
    std::vector<std::string> args = {"open", s.tga, second, "-o", out};
    // The flag is added only when there is one, since an empty string would reach the command as
    // an argument of its own.
    if (*c.flag) args.push_back(c.flag);
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(ReadFileBytes(out + "/in.png") != kOld, c.firstReplaced);
    EXPECT_EQ(fs::exists(out + "/second.png"), c.secondWritten) << "nothing is written first";
    if (*c.says) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
  }
}

TEST(CliTargets, APersonAtTheTerminalIsAsked) {
  Sample s;
  const std::string out = s.dir.File("out.png");
  struct Case {
    mode_t mode;
    const char* answer;
    int exitCode;
    bool replaced;
    const char* question;
  };
  for (const Case& c :
       {Case{0644, "y\n", 0, true, "out.png exists; replace it with the picture of"},
        // A no is no failure to cancel: exit 1, "not replaced".
        Case{0644, "\n", 1, false, "replace it"}, Case{0644, "no\n", 1, false, "replace it"},
        Case{0444, "yes\n", 0, true, "out.png exists and is read-only; replace it"}}) {
    SCOPED_TRACE(c.answer);
    fs::remove(out);
    WriteFileBytes(out, kOld);
    ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
    Terminal t({"--no-progress", "open", s.tga, "--output-file", out}, 100);
    const std::string asked = WithoutEscapes(t.ReadUntil("[y/N]"));
    EXPECT_NE(asked.find(c.question), std::string::npos) << asked;
    t.Type(c.answer);
    const std::string rest = WithoutEscapes(t.ReadUntil(c.replaced ? "\n" : "not replaced"));
    EXPECT_EQ(t.Wait(), c.exitCode);
    EXPECT_EQ(ReadFileBytes(out) != kOld, c.replaced);
    if (!c.replaced) {
      EXPECT_NE(rest.find("targa: not replaced; nothing written"), std::string::npos) << rest;
    }
  }
  // Standard input that is the picture is not asked for an answer.
  WriteFileBytes(out, kOld);
  Terminal t({"--no-progress", "open", "-", "--output-file", out}, 100);
  const std::string said = WithoutEscapes(t.ReadUntil("-n to keep it"));
  EXPECT_NE(said.find("with the picture from standard input, or -n"), std::string::npos) << said;
  EXPECT_EQ(t.Wait(), 2);
  EXPECT_EQ(ReadFileBytes(out), kOld);
}

// ---- the form does not change with the number of names ------------------------------

TEST(CliTargets, AGlobMeansTheSameWhateverItsSize) {
  struct Form {
    std::vector<std::string> args;  // the names go after these
    const char* kind;               // of the names: "tga" or "png"
    int exitCode;
    const char* writes;  // the extension of what is written beside each name; "" nothing
  };
  const Form forms[] = {
      {{"open"}, "tga", 0, "png"},
      {{"save"}, "png", 0, "tga"},
      {{"convert", "--to", "png"}, "tga", 0, "png"},
      {{"convert", "--to", "tga"}, "png", 0, "tga"},
      {{"convert", "--rle"}, "tga", 2, ""},
  };
  for (const Form& f : forms)
    for (int size = 1; size <= 3; ++size) {
      SCOPED_TRACE(f.args[0] + " " + f.args.back() + " of " + std::to_string(size));
      TempDir dir;
      std::vector<std::string> args = f.args;
      std::vector<Bytes> before;
      for (int i = 0; i < size; ++i) {
        const std::string name = "g" + std::to_string(i) + "." + f.kind;
        args.push_back(std::string(f.kind) == "tga"
                           ? MakeTga(dir, name, Encoding{}, 9 + i, 5, unsigned(i + 1))
                           : MakePng(dir, name, tgacli::PngKind::Rgb, 9 + i, 5, false, i + 1));
        before.push_back(ReadFileBytes(args.back()));
      }
      const CliResult r = RunCli(args);
      EXPECT_EQ(r.exitCode, f.exitCode) << r.err;
      for (int i = 0; i < size; ++i) {
        const std::string stem = dir.File("g" + std::to_string(i));
        EXPECT_EQ(ReadFileBytes(stem + "." + f.kind), before[size_t(i)]) << "no name is replaced";
        if (*f.writes) {
          // Works for both directions: one of the pair is the input and the other the output,
          // whichever kind the form reads.
          EXPECT_EQ(RgbaOfPng(stem + ".png"), RgbaOfTga(stem + ".tga")) << "the picture written";
        }
      }
      // Three names make six files when the form writes and stay three when it is refused, so a
      // stray or temporary file shows up as a wrong count.
      EXPECT_EQ(FilesIn(dir.path()).size(), size_t(size) * (*f.writes ? 2 : 1));
    }
}

TEST(CliTargets, WithTwoNamesToNamesTheFormatOfTheSecond) {
  Sample s;
  const Bytes tgaBefore = ReadFileBytes(s.tga);
  const std::string fifo = s.dir.File("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      // What the advice for a device leads to: one conversion, nothing read from it.
      {{"convert", s.tga, "/dev/null"}, 2, "/dev/null: say what to write to it with --to png"},
      {{"convert", s.tga, "/dev/null", "--to", "png"}, 0, ""},
      {{"convert", s.tga, "/dev/null", "--to", "tga"}, 0, ""},
      {{"convert", s.tga, s.dir.File("x.png"), "--to", "tga"},
       2,
       "x.png: --to tga names the format of the output, but its extension says PNG"},
      {{"open", s.tga, s.dir.File("x.png"), "--to", "tga"}, 2, "--to tga: open writes PNG files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + (c.args.size() > 4 ? c.args[4] : ""));
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(s.tga), tgaBefore) << "the input stays as it was";
  }
  // A FIFO gets the format --to names.
  Bytes got;
  const CliResult r = RunIntoFifo({"convert", s.png, fifo, "--to", "tga", "--rle"}, fifo, &got);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_GT(got.size(), 18u);
  EXPECT_EQ(got[2], 10);
  // A batch of TGA files is not advised to write TGA files over themselves.
  const std::string b = MakeTga(s.dir, "b.tga", Encoding{}, 8, 8);
  const CliResult batch = RunCli({"convert", s.tga, b, s.dir.File("in.png")});
  EXPECT_EQ(batch.exitCode, 2);
  EXPECT_NE(batch.err.find("--to png writes a PNG file for each"), std::string::npos) << batch.err;
  EXPECT_EQ(batch.err.find("--to png or --to tga"), std::string::npos) << batch.err;
}

// ---- the kind by the extension -----------------------------------------------------

TEST(CliTargets, TheKindFollowsTheExtension) {
  Sample s;
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;  // in stderr, for refusals
    // Also selects the check: 0x89 is the first byte of a PNG, while 0 sends a success to the test
    // of the TGA image type, since the first byte of a TGA file is just the length of its ID
    // field.
    uint8_t first;     // the first byte written, for successes
  };
  const std::string d = s.dir.path() + "/";
  const Case cases[] = {
      {{"open", s.tga, d + "a.jpg"}, 2, "open writes PNG files", 0},
      {{"open", s.tga, d + "a.tga"}, 2, "open writes PNG files", 0},
      {{"open", s.tga, d + "noextension"}, 2, "open writes PNG files", 0},
      {{"open", s.tga, d + "A.PNG"}, 0, "", 0x89},
      {{"save", s.png, d + "b.png"}, 2, "TGA, VDA, ICB or VST", 0},
      {{"save", s.png, d + "b.jpg"}, 2, "TGA, VDA, ICB or VST", 0},
      {{"save", s.png, d + "b.Vst"}, 0, "", 0},
      {{"save", s.png, d + "b.ICB"}, 0, "", 0},
      {{"convert", s.tga, d + "c.jpg"}, 2, "TGA, VDA, ICB or VST", 0},
      {{"convert", s.tga, d + "c.vda"}, 0, "", 0},
      {{"convert", s.tga, d + "c.png"}, 0, "", 0x89},
      {{"convert", s.png, d + "d.png"}, 2, "convert reads or writes a TGA file", 0},
      {{"convert", s.tga, "/dev/null"}, 2, "--to png or --to tga", 0},
      {{"open", s.tga, s.dir.path()}, 2, "it is a folder", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode != 0) {
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      // A refusal must not leave a file behind. The folder and the device are left out because
      // they exist before the run.
      if (c.args[2] != s.dir.path() && c.args[2] != "/dev/null") {
        EXPECT_FALSE(fs::exists(c.args[2]));
      }
    } else {
      const Bytes b = ReadFileBytes(c.args[2]);
      ASSERT_FALSE(b.empty());
      if (c.first != 0) {
        EXPECT_EQ(b[0], c.first);
      } else {
        // Type 2 is uncompressed true colour, what these runs give without --rle; the .Vst and
        // .ICB names also show that the case of the extension does not matter.
        EXPECT_EQ(b[2], 2) << "a TGA file";
      }
    }
  }
  EXPECT_FALSE(HasTemporaryFile(s.dir.path()));
}

}  // namespace
