// The pictures the benchmarks make themselves: 8192 x 4096 by default, with
// noise over gradients (short packets: RLE gains little) or flat content
// (large uniform areas: RLE gains a lot), written once as TGA files by the
// module's encoder; and what the packets of any TGA file look like.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Content { Noise, Flat };

struct Kind {
  const char* name;   // "gray8", "indexed", "rgb16", "rgb24", "rgb32"
  uint8_t imageType;  // raw type; RLE adds 8
  uint8_t depth;
  int planes;  // planes of the host's document
};

const std::vector<Kind>& ReadKinds();

// B, G, R, A per pixel, top-down.
std::vector<uint8_t> MakePicture(int width, int height, Content content);

// A bottom-up TGA file of `kind` from `bgra`; indexed and gray files take the
// blue byte as index or level. Returns the file's bytes.
std::vector<uint8_t> EncodeFile(const Kind& kind, bool rle, int width, int height,
                                const std::vector<uint8_t>& bgra);

// Writes the file once into `dir` (kept between runs) and returns its path.
std::string EnsureFile(const std::string& dir, const Kind& kind, bool rle, Content content,
                       int width, int height);

// The image data of a TGA file: its packets, for the benchmark's tables.
struct PacketStats {
  bool runLength = false;
  uint64_t pixels = 0;
  uint64_t packets = 0;
  uint64_t rawPackets = 0, rawPixels = 0;
  uint64_t runPackets = 0, runPixels = 0;
};
// False when the file cannot be read or its data ends early.
bool ScanPackets(const std::string& path, PacketStats* stats);

}  // namespace bench
