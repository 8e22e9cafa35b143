// A picture as the host holds it, and the handles it keeps with it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/PixelBytes.h"
#include "interface/HostFormatRecord.h"

namespace tgahost {

// Frees a handle block of the host: the block the master pointer points at,
// and the master pointer itself.
struct HandleDeleter {
  void operator()(Handle handle) const;
};
using OwnedHandle = std::unique_ptr<void*, HandleDeleter>;

// A new handle of at least `size` bytes, or null when there is no memory.
Handle NewHostHandle(int32_t size);
// Handles made and not yet freed, across every host of the process.
int LiveHostHandles();

// A picture as the host holds it: top-down rows, planes interleaved (gray or
// index; R, G, B; R, G, B, fourth plane).
struct Document {
  int16_t mode = 0;  // 1 grayscale, 2 indexed, 3 RGB
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t planes = 0;
  PixelBytes pixels;
  uint8_t red[256] = {};
  uint8_t green[256] = {};
  uint8_t blue[256] = {};
  std::vector<uint8_t> imageResources;  // taken after read start; given to a save
  bool hasImageResources = false;
  OwnedHandle documentInfo;  // kept with the document, as an editor keeps it
  uint32_t horizontalResolution = 0;
};

}  // namespace tgahost
