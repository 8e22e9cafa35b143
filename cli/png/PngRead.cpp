// Reading PNG files: libpng for the header chunks and for every picture it
// must transform (palettes, transparency, 16-bit and low bit depths,
// interlacing, gray with alpha); the image data of plain 8-bit gray, RGB and
// RGBA pictures on our own path where the build has ISA-L's inflate, which
// is faster than the zlib libpng reads through. No chunk's claimed length
// drives an allocation: libpng keeps only the chunks the command uses, each
// at most kPngChunkCap, and holds at most kPngLibraryHeap in all.
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "cli/files/Descriptors.h"
#include "cli/png/Png.h"
#include "cli/png/PngChunks.h"
#include "cli/png/PngUnfilter.h"
#include "host/PageToucher.h"
#include "host/SystemNames.h"

#if TARGA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace tgacli {

namespace {

// The bytes of the file after its signature, read ahead; libpng's reads and
// our own come from here. The chunk that is being read is followed, so that
// a chunk libpng finds too large can be named with its claimed length.
struct Channel {
  int fd = -1;
  std::string error;     // set by the reads with the system's reason
  std::string pngError;  // libpng's own message
  uint8_t buffer[65536];
  size_t begin = 0;
  size_t end = 0;
  uint64_t at = 0;         // bytes taken from the buffer
  uint64_t nextChunk = 0;  // where the next chunk's header starts
  uint8_t header[8] = {};  // the last chunk header taken
  uint32_t chunkLength = 0;
  char chunkType[5] = {};
  uint64_t heap = 0;  // what libpng holds (PngAllocate)
  // After the image data, libpng is asked to keep nothing (it would refuse
  // unknown critical chunks there, which it otherwise passes over): the
  // chunks of metadata are kept here from the bytes it takes, CRC checked.
  bool capture = false;
  bool capturing = false;  // the chunk under way is kept
  uint64_t dataAt = 0;     // where its data starts
  PngChunk chunk;
  uint8_t crc[4] = {};
  std::vector<PngChunk> captured;
  uint64_t capturedBytes = 0;
  std::string captureError;  // a chunk over the caps: the file is refused
};

bool IsMetadata(const char* type);
void Capture(Channel* c, const uint8_t* bytes, uint64_t from, uint64_t to);
void BeginCapture(Channel* c);

// Reads more into the buffer; false at the end of the file or on an error
// (`error` says which).
bool Fill(Channel* c) {
  ssize_t n;
  do {
    n = read(c->fd, c->buffer, sizeof c->buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    c->error = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  if (n == 0) {
    c->error = "the PNG file is truncated";
    return false;
  }
  c->begin = 0;
  c->end = static_cast<size_t>(n);
  return true;
}

// Notes the chunk headers among the bytes [c->at, c->at + size) taken from `from`.
void Follow(Channel* c, const uint8_t* from, size_t size) {
  const uint64_t start = c->at;
  const uint64_t end = start + size;
  for (uint64_t p = start; p < end;) {
    if (p < c->nextChunk) {  // in a chunk's data or CRC
      const uint64_t stop = std::min(end, c->nextChunk);
      if (c->capturing) Capture(c, from + (p - start), p, stop);
      p = stop;
      continue;
    }
    const uint64_t headerEnd = c->nextChunk + 8;
    for (; p < end && p < headerEnd; ++p) c->header[p - c->nextChunk] = from[p - start];
    if (p == headerEnd) {
      c->chunkLength = Big32(c->header);
      std::memcpy(c->chunkType, c->header + 4, 4);
      c->nextChunk = headerEnd + c->chunkLength + 4;
      if (c->capture) BeginCapture(c);
    }
  }
  c->at = end;
}

// `size` bytes into `to`; false as Fill.
bool Take(Channel* c, uint8_t* to, size_t size) {
  while (size > 0) {
    if (c->begin == c->end && !Fill(c)) return false;
    const size_t take = std::min(size, c->end - c->begin);
    std::memcpy(to, c->buffer + c->begin, take);
    Follow(c, c->buffer + c->begin, take);
    c->begin += take;
    to += take;
    size -= take;
  }
  return true;
}

void OnError(png_structp png, png_const_charp message) {
  auto* c = static_cast<Channel*>(png_get_error_ptr(png));
  if (c->pngError.empty()) c->pngError = message;
  png_longjmp(png, 1);
}

// Whether the command reads chunks of this type (kKeptChunks).
bool Kept(const char* type);

// libpng's warnings mostly say nothing a person can act on: the picture is
// read regardless. A chunk the command reads that is larger than the cap,
// as stored or decompressed, or that would take libpng past its heap,
// refuses the file, named with its size: the command would hold what the
// file cannot justify, or read gigabytes of a stream for a text. Other
// chunks are skipped unread, whatever they claim.
void OnWarning(png_structp png, png_const_charp message) {
  auto* c = static_cast<Channel*>(png_get_error_ptr(png));
  if (!Kept(c->chunkType)) return;
  const std::string its = std::string("its ") + c->chunkType + " chunk ";
  if (std::strstr(message, "chunk data is too large") != nullptr) {
    c->error = its + "claims " + std::to_string(c->chunkLength) + " bytes, more than the " +
               std::to_string(kPngChunkCap >> 20) + " MiB the command reads of a chunk";
    png_error(png, "chunk too large");
  }
  if (std::strstr(message, "memory") != nullptr || std::strstr(message, "exceeds") != nullptr) {
    c->error = its + "(" + std::to_string(c->chunkLength) +
               " bytes) takes the chunks the command reads past the " +
               std::to_string(kPngLibraryHeap >> 20) + " MiB it reads of them";
    png_error(png, "chunks too large");
  }
}

// The chunks the command keeps (tRNS for the alpha it makes; text, time,
// gamma and resolution for the picture's metadata); every other ancillary
// chunk is skipped unread. The chunks of metadata are kept as they are
// stored (libpng's unknown chunks), for the command to read itself, so that
// libpng inflates nothing: ReadPngFrom measures what compressed text
// inflates to against the cap.
constexpr png_byte kKeptChunks[] = "tRNS\0tEXt\0zTXt\0iTXt\0tIME\0gAMA\0pHYs";
constexpr int kKeptChunkCount = 7;
constexpr png_byte kMetadataChunks[] = "tEXt\0zTXt\0iTXt\0tIME\0gAMA\0pHYs";
constexpr int kMetadataChunkCount = 6;

bool IsMetadata(const char* type) {
  for (int i = 0; i < kMetadataChunkCount; ++i)
    if (std::memcmp(type, kMetadataChunks + 5 * i, 4) == 0) return true;
  return false;
}

// A chunk header taken after the image data: a chunk of metadata is kept,
// within the caps libpng keeps the same chunks to before it.
void BeginCapture(Channel* c) {
  c->capturing = IsMetadata(c->chunkType);
  if (!c->capturing) return;
  const std::string its = std::string("its ") + c->chunkType + " chunk ";
  if (c->chunkLength > kPngChunkCap) {
    if (c->captureError.empty())
      c->captureError = its + "claims " + std::to_string(c->chunkLength) +
                        " bytes, more than the " + std::to_string(kPngChunkCap >> 20) +
                        " MiB the command reads of a chunk";
    c->capturing = false;
    return;
  }
  c->capturedBytes += c->chunkLength;
  if (c->capturedBytes > kPngLibraryHeap) {
    if (c->captureError.empty())
      c->captureError = its + "(" + std::to_string(c->chunkLength) +
                        " bytes) takes the chunks the command reads past the " +
                        std::to_string(kPngLibraryHeap >> 20) + " MiB it reads of them";
    c->capturing = false;
    return;
  }
  c->dataAt = c->nextChunk - 4 - c->chunkLength;
  std::memcpy(c->chunk.type.data(), c->chunkType, 4);
  c->chunk.data.clear();
  c->chunk.data.reserve(c->chunkLength);
}

// The bytes [from, to) of the chunk being kept: its data, then its CRC; at
// its end it is kept when the CRC is right (libpng drops an ancillary chunk
// whose CRC is wrong).
void Capture(Channel* c, const uint8_t* bytes, uint64_t from, uint64_t to) {
  const uint64_t crcAt = c->dataAt + c->chunkLength;
  for (uint64_t p = from; p < to; ++p) {
    if (p < crcAt)
      c->chunk.data.push_back(bytes[p - from]);
    else
      c->crc[p - crcAt] = bytes[p - from];
  }
  if (to != c->nextChunk) return;
  c->capturing = false;
  uint32_t crc = PngCrc(0, reinterpret_cast<const uint8_t*>(c->chunk.type.data()), 4);
  crc = PngCrc(crc, c->chunk.data.data(), c->chunk.data.size());
  if (crc == Big32(c->crc)) c->captured.push_back(std::move(c->chunk));
}

// The bytes `data` inflates to, counted up to `cap` + 1 without keeping them;
// -1 where it is no zlib stream (libpng would skip such a text).
int64_t InflatedSize(const uint8_t* data, size_t size, size_t cap) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return -1;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t sink[16384];
  uint64_t total = 0;
  int result = Z_OK;
  while (result == Z_OK && total <= cap) {
    z.next_out = sink;
    z.avail_out = sizeof sink;
    result = inflate(&z, Z_NO_FLUSH);
    total += sizeof sink - z.avail_out;
    if (result == Z_BUF_ERROR || (result == Z_OK && z.avail_out == sizeof sink)) break;
  }
  inflateEnd(&z);
  return result == Z_STREAM_END || total > cap ? static_cast<int64_t>(total) : -1;
}

// Where the compressed text of a zTXt or iTXt chunk starts; 0 for none.
size_t CompressedTextAt(const char* type, const uint8_t* d, size_t n) {
  const uint8_t* keyword = static_cast<const uint8_t*>(std::memchr(d, 0, n));
  if (keyword == nullptr) return 0;
  size_t at = static_cast<size_t>(keyword - d) + 1;
  if (std::memcmp(type, "zTXt", 4) == 0) return at + 1 < n && d[at] == 0 ? at + 1 : 0;
  // iTXt: the compression flag and method, the language and the translated keyword.
  if (at + 2 > n || d[at] != 1 || d[at + 1] != 0) return 0;
  at += 2;
  for (int field = 0; field < 2; ++field) {
    const void* end = std::memchr(d + at, 0, n - at);
    if (end == nullptr) return 0;
    at = static_cast<size_t>(static_cast<const uint8_t*>(end) - d) + 1;
  }
  return at <= n ? at : 0;
}

// False with `error` set where the chunk is a compressed text that inflates
// past the cap.
bool TextWithinCap(const char* type, const uint8_t* data, size_t size, std::string* error) {
  if (std::memcmp(type, "zTXt", 4) != 0 && std::memcmp(type, "iTXt", 4) != 0) return true;
  const size_t at = CompressedTextAt(type, data, size);
  if (at == 0) return true;
  const int64_t inflated = InflatedSize(data + at, size - at, kPngChunkCap);
  if (inflated > static_cast<int64_t>(kPngChunkCap)) {
    *error = std::string("its ") + std::string(type, 4) + " chunk (" + std::to_string(size) +
             " bytes) decompresses to more than the " + std::to_string(kPngChunkCap >> 20) +
             " MiB the command reads of a chunk";
    return false;
  }
  return true;
}

// The same for every compressed text libpng kept.
bool TextsWithinCap(png_structp png, png_infop info, std::string* error) {
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, info, &chunks);
  for (int i = 0; i < count; ++i)
    if (!TextWithinCap(reinterpret_cast<const char*>(chunks[i].name), chunks[i].data,
                       chunks[i].size, error))
      return false;
  return true;
}

// The chunks of metadata libpng kept, after those already taken.
void TakeMetadata(png_structp png, png_infop info, PngImage* image) {
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, info, &chunks);
  for (int i = static_cast<int>(image->metadata.size()); i < count; ++i) {
    const png_unknown_chunk& chunk = chunks[i];
    if (!IsMetadata(reinterpret_cast<const char*>(chunk.name))) continue;
    PngChunk c;
    std::memcpy(c.type.data(), chunk.name, 4);
    c.data.assign(chunk.data, chunk.data + chunk.size);
    image->metadata.push_back(std::move(c));
  }
}

