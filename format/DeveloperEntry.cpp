// Apart from the extension area's parser: the module reads developer entries
// and no extension area.
#include "format/Extension.h"

namespace tgaformat {

DeveloperEntry ParseDeveloperEntry(const uint8_t b[kDeveloperEntryBytes]) {
  return {ReadLe16(b), ReadLe32(b + 2), ReadLe32(b + 6)};
}

void DeveloperEntryBytes(const DeveloperEntry& entry, uint8_t b[kDeveloperEntryBytes]) {
  WriteLe16(b, entry.tag);
  WriteLe32(b + 2, entry.offset);
  WriteLe32(b + 6, entry.size);
}

void WriteDeveloperDirectory(const DeveloperEntry* entries, uint16_t count, uint8_t* b) {
  WriteLe16(b, count);
  for (uint32_t i = 0; i < count; ++i)
    DeveloperEntryBytes(entries[i], b + kDeveloperCountBytes + kDeveloperEntryBytes * i);
}

}  // namespace tgaformat
