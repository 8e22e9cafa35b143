// A PNG written on several threads: its rows are filtered and deflated in
// pieces of a fixed size, each piece with the 32 KiB of filtered bytes before
// it as its dictionary and ended on a byte boundary (a sync flush; the last
// piece finishes the stream), and the pieces are joined in order into one
// zlib stream, one IDAT chunk a piece, the Adler-32 combined from theirs.
// The pieces depend on the picture, the level and the filter alone, so the
// file's bytes are the same on any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/png/Png.h"

namespace tgacli {

// The filtered bytes (a filter byte and the row, row after row) a piece holds
// at most; a piece holds at least one row.
inline constexpr size_t kPngPieceBytes = size_t{256} << 10;

// The rows of one piece, for rows of `rowBytes` bytes (filter byte excluded).
uint32_t PngPieceRows(size_t rowBytes);

// Writes `image` to `fd` from its current position, its pieces deflated on up
// to `how.threads` threads (the calling one among them; at least the calling
// one when no other can be started). At most two pieces a thread are held at
// once. False with `error` set when a write fails (with the system's reason)
// or memory runs out; the caller then discards what was written.
bool WritePngInPieces(int fd, const PngImage& image, std::string* error, const PngWriting& how);

}  // namespace tgacli
