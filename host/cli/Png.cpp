/*
 * Moves pictures between PNG files and a plain in-memory image through libpng. Reading asks libpng
 * for transformations that bring the samples to 8 bits, then takes the kind from the layout that
 * results, not from the one stored. libpng reports errors by jumping back to a setjmp point, so
 * both directions create their structures first, set that point next and free the structures on
 * each way out after that.
 */
#include "host/cli/Png.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace tgacli {

namespace {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};

}  // namespace

bool ReadPng(const std::string& path, PngImage* image, std::string* error) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  uint8_t signature[8];
  // A file shorter than 8 bytes gets the same answer as one with a wrong signature.
  if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    *error = path + " is not a PNG file";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = "out of memory";
    return false;
  }
  // Declared ahead of setjmp, so that an error jump does not cross its construction.
  std::vector<png_bytep> rows;
  // With no error handlers given, a libpng error in any call below lands here with a nonzero
  // value.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = path + " is a damaged PNG file";
    return false;
  }
  png_init_io(png, file.get());
  // The signature is already consumed, so libpng must be told to start at byte 8.
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  if (depth == 16) png_set_strip_16(png);
  // Packed palette indices are only spread to one byte each, keeping their value, while gray
  // levels are scaled as well: a 4-bit 15 stays index 15 but becomes gray 255.
  if (depth < 8 && type == PNG_COLOR_TYPE_PALETTE) png_set_packing(png);
  if (depth < 8 && type != PNG_COLOR_TYPE_PALETTE) png_set_expand_gray_1_2_4_to_8(png);
  bool transparentPalette = false;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    // Transparency turns into an alpha channel.
    png_set_tRNS_to_alpha(png);
    transparentPalette = true;
  }
  // One index byte has no room for alpha, so such a palette picture leaves as RGBA and its kind is
  // no longer Palette.
  if (type == PNG_COLOR_TYPE_PALETTE && transparentPalette) png_set_palette_to_rgb(png);
  // Gray with alpha comes out as RGBA.
  if ((type == PNG_COLOR_TYPE_GRAY && transparentPalette) || type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  // Makes the getters below describe the rows after the transformations. Without it they would
  // still report the stored layout, and the kind and stride would be wrong.
  png_read_update_info(png, info);
  image->width = png_get_image_width(png, info);
  image->height = png_get_image_height(png, info);
  const int channels = png_get_channels(png, info);
  switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_GRAY:
      image->kind = PngKind::Gray;
      break;
    case PNG_COLOR_TYPE_PALETTE:
      image->kind = PngKind::Palette;
      break;
    case PNG_COLOR_TYPE_RGB:
      image->kind = PngKind::Rgb;
      break;
    default:
      image->kind = PngKind::Rgba;
      break;
  }
  const size_t stride = png_get_rowbytes(png, info);
  // The rest of the program indexes pixels without row padding, so a row must be exactly width
  // times channels: 100 RGBA pixels are 400 bytes.
  if (stride != image->width * size_t(channels) ||
      channels != (image->kind == PngKind::Rgba  ? 4
                   : image->kind == PngKind::Rgb ? 3
                                                 : 1)) {
    png_destroy_read_struct(&png, &info, nullptr);
    *error = path + ": unexpected PNG layout";
    return false;
  }
  image->pixels.assign(stride * image->height, 0);
  rows.resize(image->height);
  for (uint32_t y = 0; y < image->height; ++y) rows[y] = image->pixels.data() + y * stride;
  // Needs pointers to all rows at once, because an interlaced file fills the picture over several
  // passes.
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  image->palette.clear();
  if (image->kind == PngKind::Palette) {
    // libpng keeps ownership of this table, so the colours are copied out before the structures
    // are destroyed.
    png_colorp colors = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colors, &count);
    for (int i = 0; i < count; ++i) {
      image->palette.push_back(colors[i].red);
      image->palette.push_back(colors[i].green);
      image->palette.push_back(colors[i].blue);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::vector<uint8_t> ToRgba(const PngImage& image) {
  const size_t n = size_t(image.width) * image.height;
  // Filling with 255 makes each pixel opaque up front. Only the Rgba case overwrites the fourth
  // byte.
  std::vector<uint8_t> out(n * 4, 255);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* o = &out[i * 4];
    switch (image.kind) {
      case PngKind::Gray:
        o[0] = o[1] = o[2] = image.pixels[i];
        break;
      case PngKind::Palette: {
        const size_t k = size_t{image.pixels[i]} * 3;
        // An index beyond the palette turns black instead of reading past its end. Index 5 uses
        // bytes 15 to 17, so it needs a palette of at least 18 bytes.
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
    // An incomplete last entry is left out: 7 palette bytes give 2 colours.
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
  // Pushes out what stdio still buffers, so that a full disk is noticed here and not lost when the
  // file is closed.
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace tgacli
