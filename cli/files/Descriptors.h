// Whole transfers on file descriptors: a call a signal interrupted is made
// again, and a short one is continued.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>

namespace tgacli {

// Added to open()'s flags: on Windows, no text-mode translation of the bytes.
#if defined(_WIN32)
inline constexpr int kBinaryMode = O_BINARY;
#else
inline constexpr int kBinaryMode = 0;
#endif

// Writes all `size` bytes; false with errno set (EIO for a write that took
// nothing).
bool WriteFully(int fd, const void* from, size_t size);
// Reads until `size` bytes are in or the file ends: the count, or -1 with
// errno set.
ssize_t ReadFully(int fd, void* to, size_t size);

}  // namespace tgacli
