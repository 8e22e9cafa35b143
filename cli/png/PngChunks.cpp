#include "cli/png/PngChunks.h"

#include <zlib.h>

#include <algorithm>

#if TARGA_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace tgacli {

uint32_t PngCrc(uint32_t crc, const uint8_t* bytes, size_t size) {
#if TARGA_HAVE_ISAL
  return crc32_gzip_refl(crc, bytes, size);
#else
  // zlib's lengths are 32-bit.
  while (size > 0) {
    const size_t take = std::min<size_t>(size, 1u << 30);
    crc = static_cast<uint32_t>(crc32(crc, bytes, static_cast<uInt>(take)));
    bytes += take;
    size -= take;
  }
  return crc;
#endif
}

uint32_t PngAdler(uint32_t adler, const uint8_t* bytes, size_t size) {
#if TARGA_HAVE_ISAL
  return isal_adler32(adler, bytes, size);
#else
  while (size > 0) {
    const size_t take = std::min<size_t>(size, 1u << 30);
    adler = static_cast<uint32_t>(adler32(adler, bytes, static_cast<uInt>(take)));
    bytes += take;
    size -= take;
  }
  return adler;
#endif
}

uint32_t PngAdlerCombine(uint32_t first, uint32_t second, uint64_t secondBytes) {
  // The combination is of the length modulo 65521, so any 64-bit length folds.
  return static_cast<uint32_t>(
      adler32_combine(first, second, static_cast<z_off_t>(secondBytes % 65521u)));
}

}  // namespace tgacli
