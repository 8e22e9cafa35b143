// A whole file through the module's checks: what the checks take from it, read
// from the file in memory, and all the checks in the module's order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/Areas.h"
#include "format/Extension.h"
#include "format/Faults.h"
#include "format/Footer.h"
#include "format/Header.h"
#include "format/RunLength.h"

namespace tgaformat {

// What the checks take from a file.
struct FileParts {
  uint64_t fileSize = 0;
  Header header{};  // when the file holds 18 bytes
  Footer footer{};  // present: the last 26 bytes end in the signature
  // The first developer entry with tag 20, when the module walks the
  // directory (the developer area has bytes); entries and counts past the
  // end of the file read as zeros, as the module reads them.
  bool resourcesFound = false;
  DeveloperEntry resources{};
  // Run-length files: the walk of the data from its start to the end of the
  // file, with PixelBytes(depth) per pixel.
  bool walked = false;
  PacketCounts walk{};
};

// The file in memory, `size` bytes.
FileParts PartsOf(const uint8_t* file, size_t size);

// What CheckFile found: the first fault, and the layout it had worked out
// by then.
struct FileCheck {
  Fault fault;
  Limit limit{};
  TrailingAreas areas{};
  ImageDataArea data{};
};
// Every check, in the module's order. The host's modes are checked when
// `hostModes` is given; the image data when the parts hold its walk (raw
// data needs none).
FileCheck CheckFile(const FileParts& parts, const uint16_t* hostModes = nullptr);

}  // namespace tgaformat
