#include "plugin/targa/PixelKernels.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TARGA_X86 1
#endif
#if defined(_WIN32)
#include <windows.h>
#endif
#ifndef TARGA_LONG_PIECES
#define TARGA_LONG_PIECES(B) (4 * (B))
#endif

#include "plugin/targa/TargaCodec.h"

namespace targa {

namespace {

// 0: not asked yet; else the level plus one. A host may call the module on
// several threads, each asking the same processor: relaxed atomic bytes, which
// are plain loads and stores (no guarded static, which would need the
// run-time).
std::atomic<uint8_t> gDetected{0};
std::atomic<uint8_t> gLimit{0xFF};
std::atomic<uint32_t> gSecondPlaceRows{0};
// Whether the last row of B-byte pixels held long packets (index B): only a
// guess of how to decode the next, shared like gInPer16Out.
std::atomic<uint8_t> gLongPackets[5] = {};

// Rows at least this wide (8-bit pixels) decode from two places at once.
constexpr uint32_t kTwoPlacesFrom = 2048;
// How far ahead of the packet being decoded rows of long 8-bit packets ask
// for their input (2 to 4 KiB measured alike; none: a fifth slower).
constexpr uintptr_t kHeadersAhead = 2048;

#if defined(_WIN32) && defined(TARGA_X86)
// Windows says whether it saves the SSE registers: systems before NT 4.0 and
// the Windows 95 family are taken as not (they predate SSE, or cannot be
// asked), later ones are asked through IsProcessorFeaturePresent, looked up
// at run time (absent: not).
bool WindowsSavesSse() {
  const DWORD version = GetVersion();
  if ((version & 0x80000000u) != 0 || (version & 0xFFu) < 4) return false;
  HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
  if (kernel == nullptr) return false;
  using IsPresent = BOOL(WINAPI*)(DWORD);
  const auto present = reinterpret_cast<IsPresent>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(kernel, "IsProcessorFeaturePresent")));
  constexpr DWORD kSseAvailable = 6;  // PF_XMMI_INSTRUCTIONS_AVAILABLE
  return present != nullptr && present(kSseAvailable) != 0;
}
#endif

KernelLevel Detect() {
#ifdef TARGA_X86
  ProcessorFacts facts;
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return KernelLevel::Plain;
  facts.sse2 = (d & bit_SSE2) != 0;
  facts.ssse3 = (c & bit_SSSE3) != 0;
  facts.avx = (c & bit_AVX) != 0;
  facts.osxsave = (c & bit_OSXSAVE) != 0;
  if (facts.osxsave) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    facts.xcr0 = (uint64_t{hi} << 32) | lo;
  }
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) facts.avx2 = (b & bit_AVX2) != 0;
#if defined(_WIN32)
  facts.systemSavesSse = WindowsSavesSse();
#endif
  return ChooseKernelLevel(facts);
#else
  return KernelLevel::Plain;
#endif
}

// ---- plain versions --------------------------------------------------------

void ComplementPlain(const uint8_t* from, uint8_t* to, size_t count) {
  size_t i = 0;
  for (; i + sizeof(uintptr_t) <= count; i += sizeof(uintptr_t)) {
    uintptr_t w;
    std::memcpy(&w, from + i, sizeof w);
    w = ~w;
    std::memcpy(to + i, &w, sizeof w);
  }
  for (; i < count; ++i) to[i] = static_cast<uint8_t>(~from[i]);
}

inline void Expand16One(const uint8_t* from, uint8_t* to) { Unpack16(from[0], from[1], to); }

void Expand16Plain(const uint8_t* from, uint8_t* to, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) Expand16One(from + 2 * i, to + 3 * i);
}

#ifdef TARGA_X86

// ---- SSSE3 -----------------------------------------------------------------

__attribute__((target("ssse3"))) void ComplementSsse3(const uint8_t* from, uint8_t* to,
                                                      size_t count) {
  const __m128i ones = _mm_set1_epi8(-1);
  size_t i = 0;
  for (; i + 64 <= count; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_xor_si128(a, ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 16), _mm_xor_si128(b, ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 32), _mm_xor_si128(c, ones));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 48), _mm_xor_si128(d, ones));
  }
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_xor_si128(a, ones));
  }
  ComplementPlain(from + i, to + i, count - i);
}

