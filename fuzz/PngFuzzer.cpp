// The command's reading of PNG files, on the input as a file: through our
// own image-data path (where the build has it) and through libpng alone.
// Neither may crash, read out of bounds or allocate what the file cannot
// justify; where both read the file, they give the same picture.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "cli/png/Png.h"
#include "fuzz/MemoryFile.h"

namespace {

bool Read(const uint8_t* data, size_t size, bool ownPath, tgacli::PngImage* image) {
  const int fd = fuzz::MemoryFile("fuzz.png", data, size, nullptr);
  if (fd < 0) return false;
  tgacli::PngReading how;
  how.ownPath = ownPath;
  // Pictures beyond a few million pixels take the fuzzer's time and memory
  // and teach it nothing more.
  how.accept = [](const tgacli::PngHeader& header, std::string* why) {
    if (uint64_t{header.width} * header.height > (uint64_t{1} << 22)) {
      *why = "too large for the fuzzer";
      return false;
    }
    return true;
  };
  std::string error;
  const bool ok = tgacli::ReadPngFrom(fd, image, &error, how);
  close(fd);
  if (!ok && error.empty()) std::abort();  // every refusal says why
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tgacli::PngImage own, libpng;
  const bool ownOk = Read(data, size, true, &own);
  const bool libpngOk = Read(data, size, false, &libpng);
  if (ownOk && libpngOk &&
      (own.kind != libpng.kind || own.width != libpng.width || own.height != libpng.height ||
       !(own.pixels == libpng.pixels)))
    std::abort();
  if (ownOk && own.pixels.size() != size_t{own.width} * own.height *
                                        static_cast<size_t>(tgacli::PngChannels(own.kind)))
    std::abort();
  return 0;
}
