// Reading PNG files: the image data of plain pictures on the command's own
// path (where the build has ISA-L) gives what libpng gives, and refuses what
// libpng refuses; no chunk's claimed length drives an allocation, and the
// chunks the command reads are capped.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/png/Png.h"
#include "cli/png/PngUnfilter.h"
#include "host/PageToucher.h"
#include "support/CliPictures.h"
#include "support/CliRun.h"

namespace {

using namespace tgatest;
using tgacli::PngImage;
using tgacli::PngKind;

void Put32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// A chunk of `type` with `data`, its length `claimed` where given (the data
// then need not hold it), and its CRC right unless `badCrc`.
void Chunk(Bytes& b, const char* type, const Bytes& data, int64_t claimed = -1,
           bool badCrc = false) {
  Put32(b, claimed >= 0 ? static_cast<uint32_t>(claimed) : static_cast<uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  b.insert(b.end(), body.begin(), body.end());
  Put32(b, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))) ^
               (badCrc ? 1u : 0u));
}

Bytes Signature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}; }

Bytes Ihdr(uint32_t width, uint32_t height, uint8_t colorType) {
  Bytes ihdr;
  Put32(ihdr, width);
  Put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, colorType, 0, 0, 0});
  return ihdr;
}

Bytes Deflated(const Bytes& raw, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  out.resize(size);
  return out;
}

// Rows of a `width` x `height` picture of `channels` bytes a pixel, each with
// the filter type `filter(y)` before it (the bytes as they are: any filter
// decodes to some picture).
Bytes FilteredRows(uint32_t width, uint32_t height, int channels, int (*filter)(uint32_t)) {
  Bytes raw;
  uint32_t state = 3;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(static_cast<uint8_t>(filter(y)));
    for (uint32_t i = 0; i < width * uint32_t(channels); ++i) {
      state = state * 1103515245u + 12345u;
      raw.push_back(static_cast<uint8_t>((i + y) / 3 + (state >> 29)));
    }
  }
  return raw;
}

int EveryFilter(uint32_t y) { return static_cast<int>(y % 5); }

// A whole PNG: IHDR, the chunks `before`, the zlib stream `z` split into IDAT
// chunks of `piece` bytes, the chunks `after`, IEND.
Bytes Png(const Bytes& ihdr, const Bytes& z, size_t piece, const Bytes& before = {},
          const Bytes& after = {}) {
  Bytes b = Signature();
  Chunk(b, "IHDR", ihdr);
  b.insert(b.end(), before.begin(), before.end());
  for (size_t at = 0; at < z.size(); at += piece)
    Chunk(b, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + piece)));
  b.insert(b.end(), after.begin(), after.end());
  Chunk(b, "IEND", {});
  return b;
}

struct Outcome {
  bool ok = false;
  std::string error;
  PngImage image;
};

// `bytes` read from a pipe (as standard input is read), on our path or libpng's.
Outcome ReadPipe(const Bytes& bytes, bool ownPath) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    close(fds[0]);
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  Outcome o;
  tgacli::PngReading how;
  how.ownPath = ownPath;
  o.ok = tgacli::ReadPngFrom(fds[0], &o.image, &o.error, how);
  close(fds[0]);
  int status = 0;
  waitpid(writer, &status, 0);
  return o;
}

bool HasOwnPath() { return tgacli::kDefaultPngDeflate == tgacli::PngDeflate::Isal; }

