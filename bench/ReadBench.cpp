// Opening and saving TGA files end to end, ours against stb_image and FFmpeg's
// TGA codec, with a memcpy of the picture as the yardstick. Every program does
// the same job under the same conditions (bench/Openers.h); the programs of one
// case are timed in turn, round after round, and the medians compared. Every
// program's picture is compared with the others' before the timing, and its
// digest after every timed round: a difference fails the run.
//
//   bench_read [--dir DIR] [--size WxH] [--rounds N] [--only TEXT] [--manifest FILE]
//              [--regime editor|warm|both] [--no-save] [--no-open] [--no-floor]
//              [--no-decoder]
//   bench_read --write-files [--size WxH]   (the module's own files; prints a manifest)
//   bench_read --memory FILE --impl ours|stb|ffmpeg   (one open: its peak memory)
//   bench_read --callgrind CASE --impl ours|stb|ffmpeg [--repeat N] [--regime editor]
//              (one warm open, or N, for callgrind or a profiler)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <valgrind/callgrind.h>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "bench/BenchFiles.h"
#include "bench/Openers.h"
#include "bench/StbImage.h"
#include "host/BatchCopy.h"
#include "host/Host.h"
#include "plugin/targa/PixelKernels.h"
#include "plugin/targa/TargaCodec.h"

namespace {

struct Case {
  std::string name;  // kind-coding-content[-encoder[-orientation]]
  std::string path;
  std::string kind;     // gray8, indexed, rgb16, rgb24, rgb32
  size_t pictureBytes;  // the host's picture: rows x columns x planes
  bench::PacketStats packets;
  double peakMiB[3] = {};  // ours, stb_image, FFmpeg: one open in a fresh process
};

tgahost::Module* gModule = nullptr;
std::string gSelf;  // this program, for the memory measurements

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One program of a comparison: `run` is timed, `after` is not; `after`
// returns false when the output of the round was wrong.
struct Program {
  std::string name;
  std::function<bool()> run;
  std::function<bool()> after;
  std::vector<double> seconds;
  int wrong = 0;
};

// Round after round, every program once, in an order shuffled anew each
// round, so that no program always follows the same one; returns false when a
// program fails. Outputs are checked after each round, outside the timing;
// a wrong output fails the measurement once every round has run.
bool Measure(std::vector<Program>& programs, int rounds) {
  std::mt19937 random(12345);
  std::vector<size_t> order(programs.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(order.begin(), order.end(), random);
    for (size_t k : order) {
      Program& p = programs[k];
      const double start = Now();
      const bool ok = p.run();
      p.seconds.push_back(Now() - start);
      if (!ok) {
        std::fprintf(stderr, "bench_read: %s failed\n", p.name.c_str());
        return false;
      }
      if (p.after && !p.after()) ++p.wrong;
    }
  }
  bool right = true;
  for (const Program& p : programs)
    if (p.wrong != 0) {
      std::fprintf(stderr, "bench_read: %s: %d of %d rounds delivered another picture\n",
                   p.name.c_str(), p.wrong, rounds);
      right = false;
    }
  return right;
}

// A memcpy of `bytes` between two blocks touched beforehand.
struct Yardstick {
  explicit Yardstick(size_t bytes) : from(bytes, 1), to(bytes, 0) {}
  bool Copy() {
    std::memcpy(to.data(), from.data(), from.size());
    asm volatile("" : : "r"(to.data()) : "memory");
    return true;
  }
  std::vector<uint8_t> from, to;
};

// A 64-bit digest of a picture (and its palette): four multiply-xor lanes.
uint64_t Digest(const uint8_t* p, size_t n, const uint8_t* palette) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t lane[4] = {1, 2, 3, 4};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (int k = 0; k < 4; ++k) {
      uint64_t w;
      std::memcpy(&w, p + i + 8 * k, 8);
      lane[k] = (lane[k] ^ w) * kMul;
      lane[k] ^= lane[k] >> 29;
    }
  uint64_t h = n;
  for (; i < n; ++i) h = (h ^ p[i]) * kMul;
  if (palette != nullptr)
    for (int j = 0; j < 768; ++j) h = (h ^ palette[j]) * kMul;
  for (uint64_t l : lane) h = (h ^ l) * kMul;
  return h ^ (h >> 31);
}

uint64_t DigestOf(const bench::Opener& o) {
  return Digest(o.Picture(), o.PictureBytes(), o.Palette());
}

std::string KindOf(const std::string& path, size_t* pictureBytes) {
  uint8_t h[18] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  const size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (n != sizeof h) return "";
  const int type = h[2] >= 9 ? h[2] - 8 : h[2];
  const size_t pixels = static_cast<size_t>(h[12] | h[13] << 8) * (h[14] | h[15] << 8);
  const int depth = h[16];
  const char* kind = type == 3     ? "gray8"
                     : type == 1   ? "indexed"
                     : depth == 16 ? "rgb16"
                     : depth == 24 ? "rgb24"
                                   : "rgb32";
  *pictureBytes = pixels * (depth == 32 ? 4 : type == 2 ? 3 : 1);
  return kind;
}

