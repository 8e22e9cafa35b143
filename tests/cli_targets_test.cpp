// Targets held by what was identified at the check, not by their names: a
// file that appears at the name while the picture is written is never
// replaced, whatever the file system offers; a swap of the target hands
// nothing over; a folder moved away keeps no temporary file; a link another
// user planted in a sticky folder is not followed, for outputs or inputs.
// And what the command does with closed standard descriptors, with this
// machine's limits, and with the names it prints. The command is held at a
// call of its own by the fault library while the test does what would race
// with it: no timing is involved.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/CliPictures.h"
#include "support/CliRun.h"

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

const Bytes kOld = {'o', 'l', 'd'};
const Bytes kTheirs = {'t', 'h', 'e', 'i', 'r', 's'};

// Refuses unnamed files: the command names its temporary file from the start.
const std::string kNamed = "tmpfile:1+:95:/,";
// How the file system lets a new file be published without replacing one
// that appeared: the faults that take the better ways away.
struct Publishing {
  const char* name;
  std::string faults;
  std::vector<std::string> pauses;  // the last calls before publishing, to race with
};
const Publishing kPublishing[] = {
    {"unnamed, renameat2", "", {"write:1:.targa-", "renameat2:1:.targa-"}},
    {"named, renameat2", kNamed, {"write:1:.targa-", "renameat2:1:.targa-"}},
    {"link and unlink", kNamed + "renameat2:1+:22:/,", {"write:1:.targa-", "link:1:out."}},
    {"the checked rename", kNamed + "renameat2:1+:22:/,link:1+:1:/,", {"write:1:.targa-"}},
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

uid_t OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// Runs `call` with `faults`, held at `pause` (CALL:N:TEXT) while `meanwhile`
// runs.
CliResult RunHeld(CliCall call, const std::string& faults, const std::string& pause,
                  const std::function<void()>& meanwhile) {
  CliPause held;
  call.env = WithShim(faults + "pause:" + pause);
  call.env.push_back(held.env());
  CliChild child(call);
  const bool reached = held.Reached(child.pid());
  EXPECT_TRUE(reached) << "the command never came to " << pause;
  if (reached) meanwhile();
  held.Resume();
  return child.Wait();
}

// A folder as the tests find /tmp: sticky, and anyone may write to it.
std::string StickyFolder(const TempDir& dir, const std::string& name) {
  EXPECT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.File(name);
  fs::create_directory(folder);
  EXPECT_EQ(chmod(folder.c_str(), 01777), 0);
  return folder;
}

// ---- a file that appears while the picture is written ------------------------------

// Where there was no file at the check, none that appears later is replaced,
// however late it comes and whichever way the file system publishes: -n
// says it was kept, no flag refuses as for a file that was there, -y says
// the target changed.
TEST(CliHeldTargets, AFileThatAppearsMidWriteIsNeverReplaced) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 64, 32);
  const std::string out = dir.File("out.png");
  struct Flag {
    const char* flag;
    int exitCode;
    std::string says;
  };
  const Flag flags[] = {
      {"-n", 0, out + ": appeared while the picture was written; kept (-n)"},
      {"", 2, out + " exists: give -y to replace it with the picture of " + tga + ", or -n"},
      {"-y", 1,
       out + ": not written: it changed while the picture was written (a file appeared at its "
             "name); nothing was replaced"},
  };
  for (const Publishing& p : kPublishing)
    for (const std::string& pause : p.pauses)
      for (const Flag& f : flags) {
        SCOPED_TRACE(std::string(p.name) + ", held at " + pause + ", " + f.flag);
        fs::remove(out);
        CliCall call{{"open", tga, out}};
        if (*f.flag) call.args.push_back(f.flag);
        const CliResult r = RunHeld(call, p.faults, pause, [&] { WriteFileBytes(out, kTheirs); });
        EXPECT_EQ(r.exitCode, f.exitCode) << r.err;
        EXPECT_NE(r.err.find(f.says), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(out), kTheirs) << "the file that appeared is kept";
        EXPECT_FALSE(HasTemporaryFile(dir.path()));
      }
  // Without a race, each way publishes the picture.
  for (const Publishing& p : kPublishing) {
    SCOPED_TRACE(p.name);
    fs::remove(out);
    CliCall call{{"open", tga, out}};
    call.env = WithShim(p.faults);
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(RgbaOfPng(out), RgbaOfTga(tga));
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
  }
}