// Eight pixels: 16 bytes in, 24 out (red, green, blue).
__attribute__((target("ssse3"))) void Expand16Ssse3(const uint8_t* from, uint8_t* to,
                                                    size_t pixels) {
  const __m128i low3 = _mm_set1_epi16(0x07);
  const __m128i high5 = _mm_set1_epi16(0xF8);
  // Bytes 0 to 15 of the output: red and green from `rg` (r0 g0 r1 g1 ...),
  // blue from `bb` (b0 b1 ...); -1 leaves a zero for the other to fill.
  const __m128i rg0 = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
  const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
  const __m128i rg1 = _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i b1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
    const __m128i b = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 3), high5),
                                   _mm_and_si128(_mm_srli_epi16(v, 2), low3));
    const __m128i g = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 2), high5),
                                   _mm_and_si128(_mm_srli_epi16(v, 7), low3));
    const __m128i r = _mm_or_si128(_mm_and_si128(_mm_srli_epi16(v, 7), high5),
                                   _mm_and_si128(_mm_srli_epi16(v, 12), low3));
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    const __m128i bb = _mm_packus_epi16(b, b);
    const __m128i out0 = _mm_or_si128(_mm_shuffle_epi8(rg, rg0), _mm_shuffle_epi8(bb, b0));
    const __m128i out1 = _mm_or_si128(_mm_shuffle_epi8(rg, rg1), _mm_shuffle_epi8(bb, b1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * i), out0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 3 * i + 16), out1);
  }
  Expand16Plain(from + 2 * i, to + 3 * i, pixels - i);
}

// Shuffle masks per pixel size: [size - 1][0][k] copies 16 bytes as they are
// (a raw packet's bytes), [size - 1][1][k] repeats the first pixel for bytes
// 16k to 16k + 15 (a run).
struct PacketMasks {
  alignas(16) uint8_t m[4][2][4][16];
};

constexpr PacketMasks MakePacketMasks() {
  PacketMasks p{};
  for (unsigned b = 1; b <= 4; ++b)
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 16; ++j) {
        p.m[b - 1][0][k][j] = static_cast<uint8_t>(j);
        p.m[b - 1][1][k][j] = static_cast<uint8_t>((16 * k + j) % b);
      }
  return p;
}

constexpr PacketMasks kPacketMasks = MakePacketMasks();

// Moves `ip` from a packet's header (whose value is `header`) to the next
// one: 1 + B bytes on for a run, 1 + count x B for raw pixels. Written out so
// that the chain from one header to the next is the header's load, a compare,
// a conditional move and an add, never a branch (runs and raw packets
// alternate unpredictably): the constant step is added while the load is on
// its way, and count x B is formed beside the compare.
template <unsigned B>
inline void NextPacket(const uint8_t*& ip, uint32_t header) {
  const size_t h = header;
  size_t literal = h * B;  // raw: (count - 1) x B
  const size_t zero = 0;
  ip += 1 + B;
  __asm__("cmp $127, %[h]\n\tcmova %[zero], %[literal]\n\tadd %[literal], %[ip]"
          : [ip] "+r"(ip), [literal] "+r"(literal)
          : [h] "r"(h), [zero] "r"(zero)
          : "cc");
}

