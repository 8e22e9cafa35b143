// The host's scripting parameters behind the read and write procedure tables
// the utility library's descriptor helpers call.
#include "host/ScriptingStore.h"

#include <mutex>

namespace tgahost {

namespace {
// The stores of the saves that are running; a token names one by its index.
ScriptingStore* gStores[16] = {};
// Saves on several threads attach and detach their stores at once.
std::mutex gStoresLock;
}  // namespace

// The functions placed in the procedure tables. They know a store by its token alone and look it
// up on each call, so a detached store is answered as a failure. The lock covers only the slot
// table; a store's cursor and lists are used outside it.
struct ScriptingCallbacks {
  // Tokens are the index of the store in gStores, plus one.
  static ScriptingStore* Of(uint32_t token) {
    const std::lock_guard<std::mutex> lock(gStoresLock);
    return token >= 1 && token <= 16 ? gStores[token - 1] : nullptr;
  }
  // Finds the attached store that owns these parameters. Zero means none, and Of turns zero back
  // into null.
  static uint32_t TokenOf(ScriptingParameters* params) {
    const std::lock_guard<std::mutex> lock(gStoresLock);
    for (uint32_t i = 0; i < 16; ++i)
      if (gStores[i] && gStores[i]->parameters() == params) return i + 1;
    return 0;
  }
  static uint32_t OpenRead(ScriptingParameters* params) {
    const uint32_t token = TokenOf(params);
    ScriptingStore* store = Of(token);
    // A store with no entries also yields token 0, so the caller sees nothing to read.
    if (store == nullptr || store->entries.empty()) return 0;
    store->cursor_ = 0;
    return token;
  }
  static int16_t CloseRead(uint32_t) { return 0; }
  static uint8_t NextKey(uint32_t token, uint32_t* key, void*, void*) {
    ScriptingStore* store = Of(token);
    // The cursor rests one past the entry last handed out; the read functions step back by one to
    // find it, so a value can be read only after its key.
    if (store == nullptr || store->cursor_ >= store->entries.size()) return 0;
    *key = store->entries[store->cursor_++].key;
    return 1;
  }
  static const ScriptingStore::Entry* Current(ScriptingStore* store) {
    return store && store->cursor_ > 0 ? &store->entries[store->cursor_ - 1] : nullptr;
  }
  static int16_t ReadInteger(uint32_t token, int32_t* value) {
    ScriptingStore* store = Of(token);
    const auto* entry = Current(store);
    if (entry == nullptr || entry->isBoolean) return -1;
    // Reads of the wrong type are turned away above and not counted. With failReadAt = 2 the first
    // counted read succeeds and the second fails; OpenRead does not restart the count.
    if (store->failReadAt != 0 && ++store->reads == store->failReadAt) return -1;
    *value = entry->value;
    return 0;
  }
  static int16_t ReadBoolean(uint32_t token, uint8_t* value) {
    ScriptingStore* store = Of(token);
    const auto* entry = Current(store);
    if (entry == nullptr || !entry->isBoolean) return -1;
    if (store->failReadAt != 0 && ++store->reads == store->failReadAt) return -1;
    *value = entry->value != 0 ? 1 : 0;
    return 0;
  }
  static uint32_t OpenWrite(ScriptingParameters* params) {
    const uint32_t token = TokenOf(params);
    // Only the list in progress is cleared; `recorded` keeps the previous result until CloseWrite
    // replaces it.
    if (ScriptingStore* store = Of(token)) store->writing_.clear();
    return token;
  }
  static int16_t CloseWrite(uint32_t token) {
    ScriptingStore* store = Of(token);
    if (store == nullptr) return -1;
    store->recorded = store->writing_;
    return 0;
  }
  static int16_t Write(uint32_t token, uint32_t key, int32_t value, bool isBoolean) {
    ScriptingStore* store = Of(token);
    if (store == nullptr) return -1;
    // A write made to fail adds no entry, and the writes after it succeed again.
    if (store->failWriteAt != 0 && ++store->writes == store->failWriteAt) return -1;
    store->writing_.push_back({key, isBoolean, value});
    return 0;
  }
  static int16_t WriteInteger(uint32_t token, uint32_t key, int32_t value) {
    return Write(token, key, value, false);
  }
  static int16_t WriteBoolean(uint32_t token, uint32_t key, uint8_t value) {
    return Write(token, key, value, true);
  }
};

// The parameters point at tables inside this same object, so a store has to stay at its address
// while they are in use.
ScriptingStore::ScriptingStore() {
  readProcs_.openReadDescriptor = ScriptingCallbacks::OpenRead;
  readProcs_.closeReadDescriptor = ScriptingCallbacks::CloseRead;
  readProcs_.nextKey = ScriptingCallbacks::NextKey;
  readProcs_.readInteger = ScriptingCallbacks::ReadInteger;
  readProcs_.readBoolean = ScriptingCallbacks::ReadBoolean;
  writeProcs_.openWriteDescriptor = ScriptingCallbacks::OpenWrite;
  writeProcs_.closeWriteDescriptor = ScriptingCallbacks::CloseWrite;
  writeProcs_.writeInteger = ScriptingCallbacks::WriteInteger;
  writeProcs_.writeBoolean = ScriptingCallbacks::WriteBoolean;
  params_.readProcs = &readProcs_;
  params_.writeProcs = &writeProcs_;
}

// Takes the lowest free slot; the token seen by the callbacks is this slot plus one.
int AttachScriptingStore(ScriptingStore* store) {
  const std::lock_guard<std::mutex> lock(gStoresLock);
  for (int i = 0; i < 16; ++i) {
    if (gStores[i] == nullptr) {
      gStores[i] = store;
      return i;
    }
  }
  return -1;
}

void DetachScriptingStore(int slot) {
  const std::lock_guard<std::mutex> lock(gStoresLock);
  // Slots out of range are ignored, so the -1 of a failed attach may be passed here.
  if (slot >= 0 && slot < 16) gStores[slot] = nullptr;
}

}  // namespace tgahost