// A batch identifies its outputs before any work, and holds each only while
// its job writes it: one that appears while the batch runs is kept too.
TEST(CliHeldTargets, ABatchKeepsAnOutputThatAppearedBeforeItsJob) {
  TempDir dir;
  const std::string a = MakeTga(dir, "a.tga", Encoding{}, 16, 8);
  const std::string b = MakeTga(dir, "b.tga", Encoding{}, 16, 8, 2);
  CliCall call{{"open", "-j", "1", "-n", a, b}};
  // Held at the first job's write; b.png appears before its job starts.
  const CliResult r =
      RunHeld(call, "", "write:1:.targa-", [&] { WriteFileBytes(dir.File("b.png"), kTheirs); });
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("b.png: appeared while the picture was written; kept (-n)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("targa: 1 of 2 files written, 1 kept (-n), in "), std::string::npos)
      << r.out;
  EXPECT_EQ(RgbaOfPng(dir.File("a.png")), RgbaOfTga(a));
  EXPECT_EQ(ReadFileBytes(dir.File("b.png")), kTheirs);
}

// A batch lets go of an output between the check and its job, so the file
// there may be removed and its inode number given to a new one (ext4 gives
// it to the next file made): another file, a FIFO or a folder at the name
// is still not what was checked, and is left as it is.
TEST(CliHeldTargets, ABatchReplacesOnlyTheFileItChecked) {
  TempDir dir;
  const std::string a = MakeTga(dir, "a.tga", Encoding{}, 16, 8);
  const std::string b = MakeTga(dir, "b.tga", Encoding{}, 16, 8, 2);
  const std::string out = dir.File("b.png");
  const struct {
    const char* what;
    std::function<void()> make;
    fs::file_type type;
  } swaps[] = {
      {"a new file", [&] { WriteFileBytes(out, kTheirs); }, fs::file_type::regular},
      {"a FIFO", [&] { EXPECT_EQ(mkfifo(out.c_str(), 0644), 0); }, fs::file_type::fifo},
      {"a folder", [&] { fs::create_directory(out); }, fs::file_type::directory},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.what);
    fs::remove_all(out);
    fs::remove(dir.File("a.png"));
    WriteFileBytes(out, kOld);
    CliCall call{{"open", "-j", "1", "-y", a, b}};
    // Held at the first job's write; b.png is swapped before its job starts.
    const CliResult r = RunHeld(call, "", "write:1:.targa-", [&] {
      fs::remove(out);
      swap.make();
    });
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(out + ": not written: it changed while the picture was written "
                               "(another file is at its name now); nothing was replaced"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fs::symlink_status(out).type(), swap.type);
    if (swap.type == fs::file_type::regular) {
      EXPECT_EQ(ReadFileBytes(out), kTheirs);
    }
    EXPECT_EQ(RgbaOfPng(dir.File("a.png")), RgbaOfTga(a));
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
  }
}

// ---- a target swapped while the picture is written -----------------------------------