TEST(PngRead, TheOwnPathGivesLibpngsPicturesFromEveryWriter) {
  if (!HasOwnPath()) GTEST_SKIP() << "this build reads every PNG through libpng";
  TempDir dir;
  std::vector<std::pair<std::string, Bytes>> files;
  // Every filter type, in IDAT chunks of 1 byte, of 8 KiB and in one.
  for (const auto& [colorType, channels] : {std::pair{0, 1}, std::pair{2, 3}, std::pair{6, 4}}) {
    const Bytes z = Deflated(FilteredRows(301, 67, channels, EveryFilter));
    for (const size_t piece : {size_t{1}, size_t{8192}, z.size()})
      files.push_back({"filters " + std::to_string(colorType) + " in " + std::to_string(piece),
                       Png(Ihdr(301, 67, static_cast<uint8_t>(colorType)), z, piece)});
  }
  // A row wider than the batch of rows the path inflates at once.
  files.push_back(
      {"wide", Png(Ihdr(100000, 2, 6), Deflated(FilteredRows(100000, 2, 4, EveryFilter)), 65536)});
  // libpng's own writer, and ours at each level through each deflater.
  for (const PngKind kind : {PngKind::Gray, PngKind::Rgb, PngKind::Rgba})
    files.push_back({"libpng " + std::to_string(int(kind)),
                     ReadFileBytes(MakePng(dir, "l.png", kind, 333, 211))});
  PngImage photo;
  photo.kind = PngKind::Rgba;
  photo.width = 1000;
  photo.height = 300;
  photo.pixels.resize(size_t{1000} * 300 * 4);
  for (size_t i = 0; i < photo.pixels.size(); ++i)
    photo.pixels[i] = static_cast<uint8_t>(i * 7 / 5 + (i >> 12));
  for (const tgacli::PngDeflate deflate : {tgacli::PngDeflate::Zlib, tgacli::PngDeflate::Isal})
    for (const int level : {0, 1, 3, 9}) {
      tgacli::PngWriting how;
      how.deflate = deflate;
      how.level = level;
      const std::string path = dir.File("ours.png");
      std::string error;
      ASSERT_TRUE(tgacli::WritePng(path, photo, &error, how)) << error;
      files.push_back({"ours " + std::to_string(int(deflate)) + " " + std::to_string(level),
                       ReadFileBytes(path)});
    }
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const Outcome own = ReadPipe(bytes, true);
    const Outcome libpng = ReadPipe(bytes, false);
    ASSERT_TRUE(libpng.ok) << libpng.error;
    ASSERT_TRUE(own.ok) << own.error;
    EXPECT_EQ(own.image.kind, libpng.image.kind);
    EXPECT_EQ(own.image.width, libpng.image.width);
    EXPECT_TRUE(own.image.pixels == libpng.image.pixels);
  }
}

// A row's filter reversed as PNG defines it, a byte at a time.
std::vector<uint8_t> Unfiltered(const std::vector<uint8_t>& in, const std::vector<uint8_t>& prior,
                                size_t bpp) {
  const size_t bytes = prior.size();
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    const int x = in[1 + i], b = prior[i];
    const int a = i >= bpp ? out[i - bpp] : 0, c = i >= bpp ? prior[i - bpp] : 0;
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    const int predictor[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
    out[i] = static_cast<uint8_t>(x + predictor[in[0]]);
  }
  return out;
}

// Every kernel reverses every filter as the definition does, for pixels of
// 1, 3 and 4 bytes and rows of one pixel to hundreds: bytes of any value,
// and bytes of a few values, whose Paeth distances tie often. Rows and
// buffers are exactly their size, so that the sanitizer sees a read or
// write past them.
TEST(PngUnfilter, EveryKernelReversesEveryFilterAsTheDefinitionDoes) {
  uint32_t state = 11;
  auto next = [&state](bool few) {
    state = state * 1103515245u + 12345u;
    const uint8_t v = static_cast<uint8_t>(state >> 24);
    return few ? static_cast<uint8_t>(v % 4 == 3 ? 255 : v % 4) : v;
  };
  for (const tgacli::PaethKernel kernel : tgacli::PaethKernels())
    for (const size_t bpp : {size_t{1}, size_t{3}, size_t{4}})
      for (const size_t width : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{301}})
        for (const bool few : {false, true})
          for (uint8_t filter = 0; filter <= 4; ++filter) {
            SCOPED_TRACE(testing::Message()
                         << "kernel " << int(kernel) << ", " << bpp << " bytes a pixel, " << width
                         << " pixels, filter " << int(filter) << (few ? ", few values" : ""));
            std::vector<uint8_t> prior(width * bpp), in(1 + width * bpp);
            for (uint8_t& v : prior) v = next(few);
            for (uint8_t& v : in) v = next(few);
            in[0] = filter;
            std::vector<uint8_t> out(width * bpp);
            ASSERT_TRUE(tgacli::UnfilterRowWith(kernel, in.data(), prior.data(), prior.size(), bpp,
                                                out.data()));
            EXPECT_EQ(out, Unfiltered(in, prior, bpp));
          }
  const std::vector<uint8_t> in = {5, 1, 2, 3}, prior(3);
  std::vector<uint8_t> out(3);
  EXPECT_FALSE(tgacli::UnfilterRow(in.data(), prior.data(), 3, 3, out.data()));
}