bool Kept(const char* type) {
  for (int i = 0; i < kKeptChunkCount; ++i)
    if (std::memcmp(type, kKeptChunks + 5 * i, 4) == 0) return true;
  return false;
}

// libpng's memory, counted: it holds at most kPngLibraryHeap at once.
struct Block {
  size_t size;
  alignas(std::max_align_t) unsigned char data[1];
};

png_voidp PngAllocate(png_structp png, png_alloc_size_t size) {
  auto* c = static_cast<Channel*>(png_get_mem_ptr(png));
  if (size > kPngLibraryHeap || c->heap + size > kPngLibraryHeap) return nullptr;
  auto* b = static_cast<Block*>(std::malloc(offsetof(Block, data) + size));
  if (b == nullptr) return nullptr;
  b->size = size;
  c->heap += size;
  return b->data;
}

void PngFree(png_structp png, png_voidp p) {
  if (p == nullptr) return;
  auto* b = reinterpret_cast<Block*>(static_cast<unsigned char*>(p) - offsetof(Block, data));
  if (png != nullptr) {
    auto* c = static_cast<Channel*>(png_get_mem_ptr(png));
    if (c != nullptr) c->heap -= b->size;
  }
  std::free(b);
}

void ReadBytes(png_structp png, png_bytep to, size_t size) {
  auto* c = static_cast<Channel*>(png_get_io_ptr(png));
  if (!Take(c, to, size)) png_error(png, "read");
}

