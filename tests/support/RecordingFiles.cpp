/*
 * Answers the module's file and memory calls from one shared MemoryFile. File calls are logged
 * before they can fail, so the log holds refused calls too. Tests choose failures through the
 * fields of File(), and the counters there decide which call is hit. As this state lasts for the
 * whole process, a test calls Reset first and sets its failures afterwards.
 */
#include "RecordingFiles.h"

#include <cstdlib>
#include <cstring>

#include "platform/pluginlib/PluginLib.h"

namespace recording {

MemoryFile& File() {
  static MemoryFile file;
  return file;
}

void Reset(std::vector<uint8_t> bytes) {
  // Replaces the whole object, so the position, counters, failure settings and log are cleared
  // along with the bytes.
  File() = MemoryFile{};
  File().bytes = std::move(bytes);
}

std::string ToString(const std::vector<FileCall>& calls) {
  std::string s;
  for (const FileCall& c : calls)
    s += std::string(1, c.op) + "(" + std::to_string(c.offset) + "," + std::to_string(c.count) +
         ") ";
  return s;
}

}  // namespace recording

using recording::File;

extern "C" {

static void* Allocate(int32_t size, bool clear) {
  auto& f = File();
  ++f.allocations;
  // A refused allocation counts as a call but not as a live block; 0 turns the failure off.
  if (f.failNewPtrAt != 0 && f.allocations == f.failNewPtrAt) return nullptr;
  ++f.liveBlocks;
  void* p = std::malloc(static_cast<size_t>(size));
  // Uncleared blocks hold garbage, as a real allocator may give.
  std::memset(p, clear ? 0 : 0xA5, static_cast<size_t>(size));
  return p;
}

void* NewPtr(int32_t size) { return Allocate(size, false); }
void* NewPtrClear(int32_t size) { return Allocate(size, true); }
void DisposePtr(void* block) {
  // Null is accepted and leaves the count alone, so liveBlocks returns to 0 once each block given
  // out has been disposed of.
  if (block) --File().liveBlocks;
  std::free(block);
}
void BlockMoveData(const void* source, void* destination, int32_t count) {
  std::memmove(destination, source, static_cast<size_t>(count));
}
int16_t SetFPos(uint32_t, int16_t, int32_t offset) {
  auto& f = File();
  f.calls.push_back({'S', offset, 0});
  if (f.failSetFPos) return f.failSetFPos;
  f.position = offset;
  return 0;
}
int16_t FSRead(uint32_t, int32_t* count, void* buffer) {
  auto& f = File();
  // Logs the count asked for, before *count is overwritten with the count delivered.
  f.calls.push_back({'R', f.position, *count});
  auto* out = static_cast<uint8_t*>(buffer);
  // Reads are counted only while failReadAt is set, so N is relative to that moment if no reads
  // were counted earlier. The position does not move on this failure.
  if (f.failReadAt != 0 && ++f.reads == f.failReadAt) {
    std::memset(out, 0xEE, static_cast<size_t>(*count));
    *count = 0;
    return PluginLibIoError;
  }
  int32_t got = 0;
  for (; got < *count && f.position + got < static_cast<int64_t>(f.bytes.size()); ++got)
    out[got] = f.bytes[static_cast<size_t>(f.position + got)];
  std::memset(out + got, 0, static_cast<size_t>(*count - got));
  // Moves by the count asked for, even on a short read. With 10 bytes, position 8 and count 4, two
  // bytes are copied, two are zeroed, the position becomes 12 and *count 2.
  f.position += *count;
  // Has to be worked out before *count is replaced by got, or a short read would look complete.
  const bool ended = got < *count;
  *count = got;
  return ended ? PluginLibEndOfFile : 0;
}
int16_t FSWrite(uint32_t, int32_t* count, const void* buffer) {
  auto& f = File();
  f.calls.push_back({'W', f.position, *count});
  // A failed write changes neither the bytes nor the position.
  if (f.failWriteAt != 0 && ++f.writes == f.failWriteAt) return PluginLibDiskFull;
  const auto* in = static_cast<const uint8_t*>(buffer);
  // Far writes (tests of the 2 GiB limit) are recorded, not stored.
  if (f.position + *count > (int64_t{1} << 26)) {
    // Past 64 MiB only the position moves, so GetEOF does not see these bytes.
    f.position += *count;
    return 0;
  }
  // Grows the file when needed, filling a gap after a seek past the end with zeros; a write inside
  // the file does not shorten it.
  if (f.bytes.size() < static_cast<size_t>(f.position + *count))
    f.bytes.resize(static_cast<size_t>(f.position + *count));
  if (*count > 0) std::memcpy(f.bytes.data() + f.position, in, static_cast<size_t>(*count));
  f.position += *count;
  return 0;
}
int16_t GetEOF(uint32_t, int32_t* length) {
  auto& f = File();
  f.calls.push_back({'E', 0, 0});
  if (f.failGetEOF) return f.failGetEOF;
  *length = static_cast<int32_t>(f.bytes.size());
  return 0;
}
int32_t InitializePIExpressDialogs(void*) { return 0; }
void DeinitializePIExpressDialogs(void*) {}
// These hooks do nothing here; failures are set through the fields of File().
void PluginLibFailWriteAt(int32_t) {}
void PluginLibFailReadAt(int32_t) {}
int16_t PluginLibTakeReadError() { return 0; }

}  // extern "C"