// Every packet of up to 64 bytes costs the same work, run or raw: four
// 16-byte stores, each a shuffle of 16 bytes taken either from the packet's
// literal pixels (identity) or from its one pixel (repeating pattern). The
// choice is arithmetic, not a branch, so mixed runs and raw packets cost no
// mispredictions; the pointers advance by what the packet really holds.
// With C, every byte is stored complemented (indexed pixels).
template <unsigned B, bool C>
__attribute__((target("ssse3"))) void ShortPacketsSsse3(const uint8_t* in, size_t inSize,
                                                        size_t* pos, uint8_t* row,
                                                        uint32_t rowBytes, uint32_t* filled) {
  const auto* masks = reinterpret_cast<const __m128i*>(kPacketMasks.m[B - 1]);
  if (rowBytes - *filled < 64 || inSize - *pos < 65) return;
  const uint8_t* ip = in + *pos;
  const uint8_t* const lastIn = in + inSize - 65;
  uint8_t* op = row + *filled;
  uint8_t* const lastOut = row + rowBytes - 64;
  while (op <= lastOut && ip <= lastIn) {
    const uint32_t header = *ip;
    const uint32_t bytes = ((header & 0x7Fu) + 1) * B;
    if (bytes > 64) break;
    const uint32_t run = header >> 7;
    const uint32_t runMask = 0u - run;  // all ones for a run
    // A raw packet takes its four pieces 16 bytes apart, a run all four from
    // its first pixel.
    const size_t step = ~runMask & 16u;
    const __m128i* m = masks + 4 * run;
    for (unsigned k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ip + 1 + k * step));
      __m128i out = _mm_shuffle_epi8(v, _mm_load_si128(m + k));
      if constexpr (C) out = _mm_xor_si128(out, _mm_set1_epi8(-1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(op + 16 * k), out);
    }
    // A run holds one pixel, a raw packet all of its bytes.
    NextPacket<B>(ip, header);
    op += bytes;
  }
  *pos = static_cast<size_t>(ip - in);
  *filled = static_cast<uint32_t>(op - row);
}

// ---- AVX2 ------------------------------------------------------------------

__attribute__((target("avx2"))) void ComplementAvx2(const uint8_t* from, uint8_t* to,
                                                    size_t count) {
  const __m256i ones = _mm256_set1_epi8(-1);
  size_t i = 0;
  for (; i + 128 <= count; i += 128) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 64));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 96));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_xor_si256(a, ones));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), _mm256_xor_si256(b, ones));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 64), _mm256_xor_si256(c, ones));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 96), _mm256_xor_si256(d, ones));
  }
  for (; i + 32 <= count; i += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), _mm256_xor_si256(a, ones));
  }
  ComplementPlain(from + i, to + i, count - i);
}

// The position of the header after the one at `ip` (whose value is `header`):
// 1 + B bytes on for a run, 1 + count x B for raw pixels. Both are formed
// while the header's load is on its way; a conditional move picks one, so the
// chain from one header to the next is the load, a compare and the move.
template <unsigned B>
inline const uint8_t* HeaderAfter(const uint8_t* ip, size_t header) {
  const uint8_t* literal = ip + 1 + (header + 1) * B;
  const uint8_t* const run = ip + 1 + B;
  __asm__("cmp $127, %[h]\n\tcmova %[run], %[literal]"
          : [literal] "+r"(literal)
          : [h] "r"(header), [run] "r"(run)
          : "cc");
  return literal;
}

// Packets of B-byte pixels store a fixed block of 32-byte pieces, 64 bytes
// for 8-bit pixels and 128 for larger ones; a longer packet adds pieces, up
// to the longest packet, 128 pixels. Rows of long packets store more pieces
// for every packet (kLongPieces), so that a long packet needs no branch.
template <unsigned B>
struct Avx2Packet {
  static constexpr unsigned kPieces = B == 1 ? 2 : 4;
  static constexpr unsigned kFixed = 32 * kPieces;
  static constexpr unsigned kLongest = 128 * B;
  static constexpr unsigned kLongPieces = TARGA_LONG_PIECES(B);
  // The loop keeps room for the longest packet at both ends; the pieces of a
  // row of long packets must lie within it, whatever TARGA_LONG_PIECES says.
  static_assert(32 * kLongPieces <= kLongest, "long-packet pieces past the longest packet");
  // Rows whose packets hold at least this many bytes on average are rows of
  // long packets.
  static constexpr unsigned kLongFrom = kFixed / 2;
};

// Piece k of a packet: its literal bytes, or the run's pixels where `runs`
// is set; with C, complemented.
template <bool C>
__attribute__((target("avx2"), always_inline)) inline void Avx2Piece(const uint8_t* ip, uint8_t* op,
                                                                     unsigned k, __m256i run,
                                                                     __m256i runs) {
  const __m256i literal = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ip + 1 + 32 * k));
  __m256i out = _mm256_blendv_epi8(literal, run, runs);
  if constexpr (C) out = _mm256_xor_si256(out, _mm256_set1_epi8(-1));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(op + 32 * k), out);
}

