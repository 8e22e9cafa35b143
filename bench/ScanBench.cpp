// What info and check cost a file, part by part: the command's own reading
// (ReadTga: the facts, and the walk of the image data, ScanImage, which is
// timed alone as well) against the module's open alone into a host that keeps no
// picture, as info makes it. Each file is read once before the timing (in
// the page cache); the parts take turns, round after round; the medians of
// the rounds' totals are printed, per file.
//
// usage: bench_scan [--rounds N] FILE...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/Document.h"
#include "host/Host.h"
#include "host/Module.h"
#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"
#include "inspect/Reading.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
      rounds = std::atoi(argv[++i]);
    else
      files.push_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: bench_scan [--rounds N] FILE...\n");
    return 2;
  }
  std::string error;
  auto module = tgahost::Module::Load(tgahost::DefaultModulePath(), &error);
  if (!module) {
    std::fprintf(stderr, "bench_scan: %s\n", error.c_str());
    return 1;
  }
  std::vector<int> fds;
  std::vector<uint64_t> sizes;
  for (const std::string& f : files) {
    const int fd = open(f.c_str(), O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      std::fprintf(stderr, "bench_scan: cannot open %s\n", f.c_str());
      return 1;
    }
    fds.push_back(fd);
    sizes.push_back(static_cast<uint64_t>(st.st_size));
  }
  std::vector<tgacli::FileFacts> facts(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    tgacli::FileReader reader(fds[i], sizes[i]);
    tgacli::ReadFacts(reader, &facts[i]);
  }
  std::vector<double> reading, scan, opening;
  uint64_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int part = 0; part < 3; ++part) {
      const int which = (part + r) % 3;  // the parts take turns
      const auto start = std::chrono::steady_clock::now();
      for (size_t i = 0; i < fds.size(); ++i) {
        tgacli::FileReader reader(fds[i], sizes[i]);
        if (which == 0) {
          const tgacli::TgaReading t = tgacli::ReadTga(reader);
          sink += t.scan.pixelsFound;
        } else if (which == 1) {
          const tgacli::ImageScan s = tgacli::ScanImage(reader, facts[i]);
          sink += s.pixelsFound;
        } else {
          tgahost::Host host(*module);
          host.batchSink = [](const HostFormatRecord&) -> int16_t { return 0; };
          tgahost::Document doc;
          sink += static_cast<uint64_t>(host.Open(fds[i], &doc, nullptr) == 0);
        }
      }
      const double per = Seconds(start) / static_cast<double>(fds.size()) * 1e6;
      (which == 0 ? reading : which == 1 ? scan : opening).push_back(per);
    }
  }
  std::printf(
      "| files | the command's reading (us a file) | of it the walk of the image data "
      "(us) | the module's open alone (us) |\n|---|---|---|---|\n");
  std::printf("| %zu | %.1f | %.1f | %.1f |\n", files.size(), Median(reading), Median(scan),
              Median(opening));
  return sink == 0 ? 3 : 0;
}
