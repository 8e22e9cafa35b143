// The targa command meeting a file that cannot be read: every read of the
// open fails once in turn, for `open` into a new PNG and for `convert` over
// an existing target. Shared by the Linux and the Windows suites. The sentence
// is the same wherever the read fails; the code (--verbose) is the module's:
// cannot-read while read start reads the file's areas, the utility library's
// I/O error once read continue reads the image data.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/Commands.h"
#include "support/CapturedReport.h"
#include "support/Pictures.h"

namespace tgatest {

// What the command said on stderr while `run` ran with the reporter it is given.
template <typename Run>
std::string ErrorsOf(Run run, int* exitCode) {
  CapturedReport captured;
  *exitCode = run(captured.report);
  return captured.err;
}

inline void ExpectFailedReadsLeaveNoOutput(const std::string& modulePath) {
  Encoding raw;
  Encoding rle;
  rle.imageType = 10;
  rle.footer = true;
  for (const Encoding& e : {raw, rle}) {
    SCOPED_TRACE(e.imageType == 2 ? "raw" : "run-length");
    TempDir dir;
    const std::string in = dir.File("in.tga");
    WriteFileBytes(in, EncodeTga(TestPicture(300, 200, 6), e));
    const std::string png = dir.File("out.png");
    const std::string target = dir.File("target.tga");
    WriteFileBytes(target, Bytes{'o', 'l', 'd'});
    const auto files = [&] {
      return std::distance(std::filesystem::directory_iterator(dir.path()), {});
    };
    tgacli::Options options;
    options.modulePath = modulePath;
    options.progress = false;
    options.existing = tgacli::Existing::Replace;  // -y: the target is there
    int reads = 0;
    int cannotRead = 0, ioErrors = 0;
    for (int failing = 1; failing < 200; ++failing) {
      SCOPED_TRACE(testing::Message() << "read " << failing << " fails");
      options.failReadAt = failing;
      int opened = 0;
      tgacli::Options verbose = options;
      verbose.verbose = true;
      const std::string openErrors = ErrorsOf(
          [&](tgacli::Reporter& report) {
            return tgacli::RunOpen(verbose, report, in, png, tgacli::AlphaMode::Auto);
          },
          &opened);
      int converted = 0;
      const std::string convertErrors = ErrorsOf(
          [&](tgacli::Reporter& report) {
            return tgacli::RunConvert(options, report, in, target, {}, {});
          },
          &converted);
      if (opened == tgacli::kExitOk) {
        EXPECT_EQ(converted, tgacli::kExitOk);
        reads = failing - 1;  // no read was left to fail
        break;
      }
      EXPECT_EQ(opened, tgacli::kExitRefused);
      EXPECT_EQ(converted, tgacli::kExitRefused);
      for (const std::string& errors : {openErrors, convertErrors})
        EXPECT_NE(errors.find(in + ": the file could not be read: an I/O error"), std::string::npos)
            << errors;
      // Read start's reads come first, then read continue's.
      if (openErrors.find("(code -30501)") != std::string::npos) {
        ++cannotRead;
        EXPECT_EQ(ioErrors, 0) << openErrors;
      } else {
        EXPECT_NE(openErrors.find("(code -36)"), std::string::npos) << openErrors;
        ++ioErrors;
      }
      EXPECT_FALSE(std::filesystem::exists(png)) << "no picture is written";
      EXPECT_EQ(ReadFileBytes(target), (Bytes{'o', 'l', 'd'})) << "the target is untouched";
      EXPECT_EQ(files(), 2) << "nothing is left behind";
    }
    EXPECT_GE(reads, 5);
    EXPECT_GT(cannotRead, 0);
    EXPECT_GT(ioErrors, 0);
    EXPECT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(ReadFileBytes(target).size(), 3u) << "with every read good, the target is replaced";
  }
}

}  // namespace tgatest
