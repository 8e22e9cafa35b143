// The host's handles: a master pointer and the block it points at.
#include <atomic>
#include <cstdlib>

#include "host/Document.h"

namespace tgahost {

namespace {

std::atomic<int> gLiveHandles{0};

struct HandleBlock {
  void* master;  // must be first: the handle is the block's address
  int32_t size;
};

}  // namespace

void HandleDeleter::operator()(Handle handle) const {
  if (handle == nullptr) return;
  auto* block = reinterpret_cast<HandleBlock*>(handle);
  std::free(block->master);
  delete block;
  --gLiveHandles;
}

Handle NewHostHandle(int32_t size) {
  if (size < 0) return nullptr;
  void* memory = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (memory == nullptr) return nullptr;
  auto* block = new HandleBlock{memory, size};
  ++gLiveHandles;
  return reinterpret_cast<Handle>(block);
}

int LiveHostHandles() { return gLiveHandles; }

}  // namespace tgahost
