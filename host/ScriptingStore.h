// The host's scripting parameters: keys with typed values, the dialog mode
// and the recording mode, behind the read and write procedure tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "interface/ScriptingParameters.h"

namespace tgahost {

class ScriptingStore {
 public:
  struct Entry {
    uint32_t key;
    bool isBoolean;
    int32_t value;
  };
  ScriptingStore();
  ScriptingParameters* parameters() { return &params_; }
  std::vector<Entry> entries;   // what a save reads
  std::vector<Entry> recorded;  // what the last write finish recorded
  uint16_t& dialogMode() { return params_.dialogMode; }
  uint16_t& recordingMode() { return params_.recordingMode; }
  int16_t failReadAt = 0;   // the Nth read of a value fails with this code (-1)
  int16_t failWriteAt = 0;  // the Nth write of a value fails
  int reads = 0;
  int writes = 0;

 private:
  friend struct ScriptingCallbacks;
  ScriptingParameters params_{};
  ReadDescriptorProcs readProcs_{};
  WriteDescriptorProcs writeProcs_{};
  size_t cursor_ = 0;
  std::vector<Entry> writing_;
};

// Makes a store reachable through its parameters for the length of a save;
// returns its slot, or -1 when too many saves are running.
int AttachScriptingStore(ScriptingStore* store);
void DetachScriptingStore(int slot);

}  // namespace tgahost