// Another user's file in a sticky folder, which that user swaps while root
// replaces it: for a link to a set-uid program (whose owner and mode root
// would have handed to the picture), or for a file of their own. Nothing is
// replaced, and the command says the target changed, -y or not.
TEST(CliHeldTargets, ASwapMidWriteHandsOverNothing) {
  const uid_t user = OtherUser();
  if (user == 0) GTEST_SKIP() << "needs root, to be another user in a sticky folder";
  TempDir dir;
  const std::string sticky = StickyFolder(dir, "shared");
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 300, 200);
  const std::string program = dir.File("program");
  const Bytes programBytes = {'#', '!', 'x'};
  WriteFileBytes(program, programBytes);
  ASSERT_EQ(chmod(program.c_str(), 04755), 0);
  const std::string out = sticky + "/out.tga";
  const std::string swap = sticky + "/swap";
  struct Swap {
    const char* what;
    std::function<bool()> make;  // as the other user: `swap`, renamed over out.tga next
    bool link;
    std::string why;  // the command sees
  };
  const Swap swaps[] = {
      {"a link to a set-uid program", [&] { return symlink(program.c_str(), swap.c_str()) == 0; },
       true, "the symbolic link " + out + " is not followed: it is another user's"},
      {"another file of theirs",
       [&] {
         WriteFileBytes(swap, kTheirs);
         return true;
       },
       false, "another file is at its name now"},
  };
  for (const char* mode : {"", "tmpfile:1+:95:/,"})
    for (const Swap& s : swaps) {
      SCOPED_TRACE(std::string(s.what) + (*mode ? ", named" : ", unnamed"));
      fs::remove(out);
      WriteFileBytes(out, kOld);
      ASSERT_EQ(chown(out.c_str(), user, user), 0);
      const CliResult r =
          RunHeld(CliCall{{"save", "-y", png, "--output-file", out}}, mode, "write:1:.targa-", [&] {
            EXPECT_TRUE(AsUser(user, user,
                               [&] { return s.make() && rename(swap.c_str(), out.c_str()) == 0; }));
          });
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(
          r.err.find(out + ": not written: it changed while the picture was written (" + s.why),
          std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("); nothing was replaced\n"), std::string::npos) << r.err;
      EXPECT_EQ(S_ISLNK(ModeOf(out)), s.link);
      EXPECT_EQ(OwnerOf(out), user);
      if (!s.link) {
        EXPECT_EQ(ReadFileBytes(out), kTheirs);
      }
      EXPECT_EQ(ModeOf(program) & 07777, 04755u);
      EXPECT_EQ(OwnerOf(program), 0u);
      EXPECT_EQ(ReadFileBytes(program), programBytes);
      EXPECT_FALSE(HasTemporaryFile(sticky));
    }
  // Unswapped, the picture replaces the file and keeps its owner and mode.
  fs::remove(out);
  WriteFileBytes(out, kOld);
  ASSERT_EQ(chown(out.c_str(), user, user), 0);
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  const CliResult r = RunCli({"save", "-y", png, "--output-file", out});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(OwnerOf(out), user);
  EXPECT_EQ(ModeOf(out) & 07777, 0640u);
  EXPECT_EQ(RgbaOfTga(out), RgbaOfPng(png));
}

// The folder moved away while the picture is written, and a new one made in
// its place: nothing is published in either, and no temporary file stays in
// the one moved away.
TEST(CliHeldTargets, AFolderMovedAwayMidWriteKeepsNoTemporaryFile) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 100, 50);
  const std::string folder = dir.File("pictures");
  const std::string moved = dir.File("moved");
  for (const std::string& mode : {std::string(""), kNamed}) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE((mode.empty() ? "unnamed" : "named") + std::string(existed ? ", over" : ""));
      fs::remove_all(folder);
      fs::remove_all(moved);
      fs::create_directory(folder);
      if (existed) WriteFileBytes(folder + "/out.tga", kOld);
      const CliResult r =
          RunHeld(CliCall{{"save", "-y", png, "--output-file", folder + "/out.tga"}}, mode,
                  "write:1:.targa-", [&] {
                    fs::rename(folder, moved);
                    fs::create_directory(folder);
                  });
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find(folder + "/out.tga: not written: it changed while the picture was "
                                    "written ("),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(HasTemporaryFile(moved));
      EXPECT_TRUE(FilesIn(folder).empty());
      EXPECT_EQ(fs::exists(moved + "/out.tga"), existed);
      if (existed) {
        EXPECT_EQ(ReadFileBytes(moved + "/out.tga"), kOld);
      }
    }
  }
}

