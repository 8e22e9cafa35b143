// The targa command's file handling on Windows: a target is replaced only by
// a complete file (MoveFileEx over an existing one), and a failed write
// leaves it as it was with no temporary file behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/cli/Commands.h"
#include "host/cli/Png.h"
#include "support/CliReadFaults.h"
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
  const std::string png = WriteRgbPng(dir, 2000, 100);
  const std::string target = dir.File("target.tga");
  WriteFileBytes(target, Bytes{'o', 'l', 'd'});
  tgacli::Options options;
  options.modulePath = "Targa.dll";
  options.progress = false;
  for (int nth : {1, 10, 38}) {  // 38: the last buffered write, at the close
    options.failWriteAt = nth;
    EXPECT_EQ(tgacli::RunSave(options, png, target, {24, 0, false}), tgacli::kExitRefused) << nth;
    EXPECT_EQ(ReadFileBytes(target), (Bytes{'o', 'l', 'd'})) << nth;
    EXPECT_EQ(FilesIn(dir), 2u) << "no temporary file is left behind";
  }
  options.failWriteAt = 0;
  EXPECT_EQ(tgacli::RunSave(options, png, target, {24, 0, false}), tgacli::kExitOk);
  EXPECT_EQ(ReadFileBytes(target).size(), 18u + 2000 * 100 * 3 + 26) << "the old file replaced";
  // And the picture opened again over an existing PNG.
  const std::string back = dir.File("back.png");
  WriteFileBytes(back, Bytes{'o', 'l', 'd'});
  EXPECT_EQ(tgacli::RunOpen(options, target, back, tgacli::AlphaMode::Auto), tgacli::kExitOk);
  tgacli::PngImage again;
  std::string error;
  ASSERT_TRUE(tgacli::ReadPng(back, &again, &error)) << error;
  EXPECT_EQ(again.width, 2000u);
  EXPECT_EQ(FilesIn(dir), 3u);
}

TEST(CliOnWindows, AFailedReadLeavesNoOutput) { ExpectFailedReadsLeaveNoOutput("Targa.dll"); }

}  // namespace