TEST(PngRead, TheOwnPathRefusesWhatLibpngRefusesAndTakesWhatItTakes) {
  if (!HasOwnPath()) GTEST_SKIP() << "this build reads every PNG through libpng";
  const Bytes ihdr = Ihdr(40, 30, 2);
  const Bytes rows = FilteredRows(40, 30, 3, EveryFilter);
  const Bytes z = Deflated(rows);
  Bytes badAdler = z;
  badAdler.back() ^= 1;
  Bytes badFilter = rows;
  badFilter[(40 * 3 + 1) * 7] = 5;
  Bytes shortRows(rows.begin(), rows.end() - 100);
  Bytes longRows = rows;
  longRows.insert(longRows.end(), 500, 0);
  Bytes garbage = z;
  for (size_t i = 2; i < garbage.size(); i += 3) garbage[i] ^= 0x5A;
  Bytes text, unknownCritical, badCrcText, badCrcIdat, idatAfterText, ihdrAgain;
  Chunk(text, "tEXt", {'a', 0, 'b'});
  Chunk(badCrcText, "tEXt", {'a', 0, 'b'}, -1, true);
  Chunk(unknownCritical, "ABCD", {1, 2, 3});
  Chunk(ihdrAgain, "IHDR", ihdr);
  idatAfterText = text;
  Chunk(idatAfterText, "IDAT", {1, 2, 3});
  Bytes cut = Png(ihdr, z, 64);
  cut.resize(cut.size() - 40);
  Bytes crc = Png(ihdr, z, 64);
  crc[8 + 25 + 8 + 64] ^= 1;  // the first IDAT's CRC
  struct Case {
    const char* what;
    Bytes file;
    const char* says;  // our path's message; "" when the file is read
  };
  const Case cases[] = {
      {"plain", Png(ihdr, z, 64), ""},
      {"a wrong Adler-32 after the last row", Png(ihdr, badAdler, 64), "incorrect data check"},
      {"more data than the rows", Png(ihdr, Deflated(longRows), 64), ""},
      {"text after the image data", Png(ihdr, z, 64, {}, text), ""},
      {"an ancillary chunk with a bad CRC", Png(ihdr, z, 64, {}, badCrcText), ""},
      {"IDAT again after another chunk", Png(ihdr, z, 64, {}, idatAfterText), ""},
      {"a bad IDAT CRC", crc, "IDAT: CRC error"},
      {"a filter type of 5", Png(ihdr, Deflated(badFilter), 64), "bad adaptive filter value"},
      {"fewer rows than the picture", Png(ihdr, Deflated(shortRows), 64), "Not enough image data"},
      {"no deflate stream", Png(ihdr, garbage, 64), "IDAT"},
      {"an unknown critical chunk after the data", Png(ihdr, z, 64, {}, unknownCritical), ""},
      {"IHDR after the data", Png(ihdr, z, 64, {}, ihdrAgain), "IHDR"},
      {"cut in the image data", cut, "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome own = ReadPipe(c.file, true);
    const Outcome libpng = ReadPipe(c.file, false);
    EXPECT_EQ(own.ok, libpng.ok) << "ours: " << own.error << "; libpng: " << libpng.error;
    EXPECT_EQ(own.ok, c.says[0] == 0) << own.error;
    if (!own.ok) {
      EXPECT_NE(own.error.find(c.says), std::string::npos) << own.error;
    }
    if (own.ok && libpng.ok) {
      EXPECT_TRUE(own.image.pixels == libpng.image.pixels);
    }
  }
}

// A 42-byte PNG: IHDR and the header of a chunk that claims 2^31 - 1 bytes.
Bytes Claiming(const char* type) {
  Bytes b = Signature();
  Chunk(b, "IHDR", Ihdr(16, 16, 2));
  Put32(b, 0x7FFFFFFFu);
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), {'k', 0});
  return b;
}

