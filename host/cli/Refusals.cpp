/*
 * Works out, from facts already gathered about a file, whether the module would refuse it, with
 * which result code and for what reason. The checks go from the file's size to the footer's areas,
 * the header, the image ID, the colour map and last the image data, and the first that fails gives
 * the answer. Their order matters, because later ones rely on values that earlier ones have
 * bounded. A refusal with code 0 means that none was found. The end of the image-data area,
 * derived from the footer, is the limit for the ID, the colour map and the data.
 */
#include "host/cli/Refusals.h"

#include <cstdio>
#include <cstring>

#include "interface/Results.h"

namespace tgacli {

namespace {

std::string N(uint64_t v) { return std::to_string(v); }

// The byte counts mean something only when `sound` is true. A rejected developer offset leaves
// extensionBytes already filled in, so callers test `sound` first.
struct Trailing {
  bool sound = false;  // a footer whose offsets the module accepts
  uint64_t extensionBytes = 0;
  uint64_t developerBytes = 0;
};

// The module's arithmetic of the areas after the image data.
Trailing TrailingAreas(const FileFacts& f) {
  Trailing t;
  if (!f.hasFooter || f.footerDot != '.') return t;
  const uint64_t footer = f.footerOffset();
  if (f.extensionOffset != 0) {
    if (f.extensionOffset > footer) return t;
    // Each area is taken to reach up to the next one. With the footer at 1000, the extension area
    // at 700 and the developer area at 600, they take 300 and 100 bytes, and image data ends at
    // 600.
    t.extensionBytes = footer - f.extensionOffset;
  }
  if (f.developerOffset != 0) {
    // The subtraction cannot wrap, since the extension area was just found to start no later than
    // the footer. An offset equal to the limit passes and gives 0 bytes.
    if (f.developerOffset > footer - t.extensionBytes) return t;
    t.developerBytes = footer - t.extensionBytes - f.developerOffset;
  }
  t.sound = true;
  return t;
}

// What lies where the image-data area ends, for "runs into ...".
std::string AreaAt(const FileFacts& f, const Trailing& t) {
  if (!t.sound) return "the end of the file (" + N(f.fileSize) + " bytes)";
  // Tested before the extension area because it lies in front of it and is therefore what the data
  // meets first.
  if (t.developerBytes != 0) return "the developer area at offset " + N(f.developerOffset);
  if (t.extensionBytes != 0) return "the extension area at offset " + N(f.extensionOffset);
  return "the footer at offset " + N(f.footerOffset());
}

Refusal Cannot(std::string reason) { return {ResultCannotRead, std::move(reason)}; }
Refusal Bad(std::string reason) { return {ResultBadParameters, std::move(reason)}; }

// Words a side that was already refused, so any value other than 0 is taken to be above 32767.
std::string Dimension(const char* name, uint16_t v) {
  if (v == 0) return std::string(name) + " 0";
  return std::string(name) + " " + N(v) + ", above 32767";
}

// The header's structural refusals, in the module's order.
Refusal HeaderRefusal(const TgaHeaderFields& h) {
  if (h.colorMapType > 1) return Cannot("a colour map of type " + N(h.colorMapType));
  // The test uses the base type, but the message gives the type byte as stored.
  if (h.baseType() < 1 || h.baseType() > 3) return Cannot("image type " + N(h.imageType));
  // Read as signed, one comparison catches both 0 and values above 32767: 40000 becomes -25536.
  if (static_cast<int16_t>(h.width) < 1) return Cannot(Dimension("width", h.width));
  if (static_cast<int16_t>(h.height) < 1) return Cannot(Dimension("height", h.height));
  // The top bit marks a length above 32767. It counts only when the header declares a colour map.
  if (h.colorMapType == 1 && (h.colorMapLength & 0x8000u) != 0)
    return Cannot("a colour map of " + N(h.colorMapLength) + " entries, above 32767");
  return {};
}

// The combinations of type and depth the module delivers.
Refusal DescriptionRefusal(const TgaHeaderFields& h) {
  const std::string depth = N(h.pixelDepth) + "-bit ";
  switch (h.baseType()) {
    case 1:
      // These refusals carry ResultBadParameters, unlike the structural ones: the header makes
      // sense, but the module does not deliver the combination.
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

// Called for colour-mapped images alone, so a true-colour file that carries a palette is not held
// to these limits.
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
  // A count above 32767 turns negative as a signed value, and then no entry is walked.
  const auto count = static_cast<int16_t>(d.count);
  for (int i = 0; i < count && static_cast<size_t>(i) < d.entries.size(); ++i) {
    const DeveloperField& e = d.entries[static_cast<size_t>(i)];
    if (e.tag != kResourcesTag) continue;
    // Added in 64 bits, so that a large offset and size cannot wrap round to a small sum.
    if (uint64_t{e.offset} + e.size > f.fileSize)
      return Cannot("the developer field with tag 20 (" + N(e.size) + " bytes at offset " +
                    N(e.offset) + ") runs past the end of the file (" + N(f.fileSize) + " bytes)");
    // Only the first field with the tag counts; later ones are not examined.
    break;
  }
  return {};
}

}  // namespace

uint64_t ImageDataAreaEnd(const FileFacts& f) {
  const Trailing t = TrailingAreas(f);
  // Without usable footer offsets nothing is set aside, and image data may run to the end of the
  // file.
  if (!t.sound) return f.fileSize;
  return f.footerOffset() - t.extensionBytes - t.developerBytes;
}

std::string RecognisedFormat(const FileFacts& f) {
  const uint8_t* p = f.head;
  const size_t n = f.headBytes;
  // The length is passed in because some signatures contain zero bytes, where strlen would stop
  // early.
  auto starts = [&](const char* sig, size_t len) {
    return n >= len && std::memcmp(p, sig, len) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "PNG image";
  if (starts("\xFF\xD8\xFF", 3)) return "JPEG image";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "GIF image";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF image";
  // RIFF is a container for other formats too, so bytes 8 to 11 must also name WEBP.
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
  // 0x7FFFFFFF is the largest signed 32-bit value, so a file of exactly 2147483647 bytes still
  // passes.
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
    // Refused before TrailingAreas runs, so that an unsound result below can only come from the
    // developer offset.
    if (f.extensionOffset > footer)
      return Cannot("the footer puts the extension area at offset " + N(f.extensionOffset) +
                    ", past the footer at offset " + N(footer));
    const Trailing t = TrailingAreas(f);
    if (!t.sound) {
      // With the footer at 1000, the extension area at 800 and the developer directory at 900, the
      // directory is before the footer but after the extension area, so the message names the
      // latter.
      if (f.extensionOffset != 0 && f.developerOffset > f.extensionOffset)
        return Cannot("the footer puts the developer directory at offset " + N(f.developerOffset) +
                      ", after the extension area at offset " + N(f.extensionOffset));
      return Cannot("the footer puts the developer directory at offset " + N(f.developerOffset) +
                    ", past the footer at offset " + N(footer));
    }
    if (t.developerBytes != 0) {
      Refusal r = DeveloperRefusal(f);
      if (r.code != 0) return r;
    }
  }
  const TgaHeaderFields& h = f.fields;
  Refusal r = HeaderRefusal(h);
  if (r.code != 0) {
    // Signatures are consulted only once the header has failed, so a valid TGA that happens to
    // begin with such bytes is not called something else. The result code stays that of the header
    // check.
    const std::string format = RecognisedFormat(f);
    if (!format.empty()) r.reason = "not a TGA file: it is a " + format;
    return r;
  }
  const Trailing t = TrailingAreas(f);
  const uint64_t areaEnd = ImageDataAreaEnd(f);
  if (kTgaHeaderBytes + uint64_t{h.idLength} > areaEnd)
    return Cannot("the image ID (" + N(h.idLength) + " bytes) runs into " + AreaAt(f, t));
  r = DescriptionRefusal(h);
  if (r.code != 0) return r;
  if (h.baseType() == 1) {
    r = ColorMapRefusal(h);
    if (r.code != 0) return r;
  }
  if (h.imageDataOffset() > areaEnd)
    return Cannot("the colour map (" + N(h.colorMapBytes()) + " bytes at offset " +
                  N(kTgaHeaderBytes + uint64_t{h.idLength}) + ") runs into " + AreaAt(f, t));
  // Without a scan there are no pixel counts to judge, so the prediction ends with the header and
  // the areas.
  if (!scan.scanned) return {};
  const uint64_t available = areaEnd - scan.start;
  if (!h.runLength()) {
    // Raw data has a fixed size: 5000 pixels of 3 bytes need 15000 bytes.
    const uint64_t needed = scan.pixelsNeeded * h.bytesPerPixel();
    if (needed > available)
      return Cannot("the image data needs " + N(needed) + " bytes from offset " + N(scan.start) +
                    ", but only " + N(available) + " lie before " + AreaAt(f, t));
    return {};
  }
  // Run-length data has no size known in advance, so where the scan ended is compared with the
  // area. This comes before the completeness test: a scan may find all its pixels and still have
  // read into a trailing area.
  if (t.sound && scan.end > areaEnd)
    return Cannot("the run-length data runs into " + AreaAt(f, t) + ", before the last of its " +
                  N(h.height) + " rows");
  // Counts whole rows: 250 pixels found at a width of 100 are 2 rows. The header check has already
  // ruled out a width of 0.
  if (!scan.complete())
    return Cannot("the run-length data runs out after " + N(scan.pixelsFound / h.width) + " of " +
                  N(h.height) + " rows, at " + AreaAt(f, t));
  return {};
}

}  // namespace tgacli