// The cases: the module's own files of every kind, noise and flat (written
// here), or the files a manifest names (NAME <tab> PATH per line).
std::vector<Case> Cases(const std::string& dir, int width, int height, const std::string& only,
                        const std::string& manifest) {
  std::vector<std::pair<std::string, std::string>> files;
  if (manifest.empty()) {
    for (const bench::Kind& kind : bench::ReadKinds())
      for (bool rle : {false, true})
        for (bench::Content content : {bench::Content::Noise, bench::Content::Flat}) {
          if (!rle && content == bench::Content::Flat) continue;  // raw rows read alike
          const std::string name = std::string(kind.name) + (rle ? "-rle" : "-raw") +
                                   (content == bench::Content::Noise ? "-noise" : "-flat") +
                                   "-ours";
          if (!only.empty() && name.find(only) == std::string::npos) continue;
          files.push_back({name, bench::EnsureFile(dir, kind, rle, content, width, height)});
        }
  } else {
    std::FILE* f = std::fopen(manifest.c_str(), "r");
    if (f == nullptr) {
      std::fprintf(stderr, "bench_read: cannot read %s\n", manifest.c_str());
      return {};
    }
    char line[4096];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      std::string l(line);
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
      const size_t tab = l.find('\t');
      if (tab == std::string::npos) continue;
      const std::string name = l.substr(0, tab);
      if (!only.empty() && name.find(only) == std::string::npos) continue;
      files.push_back({name, l.substr(tab + 1)});
    }
    std::fclose(f);
  }
  std::vector<Case> cases;
  for (const auto& [name, path] : files) {
    Case c;
    c.name = name;
    c.path = path;
    c.kind = KindOf(path, &c.pictureBytes);
    if (c.kind.empty() || !bench::ScanPackets(path, &c.packets)) {
      std::fprintf(stderr, "bench_read: cannot read %s\n", path.c_str());
      return {};
    }
    cases.push_back(c);
  }
  return cases;
}

bench::Regime RegimeOf(const std::string& name) {
  return name == "editor" ? bench::Regime::Editor : bench::Regime::Warm;
}

std::unique_ptr<bench::Opener> MakeOpener(const std::string& impl, bench::Regime regime) {
  if (impl == "stb") return bench::MakeStb(regime);
  if (impl == "ffmpeg") return bench::MakeFfmpeg(regime);
  return bench::MakeOurs(gModule, regime);
}

// ---- every program delivers the same picture ----------------------------------

// FFmpeg is the reference: gray and colour byte for byte (16-bit too, its
// 5-bit values widened as ours are), indexed pictures as indices plus palette
// (ours holds 255 - v where the file holds v, with the table mirrored to
// match). stb_image: gray and colour byte for byte, except 16-bit pixels,
// whose 5-bit values it widens by another rounding (at most 1 apart), and
// indexed pictures, which it delivers as colours: each pixel's colour through
// our palette.
bool SamePictures(const Case& c, const bench::Opener& ours, const bench::Opener& stb,
                  const bench::Opener& ffmpeg, std::string* why) {
  const uint8_t* o = ours.Picture();
  const size_t n = ours.PictureBytes();
  if (n != c.pictureBytes) {
    *why = "ours delivered " + std::to_string(n) + " bytes";
    return false;
  }
  if (c.kind == "indexed") {
    const uint8_t* f = ffmpeg.Picture();
    const uint8_t* ourPalette = ours.Palette();
    const uint8_t* theirPalette = ffmpeg.Palette();
    if (ffmpeg.PictureBytes() != n || ourPalette == nullptr || theirPalette == nullptr) {
      *why = "FFmpeg delivered no indices plus palette of our size";
      return false;
    }
    bool used[256] = {};
    for (size_t i = 0; i < n; ++i) {
      if (o[i] != 255 - f[i]) {
        *why = "FFmpeg's index differs at byte " + std::to_string(i);
        return false;
      }
      used[f[i]] = true;
    }
    for (int v = 0; v < 256; ++v)
      if (used[v] && std::memcmp(ourPalette + 3 * (255 - v), theirPalette + 3 * v, 3) != 0) {
        *why = "FFmpeg's palette differs at index " + std::to_string(v);
        return false;
      }
    const uint8_t* s = stb.Picture();
    if (stb.PictureBytes() != 3 * n) {
      *why = "stb_image delivered " + std::to_string(stb.PictureBytes()) + " bytes";
      return false;
    }
    for (size_t i = 0; i < n; ++i)
      if (std::memcmp(ourPalette + 3 * o[i], s + 3 * i, 3) != 0) {
        *why = "stb_image's colour differs at pixel " + std::to_string(i);
        return false;
      }
    return true;
  }
  if (ffmpeg.PictureBytes() != n || std::memcmp(o, ffmpeg.Picture(), n) != 0) {
    *why = "FFmpeg's picture differs";
    return false;
  }
  if (stb.PictureBytes() != n) {
    *why = "stb_image delivered " + std::to_string(stb.PictureBytes()) + " bytes";
    return false;
  }
  const uint8_t* s = stb.Picture();
  const int tolerance = c.kind == "rgb16" ? 1 : 0;
  for (size_t i = 0; i < n; ++i)
    if (std::abs(int{o[i]} - int{s[i]}) > tolerance) {
      *why = "stb_image's picture differs at byte " + std::to_string(i);
      return false;
    }
  return true;
}

// ---- peak memory ------------------------------------------------------------------

// VmRSS or VmHWM of this process, in KiB.
long StatusKib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, field, length) == 0 && line[length] == ':')
      value = std::atol(line + length + 1);
  std::fclose(f);
  return value;
}

// One open in this (fresh) process: what it needed above what the process
// held before, the most resident at once.
int MeasureOneOpen(const std::string& path, const std::string& impl) {
  auto o = MakeOpener(impl, bench::Regime::Editor);
  const long before = StatusKib("VmRSS");
  const bool ok = o->Open(path);
  const long peak = StatusKib("VmHWM");
  std::printf("peak-kib %ld\n", ok ? peak - before : -1);
  return ok ? 0 : 1;
}