// One packet at `ip` into `op`: every 32-byte piece is the literal bytes or
// the run's pixel repeated, chosen by a blend on the packet's kind. Needs
// room for the longest packet: kLongest bytes at op, 1 + kLongest at ip.
// Advances both by what the packet holds. With C, complemented bytes.
template <unsigned B, bool C, unsigned Pieces = Avx2Packet<B>::kPieces>
__attribute__((target("avx2"), always_inline)) inline void Avx2Step(const uint8_t*& ip,
                                                                    uint8_t*& op) {
  const uint32_t header = *ip;
  // Piece k of a run starts at phase 32k mod B: for 3-byte pixels the pieces
  // cycle through three patterns, for the others every piece is alike.
  __m256i pieces[3];
  __m256i runs;
  if constexpr (B == 1) {
    pieces[0] = pieces[1] = pieces[2] = _mm256_set1_epi8(static_cast<char>(ip[1]));
    runs = _mm256_set1_epi8(static_cast<char>(header));  // the top bit chooses
  } else {
    if constexpr (B == 2) {
      uint16_t v;
      std::memcpy(&v, ip + 1, 2);
      pieces[0] = pieces[1] = pieces[2] = _mm256_set1_epi16(static_cast<short>(v));
    } else if constexpr (B == 4) {
      uint32_t v;
      std::memcpy(&v, ip + 1, 4);
      pieces[0] = pieces[1] = pieces[2] = _mm256_set1_epi32(static_cast<int>(v));
    } else {
      const auto* pattern = reinterpret_cast<const __m128i*>(kPacketMasks.m[2][1]);
      const __m256i first =
          _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ip + 1)));
      pieces[0] = _mm256_shuffle_epi8(
          first, _mm256_setr_m128i(_mm_load_si128(pattern), _mm_load_si128(pattern + 1)));
      pieces[1] = _mm256_shuffle_epi8(
          first, _mm256_setr_m128i(_mm_load_si128(pattern + 2), _mm_load_si128(pattern + 3)));
      pieces[2] = _mm256_shuffle_epi8(
          first, _mm256_setr_m128i(_mm_load_si128(pattern + 1), _mm_load_si128(pattern + 2)));
    }
    runs = _mm256_set1_epi32(-static_cast<int>(header >> 7));
  }
  for (unsigned k = 0; k < Pieces; ++k) Avx2Piece<C>(ip, op, k, pieces[k % 3], runs);
  const uint32_t bytes = ((header & 0x7Fu) + 1) * B;
  if constexpr (32 * Pieces < Avx2Packet<B>::kLongest) {
    if (__builtin_expect(bytes > 32 * Pieces, 0))
      for (unsigned k = Pieces; 32 * k < bytes; ++k) Avx2Piece<C>(ip, op, k, pieces[k % 3], runs);
  }
  op += bytes;
  ip = HeaderAfter<B>(ip, header);
}

// Near the ends of the row or the input: every packet that needs more than
// the fixed block is checked for room; stops at the first that lacks it.
template <unsigned B, bool C>
__attribute__((target("avx2"))) void Avx2Tight(const uint8_t*& ip, uint8_t*& op,
                                               const uint8_t* inEnd, uint8_t* rowEnd) {
  constexpr unsigned kFixed = Avx2Packet<B>::kFixed;
  while (static_cast<size_t>(rowEnd - op) >= kFixed &&
         static_cast<size_t>(inEnd - ip) >= size_t{kFixed} + 1) {
    const uint32_t bytes = ((*ip & 0x7Fu) + 1) * B;
    const uint32_t rounded = (bytes + 31) & ~31u;
    if (rounded > kFixed && (static_cast<size_t>(rowEnd - op) < rounded ||
                             static_cast<size_t>(inEnd - ip) < size_t{rounded} + 1))
      break;
    Avx2Step<B, C>(ip, op);
  }
}

#if defined(__x86_64__)

// Input bytes per 16 bytes of output in the last row decoded: where the
// middle of the next row's packets lies, about. Only a guess: any value
// decodes the same bytes. Hosts that open files on several threads share it,
// hence relaxed atomic loads and stores.
std::atomic<uint32_t> gInPer16Out{16};

