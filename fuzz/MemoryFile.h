// A fuzzer's input as a file: an anonymous file in memory holding the bytes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The file's descriptor, or -1; `written`, when given, gets how many bytes it
// holds.
inline int MemoryFile(const char* name, const uint8_t* data, size_t size, size_t* written) {
  const int fd = memfd_create(name, 0);
  size_t done = 0;
  while (fd >= 0 && done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (written != nullptr) *written = done;
  return fd;
}

}  // namespace fuzz
