/*
 * Copies pixel spans with streaming stores, exchanging red and blue on the way where asked. The
 * three document functions choose per call: a span of at least kStreamingFrom bytes goes to a
 * streaming routine if the active level allows it, and otherwise to memcpy or the swaps of
 * Swizzle.h. The streaming routines share one shape: plain work until the destination is 16-byte
 * aligned, vector blocks, a plain tail, then a fence. The active level combines detection, done
 * once, with the process-wide cap in gLimit.
 */
#include "host/BatchCopy.h"

#include <cstring>

#include "host/Swizzle.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TGAHOST_X86 1
#endif

namespace tgahost {

namespace {

// 0xFF lies above every CopyLevel, so nothing is capped until LimitCopyLevel is called.
uint8_t gLimit = 0xFF;

#ifdef TGAHOST_X86

inline size_t Misalignment(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p) & 15u; }

__attribute__((target("sse2"))) void CopyStreaming(const uint8_t* from, uint8_t* to, size_t bytes) {
  // Streaming stores fault unless the address is 16-byte aligned, so memcpy covers the first
  // bytes: 11 for a destination 5 past a boundary, 0 for an aligned one. The subtraction below
  // needs bytes >= head, which the caller's kStreamingFrom threshold ensures.
  const size_t head = (16 - Misalignment(to)) & 15u;
  std::memcpy(to, from, head);
  from += head;
  to += head;
  bytes -= head;
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
  }
  for (; i + 16 <= bytes; i += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  std::memcpy(to + i, from + i, bytes - i);
  // Streaming stores are weakly ordered; the fence puts them ahead of any later store, such as one
  // telling another thread the pixels are ready.
  _mm_sfence();
}

// Output byte j of 48 (16 pixels) is input byte 3 (j / 3) + 2 - j % 3; the
// mask for output vector o from input vector v picks the bytes that lie in v.
struct Swap24Masks {
  alignas(16) uint8_t m[3][3][16];
};

constexpr Swap24Masks MakeSwap24Masks() {
  Swap24Masks s{};
  for (unsigned o = 0; o < 3; ++o)
    for (unsigned v = 0; v < 3; ++v)
      for (unsigned j = 0; j < 16; ++j) {
        const unsigned out = 16 * o + j;
        const unsigned in = 3 * (out / 3) + 2 - out % 3;
        // An index of 0x80 makes the shuffle yield zero, so parts from different input vectors can
        // be joined with OR. Output byte 15 is input byte 17: index 1 in the mask for vector 1,
        // 0x80 in the other two.
        s.m[o][v][j] = in >= 16 * v && in < 16 * v + 16 ? static_cast<uint8_t>(in - 16 * v) : 0x80;
      }
  return s;
}

constexpr Swap24Masks kSwap24 = MakeSwap24Masks();

__attribute__((target("ssse3"))) void Swap24Streaming(const uint8_t* from, uint8_t* to,
                                                      size_t pixels) {
  // 3 is invertible modulo 16 (3 x 11 = 33): this many pixels align `to`.
  const size_t head = ((16 - Misalignment(to)) & 15u) * 11 % 16;
  // With 15 bytes to the boundary, head is 15 * 11 % 16 = 5 pixels, exactly 15 bytes; with 8 it is
  // 8 pixels, and 24 bytes also end on a boundary. Spans too short for head and one block stay
  // plain, so pixels - head cannot wrap.
  if (pixels < head + 16) return SwapRedBlue24Plain(from, to, pixels);
  SwapRedBlue24Plain(from, to, head);
  from += 3 * head;
  to += 3 * head;
  pixels -= head;
  // Masks sit at 3 * output + input. Entries 2 and 6 are not loaded: the first output vector takes
  // nothing from c, the last nothing from a.
  const auto* m = reinterpret_cast<const __m128i*>(&kSwap24.m[0][0][0]);
  const __m128i m00 = _mm_load_si128(m + 0), m01 = _mm_load_si128(m + 1);
  const __m128i m10 = _mm_load_si128(m + 3), m11 = _mm_load_si128(m + 4);
  const __m128i m12 = _mm_load_si128(m + 5);
  const __m128i m21 = _mm_load_si128(m + 7), m22 = _mm_load_si128(m + 8);
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16, from += 48, to += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
    const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, m00), _mm_shuffle_epi8(b, m01));
    const __m128i o1 = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(a, m10), _mm_shuffle_epi8(b, m11)), _mm_shuffle_epi8(c, m12));
    const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, m21), _mm_shuffle_epi8(c, m22));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), o0);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), o1);
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), o2);
  }
  SwapRedBlue24Plain(from, to, pixels - i);
  _mm_sfence();
}

