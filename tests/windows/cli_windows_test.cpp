// The targa command's file handling on Windows: a target is replaced only by
// a complete file (MoveFileEx over an existing one), and a failed write
// leaves it as it was with no temporary file behind; batches; never over its
// own input; devices written in place; names in every script, past MAX_PATH,
// drive-relative and devices by the system's reading of their names.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include "cli/Commands.h"
#include "cli/files/Devices.h"
#include "cli/files/Paths.h"
#include "cli/png/Png.h"
#include "host/SystemNames.h"
#include "support/CapturedReport.h"
#include "support/CliReadFaults.h"
#include "support/Pictures.h"
#include "support/TgaBuilder.h"

namespace {

using namespace tgatest;

std::string WriteRgbPng(const TempDir& dir, int width, int height) {
  tgacli::PngImage png;
  png.width = static_cast<uint32_t>(width);
  png.height = static_cast<uint32_t>(height);
  png.pixels.assign(size_t(width) * height * 3, 0);
  for (size_t i = 0; i < png.pixels.size(); ++i) png.pixels[i] = static_cast<uint8_t>(i * 7);
  const std::string path = dir.File("in.png");
  std::string error;
  EXPECT_TRUE(tgacli::WritePng(path, png, &error)) << error;
  return path;
}

size_t FilesIn(const TempDir& dir) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

TEST(CliOnWindows, SavesReplaceTheTargetOnlyWhenComplete) {
  TempDir dir;
  CapturedReport said;
  const std::string png = WriteRgbPng(dir, 2000, 100);
  const std::string target = dir.File("target.tga");
  WriteFileBytes(target, Bytes{'o', 'l', 'd'});
  tgacli::Options options;
  options.modulePath = "Targa.dll";
  options.progress = false;
  options.existing = tgacli::Existing::Replace;  // -y: the target is there
  for (int nth : {1, 10, 38}) {                  // 38: the last buffered write, at the close
    options.failWriteAt = nth;
    EXPECT_EQ(tgacli::RunSave(options, said.report, png, target, {24, 0, false}),
              tgacli::kExitRefused)
        << nth;
    EXPECT_EQ(ReadFileBytes(target), (Bytes{'o', 'l', 'd'})) << nth;
    EXPECT_EQ(FilesIn(dir), 2u) << "no temporary file is left behind";
  }
  options.failWriteAt = 0;
  EXPECT_EQ(tgacli::RunSave(options, said.report, png, target, {24, 0, false}), tgacli::kExitOk);
  EXPECT_EQ(ReadFileBytes(target).size(), 18u + 2000 * 100 * 3 + 26) << "the old file replaced";
  // And the picture opened again over an existing PNG.
  const std::string back = dir.File("back.png");
  WriteFileBytes(back, Bytes{'o', 'l', 'd'});
  EXPECT_EQ(tgacli::RunOpen(options, said.report, target, back, tgacli::AlphaMode::Auto),
            tgacli::kExitOk);
  tgacli::PngImage again;
  std::string error;
  ASSERT_TRUE(tgacli::ReadPng(back, &again, &error)) << error;
  EXPECT_EQ(again.width, 2000u);
  EXPECT_EQ(FilesIn(dir), 3u);
}

TEST(CliOnWindows, AFailedReadLeavesNoOutput) { ExpectFailedReadsLeaveNoOutput("Targa.dll"); }

}  // namespace

namespace {

using namespace tgatest;

tgacli::Options WindowsOptions() {
  tgacli::Options options;
  options.modulePath = "Targa.dll";
  options.progress = false;
  options.quiet = true;
  return options;
}

TEST(CliOnWindows, ABatchConvertsEveryFileAndFailsTheBadOneAlone) {
  TempDir dir;
  CapturedReport said(true);
  tgacli::ConvertRequest request;
  request.job = tgacli::Job::Convert;
  request.to = tgacli::Format::Png;
  request.outDir = dir.File("out");

  for (int i = 0; i < 12; ++i) {
    Encoding e;
    e.imageType = i % 2 ? 10 : 3;
    e.depth = i % 2 ? 24 : 8;
    const std::string path = dir.File("in" + std::to_string(i) + ".tga");
    WriteFileBytes(path, EncodeTga(TestPicture(20 + i, 9), e));
    request.files.push_back(path);
  }
  WriteFileBytes(dir.File("bad.tga"), Bytes{1, 2, 3});
  request.files.push_back(dir.File("bad.tga"));
  tgacli::Options options = WindowsOptions();
  options.threads = 4;
  EXPECT_EQ(tgacli::RunConversion(options, said.report, request), tgacli::kExitRefused);
  size_t written = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("out"))) {
    tgacli::PngImage png;
    std::string error;
    EXPECT_TRUE(tgacli::ReadPng(entry.path().string(), &png, &error)) << error;
    ++written;
  }
  EXPECT_EQ(written, 12u);
}

