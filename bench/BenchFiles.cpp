/*
 * Builds synthetic pictures, encodes them as TGA files and measures the packet structure of such
 * files. EnsureFile drives the making: it derives a name from the parameters and, when nothing has
 * that name yet, passes MakePicture's pixels to EncodeFile and stores the bytes. ScanPackets goes
 * the other way and walks a file's image data without producing pixels. The functions share no
 * mutable state; the file name is the link between runs, so a change to the generated bytes does
 * not reach files already in the directory.
 */
#include "bench/BenchFiles.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "format/Header.h"
#include "plugin/targa/TargaCodec.h"

namespace bench {

const std::vector<Kind>& ReadKinds() {
  static const std::vector<Kind> kinds = {
      {"gray8", 3, 8, 1},  {"indexed", 1, 8, 1}, {"rgb16", 2, 16, 3},
      {"rgb24", 2, 24, 3}, {"rgb32", 2, 32, 4},
  };
  return kinds;
}

std::vector<uint8_t> MakePicture(int width, int height, Content content) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
  // The fixed seed, advanced once per pixel in row order, gives the same noise in every run.
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &p[static_cast<size_t>(y) * width * 4];
    for (int x = 0; x < width; ++x) {
      uint8_t* px = row + x * 4;
      if (content == Content::Noise) {
        state = state * 1664525u + 1013904223u;
        // The top four bits give 0 to 15, so the noise is -8 to 7. Sums wrap at a byte: x = 0 with
        // noise -8 stores 248.
        const int noise = static_cast<int>(state >> 28) - 8;
        px[0] = static_cast<uint8_t>((x * 255 / width + noise) & 0xFF);
        px[1] = static_cast<uint8_t>((y * 255 / height + noise) & 0xFF);
        px[2] = static_cast<uint8_t>(((x + y) / 64 + noise) & 0xFF);
        px[3] = static_cast<uint8_t>(200 + (noise & 7));
      } else {
        // 512 x 256 tiles of one colour, with a thin line every 1024 columns.
        const int tile = (x / 512) * 7 + (y / 256) * 13;
        const bool line = x % 1024 == 0;
        // At x = 600, y = 300 the tile is 7 + 13 = 20, and blue is 340 cut to a byte, 84.
        px[0] = line ? 0 : static_cast<uint8_t>(tile * 17);
        px[1] = line ? 0 : static_cast<uint8_t>(tile * 29);
        px[2] = line ? 0 : static_cast<uint8_t>(tile * 47);
        px[3] = 255;
      }
    }
  }
  return p;
}

std::vector<uint8_t> EncodeFile(const Kind& kind, bool rle, int width, int height,
                                const std::vector<uint8_t>& bgra) {
  const unsigned b = kind.depth / 8;
  std::vector<uint8_t> f(18, 0);
  const bool indexed = kind.imageType == 1;
  f[1] = indexed ? 1 : 0;
  f[2] = static_cast<uint8_t>(kind.imageType + (rle ? 8 : 0));
  if (indexed) {
    f[5] = 0;
    f[6] = 1;  // 256 entries
    f[7] = 24;
  }
  f[12] = static_cast<uint8_t>(width);
  f[13] = static_cast<uint8_t>(width >> 8);
  f[14] = static_cast<uint8_t>(height);
  f[15] = static_cast<uint8_t>(height >> 8);
  f[16] = kind.depth;
  // Bit 0x20 stays clear for every depth, which marks the rows as bottom-up; the loop below
  // therefore starts with the picture's last row.
  f[17] = kind.depth == 32 ? 8 : 0;
  if (indexed)
    for (int i = 0; i < 256; ++i) {
      f.push_back(static_cast<uint8_t>(i));
      f.push_back(static_cast<uint8_t>(255 - i));
      f.push_back(static_cast<uint8_t>(i * 7));
    }
  std::vector<uint8_t> row(static_cast<size_t>(width) * b);
  // Even one header byte per one-byte pixel only doubles a row, so the packets of a row fit.
  std::vector<uint8_t> packets(row.size() * 2 + 16);
  for (int r = 0; r < height; ++r) {
    const uint8_t* src = &bgra[static_cast<size_t>(height - 1 - r) * width * 4];
    for (int x = 0; x < width; ++x) {
      const uint8_t* px = src + x * 4;
      uint8_t* o = &row[static_cast<size_t>(x) * b];
      if (b == 1) {
        o[0] = px[0];
      } else if (b == 2) {
        // Blue 8, green 16, red 255 become 1, 2 and 31, packed as 0x7C41 and stored low byte
        // first.
        const uint32_t v = (px[2] >> 3) << 10 | (px[1] >> 3) << 5 | (px[0] >> 3);
        o[0] = static_cast<uint8_t>(v);
        o[1] = static_cast<uint8_t>(v >> 8);
      } else {
        std::memcpy(o, px, b);
      }
    }
    if (rle) {
      const size_t n = targa::EncodeRunLengthRow(row.data(), row.size(), b, packets.data());
      f.insert(f.end(), packets.begin(), packets.begin() + static_cast<ptrdiff_t>(n));
    } else {
      f.insert(f.end(), row.begin(), row.end());
    }
  }
  return f;
}

