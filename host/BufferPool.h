// The host's buffer service: blocks by id. Large freed blocks are kept for the
// host's next allocation, as an editor's memory manager keeps its scratch
// memory (a fresh block costs the kernel a page clear per page), and go back
// to the system with the host: hosts made for one job each (a batch) hold no
// memory once their job is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "host/PixelBytes.h"

namespace tgahost {

class BufferPool {
 public:
  // A new buffer of `size` bytes and its id; false when there is no memory.
  bool Allocate(size_t size, uint32_t* id);
  // The buffer's memory, or null for an id that names none.
  void* Lock(uint32_t id);
  // Frees a buffer; an id that names none is ignored.
  void Free(uint32_t id);
  int live() const { return static_cast<int>(blocks_.size()); }

 private:
  PixelBytes Take(size_t size);
  void Give(PixelBytes&& block);

  std::map<uint32_t, PixelBytes> blocks_;
  uint32_t nextId_ = 1;
  // Kept across the host's documents; its calls come on one thread.
  std::vector<PixelBytes> spare_;
  static constexpr size_t kKeepFrom = size_t{4} << 20;
  static constexpr size_t kKeepAtMost = 2;
};

}  // namespace tgahost