// SIGTERM while an unnamed temporary file is written names the target left
// as it was, as it does for a named one.
TEST(CliHeldTargets, ASignalNamesTheTargetOfAnUnnamedFile) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 60, 20);
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 60, 20);
  struct Case {
    std::vector<std::string> args;
    std::string pause;
  };
  const Case cases[] = {
      {{"save", png, dir.File("out.tga")}, "write:1:.targa-"},
      {{"open", tga, dir.File("out.png")}, "write:1:.targa-"},
      // In place: the TGA file goes through an unnamed copy first.
      {{"convert", png, "/dev/null", "--to", "tga"}, "write:1:.targa-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    CliPause held;
    CliCall call{c.args};
    call.env = WithShim("pause:" + c.pause);
    call.env.push_back(held.env());
    call.env.push_back("TMPDIR=" + dir.path());
    CliChild child(call);
    ASSERT_TRUE(held.Reached(child.pid()));
    kill(child.pid(), SIGTERM);
    const CliResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 143) << r.err;
    EXPECT_NE(r.err.find("stopped by SIGTERM\ntarga: " + c.args[2] + ": not written\n"),
              std::string::npos)
        << r.err;
    if (c.args[2] != "/dev/null") {
      EXPECT_FALSE(fs::exists(c.args[2]));
    }
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
  }
}

// ---- links in sticky folders ----------------------------------------------------------

// A link in a sticky folder that anyone may write to is followed only when
// it is the caller's or the folder's owner's, at every hop, for outputs and
// inputs alike, whatever fs.protected_symlinks says.
TEST(CliHeldTargets, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
  const uid_t user = OtherUser();
  if (user == 0) GTEST_SKIP() << "needs root, to plant another user's links";
  TempDir dir;
  const std::string sticky = StickyFolder(dir, "shared");
  const std::string theirs = StickyFolder(dir, "theirs");  // sticky, and the user's own
  ASSERT_EQ(chown(theirs.c_str(), user, user), 0);
  const std::string open = dir.File("open");  // world-writable, not sticky
  fs::create_directory(open);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  fs::create_directory(dir.File("private"));
  ASSERT_EQ(chmod(dir.File("private").c_str(), 0700), 0);
  const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't', '-', 'b', 'y', 't', 'e', 's'};
  std::vector<std::pair<std::string, Bytes>> privates;
  auto privateFile = [&](const std::string& name, const Bytes& bytes) {
    const std::string path = dir.File("private/" + name);
    WriteFileBytes(path, bytes);
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    privates.push_back({path, bytes});
    return path;
  };
  // A TGA file the command would read whole, with the secret as its image ID.
  TgaHeader h;
  h.idLength = static_cast<uint8_t>(secret.size());
  Bytes tga = HeaderBytes(h);
  Append(tga, secret);
  Append(tga, Bytes{1, 2, 3});
  const std::string secretTga = privateFile("secret.tga", tga);
  const std::string privatePng = privateFile("kept.png", kOld);
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 8, 8);
  const std::string in = MakeTga(dir, "in.tga", Encoding{}, 8, 8);
  // `link` made by `owner` (root's own are the caller's).
  auto plant = [&](const std::string& to, const std::string& link, uid_t owner) {
    fs::remove(link);
    if (owner == 0) return symlink(to.c_str(), link.c_str()) == 0;
    return AsUser(owner, owner, [&] { return symlink(to.c_str(), link.c_str()) == 0; });
  };
  struct Case {
    std::vector<std::string> args;
    std::string link;  // refused, named in the message
  };
  ASSERT_TRUE(plant(secretTga, sticky + "/x.tga", user));
  ASSERT_TRUE(plant(privatePng, sticky + "/x.png", user));
  ASSERT_TRUE(plant(dir.File("private/new.tga"), sticky + "/new.tga", user));
  ASSERT_TRUE(plant(dir.File("private"), sticky + "/folder", user));
  // A link the user made in the user's own sticky folder, to a link of theirs
  // in the shared one: the second hop is refused.
  ASSERT_TRUE(plant(sticky + "/x.tga", theirs + "/hop.tga", user));
  const std::string tree = dir.File("tree");
  fs::create_directory(tree);
  fs::copy_file(in, tree + "/t.tga");
  const Case refused[] = {
      {{"info", sticky + "/x.tga"}, sticky + "/x.tga"},
      {{"info", "--json", sticky + "/x.tga"}, sticky + "/x.tga"},
      {{"check", sticky + "/x.tga"}, sticky + "/x.tga"},
      {{"convert", sticky + "/x.tga", dir.File("copy.png")}, sticky + "/x.tga"},
      {{"info", sticky + "/folder/secret.tga"}, sticky + "/folder"},
      {{"info", theirs + "/hop.tga"}, sticky + "/x.tga"},
      {{"open", "-y", in, "--output-file", sticky + "/x.png"}, sticky + "/x.png"},
      {{"save", png, sticky + "/new.tga"}, sticky + "/new.tga"},
      {{"save", "-y", png, sticky + "/folder/new.tga"}, sticky + "/folder"},
      {{"open", in, "-o", sticky + "/folder/made"}, sticky + "/folder"},
      {{"open", "-r", tree, "-o", sticky + "/folder/made"}, sticky + "/folder"},
      {{"open", "-r", sticky + "/folder", "-o", dir.File("walked")}, sticky + "/folder"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE((r.out + r.err)
                  .find("the symbolic link " + c.link + " is not followed: it is another user's (" +
                        std::to_string(user) + "), in a sticky folder that anyone may write to"),
              std::string::npos)
        << r.err;
    EXPECT_EQ((r.out + r.err).find("secret-bytes"), std::string::npos) << r.out;
    if (c.args[1] == "-r") {
      EXPECT_EQ(r.err.find("secret.tga"), std::string::npos) << "a name from the private folder";
    }
    for (const auto& [path, bytes] : privates) EXPECT_EQ(ReadFileBytes(path), bytes) << path;
    EXPECT_FALSE(fs::exists(dir.File("private/new.tga")));
    EXPECT_FALSE(fs::exists(dir.File("private/made"))) << "a folder made through the link";
    EXPECT_FALSE(fs::exists(dir.File("copy.png")));
  }
  // Followed: a link of the caller's, one of the folder's owner in their own
  // sticky folder, and another user's in a folder that is not sticky.
  ASSERT_TRUE(plant(secretTga, sticky + "/mine.tga", 0));
  ASSERT_TRUE(plant(secretTga, theirs + "/owners.tga", user));
  ASSERT_TRUE(plant(secretTga, open + "/anyones.tga", user));
  for (const std::string& link :
       {sticky + "/mine.tga", theirs + "/owners.tga", open + "/anyones.tga"}) {
    SCOPED_TRACE(link);
    const CliResult r = RunCli({"info", link});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("image ID: 12 bytes"), std::string::npos) << r.out;
  }
}

