// The host's bound on what a file may make it allocate, from the header it
// reads itself.
#include "host/OpenLimits.h"

#include <cerrno>
#include <cstring>

#include "format/Header.h"
#include "format/RunLength.h"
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
  uint8_t bytes[tgaformat::kHeaderBytes];
  switch (ReadAt(fd, bytes, sizeof bytes, 0)) {
    case ReadOutcome::Done:
      break;
    case ReadOutcome::End:
      if (why) *why = "the file is shorter than its header";
      return false;
    case ReadOutcome::Failed:
      if (why) *why = std::string("the file could not be read: ") + std::strerror(errno);
      return false;
  }
  const tgaformat::Header h = tgaformat::ParseHeader(bytes);
  // The bound counts whole bytes per pixel, whatever the depth.
  const uint64_t bytesPerPixel = tgaformat::PixelBytesRoundedUp(h.pixelDepth);
  const uint64_t start = tgaformat::ImageDataOffset(h);
  const uint64_t data = uint64_t(fileSize) > start ? uint64_t(fileSize) - start : 0;
  // Raw data holds a pixel in every bytesPerPixel bytes; a run-length packet
  // of 1 + bytesPerPixel bytes yields at most 128 pixels.
  const uint64_t most = tgaformat::IsRunLength(h.imageType)
                            ? data / (1 + bytesPerPixel) * tgaformat::kMaxPacketPixels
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
