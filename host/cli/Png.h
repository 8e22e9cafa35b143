// PNG files through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tgacli {

enum class PngKind { Gray, Palette, Rgb, Rgba };

struct PngImage {
  PngKind kind = PngKind::Rgb;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;   // top-down, 1, 1, 3 or 4 bytes per pixel
  std::vector<uint8_t> palette;  // Palette: r, g, b per entry
};

// Writes `image` to `path`; false with `error` set on failure.
bool WritePng(const std::string& path, const PngImage& image, std::string* error);

}  // namespace tgacli