// A link whose target fills the largest name is read whole.
TEST(CliHeldTargets, ALongLinkIsReadWhole) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 8, 8);
  // The longest a link may hold, 4095 bytes: slashes between the folder and
  // the name.
  const std::string to = dir.path() + std::string(4095 - dir.path().size() - 7, '/') + "/in.tga";
  ASSERT_EQ(to.size(), 4095u);
  ASSERT_EQ(symlink(to.c_str(), dir.File("long.tga").c_str()), 0);
  const CliResult r = RunCli({"open", dir.File("long.tga"), dir.File("out.png")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(RgbaOfPng(dir.File("out.png")), RgbaOfTga(tga));
  const std::string toPng = dir.path() + std::string(4095 - dir.path().size() - 6, '/') + "/x.png";
  ASSERT_EQ(symlink(toPng.c_str(), dir.File("long.png").c_str()), 0);
  const CliResult w = RunCli({"open", tga, dir.File("long.png")});
  EXPECT_EQ(w.exitCode, 0) << w.err;
  EXPECT_EQ(RgbaOfPng(dir.File("x.png")), RgbaOfTga(tga));
}

// ---- the standard descriptors ---------------------------------------------------------

// Started with 0, 1 or 2 closed, the command says so (where it can) and
// fails, and no file it opens takes their place: no picture goes into
// standard output's number, no message into a picture.
TEST(CliStandardDescriptors, AClosedOneIsSaidAndNeverWrittenInto) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 40, 20);
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 40, 20);
  const Bytes tgaBytes = ReadFileBytes(tga), pngBytes = ReadFileBytes(png);
  struct Case {
    std::vector<std::string> args;
    std::string stdinFile;
    std::vector<int> closed;
    int exitCode;
    const char* says;     // "" with standard error closed
    std::string written;  // a file that must be the picture of the input, or must not be there
    bool writes;
  };
  const std::string out = dir.File("out.png"), saved = dir.File("out.tga");
  const Case cases[] = {
      {{"open", "-", "-"},
       tga,
       {1},
       1,
       "targa: -: standard output: Bad file descriptor",
       "",
       false},
      {{"convert", "-", "-", "--to", "tga"},
       png,
       {1},
       1,
       "standard output: Bad file descriptor",
       "",
       false},
      {{"info", tga}, "", {1}, 1, "targa: standard output: Bad file descriptor", "", false},
      {{"check", tga}, "", {1}, 1, "targa: standard output: Bad file descriptor", "", false},
      {{"module"}, "", {1}, 1, "targa: standard output: Bad file descriptor", "", false},
      {{"info", "-"}, "", {0}, 1, "targa: -: standard input is closed", "", false},
      {{"check", "-"}, "", {0}, 1, "standard input is closed", "", false},
      {{"open", "-", out}, "", {0}, 1, "targa: -: standard input is closed", out, false},
      {{"save", "-", saved}, "", {0}, 1, "targa: -: standard input is closed", saved, false},
      // The report cannot be written; the picture is whole.
      {{"-v", "save", png, saved},
       "",
       {1},
       1,
       "targa: standard output: Bad file descriptor",
       saved,
       true},
      {{"-v", "save", png, saved}, "", {0, 1, 2}, 1, "", saved, true},
      {{"save", png, saved}, "", {0, 1, 2}, 0, "", saved, true},
      {{"open", "-v", tga, out}, "", {0, 1, 2}, 1, "", out, true},
      {{"open", tga, out}, "", {0, 1, 2}, 0, "", out, true},
      {{"open", dir.File("missing.tga"), out}, "", {2}, 1, "", out, false},
  };
  for (const Case& c : cases) {
    std::string closed;
    for (const int fd : c.closed) closed += " " + std::to_string(fd) + ">&-";
    SCOPED_TRACE(c.args[0] + " " + c.args.back() + closed);
    fs::remove(out);
    fs::remove(saved);
    CliCall call{c.args};
    call.stdinFile = c.stdinFile;
    call.closed = c.closed;
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (*c.says) {
      EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.err;
    }
    if (!c.written.empty()) {
      EXPECT_EQ(fs::exists(c.written), c.writes);
      if (c.writes && c.written == out) {
        EXPECT_EQ(RgbaOfPng(out), RgbaOfTga(tga));
      }
      if (c.writes && c.written == saved) {
        EXPECT_EQ(RgbaOfTga(saved), RgbaOfPng(png));
      }
    }
    EXPECT_EQ(ReadFileBytes(tga), tgaBytes);
    EXPECT_EQ(ReadFileBytes(png), pngBytes);
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
  }
}

