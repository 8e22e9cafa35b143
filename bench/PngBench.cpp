// The PNG writer's row filter and zlib level, measured: each picture given is
// written with every filter at several levels into memory; the sizes and the
// times (medians of the repetitions) are summed per content class.
// With --deflaters, the up filter through each deflater instead: zlib at the
// levels given, ISA-L at each of its levels 0 to 3 (where the build has it).
// With --read, PNG reading instead: the command's reader (our own path for
// the image data, where the build has it, and libpng alone, row by row),
// libspng decoding into the same layout, and zlib's inflate of the image
// data alone (what any reader over zlib pays at least), each reading the
// file inside the timing.
//
// usage: bench_png [--repetitions N] [--levels 1,3,6] [--deflaters] CLASS=FILE.png...
//        bench_png --read [--repetitions N] FILE.png...
#include <fcntl.h>
#if TARGA_BENCH_SPNG
#include <spng.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cli/files/Descriptors.h"
#include "cli/png/Png.h"

namespace {

// Sums over the pictures of one class for one filter and level. Each picture adds its last output
// size and its median time, so the ratios printed at the end are weighted by picture size.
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
  // Reached only by a value outside the enumeration; the table casts its integer keys back to the
  // filter type.
  return "?";
}

// The steady clock does not jump when the system time is set, so differences stay valid.
double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order survives the sort. The list must not be empty. With an even
// count the upper middle value is taken: 1, 2, 4, 9 gives 4.
double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Any failure, a short read included, gives an empty vector, the same as an empty file;
// InflateImageData rejects both through its minimum size.
std::vector<uint8_t> WholeFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0) {
    bytes.resize(static_cast<size_t>(st.st_size));
    if (tgacli::ReadFully(fd, bytes.data(), bytes.size()) != st.st_size) bytes.clear();
  }
  if (fd >= 0) close(fd);
  return bytes;
}

// The file's image data inflated into `out` (a filter byte and a row, row
// after row); false when it does not inflate whole.
bool InflateImageData(const std::string& path, tgahost::PixelBytes* out) {
  // The caller must size the output exactly, since success needs both the end of the zlib stream
  // and a full buffer. Checksums of the chunks are not looked at.
  const std::vector<uint8_t> file = WholeFile(path);
  z_stream z{};
  // The smallest accepted size is the 8-byte signature plus the 25-byte IHDR chunk. The size is
  // tested first, so a file that is too short never sets up a zlib state that would need freeing.
  if (file.size() < 33 || inflateInit(&z) != Z_OK) return false;
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int result = Z_OK;
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so 12 bytes
  // surround the data. A chunk of 8192 data bytes moves the position on by 8204.
  for (size_t at = 8; at + 12 <= file.size() && result == Z_OK;) {
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3];
    // The sum is made in 64 bits, so a huge length cannot wrap where size_t has 32 bits and pass
    // as fitting.
    if (at + 12 + uint64_t{length} > file.size()) break;
    if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
      // zlib's input pointer is not const by default, though inflate does not write through it.
      z.next_in = const_cast<Bytef*>(&file[at + 8]);
      z.avail_in = length;
      // One zlib stream may be split over many IDAT chunks, so its state lives on between them and
      // only the input is replaced. The loop ends when the chunk is used up or inflate returns
      // something other than Z_OK; a full output buffer with data left ends as an error.
      while (z.avail_in > 0 && (result = inflate(&z, Z_NO_FLUSH)) == Z_OK) {
      }
    }
    at += 12 + size_t{length};
  }
  inflateEnd(&z);
  return result == Z_STREAM_END && z.avail_out == 0;
}

