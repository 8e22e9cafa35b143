// An in-memory file layer in place of the utility library, recording every
// file call the module makes, for tests of access patterns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

struct FileCall {
  char op;  // 'R' FSRead, 'W' FSWrite, 'S' SetFPos, 'E' GetEOF
  int64_t offset;
  int32_t count;
  bool operator==(const FileCall&) const = default;
};

std::string ToString(const std::vector<FileCall>& calls);

struct MemoryFile {
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  int16_t failSetFPos = 0;  // non-zero: SetFPos answers this code
  int16_t failGetEOF = 0;
  int failWriteAt = 0;  // the Nth FSWrite fails (disk full)
  int writes = 0;
  int failReadAt = 0;  // the Nth FSRead fails (an I/O error), leaving garbage behind
  int reads = 0;
  int failNewPtrAt = 0;  // the Nth NewPtr/NewPtrClear returns 0
  int allocations = 0;
  int liveBlocks = 0;
  std::vector<FileCall> calls;
};

// The file every call works on (the file reference is ignored).
MemoryFile& File();
void Reset(std::vector<uint8_t> bytes = {});

}  // namespace recording
