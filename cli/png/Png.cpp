#include "cli/png/Png.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "cli/files/Descriptors.h"
#include "cli/png/PngPieces.h"
#include "host/SystemNames.h"

#if TARGA_HAVE_ISAL
#include <isa-l.h>
#endif

namespace tgacli {

namespace {

// libpng reports errors through a long jump; the reason is kept here.
struct Channel {
  int fd = -1;
  std::string error;      // set by the I/O callbacks with the system's reason
  std::string pngError;   // libpng's own message
  uint8_t buffer[65536];  // reads ahead, or collects writes
  size_t begin = 0;
  size_t end = 0;
};

void OnError(png_structp png, png_const_charp message) {
  auto* c = static_cast<Channel*>(png_get_error_ptr(png));
  if (c->pngError.empty()) c->pngError = message;
  png_longjmp(png, 1);
}

// Warnings say nothing a person can act on: the picture is read or written
// regardless.
void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep to, size_t size) {
  auto* c = static_cast<Channel*>(png_get_io_ptr(png));
  while (size > 0) {
    if (c->begin == c->end) {
      ssize_t n;
      do {
        n = read(c->fd, c->buffer, sizeof c->buffer);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        c->error = std::string("cannot read the file: ") + std::strerror(errno);
        png_error(png, "read");
      }
      if (n == 0) {
        c->error = "the PNG file is truncated";
        png_error(png, "end of file");
      }
      c->begin = 0;
      c->end = static_cast<size_t>(n);
    }
    const size_t take = std::min(size, c->end - c->begin);
    std::memcpy(to, c->buffer + c->begin, take);
    c->begin += take;
    to += take;
    size -= take;
  }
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

// Room for the picture's rows of `stride` bytes, and a pointer to each.
bool AllocatePicture(PngImage* image, size_t stride, std::vector<png_bytep>* rows,
                     std::string* error) {
  try {
    image->pixels.resize(stride * image->height);
    rows->resize(image->height);
  } catch (const std::bad_alloc&) {
    *error = "there is not enough memory for the " + std::to_string(image->width) + " x " +
             std::to_string(image->height) + " picture";
    return false;
  }
  for (uint32_t y = 0; y < image->height; ++y) (*rows)[y] = image->pixels.data() + y * stride;
  return true;
}

// Row by row, pass by pass, so that progress can be told.
void ReadRows(png_structp png, const std::vector<png_bytep>& rows, int passes,
              const RowProgress& progress) {
  const uint32_t height = static_cast<uint32_t>(rows.size());
  const uint64_t total = uint64_t(passes) * height;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(png, rows[y], nullptr);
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

}  // namespace

bool ReadPngFrom(int fd, PngImage* image, std::string* error, const PngReading& how) {
  if (!how.signatureRead && !ReadSignature(fd, error)) return false;
  auto channel = std::make_unique<Channel>();
  Channel& c = *channel;
  c.fd = fd;
  ReadState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, OnError, OnWarning);
  s.info = s.png ? png_create_info_struct(s.png) : nullptr;
  if (!s.png || !s.info) {
    *error = "there is not enough memory";
    return false;
  }
  // Everything the long jump can skip over lives outside this frame.
  auto rows = std::make_unique<std::vector<png_bytep>>();
  if (setjmp(png_jmpbuf(s.png))) {
    *error = !c.error.empty() ? c.error : "the PNG file is damaged (" + c.pngError + ")";
    return false;
  }
  png_set_read_fn(s.png, &c, ReadBytes);
  png_set_sig_bytes(s.png, 8);
  png_read_info(s.png, s.info);
  const PngHeader header = HeaderOf(s.png, s.info);
  if (how.accept && !how.accept(header, error)) return false;
  const int passes = RequestKind(s.png, s.info);
  image->width = header.width;
  image->height = header.height;
  image->kind = header.kind;
  const size_t channels = static_cast<size_t>(png_get_channels(s.png, s.info));
  const size_t stride = png_get_rowbytes(s.png, s.info);
  if (stride != image->width * channels || channels != size_t(PngChannels(image->kind))) {
    *error = "the PNG file has a layout this command does not read";
    return false;
  }
  if (!AllocatePicture(image, stride, rows.get(), error)) return false;
  ReadRows(s.png, *rows, passes, how.progress);
  png_read_end(s.png, nullptr);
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

bool StartsWithPngSignature(const uint8_t* bytes, size_t size) {
  return size >= sizeof kPngSignature && png_sig_cmp(bytes, 0, sizeof kPngSignature) == 0;
}

std::string PngLibraryVersions() {
  const std::string beside = PngDeflateVersion();
  return std::string("libpng ") + png_get_libpng_ver(nullptr) + ", zlib " + zlibVersion() +
         (beside.empty() ? "" : ", " + beside);
}

PngDeflate PngDeflateFor(PngDeflate asked, int level) {
#if TARGA_HAVE_ISAL
  if (asked == PngDeflate::Isal && level >= 1 && level <= 3) return PngDeflate::Isal;
#else
  (void)asked;
  (void)level;
#endif
  return PngDeflate::Zlib;
}

int IsalLevelOf(int level) { return std::clamp(level, 1, 3); }

std::string PngDeflateVersion() {
#if TARGA_HAVE_ISAL
  return "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION);
#else
  return "";
#endif
}

int PngChannels(PngKind kind) { return kind == PngKind::Rgba ? 4 : kind == PngKind::Rgb ? 3 : 1; }

std::vector<uint8_t> ToRgba(const PngImage& image) {
  const size_t n = size_t(image.width) * image.height;
  std::vector<uint8_t> out(n * 4, 255);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* o = &out[i * 4];
    switch (image.kind) {
      case PngKind::Gray:
        o[0] = o[1] = o[2] = image.pixels[i];
        break;
      case PngKind::Palette: {
        const size_t k = size_t{image.pixels[i]} * 3;
        if (k + 2 < image.palette.size()) {
          o[0] = image.palette[k];
          o[1] = image.palette[k + 1];
          o[2] = image.palette[k + 2];
        } else {
          o[0] = o[1] = o[2] = 0;
        }
        break;
      }
      case PngKind::Rgb:
        std::memcpy(o, &image.pixels[i * 3], 3);
        break;
      case PngKind::Rgba:
        std::memcpy(o, &image.pixels[i * 4], 4);
        break;
    }
  }
  return out;
}

bool WritePngTo(int fd, const PngImage& image, std::string* error, const PngWriting& how) {
  return WritePngInPieces(fd, image, error, how);
}

bool WritePng(const std::string& path, const PngImage& image, std::string* error,
              const PngWriting& how) {
  const int fd = tgahost::OpenName(path, O_WRONLY | O_CREAT | O_TRUNC | kBinaryMode, 0666);
  if (fd < 0) {
    *error = std::string("cannot create the file: ") + std::strerror(errno);
    return false;
  }
  bool ok = WritePngTo(fd, image, error, how);
  if (close(fd) != 0 && ok) {
    *error = std::string("cannot close the file: ") + std::strerror(errno);
    ok = false;
  }
  return ok;
}

}  // namespace tgacli