// -r walks a folder through FindFirstFileExW: its subfolders, extensions in
// any case, hidden names left out, the -o folder inside it not walked; each
// output mirrored below -o.
TEST(CliOnWindows, ABatchWalksAFolderAndMirrorsIt) {
  TempDir dir;
  const std::string tex = dir.File("tex");
  for (const char* folder : {"tex", "tex\\sub", "tex\\out"})
    std::filesystem::create_directory(dir.File(folder));
  const Bytes picture = EncodeTga(TestPicture(8, 4), Encoding{});
  for (const char* name :
       {"tex\\a.tga", "tex\\sub\\b.TGA", "tex\\.hidden.tga", "tex\\out\\old.tga"})
    WriteFileBytes(dir.File(name), picture);
  WriteFileBytes(dir.File("tex\\notes.txt"), Bytes{'h', 'i'});
  tgacli::ConvertRequest request;
  request.job = tgacli::Job::Convert;
  request.to = tgacli::Format::Png;
  request.recursive = true;
  request.files = {tex};
  request.outDir = dir.File("tex\\out");
  CapturedReport said;
  EXPECT_EQ(tgacli::RunConversion(WindowsOptions(), said.report, request), tgacli::kExitOk)
      << said.err;
  std::vector<std::string> written;
  for (const auto& e : std::filesystem::recursive_directory_iterator(request.outDir))
    if (e.is_regular_file())
      written.push_back(std::filesystem::relative(e.path(), request.outDir).generic_string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"a.png", "old.tga", "sub/b.png"}));
  EXPECT_NE(said.out.find("2 of 2 files written"), std::string::npos) << said.out;
  EXPECT_NE(said.out.find("left out: 1 other file"), std::string::npos) << said.out;
}

// A file that appears at the target's name while the module writes, where
// there was none at the check, is kept (MoveFileEx without replacing): with
// -n as a file kept, with -y as a target that changed. One swapped in for the
// file identified is not replaced either.
TEST(CliOnWindows, WhatAppearsOrIsSwappedInMidWriteIsNotReplaced) {
  TempDir dir;
  const std::string png = WriteRgbPng(dir, 2000, 400);  // 3 batches: the host is asked twice
  const std::string target = dir.File("out.tga");
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  struct Case {
    tgacli::Existing existing;
    bool existed;
    int exitCode;
    const char* says;
  };
  for (const Case& c :
       {Case{tgacli::Existing::Keep, false, tgacli::kExitOk,
             "out.tga: appeared while the picture was written; kept (-n)"},
        Case{tgacli::Existing::Replace, false, tgacli::kExitRefused,
             "out.tga: not written: it changed while the picture was written (a file appeared "
             "at its name); nothing was replaced"},
        Case{tgacli::Existing::Replace, true, tgacli::kExitRefused,
             "(another file is at its name now)"}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.existing)) + (c.existed ? " over" : ""));
    std::filesystem::remove(target);
    if (c.existed) WriteFileBytes(target, Bytes{'o', 'l', 'd'});
    tgacli::Options options = WindowsOptions();
    options.existing = c.existing;
    bool done = false;
    options.advanceHook = [&](HostFormatRecord&) -> int16_t {
      if (!done) {
        done = true;
        // The old file moved aside, as a program that rewrites it would: a
        // file removed may give its number to the next one made.
        if (c.existed) std::filesystem::rename(target, dir.File("aside.tga"));
        WriteFileBytes(target, theirs);
      }
      return 0;
    };
    CapturedReport said;
    EXPECT_EQ(tgacli::RunSave(options, said.report, png, target, {24, 0, false}), c.exitCode);
    EXPECT_NE(said.err.find(c.says), std::string::npos) << said.err;
    EXPECT_TRUE(done);
    EXPECT_EQ(ReadFileBytes(target), theirs);
    EXPECT_EQ(FilesIn(dir), c.existed ? 3u : 2u) << "no temporary file is left behind";
    std::filesystem::remove(dir.File("aside.tga"));
  }
}

