// Four-character codes: 32-bit integers whose most significant byte is the
// first character. Resource types, property-list keys, property queries and
// scripting keys are all spelled this way, and host and module must agree on
// every one of them.
#pragma once

#include <cstdint>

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

// The module's declaration resources, by type and id.
constexpr uint32_t kResourcePIPL = FourCharCode("PIPL");  // property list
constexpr uint32_t kResourceAETE = FourCharCode("AETE");  // scripting terminology
constexpr uint32_t kResourceEXVW = FourCharCode("EXVW");  // dialog descriptions
constexpr int16_t kPropertyListId = 16000;
constexpr int16_t kTerminologyId = 128;
constexpr int16_t kAboutDialogId = 16000;
constexpr int16_t kOptionsDialogId = 16001;

// Keys of the property list the host reads.
constexpr uint32_t kPropertyKind = FourCharCode("kind");
constexpr uint32_t kKindFileFormat = FourCharCode("Q7RF");
constexpr uint32_t kPropertyVersion = FourCharCode("vers");
constexpr uint32_t kPropertyName = FourCharCode("name");
constexpr uint32_t kPropertyEntryPoint = FourCharCode("wx86");
constexpr uint32_t kPropertyModes = FourCharCode("mode");
constexpr uint32_t kPropertyReadExtensions = FourCharCode("RdEx");
constexpr uint32_t kPropertyWriteExtensions = FourCharCode("WrEx");
constexpr uint32_t kPropertyMaxSize = FourCharCode("mxsz");

// The property query the module answers (SelectorPropertyQuery).
constexpr uint32_t kQueryFrot = FourCharCode("frot");

// The save options in the host's scripting parameters.
constexpr uint32_t kKeyBitDepth = FourCharCode("BtDp");     // 32-bit integer: 16, 24 or 32
constexpr uint32_t kKeyCompression = FourCharCode("Cmpr");  // boolean: run-length encoding