constexpr uint32_t kSecondOutput = 32768;  // what the second chain may decode
constexpr uint32_t kSecondMarks = 64;      // its first packets, where the first meets it
constexpr uint32_t kSecondMargin = 384;    // output left to the first chain past the second's

// 8-bit pixels come in short packets in busy pictures (a packet every 9
// bytes), and decoding one waits for the header before it. Two chains of
// packets run side by side: the first from the row's start, writing the row;
// the second from a guessed header near the middle of the row's input,
// writing a scratch block. Started anywhere, a chain of packets soon lands on
// a true header and follows the true chain from there; the first chain, once
// past the second's start, finds where (among the second's first packets),
// and the second's output from there on moves into the row. When they do not
// meet, the second's work is dropped. Every read stays within the input,
// every write within the row or the scratch block.
template <bool C>
__attribute__((target("avx2"))) void Avx2TwoChains(const uint8_t*& ip, uint8_t*& op,
                                                   const uint8_t* lastIn, uint8_t* lastOut,
                                                   uint8_t* rowEnd, uint8_t* scratch) {
  static_assert(kSecondOutput + Avx2Packet<1>::kLongest <= kDecodeScratchBytes);
  const size_t left = static_cast<size_t>(rowEnd - op);
  const size_t half = left / 2;
  const uint32_t ratio = gInPer16Out.load(std::memory_order_relaxed);
  // Long packets (a low ratio): one chain keeps up.
  if (scratch == nullptr || left < kTwoPlacesFrom || ratio < 8) return;
  size_t budget = left - half - kSecondMargin;
  if (budget > kSecondOutput) budget = kSecondOutput;
  const size_t ahead = half * ratio / 16;
  if (ahead >= static_cast<size_t>(lastIn - ip) || static_cast<size_t>(lastIn - ip) - ahead < 1024)
    return;
  const uint8_t* start = ip + ahead;
  // The next row's second chain starts about a row's input further on: its
  // first lines are on the way while this row decodes.
  {
    const size_t rowInput = left * ratio / 16;
    const size_t room = static_cast<size_t>(lastIn - start);
    for (size_t at = rowInput; at < rowInput + 32 * 64 && at < room; at += 64)
      _mm_prefetch(reinterpret_cast<const char*>(start + at), _MM_HINT_T0);
  }
  // A two-pixel run, the commonest packet of busy pictures, is a likely
  // header.
  for (const uint8_t* q = start; q < start + 256; ++q)
    if (*q == 0x81) {
      start = q;
      break;
    }
  uint16_t markIn[kSecondMarks + 1];
  uint16_t markOut[kSecondMarks + 1];
  const uint8_t* ip2 = start;
  uint8_t* op2 = scratch;
  uint8_t* const last2 = scratch + budget;
  uint32_t marks = 0;
  const uint8_t* ip1 = ip;
  uint8_t* op1 = op;
  while (marks < kSecondMarks && ip1 < start && op1 <= lastOut && ip2 <= lastIn && op2 < last2) {
    markIn[marks] = static_cast<uint16_t>(ip2 - start);
    markOut[marks] = static_cast<uint16_t>(op2 - scratch);
    ++marks;
    Avx2Step<1, C>(ip1, op1);
    Avx2Step<1, C>(ip2, op2);
  }
  // The marks cover at most 64 packets of the second chain: 64 x 129 input
  // bytes, 64 x 128 output bytes, within 16 bits.
  while (ip1 < start && op1 <= lastOut && ip2 <= lastIn && op2 < last2) {
    Avx2Step<1, C>(ip1, op1);
    Avx2Step<1, C>(ip2, op2);
  }
  const uint8_t* const end2 = ip2;
  const size_t out2 = static_cast<size_t>(op2 - scratch);
  // The first chain on to the second's start, then until it lands on one of
  // the second's marked packets.
  while (ip1 < start && op1 <= lastOut && ip1 <= lastIn) Avx2Step<1, C>(ip1, op1);
  uint32_t j = 0;
  bool met = false;
  while (ip1 >= start && op1 <= lastOut && ip1 <= lastIn) {
    const size_t at = static_cast<size_t>(ip1 - start);
    while (j < marks && markIn[j] < at) ++j;
    if (j == marks) break;
    if (markIn[j] == at) {
      met = true;
      break;
    }
    Avx2Step<1, C>(ip1, op1);
  }
  ip = ip1;
  op = op1;
  if (!met) return;
  // From mark j on, the second chain is the true one: its output to the row
  // as far as the row holds it (to its end, or to the last marked packet
  // that fits).
  const uint8_t* to = end2;
  size_t taken = out2 - markOut[j];
  if (taken > static_cast<size_t>(rowEnd - op)) {
    uint32_t k = marks - 1;
    while (k > j && size_t{markOut[k]} - markOut[j] > static_cast<size_t>(rowEnd - op)) --k;
    to = start + markIn[k];
    taken = size_t{markOut[k]} - markOut[j];
  }
  std::memcpy(op, scratch + markOut[j], taken);
  op += taken;
  ip = to;
  gSecondPlaceRows.fetch_add(1, std::memory_order_relaxed);
}