// The kind the transforms below make of a PNG's colour type.
PngKind KindOf(int type, bool transparency) {
  switch (type) {
    case PNG_COLOR_TYPE_GRAY:
      return transparency ? PngKind::Rgba : PngKind::Gray;
    case PNG_COLOR_TYPE_PALETTE:
      return transparency ? PngKind::Rgba : PngKind::Palette;
    case PNG_COLOR_TYPE_RGB:
      return transparency ? PngKind::Rgba : PngKind::Rgb;
    default:
      return PngKind::Rgba;
  }
}

struct ReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadState() { png_destroy_read_struct(&png, &info, nullptr); }
};

// The signature, read from `fd`.
bool ReadSignature(int fd, std::string* error) {
  uint8_t signature[8];
  const ssize_t got = ReadFully(fd, signature, sizeof signature);
  if (got < 0) {
    *error = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
  }
  if (!StartsWithPngSignature(signature, static_cast<size_t>(got))) {
    *error = got == 0 ? "the file is empty, not a PNG file" : "the file is not a PNG file";
    return false;
  }
  return true;
}

// What the header libpng has read says the picture will be.
PngHeader HeaderOf(png_structp png, png_infop info) {
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  PngHeader header;
  header.width = png_get_image_width(png, info);
  header.height = png_get_image_height(png, info);
  header.kind = KindOf(png_get_color_type(png, info), transparency);
  header.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  return header;
}

