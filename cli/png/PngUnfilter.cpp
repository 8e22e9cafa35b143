#include "cli/png/PngUnfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <smmintrin.h>
#endif

namespace tgacli {

namespace {

// The Paeth filter reversed for pixels of 3 or 4 bytes, a pixel at a time
// with its channels side by side in 16-bit lanes. Each pixel's prediction
// waits for the pixel before it, so what counts is the chain from one
// pixel's output to the next one's: what does not depend on the pixel to the
// left (the pixel above, the distance from it to the upper left, the sums
// with each of them) is made beside the chain.

#if defined(__SSE2__)
// A pixel's bytes in the low 16-bit lanes; `whole` reads 4 bytes where the
// pixel has 3 (the next pixel's first byte, within the row, is read along).
template <size_t bpp>
inline __m128i LoadPixel(const uint8_t* p, bool whole) {
  uint32_t v;
  if (bpp == 4 || whole)
    std::memcpy(&v, p, 4);
  else
    v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

// `whole`: 4 bytes where the pixel has 3 (the next pixel's first byte, which
// the next pixel then writes).
template <size_t bpp>
inline void StorePixel(uint8_t* p, __m128i lanes, bool whole) {
  const uint32_t v =
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, _mm_setzero_si128())));
  if (bpp == 4 || whole) {
    std::memcpy(p, &v, 4);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
  }
}

// SSE2 alone: the choice as masks (with p = a + b - c: |p - a| = |b - c|,
// |p - b| = |a - c|, |p - c| = |a + b - 2c|).
template <size_t bpp>
void UnfilterPaethSse2(const uint8_t* in, const uint8_t* prior, size_t bytes, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const auto magnitude = [zero](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  __m128i a = zero;  // the pixel to the left, as written
  __m128i c = zero;  // the one above it
  const size_t pixels = bytes / bpp;
  for (size_t k = 0; k < pixels; ++k) {
    const size_t i = k * bpp;
    const bool whole = k + 1 < pixels;
    const __m128i b = LoadPixel<bpp>(prior + i, whole);
    const __m128i x = LoadPixel<bpp>(in + i, whole);
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i pa = magnitude(bc);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pb = magnitude(ac);
    const __m128i pc = magnitude(_mm_add_epi16(bc, ac));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i bOrC = _mm_or_si128(_mm_and_si128(notB, c), _mm_andnot_si128(notB, b));
    const __m128i predictor = _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a));
    // Bytes wrap within their 16-bit lanes: the high bytes stay zero.
    a = _mm_add_epi8(x, predictor);
    StorePixel<bpp>(out + i, a, whole);
    c = b;
  }
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define TARGA_PAETH_SSE41 1
// With SSE4.1's blends and SSSE3's magnitudes the chain from the pixel to the
// left is six steps: a - c; its sum with b - c; the magnitude; the
// comparisons; their union; the blend of a + x with (b or c) + x, where the
// sums with x are made beside the chain.
template <size_t bpp>
__attribute__((target("sse4.1"))) void UnfilterPaethSse41(const uint8_t* in, const uint8_t* prior,
                                                          size_t bytes, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero;
  __m128i c = zero;
  const size_t pixels = bytes / bpp;
  for (size_t k = 0; k < pixels; ++k) {
    const size_t i = k * bpp;
    const bool whole = k + 1 < pixels;
    uint32_t bv, xv;
    if (bpp == 4 || whole) {
      std::memcpy(&bv, prior + i, 4);
      std::memcpy(&xv, in + i, 4);
    } else {
      bv = uint32_t{prior[i]} | uint32_t{prior[i + 1]} << 8 | uint32_t{prior[i + 2]} << 16;
      xv = uint32_t{in[i]} | uint32_t{in[i + 1]} << 8 | uint32_t{in[i + 2]} << 16;
    }
    const __m128i b = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(bv)));
    const __m128i x = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(xv)));
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i pa = _mm_abs_epi16(bc);
    const __m128i xb = _mm_add_epi8(x, b);
    const __m128i xc = _mm_add_epi8(x, c);
    // The chain.
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i xa = _mm_add_epi8(x, a);
    const __m128i pb = _mm_abs_epi16(ac);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(ac, bc));
    const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i notB = _mm_cmpgt_epi16(pb, pc);
    a = _mm_blendv_epi8(xa, _mm_blendv_epi8(xb, xc, notB), notA);
    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, zero)));
    if (bpp == 4 || whole) {
      std::memcpy(out + i, &v, 4);
    } else {
      out[i] = static_cast<uint8_t>(v);
      out[i + 1] = static_cast<uint8_t>(v >> 8);
      out[i + 2] = static_cast<uint8_t>(v >> 16);
    }
    c = b;
  }
}

