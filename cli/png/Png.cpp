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
  // Filling with 255 makes the pixels opaque; only the Rgba case overwrites the fourth byte.
  std::vector<uint8_t> out(n * 4, 255);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* o = &out[i * 4];
    switch (image.kind) {
      case PngKind::Gray:
        o[0] = o[1] = o[2] = image.pixels[i];
        break;
      case PngKind::Palette: {
        const size_t k = size_t{image.pixels[i]} * 3;
        // An index beyond the palette becomes black. With 5 entries (15 bytes), index 5 gives k =
        // 15, and 17 is not below 15.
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
