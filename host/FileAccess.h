// How the host hands its open files to the module, and reads them itself.
#pragma once

#include <cstdint>

namespace tgahost {

// What the module's file routines take for an open descriptor: the descriptor
// itself on Linux, the file handle behind it on Windows.
uint32_t FileReference(int fd);

// How one of the host's own reads ended: all bytes read, the file ended
// first, or the system could not read (errno tells why).
enum class ReadOutcome { Done, End, Failed };

// Reads `size` bytes at `offset`, asking again after a short read.
ReadOutcome ReadAt(int fd, void* buffer, unsigned size, int64_t offset);

}  // namespace tgahost
