// The pictures the benchmarks open and save: 8192 x 4096 by default, with
// photo-like content (noise over gradients: RLE gains little) or flat content
// (large uniform areas: RLE gains a lot), written once as TGA files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Content { Photo, Flat };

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

}  // namespace bench