// Asks libpng for 8-bit samples of the kind HeaderOf names; returns the
// passes the rows come in (7 for interlaced pictures).
int RequestKind(png_structp png, png_infop info) {
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (depth == 16) png_set_strip_16(png);
  if (depth < 8 && type == PNG_COLOR_TYPE_PALETTE) png_set_packing(png);
  if (depth < 8 && type != PNG_COLOR_TYPE_PALETTE) png_set_expand_gray_1_2_4_to_8(png);
  // Transparency turns into an alpha channel; gray with alpha comes out as RGBA.
  if (transparency) png_set_tRNS_to_alpha(png);
  if (type == PNG_COLOR_TYPE_PALETTE && transparency) png_set_palette_to_rgb(png);
  if ((type == PNG_COLOR_TYPE_GRAY && transparency) || type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return passes;
}

std::string NoMemoryFor(const PngImage& image) {
  return "there is not enough memory for the " + std::to_string(image.width) + " x " +
         std::to_string(image.height) + " picture";
}

// Room for the picture's rows of `stride` bytes, in small pages: on this
// project's virtual machines a fresh huge page was, as often as not, memory
// the host had to fault in anew (a 134 MB picture read from a PNG took 0.48
// to 0.76 s to save to TGA on one core with huge pages, 0.54 to 0.61 s
// without, in the same runs; docs/BENCHMARKS.md). True in `smallPages` when
// the ask for huge pages was taken back.
bool AllocatePicture(PngImage* image, size_t stride, std::string* error, bool* smallPages) {
  try {
    image->pixels.resize(stride * image->height);
  } catch (const std::bad_alloc&) {
    *error = NoMemoryFor(*image);
    return false;
  }
  *smallPages =
      tgahost::PictureAllocator<uint8_t>::UseSmallPages(image->pixels.data(), image->pixels.size());
  return true;
}

// Row by row, pass by pass, so that progress can be told.
void ReadRows(png_structp png, PngImage* image, size_t stride, int passes,
              const RowProgress& progress) {
  const uint32_t height = image->height;
  const uint64_t total = uint64_t(passes) * height;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(png, image->pixels.data() + y * stride, nullptr);
      if (progress && (y % 64 == 63 || y + 1 == height))
        progress(uint64_t(pass) * height + y + 1, total);
    }
  }
}