// Each program's peak for one open of the case's file, each in a process of
// its own.
bool MeasurePeaks(Case& c) {
  const char* impls[] = {"ours", "stb", "ffmpeg"};
  for (int k = 0; k < 3; ++k) {
    const std::string command = "'" + gSelf + "' --memory '" + c.path + "' --impl " + impls[k];
    std::FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return false;
    long kib = -1;
    char line[256];
    while (std::fgets(line, sizeof line, p) != nullptr) std::sscanf(line, "peak-kib %ld", &kib);
    if (pclose(p) != 0 || kib < 0) {
      std::fprintf(stderr, "bench_read: %s cannot open %s\n", impls[k], c.path.c_str());
      return false;
    }
    c.peakMiB[k] = kib / 1024.0;
  }
  return true;
}

// The raw open of the same picture by our reader: the same encoder and
// orientation where there is one, else the module's own raw file of it.
const Case* RawTwin(const std::vector<Case>& cases, const Case& c) {
  if (c.name.find("-rle-") == std::string::npos) return nullptr;
  std::string twin = c.name;
  twin.replace(twin.find("-rle-"), 5, "-raw-");
  for (const Case& other : cases)
    if (other.name == twin) return &other;
  const size_t content = twin.find('-', twin.find("-raw-") + 5);
  const std::string prefix = twin.substr(0, content);
  for (const Case& other : cases)
    if (other.name == prefix || other.name == prefix + "-ours") return &other;
  return nullptr;
}

std::string PacketCells(const bench::PacketStats& s) {
  if (!s.runLength) return "raw | - | -";
  char text[96];
  std::snprintf(text, sizeof text, "%.1f | %.1f | %.1f",
                s.packets ? double(s.pixels) / s.packets : 0.0,
                s.rawPackets ? double(s.rawPixels) / s.rawPackets : 0.0,
                s.runPackets ? double(s.runPixels) / s.runPackets : 0.0);
  return text;
}

int RunOpens(std::vector<Case>& cases, const std::vector<std::string>& regimes, int rounds) {
  struct Row {
    double ours, stb, ffmpeg, memcpy;
  };
  for (Case& c : cases)
    if (!MeasurePeaks(c)) return 1;
  std::vector<std::string> notes;
  for (const std::string& regimeName : regimes) {
    const bench::Regime regime = RegimeOf(regimeName);
    std::vector<Row> rows;
    for (const Case& c : cases) {
      auto ours = bench::MakeOurs(gModule, regime);
      auto stb = bench::MakeStb(regime);
      auto ffmpeg = bench::MakeFfmpeg(regime);
      Yardstick yardstick(c.pictureBytes);
      // One open each before the timing: the page cache holds the file, the
      // contexts and kept blocks are in place, and the pictures are compared.
      for (bench::Opener* o : {ours.get(), stb.get(), ffmpeg.get()}) {
        if (!o->Open(c.path)) {
          std::fprintf(stderr, "bench_read: cannot open %s\n", c.path.c_str());
          return 1;
        }
      }
      std::string why;
      if (!SamePictures(c, *ours, *stb, *ffmpeg, &why)) {
        std::fprintf(stderr, "bench_read: %s: %s\n", c.name.c_str(), why.c_str());
        return 1;
      }
      if (stb->PictureBytes() != ours->PictureBytes()) {
        char note[160];
        std::snprintf(note, sizeof note,
                      "%s: stb_image delivers R, G, B, %.2f times our bytes (indices); its "
                      "MB/s are of our picture's bytes too",
                      c.kind.c_str(), double(stb->PictureBytes()) / ours->PictureBytes());
        if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
      }
      const uint64_t expected[3] = {DigestOf(*ours), DigestOf(*stb), DigestOf(*ffmpeg)};
      for (bench::Opener* o : {ours.get(), stb.get(), ffmpeg.get()}) o->Release();
      std::vector<Program> programs;
      auto add = [&](const char* name, bench::Opener* o, uint64_t digest) {
        programs.push_back({name,
                            [o, &c] { return o->Open(c.path); },
                            [o, digest] {
                              const bool same = DigestOf(*o) == digest;
                              o->Release();
                              return same;
                            },
                            {}});
      };
      add("ours", ours.get(), expected[0]);
      add("stb", stb.get(), expected[1]);
      add("ffmpeg", ffmpeg.get(), expected[2]);
      programs.push_back({"memcpy", [&yardstick] { return yardstick.Copy(); }, nullptr, {}});
      if (!Measure(programs, rounds)) {
        std::fprintf(stderr, "bench_read: %s: wrong output\n", c.name.c_str());
        return 1;
      }
      auto rate = [&](size_t i) { return c.pictureBytes / Median(programs[i].seconds) / 1e6; };
      rows.push_back({rate(0), rate(1), rate(2), rate(3)});
      std::fprintf(stderr, "  %s %s: ours %.0f, stb %.0f, ffmpeg %.0f, memcpy %.0f MB/s\n",
                   regimeName.c_str(), c.name.c_str(), rows.back().ours, rows.back().stb,
                   rows.back().ffmpeg, rows.back().memcpy);
    }
    std::printf(
        "\nOpening, %s regime: MB/s of the host's picture bytes, medians of %d rounds, every "
        "round's output checked\n",
        regimeName.c_str(), rounds);
    std::printf(
        "| case | px/packet | raw packet px | run packet px | ours | stb_image | FFmpeg | memcpy | "
        "ours/best peer | ours/memcpy | ours/our raw open | peak MiB ours | stb_image | FFmpeg "
        "|\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const Row& r = rows[i];
      const double best = std::max(r.stb, r.ffmpeg);
      char twin[16] = "-";
      if (const Case* raw = RawTwin(cases, c))
        std::snprintf(twin, sizeof twin, "%.2f", r.ours / rows[raw - cases.data()].ours);
      std::printf(
          "| %s | %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f | %s | %.0f | %.0f | %.0f |\n",
          c.name.c_str(), PacketCells(c.packets).c_str(), r.ours, r.stb, r.ffmpeg, r.memcpy,
          r.ours / best, r.ours / r.memcpy, twin, c.peakMiB[0], c.peakMiB[1], c.peakMiB[2]);
    }
    for (const std::string& note : notes) std::printf("\nNote: %s.\n", note.c_str());
    std::fflush(stdout);
  }
  return 0;
}

