// How the host hands its open files to the module, and reads them itself.
#pragma once

#include <cstddef>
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
// Writes `size` bytes at `offset`, going on after a short write; false with
// errno set (EIO when the system wrote nothing and said no more).
bool WriteAt(int fd, const void* buffer, size_t size, int64_t offset);

// What tells a file that changed: its identity, its size and the times of its
// last change (to the nanosecond where the system keeps them).
struct FileState {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified = 0;  // nanoseconds
  int64_t changed = 0;   // nanoseconds; Windows keeps no change time
  bool known = false;
  bool operator==(const FileState&) const = default;
};
// The state of an open file; `known` is false when the system cannot say.
FileState StateOf(int fd);
// True when both states are known and differ: the file was written, cut or
// replaced between them.
bool Changed(const FileState& before, const FileState& after);

}  // namespace tgahost
