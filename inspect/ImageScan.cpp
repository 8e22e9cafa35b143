#include "inspect/ImageScan.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <vector>

namespace tgacli {

namespace {

// Sequential reads of the file from an offset, a piece at a time.
class Sequence {
 public:
  // Pieces of up to 1 MiB, and no larger than what the file holds from `at`
  // (with room for one pixel).
  Sequence(FileReader& reader, uint64_t at)
      : reader_(reader),
        at_(at),
        buffer_(static_cast<size_t>(std::min<uint64_t>(
            uint64_t{1} << 20, (at < reader.size() ? reader.size() - at : 0) + 8))) {}
  uint64_t position() const { return at_ - (fill_ - next_); }
  // The next `n` bytes (n at most a piece), or null at the end of the file.
  const uint8_t* Take(size_t n) {
    if (fill_ - next_ < n) {
      const size_t keep = fill_ - next_;
      std::copy(buffer_.begin() + static_cast<ptrdiff_t>(next_),
                buffer_.begin() + static_cast<ptrdiff_t>(fill_), buffer_.begin());
      next_ = 0;
      fill_ = keep;
      const uint64_t left = at_ < reader_.size() ? reader_.size() - at_ : 0;
      const size_t more = static_cast<size_t>(std::min<uint64_t>(left, buffer_.size() - fill_));
      if (more > 0 && !reader_.Read(at_, buffer_.data() + fill_, more)) return nullptr;
      fill_ += more;
      at_ += more;
      if (fill_ < n) return nullptr;
    }
    const uint8_t* p = buffer_.data() + next_;
    next_ += n;
    return p;
  }

 private:
  FileReader& reader_;
  uint64_t at_;
  std::vector<uint8_t> buffer_;
  size_t next_ = 0;
  size_t fill_ = 0;
};

// What one pixel value holds, by image type and depth.
class PixelReader {
 public:
  PixelReader(const FileFacts& facts, ImageScan* scan)
      : h_(facts.fields),
        scan_(scan),
        premultiplied_(facts.extension && facts.extension->complete &&
                       facts.extension->attributesType == 4) {
    const uint8_t type = h_.baseType();
    if (type == 1) {
      scan_->indexed = true;
      used_ = std::make_unique<std::bitset<65536>>();
    } else if (type == 2 && h_.pixelDepth == 32) {
      scan_->alphaBits = 8;
    } else if (type == 2 && h_.pixelDepth == 16) {
      scan_->alphaBits = 1;
    } else if (type == 3 && h_.pixelDepth == 16) {
      scan_->alphaBits = 8;
    }
  }