// The run-length decoder alone against a plain copy of the same bytes: the
// file's image data in memory (read once, outside the timing), every row
// decoded into a 1 MiB batch that rows cycle through, as the module decodes
// into the host's batch; the copy moves the same image data into the same
// rows. Uses the decoder this program is built with (the module's code).
int RunDecoder(const std::vector<Case>& cases, int rounds) {
  bool header = false;
  for (const Case& c : cases) {
    if (!c.packets.runLength) continue;
    uint8_t h[18] = {};
    std::FILE* f = std::fopen(c.path.c_str(), "rb");
    if (f == nullptr || std::fread(h, 1, sizeof h, f) != sizeof h) return 1;
    std::fclose(f);
    const unsigned b = h[16] / 8u;
    const uint32_t width = h[12] | h[13] << 8, rows = h[14] | h[15] << 8;
    const size_t start = 18u + h[0] + (h[1] == 1 ? (h[7] + 7u) / 8 * (h[5] | h[6] << 8) : 0u);
    uint8_t* file = nullptr;
    size_t capacity = 0;
    const int64_t size = bench::ReadWholeFile(c.path, &file, &capacity, 0);
    if (size < 0 || static_cast<size_t>(size) < start) return 1;
    const uint8_t* in = file + start;
    const size_t inSize = static_cast<size_t>(size) - start;
    const uint32_t rowBytes = width * b;
    const uint32_t batchRows = std::max<uint32_t>(1, 1048576 / rowBytes);
    std::vector<uint8_t> batch(static_cast<size_t>(batchRows) * rowBytes), carry(127 * b);
    std::vector<uint8_t> scratch(targa::kDecodeScratchBytes);
    const bool indexed = (h[2] & 7) == 1;
    auto decode = [&] {
      uint32_t fill = 0;
      size_t consumed = 0;
      for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* row = batch.data() + static_cast<size_t>(r % batchRows) * rowBytes;
        uint8_t* two = targa::DecodeScratchHelps(b, rowBytes) ? scratch.data() : nullptr;
        if (targa::DecodeRunLengthRowInto(in, inSize, &consumed, row, rowBytes, b, carry.data(),
                                          &fill, indexed && b == 1, two) != targa::RleStatus::Done)
          return false;
      }
      return true;
    };
    auto copy = [&] {
      size_t done = 0;
      for (uint32_t r = 0; done < inSize; ++r) {
        const size_t n = std::min<size_t>(rowBytes, inSize - done);
        std::memcpy(batch.data() + static_cast<size_t>(r % batchRows) * rowBytes, in + done, n);
        done += n;
      }
      asm volatile("" : : "r"(batch.data()) : "memory");
      return true;
    };
    std::vector<Program> programs;
    programs.push_back({"decode", decode, nullptr, {}});
    programs.push_back({"copy", copy, nullptr, {}});
    if (!Measure(programs, rounds)) return 1;
    bench::FreePicture(file);
    if (!header) {
      std::printf(
          "\nThe run-length decoder alone against a copy of the same bytes (from memory into a "
          "1 MiB batch): ms, medians of %d rounds\n| case | px/packet | raw packet px | run "
          "packet px | image data MB | decode | copy | decode / copy (time) |\n"
          "|---|---|---|---|---|---|---|---|\n",
          rounds);
      header = true;
    }
    const double d = Median(programs[0].seconds) * 1e3, k = Median(programs[1].seconds) * 1e3;
    std::printf("| %s | %s | %.1f | %.2f | %.2f | %.2f |\n", c.name.c_str(),
                PacketCells(c.packets).c_str(), inSize / 1e6, d, k, d / k);
    std::fflush(stdout);
  }
  return 0;
}

// The complement of `n` bytes stored around the caches, as the host's batch
// copy stores (the floor's one pass for indexed pictures).
void ComplementStreaming(const uint8_t* from, uint8_t* to, size_t n) {
  size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15u)) & 15u;
  if (head > n) head = n;
  targa::ComplementBytes(from, to, head);
  size_t i = head;
#if defined(__SSE2__)
  const __m128i ones = _mm_set1_epi8(-1);
  for (; i + 16 <= n; i += 16)
    _mm_stream_si128(
        reinterpret_cast<__m128i*>(to + i),
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), ones));
  _mm_sfence();
#endif
  targa::ComplementBytes(from + i, to + i, n - i);
}

