#include "host/cli/Png.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace tgacli {

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

bool WritePng(const std::string& path, const PngImage& image, std::string* error) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    *error = "cannot create " + path;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    *error = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    *error = "cannot write " + path;
    return false;
  }
  png_init_io(png, file.get());
  // Speed over size: these are working files.
  png_set_compression_level(png, 1);
  int type = PNG_COLOR_TYPE_RGB;
  size_t bpp = 3;
  switch (image.kind) {
    case PngKind::Gray:
      type = PNG_COLOR_TYPE_GRAY;
      bpp = 1;
      break;
    case PngKind::Palette:
      type = PNG_COLOR_TYPE_PALETTE;
      bpp = 1;
      break;
    case PngKind::Rgb:
      break;
    case PngKind::Rgba:
      type = PNG_COLOR_TYPE_RGB_ALPHA;
      bpp = 4;
      break;
  }
  png_set_IHDR(png, info, image.width, image.height, 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colors;
  if (image.kind == PngKind::Palette) {
    for (size_t i = 0; i + 2 < image.palette.size(); i += 3)
      colors.push_back({image.palette[i], image.palette[i + 1], image.palette[i + 2]});
    png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
  }
  png_write_info(png, info);
  const size_t stride = image.width * bpp;
  for (uint32_t y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + y * stride));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace tgacli
