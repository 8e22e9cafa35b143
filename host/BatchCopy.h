// Moving a batch of rows into a document. A document is far larger than the
// caches and is not read back while it is being filled, so its bytes are
// stored around the caches (streaming stores, where the processor has them):
// no cache line of the document is read before it is written, and the batch,
// which the module fills again next, stays cached.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tgahost {

// Below this many bytes a span is copied with ordinary stores.
constexpr size_t kStreamingFrom = 4096;

// Which instructions the copies use; tests compare every level with the plain
// one. The detected level unless capped.
enum class CopyLevel : uint8_t { Plain = 0, Sse2 = 1, Ssse3 = 2 };
CopyLevel DetectedCopyLevel();
void LimitCopyLevel(CopyLevel level);
// The level the copies and swaps use: the detected one, or the cap if lower.
CopyLevel ActiveCopyLevel();

// `bytes` bytes; `from` and `to` do not overlap.
void CopyIntoDocument(const uint8_t* from, uint8_t* to, size_t bytes);
// B, G, R -> R, G, B for `pixels` pixels.
void SwapIntoDocument24(const uint8_t* from, uint8_t* to, size_t pixels);
// B, G, R, A -> R, G, B, A.
void SwapIntoDocument32(const uint8_t* from, uint8_t* to, size_t pixels);

}  // namespace tgahost
