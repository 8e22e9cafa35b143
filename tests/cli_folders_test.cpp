// Folders of pictures: no glob replaces a picture it names, whatever its
// size and its mix of kinds; --output-file is the one way to write over a
// picture; -r walks folders and -o mirrors them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/CliPictures.h"
#include "support/CliRun.h"

namespace {

using namespace tgatest;
namespace fs = std::filesystem;

// ---- no glob trap --------------------------------------------------------------------

// The names a glob over a folder of `kinds` gives ('t' a TGA file, 'p' a
// PNG), in its order: g0.tga, g1.png, ...
std::vector<std::string> GlobOf(const TempDir& dir, const std::string& kinds) {
  std::vector<std::string> names;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const std::string name = "g" + std::to_string(i) + (kinds[i] == 't' ? ".tga" : ".png");
    const int w = 6 + static_cast<int>(i);
    names.push_back(kinds[i] == 't' ? MakeTga(dir, name, Encoding{}, w, 4, unsigned(i + 1))
                                    : MakePng(dir, name, tgacli::PngKind::Rgb, w, 4, false,
                                              static_cast<int>(i + 1)));
  }
  return names;
}

// Every mix of kinds of 1, 2 and 3 files.
std::vector<std::string> Mixes() {
  std::vector<std::string> mixes;
  for (size_t size = 1; size <= 3; ++size)
    for (unsigned bits = 0; bits < (1u << size); ++bits) {
      std::string kinds;
      for (size_t i = 0; i < size; ++i) kinds += (bits >> i) & 1 ? 'p' : 't';
      mixes.push_back(kinds);
    }
  return mixes;
}

struct Form {
  std::vector<std::string> args;  // before the names
  bool inPlace;                   // TGA files are re-encoded over themselves (convert --to tga)
};

const Form kForms[] = {
    {{"open"}, false},
    {{"save"}, false},
    {{"convert", "--rle"}, false},
    {{"convert", "--to", "png"}, false},
    {{"convert", "--to", "tga"}, true},
};

// What a run left: each name's bytes, the pictures beside them and what
// they hold, and the exit code.
struct Outcome {
  int exitCode = 0;
  std::vector<bool> wrote;  // an output beside each name that was not there
};

TEST(CliGlobs, NoGlobReplacesAPictureItNames) {
  for (const Form& form : kForms)
    for (const char* yes : {"-y", ""})
      for (const std::string& kinds : Mixes()) {
        SCOPED_TRACE(form.args[0] + " " + form.args.back() + " " + yes + " over " + kinds);
        TempDir dir, copies;
        const std::vector<std::string> names = GlobOf(dir, kinds);
        std::vector<Bytes> before;
        for (const std::string& name : names) before.push_back(ReadFileBytes(name));
        const size_t filesBefore = FilesIn(dir.path()).size();
        std::vector<std::string> args = form.args;
        if (*yes) args.push_back(yes);
        args.insert(args.end(), names.begin(), names.end());
        const CliResult r = RunCli(args);
        EXPECT_NE(r.exitCode, -1) << r.err;
        for (size_t i = 0; i < names.size(); ++i) {
          SCOPED_TRACE(names[i]);
          const Bytes now = ReadFileBytes(names[i]);
          if (now == before[i]) continue;
          // Only a TGA file re-encoded over itself changes, and it keeps its
          // own picture.
          EXPECT_TRUE(form.inPlace && kinds[i] == 't' && r.exitCode == 0) << r.err;
          const std::string was = copies.File("was.tga");
          WriteFileBytes(was, before[i]);
          EXPECT_EQ(RgbaOfTga(names[i]), RgbaOfTga(was)) << r.err;
        }
        // A refusal writes nothing.
        if (r.exitCode == 2) {
          EXPECT_EQ(FilesIn(dir.path()).size(), filesBefore) << r.err;
        }
      }
}

