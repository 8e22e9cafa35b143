// PNGs written in pieces on one thread or several, through zlib or ISA-L:
// the same pixels either way, the same bytes on any number of threads,
// streams of many pieces that libpng, Pillow and pngcheck read, and writes,
// threads and memory that fail.
#include "cli/png/Png.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "cli/png/PngPieces.h"
#include "support/CliPictures.h"
#include "support/CliRun.h"

namespace {

using namespace tgatest;
using tgacli::PngFilter;
using tgacli::PngImage;
using tgacli::PngKind;

// Gradients with a little noise, as a photograph compresses; palette
// pictures take the gray level as the index.
PngImage Photo(PngKind kind, uint32_t width, uint32_t height) {
  PngImage image;
  image.kind = kind;
  image.width = width;
  image.height = height;
  const size_t channels = static_cast<size_t>(tgacli::PngChannels(kind));
  image.pixels.resize(size_t{width} * height * channels);
  uint32_t state = 7;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (size_t c = 0; c < channels; ++c) {
        // The product wraps modulo 2^32, which unsigned arithmetic defines. Bits 29 to 31 give
        // noise from 0 to 7; the low bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        // For x = 8, y = 4 and channel 1 this is (16 + 12) / 4 = 7 plus the noise. The cast wraps
        // at 256, so the gradient starts over in wide pictures.
        image.pixels[(size_t{y} * width + x) * channels + c] =
            static_cast<uint8_t>((x * (c + 1) + y * 3) / 4 + (state >> 29));
      }
  // 256 entries of three bytes, so any gray level is a valid index; entry 10 is 10, 245, 5.
  if (kind == PngKind::Palette)
    for (int i = 0; i < 256; ++i)
      image.palette.insert(image.palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
  return image;
}

// The PNG's bytes, written into memory.
Bytes Written(const PngImage& image, const tgacli::PngWriting& how) {
  // An anonymous file in memory: it can be measured and read back like a file on disk, and goes
  // away when closed.
  const int fd = memfd_create("png", 0);
  std::string error;
  EXPECT_TRUE(tgacli::WritePngTo(fd, image, &error, how)) << error;
  struct stat st {};
  fstat(fd, &st);
  Bytes bytes(static_cast<size_t>(st.st_size));
  // pread starts at offset 0 whatever position the writer left the descriptor at.
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
  return bytes;
}

// The picture libpng reads from `bytes`.
PngImage Read(const Bytes& bytes) {
  const int fd = memfd_create("png", 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The write left the position at the end, where the reader would find nothing.
  lseek(fd, 0, SEEK_SET);
  PngImage image;
  std::string error;
  EXPECT_TRUE(tgacli::ReadPngFrom(fd, &image, &error)) << error;
  close(fd);
  return image;
}

void ExpectSamePicture(const PngImage& a, const PngImage& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // Compared as a bool, so a mismatch does not print the pixels, which can be millions of bytes.
  EXPECT_TRUE(a.pixels == b.pixels);
  if (a.kind == PngKind::Palette) {
    EXPECT_EQ(a.palette, b.palette);
  }
}

// The deflaters this build has.
std::vector<tgacli::PngDeflate> Deflaters() {
  std::vector<tgacli::PngDeflate> all = {tgacli::PngDeflate::Zlib};
  if (tgacli::kDefaultPngDeflate == tgacli::PngDeflate::Isal)
    all.push_back(tgacli::PngDeflate::Isal);
  return all;
}

TEST(PngPieces, EveryFilterLevelAndDeflaterGivesThePictureBackAtAboutZlibsSize) {
  // 1 row, part of one piece; pieces of many rows; rows wider than a piece.
  const struct { uint32_t width, height; } sizes[] = {{1, 1}, {37, 23}, {1000, 700}, {70000, 3}};
  for (const PngKind kind : {PngKind::Gray, PngKind::Palette, PngKind::Rgb, PngKind::Rgba})
    for (const auto& size : sizes) {
      const PngImage image = Photo(kind, size.width, size.height);
      for (const auto& [filter, level] :
           {std::pair{PngFilter::None, 0}, std::pair{PngFilter::None, 1},
            std::pair{PngFilter::Sub, 1}, std::pair{PngFilter::Up, 1},
            std::pair{PngFilter::Average, 2}, std::pair{PngFilter::Paeth, 3},
            std::pair{PngFilter::Adaptive, 1}, std::pair{PngFilter::Adaptive, 6}}) {
        SCOPED_TRACE(testing::Message()
                     << "kind " << int(kind) << ", " << size.width << " x " << size.height
                     << ", filter " << int(filter) << ", level " << level);
        tgacli::PngWriting how;
        how.filter = filter;
        how.level = level;
        how.threads = 4;
        how.deflate = tgacli::PngDeflate::Zlib;
        const Bytes zlib = Written(image, how);
        ExpectSamePicture(Read(zlib), image);
        how.deflate = tgacli::kDefaultPngDeflate;
        const Bytes chosen = Written(image, how);
        ExpectSamePicture(Read(chosen), image);
        // ISA-L's level 1 may write a little more than zlib's, never much.
        if (image.pixels.size() > 1000000) {
          EXPECT_LT(chosen.size(), zlib.size() * 1.15);
        }
      }
    }
}

TEST(PngPieces, TheBytesAreTheSameOnAnyNumberOfThreads) {
  const PngImage image = Photo(PngKind::Rgb, 1000, 3000);  // 35 pieces
  for (const tgacli::PngDeflate deflate : Deflaters()) {
    SCOPED_TRACE(int(deflate));
    tgacli::PngWriting how;
    how.deflate = deflate;
    how.threads = 1;
    std::vector<uint64_t> done;
    how.progress = [&](uint64_t rows, uint64_t total) {
      EXPECT_EQ(total, 3000u);
      done.push_back(rows);
    };
    const Bytes one = Written(image, how);
    // The progress follows the pieces in order, to the last row.
    EXPECT_EQ(done.size(), (3000 + tgacli::PngPieceRows(3000) - 1) / tgacli::PngPieceRows(3000));
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), 3000u);
    how.progress = nullptr;
    for (const unsigned threads : {2u, 3u, 8u}) {
      how.threads = threads;
      EXPECT_TRUE(Written(image, how) == one) << threads << " threads";
    }
    ExpectSamePicture(Read(one), image);
  }
}

// ISA-L 2.30's levels 1 and 2 start a stream without history by hashing,
// for the input's third byte, a register that still holds the address of
// the deflater's stream: where that memory lay decided which earlier byte a
// later one was matched with. Here the deflater's memory moves 64 KiB
// further on for each write (the hash takes the address from its 17th bit
// on), over a picture whose second filtered row repeats the first, so that
// the byte that went astray is the one a match needs.
TEST(PngPieces, TheBytesDoNotFollowWhereTheDeflatersMemoryLies) {
  if (tgacli::kDefaultPngDeflate != tgacli::PngDeflate::Isal)
    GTEST_SKIP() << "this build deflates through zlib alone";
  PngImage image;
  image.kind = PngKind::Rgba;
  image.width = 2;
  image.height = 2;
  image.pixels = {10, 200, 33, 255, 77, 5, 140, 255};
  for (size_t i = 0; i < 8; ++i) image.pixels.push_back(static_cast<uint8_t>(2 * image.pixels[i]));
  for (const int level : {1, 2, 3}) {
    SCOPED_TRACE(level);
    tgacli::PngWriting how;
    how.level = level;
    const Bytes first = Written(image, how);
    ExpectSamePicture(Read(first), image);
    std::vector<std::unique_ptr<char[]>> ballast;
    for (int i = 0; i < 256; ++i) {
      ballast.push_back(std::unique_ptr<char[]>(new char[64 << 10]));
      if (Written(image, how) != first) {
        ADD_FAILURE() << "other bytes with the heap " << ballast.size() * 64 << " KiB further on";
        break;
      }
    }
  }
}

TEST(PngPieces, AStreamOfManyPiecesIsReadByLibpngPillowAndPngcheck) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  if (access("/usr/bin/pngcheck", X_OK) != 0) GTEST_SKIP() << "pngcheck is not installed";
  TempDir dir;
  // A piece a row (each row longer than a piece, its dictionary the row
  // before), and pieces of a few rows; chunks before and after the image
  // data, as the command's metadata goes there.
  for (const tgacli::PngDeflate deflate : Deflaters())
    for (const auto& [width, height] : {std::pair{70000u, 40u}, std::pair{3000u, 900u}}) {
      SCOPED_TRACE(int(deflate));
      const PngImage image = Photo(PngKind::Rgba, width, height);
      tgacli::PngWriting how;
      how.threads = 3;
      how.deflate = deflate;
      how.before.push_back({{'g', 'A', 'M', 'A'}, {0, 1, 0x86, 0xA0}});
      how.after.push_back({{'t', 'E', 'X', 't'}, {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}});
      const std::string png = dir.File("many.png");
      WriteFileBytes(png, Written(image, how));
      // pngcheck checks every chunk's CRC, the order of the chunks and the
      // zlib stream to its Adler-32.
      EXPECT_EQ(std::system(("/usr/bin/pngcheck -q " + png + " >/dev/null").c_str()), 0);
      ExpectSamePicture(Read(ReadFileBytes(png)), image);
      const std::string raw = dir.File("pillow.rgba");
      const std::string command =
          "/usr/bin/python3 -c \"import sys; from PIL import Image; "
          "Image.MAX_IMAGE_PIXELS = None; im = Image.open(sys.argv[1]); "
          "open(sys.argv[2], 'wb').write(im.convert('RGBA').tobytes())\" " +
          png + " " + raw;
      ASSERT_EQ(std::system(command.c_str()), 0);
      const Bytes pillow = ReadFileBytes(raw);
      EXPECT_TRUE(
          std::equal(pillow.begin(), pillow.end(), image.pixels.begin(), image.pixels.end()))
          << width << " x " << height;
    }
}

