#include "inspect/ImageScan.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <vector>

#include "format/Layout.h"
#include "format/Pixels.h"

namespace tgacli {

namespace {

// The file read from an offset, a piece at a time, with what a piece left
// over kept before the next.
class Pieces {
 public:
  // Pieces of up to 1 MiB, and no larger than what the file holds from `at`
  // (with room for what is left over).
  Pieces(FileReader& reader, uint64_t at)
      : reader_(reader),
        at_(at),
        buffer_(static_cast<size_t>(std::min<uint64_t>(
            uint64_t{1} << 20, (at < reader.size() ? reader.size() - at : 0) + 8))) {}
  // The next piece: what was kept and what follows it in the file; false at
  // the end of the file, or when a read fails.
  bool Next(const uint8_t** data, size_t* size) {
    const uint64_t left = at_ < reader_.size() ? reader_.size() - at_ : 0;
    const size_t more = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size() - kept_));
    if (more == 0 || !reader_.Read(at_, buffer_.data() + kept_, more)) return false;
    at_ += more;
    *data = buffer_.data();
    *size = kept_ + more;
    return true;
  }
  // Of the last piece, the bytes from `taken` on are kept for the next.
  void Keep(size_t size, size_t taken) {
    std::copy(buffer_.begin() + static_cast<ptrdiff_t>(taken),
              buffer_.begin() + static_cast<ptrdiff_t>(size), buffer_.begin());
    kept_ = size - taken;
  }

 private:
  FileReader& reader_;
  uint64_t at_;
  std::vector<uint8_t> buffer_;
  size_t kept_ = 0;
};

// What one pixel value holds, by image type and depth.
class PixelReader {
 public:
  PixelReader(const FileFacts& facts, ImageScan* scan)
      : h_(facts.header),
        type_(static_cast<tgaformat::ImageType>(tgaformat::BaseImageType(h_.imageType))),
        bytes_(tgaformat::PixelBytesRoundedUp(h_.pixelDepth)),
        scan_(scan),
        premultiplied_(facts.extension && facts.extension->complete &&
                       facts.extension->attributesType == 4) {
    using tgaformat::ImageType;
    if (type_ == ImageType::ColorMapped) {
      scan_->indexed = true;
      used_ = std::make_unique<std::bitset<65536>>();
    } else if (type_ == ImageType::TrueColor) {
      scan_->alphaBits = tgaformat::AttributeBitsOf(h_.pixelDepth);
    } else if (type_ == ImageType::Grayscale) {
      scan_->alphaBits = tgaformat::GrayscaleAttributeBitsOf(h_.pixelDepth);
    }
  }

  // Whether the pixels' values tell anything (alpha, attribute bits, indices).
  bool Informative() const {
    using tgaformat::ImageType;
    return type_ == ImageType::ColorMapped ||
           (type_ == ImageType::TrueColor && (h_.pixelDepth == 32 || h_.pixelDepth == 16)) ||
           (type_ == ImageType::Grayscale && h_.pixelDepth == 16);
  }

  // `n` pixels one after another, `b` bytes each.
  void TakeRun(const uint8_t* p, uint64_t n, uint32_t b) {
    using tgaformat::ImageType;
    if (type_ == ImageType::TrueColor && h_.pixelDepth == 32 && !premultiplied_) {
      // The alpha bytes' range, in a loop the compiler widens.
      uint8_t low = 255, high = 0;
      for (uint64_t i = 0; i < n; ++i) {
        const uint8_t a = p[i * 4 + 3];
        low = a < low ? a : low;
        high = a > high ? a : high;
      }
      if (n > 0) {
        scan_->alphaMin = std::min<uint32_t>(scan_->alphaMin, low);
        scan_->alphaMax = std::max<uint32_t>(scan_->alphaMax, high);
      }
      return;
    }
    for (uint64_t i = 0; i < n; ++i) Take(p + i * b, 1);
  }

  // One pixel value that stands for `count` pixels.
  void Take(const uint8_t* p, uint64_t count) {
    using tgaformat::ImageType;
    if (type_ == ImageType::ColorMapped) {
      const uint32_t index = bytes_ >= 2 ? tgaformat::ReadLe16(p) : p[0];
      scan_->indexMin = std::min(scan_->indexMin, index);
      scan_->indexMax = std::max(scan_->indexMax, index);
      used_->set(index & 0xFFFF);
      if (index < 256) pixelsOf_[index] += count;
      return;
    }
    uint32_t alpha;
    if (type_ == ImageType::TrueColor && h_.pixelDepth == 32) {
      alpha = p[3];
      if (premultiplied_ && std::max({p[0], p[1], p[2]}) > p[3])
        scan_->premultipliedExcess += count;
    } else if (type_ == ImageType::TrueColor && h_.pixelDepth == 16) {
      alpha = tgaformat::AttributeBit16(p[1]) ? 1 : 0;
    } else if (type_ == ImageType::Grayscale && h_.pixelDepth == 16) {
      alpha = p[1];
    } else {
      return;
    }
    scan_->alphaMin = std::min(scan_->alphaMin, alpha);
    scan_->alphaMax = std::max(scan_->alphaMax, alpha);
  }