void TakePalette(png_structp png, png_infop info, PngImage* image) {
  image->palette.clear();
  if (image->kind != PngKind::Palette) return;
  png_colorp colors = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colors, &count);
  for (int i = 0; i < count; ++i)
    image->palette.insert(image->palette.end(), {colors[i].red, colors[i].green, colors[i].blue});
}

#if TARGA_HAVE_ISAL

// ---- the image data on our own path ------------------------------------------------

bool IsLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// The image data after libpng has read the header chunks and the first IDAT
// chunk's length and type: the IDAT chunks' CRCs checked (an error, as
// libpng has them for critical chunks), their data inflated by ISA-L (the
// zlib header and the Adler-32 checked), the rows unfiltered into the
// picture; then the chunks up to IEND, which are skipped as libpng skips
// them when it keeps nothing of them (a bad CRC refuses a critical one and
// discards an ancillary one). The reading stops at IEND.
class ImageData {
 public:
  ImageData(Channel* c, PngImage* image, size_t bpp) : c_(c), image_(image), bpp_(bpp) {
    stride_ = size_t{image->width} * bpp;
  }

  bool Read(const RowProgress& progress, std::string* error) {
    // The first IDAT's data starts where its header ended.
    remaining_ = c_->chunkLength;
    std::memcpy(type_, "IDAT", 5);
    crc_ = PngCrc(0, c_->header + 4, 4);
    isal_inflate_init(&state_);
    state_.crc_flag = ISAL_ZLIB;
    const size_t line = stride_ + 1;
    const size_t batch = std::max<size_t>(1, (size_t{256} << 10) / line);
    std::vector<uint8_t> filtered;
    std::vector<uint8_t> zeros;
    try {
      filtered.resize(batch * line);
      zeros.resize(stride_);
    } catch (const std::bad_alloc&) {
      *error = NoMemoryFor(*image_);
      return false;
    }
    const uint32_t height = image_->height;
    for (uint32_t y = 0; y < height;) {
      const uint32_t rows = static_cast<uint32_t>(std::min<size_t>(batch, height - y));
      if (!Inflate(filtered.data(), size_t{rows} * line, error)) return false;
      for (uint32_t r = 0; r < rows; ++r, ++y) {
        uint8_t* out = image_->pixels.data() + size_t{y} * stride_;
        const uint8_t* prior = y == 0 ? zeros.data() : out - stride_;
        if (!UnfilterRow(filtered.data() + size_t{r} * line, prior, stride_, bpp_, out))
          return Damaged("bad adaptive filter value", error);
      }
      if (progress) progress(y, height);
    }
    // The end of the stream is looked for, as libpng does: more data than
    // the rows passes; a wrong Adler-32 is refused (as libpng refuses it
    // where zlib meets it with the last row, which is where it lies).
    uint8_t discard[1024];
    while (state_.block_state != ISAL_BLOCK_FINISH) {
      state_.next_out = discard;
      state_.avail_out = sizeof discard;
      int result = ISAL_DECOMP_OK;
      if (!Feed(&result, error)) return false;
      if (result == kEndOfData) return Damaged("Not enough image data", error);
      if (result == ISAL_INCORRECT_CHECKSUM) return Damaged("IDAT: incorrect data check", error);
      if (result != ISAL_DECOMP_OK || state_.avail_out < sizeof discard) break;
    }
    return Rest(error);
  }