TEST(PngPieces, AThreadThatCannotStartLeavesTheWorkToTheOthers) {
  // No thread can start while threads get a stack larger than the memory.
  pthread_attr_t old;
  pthread_attr_t huge;
  ASSERT_EQ(pthread_getattr_default_np(&old), 0);
  pthread_attr_init(&huge);
  pthread_attr_setstacksize(&huge, size_t{1} << 42);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  bool started = true;
  try {
    // Tries the setting out. If a thread can still start, the run below proves nothing, and the
    // check of `started` says so.
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    started = false;
  }
  const PngImage image = Photo(PngKind::Rgb, 1000, 600);
  tgacli::PngWriting how;
  how.threads = 8;
  const Bytes alone = Written(image, how);
  // The default is process-wide, so it is restored before the assertion on `started` can leave the
  // test; otherwise later tests could start no threads.
  pthread_setattr_default_np(&old);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&old);
  ASSERT_FALSE(started) << "a thread started all the same";
  EXPECT_TRUE(alone == Written(image, how));
}

TEST(PngPieces, MemoryThatRunsOutFailsTheWriteWithAMessage) {
  if (UnderAddressSanitizer()) GTEST_SKIP() << "an address-space limit cannot apply under ASan";
  // A row of 100 MB: its piece needs more than the heap can have free.
  PngImage image;
  image.kind = PngKind::Gray;
  image.width = 100000000;
  image.height = 1;
  image.pixels.resize(image.width);
  tgacli::PngWriting how;
  how.threads = 4;
  // Made before the fork, so parent and child share one open file and the parent can measure what
  // the child wrote.
  const int fd = memfd_create("png", 0);
  const pid_t child = fork();
  if (child == 0) {
    // Room for what the process holds now, not for the pieces' buffers.
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    // _exit leaves without running the copied test framework's clean-up or flushing its buffers a
    // second time. Status 3 means that the set-up failed, not the writer.
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
    std::fclose(statm);
    // The first number in statm is the process's whole size in pages. The limit adds 1 MiB to it,
    // far less than the single row of 100 MB.
    const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    const struct rlimit limit = {now + (1 << 20), now + (1 << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    std::string error;
    const bool ok = tgacli::WritePngTo(fd, image, &error, how);
    _exit(ok ? 1 : error == "there is not enough memory" ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the writer died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: it wrote all the same; 2: another message";
  struct stat st {};
  fstat(fd, &st);
  EXPECT_EQ(st.st_size, 0) << "nothing was written";
  close(fd);
}

// ---- through the command --------------------------------------------------------

TEST(PngPiecesCli, MinusJChoosesTheThreadsAndABatchWritesTheSameBytes) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 1000, 700);
  const std::string out = dir.File("out");
  for (const char* j : {"1", "3"}) {
    const CliResult r = RunCli({"open", tga, dir.File(std::string("j") + j + ".png"), "-j", j});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  ASSERT_EQ(RunCli({"open", tga, dir.File("all.png")}).exitCode, 0);
  ASSERT_EQ(RunCli({"convert", tga, "--to", "png", "-o", out, "-j", "1"}).exitCode, 0);
  const Bytes pieces = ReadFileBytes(dir.File("all.png"));
  EXPECT_TRUE(ReadFileBytes(dir.File("j3.png")) == pieces);
  EXPECT_TRUE(ReadFileBytes(out + "/in.png") == pieces);
  EXPECT_TRUE(ReadFileBytes(dir.File("j1.png")) == pieces);
  EXPECT_EQ(RgbaOfPng(dir.File("all.png")), RgbaOfTga(tga));
  // --png-zlib: zlib's bytes (ISA-L's differ where the command has it), the
  // same picture, on any number of threads.
  for (const char* j : {"1", "4"})
    ASSERT_EQ(RunCli({"open", tga, dir.File(std::string("z") + j + ".png"), "--png-zlib", "-j", j})
                  .exitCode,
              0);
  EXPECT_TRUE(ReadFileBytes(dir.File("z1.png")) == ReadFileBytes(dir.File("z4.png")));
  EXPECT_EQ(ReadFileBytes(dir.File("z1.png")) == pieces,
            tgacli::kDefaultPngDeflate == tgacli::PngDeflate::Zlib);
  EXPECT_EQ(RgbaOfPng(dir.File("z1.png")), RgbaOfTga(tga));
}

TEST(PngPiecesCli, AWriteThatFailsInAPieceLeavesNoOutput) {
  TempDir dir;
  const std::string tga = MakeTga(dir, "in.tga", Encoding{}, 1000, 700);  // 9 pieces
  const std::string target = dir.File("out.png");
  const Bytes old = {'o', 'l', 'd'};
  struct Case {
    std::vector<std::string> args;
    std::string fault, says;
  };
  const std::string full = "cannot write the file: No space left on device";
  const std::string named = "--output-file";
  for (const Case& c :
       {Case{{"open", "-y", tga, named, target}, "write:1:28:.targa-", full},
        Case{{"open", "-y", tga, named, target},
             "write:6:5:.targa-",
             "cannot write the file: Input/output error"},
        Case{{"open", "-y", tga, named, target, "-j", "2"}, "write:9:28:.targa-", full},
        Case{{"convert", tga, "-", "--to", "png"},
             "write:4:32:<stdout>",
             "cannot write the file: Broken pipe"},
        Case{{"open", tga, "/dev/full"}, "", full}}) {
    SCOPED_TRACE(c.fault);
    WriteFileBytes(target, old);
    CliCall call{c.args};
    call.env = {"LD_PRELOAD=" TARGA_FAULT_SHIM, "TARGA_FAULTS=" + c.fault,
                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"};
    const CliResult r = RunCli(call);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFileBytes(target) == old);
    EXPECT_FALSE(HasTemporaryFile(dir.path()));
  }
}

}  // namespace
