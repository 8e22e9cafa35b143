// The pieces of a PNG file below the picture: big-endian numbers, chunk
// CRCs and the zlib stream's Adler-32 (through ISA-L where the build has it,
// else zlib), and the chunks a writer adds around the image data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tgacli {

inline uint32_t Big32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void PutBig32(uint8_t* to, uint32_t v) {
  to[0] = static_cast<uint8_t>(v >> 24);
  to[1] = static_cast<uint8_t>(v >> 16);
  to[2] = static_cast<uint8_t>(v >> 8);
  to[3] = static_cast<uint8_t>(v);
}

// The CRC-32 of PNG chunks (and gzip), continued from `crc` (0 to start).
uint32_t PngCrc(uint32_t crc, const uint8_t* bytes, size_t size);
// The Adler-32 of a zlib stream, continued from `adler` (1 to start).
uint32_t PngAdler(uint32_t adler, const uint8_t* bytes, size_t size);
// The Adler-32 of two runs of bytes, from each run's own and the second's length.
uint32_t PngAdlerCombine(uint32_t first, uint32_t second, uint64_t secondBytes);

// A chunk a writer puts before or after the image data: its four-letter type
// and its data (the length and CRC are the writer's).
struct PngChunk {
  std::array<char, 4> type{};
  std::vector<uint8_t> data;
};

}  // namespace tgacli
