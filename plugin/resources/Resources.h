// The module's declaration resources: the property list ("PIPL" 16000), the
// scripting terminology ("AETE" 128) and the two dialog descriptions ("EXVW"
// 16000 and 16001). These bytes are the one source: the Linux module hands
// them out through its resource accessor, and the Windows resource script is
// generated from them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace targa {

constexpr uint32_t FourCharCode(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// The code as its four characters, NUL-terminated: a resource type's name.
struct FourCharName {
  char text[5];
};
constexpr FourCharName NameOfCode(uint32_t code) {
  return {{char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0}};
}

constexpr uint32_t kResourcePIPL = FourCharCode("PIPL");
constexpr uint32_t kResourceAETE = FourCharCode("AETE");
constexpr uint32_t kResourceEXVW = FourCharCode("EXVW");
constexpr int16_t kPropertyListId = 16000;
constexpr int16_t kTerminologyId = 128;
constexpr int16_t kAboutDialogId = 16000;
constexpr int16_t kOptionsDialogId = 16001;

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