#endif

// Decodes packets while they have room; see DecodeShortPackets.
template <unsigned B, bool C>
__attribute__((target("avx2"))) void ShortPacketsAvx2(const uint8_t* in, size_t inSize, size_t* pos,
                                                      uint8_t* row, uint32_t rowBytes,
                                                      uint32_t* filled, uint8_t* scratch) {
  constexpr unsigned kLongest = Avx2Packet<B>::kLongest;
  const uint8_t* ip = in + *pos;
  uint8_t* op = row + *filled;
  const uint8_t* const inEnd = in + inSize;
  uint8_t* const rowEnd = row + rowBytes;
  const uint8_t* const ip0 = ip;
  uint8_t* const op0 = op;
  if (rowBytes - *filled >= kLongest && inSize - *pos >= size_t{kLongest} + 1) {
    const uint8_t* const lastIn = inEnd - (kLongest + 1);
    uint8_t* const lastOut = rowEnd - kLongest;
    uint32_t packets = 0;
    uint8_t* from = op;
    if (gLongPackets[B].load(std::memory_order_relaxed) != 0) {
      while (op <= lastOut && ip <= lastIn) {
        // Each 8-bit packet waits for its header, which lies a line or two
        // on: a line far ahead is asked for now, so that the headers come
        // from the first-level cache (a hint: any address will do, none is
        // read). Wider pixels decode slower with it.
        if constexpr (B == 1)
          _mm_prefetch(
              reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(ip) + kHeadersAhead),
              _MM_HINT_T0);
        Avx2Step<B, C, Avx2Packet<B>::kLongPieces>(ip, op);
        ++packets;
      }
    } else {
#if defined(__x86_64__)
      if constexpr (B == 1) Avx2TwoChains<C>(ip, op, lastIn, lastOut, rowEnd, scratch);
#endif
      from = op;
      while (op <= lastOut && ip <= lastIn) {
        Avx2Step<B, C>(ip, op);
        ++packets;
      }
    }
    const size_t decoded = static_cast<size_t>(op - from);
    if (decoded >= 1024)
      gLongPackets[B].store(decoded >= size_t{packets} * Avx2Packet<B>::kLongFrom ? 1 : 0,
                            std::memory_order_relaxed);
  }
  Avx2Tight<B, C>(ip, op, inEnd, rowEnd);
#if defined(__x86_64__)
  if constexpr (B == 1) {
    if (op - op0 >= 1024) {
      const size_t ratio = static_cast<size_t>(ip - ip0) * 16 / static_cast<size_t>(op - op0);
      gInPer16Out.store(static_cast<uint32_t>(ratio < 64 ? ratio : 64), std::memory_order_relaxed);
    }
  }
#endif
  (void)ip0;
  (void)op0;
  (void)scratch;
  *pos = static_cast<size_t>(ip - in);
  *filled = static_cast<uint32_t>(op - row);
}

#endif  // TARGA_X86

}  // namespace

KernelLevel ChooseKernelLevel(const ProcessorFacts& f) {
  if (!f.sse2 || !f.ssse3 || !f.systemSavesSse) return KernelLevel::Plain;
  // A system that manages the vector state with XSAVE says which parts it
  // saves: SSE (bit 1) for any vector code, AVX (bit 2) too for AVX2.
  if (f.osxsave && (f.xcr0 & 2u) == 0) return KernelLevel::Plain;
  if (f.osxsave && (f.xcr0 & 6u) == 6u && f.avx && f.avx2) return KernelLevel::Avx2;
  return KernelLevel::Ssse3;
}