// The file decoded by libspng into the layout the command reads RGB and RGBA
// pictures into; false for other kinds.
bool SpngDecode(const std::string& path, tgahost::PixelBytes* out) {
#if TARGA_BENCH_SPNG
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  spng_ctx* ctx = spng_ctx_new(0);
  spng_ihdr ihdr{};
  size_t size = 0;
  // The conditions run in order and stop at the first failure, since the header can be read only
  // after the file is set.
  bool ok = spng_set_png_file(ctx, f) == 0 && spng_get_ihdr(ctx, &ihdr) == 0 &&
            (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ||
             ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
  // The header was zeroed at its declaration, so this reads a defined value even after a failure;
  // the format is then not used.
  const int format = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
  ok = ok && spng_decoded_image_size(ctx, format, &size) == 0;
  if (ok) {
    out->resize(size);
    ok = spng_decode_image(ctx, out->data(), size, format, 0) == 0;
  }
  // The context reads from the file, so it goes first.
  spng_ctx_free(ctx);
  std::fclose(f);
  return ok;
#else
  (void)path;
  (void)out;
  return false;  // built without libspng
#endif
}

int MeasureReading(int repetitions, const std::vector<std::string>& files) {
  std::printf(
      "| file | the command (s) | libpng alone (s) | libspng (s) | zlib's inflate alone (s) | "
      "libpng / the command |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const std::string& path : files) {
    std::vector<double> own, png, spng, inflate;
    bool same = true;
    for (int r = 0; r < repetitions; ++r) {
      tgacli::PngImage image;
      std::string error;
      tgacli::PngReading how;
      how.ownPath = false;
      auto start = std::chrono::steady_clock::now();
      if (!tgacli::ReadPng(path, &image, &error, how)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
        return 1;
      }
      png.push_back(Seconds(start));
      {
        tgacli::PngImage ours;
        start = std::chrono::steady_clock::now();
        if (!tgacli::ReadPng(path, &ours, &error)) {
          std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
          return 1;
        }
        own.push_back(Seconds(start));
        same = same && ours.pixels == image.pixels;
      }
      tgahost::PixelBytes decoded;
      start = std::chrono::steady_clock::now();
      if (SpngDecode(path, &decoded)) {
        spng.push_back(Seconds(start));
        same = same && decoded == image.pixels;
      }
      const size_t line = image.pixels.size() / image.height + 1;
      tgahost::PixelBytes filtered(line * image.height);
      start = std::chrono::steady_clock::now();
      if (!InflateImageData(path, &filtered)) {
        std::fprintf(stderr, "%s: the image data does not inflate\n", path.c_str());
        return 1;
      }
      inflate.push_back(Seconds(start));
    }
    if (!same) {
      std::fprintf(stderr, "%s: the readers deliver different pixels\n", path.c_str());
      return 1;
    }
    const double o = Median(own);
    const double p = Median(png);
    const double i = Median(inflate);
    const std::string name = path.substr(path.rfind('/') + 1);
    if (spng.empty())
      std::printf("| %s | %.3f | %.3f | - | %.3f | %.2f |\n", name.c_str(), o, p, i, p / o);
    else
      std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.2f |\n", name.c_str(), o, p, Median(spng),
                  i, p / o);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 3;
  bool reading = false;
  bool deflaters = false;
  std::vector<std::string> files;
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
    } else if (a == "--read") {
      reading = true;
    } else if (a == "--deflaters") {
      deflaters = true;
    } else if (a.find('=') != std::string::npos) {
      inputs.push_back({a.substr(0, a.find('=')), a.substr(a.find('=') + 1)});
    } else {
      files.push_back(a);
    }
  }
  if (reading) return MeasureReading(repetitions, files);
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
    // (filter, level, ISA-L's level or -1 for zlib)
    std::vector<std::tuple<tgacli::PngFilter, int, int>> configurations;
    if (deflaters) {
      for (const int level : levels) configurations.push_back({tgacli::PngFilter::Up, level, -1});
      if (tgacli::kDefaultPngDeflate == tgacli::PngDeflate::Isal)
        for (int isal = 0; isal <= 3; ++isal)
          configurations.push_back({tgacli::PngFilter::Up, 1, isal});
    } else {
      for (const tgacli::PngFilter filter : filters)
        for (const int level : levels) configurations.push_back({filter, level, -1});
    }
    for (const auto& [filter, level, isal] : configurations) {
      {
        std::vector<double> times;
        off_t size = 0;
        for (int r = 0; r < repetitions; ++r) {
          if (ftruncate(out, 0) != 0 || lseek(out, 0, SEEK_SET) != 0) return 1;
          tgacli::PngWriting how;
          how.level = level;
          how.filter = filter;
          how.deflate = isal >= 0 ? tgacli::PngDeflate::Isal : tgacli::PngDeflate::Zlib;
          how.isalLevel = isal;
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
        Total& t = totals[klass][{static_cast<int>(filter), isal >= 0 ? 100 + isal : level}];
        t.bytes += static_cast<uint64_t>(size);
        t.seconds += times[times.size() / 2];
        t.pixelBytes += image.pixels.size();
      }
    }
  }
  std::printf("| content | filter | deflater and level | size (MB) | of raw | time (s) | MB/s |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const auto& [klass, byKey] : totals) {
    for (const auto& [key, t] : byKey) {
      const std::string deflater = key.second >= 100 ? "ISA-L " + std::to_string(key.second - 100)
                                                     : "zlib " + std::to_string(key.second);
      std::printf("| %s | %s | %s | %.2f | %.3f | %.3f | %.0f |\n", klass.c_str(),
                  Name(static_cast<tgacli::PngFilter>(key.first)), deflater.c_str(), t.bytes / 1e6,
                  static_cast<double>(t.bytes) / static_cast<double>(t.pixelBytes), t.seconds,
                  t.pixelBytes / 1e6 / t.seconds);
    }
  }
  return 0;
}
