// The vector kernels of reading and of the host's batch copy, at every level
// the processor offers, against their plain versions: every value, lengths
// and offsets that leave odd tails, and the bytes around each destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "host/BatchCopy.h"
#include "platform/pluginlib/PluginLib.h"
#include "plugin/targa/PixelKernels.h"
#include "plugin/targa/TargaCodec.h"
#include "support/ModuleFixture.h"
#include "support/TgaBuilder.h"

namespace {

using targa::KernelLevel;

constexpr uint8_t kGuard = 0xA5;

std::vector<KernelLevel> Levels() {
  std::vector<KernelLevel> levels;
  for (int l = 0; l <= static_cast<int>(targa::DetectedKernelLevel()); ++l)
    levels.push_back(static_cast<KernelLevel>(l));
  return levels;
}

// Runs `body` with the kernels capped at each level, then lifts the cap.
template <class F>
void AtEveryLevel(F body) {
  for (KernelLevel level : Levels()) {
    SCOPED_TRACE("kernel level " + std::to_string(static_cast<int>(level)));
    targa::LimitKernelLevel(level);
    body(level);
  }
  targa::LimitKernelLevel(KernelLevel::Avx2);
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(random());
  return v;
}

TEST(Kernels, ComplementEveryValueLengthAndOffset) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const auto noise = RandomBytes(700, 1);
  AtEveryLevel([&](KernelLevel) {
    std::vector<uint8_t> out(256);
    targa::ComplementBytes(all.data(), out.data(), 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(out[i], 255 - i);
    for (size_t offset : {0, 1, 7, 31}) {
      for (size_t n = 0; n <= 300; ++n) {
        std::vector<uint8_t> to(n + offset + 64, kGuard);
        targa::ComplementBytes(noise.data() + offset, to.data() + offset, n);
        for (size_t i = 0; i < to.size(); ++i) {
          const bool inside = i >= offset && i < offset + n;
          ASSERT_EQ(to[i], inside ? static_cast<uint8_t>(~noise[i]) : kGuard)
              << "n " << n << " offset " << offset << " byte " << i;
        }
      }
    }
  });
}

TEST(Kernels, SixteenBitExpansionEveryColourAndTail) {
  std::vector<uint8_t> colours(2 * 65536);
  for (uint32_t v = 0; v < 65536; ++v) {
    colours[2 * v] = static_cast<uint8_t>(v);
    colours[2 * v + 1] = static_cast<uint8_t>(v >> 8);
  }
  AtEveryLevel([&](KernelLevel) {
    std::vector<uint8_t> out(3 * 65536 + 16, kGuard);
    targa::Expand16To24(colours.data(), out.data(), 65536);
    for (uint32_t v = 0; v < 65536; ++v) {
      uint8_t rgb[3];
      targa::Unpack16(static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), rgb);
      ASSERT_EQ(0, std::memcmp(rgb, &out[3 * v], 3)) << "colour " << v;
    }
    for (size_t i = 3 * 65536; i < out.size(); ++i) ASSERT_EQ(out[i], kGuard);
    // Every count from 0 to 40 pixels: nothing written past 3 x count.
    for (size_t n = 0; n <= 40; ++n) {
      std::vector<uint8_t> to(3 * n + 32, kGuard);
      targa::Expand16To24(colours.data() + 2 * 1000, to.data() + 1, n);
      ASSERT_EQ(to[0], kGuard);
      for (size_t i = 0; i < n; ++i) {
        uint8_t rgb[3];
        targa::Unpack16(colours[2 * (1000 + i)], colours[2 * (1000 + i) + 1], rgb);
        ASSERT_EQ(0, std::memcmp(rgb, &to[1 + 3 * i], 3)) << "count " << n;
      }
      for (size_t i = 1 + 3 * n; i < to.size(); ++i) ASSERT_EQ(to[i], kGuard) << "count " << n;
    }
  });
}

// How a generated stream chooses its packets.
enum class Packets {
  Mixed,    // every kind and length, short ones most
  Busy,     // as a noisy picture: half two-pixel runs, short raw packets
  NoPairs,  // busy, but runs of three or more: no header byte 0x81 at all
  Decoys,   // busy, with pixel bytes 0x81 (a two-pixel run's header) everywhere
  Long,     // as other encoders write them: long raw packets, and runs short and long
};