TEST(CliOnWindows, NeverOverTheInputAndTheKindByTheExtension) {
  TempDir dir;
  CapturedReport said(true);
  const std::string tga = dir.File("in.tga");
  Encoding e;
  e.imageType = 10;
  e.depth = 16;
  WriteFileBytes(tga, EncodeTga(TestPicture(30, 10), e));
  const Bytes before = ReadFileBytes(tga);
  const std::string hard = dir.File("hard.png");
  ASSERT_TRUE(CreateHardLinkA(hard.c_str(), tga.c_str(), nullptr));
  const tgacli::Options options = WindowsOptions();
  EXPECT_EQ(tgacli::RunOpen(options, said.report, tga, hard, tgacli::AlphaMode::Auto),
            tgacli::kExitUsage);
  EXPECT_EQ(tgacli::RunOpen(options, said.report, tga, dir.File("x.jpg"), tgacli::AlphaMode::Auto),
            tgacli::kExitUsage);
  EXPECT_EQ(ReadFileBytes(tga), before);
  // A device is written where it is: no file is made.
  EXPECT_EQ(tgacli::RunOpen(options, said.report, tga, "NUL", tgacli::AlphaMode::Auto),
            tgacli::kExitOk);
  // TGA to TGA keeps the depth and the compression, in place too.
  EXPECT_EQ(tgacli::RunConvert(options, said.report, tga, tga, {}, tgacli::AlphaMode::Auto),
            tgacli::kExitOk);
  const Bytes after = ReadFileBytes(tga);
  ASSERT_GT(after.size(), 18u);
  EXPECT_EQ(after[2], 10);
  EXPECT_EQ(after[16], 16);
}

}  // namespace