// A glob of one kind means the same whatever its size: the same exit code,
// and a picture beside every name or beside none.
TEST(CliGlobs, AGlobOfOneKindMeansTheSameForOneTwoOrThreeFiles) {
  for (const Form& form : kForms)
    for (const char kind : {'t', 'p'}) {
      SCOPED_TRACE(form.args[0] + " " + form.args.back() + " over " + kind);
      std::vector<Outcome> outcomes;
      for (size_t size = 1; size <= 3; ++size) {
        TempDir dir;
        const std::vector<std::string> names = GlobOf(dir, std::string(size, kind));
        std::vector<std::string> args = form.args;
        args.push_back("-y");
        args.insert(args.end(), names.begin(), names.end());
        const CliResult r = RunCli(args);
        Outcome o;
        o.exitCode = r.exitCode;
        const char* other = kind == 't' ? ".png" : ".tga";
        for (size_t i = 0; i < size; ++i)
          o.wrote.push_back(fs::exists(dir.File("g" + std::to_string(i) + other)));
        outcomes.push_back(o);
      }
      for (size_t size = 2; size <= 3; ++size) {
        EXPECT_EQ(outcomes[size - 1].exitCode, outcomes[0].exitCode) << size << " files";
        for (bool wrote : outcomes[size - 1].wrote) EXPECT_EQ(wrote, outcomes[0].wrote[0]) << size;
      }
    }
}

// Two names whose second is a picture the form would write over are
// refused, and the refusal says why and what to type instead.
TEST(CliGlobs, TwoNamesOverAPictureAreRefusedWithWhatToTypeInstead) {
  struct Case {
    std::vector<std::string> args;  // the names go after these
    std::string kinds;
    std::string says;
  };
  const Case cases[] = {
      {{"convert", "--rle", "-y"},
       "tt",
       "g1.tga is a picture already (a TGA file) and is not replaced: two names whose second is a "
       "picture are both inputs, as a glob's are; give --to png or --to tga to convert both, or "
       "write over it with: targa convert "},
      {{"convert", "--to", "png", "-y"}, "tp", "g1.png is a picture already (a PNG file)"},
      {{"open", "-y"}, "tp", "write over it with: targa open "},
      {{"save", "-y"}, "pt", "write over it with: targa save "},
      {{"convert", "-y"}, "pp", "give --to png or --to tga to convert both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.kinds);
    TempDir dir;
    const std::vector<std::string> names = GlobOf(dir, c.kinds);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), names.begin(), names.end());
    const CliResult r = RunCli(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(names[0] + " --output-file " + names[1] + "\n"), std::string::npos)
        << r.err;
  }
}

// What the refusal advises does it: --output-file names the output, which
// may be a picture (and is replaced under the rules of -y and -n). It takes
// one input, and neither -o nor -r; -o stays a folder.
TEST(CliGlobs, OutputFileNamesAPictureToReplace) {
  TempDir dir;
  const std::vector<std::string> names = GlobOf(dir, "tt");
  const Bytes second = ReadFileBytes(names[1]);
  CliResult r = RunCli({"convert", names[0], "--output-file", names[1], "--rle"});
  EXPECT_EQ(r.exitCode, 2) << "without -y, as any existing output";
  EXPECT_NE(r.err.find("exists: give -y"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(names[1]), second);
  r = RunCli({"convert", "-y", names[0], "--output-file", names[1], "--rle"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(names[1])[2], 10);
  EXPECT_EQ(RgbaOfTga(names[1]), RgbaOfTga(names[0]));
  const std::string png = dir.File("g0.png");
  r = RunCli({"open", names[0], "--output-file", png});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(RgbaOfPng(png), RgbaOfTga(names[0]));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"open", names[0], names[1], "--output-file", png},
        {"open", names[0], "-o", dir.File("out"), "--output-file", png},
        {"open", "-r", names[0], "--output-file", png}}) {
    r = RunCli(args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--output-file names the output of one input"), std::string::npos)
        << r.err;
  }
}

// ---- -r: folders walked, -o mirroring them -------------------------------------------