// A run-length stream of `rows` rows of `width` pixels: packets of every kind
// and length (some crossing rows), from a seeded generator.
std::vector<uint8_t> MakeStream(unsigned b, uint32_t width, uint32_t rows, uint32_t seed,
                                Packets kind = Packets::Mixed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> s;
  uint64_t pixels = uint64_t{width} * rows;
  while (pixels > 0) {
    const uint32_t pick = random() % 100;
    uint32_t count;
    bool run;
    if (kind == Packets::Mixed) {
      count = pick < 70 ? 1 + random() % 12 : pick < 90 ? 1 + random() % 40 : 1 + random() % 128;
      run = random() % 2 == 0;
    } else if (kind == Packets::Long) {
      run = pick < 40;
      count = run ? (pick < 30 ? 2 + random() % 3 : 2 + random() % 127) : 40 + random() % 89;
    } else {
      run = pick < 52;
      count = run ? (pick < 47 ? 2 : 3 + random() % 20) : 1 + random() % (pick < 97 ? 24 : 128);
      if (kind == Packets::NoPairs && run && count == 2) count = 3;
    }
    if (count > pixels) count = static_cast<uint32_t>(pixels);
    s.push_back(static_cast<uint8_t>((run ? 0x80 : 0) | (count - 1)));
    for (uint32_t i = 0; i < (run ? 1 : count) * b; ++i) {
      const uint8_t v = static_cast<uint8_t>(random());
      s.push_back(kind == Packets::Decoys && v < 96 ? 0x81 : v);
    }
    pixels -= count;
  }
  return s;
}

// Decodes every row, straight into a row with guard bytes around it as the
// module decodes into the host's row, with the scratch the module gives the
// decoder where it helps (guarded too); returns the rows one after another.
std::vector<uint8_t> DecodeAll(const std::vector<uint8_t>& stream, unsigned b, uint32_t width,
                               uint32_t rows, bool complement = false) {
  const uint32_t rowBytes = width * b;
  std::vector<uint8_t> all;
  std::vector<uint8_t> carry(127 * b + 8);
  std::vector<uint8_t> scratch(targa::kDecodeScratchBytes + 2 * 64, kGuard);
  uint8_t* const scratchInside =
      targa::DecodeScratchHelps(b, rowBytes) ? scratch.data() + 64 : nullptr;
  uint32_t carryFill = 0;
  size_t consumed = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    std::vector<uint8_t> row(rowBytes + 2 * 64, kGuard);
    const auto status = targa::DecodeRunLengthRowInto(stream.data(), stream.size(), &consumed,
                                                      row.data() + 64, rowBytes, b, carry.data(),
                                                      &carryFill, complement, scratchInside);
    EXPECT_EQ(status, targa::RleStatus::Done) << "row " << r;
    for (size_t i = 0; i < 64; ++i) {
      EXPECT_EQ(row[i], kGuard) << "written before row " << r;
      EXPECT_EQ(row[64 + rowBytes + i], kGuard) << "written after row " << r;
      EXPECT_EQ(scratch[i], kGuard) << "written before the scratch, row " << r;
      EXPECT_EQ(scratch[64 + targa::kDecodeScratchBytes + i], kGuard)
          << "written after the scratch, row " << r;
    }
    all.insert(all.end(), row.begin() + 64, row.begin() + 64 + rowBytes);
  }
  EXPECT_EQ(consumed, stream.size());
  return all;
}

// Whether this build and processor decode wide 8-bit rows from two places.
bool TwoPlaces() {
  targa::LimitKernelLevel(KernelLevel::Avx2);
  return targa::DecodeScratchHelps(1, 8192);
}

TEST(Kernels, RunLengthRowsMatchThePlainDecoder) {
  for (unsigned b = 1; b <= 4; ++b) {
    for (uint32_t width : {1u, 2u, 3u, 15u, 16u, 21u, 33u, 64u, 65u, 127u, 300u, 1001u}) {
      SCOPED_TRACE("bytes per pixel " + std::to_string(b) + ", width " + std::to_string(width));
      const uint32_t rows = 2 + 4000 / width;
      const auto stream = MakeStream(b, width, rows, b * 1000 + width);
      targa::LimitKernelLevel(KernelLevel::Plain);
      const auto plain = DecodeAll(stream, b, width, rows);
      AtEveryLevel([&](KernelLevel) {
        const auto decoded = DecodeAll(stream, b, width, rows);
        ASSERT_EQ(decoded, plain);
      });
    }
  }
}