namespace {

using namespace tgatest;

// Writes `bytes` to the file named `name` (UTF-8) by the wide calls.
void WriteWide(const std::string& name, const Bytes& bytes) {
  std::wstring wide;
  ASSERT_TRUE(tgahost::SystemName(name, &wide));
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(h);
}

bool IsFile(const std::string& name) {
  return tgahost::KindOfName(name) == tgahost::NameKind::File;
}

TEST(CliOnWindows, NamesInEveryScriptAndPastTheOldLimit) {
  TempDir dir;
  Encoding e;
  e.imageType = 10;
  e.depth = 24;
  const Bytes tga = EncodeTga(TestPicture(12, 7), e);
  std::string deep = dir.path();
  while (deep.size() < 300) deep += "\\a folder of a long name, \xE3\x83\x95\xE3\x82\xA1";
  ASSERT_TRUE(tgahost::MakeFolders(deep));
  const tgacli::Options options = WindowsOptions();
  CapturedReport said;
  for (const std::string& folder : {dir.path(), deep})
    for (const std::string name :
         {"caf\xC3\xA9", "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB",
          "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC",
          "smile \xF0\x9F\x98\x80"}) {
      const std::string in = folder + "\\" + name + ".tga";
      WriteWide(in, tga);
      EXPECT_EQ(tgacli::RunOpen(options, said.report, in, folder + "\\" + name + ".png",
                                tgacli::AlphaMode::Auto),
                tgacli::kExitOk)
          << in << said.err;
      EXPECT_TRUE(IsFile(folder + "\\" + name + ".png")) << name;
      EXPECT_EQ(tgacli::RunSave(options, said.report, folder + "\\" + name + ".png",
                                folder + "\\" + name + " again.tga", {24, 1, false}),
                tgacli::kExitOk);
      EXPECT_TRUE(IsFile(folder + "\\" + name + " again.tga")) << name;
    }
}

TEST(CliOnWindows, SystemNamesTakeTheLongFormPastTheOldLimit) {
  std::wstring wide;
  ASSERT_TRUE(tgahost::SystemName("a.tga", &wide));
  EXPECT_EQ(wide, L"a.tga") << "a short name goes as typed";
  ASSERT_TRUE(tgahost::SystemName("NUL", &wide));
  EXPECT_EQ(wide, L"NUL");
  const std::string part(100, 'x');
  ASSERT_TRUE(tgahost::SystemName("C:\\" + part + "\\" + part + "\\" + part + ".tga", &wide));
  EXPECT_EQ(wide.substr(0, 7), L"\\\\?\\C:\\");
  ASSERT_TRUE(tgahost::SystemName("\\\\server\\share\\" + part + "\\" + part + "\\" + part, &wide));
  EXPECT_EQ(wide.substr(0, 21), L"\\\\?\\UNC\\server\\share\\");
  ASSERT_TRUE(tgahost::SystemName("\\\\?\\C:\\x", &wide));
  EXPECT_EQ(wide, L"\\\\?\\C:\\x");
  // An unpaired surrogate reaches the system as itself (WTF-8); bytes that
  // are no UTF-8 at all do not.
  ASSERT_TRUE(tgahost::SystemName("\xED\xA0\x80.tga", &wide));
  EXPECT_EQ(wide, std::wstring(1, wchar_t(0xD800)) + L".tga");
  errno = 0;
  EXPECT_FALSE(tgahost::SystemName("\xFF.tga", &wide));
  EXPECT_EQ(errno, EILSEQ);
}

TEST(CliOnWindows, ADriveRelativeNameIsInThatDrivesCurrentFolder) {
  TempDir dir;
  wchar_t was[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, was);
  std::wstring folder;
  ASSERT_TRUE(tgahost::SystemName(dir.path(), &folder));
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  const std::string drive = tgahost::FullPath(".").substr(0, 2);
  EXPECT_EQ(tgahost::FullPath(drive + "x.tga"), tgahost::FullPath(".") + "\\x.tga");
  EXPECT_EQ(tgacli::Directory(drive + "x.tga"), drive);
  SetCurrentDirectoryW(was);
}

TEST(CliOnWindows, DevicesAsTheSystemReadsTheirNames) {
  using tgacli::DeviceKind;
  struct Case {
    const char* name;
    DeviceKind kind;
  };
  for (const Case& c : {Case{"NUL", DeviceKind::Null}, Case{"nul.png", DeviceKind::Null},
                        Case{"sub\\NUL.tga", DeviceKind::Null}, Case{"CON", DeviceKind::Console},
                        Case{"COM1", DeviceKind::Serial}, Case{"COM1.tga", DeviceKind::Serial},
                        Case{"AUX.png", DeviceKind::Serial}, Case{"LPT1", DeviceKind::Printer},
                        Case{"PRN.x", DeviceKind::Printer}, Case{"x.tga", DeviceKind::None},
                        Case{"COM0", DeviceKind::None}, Case{"nulx.tga", DeviceKind::None},
                        Case{"\\\\.\\pipe\\p", DeviceKind::Other}})
    EXPECT_EQ(tgacli::DeviceNamed(c.name), c.kind) << c.name;
  EXPECT_FALSE(tgacli::IsTerminal(-1));
}

}  // namespace

namespace {

using namespace tgatest;

TEST(CliOnWindows, AnUnpairedSurrogateReachesTheSystemAndIsNamedEscaped) {
  // WTF-8 for a name with a lone surrogate, which NTFS allows: the system
  // gets the surrogate itself, and a message shows its three bytes escaped.
  TempDir dir;
  CapturedReport said;
  const std::string in = dir.path() + "\\\xED\xA0\x80.tga";
  EXPECT_EQ(tgacli::RunOpen(WindowsOptions(), said.report, in, dir.path() + "\\out.png",
                            tgacli::AlphaMode::Auto),
            tgacli::kExitRefused);
  EXPECT_NE(said.err.find("\\xed\\xa0\\x80.tga: cannot open the file: No such file"),
            std::string::npos)
      << said.err;
}

}  // namespace
