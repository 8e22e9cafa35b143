// The per-pixel loops of reading, each with a plain version and, on x86, a
// vector version chosen at run time by what the processor offers. The module
// links no C run-time on Windows: the choice asks the processor itself
// (cpuid), not a library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace targa {

enum class KernelLevel : uint8_t {
  Plain = 0,  // any processor
  Ssse3 = 1,  // x86 with SSSE3
  Avx2 = 2,   // x86 with AVX2, enabled by the system
};

// What the processor and the system say about the vector instructions.
struct ProcessorFacts {
  bool sse2 = false, ssse3 = false, avx = false, avx2 = false;
  bool osxsave = false;  // the system manages the vector state with XSAVE
  uint64_t xcr0 = 0;     // which state it manages (read only when osxsave)
  // What the system says where it can be asked (Windows); true elsewhere:
  // every 64-bit system and every current 32-bit one saves SSE state.
  bool systemSavesSse = true;
};
// The level those facts allow: vector code only where the processor has the
// instructions and the system saves their registers.
KernelLevel ChooseKernelLevel(const ProcessorFacts& facts);

// The best level this processor and system offer.
KernelLevel DetectedKernelLevel();
// The level the kernels use: the detected one, or a lower one set for tests.
KernelLevel ActiveKernelLevel();
// Caps the level (tests run every kernel at every level); the detected level
// when `level` is above it.
void LimitKernelLevel(KernelLevel level);

// to[i] = 255 - from[i] for `count` bytes (indexed pixels).
void ComplementBytes(const uint8_t* from, uint8_t* to, size_t count);

// `pixels` 16-bit colours (two bytes each, low first) to red, green, blue
// bytes, each 5-bit component c as (c << 3) | (c >> 2). Writes exactly
// 3 x pixels bytes.
void Expand16To24(const uint8_t* from, uint8_t* to, size_t pixels);

// Scratch that lets a wide 8-bit row decode from two places at once (see
// DecodeShortPackets): the caller allocates it once per read where
// DecodeScratchHelps says it is used, and passes it with every row.
constexpr uint32_t kDecodeScratchBytes = 32768 + 128;
bool DecodeScratchHelps(unsigned bytesPerPixel, uint32_t rowBytes);
// Rows whose second place's output was taken, since the process started
// (tests see that the path runs).
uint32_t SecondPlaceRows();

// Decodes whole run-length packets of `B`-byte pixels from `in` at `*pos`
// into `row` at `*filled` while a fixed-size block (64 bytes, or 128 for
// pixels of 2 bytes and more with AVX2; the longest packet, 128 pixels, with
// AVX2 in rows that follow a row of long packets), or a longer packet
// rounded up to 32 bytes, fits in what remains of the row and of the input. Advances both; the
// caller decodes what remains packet by packet. In 64-bit builds with AVX2
// and a `scratch` of kDecodeScratchBytes, a row of short 8-bit packets is
// decoded from two places at once: the second from a guessed header near the
// middle of its input into the scratch, kept from where it meets the packets
// decoded from the start. Never writes past row + rowBytes (or outside the
// scratch) or reads past in + inSize. With `complement` (8-bit pixels only),
// every byte is stored as its complement.
void DecodeShortPackets(unsigned bytesPerPixel, const uint8_t* in, size_t inSize, size_t* pos,
                        uint8_t* row, uint32_t rowBytes, uint32_t* filled, bool complement = false,
                        uint8_t* scratch = nullptr);

}  // namespace targa
