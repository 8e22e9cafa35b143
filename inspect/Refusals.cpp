#include "inspect/Refusals.h"

#include <cstdio>
#include <cstring>

#include "inspect/TextFields.h"
#include "interface/Results.h"

namespace tgacli {

namespace {

std::string N(uint64_t v) { return std::to_string(v); }

// A footer the module accepts: its signature followed by ".", and both
// offsets before the footer itself. The developer and extension areas may
// come in either order.
bool SoundFooter(const FileFacts& f) {
  if (!f.hasFooter || f.footerDot != '.') return false;
  const uint64_t footer = f.footerOffset();
  return f.extensionOffset <= footer && f.developerOffset <= footer;
}

// The module's developer area: from its directory to the extension area when
// that starts at or after it, else to the footer.
uint64_t DeveloperAreaBytes(const FileFacts& f) {
  if (!SoundFooter(f) || f.developerOffset == 0) return 0;
  const uint64_t end = f.extensionOffset != 0 && f.extensionOffset >= f.developerOffset
                           ? f.extensionOffset
                           : f.footerOffset();
  return end - f.developerOffset;
}

// What the header, the image ID and the colour map must lie before: the
// footer, or the end of the file.
uint64_t Limit(const FileFacts& f) { return SoundFooter(f) ? f.footerOffset() : f.fileSize; }

std::string LimitName(const FileFacts& f) {
  if (!SoundFooter(f)) return "the end of the file (" + N(f.fileSize) + " bytes)";
  return "the footer at offset " + N(f.footerOffset());
}

// What lies where the image-data area ends, for "runs into ...".
std::string AreaAt(const FileFacts& f) {
  const uint64_t end = ImageDataAreaEnd(f);
  if (SoundFooter(f) && end != Limit(f)) {
    if (f.developerOffset == end) return "the developer area at offset " + N(end);
    return "the extension area at offset " + N(end);
  }
  return LimitName(f);
}

Refusal Cannot(std::string reason) { return {ResultCannotRead, std::move(reason)}; }
Refusal Bad(std::string reason) { return {ResultBadParameters, std::move(reason)}; }

std::string Dimension(const char* name, uint16_t v) {
  if (v == 0) return std::string(name) + " 0";
  return std::string(name) + " " + N(v) + ", above 32767";
}

// The header's structural refusals, in the module's order.
Refusal HeaderRefusal(const TgaHeaderFields& h) {
  if (h.colorMapType > 1) return Cannot("a colour map of type " + N(h.colorMapType));
  if (h.baseType() < 1 || h.baseType() > 3) return Cannot("image type " + N(h.imageType));
  if (static_cast<int16_t>(h.width) < 1) return Cannot(Dimension("width", h.width));
  if (static_cast<int16_t>(h.height) < 1) return Cannot(Dimension("height", h.height));
  if (h.colorMapType == 1 && (h.colorMapLength & 0x8000u) != 0)
    return Cannot("a colour map of " + N(h.colorMapLength) + " entries, above 32767");
  return {};
}

// The combinations of type and depth the module delivers.
Refusal DescriptionRefusal(const TgaHeaderFields& h) {
  const std::string depth = N(h.pixelDepth) + "-bit ";
  switch (h.baseType()) {
    case 1:
      if (h.colorMapType != 1) return Bad("a colour-mapped image without a colour map");
      if (h.pixelDepth != 8)
        return Bad(depth + "colour-mapped images are not supported (only 8-bit indices)");
      return {};
    case 2:
      if (h.pixelDepth != 16 && h.pixelDepth != 24 && h.pixelDepth != 32)
        return Bad(depth + "true-colour images are not supported (only 16, 24 and 32 bits)");
      return {};
    default:
      if (h.pixelDepth == 16) return Bad("16-bit grayscale with alpha is not supported");
      if (h.pixelDepth != 8) return Bad(depth + "grayscale images are not supported (only 8 bits)");
      return {};
  }
}

Refusal ColorMapRefusal(const TgaHeaderFields& h) {
  if (h.colorMapLength == 0) return Cannot("a colour map of 0 entries");
  const unsigned size = h.colorMapEntrySize;
  if (size != 15 && size != 16 && size != 24 && size != 32)
    return Cannot("colour map entries of " + N(size) + " bits (TGA has 15, 16, 24 and 32)");
  if (static_cast<int16_t>(h.colorMapFirst) < 0)
    return Cannot("a colour map starting at index " + N(h.colorMapFirst) + ", above 32767");
  return {};
}

// The developer directory as the module walks it: up to the first field
// with tag 20, which must lie inside the file. Entries past the end of the
// file read as zeros there, and so are no tag 20.
Refusal DeveloperRefusal(const FileFacts& f) {
  if (!f.developer || !f.developer->countInFile) return {};
  const DeveloperDirectory& d = *f.developer;
  const auto count = static_cast<int16_t>(d.count);
  for (int i = 0; i < count && static_cast<size_t>(i) < d.entries.size(); ++i) {
    const DeveloperField& e = d.entries[static_cast<size_t>(i)];
    if (e.tag != kResourcesTag) continue;
    if (uint64_t{e.offset} + e.size > f.fileSize)
      return Cannot("the developer field with tag 20 (" + N(e.size) + " bytes at offset " +
                    N(e.offset) + ") runs past the end of the file (" + N(f.fileSize) + " bytes)");
    break;
  }
  return {};
}

}  // namespace

uint64_t ImageDataAreaEnd(const FileFacts& f) {
  uint64_t end = Limit(f);
  if (!SoundFooter(f)) return end;
  const uint64_t start = f.fields.imageDataOffset();
  for (uint64_t at : {uint64_t{f.developerOffset}, uint64_t{f.extensionOffset}})
    if (at != 0 && at >= start && at < end) end = at;
  return end;
}

namespace {

// Files whose colour map can hold alpha the module does not open.
bool MapAlphaPossible(const TgaHeaderFields& h) {
  return h.baseType() == 1 && h.pixelDepth == 8 && h.colorMapType == 1 && h.colorMapEntrySize == 32;
}

}  // namespace

std::string WhatOpeningDrops(const FileFacts& f, const ImageScan& scan) {
  if (!f.hasHeader || !MapAlphaPossible(f.fields) || scan.translucentPixels == 0 ||
      scan.alphaMax == 0)
    return "";
  if (f.extension && f.extension->complete && f.extension->attributesType >= 0 &&
      f.extension->attributesType <= 2)
    return "";
  return "the colour map's alpha (" +
         Counted(scan.translucentPixels, "transparent pixel", "transparent pixels") +
         ") is not opened";
}

std::string WhatOpeningDrops(int fd) {
  InputFile input;
  std::string error;
  if (!input.Adopt(fd, &error)) return "";
  FileFacts facts;
  facts.kind = InputKind::File;
  if (!ReadFacts(input.reader(), &facts) || !MapAlphaPossible(facts.fields)) return "";
  const ImageScan scan = ScanImage(input.reader(), facts);
  return input.reader().failed() ? "" : WhatOpeningDrops(facts, scan);
}

std::string RecognisedFormat(const FileFacts& f) {
  const uint8_t* p = f.head;
  const size_t n = f.headBytes;
  auto starts = [&](const char* sig, size_t len) {
    return n >= len && std::memcmp(p, sig, len) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "PNG image";
  if (starts("\xFF\xD8\xFF", 3)) return "JPEG image";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "GIF image";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF image";
  if (starts("RIFF", 4) && n >= 12 && std::memcmp(p + 8, "WEBP", 4) == 0) return "WebP image";
  if (starts("BM", 2) && n >= 14) return "BMP image";
  if (starts("%PDF", 4)) return "PDF document";
  if (starts("\x1F\x8B", 2)) return "gzip archive";
  if (starts("PK\x03\x04", 4)) return "ZIP archive";
  return "";
}

Refusal PredictRefusal(const FileFacts& f, const ImageScan& scan) {
  if (f.fileSize == 0) return Cannot("the file is empty");
  if (f.fileSize < kTgaHeaderBytes)
    return Cannot("the file is " + N(f.fileSize) + " bytes, shorter than a TGA header (18 bytes)");
  if (f.fileSize > 0x7FFFFFFF)
    return Cannot("the file is " + N(f.fileSize) +
                  " bytes, more than the 2 GiB that the module's file offsets reach");
  if (f.hasFooter) {
    if (f.footerDot != '.') {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02x", f.footerDot);
      return Cannot(std::string("the footer's signature is followed by ") + byte +
                    " instead of \".\"");
    }
    const uint64_t footer = f.footerOffset();
    if (f.extensionOffset > footer)
      return Cannot("the footer puts the extension area at offset " + N(f.extensionOffset) +
                    ", past the footer at offset " + N(footer));
    if (f.developerOffset > footer)
      return Cannot("the footer puts the developer directory at offset " + N(f.developerOffset) +
                    ", past the footer at offset " + N(footer));
    if (DeveloperAreaBytes(f) != 0) {
      Refusal r = DeveloperRefusal(f);
      if (r.code != 0) return r;
    }
  }
  const TgaHeaderFields& h = f.fields;
  Refusal r = HeaderRefusal(h);
  if (r.code != 0) {
    const std::string format = RecognisedFormat(f);
    if (!format.empty()) r.reason = "not a TGA file: it is a " + format;
    return r;
  }
  const uint64_t limit = Limit(f);
  if (kTgaHeaderBytes + uint64_t{h.idLength} > limit)
    return Cannot("the image ID (" + N(h.idLength) + " bytes) runs into " + LimitName(f));
  r = DescriptionRefusal(h);
  if (r.code != 0) return r;
  if (h.baseType() == 1) {
    r = ColorMapRefusal(h);
    if (r.code != 0) return r;
  }
  if (h.imageDataOffset() > limit)
    return Cannot("the colour map (" + N(h.colorMapBytes()) + " bytes at offset " +
                  N(kTgaHeaderBytes + uint64_t{h.idLength}) + ") runs into " + LimitName(f));
  if (!scan.scanned) return {};
  const uint64_t areaEnd = ImageDataAreaEnd(f);
  const uint64_t available = areaEnd - scan.start;
  if (!h.runLength()) {
    // Raw rows that all lie before the footer are read wherever an area's
    // offset points into them.
    const uint64_t needed = scan.pixelsNeeded * h.bytesPerPixel();
    if (needed > limit - scan.start)
      return Cannot("the image data needs " + N(needed) + " bytes from offset " + N(scan.start) +
                    ", but only " + N(available) + " lie before " + AreaAt(f));
    return {};
  }
  if (SoundFooter(f) && scan.end > areaEnd)
    return Cannot("the run-length data runs into " + AreaAt(f) + ", before the last of its " +
                  N(h.height) + " rows");
  if (!scan.complete())
    return Cannot("the run-length data runs out after " + N(scan.pixelsFound / h.width) + " of " +
                  N(h.height) + " rows, at " + AreaAt(f));
  return {};
}

}  // namespace tgacli