  // One pixel value that stands for `count` pixels.
  void Take(const uint8_t* p, uint64_t count = 1) {
    const uint8_t type = h_.baseType();
    if (type == 1) {
      const uint32_t index = h_.bytesPerPixel() >= 2 ? p[0] | (uint32_t{p[1]} << 8) : p[0];
      scan_->indexMin = std::min(scan_->indexMin, index);
      scan_->indexMax = std::max(scan_->indexMax, index);
      used_->set(index & 0xFFFF);
      if (index < 256) pixelsOf_[index] += count;
      return;
    }
    uint32_t alpha;
    if (type == 2 && h_.pixelDepth == 32) {
      alpha = p[3];
      if (premultiplied_ && std::max({p[0], p[1], p[2]}) > p[3])
        scan_->premultipliedExcess += count;
    } else if (type == 2 && h_.pixelDepth == 16) {
      alpha = p[1] >> 7;
    } else if (type == 3 && h_.pixelDepth == 16) {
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
    const unsigned entryBytes = (h_.colorMapEntrySize + 7u) / 8u;
    if (h_.colorMapType != 1 || (h_.colorMapEntrySize != 32 && h_.colorMapEntrySize != 16)) return;
    scan_->alphaBits = h_.colorMapEntrySize == 32 ? 8 : 1;
    for (uint32_t index = 0; index < 65536; ++index) {
      if (!used_->test(index) || index < h_.colorMapFirst) continue;
      const uint64_t at = uint64_t{index - h_.colorMapFirst} * entryBytes;
      if (index - h_.colorMapFirst >= h_.colorMapLength || at + entryBytes > facts.colorMap.size())
        continue;
      const uint8_t* e = facts.colorMap.data() + at;
      const uint32_t alpha = entryBytes == 4 ? e[3] : e[1] >> 7;
      scan_->alphaMin = std::min(scan_->alphaMin, alpha);
      scan_->alphaMax = std::max(scan_->alphaMax, alpha);
      if (entryBytes == 4 && alpha < 255 && index < 256)
        scan_->translucentPixels += pixelsOf_[index];
    }
  }

 private:
  const TgaHeaderFields& h_;
  ImageScan* scan_;
  bool premultiplied_;
  std::unique_ptr<std::bitset<65536>> used_;
  std::array<uint64_t, 256> pixelsOf_{};  // how many pixels use each of the first 256 indices
};

void ScanRaw(Sequence& in, const TgaHeaderFields& h, PixelReader& pixels, ImageScan* scan) {
  const unsigned b = h.bytesPerPixel();
  const size_t perTake = (size_t{1} << 16) / b;
  while (scan->pixelsFound < scan->pixelsNeeded) {
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(perTake, scan->pixelsNeeded - scan->pixelsFound));
    const uint8_t* p = in.Take(n * b);
    if (p == nullptr) {
      // The file ends inside this piece: take its whole pixels one by one.
      while (scan->pixelsFound < scan->pixelsNeeded && (p = in.Take(b)) != nullptr) {
        pixels.Take(p);
        ++scan->pixelsFound;
      }
      break;
    }
    for (size_t i = 0; i < n; ++i) pixels.Take(p + i * b);
    scan->pixelsFound += n;
  }
  scan->end = scan->start + scan->pixelsFound * b;
}

void ScanRunLength(Sequence& in, const TgaHeaderFields& h, PixelReader& pixels, ImageScan* scan) {
  const unsigned b = h.bytesPerPixel();
  const uint64_t width = h.width;
  while (scan->pixelsFound < scan->pixelsNeeded) {
    const uint64_t packetAt = in.position();
    const uint8_t* head = in.Take(1);
    if (head == nullptr) break;
    const bool run = (*head & 0x80) != 0;
    const uint64_t count = (*head & 0x7Fu) + 1;
    const uint64_t at = scan->pixelsFound;
    ++scan->packets;
    // Where the packet ends by its header, whether or not the file holds it.
    scan->end = packetAt + 1 + (run ? 1 : count) * b;
    uint64_t got = 0;
    if (run) {
      const uint8_t* p = in.Take(b);
      if (p != nullptr) {
        got = count;
        pixels.Take(p, std::min(count, scan->pixelsNeeded - at));
      }
    } else {
      // Pixels past the image's last are read for what they hold, and count for none.
      for (const uint8_t* p; got < count && (p = in.Take(b)) != nullptr; ++got)
        pixels.Take(p, at + got < scan->pixelsNeeded ? 1 : 0);
    }
    const uint64_t inImage = std::min(got, scan->pixelsNeeded - at);
    scan->pixelsFound += inImage;
    if (got < count) {
      scan->truncatedPacket = true;
      break;
    }
    if (at % width + inImage > width) {
      if (scan->crossingPackets == 0) scan->firstCrossingRow = at / width;
      ++scan->crossingPackets;
    }
    scan->excessPixels = got - inImage;
  }
}

}  // namespace

ImageScan ScanImage(FileReader& reader, const FileFacts& facts) {
  ImageScan scan;
  const TgaHeaderFields& h = facts.fields;
  const uint8_t type = h.baseType();
  if (!facts.hasHeader || type < 1 || type > 3 || h.imageType > 11 || h.width == 0 ||
      h.height == 0 || h.pixelDepth == 0 || h.pixelDepth > 32)
    return scan;
  scan.scanned = true;
  scan.start = h.imageDataOffset();
  scan.end = scan.start;
  scan.pixelsNeeded = uint64_t{h.width} * h.height;
  if (scan.start > reader.size()) return scan;
  Sequence in(reader, scan.start);
  PixelReader pixels(facts, &scan);
  if (h.runLength())
    ScanRunLength(in, h, pixels, &scan);
  else
    ScanRaw(in, h, pixels, &scan);
  pixels.Finish(facts);
  return scan;
}

}  // namespace tgacli
