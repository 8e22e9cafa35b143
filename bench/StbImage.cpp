// stb_image and stb_image_write, built here from Debian's headers so that the
// 32-bit benchmark has them too and so that stb_image allocates through the
// benchmark's routine: large blocks (its pictures) come from AllocatePicture,
// and in the warm regime a freed picture is handed back to the next open of
// the same size, as for the other programs.
#include "bench/StbImage.h"

#include <cstdlib>
#include <cstring>
#include <map>

#include "bench/Openers.h"

namespace bench {
namespace {

constexpr size_t kLarge = size_t{4} << 20;
bool gReuse = false;
std::map<void*, size_t> gLarge;  // live large blocks and their sizes
void* gKept = nullptr;           // a freed large block, kept for reuse
size_t gKeptSize = 0;

void* StbAllocate(size_t size) {
  if (size < kLarge) return std::malloc(size);
  if (gReuse && gKept != nullptr && gKeptSize == size) {
    void* p = gKept;
    gKept = nullptr;
    gLarge[p] = size;
    return p;
  }
  void* p = AllocatePicture(size);
  gLarge[p] = size;
  return p;
}

void StbFree(void* p) {
  if (p == nullptr) return;
  auto it = gLarge.find(p);
  if (it == gLarge.end()) {
    std::free(p);
    return;
  }
  const size_t size = it->second;
  gLarge.erase(it);
  if (gReuse) {
    if (gKept != nullptr) FreePicture(static_cast<uint8_t*>(gKept));
    gKept = p;
    gKeptSize = size;
    return;
  }
  FreePicture(static_cast<uint8_t*>(p));
}

[[maybe_unused]] void* StbReallocate(void* p, size_t oldSize, size_t newSize) {
  if (p == nullptr) return StbAllocate(newSize);
  void* q = StbAllocate(newSize);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, oldSize < newSize ? oldSize : newSize);
  StbFree(p);
  return q;
}

}  // namespace

void StbReuseLargeBlocks(bool reuse) {
  gReuse = reuse;
  if (!reuse && gKept != nullptr) {
    FreePicture(static_cast<uint8_t*>(gKept));
    gKept = nullptr;
  }
}

}  // namespace bench

#define STBI_MALLOC(size) bench::StbAllocate(size)
#define STBI_FREE(p) bench::StbFree(p)
#define STBI_REALLOC_SIZED(p, oldSize, newSize) bench::StbReallocate(p, oldSize, newSize)
#define STBI_ONLY_TGA
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop
