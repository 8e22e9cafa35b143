// How the host hands its open files to the module, and reads them itself.
#pragma once

#include <cstdint>

namespace tgahost {

// What the module's file routines take for an open descriptor: the descriptor
// itself on Linux, the file handle behind it on Windows.
uint32_t FileReference(int fd);

// Reads exactly `size` bytes at `offset`; false when they are not all there.
bool ReadAt(int fd, void* buffer, unsigned size, int64_t offset);

}  // namespace tgahost