// A tree of textures as they come: subfolders, extensions in every case,
// hidden files and folders, other files, links, a FIFO.
struct Textures {
  TempDir dir;
  std::string root = dir.File("tex");
  Textures() {
    for (const char* folder :
         {"tex", "tex/walls", "tex/walls/old", "tex/floors", "tex/.git", "tex/empty", "elsewhere"})
      fs::create_directories(dir.File(folder));
    MakeTga(dir, "tex/stone.tga", Encoding{}, 8, 4, 1);
    MakeTga(dir, "tex/walls/brick.TGA", Encoding{10, 32}, 9, 4, 2);
    MakeTga(dir, "tex/walls/old/moss.Vst", Encoding{3, 8}, 7, 3, 3);
    MakeTga(dir, "tex/floors/stone.icb", Encoding{}, 6, 6, 4);
    MakeTga(dir, "tex/.git/blob.tga", Encoding{}, 4, 4, 5);
    MakeTga(dir, "tex/.hidden.tga", Encoding{}, 4, 4, 6);
    MakeTga(dir, "elsewhere/far.tga", Encoding{}, 5, 5, 7);
    MakePng(dir, "tex/walls/brick.png", tgacli::PngKind::Rgb, 5, 5);
    WriteFileBytes(dir.File("tex/readme.txt"), Bytes{'h', 'i'});
    EXPECT_EQ(symlink("../elsewhere", dir.File("tex/linked").c_str()), 0);
    EXPECT_EQ(symlink("../../elsewhere/far.tga", dir.File("tex/floors/far.tga").c_str()), 0);
    EXPECT_EQ(mkfifo(dir.File("tex/pipe.tga").c_str(), 0600), 0);
  }
};