// ---- this machine's limits --------------------------------------------------------------

// Under an address-space limit that leaves too little for the module's
// buffers, info says the check could not be done (exit 3), never that the
// module refuses the file; the same picture run-length encoded, which needs
// little, is checked as ever.
TEST(CliLimitsOfTheMachine, InfoSaysTheCheckCouldNotBeDone) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "an address-space limit cannot apply under ASan";
  TempDir dir;
  TgaHeader h;
  h.width = h.height = 8192;
  h.pixelDepth = 32;
  h.descriptor = 8;
  const std::string raw = dir.File("raw.tga");
  WriteFileBytes(raw, HeaderBytes(h));
  fs::resize_file(raw, 18 + uint64_t{8192} * 8192 * 4);  // 256 MiB, sparse
  h.imageType = 10;
  Bytes rle = HeaderBytes(h);
  for (int packets = 8192 / 128 * 8192; packets > 0; --packets)
    Append(rle, Bytes{0xFF, 0, 0, 0, 0});
  WriteFileBytes(dir.File("rle.tga"), rle);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{"info", raw}, 3, "  not checked: the module's open needs more memory than"},
      {{"info", "--json", raw}, 3, "\"reason\": \"the module's open needs more memory than"},
      {{"info", dir.File("rle.tga"), raw}, 3, "  opens as: RGB with alpha, 8192 x 8192 pixels"},
      {{"info", dir.File("rle.tga")}, 0, "  opens as: RGB with alpha, 8192 x 8192 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.args[1]);
    CliCall call{c.args};
    call.addressSpace = uint64_t{150000} << 10;
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("refuses it"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("cannot be opened"), std::string::npos) << r.out;
  }
}