// The floor of this interface for raw 8-bit files: the module's reads, as it
// makes them (15872 bytes at a time, into the stream's two buffers for gray
// rows, straight into memory for indexed data), and one pass into the
// picture (a copy; for indexed pictures the complement), rows placed as the
// file's orientation says. Measured side by side with the programs' opens,
// the picture new per open in the editor regime and kept when warm.
class Floor {
 public:
  Floor(const Case& c, bench::Regime regime) : regime_(regime) {
    uint8_t h[18] = {};
    std::FILE* f = std::fopen(c.path.c_str(), "rb");
    if (f != nullptr) {
      ok_ = std::fread(h, 1, sizeof h, f) == sizeof h;
      std::fclose(f);
    }
    width_ = static_cast<size_t>(h[12] | h[13] << 8);
    height_ = static_cast<size_t>(h[14] | h[15] << 8);
    bottomUp_ = (h[17] & 0x20) == 0;
    indexed_ = (h[2] & 7) == 1;
    dataOffset_ = 18u + h[0] + (h[1] == 1 ? (h[7] + 7u) / 8 * (h[5] | h[6] << 8) : 0u);
    path_ = c.path;
    if (indexed_) coded_ = bench::AllocatePicture(width_ * height_ + kPiece);
    if (regime_ == bench::Regime::Warm) picture_ = bench::AllocatePicture(width_ * height_);
  }
  ~Floor() {
    if (coded_ != nullptr) bench::FreePicture(coded_);
    if (picture_ != nullptr) bench::FreePicture(picture_);
  }
  bool Open() {
    if (!ok_) return false;
    if (regime_ == bench::Regime::Editor) picture_ = bench::AllocatePicture(width_ * height_);
    const int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // The stream's reads are aligned to its buffer's size from the file's start.
    const size_t total = width_ * height_;
    bool ok = lseek(fd, 0, SEEK_SET) == 0;
    size_t fileAt = 0;  // file offset of the next read
    size_t done = 0;    // image bytes placed
    size_t k = 0;
    while (ok && done < total) {
      uint8_t* to = indexed_ ? coded_ + (fileAt < dataOffset_ ? 0 : fileAt - dataOffset_)
                             : buffers_ + (k++ % 2) * kPiece;
      uint8_t* into = indexed_ && fileAt < dataOffset_ ? buffers_ : to;
      const ssize_t n = read(fd, into, kPiece);
      if (n <= 0) break;
      const size_t begin = fileAt < dataOffset_ ? dataOffset_ - fileAt : 0;
      fileAt += static_cast<size_t>(n);
      if (begin >= static_cast<size_t>(n)) continue;
      size_t length = static_cast<size_t>(n) - begin;
      if (length > total - done) length = total - done;
      if (indexed_ && into == buffers_) std::memcpy(coded_, buffers_ + begin, length);
      if (!indexed_) Place(into + begin, done, length);
      done += length;
    }
    close(fd);
    if (indexed_ && done == total) Place(coded_, 0, total);
    return ok && done == total;
  }
  void Release() {
    if (regime_ == bench::Regime::Editor && picture_ != nullptr) {
      bench::FreePicture(picture_);
      picture_ = nullptr;
    }
  }

 private:
  static constexpr size_t kPiece = 15872;
  // `length` image bytes from image offset `at` into their rows.
  void Place(const uint8_t* from, size_t at, size_t length) {
    while (length > 0) {
      const size_t row = at / width_, column = at % width_;
      size_t piece = width_ - column;
      if (piece > length) piece = length;
      uint8_t* to = picture_ + (bottomUp_ ? height_ - 1 - row : row) * width_ + column;
      if (indexed_)
        ComplementStreaming(from, to, piece);
      else
        tgahost::CopyIntoDocument(from, to, piece);
      from += piece;
      at += piece;
      length -= piece;
    }
  }
  bench::Regime regime_;
  std::string path_;
  size_t width_ = 0, height_ = 0, dataOffset_ = 0;
  bool bottomUp_ = true, indexed_ = false, ok_ = false;
  uint8_t* coded_ = nullptr;
  uint8_t* picture_ = nullptr;
  alignas(64) uint8_t buffers_[2 * kPiece];
};

int RunFloor(const std::vector<Case>& cases, const std::vector<std::string>& regimes, int rounds) {
  for (const std::string& regimeName : regimes) {
    const bench::Regime regime = RegimeOf(regimeName);
    bool header = false;
    for (const Case& c : cases) {
      if (c.packets.runLength || (c.kind != "gray8" && c.kind != "indexed")) continue;
      if (!header) {
        std::printf(
            "\nRaw 8-bit files against the floor of this interface (the module's reads and one "
            "pass into the picture), %s regime: ms per open, medians of %d rounds\n",
            regimeName.c_str(), rounds);
        std::printf(
            "| case | floor | ours | stb_image | FFmpeg | ours / floor (time) | best peer / floor "
            "(time) | ours / best peer (speed) |\n|---|---|---|---|---|---|---|---|\n");
        header = true;
      }
      auto floor = std::make_unique<Floor>(c, regime);
      auto ours = bench::MakeOurs(gModule, regime);
      auto stb = bench::MakeStb(regime);
      auto ffmpeg = bench::MakeFfmpeg(regime);
      for (bench::Opener* o : {ours.get(), stb.get(), ffmpeg.get()}) {
        if (!o->Open(c.path)) return 1;
        o->Release();
      }
      if (!floor->Open()) return 1;
      floor->Release();
      std::vector<Program> programs;
      programs.push_back({"floor",
                          [&] { return floor->Open(); },
                          [&] {
                            floor->Release();
                            return true;
                          },
                          {}});
      for (bench::Opener* o : {ours.get(), stb.get(), ffmpeg.get()})
        programs.push_back({"open",
                            [o, &c] { return o->Open(c.path); },
                            [o] {
                              o->Release();
                              return true;
                            },
                            {}});
      if (!Measure(programs, rounds)) return 1;
      double ms[4];
      for (int k = 0; k < 4; ++k) ms[k] = Median(programs[k].seconds) * 1e3;
      const double best = std::min(ms[2], ms[3]);
      std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n", c.name.c_str(),
                  ms[0], ms[1], ms[2], ms[3], ms[1] / ms[0], best / ms[0], best / ms[1]);
    }
  }
  std::fflush(stdout);
  return 0;
}