// Every file below `folder`, as paths relative to it, sorted.
std::vector<std::string> TreeOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    names.push_back(fs::relative(e.path(), folder).generic_string() +
                    (e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliRecursive, WalksTheFoldersAndMirrorsThemBelowTheOutputFolder) {
  Textures t;
  const std::string out = t.dir.File("png");
  const CliResult r = RunCli({"convert", "-r", t.root, "--to", "png", "-o", out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Hidden names, other files, the link to a folder and the FIFO are left
  // out; the link to a file is taken; every case of the module's
  // extensions is read.
  EXPECT_EQ(TreeOf(out), (std::vector<std::string>{"floors/", "floors/far.png", "floors/stone.png",
                                                   "stone.png", "walls/", "walls/brick.png",
                                                   "walls/old/", "walls/old/moss.png"}))
      << r.out << r.err;
  EXPECT_EQ(RgbaOfPng(out + "/walls/old/moss.png"), RgbaOfTga(t.root + "/walls/old/moss.Vst"));
  EXPECT_EQ(RgbaOfPng(out + "/floors/stone.png"), RgbaOfTga(t.root + "/floors/stone.icb"));
  EXPECT_NE(r.out.find("targa: 5 of 5 files written in "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; left out: 2 other files, 1 link to a folder, 1 special file (a FIFO, "
                       "device, socket or broken link)\n"),
            std::string::npos)
      << r.out;
  // Again with -n: every output is there and kept, and the summary still
  // says so, with what the walk left out.
  const CliResult kept = RunCli({"convert", "-r", t.root, "--to", "png", "-o", out, "-n"});
  ASSERT_EQ(kept.exitCode, 0) << kept.err;
  EXPECT_NE(kept.out.find("targa: 0 of 5 files written, 5 kept (-n); left out: 2 other files"),
            std::string::npos)
      << kept.out;
  // And the files kept count in a batch that writes the others.
  fs::remove(out + "/stone.png");
  const CliResult some = RunCli({"convert", "-r", t.root, "--to", "png", "-o", out, "-n"});
  ASSERT_EQ(some.exitCode, 0) << some.err;
  EXPECT_NE(some.out.find("targa: 1 of 5 files written, 4 kept (-n), in "), std::string::npos)
      << some.out;
  // Beside each input without -o; save walks for PNG files.
  const CliResult beside = RunCli({"save", "-r", t.root + "/walls"});
  ASSERT_EQ(beside.exitCode, 0) << beside.err;
  EXPECT_EQ(RgbaOfTga(t.root + "/walls/brick.tga"), RgbaOfPng(t.root + "/walls/brick.png"));
}

TEST(CliRecursive, AnOutputFolderInsideTheTreeIsNotWalked) {
  Textures t;
  const std::string out = t.root + "/converted";
  CliResult r = RunCli({"convert", "-r", t.root, "--to", "png", "-o", out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The PNG files there now are what a walk for PNG files would take, were
  // the folder walked: they would be written again below it.
  r = RunCli({"convert", "-r", t.root, "--to", "tga", "-o", out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(TreeOf(out),
            (std::vector<std::string>{"floors/", "floors/far.png", "floors/stone.png", "stone.png",
                                      "walls/", "walls/brick.png", "walls/brick.tga", "walls/old/",
                                      "walls/old/moss.png"}))
      << r.err;
  EXPECT_NE(r.out.find("targa: 1 of 1 file written in "), std::string::npos) << r.out;
}

// A folder that cannot be read is said, the rest is done, and the batch
// fails (exit 1). The fault is made: root reads any folder.
TEST(CliRecursive, AnUnreadableFolderIsSaidAndTheRestGoesOn) {
  Textures t;
  const std::string out = t.dir.File("png");
  CliCall call{{"open", "-r", t.root, "-o", out}};
  call.env = {"LD_PRELOAD=" TARGA_FAULT_SHIM, "ASAN_OPTIONS=verify_asan_link_order=0",
              "TARGA_FAULTS=open:1:13:tex/walls"};
  const CliResult r = RunCli(call);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("targa: " + t.root + "/walls: cannot read the folder: Permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("3 of 3 files written in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; 1 folder could not be read"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(out + "/floors/stone.png"));
  EXPECT_FALSE(fs::exists(out + "/walls"));
}

// A link found in the walk is read as any input is: one another user planted
// in a sticky folder that anyone may write to is not followed (the rule of
// fs.protected_symlinks), and that file alone fails.
TEST(CliRecursive, ALinkFoundFollowsTheStickyFolderRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make another user's link";
  Textures t;
  const std::string shared = t.root + "/shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string planted = shared + "/planted.tga";
  ASSERT_EQ(symlink("../stone.tga", planted.c_str()), 0);
  ASSERT_EQ(lchown(planted.c_str(), 4321, 4321), 0);
  const std::string out = t.dir.File("png");
  const CliResult r = RunCli({"open", "-r", t.root, "-o", out});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(planted + ": the symbolic link " + planted +
                       " is not followed: it is another user's (4321)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("5 of 6 files written"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(out + "/shared/planted.png"));
  EXPECT_TRUE(fs::exists(out + "/stone.png"));
}

TEST(CliRecursive, AFileNamedIsMirroredAtItsPathAndNoPathLeavesTheFolder) {
  Textures t;
  // Named files keep their path as given, below the folder; the same name in
  // two folders is then two outputs.
  const fs::path was = fs::current_path();
  fs::current_path(t.dir.path());
  CliResult r = RunCli({"open", "-r", "tex/stone.tga", "tex/floors/stone.icb", "-o", "png"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(TreeOf("png"), (std::vector<std::string>{"tex/", "tex/floors/", "tex/floors/stone.png",
                                                     "tex/stone.png"}));
  // Without -r the layout is flat, and a clash of names suggests -r.
  r = RunCli({"open", "tex/stone.tga", "tex/floors/stone.icb", "-o", "flat"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("would both be written to flat/stone.png; with -r each is written at its "
                       "path below flat"),
            std::string::npos)
      << r.err;
  // A path that would leave the folder is refused, before any work.
  for (const std::string& name :
       {std::string("../") + fs::path(t.dir.path()).filename().string() + "/elsewhere/far.tga",
        t.dir.File("elsewhere/far.tga")}) {
    SCOPED_TRACE(name);
    r = RunCli({"open", "-r", name, "-o", "out"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find(name + ": its path would leave out"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists("out"));
  }
  fs::current_path(was);
}

TEST(CliRecursive, AFolderWithoutFilesToConvertSaysSo) {
  Textures t;
  CliResult r = RunCli({"open", "-r", t.root + "/empty"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "targa: no TGA files found\n");
  // A folder without -r says what -r does.
  r = RunCli({"open", t.root, t.dir.File("x.png")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(t.root + ": it is a folder, not a file; -r walks it for the files to open"),
            std::string::npos)
      << r.err;
}

}  // namespace
