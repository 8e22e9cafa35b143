// The host's own access to the files it hands the module.
#include "host/FileAccess.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tgahost {

#if defined(_WIN32)

uint32_t FileReference(int fd) {
  return static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(reinterpret_cast<HANDLE>(_get_osfhandle(fd))));
}

bool ReadAt(int fd, void* buffer, unsigned size, int64_t offset) {
  const int64_t was = _lseeki64(fd, 0, SEEK_CUR);
  const bool ok = _lseeki64(fd, offset, SEEK_SET) == offset &&
                  _read(fd, buffer, size) == static_cast<int>(size);
  _lseeki64(fd, was, SEEK_SET);
  return ok;
}

#else

uint32_t FileReference(int fd) { return static_cast<uint32_t>(fd); }

bool ReadAt(int fd, void* buffer, unsigned size, int64_t offset) {
  return pread(fd, buffer, size, offset) == static_cast<ssize_t>(size);
}

#endif

}  // namespace tgahost