TEST(PngRead, NoChunkTakesWhatItClaimsAndTheChunksReadAreCapped) {
  TempDir dir;
  Bytes rows;
  for (int y = 0; y < 16; ++y) {
    rows.push_back(0);
    rows.insert(rows.end(), 48, static_cast<uint8_t>(y * 9));
  }
  const Bytes z = Deflated(rows);
  const Bytes ihdr = Ihdr(16, 16, 2);
  Bytes bigText, bigUnknown, bomb, manyTexts;
  Bytes nine(9u << 20, 'x');
  nine[0] = 'k';
  nine[1] = 0;
  Chunk(bigText, "tEXt", nine);
  Chunk(bigUnknown, "prVt", nine);
  Chunk(bigUnknown, "iCCP", nine);
  Bytes zbomb = {'k', 0, 0};
  const Bytes inflated = Deflated(Bytes(16u << 20, 'a'), 9);
  zbomb.insert(zbomb.end(), inflated.begin(), inflated.end());
  Chunk(bomb, "zTXt", zbomb);
  // Text chunks that are each within the cap and together are not.
  Bytes seven = {'k', 0, 0};
  const Bytes sevenInflated = Deflated(Bytes(7u << 20, 'b'), 9);
  seven.insert(seven.end(), sevenInflated.begin(), sevenInflated.end());
  for (int i = 0; i < 8; ++i) Chunk(manyTexts, "zTXt", seven);
  struct Case {
    std::string what;
    Bytes file;
    std::string says;  // "" when the picture is saved
  };
  std::vector<Case> cases;
  // A chunk the command reads that claims 2^31 - 1 bytes is refused as such;
  // one it skips is skipped, and the file then ends in it.
  for (const char* type : {"tEXt", "zTXt", "iTXt", "tIME", "gAMA", "pHYs", "tRNS"})
    cases.push_back({type, Claiming(type),
                     std::string("its ") + type +
                         " chunk claims 2147483647 bytes, more than the 8 MiB the command reads "
                         "of a chunk"});
  for (const char* type : {"sPLT", "pCAL", "sCAL", "iCCP", "eXIf", "zzZz"})
    cases.push_back({type, Claiming(type), "the PNG file is truncated"});
  cases.push_back({"a text of 9 MiB", Png(ihdr, z, 100, bigText),
                   "its tEXt chunk claims 9437184 bytes, more than the 8 MiB"});
  cases.push_back({"skipped chunks of 9 MiB", Png(ihdr, z, 100, bigUnknown), ""});
  cases.push_back({"a zTXt of 16 MiB decompressed", Png(ihdr, z, 100, bomb),
                   "its zTXt chunk (" + std::to_string(zbomb.size()) + " bytes) decompresses to"});
  cases.push_back({"texts of 56 MiB decompressed", Png(ihdr, z, 100, manyTexts), ""});
  // An over-allocation fails the run under this limit; the sanitizer's
  // shadow memory cannot live under one.
  const uint64_t limit = UnderAddressSanitizer() ? 0 : uint64_t{256} << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string png = dir.File("in.png");
    WriteFileBytes(png, c.file);
    for (const bool pipe : {false, true}) {
      CliCall call{{"save", pipe ? "-" : png, "--output-file", dir.File("out.tga"), "-y"}};
      if (pipe) call.stdinFile = png;
      call.addressSpace = limit;
      const CliResult r = RunCli(call);
      EXPECT_EQ(r.signal, 0);
      if (c.says.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
      } else {
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      }
    }
  }
  // A batch of two such files: each refused alike, within the same limit.
  const std::string a = dir.File("a.png"), b = dir.File("b.png");
  WriteFileBytes(a, Claiming("zTXt"));
  WriteFileBytes(b, Claiming("iTXt"));
  CliCall batch{{"save", a, b, "-o", dir.File("out"), "-j", "2"}};
  batch.addressSpace = limit;
  const CliResult r = RunCli(batch);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("its zTXt chunk claims 2147483647 bytes"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("its iTXt chunk claims 2147483647 bytes"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// Fills `p` with a pattern while `toucher` runs, then waits for it to have
// faulted in every unit (or for it to have no helper), and checks the bytes.
void FillWhileTouching(tgahost::PageToucher& toucher, uint8_t* p, size_t bytes, bool helpers) {
  for (size_t i = 0; i < bytes; i += 64) p[i] = static_cast<uint8_t>(i >> 6);
  const size_t units = (bytes + (size_t{2} << 20) - 1) / (size_t{2} << 20);
  while (helpers && toucher.touched() < units) std::this_thread::yield();
  toucher.Finish();
  for (size_t i = 0; i < bytes; i += 64)
    if (p[i] != static_cast<uint8_t>(i >> 6)) _exit(3);
}

// The VmFlags line of the mapping that holds `p`, from /proc/self/smaps.
std::string MappingFlags(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(p);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find('-') < 16)
      inside = at >= from && at < to;
    else if (inside && line.rfind("VmFlags:", 0) == 0)
      return line;
  }
  return "";
}