// Under a tight limit a batch keeps back a share of what is left, not more
// than there is: a small picture a single conversion writes, a batch of it
// writes too.
TEST(CliLimitsOfTheMachine, ABatchWritesWhatOneConversionWrites) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "an address-space limit cannot apply under ASan";
  TempDir dir;
  const std::string tga = MakeTga(dir, "small.tga", Encoding{}, 16, 16);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"open", tga, dir.File("one.png")},
        std::vector<std::string>{"open", tga, "-o", dir.File("batch")}}) {
    SCOPED_TRACE(args[2]);
    CliCall call{args};
    call.addressSpace = uint64_t{60000} << 10;
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_EQ(RgbaOfPng(dir.File("batch/small.png")), RgbaOfTga(tga));
}

// ---- names, and what the command says --------------------------------------------------

// Every name in a message about temporary files and failed publishing is
// escaped, the folder's and the target's.
TEST(CliHeldTargets, NamesOfTemporaryFilesAreEscaped) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 20, 10);
  const std::string folder = dir.File("a\x1b[31mb");
  fs::create_directory(folder);
  const std::string out = folder + "/c\nd.tga";
  WriteFileBytes(out, kOld);
  CliCall call{{"save", "-y", png, "--output-file", out}};
  call.env = WithShim(kNamed + "rename:1:30:.targa-,unlink:1+:30:.targa-");
  const CliResult r = RunCli(call);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string shown = dir.path() + "/a\\x1b[31mb";
  EXPECT_NE(r.err.find(shown + "/c\\x0ad.tga: cannot replace the file: Read-only file system\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(shown + "/c\\x0ad.tga: its temporary file " + shown + "/.targa-"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);
  EXPECT_EQ(ReadFileBytes(out), kOld);
}

// A link to nothing as -o, and a batch of one input twice, and a dialog
// script that clicks nothing the dialog has: each says what is wrong.
TEST(CliHeldTargets, MistakesAreSaidForWhatTheyAre) {
  TempDir dir;
  fs::create_directory(dir.File("a"));
  const std::string tga = MakeTga(dir, "a/y.tga", Encoding{}, 8, 8);
  const std::string png = MakePng(dir, "a/y.png", tgacli::PngKind::Rgb, 8, 8);
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    std::string says;
  };
  const std::string known = "(1001 to 1003 the depths, 1004 the compression, 1 OK, 2 Cancel)";
  const Case cases[] = {
      {{"open", tga, "-o", dir.File("dangling")},
       {},
       1,
       dir.File("dangling") + ": cannot make the folder: it is a symbolic link to nowhere, which "
                              "does not exist"},
      {{"save", png, png}, {}, 2, png + " and " + png + " would both be written to " + tga},
      {{"save", "--dialog", png, dir.File("d.tga")},
       {"TARGA_DIALOG_SCRIPT=abc"},
       2,
       "TARGA_DIALOG_SCRIPT: 'abc' is not a control of the options dialog " + known},
      {{"save", "--dialog", png, dir.File("d.tga")},
       {"TARGA_DIALOG_SCRIPT=9999"},
       2,
       "TARGA_DIALOG_SCRIPT: '9999' is not a control of the options dialog " + known},
      {{"save", "--dialog", png, dir.File("d.tga")},
       {"TARGA_DIALOG_SCRIPT=-1"},
       2,
       "TARGA_DIALOG_SCRIPT: '-1' is not a control of the options dialog " + known},
      {{"save", "--dialog", png, dir.File("d.tga")},
       {"TARGA_DIALOG_SCRIPT=1003,,1"},
       2,
       "TARGA_DIALOG_SCRIPT: an empty item between its commas; give ids such as 1003,1004,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back() + (c.env.empty() ? "" : " " + c.env[0]));
    CliCall call{c.args};
    call.env = c.env;
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, "targa: " + c.says + "\n");
    EXPECT_FALSE(fs::exists(dir.File("d.tga")));
  }
}

