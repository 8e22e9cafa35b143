// The host's bound on what a file may make it allocate, from the header it
// reads itself.
#include "host/OpenLimits.h"

#include <cerrno>
#include <cstring>

#include "host/FileAccess.h"

namespace tgahost {

bool FileCanHold(int fd, int64_t fileSize, int32_t rows, int32_t columns, const OpenLimits& limits,
                 std::string* why) {
  const uint64_t pixels = uint64_t(rows) * uint64_t(columns);
  if (pixels > limits.maxPixels) {
    if (why)
      *why = "the picture is larger than the host's limit of " + std::to_string(limits.maxPixels) +
             " pixels";
    return false;
  }
  if (!limits.checkFileHolds) return true;
  uint8_t h[18];
  switch (ReadAt(fd, h, sizeof h, 0)) {
    case ReadOutcome::Done:
      break;
    case ReadOutcome::End:
      if (why) *why = "the file is shorter than its header";
      return false;
    case ReadOutcome::Failed:
      if (why) *why = std::string("the file could not be read: ") + std::strerror(errno);
      return false;
  }
  const uint64_t bytesPerPixel = (uint64_t{h[16]} + 7) / 8;
  const uint64_t mapBytes = h[1] == 1 ? (uint64_t{h[7]} + 7) / 8 * (h[5] | (h[6] << 8)) : 0;
  const uint64_t start = 18 + uint64_t{h[0]} + mapBytes;
  const uint64_t data = uint64_t(fileSize) > start ? uint64_t(fileSize) - start : 0;
  const bool runLength = h[2] >= 9;
  // Raw data holds a pixel in every bytesPerPixel bytes; a run-length packet
  // of 1 + bytesPerPixel bytes yields at most 128 pixels.
  const uint64_t most = runLength ? data / (1 + bytesPerPixel) * 128
                                  : (bytesPerPixel == 0 ? 0 : data / bytesPerPixel);
  if (pixels > most) {
    if (why)
      *why = "the file is too short for the " + std::to_string(columns) + " x " +
             std::to_string(rows) + " picture its header claims";
    return false;
  }
  return true;
}

}  // namespace tgahost