 private:
  static constexpr int kEndOfData = 100;  // the IDAT chunks ran out

  bool Damaged(const std::string& why, std::string* error) {
    *error = "the PNG file is damaged (" + why + ")";
    return false;
  }

  // Inflates what the inflater holds and has been given; where that brings
  // nothing out, gives it the next bytes of the IDAT chunks and inflates
  // again. Sets `result` to ISA-L's, or to kEndOfData where the chunks ended.
  bool Feed(int* result, std::string* error) {
    const uint32_t room = state_.avail_out;
    const uint32_t given = state_.avail_in;
    *result = isal_inflate(&state_);
    if (*result != ISAL_DECOMP_OK || state_.avail_out != room ||
        state_.block_state == ISAL_BLOCK_FINISH)
      return true;
    if (state_.avail_in > 0) {
      // Input it neither takes nor turns into output would never move.
      if (state_.avail_in != given) return true;
      return Damaged("IDAT: invalid compressed data", error);
    }
    while (remaining_ == 0) {
      if (!EndChunk(error)) return false;
      if (!NextHeader(error)) return false;
      if (std::memcmp(type_, "IDAT", 4) != 0) {
        pending_ = true;  // a chunk after the image data, handled by Rest
        *result = kEndOfData;
        return true;
      }
      remaining_ = length_;
      crc_ = PngCrc(0, reinterpret_cast<const uint8_t*>(type_), 4);
    }
    if (c_->begin == c_->end && !Fill(c_)) {
      *error = c_->error;
      return false;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, c_->end - c_->begin));
    state_.next_in = c_->buffer + c_->begin;
    state_.avail_in = static_cast<uint32_t>(take);
    crc_ = PngCrc(crc_, c_->buffer + c_->begin, take);
    c_->begin += take;
    remaining_ -= take;
    *result = isal_inflate(&state_);
    return true;
  }

  // `bytes` of inflated data into `to`.
  bool Inflate(uint8_t* to, size_t bytes, std::string* error) {
    state_.next_out = to;
    state_.avail_out = static_cast<uint32_t>(bytes);
    while (state_.avail_out > 0) {
      if (state_.block_state == ISAL_BLOCK_FINISH) return Damaged("Not enough image data", error);
      int result = ISAL_DECOMP_OK;
      if (!Feed(&result, error)) return false;
      if (result == kEndOfData) return Damaged("Not enough image data", error);
      if (result == ISAL_INCORRECT_CHECKSUM) return Damaged("IDAT: incorrect data check", error);
      if (result == ISAL_NEED_DICT) return Damaged("IDAT: missing LZ dictionary", error);
      if (result < 0) return Damaged("IDAT: invalid compressed data", error);
    }
    return true;
  }

  // The CRC of the chunk whose data has been taken whole.
  bool EndChunk(std::string* error) {
    uint8_t stored[4];
    if (!Take(c_, stored, 4)) {
      *error = c_->error;
      return false;
    }
    if (Big32(stored) != crc_) return Damaged(std::string(type_) + ": CRC error", error);
    return true;
  }

  bool NextHeader(std::string* error) {
    uint8_t h[8];
    if (!Take(c_, h, 8)) {
      *error = c_->error;
      return false;
    }
    length_ = Big32(h);
    std::memcpy(type_, h + 4, 4);
    type_[4] = 0;
    if (length_ > 0x7FFFFFFFu) return Damaged("PNG unsigned integer out of range", error);
    for (int i = 4; i < 8; ++i)
      if (!IsLetter(h[i])) return Damaged("invalid chunk type", error);
    return true;
  }

  // Reads the current chunk's data, with its CRC, into `chunk`: at most
  // kPngChunkCap, and kPngLibraryHeap of the chunks of metadata in all.
  bool Hold(PngChunk* chunk, std::string* error) {
    const std::string its = std::string("its ") + type_ + " chunk ";
    if (length_ > kPngChunkCap) {
      *error = its + "claims " + std::to_string(length_) + " bytes, more than the " +
               std::to_string(kPngChunkCap >> 20) + " MiB the command reads of a chunk";
      return false;
    }
    held_ += length_;
    if (held_ > kPngLibraryHeap) {
      *error = its + "(" + std::to_string(length_) + " bytes) takes the chunks the command reads " +
               "past the " + std::to_string(kPngLibraryHeap >> 20) + " MiB it reads of them";
      return false;
    }
    std::memcpy(chunk->type.data(), type_, 4);
    chunk->data.resize(length_);
    for (size_t at = 0; at < length_;) {
      if (c_->begin == c_->end && !Fill(c_)) {
        *error = c_->error;
        return false;
      }
      const size_t take = std::min<size_t>(length_ - at, c_->end - c_->begin);
      std::memcpy(chunk->data.data() + at, c_->buffer + c_->begin, take);
      crc_ = PngCrc(crc_, c_->buffer + c_->begin, take);
      c_->begin += take;
      at += take;
    }
    return true;
  }

  // Skips `bytes` of the current chunk's data, with its CRC.
  bool Skip(uint64_t bytes, std::string* error) {
    while (bytes > 0) {
      if (c_->begin == c_->end && !Fill(c_)) {
        *error = c_->error;
        return false;
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes, c_->end - c_->begin));
      crc_ = PngCrc(crc_, c_->buffer + c_->begin, take);
      c_->begin += take;
      bytes -= take;
    }
    return true;
  }

  // The chunks after the image data, up to IEND.
  bool Rest(std::string* error) {
    // What is left of the IDAT chunk the stream ended in.
    if (!pending_) {
      if (!Skip(remaining_, error) || !EndChunk(error)) return false;
      if (!NextHeader(error)) return false;
    }
    for (;;) {
      crc_ = PngCrc(0, reinterpret_cast<const uint8_t*>(type_), 4);
      const bool critical = (type_[0] & 0x20) == 0;
      const bool iend = std::memcmp(type_, "IEND", 4) == 0;
      // libpng reads past every chunk after the image data but IHDR.
      if (std::memcmp(type_, "IHDR", 4) == 0) return Damaged("IHDR: out of place", error);
      // What the file says of itself is kept, within the caps libpng keeps
      // the same chunks before the image data.
      const bool metadata = IsMetadata(type_);
      PngChunk chunk;
      if (metadata && !Hold(&chunk, error)) return false;
      if (!metadata && !Skip(length_, error)) return false;
      uint8_t stored[4];
      if (!Take(c_, stored, 4)) {
        *error = c_->error;
        return false;
      }
      // libpng discards an ancillary chunk whose CRC is wrong, and refuses
      // a critical one.
      if (Big32(stored) != crc_ && critical)
        return Damaged(std::string(type_) + ": CRC error", error);
      if (metadata && Big32(stored) == crc_) {
        if (!TextWithinCap(type_, chunk.data.data(), chunk.data.size(), error)) return false;
        image_->metadata.push_back(std::move(chunk));
      }
      if (iend) return true;
      if (!NextHeader(error)) return false;
    }
  }

  Channel* c_;
  PngImage* image_;
  size_t bpp_;
  size_t stride_ = 0;
  inflate_state state_{};
  uint64_t remaining_ = 0;  // of the current chunk's data
  uint32_t crc_ = 0;        // of the current chunk so far
  uint32_t length_ = 0;     // of the chunk whose header was read last
  char type_[5] = {};
  bool pending_ = false;  // a header read and not yet handled
  uint64_t held_ = 0;     // bytes of metadata chunks kept after the image data
};

