// The pure row codecs: run-length decoding and encoding of one row, and the
// pixel conversions of a row. The file's layout (header, footer, areas, the
// acceptance checks) is format/'s. Nothing here touches the host or the
// stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/Pixels.h"

namespace targa {

// The pixel layouts are format/'s; the row loops and kernels here use them
// under these names.
using tgaformat::Expand5;
using tgaformat::Unpack16;

// Converts one row of file pixels (`fileRowBytes` bytes at `depth` bits per
// pixel) into host pixels: 8-bit as is or complemented (indexed), 16-bit to
// red, green, blue, 24- and 32-bit as they stand; right to left when
// `reversed`.
void ConvertRowPixels(const uint8_t* from, uint8_t* to, uint32_t fileRowBytes, unsigned depth,
                      bool indexed, bool reversed);

enum class RleStatus { Done, NeedInput };

// Decodes run-length packets from `in` (`inSize` bytes, `*consumed` advanced)
// until `row` holds `rowBytes` bytes. The `*carryFill` bytes waiting in
// `carry` (the tail of the previous row's last packet) come first; a packet
// that runs past the row's end leaves its rest in `carry`, which must hold
// 127 pixels. NeedInput: the packets ran out before the row was full. With
// `complement` (8-bit pixels only: indexed images), every byte reaches the
// row as its complement, and waits in `carry` complemented. `scratch`, when
// given, holds kDecodeScratchBytes (PixelKernels.h) for the vector decoder.
RleStatus DecodeRunLengthRowInto(const uint8_t* in, size_t inSize, size_t* consumed, uint8_t* row,
                                 uint32_t rowBytes, unsigned bytesPerPixel, uint8_t* carry,
                                 uint32_t* carryFill, bool complement = false,
                                 uint8_t* scratch = nullptr);

// Encodes one row of `rowBytes` bytes (`bytesPerPixel` 1 to 4) as run-length
// packets into `out`, which must hold rowBytes + rowBytes / bytesPerPixel
// bytes; returns the bytes written. No packet crosses the row's end.
size_t EncodeRunLengthRow(const uint8_t* row, size_t rowBytes, unsigned bytesPerPixel,
                          uint8_t* out);

}  // namespace targa
