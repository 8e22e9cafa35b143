/*
 * Hands out buffers by id and keeps large freed blocks for reuse. Allocate draws on the spare list
 * through Take, and Free returns blocks to it through Give.
 */
#include "host/BufferPool.h"

#include <new>

namespace tgahost {

PixelBytes BufferPool::Take(size_t size) {
  for (auto it = spare_.begin(); it != spare_.end(); ++it) {
    // The upper bound stops small requests from tying up big blocks: a capacity of 8000 serves
    // 4000 bytes but not 3000.
    if (it->capacity() >= size && it->capacity() / 2 <= size) {
      PixelBytes block = std::move(*it);
      spare_.erase(it);
      block.resize(size);
      return block;
    }
  }
  PixelBytes block;
  block.resize(size);
  return block;
}

void BufferPool::Give(PixelBytes&& block) {
  if (block.capacity() < kKeepFrom) return;
  // New spares join at the back, so the front one dropped here is the oldest.
  if (spare_.size() == kKeepAtMost) spare_.erase(spare_.begin());
  spare_.push_back(std::move(block));
}

bool BufferPool::Allocate(size_t size, uint32_t* id) {
  PixelBytes block;
  try {
    // An empty request still gets one byte of storage.
    block = Take(size == 0 ? 1 : size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const uint32_t bufferId = nextId_++;
  blocks_[bufferId] = std::move(block);
  *id = bufferId;
  return true;
}

void* BufferPool::Lock(uint32_t id) {
  auto it = blocks_.find(id);
  return it == blocks_.end() ? nullptr : it->second.data();
}

void BufferPool::Free(uint32_t id) {
  auto it = blocks_.find(id);
  if (it == blocks_.end()) return;
  Give(std::move(it->second));
  blocks_.erase(it);
}

}  // namespace tgahost