KernelLevel DetectedKernelLevel() {
  uint8_t detected = gDetected.load(std::memory_order_relaxed);
  if (detected == 0) {
    detected = static_cast<uint8_t>(static_cast<uint8_t>(Detect()) + 1);
    gDetected.store(detected, std::memory_order_relaxed);
  }
  return static_cast<KernelLevel>(detected - 1);
}

KernelLevel ActiveKernelLevel() {
  const KernelLevel detected = DetectedKernelLevel();
  const uint8_t limit = gLimit.load(std::memory_order_relaxed);
  return static_cast<uint8_t>(detected) < limit ? detected : static_cast<KernelLevel>(limit);
}

void LimitKernelLevel(KernelLevel level) {
  gLimit.store(static_cast<uint8_t>(level), std::memory_order_relaxed);
}

void ComplementBytes(const uint8_t* from, uint8_t* to, size_t count) {
#ifdef TARGA_X86
  switch (ActiveKernelLevel()) {
    case KernelLevel::Avx2:
      return ComplementAvx2(from, to, count);
    case KernelLevel::Ssse3:
      return ComplementSsse3(from, to, count);
    default:
      break;
  }
#endif
  ComplementPlain(from, to, count);
}

void Expand16To24(const uint8_t* from, uint8_t* to, size_t pixels) {
#ifdef TARGA_X86
  if (ActiveKernelLevel() != KernelLevel::Plain) return Expand16Ssse3(from, to, pixels);
#endif
  Expand16Plain(from, to, pixels);
}

bool DecodeScratchHelps(unsigned bytesPerPixel, uint32_t rowBytes) {
#if defined(__x86_64__)
  return bytesPerPixel == 1 && rowBytes >= kTwoPlacesFrom &&
         ActiveKernelLevel() == KernelLevel::Avx2;
#else
  (void)bytesPerPixel, (void)rowBytes;
  return false;
#endif
}

uint32_t SecondPlaceRows() { return gSecondPlaceRows.load(std::memory_order_relaxed); }

void DecodeShortPackets(unsigned b, const uint8_t* in, size_t inSize, size_t* pos, uint8_t* row,
                        uint32_t rowBytes, uint32_t* filled, bool complement, uint8_t* scratch) {
#ifdef TARGA_X86
  const KernelLevel level = ActiveKernelLevel();
  if (level == KernelLevel::Avx2) {
    switch (b) {
      case 1:
        if (complement)
          return ShortPacketsAvx2<1, true>(in, inSize, pos, row, rowBytes, filled, scratch);
        return ShortPacketsAvx2<1, false>(in, inSize, pos, row, rowBytes, filled, scratch);
      case 2:
        return ShortPacketsAvx2<2, false>(in, inSize, pos, row, rowBytes, filled, nullptr);
      case 3:
        return ShortPacketsAvx2<3, false>(in, inSize, pos, row, rowBytes, filled, nullptr);
      case 4:
        return ShortPacketsAvx2<4, false>(in, inSize, pos, row, rowBytes, filled, nullptr);
      default:
        return;
    }
  }
  if (level == KernelLevel::Ssse3) {
    switch (b) {
      case 1:
        if (complement) return ShortPacketsSsse3<1, true>(in, inSize, pos, row, rowBytes, filled);
        return ShortPacketsSsse3<1, false>(in, inSize, pos, row, rowBytes, filled);
      case 2:
        return ShortPacketsSsse3<2, false>(in, inSize, pos, row, rowBytes, filled);
      case 3:
        return ShortPacketsSsse3<3, false>(in, inSize, pos, row, rowBytes, filled);
      case 4:
        return ShortPacketsSsse3<4, false>(in, inSize, pos, row, rowBytes, filled);
      default:
        return;
    }
  }
#else
  (void)b, (void)in, (void)inSize, (void)pos, (void)row, (void)rowBytes, (void)filled,
      (void)complement, (void)scratch;
#endif
}

}  // namespace targa
