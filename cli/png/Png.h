// PNG files through libpng.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/png/PngChunks.h"
#include "host/PixelBytes.h"

namespace tgacli {

enum class PngKind { Gray, Palette, Rgb, Rgba };

struct PngImage {
  PngKind kind = PngKind::Rgb;
  uint32_t width = 0;
  uint32_t height = 0;
  tgahost::PixelBytes pixels;    // top-down, 1, 1, 3 or 4 bytes per pixel
  std::vector<uint8_t> palette;  // Palette: r, g, b per entry
  // Palette: tRNS, the alpha of the first entries (the rest are opaque).
  std::vector<uint8_t> transparency;
  // What a read found beside the picture: the file's own bit depth and
  // colour type (PNG's numbers), whether it had tRNS, and the chunks of what
  // it says of itself (tEXt, zTXt, iTXt, tIME, gAMA, pHYs) as stored, in the
  // file's order.
  int storedBitDepth = 8;
  int storedColourType = -1;
  bool storedTransparency = false;
  std::vector<PngChunk> metadata;
};

// The most a chunk the command reads (tRNS, text, time, gamma, resolution)
// may hold, stored or decompressed: a larger one refuses the file. Other
// ancillary chunks are skipped unread, whatever their size. Of the chunks of
// metadata, the command keeps at most kPngLibraryHeap in all.
inline constexpr size_t kPngChunkCap = size_t{8} << 20;
// The most libpng holds at once while it reads a PNG (its chunks, rows and
// inflater): beside the picture, what a batch's budget counts for a PNG read.
inline constexpr size_t kPngLibraryHeap = size_t{32} << 20;

// What the header of a PNG file says the picture will be, once read.
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  PngKind kind = PngKind::Rgb;  // as ReadPng delivers it
  bool interlaced = false;
};

// The 8 bytes every PNG file starts with.
inline constexpr uint8_t kPngSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
// Whether the `size` bytes at `bytes` start with it (libpng's png_sig_cmp).
bool StartsWithPngSignature(const uint8_t* bytes, size_t size);

// Called with rows done and rows in all.
using RowProgress = std::function<void(uint64_t done, uint64_t total)>;

struct PngReading {
  // Decides from the header alone whether the picture may be read: nothing
  // is allocated for its pixels before it agrees. False with `why` refuses.
  std::function<bool(const PngHeader&, std::string* why)> accept;
  RowProgress progress;
  // The caller has read the 8 signature bytes from the descriptor and checked
  // them (standard input, which cannot be read twice).
  bool signatureRead = false;
  // Plain 8-bit gray, RGB and RGBA pictures' image data through our own
  // path (ISA-L's inflate) where the build has it; else everything through
  // libpng.
  bool ownPath = true;
  // Threads beside the calling one that fault the picture's pages in while
  // it is read (host/PageToucher.h).
  unsigned touchThreads = 0;
};

// Reads a PNG from `fd` as it is stored: gray, palette (with its colours),
// RGB or RGBA, 8 bits per sample (16-bit samples are reduced, low bit depths
// expanded, interlaced pictures put together). False with `error` saying why:
// not a PNG, damaged, truncated, refused by `accept`, a read error.
bool ReadPngFrom(int fd, PngImage* image, std::string* error, const PngReading& how = {});
// The same from a file by name.
bool ReadPng(const std::string& path, PngImage* image, std::string* error,
             const PngReading& how = {});

// "libpng 1.6.39, zlib 1.2.13, ISA-L 2.30": the libraries the command was built with.
std::string PngLibraryVersions();

// Bytes per pixel of a kind: 1, 1, 3 or 4.
int PngChannels(PngKind kind);

// Expands any image to R, G, B, A per pixel.
std::vector<uint8_t> ToRgba(const PngImage& image);

// Row filters: one for every row, or the choice row by row among all.
enum class PngFilter { None, Sub, Up, Average, Paeth, Adaptive };

// What deflates the image data. ISA-L where the build has it (64-bit x86
// Linux) for levels 1 to 3, zlib for the rest and everywhere else: zlib's
// bytes are the same on every machine and in targa.exe; ISA-L chooses its
// code by the processor, so only its pixels are.
enum class PngDeflate { Zlib, Isal };
#if TARGA_HAVE_ISAL
constexpr PngDeflate kDefaultPngDeflate = PngDeflate::Isal;
#else
constexpr PngDeflate kDefaultPngDeflate = PngDeflate::Zlib;
#endif
// The deflater that writes at `level` when `asked` is asked for.
PngDeflate PngDeflateFor(PngDeflate asked, int level);
// ISA-L's level for the command's levels 1 to 3: the same level.
int IsalLevelOf(int level);
// "ISA-L 2.30" or "": the deflater beside zlib, for --version.
std::string PngDeflateVersion();

// The level and the row filter of the PNGs the command writes, chosen by
// measurement (docs/BENCHMARKS.md).
constexpr int kDefaultPngLevel = 1;
constexpr PngFilter kDefaultPngFilter = PngFilter::Up;

struct PngWriting {
  int level = kDefaultPngLevel;  // 0 (stored) to 9
  PngFilter filter = kDefaultPngFilter;
  PngDeflate deflate = kDefaultPngDeflate;
  // ISA-L's own level (0 to 3) in place of IsalLevelOf's, for the benchmark
  // that compares them; -1: the command's.
  int isalLevel = -1;
  // The image data is deflated in pieces (cli/png/PngPieces.h) on up to this
  // many threads, the calling one included; the bytes are the same for any
  // count.
  unsigned threads = 1;
  // Chunks written after IHDR (before PLTE and the image data) and after
  // the image data, in order.
  std::vector<PngChunk> before;
  std::vector<PngChunk> after;
  RowProgress progress;
};

// Writes `image` to `fd` from its current position; false with `error` set
// (with the system's reason) when a write fails or memory runs out. The
// caller flushes and closes the descriptor.
bool WritePngTo(int fd, const PngImage& image, std::string* error, const PngWriting& how = {});
// Writes `image` to a new file `path`.
bool WritePng(const std::string& path, const PngImage& image, std::string* error,
              const PngWriting& how = {});

}  // namespace tgacli