// Wide rows of short packets, where the vector kernel decodes a row from two
// places at once: the second from a guessed header that may be no header at
// all (pixel bytes that look like one, pictures without the commonest
// header); and wide rows of long packets, which it decodes with a larger
// fixed block. Rows of every kind decode as the plain decoder decodes them,
// one after another, with the guesses taken from the rows before, also where
// the kind changes from one stream to the next.
TEST(Kernels, WideRowsOfShortPacketsMatchThePlainDecoder) {
  const Packets kinds[] = {Packets::Busy, Packets::Long,   Packets::NoPairs,
                           Packets::Long, Packets::Decoys, Packets::Mixed};
  const uint32_t taken = targa::SecondPlaceRows();
  for (unsigned b = 1; b <= 4; ++b) {
    for (uint32_t width : {2047u, 2048u, 2500u, 4099u, 8192u, 12000u}) {
      for (Packets kind : kinds) {
        SCOPED_TRACE("bytes per pixel " + std::to_string(b) + ", width " + std::to_string(width) +
                     ", kind " + std::to_string(static_cast<int>(kind)));
        const uint32_t rows = 3 + 40000 / (width * b);
        const auto stream = MakeStream(b, width, rows, b * 77 + width, kind);
        targa::LimitKernelLevel(KernelLevel::Plain);
        const auto plain = DecodeAll(stream, b, width, rows);
        AtEveryLevel([&](KernelLevel) {
          const auto decoded = DecodeAll(stream, b, width, rows);
          ASSERT_EQ(decoded, plain);
        });
      }
    }
  }
  // Busy 8-bit rows took the second place's output, where it runs.
  if (TwoPlaces()) {
    EXPECT_GT(targa::SecondPlaceRows(), taken);
  }
}

// Indexed rows decode complemented, straight into the row: the same bytes as
// the plain decoder's, each complemented, at every level, narrow rows and
// wide, with packets that carry over into the next row.
TEST(Kernels, ComplementedRowsAreThePlainRowsComplemented) {
  for (uint32_t width : {1u, 2u, 33u, 64u, 127u, 1001u, 2048u, 5000u, 8192u}) {
    for (Packets kind : {Packets::Mixed, Packets::Busy, Packets::Long, Packets::Decoys}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", kind " +
                   std::to_string(static_cast<int>(kind)));
      const uint32_t rows = 3 + 30000 / width;
      const auto stream = MakeStream(1, width, rows, 5 + width, kind);
      targa::LimitKernelLevel(KernelLevel::Plain);
      auto expected = DecodeAll(stream, 1, width, rows);
      for (uint8_t& v : expected) v = static_cast<uint8_t>(~v);
      AtEveryLevel([&](KernelLevel) {
        const auto decoded = DecodeAll(stream, 1, width, rows, true);
        ASSERT_EQ(decoded, expected);
      });
    }
  }
}

// A stream that ends inside a wide row: every level reports the end at the
// same row, having read nothing past the stream (the stream is copied into a
// block of its own size, for the address checks of the sanitizer build).
TEST(Kernels, WideRowsEndingEarlyStopAtTheSameRow) {
  for (unsigned b : {1u, 3u}) {
    const uint32_t width = 6000, rows = 4;
    const auto full = MakeStream(b, width, rows, 99 + b, Packets::Busy);
    for (size_t cut : {full.size() / 3, full.size() / 2 + 1, full.size() - 1}) {
      SCOPED_TRACE("bytes per pixel " + std::to_string(b) + ", cut " + std::to_string(cut));
      std::vector<uint8_t> stream(full.begin(), full.begin() + static_cast<ptrdiff_t>(cut));
      std::vector<uint8_t> carry(127 * b + 8);
      int plainRow = -1;
      for (KernelLevel level : Levels()) {
        targa::LimitKernelLevel(level);
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[stream.size()]);
        std::memcpy(exact.get(), stream.data(), stream.size());
        std::vector<uint8_t> row(width * b);
        uint32_t carryFill = 0;
        size_t consumed = 0;
        int endRow = -1;
        for (uint32_t r = 0; r < rows; ++r) {
          if (targa::DecodeRunLengthRowInto(exact.get(), stream.size(), &consumed, row.data(),
                                            width * b, b, carry.data(),
                                            &carryFill) == targa::RleStatus::NeedInput) {
            endRow = static_cast<int>(r);
            break;
          }
        }
        EXPECT_LE(consumed, stream.size());
        if (level == KernelLevel::Plain) plainRow = endRow;
        EXPECT_EQ(endRow, plainRow) << "level " << static_cast<int>(level);
      }
      targa::LimitKernelLevel(KernelLevel::Avx2);
    }
  }
}

