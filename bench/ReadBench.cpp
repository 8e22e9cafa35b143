// Opening and saving TGA files end to end, ours against stb_image and FFmpeg's
// TGA codec, with a memcpy of the picture as the yardstick. Every program does
// the same job under the same conditions (bench/Openers.h); the programs of one
// case are timed in turn, round after round, and the medians compared.
//
//   bench_read [--dir DIR] [--size WxH] [--rounds N] [--only TEXT]
//              [--regime editor|warm|both] [--no-save] [--no-open]
//   bench_read --callgrind CASE --impl ours|stb|ffmpeg [--repeat N] [--regime editor]
//              (one warm open, or N, for callgrind or a profiler)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "bench/BenchFiles.h"
#include "bench/Openers.h"
#include "bench/StbImage.h"
#include "host/Host.h"

namespace {

struct Case {
  std::string name;  // kind-rle-content
  std::string path;
  size_t pictureBytes;     // the host's picture: rows x columns x planes
  const char* biggerPeer;  // a peer whose picture is larger than ours, or null
};

tgahost::Module* gModule = nullptr;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One program of a comparison: `run` is timed, `after` is not.
struct Program {
  std::string name;
  std::function<bool()> run;
  std::function<void()> after;
  std::vector<double> seconds;
};

// Round after round, every program once, in an order shuffled anew each
// round, so that no program always follows the same one; returns false when a
// program fails.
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
      if (p.after) p.after();
      if (!ok) {
        std::fprintf(stderr, "bench_read: %s failed\n", p.name.c_str());
        return false;
      }
    }
  }
  return true;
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

std::vector<Case> Cases(const std::string& dir, int width, int height, const std::string& only) {
  std::vector<Case> cases;
  for (const bench::Kind& kind : bench::ReadKinds())
    for (bool rle : {false, true})
      for (bench::Content content : {bench::Content::Photo, bench::Content::Flat}) {
        if (kind.depth == 16 && rle) continue;  // 16-bit is timed raw
        Case c;
        c.name = std::string(kind.name) + (rle ? "-rle" : "-raw") +
                 (content == bench::Content::Photo ? "-photo" : "-flat");
        if (!only.empty() && c.name.find(only) == std::string::npos) continue;
        c.path = bench::EnsureFile(dir, kind, rle, content, width, height);
        c.pictureBytes = static_cast<size_t>(width) * height * kind.planes;
        // stb_image expands indexed pictures to RGB: three times our bytes.
        c.biggerPeer = kind.imageType == 1 ? "stb_image: RGB, 3 bytes a pixel" : nullptr;
        cases.push_back(c);
      }
  return cases;
}

bench::Regime RegimeOf(const std::string& name) {
  return name == "editor" ? bench::Regime::Editor : bench::Regime::Warm;
}

// Same picture from every program where the layouts agree (gray, R G B and
// R G B A); a peer that delivers other bytes is not doing our job.
void CheckSame(const Case& c, bench::Opener& ours, bench::Opener& peer, const char* peerName) {
  if (c.name.rfind("gray8", 0) != 0 && c.name.rfind("rgb24", 0) != 0 &&
      c.name.rfind("rgb32", 0) != 0)
    return;
  if (ours.PictureBytes() != peer.PictureBytes() ||
      std::memcmp(ours.Picture(), peer.Picture(), ours.PictureBytes()) != 0)
    std::fprintf(stderr, "bench_read: %s: %s's picture differs from ours\n", c.name.c_str(),
                 peerName);
}

int RunOpens(const std::vector<Case>& cases, const std::vector<std::string>& regimes, int rounds) {
  struct Row {
    std::string name;
    double ours, stb, ffmpeg, memcpy;
    const char* note;
  };
  for (const std::string& regimeName : regimes) {
    const bench::Regime regime = RegimeOf(regimeName);
    std::vector<Row> rows;
    for (const Case& c : cases) {
      auto ours = bench::MakeOurs(gModule, regime);
      auto stb = bench::MakeStb(regime);
      auto ffmpeg = bench::MakeFfmpeg(regime);
      Yardstick yardstick(c.pictureBytes);
      // One open each before the timing: the page cache holds the file, the
      // contexts and kept blocks are in place.
      for (bench::Opener* o : {ours.get(), stb.get(), ffmpeg.get()}) {
        if (!o->Open(c.path)) {
          std::fprintf(stderr, "bench_read: cannot open %s\n", c.path.c_str());
          return 1;
        }
      }
      CheckSame(c, *ours, *stb, "stb_image");
      CheckSame(c, *ours, *ffmpeg, "FFmpeg");
      for (bench::Opener* o : {ours.get(), stb.get(), ffmpeg.get()}) o->Release();
      std::vector<Program> programs;
      auto add = [&](const char* name, bench::Opener* o) {
        programs.push_back({name, [o, &c] { return o->Open(c.path); }, [o] { o->Release(); }, {}});
      };
      add("ours", ours.get());
      add("stb", stb.get());
      add("ffmpeg", ffmpeg.get());
      programs.push_back({"memcpy", [&yardstick] { return yardstick.Copy(); }, nullptr, {}});
      if (!Measure(programs, rounds)) return 1;
      auto rate = [&](size_t i) { return c.pictureBytes / Median(programs[i].seconds) / 1e6; };
      rows.push_back({c.name, rate(0), rate(1), rate(2), rate(3), c.biggerPeer});
      std::fprintf(stderr, "  %s %s: ours %.0f, stb %.0f, ffmpeg %.0f, memcpy %.0f MB/s\n",
                   regimeName.c_str(), c.name.c_str(), rows.back().ours, rows.back().stb,
                   rows.back().ffmpeg, rows.back().memcpy);
    }
    std::printf("\nOpening, %s regime: MB/s of the host's picture bytes, medians of %d rounds\n",
                regimeName.c_str(), rounds);
    std::printf("| case | ours | stb_image | FFmpeg | memcpy | ours/best peer | ours/memcpy |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
      const double best = std::max(r.stb, r.ffmpeg);
      std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f |\n", r.name.c_str(), r.ours,
                  r.stb, r.ffmpeg, r.memcpy, r.ours / best, r.ours / r.memcpy);
    }
    std::fflush(stdout);
  }
  return 0;
}