// A large picture read from a PNG, on either path, takes back the picture
// allocator's ask for huge pages (VmFlags "nh", not "hg"), and one of a few
// pixels never asked.
TEST(PngRead, ALargePictureIsReadIntoSmallPages) {
  TempDir dir;
  for (const bool ownPath : {true, false}) {
    SCOPED_TRACE(ownPath);
    const std::string path = MakePng(dir, "large.png", PngKind::Rgba, 1200, 1000);
    PngImage image;
    std::string error;
    tgacli::PngReading how;
    how.ownPath = ownPath;
    ASSERT_TRUE(tgacli::ReadPng(path, &image, &error, how)) << error;
    const std::string flags = MappingFlags(image.pixels.data());
    ASSERT_FALSE(flags.empty());
    EXPECT_NE(flags.find(" nh"), std::string::npos) << flags;
    EXPECT_EQ(flags.find(" hg"), std::string::npos) << flags;
  }
  PngImage small;
  std::string error;
  ASSERT_TRUE(tgacli::ReadPng(MakePng(dir, "small.png", PngKind::Rgb, 20, 10), &small, &error));
  EXPECT_EQ(MappingFlags(small.pixels.data()).find(" hg"), std::string::npos);
}

TEST(PageToucher, HelpersFaultThePagesInWithoutChangingWhatTheFillerWrote) {
  // Huge pages off for the child alone, so that the helpers run.
  const pid_t child = fork();
  if (child == 0) {
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) _exit(2);
    const size_t bytes = size_t{64} << 20;
    auto* p = static_cast<uint8_t*>(
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (p == MAP_FAILED) _exit(2);
#if defined(MADV_POPULATE_WRITE)
    if (madvise(p, 4096, MADV_POPULATE_WRITE) != 0) _exit(6);
#else
    _exit(6);
#endif
    tgahost::PageToucher toucher;
    if (tgahost::PageToucher::HugePagesInEffect()) _exit(4);
    toucher.Start(p + 100, bytes - 100, 3);
    FillWhileTouching(toucher, p + 100, bytes - 100, true);
    // Threads that cannot start leave the filling to the filler alone.
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    pthread_attr_setstacksize(&huge, size_t{1} << 42);
    pthread_setattr_default_np(&huge);
    tgahost::PageToucher none;
    none.Start(p, bytes, 3);
    FillWhileTouching(none, p, bytes, false);
    _exit(none.touched() == 0 ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 6) GTEST_SKIP() << "this system cannot fault pages in for writing";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: no memory or prctl; 3: a byte changed; 4: huge pages still in effect; 5: a thread "
         "started";
}

}  // namespace
