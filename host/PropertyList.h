// What a module declares in its property list ("PIPL" resource).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tgahost {

struct Declaration {
  std::string name;
  std::string entryPoint;
  uint32_t version = 0;  // major in the high half, minor in the low
  uint16_t modes = 0;    // bit m set: image mode m is supported
  std::vector<std::string> readExtensions;
  std::vector<std::string> writeExtensions;
  int maxRows = 0;
  int maxColumns = 0;
};

// Reads a property list; false with `error` set when it is malformed or is
// not a file-format plug-in's.
bool ParsePropertyList(const uint8_t* bytes, size_t size, Declaration* out, std::string* error);

}  // namespace tgahost
