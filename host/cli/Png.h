// PNG files through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/PixelBytes.h"

namespace tgacli {

enum class PngKind { Gray, Palette, Rgb, Rgba };

struct PngImage {
  PngKind kind = PngKind::Rgb;
  uint32_t width = 0;
  uint32_t height = 0;
  tgahost::PixelBytes pixels;    // top-down, 1, 1, 3 or 4 bytes per pixel
  std::vector<uint8_t> palette;  // Palette: r, g, b per entry
};

// Reads `path` as it is stored: gray, palette (with its colours), RGB or RGBA,
// 8 bits per sample (16-bit samples are reduced, low bit depths expanded).
bool ReadPng(const std::string& path, PngImage* image, std::string* error);

// Expands any image to R, G, B, A per pixel.
std::vector<uint8_t> ToRgba(const PngImage& image);

// Writes `image` to `path`; false with `error` set on failure.
bool WritePng(const std::string& path, const PngImage& image, std::string* error);

}  // namespace tgacli