// What reading the file costs by itself, the way each program reads it: one
// read of the whole file into memory (the peers), and reads of 15872 bytes,
// one after another, into two buffers of that size (the module's stream) or
// straight into memory (its long reads into the coded buffer).
int RunReadCosts(const std::vector<Case>& cases, int rounds) {
  constexpr size_t kPiece = 15872;
  std::printf("\nReading the file alone: ms per read, medians of %d rounds\n", rounds);
  std::printf(
      "| file | bytes | one read into memory | %zu-byte reads into two buffers | %zu-byte reads "
      "into memory |\n",
      kPiece, kPiece);
  std::printf("|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    if (c.name.find("-raw-photo") == std::string::npos) continue;
    uint8_t* memory = nullptr;
    size_t capacity = 0;
    const int64_t size = bench::ReadWholeFile(c.path, &memory, &capacity, 0);
    if (size < 0) return 1;
    std::vector<uint8_t> buffers(2 * kPiece);
    auto pieces = [&](bool intoMemory) {
      const int fd = open(c.path.c_str(), O_RDONLY);
      size_t done = 0;
      for (size_t k = 0; done < static_cast<size_t>(size); ++k) {
        uint8_t* to = intoMemory ? memory + done : buffers.data() + (k % 2) * kPiece;
        const ssize_t n = read(fd, to, kPiece);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
      return done == static_cast<size_t>(size);
    };
    std::vector<Program> programs;
    programs.push_back({"one read",
                        [&] { return bench::ReadWholeFile(c.path, &memory, &capacity, 0) == size; },
                        nullptr,
                        {}});
    programs.push_back({"pieces into buffers", [&] { return pieces(false); }, nullptr, {}});
    programs.push_back({"pieces into memory", [&] { return pieces(true); }, nullptr, {}});
    if (!Measure(programs, rounds)) return 1;
    std::printf("| %s | %lld | %.2f | %.2f | %.2f |\n",
                c.path.substr(c.path.rfind('/') + 1).c_str(), static_cast<long long>(size),
                Median(programs[0].seconds) * 1e3, Median(programs[1].seconds) * 1e3,
                Median(programs[2].seconds) * 1e3);
    bench::FreePicture(memory);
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
  int stbComponents;                // 0: stb_image_write cannot write this kind
  int ffmpegFormat;                 // AV_PIX_FMT_NONE: FFmpeg cannot
  std::vector<uint8_t> peerPixels;  // the picture in FFmpeg's layout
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

// The encoder's context and frame are made once per case and kept.
class FfmpegSaver {
 public:
  explicit FfmpegSaver(SaveCase& c) {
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
    frame_->data[0] = c.peerPixels.data();
    frame_->linesize[0] = c.doc.columns * bpp;
    if (c.ffmpegFormat == AV_PIX_FMT_PAL8) {
      for (int i = 0; i < 256; ++i)
        palette_[i] = 0xFF000000u | (c.doc.red[i] << 16) | (c.doc.green[i] << 8) | c.doc.blue[i];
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
  }
  bool Save() {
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
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  uint32_t palette_[256] = {};
  bool ok_ = false;
};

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
  for (bench::Content content : {bench::Content::Photo, bench::Content::Flat}) {
    std::vector<uint8_t> picture;
    for (const Kind& k : kinds)
      for (bool rle : {false, true}) {
        auto c = std::make_unique<SaveCase>();
        c->name = std::string("save-") + k.name + (rle ? "-rle" : "-raw") +
                  (content == bench::Content::Photo ? "-photo" : "-flat");
        if (!only.empty() && c->name.find(only) == std::string::npos) continue;
        if (picture.empty()) picture = bench::MakePicture(width, height, content);
        c->depth = k.depth;
        c->rle = rle;
        c->doc.mode = k.mode;
        c->doc.rows = height;
        c->doc.columns = width;
        c->doc.planes = k.planes;
        const size_t n = static_cast<size_t>(width) * height;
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

// FFmpeg's layout of a case's picture, made once, outside the timing.
void PreparePeer(SaveCase& c) {
  const size_t n = static_cast<size_t>(c.doc.columns) * c.doc.rows;
  const int planes = c.doc.planes;
  if (c.ffmpegFormat == AV_PIX_FMT_GRAY8 || c.ffmpegFormat == AV_PIX_FMT_PAL8) {
    c.peerPixels.assign(c.doc.pixels.begin(), c.doc.pixels.end());
    return;
  }
  if (c.ffmpegFormat == AV_PIX_FMT_RGB555LE) {
    c.peerPixels.resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* p = &c.doc.pixels[i * planes];
      const uint32_t v = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
      c.peerPixels[i * 2] = static_cast<uint8_t>(v);
      c.peerPixels[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
    }
    return;
  }
  c.peerPixels.resize(n * planes);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &c.doc.pixels[i * planes];
    uint8_t* o = &c.peerPixels[i * planes];
    o[0] = p[2];
    o[1] = p[1];
    o[2] = p[0];
    if (planes == 4) o[3] = p[3];
  }
}

int RunSaves(int width, int height, int rounds, const std::string& only) {
  auto cases = SaveCases(width, height, only);
  if (cases.empty()) return 0;
  std::printf("\nSaving: MB/s of the host's picture bytes, medians of %d rounds\n", rounds);
  std::printf(
      "| case | ours | stb_image_write | FFmpeg | memcpy | ours/best peer | ours/memcpy |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (auto& owned : cases) {
    SaveCase& c = *owned;
    OursSaver ours;
    Yardstick yardstick(c.pictureBytes);
    std::unique_ptr<FfmpegSaver> saver;
    std::vector<Program> programs;
    programs.push_back({"ours", [&] { return ours.Save(c); }, nullptr, {}});
    if (c.stbComponents != 0) programs.push_back({"stb", [&] { return SaveStb(c); }, nullptr, {}});
    if (c.ffmpegFormat != AV_PIX_FMT_NONE) {
      PreparePeer(c);
      saver = std::make_unique<FfmpegSaver>(c);
      programs.push_back({"ffmpeg", [&] { return saver->Save(); }, nullptr, {}});
    }
    programs.push_back({"memcpy", [&] { return yardstick.Copy(); }, nullptr, {}});
    if (!Measure(programs, rounds)) return 1;
    double stb = 0, ffmpeg = 0, oursRate = 0, mem = 0;
    for (const Program& p : programs) {
      const double rate = c.pictureBytes / Median(p.seconds) / 1e6;
      (p.name == "ours"     ? oursRate
       : p.name == "stb"    ? stb
       : p.name == "ffmpeg" ? ffmpeg
                            : mem) = rate;
    }
    c.peerPixels.clear();
    c.peerPixels.shrink_to_fit();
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
  std::string callgrind, impl = "ours", only, regime = "both";
  bool opens = true, saves = true;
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
    } else if (a == "--no-save") {
      saves = false;
    } else if (a == "--no-open") {
      opens = false;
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
  std::string error;
  auto module = tgahost::Module::Load(tgahost::DefaultModulePath(), &error);
  if (!module) {
    std::fprintf(stderr, "bench_read: %s\n", error.c_str());
    return 1;
  }
  gModule = module.get();

  if (!callgrind.empty()) {
    // Warm: the contexts, the file's buffer and the picture are in place
    // before the count starts, for every program alike.
    for (const Case& c : Cases(dir, width, height, "")) {
      if (c.name != callgrind) continue;
      const bench::Regime r = regime == "editor" ? bench::Regime::Editor : bench::Regime::Warm;
      std::unique_ptr<bench::Opener> o = impl == "stb"      ? bench::MakeStb(r)
                                         : impl == "ffmpeg" ? bench::MakeFfmpeg(r)
                                                            : bench::MakeOurs(gModule, r);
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

  std::printf("%dx%d pictures, %d-bit build, one core per program\n", width, height,
              static_cast<int>(sizeof(void*) * 8));
  std::vector<std::string> regimes;
  if (regime == "both" || regime == "editor") regimes.push_back("editor");
  if (regime == "both" || regime == "warm") regimes.push_back("warm");
  if (opens && RunOpens(Cases(dir, width, height, only), regimes, rounds) != 0) return 1;
  if (opens && RunReadCosts(Cases(dir, width, height, only), rounds) != 0) return 1;
  gSavePath = dir + "/saved.tga";
  if (saves && RunSaves(width, height, std::max(3, rounds / 2), only) != 0) return 1;
  return 0;
}