// ---- saving --------------------------------------------------------------------

struct SaveCase {
  std::string name;
  tgahost::Document doc;
  int depth;
  bool rle;
  size_t pictureBytes;
  int stbComponents;  // 0: stb_image_write cannot write this kind
  int ffmpegFormat;   // AV_PIX_FMT_NONE: FFmpeg cannot
};

std::string gSavePath;

struct OursSaver {
  tgahost::Host host{*gModule};
  bool Save(SaveCase& c) {
    const int fd = open(gSavePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    tgahost::ScriptingStore store;
    store.entries.push_back({0x42744470, false, c.depth});
    store.entries.push_back({0x436d7072, true, c.rle ? 1 : 0});
    const int16_t result = host.Save(fd, &c.doc, &store);
    close(fd);
    return result == 0;
  }
};

// stb_image_write takes the document's own layout (gray, RGB, RGBA).
bool SaveStb(SaveCase& c) {
  stbi_write_tga_with_rle = c.rle ? 1 : 0;
  return stbi_write_tga(gSavePath.c_str(), c.doc.columns, c.doc.rows, c.stbComponents,
                        c.doc.pixels.data()) != 0;
}

// The encoder's context, its frame's block and the swscale context are made
// once per case and kept; the document is turned into the encoder's layout
// (B, G, R; B, G, R, A; 5-5-5; a palette of the tables) inside the timing,
// as our save turns it into the file's.
class FfmpegSaver {
 public:
  explicit FfmpegSaver(SaveCase& c) : c_(c) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_TARGA);
    context_ = avcodec_alloc_context3(codec);
    context_->width = c.doc.columns;
    context_->height = c.doc.rows;
    context_->pix_fmt = static_cast<AVPixelFormat>(c.ffmpegFormat);
    context_->time_base = {1, 25};
    context_->thread_count = 1;
    av_opt_set_int(context_->priv_data, "rle", c.rle ? 1 : 0, 0);
    ok_ = avcodec_open2(context_, codec, nullptr) == 0;
    frame_ = av_frame_alloc();
    frame_->format = c.ffmpegFormat;
    frame_->width = c.doc.columns;
    frame_->height = c.doc.rows;
    const int bpp = c.ffmpegFormat == AV_PIX_FMT_BGRA       ? 4
                    : c.ffmpegFormat == AV_PIX_FMT_BGR24    ? 3
                    : c.ffmpegFormat == AV_PIX_FMT_RGB555LE ? 2
                                                            : 1;
    frame_->linesize[0] = c.doc.columns * bpp;
    if (bpp > 1) {
      block_ = bench::AllocatePicture(static_cast<size_t>(frame_->linesize[0]) * c.doc.rows);
      frame_->data[0] = block_;
    } else {
      frame_->data[0] = c.doc.pixels.data();  // gray and indices as they are
    }
    if (c.ffmpegFormat == AV_PIX_FMT_PAL8) {
      frame_->data[1] = reinterpret_cast<uint8_t*>(palette_);
      frame_->linesize[1] = 1024;
    }
    packet_ = av_packet_alloc();
  }
  ~FfmpegSaver() {
    av_packet_free(&packet_);
    frame_->data[0] = nullptr;
    frame_->data[1] = nullptr;
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
    sws_freeContext(sws_);
    if (block_ != nullptr) bench::FreePicture(block_);
  }
  bool Save() {
    const tgahost::Document& d = c_.doc;
    if (c_.ffmpegFormat == AV_PIX_FMT_PAL8) {
      for (int i = 0; i < 256; ++i)
        palette_[i] = 0xFF000000u | (d.red[i] << 16) | (d.green[i] << 8) | d.blue[i];
    } else if (block_ != nullptr) {
      const AVPixelFormat from = d.planes == 4 ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
      sws_ = sws_getCachedContext(sws_, d.columns, d.rows, from, d.columns, d.rows,
                                  static_cast<AVPixelFormat>(c_.ffmpegFormat), SWS_POINT, nullptr,
                                  nullptr, nullptr);
      const uint8_t* in[4] = {d.pixels.data(), nullptr, nullptr, nullptr};
      const int inStride[4] = {d.columns * d.planes, 0, 0, 0};
      if (sws_ == nullptr ||
          sws_scale(sws_, in, inStride, 0, d.rows, frame_->data, frame_->linesize) != d.rows)
        return false;
    }
    bool ok = ok_ && avcodec_send_frame(context_, frame_) == 0 &&
              avcodec_receive_packet(context_, packet_) == 0;
    if (ok) {
      const int fd = open(gSavePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      ok = write(fd, packet_->data, static_cast<size_t>(packet_->size)) == packet_->size;
      close(fd);
    }
    av_packet_unref(packet_);
    return ok;
  }

 private:
  SaveCase& c_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  uint8_t* block_ = nullptr;
  uint32_t palette_[256] = {};
  bool ok_ = false;
};

