// The PNG writer's row filter and zlib level, measured: each picture given is
// written with every filter at several levels into memory; the sizes and the
// times (medians of the repetitions) are summed per content class.
//
// usage: bench_png [--repetitions N] [--levels 1,3,6] CLASS=FILE.png...
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cli/png/Png.h"

namespace {

struct Total {
  uint64_t bytes = 0;
  double seconds = 0;
  uint64_t pixelBytes = 0;
};

const char* Name(tgacli::PngFilter f) {
  switch (f) {
    case tgacli::PngFilter::None:
      return "none";
    case tgacli::PngFilter::Sub:
      return "sub";
    case tgacli::PngFilter::Up:
      return "up";
    case tgacli::PngFilter::Average:
      return "average";
    case tgacli::PngFilter::Paeth:
      return "paeth";
    case tgacli::PngFilter::Adaptive:
      return "adaptive";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 3;
  std::vector<int> levels = {1, 3, 6};
  std::vector<std::pair<std::string, std::string>> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--repetitions" && i + 1 < argc) {
      repetitions = std::atoi(argv[++i]);
    } else if (a == "--levels" && i + 1 < argc) {
      levels.clear();
      for (const char* p = argv[++i]; *p;) {
        levels.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p == ',') ++p;
      }
    } else if (a.find('=') != std::string::npos) {
      inputs.push_back({a.substr(0, a.find('=')), a.substr(a.find('=') + 1)});
    }
  }
  const tgacli::PngFilter filters[] = {tgacli::PngFilter::None,  tgacli::PngFilter::Sub,
                                       tgacli::PngFilter::Up,    tgacli::PngFilter::Average,
                                       tgacli::PngFilter::Paeth, tgacli::PngFilter::Adaptive};
  // class -> (filter, level) -> total
  std::map<std::string, std::map<std::pair<int, int>, Total>> totals;
  const int out = memfd_create("png", 0);
  for (const auto& [klass, path] : inputs) {
    tgacli::PngImage image;
    std::string error;
    if (!tgacli::ReadPng(path, &image, &error)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    for (const tgacli::PngFilter filter : filters) {
      for (const int level : levels) {
        std::vector<double> times;
        off_t size = 0;
        for (int r = 0; r < repetitions; ++r) {
          if (ftruncate(out, 0) != 0 || lseek(out, 0, SEEK_SET) != 0) return 1;
          tgacli::PngWriting how;
          how.level = level;
          how.filter = filter;
          const auto start = std::chrono::steady_clock::now();
          if (!tgacli::WritePngTo(out, image, &error, how)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
          }
          times.push_back(
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          struct stat st;
          fstat(out, &st);
          size = st.st_size;
        }
        std::sort(times.begin(), times.end());
        Total& t = totals[klass][{static_cast<int>(filter), level}];
        t.bytes += static_cast<uint64_t>(size);
        t.seconds += times[times.size() / 2];
        t.pixelBytes += image.pixels.size();
      }
    }
  }
  std::printf("| content | filter | level | size (MB) | of raw | time (s) | MB/s |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const auto& [klass, byKey] : totals) {
    for (const auto& [key, t] : byKey) {
      std::printf("| %s | %s | %d | %.2f | %.3f | %.3f | %.0f |\n", klass.c_str(),
                  Name(static_cast<tgacli::PngFilter>(key.first)), key.second, t.bytes / 1e6,
                  static_cast<double>(t.bytes) / static_cast<double>(t.pixelBytes), t.seconds,
                  t.pixelBytes / 1e6 / t.seconds);
    }
  }
  return 0;
}