#endif

// Whether our own path reads this picture's image data: 8-bit gray, RGB or
// RGBA, not interlaced, without transparency to turn into alpha.
bool OwnPath(png_structp png, png_infop info) {
#if TARGA_HAVE_ISAL
  const int type = png_get_color_type(png, info);
  return png_get_bit_depth(png, info) == 8 &&
         png_get_interlace_type(png, info) == PNG_INTERLACE_NONE &&
         png_get_valid(png, info, PNG_INFO_tRNS) == 0 &&
         (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_RGB ||
          type == PNG_COLOR_TYPE_RGB_ALPHA);
#else
  (void)png;
  (void)info;
  return false;
#endif
}

}  // namespace

bool ReadPngFrom(int fd, PngImage* image, std::string* error, const PngReading& how) {
  if (!how.signatureRead && !ReadSignature(fd, error)) return false;
  auto channel = std::make_unique<Channel>();
  Channel& c = *channel;
  c.fd = fd;
  ReadState s;
  // Stopped before anything returns, while the picture stands.
  tgahost::PageToucher toucher;
  s.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &c, OnError, OnWarning, &c, PngAllocate,
                                   PngFree);
  s.info = s.png ? png_create_info_struct(s.png) : nullptr;
  if (!s.png || !s.info) {
    *error = "there is not enough memory";
    return false;
  }
  if (setjmp(png_jmpbuf(s.png))) {
    *error = !c.error.empty() ? c.error : "the PNG file is damaged (" + c.pngError + ")";
    return false;
  }
  png_set_read_fn(s.png, &c, ReadBytes);
  png_set_sig_bytes(s.png, 8);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kKeptChunks, kKeptChunkCount);
  png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_ALWAYS, kMetadataChunks, kMetadataChunkCount);
  png_set_chunk_malloc_max(s.png, kPngChunkCap);
  png_read_info(s.png, s.info);
  if (!TextsWithinCap(s.png, s.info, error)) return false;
  const PngHeader header = HeaderOf(s.png, s.info);
  if (how.accept && !how.accept(header, error)) return false;
  image->width = header.width;
  image->height = header.height;
  image->kind = header.kind;
  image->storedBitDepth = png_get_bit_depth(s.png, s.info);
  image->storedColourType = png_get_color_type(s.png, s.info);
  image->storedTransparency = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
  // What the file says of itself before the image data; the rest follows it.
  TakeMetadata(s.png, s.info, image);
  if (how.ownPath && OwnPath(s.png, s.info)) {
#if TARGA_HAVE_ISAL
    const size_t bpp = static_cast<size_t>(PngChannels(image->kind));
    bool smallPages = false;
    if (!AllocatePicture(image, size_t{image->width} * bpp, error, &smallPages)) return false;
    toucher.Start(image->pixels.data(), image->pixels.size(), how.touchThreads, smallPages);
    std::unique_ptr<ImageData> data;
    try {
      data = std::make_unique<ImageData>(&c, image, bpp);
    } catch (const std::bad_alloc&) {
      *error = NoMemoryFor(*image);
      return false;
    }
    return data->Read(how.progress, error);
#endif
  }
  const int passes = RequestKind(s.png, s.info);
  const size_t channels = static_cast<size_t>(png_get_channels(s.png, s.info));
  const size_t stride = png_get_rowbytes(s.png, s.info);
  if (stride != image->width * channels || channels != size_t(PngChannels(image->kind))) {
    *error = "the PNG file has a layout this command does not read";
    return false;
  }
  bool smallPages = false;
  if (!AllocatePicture(image, stride, error, &smallPages)) return false;
  toucher.Start(image->pixels.data(), image->pixels.size(), how.touchThreads, smallPages);
  ReadRows(s.png, image, stride, passes, how.progress);
  c.capture = true;
  png_read_end(s.png, nullptr);
  if (!c.captureError.empty()) {
    *error = c.captureError;
    return false;
  }
  for (PngChunk& chunk : c.captured) {
    if (!TextWithinCap(chunk.type.data(), chunk.data.data(), chunk.data.size(), error))
      return false;
    image->metadata.push_back(std::move(chunk));
  }
  TakePalette(s.png, s.info, image);
  return true;
}

bool ReadPng(const std::string& path, PngImage* image, std::string* error, const PngReading& how) {
  const int fd = tgahost::OpenName(path, O_RDONLY | kBinaryMode);
  if (fd < 0) {
    *error = std::string("cannot open the file: ") + std::strerror(errno);
    return false;
  }
  const bool ok = ReadPngFrom(fd, image, error, how);
  close(fd);
  return ok;
}

}  // namespace tgacli
