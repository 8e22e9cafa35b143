/*
 * Swaps the first and third byte of each pixel, for pixels of 3 or 4 bytes. The public functions
 * ask ActiveCopyLevel on each call and take the SSSE3 routine when the processor level allows it,
 * otherwise the plain loop. Both routes give the same bytes, and the vector routines finish their
 * last few pixels one at a time.
 */
#include "host/Swizzle.h"

#include <cstring>

#include "host/BatchCopy.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TGAHOST_X86 1
#endif

namespace tgahost {

void SwapRedBlue24Plain(const uint8_t* from, uint8_t* to, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, from += 3, to += 3) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
  }
}

void SwapRedBlue32Plain(const uint8_t* from, uint8_t* to, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, from += 4, to += 4) {
    uint32_t v;
    std::memcpy(&v, from, 4);
    // Bytes 1 and 3 stay while 0 and 2 trade places: 0x44332211 becomes 0x44112233.
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(to, &v, 4);
  }
}

namespace {

#ifdef TGAHOST_X86
// Five pixels per 16-byte load; the 16th byte is rewritten by the next step.
__attribute__((target("ssse3"))) void Swap24Ssse3(const uint8_t* from, uint8_t* to, size_t pixels) {
  // Each mask entry names the source byte for that position; the last one copies byte 15, which
  // belongs to a sixth pixel.
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  size_t i = 0;
  // Asks for six pixels though it handles five, because the 16-byte load and store reach one byte
  // into the sixth. For 11 pixels it runs at 0 and 5 and leaves one.
  for (; i + 6 <= pixels; i += 5, from += 15, to += 15) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(v, mask));
  }
  // At least one pixel is left after any vector step, so the stray 16th byte is overwritten here.
  SwapRedBlue24Plain(from, to, pixels - i);
}

__attribute__((target("ssse3"))) void Swap32Ssse3(const uint8_t* from, uint8_t* to, size_t pixels) {
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  // Four pixels fill the 16 bytes exactly, so no spare pixel is needed.
  for (; i + 4 <= pixels; i += 4, from += 16, to += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(v, mask));
  }
  for (; i < pixels; ++i, from += 4, to += 4) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
    to[3] = from[3];
  }
}
#endif

}  // namespace

void SwapRedBlue24(const uint8_t* from, uint8_t* to, size_t pixels) {
#ifdef TGAHOST_X86
  if (ActiveCopyLevel() >= CopyLevel::Ssse3) return Swap24Ssse3(from, to, pixels);
#endif
  SwapRedBlue24Plain(from, to, pixels);
}

void SwapRedBlue32(const uint8_t* from, uint8_t* to, size_t pixels) {
#ifdef TGAHOST_X86
  if (ActiveCopyLevel() >= CopyLevel::Ssse3) return Swap32Ssse3(from, to, pixels);
#endif
  SwapRedBlue32Plain(from, to, pixels);
}

}  // namespace tgahost