// The scratch is the only place the second chain writes: without one, wide
// rows decode from one place, to the same bytes.
TEST(Kernels, WithoutScratchWideRowsDecodeFromOnePlace) {
  if (!TwoPlaces()) GTEST_SKIP() << "no second place in this build or on this processor";
  const uint32_t width = 8192, rows = 6;
  const auto stream = MakeStream(1, width, rows, 4242, Packets::Busy);
  targa::LimitKernelLevel(KernelLevel::Plain);
  const auto plain = DecodeAll(stream, 1, width, rows);
  targa::LimitKernelLevel(KernelLevel::Avx2);
  const uint32_t before = targa::SecondPlaceRows();
  std::vector<uint8_t> row(width), carry(127);
  uint32_t carryFill = 0;
  size_t consumed = 0;
  std::vector<uint8_t> all;
  for (uint32_t r = 0; r < rows; ++r) {
    ASSERT_EQ(targa::DecodeRunLengthRowInto(stream.data(), stream.size(), &consumed, row.data(),
                                            width, 1, carry.data(), &carryFill),
              targa::RleStatus::Done);
    all.insert(all.end(), row.begin(), row.end());
  }
  EXPECT_EQ(all, plain);
  EXPECT_EQ(targa::SecondPlaceRows(), before);
  EXPECT_GT((DecodeAll(stream, 1, width, rows), targa::SecondPlaceRows()), before)
      << "with the scratch, the second place is used";
}

// Through the module: a wide 8-bit run-length file asks the host for one
// buffer more where the scratch helps, freed at read finish; a host that
// refuses it gets the same picture, decoded from one place.
class KernelsThroughTheModule : public tgatest::ModuleTest {
 protected:
  int16_t Open(const tgatest::TempFile& file, int failBufferAt, tgahost::Document* doc) {
    host().buffersAsked = 0;
    host().faults.failBufferAt = failBufferAt;
    const int fd = file.OpenForReading();
    const int16_t result = host().Open(fd, doc);
    close(fd);
    host().faults.failBufferAt = 0;
    EXPECT_EQ(host().liveBuffers(), 0) << "read finish frees every buffer";
    return result;
  }
};

TEST_F(KernelsThroughTheModule, TheScratchIsOneBufferMoreAndMayBeRefused) {
  const uint32_t width = 4096, rows = 40;
  for (uint8_t imageType : {uint8_t{11}, uint8_t{9}}) {
    SCOPED_TRACE(imageType == 11 ? "gray" : "indexed");
    const auto stream = MakeStream(1, width, rows, 31, Packets::Busy);
    tgatest::TgaHeader h;
    h.imageType = imageType;
    h.width = static_cast<uint16_t>(width);
    h.height = static_cast<uint16_t>(rows);
    h.pixelDepth = 8;
    h.descriptor = 0x20;  // top-down: the document's rows in the file's order
    tgatest::Bytes map;
    if (imageType == 9) {
      h.colorMapType = 1;
      h.colorMapLength = 256;
      h.colorMapEntrySize = 24;
      map.assign(768, 7);
    }
    const tgatest::TempFile file(tgatest::BuildTga(h, map, stream));
    targa::LimitKernelLevel(KernelLevel::Plain);
    auto expected = DecodeAll(stream, 1, width, rows);
    if (imageType == 9)
      for (uint8_t& v : expected) v = static_cast<uint8_t>(~v);
    tgahost::Document asked, refused;
    ASSERT_EQ(Open(file, 0, &asked), ResultOk);
    const bool helps = TwoPlaces();
    EXPECT_EQ(host().buffersAsked, helps ? 4 : 3);
    ASSERT_EQ(Open(file, 4, &refused), ResultOk);
    EXPECT_EQ(host().buffersAsked, helps ? 4 : 3);
    EXPECT_TRUE(
        std::equal(asked.pixels.begin(), asked.pixels.end(), expected.begin(), expected.end()));
    EXPECT_TRUE(
        std::equal(refused.pixels.begin(), refused.pixels.end(), expected.begin(), expected.end()));
  }
}

