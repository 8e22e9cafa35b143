// What the host lets a file make it allocate.
#pragma once

#include <cstdint>
#include <string>

namespace tgahost {

// Checks a picture's size against what the file can hold before the host
// allocates it; a limit on pixels keeps a hostile file from exhausting memory.
struct OpenLimits {
  uint64_t maxPixels = uint64_t{1} << 28;
  bool checkFileHolds = true;  // off only to let tests meet a short file in the module
};

// Bytes per pixel the file stores and whether it is run-length encoded, taken
// by the host from the header itself, to bound what the file can hold.
bool FileCanHold(int fd, int64_t fileSize, int32_t rows, int32_t columns, const OpenLimits& limits,
                 std::string* why);

}  // namespace tgahost