__attribute__((target("ssse3"))) void Swap32Streaming(const uint8_t* from, uint8_t* to,
                                                      size_t pixels) {
  const size_t head = ((16 - Misalignment(to)) & 15u) / 4;
  // Whole four-byte pixels never change the address modulo 4, so a destination off a multiple of 4
  // cannot be brought to 16-byte alignment this way.
  if ((reinterpret_cast<uintptr_t>(to) & 3u) != 0 || pixels < head + 4)
    return SwapRedBlue32(from, to, pixels);
  SwapRedBlue32Plain(from, to, head);
  from += 4 * head;
  to += 4 * head;
  pixels -= head;
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16, from += 64, to += 64) {
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
      _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16 * k), _mm_shuffle_epi8(v, mask));
    }
  }
  for (; i + 4 <= pixels; i += 4, from += 16, to += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    _mm_stream_si128(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi8(v, mask));
  }
  SwapRedBlue32Plain(from, to, pixels - i);
  _mm_sfence();
}

CopyLevel Detect() {
  if (__builtin_cpu_supports("ssse3")) return CopyLevel::Ssse3;
  if (__builtin_cpu_supports("sse2")) return CopyLevel::Sse2;
  return CopyLevel::Plain;
}

#endif

}  // namespace

CopyLevel ActiveCopyLevel() {
  const CopyLevel detected = DetectedCopyLevel();
  // A cap only lowers: a detected Sse2 under a cap of Ssse3 stays Sse2.
  return static_cast<uint8_t>(detected) < gLimit ? detected : static_cast<CopyLevel>(gLimit);
}

CopyLevel DetectedCopyLevel() {
#ifdef TGAHOST_X86
  static const CopyLevel level = Detect();
  return level;
#else
  return CopyLevel::Plain;
#endif
}

void LimitCopyLevel(CopyLevel level) { gLimit = static_cast<uint8_t>(level); }

void CopyIntoDocument(const uint8_t* from, uint8_t* to, size_t bytes) {
#ifdef TGAHOST_X86
  if (bytes >= kStreamingFrom && ActiveCopyLevel() >= CopyLevel::Sse2)
    return CopyStreaming(from, to, bytes);
#endif
  std::memcpy(to, from, bytes);
}

void SwapIntoDocument24(const uint8_t* from, uint8_t* to, size_t pixels) {
#ifdef TGAHOST_X86
  // The byte shuffle needs SSSE3, so at level Sse2 swaps take the ordinary path while plain copies
  // still stream.
  if (pixels * 3 >= kStreamingFrom && ActiveCopyLevel() >= CopyLevel::Ssse3)
    return Swap24Streaming(from, to, pixels);
#endif
  SwapRedBlue24(from, to, pixels);
}

void SwapIntoDocument32(const uint8_t* from, uint8_t* to, size_t pixels) {
#ifdef TGAHOST_X86
  if (pixels * 4 >= kStreamingFrom && ActiveCopyLevel() >= CopyLevel::Ssse3)
    return Swap32Streaming(from, to, pixels);
#endif
  SwapRedBlue32(from, to, pixels);
}

}  // namespace tgahost