// Raw top-down rows are read a batch at a time, straight into the batch;
// the file sees the reads it sees for the same rows stored bottom-up (as
// many: the Nth read fails at the same N), and a read that fails stops the
// open, nothing held.
TEST_F(KernelsThroughTheModule, TopDownRawRowsReadAsBottomUpRowsAre) {
  const uint32_t width = 3000, rows = 900;  // three batches, the last one short
  const auto pixels = RandomBytes(size_t{width} * rows, 77);
  auto file = [&](bool topDown) {
    tgatest::TgaHeader h;
    h.imageType = 3;
    h.width = static_cast<uint16_t>(width);
    h.height = static_cast<uint16_t>(rows);
    h.pixelDepth = 8;
    h.descriptor = topDown ? 0x20 : 0;
    tgatest::Bytes data;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t from = topDown ? r : rows - 1 - r;
      data.insert(data.end(), pixels.begin() + size_t{from} * width,
                  pixels.begin() + size_t{from + 1} * width);
    }
    return std::make_unique<tgatest::TempFile>(tgatest::BuildTga(h, {}, data, true));
  };
  const auto topDown = file(true), bottomUp = file(false);
  // The reads an open makes: the first N at which failing one still fails it.
  auto reads = [&](const tgatest::TempFile& f) {
    int n = 1;
    for (;; ++n) {
      host().faults.failReadAt = n;
      // Read continue asks about aborting before every row; read start never.
      bool continuing = false;
      host().abortHook = [&] {
        continuing = true;
        return false;
      };
      tgahost::Document doc;
      const int16_t result = Open(f, 0, &doc);
      if (result == ResultOk) break;
      // Read start calls every failure cannot-read; read continue keeps the
      // utility library's code for the failed read.
      EXPECT_EQ(result, continuing ? PluginLibIoError : ResultCannotRead) << "read " << n;
    }
    host().abortHook = nullptr;
    host().faults.failReadAt = 0;
    return n - 1;
  };
  tgahost::Document a, b;
  ASSERT_EQ(Open(*topDown, 0, &a), ResultOk);
  ASSERT_EQ(Open(*bottomUp, 0, &b), ResultOk);
  EXPECT_TRUE(std::equal(a.pixels.begin(), a.pixels.end(), pixels.begin(), pixels.end()));
  EXPECT_TRUE(std::equal(b.pixels.begin(), b.pixels.end(), pixels.begin(), pixels.end()));
  const int topDownReads = reads(*topDown);
  EXPECT_GT(topDownReads, 100);
  EXPECT_EQ(topDownReads, reads(*bottomUp));
}