#endif

// A byte at a time, for any pixel size.
void UnfilterPaethPlain(const uint8_t* in, const uint8_t* prior, size_t bytes, size_t bpp,
                        uint8_t* out) {
  for (size_t i = 0; i < bpp && i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] + prior[i]);
  for (size_t i = bpp; i < bytes; ++i) {
    const int a = out[i - bpp], b = prior[i], c = prior[i - bpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    out[i] = static_cast<uint8_t>(in[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
  }
}

template <size_t bpp>
void UnfilterPaethPixels(PaethKernel kernel, const uint8_t* in, const uint8_t* prior, size_t bytes,
                         uint8_t* out) {
  switch (kernel) {
#if defined(TARGA_PAETH_SSE41)
    case PaethKernel::Sse41:
      return UnfilterPaethSse41<bpp>(in, prior, bytes, out);
#endif
#if defined(__SSE2__)
    case PaethKernel::Sse2:
      return UnfilterPaethSse2<bpp>(in, prior, bytes, out);
#endif
    default:
      return UnfilterPaethPlain(in, prior, bytes, bpp, out);
  }
}

PaethKernel Fastest() {
  static const PaethKernel fastest = PaethKernels().back();
  return fastest;
}

}  // namespace

std::vector<PaethKernel> PaethKernels() {
  std::vector<PaethKernel> kernels = {PaethKernel::Plain};
#if defined(__SSE2__)
  kernels.push_back(PaethKernel::Sse2);
#endif
#if defined(TARGA_PAETH_SSE41)
  if (__builtin_cpu_supports("sse4.1")) kernels.push_back(PaethKernel::Sse41);
#endif
  return kernels;
}

bool UnfilterRow(const uint8_t* in, const uint8_t* prior, size_t bytes, size_t bpp, uint8_t* out) {
  return UnfilterRowWith(Fastest(), in, prior, bytes, bpp, out);
}

bool UnfilterRowWith(PaethKernel kernel, const uint8_t* in, const uint8_t* prior, size_t bytes,
                     size_t bpp, uint8_t* out) {
  const uint8_t type = *in++;
  switch (type) {
    case 0:
      std::memcpy(out, in, bytes);
      return true;
    case 1:
      for (size_t i = 0; i < bpp; ++i) out[i] = in[i];
      for (size_t i = bpp; i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] + out[i - bpp]);
      return true;
    case 2:
      for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(in[i] + prior[i]);
      return true;
    case 3:
      for (size_t i = 0; i < bpp; ++i) out[i] = static_cast<uint8_t>(in[i] + (prior[i] >> 1));
      for (size_t i = bpp; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(in[i] + ((out[i - bpp] + prior[i]) >> 1));
      return true;
    case 4:
      if (bpp == 3)
        UnfilterPaethPixels<3>(kernel, in, prior, bytes, out);
      else if (bpp == 4)
        UnfilterPaethPixels<4>(kernel, in, prior, bytes, out);
      else
        UnfilterPaethPlain(in, prior, bytes, bpp, out);
      return true;
    default:
      return false;
  }
}

}  // namespace tgacli