std::string EnsureFile(const std::string& dir, const Kind& kind, bool rle, Content content,
                       int width, int height) {
  const std::string path = dir + "/" + kind.name + (rle ? "-rle" : "-raw") +
                           (content == Content::Noise ? "-noise" : "-flat") + "-" +
                           std::to_string(width) + "x" + std::to_string(height) + ".tga";
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return path;
  const auto file = EncodeFile(kind, rle, width, height, MakePicture(width, height, content));
  // The stream is a temporary, closed before the rename. A run interrupted while writing leaves
  // only the .part name, which the check above does not accept.
  const std::string temp = path + ".part";
  std::ofstream(temp, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  std::rename(temp.c_str(), path.c_str());
  return path;
}

bool ScanPackets(const std::string& path, PacketStats* stats) {
  *stats = PacketStats{};
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::vector<uint8_t> f(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(f.data()), static_cast<std::streamsize>(f.size()));
  if (!in) return false;
  if (f.size() < tgaformat::kHeaderBytes) return false;
  const tgaformat::Header h = tgaformat::ParseHeader(f.data());
  const size_t b = h.pixelDepth / 8u;
  if (b == 0) return false;
  // Pixels follow the header, the ID field and the colour map: with no ID and 256 entries of 24
  // bits, at 18 + 768 = 786.
  size_t at = tgaformat::kHeaderBytes + h.idLength +
              (h.colorMapType == 1 ? (h.colorMapEntrySize + 7u) / 8 * h.colorMapLength : 0u);
  stats->runLength = h.imageType >= 9;
  // Pixels are counted over the whole picture, so a packet may cross the end of a row.
  uint64_t left = uint64_t{h.width} * h.height;
  stats->pixels = left;
  if (!stats->runLength) return at + left * b <= f.size();
  while (left > 0) {
    if (at >= f.size()) return false;
    const uint8_t header = f[at];
    const uint64_t count = (header & 0x7Fu) + 1;
    ++stats->packets;
    // With 3-byte pixels, header 0x83 is a run of 4 pixels in 4 bytes, and 0x03 is 4 raw pixels in
    // 13 bytes.
    if (header & 0x80u) {
      ++stats->runPackets;
      stats->runPixels += count;
      at += 1 + b;
    } else {
      ++stats->rawPackets;
      stats->rawPixels += count;
      at += 1 + count * b;
    }
    // A last packet longer than the picture must not wrap the unsigned count; the statistics still
    // hold its full length.
    left -= count < left ? count : left;
  }
  // The last step may have gone past the end of the file, which the check at the loop's top no
  // longer sees.
  return at <= f.size();
}

}  // namespace bench
