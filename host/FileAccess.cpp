// The host's own access to the files it hands the module.
#include "host/FileAccess.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>

namespace tgahost {

#if defined(_WIN32)

// Windows keeps handle values within 32 significant bits, even in a 64-bit process, so the
// narrowing cast loses nothing of a valid handle.
uint32_t FileReference(int fd) {
  return static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(reinterpret_cast<HANDLE>(_get_osfhandle(fd))));
}

// The descriptor's position is put back afterwards.
ReadOutcome ReadAt(int fd, void* buffer, unsigned size, int64_t offset) {
  auto* to = static_cast<uint8_t*>(buffer);
  // The descriptor and the handle behind it share one file position, so this read moves it for
  // both until it is put back.
  const int64_t was = _lseeki64(fd, 0, SEEK_CUR);
  ReadOutcome outcome =
      _lseeki64(fd, offset, SEEK_SET) == offset ? ReadOutcome::Done : ReadOutcome::Failed;
  // A failed seek skips the loop, because the condition tests the outcome too. After a short read
  // the next one continues at `to + got`: 18 bytes may arrive as 10 and then 8.
  for (unsigned got = 0; outcome == ReadOutcome::Done && got < size;) {
    const int n = _read(fd, to + got, size - got);
    if (n < 0)
      outcome = ReadOutcome::Failed;
    else if (n == 0)
      outcome = ReadOutcome::End;
    else
      got += static_cast<unsigned>(n);
  }
  // The seek below may overwrite errno, which callers read after Failed to say why.
  const int why = errno;
  _lseeki64(fd, was, SEEK_SET);
  errno = why;
  return outcome;
}

bool WriteAt(int fd, const void* buffer, size_t size, int64_t offset) {
  const auto* from = static_cast<const uint8_t*>(buffer);
  const int64_t was = _lseeki64(fd, 0, SEEK_CUR);
  bool ok = _lseeki64(fd, offset, SEEK_SET) == offset;
  // _write takes an unsigned count: a megabyte at a time.
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t done = 0; ok && done < size;) {
    const int n = _write(fd, from + done, static_cast<unsigned>(std::min(size - done, kPiece)));
    if (n <= 0) {
      if (n == 0) errno = EIO;
      ok = false;
    } else {
      done += static_cast<size_t>(n);
    }
  }
  const int why = errno;
  _lseeki64(fd, was, SEEK_SET);
  errno = why;
  return ok;
}

FileState StateOf(int fd) {
  FileState state;
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return state;
  state.device = info.dwVolumeSerialNumber;
  // Each high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // A high half of 1 and a low half of 0 give 4294967296.
  state.inode = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  state.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  // 100-nanosecond steps.
  state.modified = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                        info.ftLastWriteTime.dwLowDateTime) *
                   100;
  state.known = true;
  return state;
}

#else

uint32_t FileReference(int fd) { return static_cast<uint32_t>(fd); }

// pread takes its own offset and leaves the descriptor's position alone, so nothing needs
// restoring here.
ReadOutcome ReadAt(int fd, void* buffer, unsigned size, int64_t offset) {
  auto* to = static_cast<uint8_t*>(buffer);
  for (unsigned got = 0; got < size;) {
    const ssize_t n = pread(fd, to + got, size - got, offset + got);
    // A signal interrupted the read before it moved any bytes; `got` is unchanged, so the same
    // range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadOutcome::Failed;
    if (n == 0) return ReadOutcome::End;
    got += static_cast<unsigned>(n);
  }
  return ReadOutcome::Done;
}

bool WriteAt(int fd, const void* buffer, size_t size, int64_t offset) {
  const auto* from = static_cast<const uint8_t*>(buffer);
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, from + done, size - done, static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

FileState StateOf(int fd) {
  FileState state;
  struct stat st;
  if (fstat(fd, &st) != 0) return state;
  state.device = static_cast<uint64_t>(st.st_dev);
  state.inode = static_cast<uint64_t>(st.st_ino);
  state.size = static_cast<int64_t>(st.st_size);
  state.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  // A program can set the modification time back, but not this one, so it also shows a rewrite
  // that restored the old time.
  state.changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  state.known = true;
  return state;
}

#endif

bool Changed(const FileState& before, const FileState& after) {
  // An unknown state on either side counts as unchanged, so a caller that depends on the answer
  // must check `known` itself, as Host::Open does for the state before the read.
  return before.known && after.known && !(before == after);
}

}  // namespace tgahost
