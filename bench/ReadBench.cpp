// Opening TGA files end to end, as a host runs it: from a file in the page
// cache to the picture in memory. Ours goes through the loaded module and the
// substitute host; stb_image and FFmpeg's TGA decoder read the same file and
// decode it; a memcpy of the picture is the yardstick.
//
//   bench_read [--dir DIR] [--size WxH] [benchmark flags]
//   bench_read --callgrind NAME --impl ours|stb|ffmpeg   (one decode, for callgrind)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "bench/BenchFiles.h"
#include "host/Host.h"

namespace {

struct Case {
  std::string name;  // kind-rle-content
  std::string path;
  size_t pictureBytes;
};

tgahost::Module* gModule = nullptr;

std::vector<uint8_t> ReadAll(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  std::vector<uint8_t> bytes;
  if (fd < 0) return bytes;
  const off_t size = lseek(fd, 0, SEEK_END);
  bytes.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  size_t done = 0;
  while (done < static_cast<size_t>(size)) {
    const ssize_t n =
        pread(fd, bytes.data() + done, static_cast<size_t>(size) - done, static_cast<off_t>(done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

bool OpenOurs(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  tgahost::Host host(*gModule);
  tgahost::Document doc;
  const int16_t result = host.Open(fd, &doc);
  close(fd);
  benchmark::DoNotOptimize(doc.pixels.data());
  return result == 0;
}

bool OpenStb(const std::string& path) {
  int w = 0, h = 0, c = 0;
  unsigned char* pixels = stbi_load(path.c_str(), &w, &h, &c, 0);
  benchmark::DoNotOptimize(pixels);
  stbi_image_free(pixels);
  return pixels != nullptr;
}

bool OpenFfmpeg(const std::string& path) {
  std::vector<uint8_t> file = ReadAll(path);
  const size_t size = file.size();
  file.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_TARGA);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  bool ok = avcodec_open2(context, codec, nullptr) == 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  packet->data = file.data();
  packet->size = static_cast<int>(size);
  ok =
      ok && avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0;
  benchmark::DoNotOptimize(frame->data[0]);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return ok;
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
  std::vector<uint8_t> peerPixels;  // the picture in the peers' layout
};

std::string gSavePath;

bool SaveOurs(SaveCase& c) {
  const int fd = open(gSavePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  tgahost::Host host(*gModule);
  tgahost::ScriptingStore store;
  store.entries.push_back({0x42744470, false, c.depth});
  store.entries.push_back({0x436d7072, true, c.rle ? 1 : 0});
  const int16_t result = host.Save(fd, &c.doc, &store);
  close(fd);
  return result == 0;
}

bool SaveStb(SaveCase& c) {
  stbi_write_tga_with_rle = c.rle ? 1 : 0;
  return stbi_write_tga(gSavePath.c_str(), c.doc.columns, c.doc.rows, c.stbComponents,
                        c.peerPixels.data()) != 0;
}

bool SaveFfmpeg(SaveCase& c) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_TARGA);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = c.doc.columns;
  context->height = c.doc.rows;
  context->pix_fmt = static_cast<AVPixelFormat>(c.ffmpegFormat);
  context->time_base = {1, 25};
  av_opt_set_int(context->priv_data, "rle", c.rle ? 1 : 0, 0);
  bool ok = avcodec_open2(context, codec, nullptr) == 0;
  AVFrame* frame = av_frame_alloc();
  frame->format = c.ffmpegFormat;
  frame->width = c.doc.columns;
  frame->height = c.doc.rows;
  const int bpp = c.ffmpegFormat == AV_PIX_FMT_BGRA       ? 4
                  : c.ffmpegFormat == AV_PIX_FMT_BGR24    ? 3
                  : c.ffmpegFormat == AV_PIX_FMT_RGB555LE ? 2
                                                          : 1;
  frame->data[0] = c.peerPixels.data();
  frame->linesize[0] = c.doc.columns * bpp;
  std::vector<uint32_t> palette(256);
  if (c.ffmpegFormat == AV_PIX_FMT_PAL8) {
    for (int i = 0; i < 256; ++i)
      palette[i] = 0xFF000000u | (c.doc.red[i] << 16) | (c.doc.green[i] << 8) | c.doc.blue[i];
    frame->data[1] = reinterpret_cast<uint8_t*>(palette.data());
    frame->linesize[1] = 1024;
  }
  AVPacket* packet = av_packet_alloc();
  ok =
      ok && avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0;
  if (ok) {
    const int fd = open(gSavePath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ok = write(fd, packet->data, static_cast<size_t>(packet->size)) == packet->size;
    close(fd);
  }
  av_packet_free(&packet);
  frame->data[0] = nullptr;
  frame->data[1] = nullptr;
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return ok;
}

std::vector<std::unique_ptr<SaveCase>> SaveCases(int width, int height) {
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
    const auto picture = bench::MakePicture(width, height, content);
    for (const Kind& k : kinds)
      for (bool rle : {false, true}) {
        auto c = std::make_unique<SaveCase>();
        c->name = std::string("save-") + k.name + (rle ? "-rle" : "-raw") +
                  (content == bench::Content::Photo ? "-photo" : "-flat");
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
        // The peers take the picture in their own layout: stb_image_write RGB(A)
        // or gray, FFmpeg BGR(A), 5-5-5 or palette indices.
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

// The peers' own layout of a case's picture, made once, outside the timing.
void PreparePeers(SaveCase& c, bool forStb) {
  const size_t n = static_cast<size_t>(c.doc.columns) * c.doc.rows;
  const int planes = c.doc.planes;
  if (forStb) {
    c.peerPixels.assign(c.doc.pixels.begin(), c.doc.pixels.end());
    return;
  }
  switch (c.ffmpegFormat) {
    case AV_PIX_FMT_GRAY8:
    case AV_PIX_FMT_PAL8:
      c.peerPixels.assign(c.doc.pixels.begin(), c.doc.pixels.end());
      break;
    case AV_PIX_FMT_RGB555LE:
      c.peerPixels.resize(n * 2);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* p = &c.doc.pixels[i * planes];
        const uint32_t v = (p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3);
        c.peerPixels[i * 2] = static_cast<uint8_t>(v);
        c.peerPixels[i * 2 + 1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    default:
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
}

using Opener = bool (*)(const std::string&);
const std::map<std::string, Opener> kOpeners = {
    {"ours", OpenOurs}, {"stb", OpenStb}, {"ffmpeg", OpenFfmpeg}};

std::vector<Case> Cases(const std::string& dir, int width, int height) {
  std::vector<Case> cases;
  for (const bench::Kind& kind : bench::ReadKinds())
    for (bool rle : {false, true})
      for (bench::Content content : {bench::Content::Photo, bench::Content::Flat}) {
        if (kind.depth == 16 && rle) continue;  // 16-bit is timed raw
        Case c;
        c.name = std::string(kind.name) + (rle ? "-rle" : "-raw") +
                 (content == bench::Content::Photo ? "-photo" : "-flat");
        c.path = bench::EnsureFile(dir, kind, rle, content, width, height);
        c.pictureBytes = static_cast<size_t>(width) * height * kind.planes;
        cases.push_back(c);
      }
  return cases;
}

// Keeps each run's time to print the comparison table at the end.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : true)
        seconds[run.run_name.function_name] = run.GetAdjustedRealTime() / 1e3;
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "build/bench-data";
  int width = 8192, height = 4096;
  std::string callgrind, impl = "ours";
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--size" && i + 1 < argc) {
      std::sscanf(argv[++i], "%dx%d", &width, &height);
    } else if (a == "--callgrind" && i + 1 < argc) {
      callgrind = argv[++i];
    } else if (a == "--impl" && i + 1 < argc) {
      impl = argv[++i];
    } else {
      rest.push_back(argv[i]);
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
  const std::vector<Case> cases = Cases(dir, width, height);

  if (!callgrind.empty()) {
    for (const Case& c : cases) {
      if (c.name != callgrind) continue;
      OpenOurs(c.path);  // warm the page cache and the allocator
      CALLGRIND_START_INSTRUMENTATION;
      const bool ok = kOpeners.at(impl)(c.path);
      CALLGRIND_STOP_INSTRUMENTATION;
      std::printf("%s %s %s decoded-bytes %zu\n", impl.c_str(), c.name.c_str(),
                  ok ? "ok" : "FAILED", c.pictureBytes);
      return ok ? 0 : 1;
    }
    std::fprintf(stderr, "bench_read: no case %s\n", callgrind.c_str());
    return 2;
  }

  std::vector<uint8_t> from, to;
  for (const Case& c : cases) {
    for (const auto& [name, opener] : kOpeners) {
      if (!opener(c.path)) {
        std::fprintf(stderr, "bench_read: %s cannot open %s\n", name.c_str(), c.path.c_str());
        return 1;
      }
      benchmark::RegisterBenchmark(
          (c.name + "/" + name).c_str(),
          [c, opener = opener](benchmark::State& state) {
            for (auto _ : state) opener(c.path);
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.pictureBytes));
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(
        (c.name + "/memcpy").c_str(),
        [c, &from, &to](benchmark::State& state) {
          from.assign(c.pictureBytes, 1);
          to.assign(c.pictureBytes, 0);
          for (auto _ : state) {
            std::memcpy(to.data(), from.data(), c.pictureBytes);
            benchmark::DoNotOptimize(to.data());
          }
          state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.pictureBytes));
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  gSavePath = dir + "/saved.tga";
  auto saveCases = SaveCases(width, height);
  for (auto& owned : saveCases) {
    SaveCase* c = owned.get();
    auto add = [&](const char* impl, bool (*saver)(SaveCase&), bool stb) {
      benchmark::RegisterBenchmark(
          (c->name + "/" + impl).c_str(),
          [c, saver, stb](benchmark::State& state) {
            if (saver != SaveOurs) PreparePeers(*c, stb);
            for (auto _ : state) saver(*c);
            c->peerPixels.clear();
            c->peerPixels.shrink_to_fit();
            state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pictureBytes));
          })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    };
    add("ours", SaveOurs, false);
    if (c->stbComponents != 0) add("stb", SaveStb, true);
    if (c->ffmpegFormat != AV_PIX_FMT_NONE) add("ffmpeg", SaveFfmpeg, false);
    benchmark::RegisterBenchmark(
        (c->name + "/memcpy").c_str(),
        [c, &from, &to](benchmark::State& state) {
          from.assign(c->pictureBytes, 1);
          to.assign(c->pictureBytes, 0);
          for (auto _ : state) {
            std::memcpy(to.data(), from.data(), c->pictureBytes);
            benchmark::DoNotOptimize(to.data());
          }
          state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->pictureBytes));
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }

  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nMB/s of decoded pixels (%dx%d; the host's picture bytes for every decoder)\n",
              width, height);
  std::printf("| case | ours | stb_image | FFmpeg | memcpy | ours/best peer | ours/memcpy |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    auto rate = [&](const char* impl) {
      auto it = reporter.seconds.find(c.name + "/" + impl);
      return it == reporter.seconds.end() || it->second <= 0 ? 0.0
                                                             : c.pictureBytes / it->second / 1e6;
    };
    const double ours = rate("ours"), stb = rate("stb"), ff = rate("ffmpeg"), mem = rate("memcpy");
    if (ours == 0) continue;
    const double best = stb > ff ? stb : ff;
    std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f |\n", c.name.c_str(), ours, stb, ff,
                mem, best > 0 ? ours / best : 0.0, mem > 0 ? ours / mem : 0.0);
  }

  std::printf("\nMB/s of picture saved (%dx%d; the host's picture bytes for every encoder)\n",
              width, height);
  std::printf(
      "| case | ours | stb_image_write | FFmpeg | memcpy | ours/best peer | ours/memcpy |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const auto& c : saveCases) {
    auto rate = [&](const char* impl) {
      auto it = reporter.seconds.find(c->name + "/" + impl);
      return it == reporter.seconds.end() || it->second <= 0 ? 0.0
                                                             : c->pictureBytes / it->second / 1e6;
    };
    const double ours = rate("ours"), stb = rate("stb"), ff = rate("ffmpeg"), mem = rate("memcpy");
    if (ours == 0) continue;
    const double best = stb > ff ? stb : ff;
    auto cell = [](double v) {
      return v > 0 ? std::to_string(static_cast<int>(v + 0.5)) : std::string("-");
    };
    std::printf("| %s | %s | %s | %s | %s | %s | %.2f |\n", c->name.c_str(), cell(ours).c_str(),
                cell(stb).c_str(), cell(ff).c_str(), cell(mem).c_str(),
                best > 0 ? (std::to_string(ours / best).substr(0, 4)).c_str() : "-",
                mem > 0 ? ours / mem : 0.0);
  }
  unlink(gSavePath.c_str());
  return 0;
}
