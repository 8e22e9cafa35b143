// The pure codecs: header and footer parsing, trailing areas, run-length
// decoding of rows with carry-over, and encode-then-decode of any row.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plugin/targa/PixelKernels.h"
#include "plugin/targa/TargaCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const unsigned b = 1 + (data[0] & 3);
  const bool complement = b == 1 && (data[0] & 4) != 0;  // indexed rows
  // Rows up to 16384 pixels: wide rows take the vector kernels' widest paths.
  const uint32_t width = 1 + (data[1] | (data[2] & 0x3F) << 8);
  const bool reversed = data[2] & 0x40;
  data += 3;
  size -= 3;

  if (size >= targa::kHeaderBytes) {
    const targa::Header h = targa::ParseHeader(data);
    targa::CheckHeaderStructure(h);
  }
  if (size >= targa::kFooterBytes) {
    const targa::Footer f = targa::ParseFooter(data, "TRUEVISION-XFILE");
    targa::TrailingAreas areas;
    const uint32_t fileSize = static_cast<uint32_t>(size) * 977u;
    if (targa::ComputeTrailingAreas(fileSize, {true, true, f.extensionOffset, f.developerOffset},
                                    &areas) == 0) {
      if (areas.extensionAreaBytes + areas.developerAreaBytes > areas.footerOffset) std::abort();
    }
  }

  // Decode rows until the data runs out, then convert each; the vector
  // kernels and the plain decoder deliver the same rows and stop at the same
  // place.
  const uint32_t rowBytes = width * b;
  std::vector<uint8_t> row(rowBytes), plainRow(rowBytes), carry(127 * b), plainCarry(127 * b),
      host(rowBytes / 2 * 3 + rowBytes), scratch(targa::kDecodeScratchBytes);
  uint32_t carryFill = 0, plainFill = 0;
  size_t consumed = 0, plainConsumed = 0;
  for (int r = 0; r < 64; ++r) {
    targa::LimitKernelLevel(targa::KernelLevel::Avx2);
    // The scratch the module gives wide 8-bit rows, where it helps.
    uint8_t* const two = targa::DecodeScratchHelps(b, rowBytes) ? scratch.data() : nullptr;
    const targa::RleStatus status = targa::DecodeRunLengthRowInto(
        data, size, &consumed, row.data(), rowBytes, b, carry.data(), &carryFill, complement, two);
    targa::LimitKernelLevel(targa::KernelLevel::Plain);
    const targa::RleStatus plain =
        targa::DecodeRunLengthRowInto(data, size, &plainConsumed, plainRow.data(), rowBytes, b,
                                      plainCarry.data(), &plainFill, complement);
    if (status != plain || consumed != plainConsumed || carryFill != plainFill) std::abort();
    if (status != targa::RleStatus::Done) break;
    if (consumed > size || carryFill > carry.size()) std::abort();
    if (row != plainRow) std::abort();
    const unsigned depth = b == 2 ? 16 : b * 8;
    targa::ConvertRowPixels(row.data(), host.data(), rowBytes, depth, b == 1, reversed);
  }
  targa::LimitKernelLevel(targa::KernelLevel::Avx2);

  // Any row round-trips.
  const size_t n = size / b * b;
  std::vector<uint8_t> packets(n + n / b + 1);
  packets.resize(targa::EncodeRunLengthRow(data, n, b, packets.data()));
  if (packets.size() > n + n / b) std::abort();
  if (n > 0) {
    std::vector<uint8_t> back(n), spare(127 * b);
    uint32_t fill = 0;
    size_t used = 0;
    if (targa::DecodeRunLengthRowInto(packets.data(), packets.size(), &used, back.data(),
                                      static_cast<uint32_t>(n), b, spare.data(),
                                      &fill) != targa::RleStatus::Done ||
        used != packets.size() || fill != 0 || std::memcmp(back.data(), data, n) != 0)
      std::abort();
  }
  return 0;
}
