// The row filters of PNG image data reversed, for the command's own reading
// of plain 8-bit pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tgacli {

// The ways the Paeth filter of 3- and 4-byte pixels is reversed: a byte at a
// time, with SSE2, with SSE4.1's blends.
enum class PaethKernel { Plain, Sse2, Sse41 };
// Those this build and processor run, the one UnfilterRow takes last.
std::vector<PaethKernel> PaethKernels();

// `out` gets the row of `bytes` bytes (pixels of `bpp` bytes) whose filter
// type and filtered bytes are at `in`; `prior` is the row above, all zero for
// the first. False for a filter type PNG does not have.
bool UnfilterRow(const uint8_t* in, const uint8_t* prior, size_t bytes, size_t bpp, uint8_t* out);
// The same through `kernel` for the Paeth filter of 3- and 4-byte pixels.
bool UnfilterRowWith(PaethKernel kernel, const uint8_t* in, const uint8_t* prior, size_t bytes,
                     size_t bpp, uint8_t* out);

}  // namespace tgacli