// Vector code only where the processor has the instructions and the system
// saves their registers.
TEST(Kernels, TheLevelNeedsTheSystemToSaveTheRegisters) {
  struct Row {
    const char* what;
    targa::ProcessorFacts facts;
    KernelLevel level;
  };
  auto facts = [](bool ssse3, bool avx2, bool osxsave, uint64_t xcr0, bool system) {
    targa::ProcessorFacts f;
    f.sse2 = true;
    f.ssse3 = ssse3;
    f.avx = f.avx2 = avx2;
    f.osxsave = osxsave;
    f.xcr0 = xcr0;
    f.systemSavesSse = system;
    return f;
  };
  const Row rows[] = {
      {"no SSSE3", facts(false, false, false, 0, true), KernelLevel::Plain},
      {"SSSE3, a system that saves SSE", facts(true, false, false, 0, true), KernelLevel::Ssse3},
      {"SSSE3, a system that does not", facts(true, true, true, 7, false), KernelLevel::Plain},
      {"XSAVE without the SSE state", facts(true, true, true, 0, true), KernelLevel::Plain},
      {"XSAVE of SSE only", facts(true, true, true, 3, true), KernelLevel::Ssse3},
      {"XSAVE of SSE and AVX", facts(true, true, true, 7, true), KernelLevel::Avx2},
      {"AVX state saved, no AVX2", facts(true, false, true, 7, true), KernelLevel::Ssse3},
      {"AVX2 without XSAVE", facts(true, true, false, 7, true), KernelLevel::Ssse3},
  };
  for (const Row& r : rows) EXPECT_EQ(targa::ChooseKernelLevel(r.facts), r.level) << r.what;
  targa::ProcessorFacts noSse2 = facts(true, true, true, 7, true);
  noSse2.sse2 = false;
  EXPECT_EQ(targa::ChooseKernelLevel(noSse2), KernelLevel::Plain);
}

TEST(Kernels, ShortPacketsStopBeforeTheEnds) {
  // 70 raw 1-pixel packets: the vector loop must leave the last ones, within
  // 65 bytes of the input's end or 64 of the row's, to the caller.
  std::vector<uint8_t> in;
  for (int i = 0; i < 70; ++i) {
    in.push_back(0);
    in.push_back(static_cast<uint8_t>(i));
  }
  AtEveryLevel([&](KernelLevel) {
    std::vector<uint8_t> row(70 + 64, kGuard);
    size_t pos = 0;
    uint32_t filled = 0;
    targa::DecodeShortPackets(1, in.data(), in.size(), &pos, row.data(), 70, &filled);
    EXPECT_LE(filled, 70u);
    EXPECT_EQ(pos, 2 * size_t{filled});
    for (uint32_t i = 0; i < filled; ++i) EXPECT_EQ(row[i], i);
    for (size_t i = 70; i < row.size(); ++i) EXPECT_EQ(row[i], kGuard);
  });
}

// ---- the host's batch copy ---------------------------------------------------

template <class F>
void AtEveryCopyLevel(F body) {
  for (int l = 0; l <= static_cast<int>(tgahost::DetectedCopyLevel()); ++l) {
    SCOPED_TRACE("copy level " + std::to_string(l));
    tgahost::LimitCopyLevel(static_cast<tgahost::CopyLevel>(l));
    body();
  }
  tgahost::LimitCopyLevel(tgahost::CopyLevel::Ssse3);
}

TEST(Kernels, BatchCopiesMatchPlainAtEveryOffset) {
  const auto from = RandomBytes(4 * 8192 + 64, 7);
  AtEveryCopyLevel([&] {
    for (size_t offset : {0, 1, 3, 4, 8, 13}) {
      for (size_t pixels : {0, 1, 5, 16, 17, 1365, 1366, 1400, 2047, 8191}) {
        for (int planes : {1, 3, 4}) {
          const size_t bytes = pixels * planes;
          std::vector<uint8_t> to(bytes + offset + 64, kGuard);
          uint8_t* d = to.data() + offset;
          if (planes == 1)
            tgahost::CopyIntoDocument(from.data() + 1, d, bytes);
          else if (planes == 3)
            tgahost::SwapIntoDocument24(from.data() + 1, d, pixels);
          else
            tgahost::SwapIntoDocument32(from.data() + 1, d, pixels);
          for (size_t i = 0; i < offset; ++i) ASSERT_EQ(to[i], kGuard);
          for (size_t i = offset + bytes; i < to.size(); ++i) ASSERT_EQ(to[i], kGuard);
          for (size_t p = 0; p < pixels; ++p) {
            const uint8_t* s = from.data() + 1 + p * planes;
            const uint8_t* o = d + p * planes;
            if (planes == 1) {
              ASSERT_EQ(o[0], s[0]);
            } else {
              ASSERT_EQ(o[0], s[2]) << planes << " planes, " << pixels << " pixels, at " << p;
              ASSERT_EQ(o[1], s[1]);
              ASSERT_EQ(o[2], s[0]);
              if (planes == 4) {
                ASSERT_EQ(o[3], s[3]);
              }
            }
          }
        }
      }
    }
  });
}

}  // namespace
