// The file's layout and the module's row codecs: the input as a whole file
// through the layout library's parsing and acceptance checks (headers and
// footers both ways, the areas inside the file, the packet walk in pieces
// against the walk in one), and the input as run-length rows through the
// module's decoders, with carry-over, against the walk and against the plain
// decoder; then encode-then-decode of any row.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/Areas.h"
#include "format/FileCheck.h"
#include "format/Footer.h"
#include "format/Header.h"
#include "format/RunLength.h"
#include "plugin/targa/PixelKernels.h"
#include "plugin/targa/TargaCodec.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The file's parts and checks: what passes lies inside the file.
void CheckLayout(const uint8_t* file, size_t size) {
  if (size >= tgaformat::kHeaderBytes) {
    uint8_t back[tgaformat::kHeaderBytes];
    tgaformat::HeaderBytes(tgaformat::ParseHeader(file), back);
    Check(std::memcmp(back, file, sizeof back) == 0);
  }
  if (size >= tgaformat::kFooterBytes) {
    const uint8_t* at = file + size - tgaformat::kFooterBytes;
    const tgaformat::Footer f = tgaformat::ParseFooter(at);
    uint8_t back[tgaformat::kFooterBytes];
    tgaformat::FooterBytes(f.extensionOffset, f.developerOffset, back);
    Check(f.present == (std::memcmp(back + 8, at + 8, 16) == 0));
    if (f.present && f.dotFollows && f.last == 0) Check(std::memcmp(back, at, sizeof back) == 0);
  }
  const tgaformat::FileParts parts = tgaformat::PartsOf(file, size);
  const tgaformat::FileCheck check = tgaformat::CheckFile(parts);
  const tgaformat::Fault& fault = check.fault;
  Check(tgaformat::ClassOf(fault.kind) != tgaformat::FaultClass::None || !fault);
  if (fault) return;
  const tgaformat::Header& h = parts.header;
  const auto& a = check.areas;
  Check(check.limit.offset <= size);
  if (parts.footer.present) {
    Check(a.footerOffset + tgaformat::kFooterBytes == size);
    Check(uint64_t{a.extensionOffset} + a.extensionAreaBytes <= a.footerOffset);
    Check(uint64_t{a.developerOffset} + a.developerAreaBytes <= a.footerOffset);
    if (parts.resourcesFound && a.developerAreaBytes != 0)
      Check(uint64_t{parts.resources.offset} + parts.resources.size <= size);
  }
  const tgaformat::ImageDataArea& d = check.data;
  Check(d.start == tgaformat::ImageDataOffset(h) && d.start <= d.end &&
        d.end <= check.limit.offset);
  Check(d.start + uint64_t{d.bytes} <= check.limit.offset);
  if (!tgaformat::IsRunLength(h.imageType)) {
    Check(d.bytes >= tgaformat::RawImageBytes(h));
  } else if (parts.walked) {
    Check(parts.walk.Complete() && d.start + parts.walk.end <= d.end);
  }
  // The walk in pieces finds what the walk in one found.
  if (parts.walked) {
    const uint32_t b = tgaformat::PixelBytes(h.pixelDepth);
    tgaformat::PacketWalker walker(b, h.width, uint64_t{h.width} * h.height);
    size_t at = d.start, piece = 1 + (size % 7);
    std::vector<uint8_t> pending;
    while (!walker.Done() && at < size) {
      const size_t n = piece < size - at ? piece : size - at;
      pending.insert(pending.end(), file + at, file + at + n);
      at += n;
      const size_t took = walker.Walk(pending.data(), pending.size());
      pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(took));
    }
    walker.Finish();
    Check(walker.counts().pixelsFound == parts.walk.pixelsFound &&
          walker.counts().end == parts.walk.end && walker.counts().packets == parts.walk.packets);
  }
}

}  // namespace

// Three bytes choose the rows' layout; the rest is the file and the packets.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const unsigned b = 1 + (data[0] & 3);
  const bool complement = b == 1 && (data[0] & 4) != 0;  // indexed rows
  // Rows up to 16384 pixels: wide rows take the vector kernels' widest paths.
  const uint32_t width = 1 + (data[1] | (data[2] & 0x3F) << 8);
  const bool reversed = data[2] & 0x40;
  data += 3;
  size -= 3;
  CheckLayout(data, size);
  if (size < 1) return 0;

  // Decode rows until the data runs out, then convert each; the vector
  // kernels and the plain decoder deliver the same rows and stop at the same
  // place, which is where the layout's walk of the packets ends.
  const uint32_t rowBytes = width * b;
  std::vector<uint8_t> row(rowBytes), plainRow(rowBytes), carry(127 * b), plainCarry(127 * b),
      host(rowBytes / 2 * 3 + rowBytes), scratch(targa::kDecodeScratchBytes);
  uint32_t carryFill = 0, plainFill = 0;
  size_t consumed = 0, plainConsumed = 0;
  int rows = 0;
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
    Check(status == plain && consumed == plainConsumed && carryFill == plainFill);
    if (status != targa::RleStatus::Done) break;
    Check(consumed <= size && carryFill <= carry.size());
    Check(row == plainRow);
    const unsigned depth = b == 2 ? 16 : b * 8;
    targa::ConvertRowPixels(row.data(), host.data(), rowBytes, depth, b == 1, reversed);
    ++rows;
  }
  targa::LimitKernelLevel(targa::KernelLevel::Avx2);
  {
    tgaformat::PacketWalker walker(b, width, uint64_t{width} * (rows + 1 <= 64 ? rows + 1 : 64));
    walker.Walk(data, size);
    walker.Finish();
    const tgaformat::PacketCounts& k = walker.counts();
    if (rows < 64) {
      // The decoder stopped in row `rows`: the walk finds that row incomplete.
      Check(!k.Complete());
    } else {
      // 64 rows decoded: the walk of 64 rows ends where the decoder stopped.
      Check(k.Complete() && k.end == consumed);
    }
  }

  // Any row round-trips.
  const size_t n = size / b * b;
  std::vector<uint8_t> packets(n + n / b + 1);
  packets.resize(targa::EncodeRunLengthRow(data, n, b, packets.data()));
  Check(packets.size() <= n + n / b);
  if (n > 0) {
    std::vector<uint8_t> back(n), spare(127 * b);
    uint32_t fill = 0;
    size_t used = 0;
    Check(targa::DecodeRunLengthRowInto(packets.data(), packets.size(), &used, back.data(),
                                        static_cast<uint32_t>(n), b, spare.data(),
                                        &fill) == targa::RleStatus::Done &&
          used == packets.size() && fill == 0 && std::memcmp(back.data(), data, n) == 0);
  }
  return 0;
}
