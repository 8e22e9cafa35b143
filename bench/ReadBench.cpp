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
}
#include <stb/stb_image.h>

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
  return 0;
}