// What a decoder must find in a saved file: the document's gray levels or
// colours (each index through the tables), 16-bit files' colours cut to 5
// bits and widened again, the fourth plane where the file has one (opaque
// when the document had none).
std::vector<uint8_t> SavedPicture(const SaveCase& c) {
  const tgahost::Document& d = c.doc;
  const size_t n = static_cast<size_t>(d.columns) * d.rows;
  if (d.mode == 1) return std::vector<uint8_t>(d.pixels.begin(), d.pixels.end());
  const int planes = c.depth == 32 ? 4 : 3;
  std::vector<uint8_t> out(n * planes);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* o = &out[i * planes];
    if (d.mode == 2) {
      const uint8_t v = d.pixels[i];
      o[0] = d.red[v];
      o[1] = d.green[v];
      o[2] = d.blue[v];
      continue;
    }
    const uint8_t* p = &d.pixels[i * d.planes];
    for (int k = 0; k < 3; ++k) o[k] = c.depth == 16 ? targa::Expand5(p[k] >> 3) : p[k];
    if (planes == 4) o[3] = d.planes == 4 ? p[3] : 255;
  }
  return out;
}

// Decodes the file just written (FFmpeg's decoder) and compares it.
bool SavedRight(bench::Opener& decoder, const std::vector<uint8_t>& expected) {
  if (!decoder.Open(gSavePath)) return false;
  bool same;
  if (const uint8_t* palette = decoder.Palette()) {
    same = decoder.PictureBytes() * 3 == expected.size();
    const uint8_t* v = decoder.Picture();
    for (size_t i = 0; same && i < decoder.PictureBytes(); ++i)
      same = std::memcmp(palette + 3 * v[i], &expected[3 * i], 3) == 0;
  } else {
    same = decoder.PictureBytes() == expected.size() &&
           std::memcmp(decoder.Picture(), expected.data(), expected.size()) == 0;
  }
  decoder.Release();
  return same;
}

std::vector<std::unique_ptr<SaveCase>> SaveCases(int width, int height, const std::string& only) {
  std::vector<std::unique_ptr<SaveCase>> cases;
  struct Kind {
    const char* name;
    int16_t mode;
    int planes, depth;
  };
  const Kind kinds[] = {{"gray8", 1, 1, 8},     {"indexed", 2, 1, 8},   {"rgb16-3p", 3, 3, 16},
                        {"rgb16-4p", 3, 4, 16}, {"rgb24-3p", 3, 3, 24}, {"rgb24-4p", 3, 4, 24},
                        {"rgb32-3p", 3, 3, 32}, {"rgb32-4p", 3, 4, 32}};
  for (bench::Content content : {bench::Content::Noise, bench::Content::Flat}) {
    std::vector<uint8_t> picture;
    for (const Kind& k : kinds)
      for (bool rle : {false, true}) {
        auto c = std::make_unique<SaveCase>();
        c->name = std::string("save-") + k.name + (rle ? "-rle" : "-raw") +
                  (content == bench::Content::Noise ? "-noise" : "-flat");
        if (!only.empty() && c->name.find(only) == std::string::npos) continue;
        if (picture.empty()) picture = bench::MakePicture(width, height, content);
        c->depth = k.depth;
        c->rle = rle;
        c->doc.mode = k.mode;
        c->doc.rows = height;
        c->doc.columns = width;
        c->doc.planes = k.planes;
        const size_t n = static_cast<size_t>(width) * height;
        // Room past the end for swscale, which reads a little past its input.
        c->doc.pixels.reserve(n * k.planes + 256);
        c->doc.pixels.resize(n * k.planes);
        for (size_t i = 0; i < n; ++i) {
          const uint8_t* p = &picture[i * 4];
          uint8_t* d = &c->doc.pixels[i * k.planes];
          if (k.planes == 1) {
            d[0] = p[0];
          } else {
            d[0] = p[2];
            d[1] = p[1];
            d[2] = p[0];
            if (k.planes == 4) d[3] = p[3];
          }
        }
        for (int i = 0; i < 256; ++i) {
          c->doc.red[i] = static_cast<uint8_t>(i);
          c->doc.green[i] = static_cast<uint8_t>(255 - i);
          c->doc.blue[i] = static_cast<uint8_t>(i * 7);
        }
        c->pictureBytes = n * k.planes;
        // stb_image_write takes RGB(A) or gray; FFmpeg BGR(A), 5-5-5 or
        // palette indices.
        c->stbComponents =
            (k.mode == 1 || (k.mode == 3 && k.depth != 16 && (k.planes == (k.depth == 32 ? 4 : 3))))
                ? k.planes
                : 0;
        c->ffmpegFormat = k.mode == 1                      ? AV_PIX_FMT_GRAY8
                          : k.mode == 2                    ? AV_PIX_FMT_PAL8
                          : k.depth == 16 && k.planes == 3 ? AV_PIX_FMT_RGB555LE
                          : k.depth == 24 && k.planes == 3 ? AV_PIX_FMT_BGR24
                          : k.depth == 32 && k.planes == 4 ? AV_PIX_FMT_BGRA
                                                           : AV_PIX_FMT_NONE;
        cases.push_back(std::move(c));
      }
  }
  return cases;
}