  // Colour-mapped images: the alpha of the map entries the pixels use.
  void Finish(const FileFacts& facts) {
    if (!used_) return;
    const uint8_t size = h_.colorMapEntrySize;
    const uint32_t bits = tgaformat::AttributeBitsOf(size);
    if (h_.colorMapType != tgaformat::kColorMapPresent || bits == 0) return;
    const uint32_t entryBytes = tgaformat::PixelBytesRoundedUp(size);
    scan_->alphaBits = bits;
    for (uint32_t index = 0; index < 65536; ++index) {
      if (!used_->test(index) || index < h_.colorMapFirst) continue;
      const uint64_t at = uint64_t{index - h_.colorMapFirst} * entryBytes;
      if (index - h_.colorMapFirst >= h_.colorMapLength || at + entryBytes > facts.colorMap.size())
        continue;
      tgaformat::Rgba entry{};
      tgaformat::ExpandColorMapEntry(facts.colorMap.data() + at, size, &entry);
      // The attribute bit of a 16-bit entry is 0 or 1.
      const uint32_t alpha = size == 32 ? entry.alpha : entry.alpha != 0 ? 1 : 0;
      scan_->alphaMin = std::min(scan_->alphaMin, alpha);
      scan_->alphaMax = std::max(scan_->alphaMax, alpha);
      if (size == 32 && alpha < 255 && index < 256) scan_->translucentPixels += pixelsOf_[index];
    }
  }

 private:
  const tgaformat::Header& h_;
  tgaformat::ImageType type_;
  uint32_t bytes_;
  ImageScan* scan_;
  bool premultiplied_;
  std::unique_ptr<std::bitset<65536>> used_;
  std::array<uint64_t, 256> pixelsOf_{};  // how many pixels use each of the first 256 indices
};

void ScanRaw(FileReader& reader, Pieces& in, uint32_t b, PixelReader& pixels, ImageScan* scan) {
  if (!pixels.Informative()) {
    // Their bytes tell nothing: what the file holds of them is its length.
    const uint64_t held = reader.size() - scan->start;
    scan->pixelsFound = std::min<uint64_t>(held / b, scan->pixelsNeeded);
    scan->end = scan->start + scan->pixelsFound * b;
    return;
  }
  const uint8_t* data;
  size_t size;
  while (scan->pixelsFound < scan->pixelsNeeded && in.Next(&data, &size)) {
    const uint64_t whole = std::min<uint64_t>(size / b, scan->pixelsNeeded - scan->pixelsFound);
    pixels.TakeRun(data, whole, b);
    scan->pixelsFound += whole;
    in.Keep(size, static_cast<size_t>(whole * b));
  }
  scan->end = scan->start + scan->pixelsFound * b;
}

void ScanRunLength(Pieces& in, uint32_t b, uint32_t width, PixelReader& pixels, ImageScan* scan) {
  tgaformat::PacketWalker walker(b, width, scan->pixelsNeeded);
  // The walk visits a raw packet's pixels past the image's last too; those
  // are read for what they hold, and count for none.
  uint64_t seen = 0;
  auto visit = [&](const uint8_t* p, uint64_t count) {
    const uint64_t inImage = seen < scan->pixelsNeeded ? count : 0;
    seen += inImage;
    pixels.Take(p, inImage);
  };
  auto ignore = [](const uint8_t*, uint64_t) {};
  const bool informative = pixels.Informative();
  const uint8_t* data;
  size_t size;
  while (!walker.Done() && in.Next(&data, &size))
    in.Keep(size, informative ? walker.Walk(data, size, visit) : walker.Walk(data, size, ignore));
  walker.Finish();
  scan->walk = walker.counts();
  scan->pixelsFound = scan->walk.pixelsFound;
  scan->end = scan->start + scan->walk.end;
}

}  // namespace

ImageScan ScanImage(FileReader& reader, const FileFacts& facts) {
  ImageScan scan;
  const tgaformat::Header& h = facts.header;
  if (!facts.hasHeader || !KnownImageType(h.imageType) || h.width == 0 || h.height == 0 ||
      h.pixelDepth == 0 || h.pixelDepth > 32)
    return scan;
  scan.scanned = true;
  scan.start = tgaformat::ImageDataOffset(h);
  scan.end = scan.start;
  scan.pixelsNeeded = uint64_t{h.width} * h.height;
  scan.walk.pixelsNeeded = scan.pixelsNeeded;
  if (scan.start > reader.size()) return scan;
  Pieces in(reader, scan.start);
  PixelReader pixels(facts, &scan);
  const uint32_t b = tgaformat::PixelBytesRoundedUp(h.pixelDepth);
  if (tgaformat::IsRunLength(h.imageType))
    ScanRunLength(in, b, h.width, pixels, &scan);
  else
    ScanRaw(reader, in, b, pixels, &scan);
  pixels.Finish(facts);
  return scan;
}

}  // namespace tgacli
