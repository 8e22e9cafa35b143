// The module's declaration resources: the property list ("PIPL" 16000), the
// scripting terminology ("AETE" 128) and the two dialog descriptions ("EXVW"
// 16000 and 16001). These bytes are the one source: the Linux module hands
// them out through its resource accessor, and the Windows resource script is
// generated from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/FourCharCodes.h"

namespace targa {

struct ResourceBytes {
  const uint8_t* data;
  size_t size;
};

// The bytes of a resource by type and id; {nullptr, 0} when there is none.
ResourceBytes FindModuleResource(uint32_t type, int16_t id);

// Every resource, for tools that list or compile them.
struct ResourceEntry {
  uint32_t type;
  int16_t id;
  ResourceBytes bytes;
};
const ResourceEntry* AllModuleResources(size_t* count);

}  // namespace targa