int RunSaves(int width, int height, int rounds, const std::string& only) {
  auto cases = SaveCases(width, height, only);
  if (cases.empty()) return 0;
  std::printf(
      "\nSaving: MB/s of the host's picture bytes, medians of %d rounds, every round's file "
      "decoded (FFmpeg) and compared\n",
      rounds);
  std::printf(
      "| case | ours | stb_image_write | FFmpeg | memcpy | ours/best peer | ours/memcpy |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  auto decoder = bench::MakeFfmpeg(bench::Regime::Warm);
  for (auto& owned : cases) {
    SaveCase& c = *owned;
    const std::vector<uint8_t> expected = SavedPicture(c);
    OursSaver ours;
    Yardstick yardstick(c.pictureBytes);
    std::unique_ptr<FfmpegSaver> saver;
    std::vector<Program> programs;
    auto check = [&] { return SavedRight(*decoder, expected); };
    programs.push_back({"ours", [&] { return ours.Save(c); }, check, {}});
    if (c.stbComponents != 0) programs.push_back({"stb", [&] { return SaveStb(c); }, check, {}});
    if (c.ffmpegFormat != AV_PIX_FMT_NONE) {
      saver = std::make_unique<FfmpegSaver>(c);
      programs.push_back({"ffmpeg", [&] { return saver->Save(); }, check, {}});
    }
    programs.push_back({"memcpy", [&] { return yardstick.Copy(); }, nullptr, {}});
    if (!Measure(programs, rounds)) {
      std::fprintf(stderr, "bench_read: %s: wrong output\n", c.name.c_str());
      return 1;
    }
    double stb = 0, ffmpeg = 0, oursRate = 0, mem = 0;
    for (const Program& p : programs) {
      const double rate = c.pictureBytes / Median(p.seconds) / 1e6;
      (p.name == "ours"     ? oursRate
       : p.name == "stb"    ? stb
       : p.name == "ffmpeg" ? ffmpeg
                            : mem) = rate;
    }
    auto cell = [](double v) {
      return v > 0 ? std::to_string(static_cast<int>(v + 0.5)) : std::string("-");
    };
    const double best = std::max(stb, ffmpeg);
    char ratio[16] = "-";
    if (best > 0) std::snprintf(ratio, sizeof ratio, "%.2f", oursRate / best);
    std::printf("| %s | %s | %s | %s | %s | %s | %.2f |\n", c.name.c_str(), cell(oursRate).c_str(),
                cell(stb).c_str(), cell(ffmpeg).c_str(), cell(mem).c_str(), ratio, oursRate / mem);
    std::fflush(stdout);
  }
  unlink(gSavePath.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/bench-data";
  int width = 8192, height = 4096, rounds = 7, repeat = 1;
  std::string callgrind, impl = "ours", only, regime = "both", manifest, memory;
  bool opens = true, saves = true, floor = true, writeFiles = false, decoder = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--dir") {
      dir = next();
    } else if (a == "--size") {
      std::sscanf(next().c_str(), "%dx%d", &width, &height);
    } else if (a == "--rounds") {
      rounds = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--only") {
      only = next();
    } else if (a == "--regime") {
      regime = next();
    } else if (a == "--manifest") {
      manifest = next();
    } else if (a == "--write-files") {
      writeFiles = true;
    } else if (a == "--memory") {
      memory = next();
    } else if (a == "--no-save") {
      saves = false;
    } else if (a == "--no-open") {
      opens = false;
    } else if (a == "--no-floor") {
      floor = false;
    } else if (a == "--no-decoder") {
      decoder = false;
    } else if (a == "--callgrind") {
      callgrind = next();
    } else if (a == "--repeat") {
      repeat = std::max(1, std::atoi(next().c_str()));
    } else if (a == "--impl") {
      impl = next();
    } else {
      std::fprintf(stderr, "bench_read: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  mkdir(dir.c_str(), 0755);
  if (writeFiles) {
    for (const Case& c : Cases(dir, width, height, only, ""))
      std::printf("%s\t%s\n", c.name.c_str(), c.path.c_str());
    return 0;
  }
  av_log_set_level(AV_LOG_ERROR);
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) > 0) gSelf = self;
  std::string error;
  auto module = tgahost::Module::Load(tgahost::DefaultModulePath(), &error);
  if (!module) {
    std::fprintf(stderr, "bench_read: %s\n", error.c_str());
    return 1;
  }
  gModule = module.get();
  if (!memory.empty()) return MeasureOneOpen(memory, impl);

  if (!callgrind.empty()) {
    // Warm: the contexts, the file's buffer and the picture are in place
    // before the count starts, for every program alike.
    for (const Case& c : Cases(dir, width, height, callgrind, manifest)) {
      if (c.name != callgrind) continue;
      const bench::Regime r = RegimeOf(regime);
      std::unique_ptr<bench::Opener> o = MakeOpener(impl, r);
      bool ok = o->Open(c.path);
      o->Release();
      for (int i = 0; i < repeat && ok; ++i) {
        CALLGRIND_START_INSTRUMENTATION;
        ok = o->Open(c.path);
        CALLGRIND_STOP_INSTRUMENTATION;
        if (i + 1 < repeat) o->Release();
      }
      std::printf("%s %s %s decoded-bytes %zu\n", impl.c_str(), c.name.c_str(),
                  ok ? "ok" : "FAILED", c.pictureBytes);
      return ok ? 0 : 1;
    }
    std::fprintf(stderr, "bench_read: no case %s\n", callgrind.c_str());
    return 2;
  }

  std::printf("%dx%d pictures, %d-bit build, one core for every program\n", width, height,
              static_cast<int>(sizeof(void*) * 8));
  std::vector<std::string> regimes;
  if (regime == "both" || regime == "editor") regimes.push_back("editor");
  if (regime == "both" || regime == "warm") regimes.push_back("warm");
  std::vector<Case> cases;
  if (opens || floor || decoder) {
    cases = Cases(dir, width, height, only, manifest);
    if (cases.empty()) {
      std::fprintf(stderr, "bench_read: no files to open\n");
      return 1;
    }
  }
  if (opens && RunOpens(cases, regimes, rounds) != 0) return 1;
  if (floor && RunFloor(cases, regimes, rounds) != 0) return 1;
  if (decoder && RunDecoder(cases, rounds) != 0) return 1;
  gSavePath = dir + "/saved.tga";
  if (saves && RunSaves(width, height, std::max(3, rounds / 2), only) != 0) return 1;
  return 0;
}