// ---- every call of every part, failing ---------------------------------------------------

// Each call the parts make, failing: the look at the target and the look
// again, the temporary file's creation and naming, its owner and mode, its
// flush and close, each way of publishing, the folder's flush, and the
// removal of what is left. Each says what failed and leaves the target as it
// was (or, failing after the publication, whole).
TEST(CliHeldTargets, EveryCallThatFailsIsSaid) {
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 60, 30);
  const std::string out = dir.File("out.tga");
  const std::string folder = dir.path();
  struct Case {
    std::string faults;
    bool existed;  // out.tga holds "old" before
    int exitCode;
    std::string says;
    bool published;  // the picture is at out.tga after
  };
  const std::string renameat2Missing = kNamed + "renameat2:1+:22:/,";
  const std::string linksMissing = renameat2Missing + "link:1+:1:/,";
  const Case cases[] = {
      {"open:1:5:out.tga", true, 1, out + ": cannot look at " + out + ": Input/output error",
       false},
      {"open:2:5:out.tga", true, 1, out + ": cannot look at " + out + " again: Input/output error",
       false},
      {kNamed + "open:1:13:.targa-", false, 1,
       "cannot create a file in " + folder + ": Permission denied", false},
      {"fchmod:1:1:.targa-", false, 1,
       "cannot set the new file's permissions: Operation not permitted", false},
      {"fchmod:1:1:.targa-", true, 1,
       "cannot give the new file the old one's permissions: Operation not permitted", false},
      {"renameat2:1:5:.targa-", false, 1, "cannot give the new file its name: Input/output error",
       false},
      {kNamed + "renameat2:1:5:.targa-", false, 1,
       "cannot give the new file its name: Input/output error", false},
      {renameat2Missing + "link:1:5:out.tga", false, 1,
       "cannot give the new file its name: Input/output error", false},
      {linksMissing + "rename:1:5:.targa-", false, 1,
       "cannot give the new file its name: Input/output error", false},
      // Published: the second name stays, and is named.
      {renameat2Missing + "unlink:1:30:.targa-", false, 0,
       out + ": its temporary file " + folder + "/.targa-", true},
      {"fsync:2:5:" + folder, false, 1,
       "written, but its folder could not be flushed to disk: Input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults + (c.existed ? ", over a file" : ""));
    fs::remove(out);
    if (c.existed) WriteFileBytes(out, kOld);
    CliCall call{{"save", "-y", png, "--output-file", out}};
    call.env = WithShim(c.faults);
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.published) {
      EXPECT_EQ(RgbaOfTga(out), RgbaOfPng(png));
    } else if (c.existed) {
      EXPECT_EQ(ReadFileBytes(out), kOld);
    } else {
      EXPECT_FALSE(fs::exists(out));
    }
    for (const std::string& name : FilesIn(folder))
      if (name.rfind(".targa-", 0) == 0) {
        EXPECT_NE(r.err.find(folder + "/" + name + " is left there"), std::string::npos)
            << "a temporary file that stays is named";
        fs::remove(dir.File(name));
      }
  }
}

// As root over another user's file: an owner that cannot be kept takes the
// set-id bits with it, and the rest of the mode stays.
TEST(CliHeldTargets, AnOwnerThatCannotBeKeptTakesTheSetIdBits) {
  const uid_t user = OtherUser();
  if (user == 0) GTEST_SKIP() << "needs root, to replace another user's file";
  TempDir dir;
  const std::string png = MakePng(dir, "in.png", tgacli::PngKind::Rgb, 20, 10);
  const std::string out = dir.File("out.tga");
  WriteFileBytes(out, kOld);
  ASSERT_EQ(chown(out.c_str(), user, user), 0);
  ASSERT_EQ(chmod(out.c_str(), 06755), 0);
  CliCall call{{"save", "-y", png, "--output-file", out}};
  call.env = WithShim("fchown:1+:1:.targa-");
  const CliResult r = RunCli(call);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(OwnerOf(out), 0u);
  EXPECT_EQ(ModeOf(out) & 07777, 0755u);
  EXPECT_EQ(RgbaOfTga(out), RgbaOfPng(png));
}

}  // namespace
