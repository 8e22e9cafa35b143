#include "inspect/StructureCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "inspect/TextFields.h"

namespace tgacli {

namespace {

std::string N(uint64_t v) { return std::to_string(v); }

std::string Hex(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02x", v);
  return b;
}

// At most this many lines for one kind of finding; the rest are counted.
constexpr size_t kLinesPerKind = 10;

struct Area {
  std::string name;
  uint64_t offset;
  uint64_t size;
  uint64_t end() const { return offset + size; }
  std::string Where() const {
    return name + " (" + Counted(size, "byte", "bytes") + " at offset " + N(offset) + ")";
  }
};

using K = ProblemKind;

class Findings {
 public:
  explicit Findings(StructureReport* report) : report_(report) {}
  void Add(ProblemKind kind, std::string m) { report_->problems.push_back({kind, std::move(m)}); }
  // The first kLinesPerKind of a kind, then one line that counts the rest.
  void Limited(ProblemKind kind, size_t* seen, std::string m) {
    if (++*seen <= kLinesPerKind) Add(kind, std::move(m));
  }
  void Rest(ProblemKind kind, size_t seen, const char* what) {
    if (seen > kLinesPerKind) Add(kind, "and " + N(seen - kLinesPerKind) + " more " + what);
  }

 private:
  StructureReport* report_;
};

bool ValidDate(const ExtensionArea& e) {
  return e.month >= 1 && e.month <= 12 && e.day >= 1 && e.day <= 31 && e.hour <= 23 &&
         e.minute <= 59 && e.second <= 59;
}

void CheckHeader(const TgaHeaderFields& h, Findings& out) {
  const uint8_t type = h.baseType();
  if (h.colorMapType > 1)
    out.Add(K::ColourMapType, "colour map type " + N(h.colorMapType) + " (TGA has 0 and 1)");
  if (type < 1 || type > 3 || h.imageType > 11)
    out.Add(K::ImageType,
            "image type " + N(h.imageType) + " is not a TGA image type (1 to 3, 9 to 11)");
  if (h.width == 0) out.Add(K::ZeroSize, "width 0");
  if (h.height == 0) out.Add(K::ZeroSize, "height 0");
  if (h.colorMapType == 1) {
    const unsigned e = h.colorMapEntrySize;
    if (e != 15 && e != 16 && e != 24 && e != 32)
      out.Add(K::ColourMapEntrySize,
              "colour map entries of " + N(e) + " bits (TGA has 15, 16, 24 and 32)");
    if (h.colorMapLength == 0) out.Add(K::ColourMapLength, "a colour map of 0 entries");
    if (uint32_t{h.colorMapFirst} + h.colorMapLength > 65536)
      out.Add(K::ColourMapLength, "the colour map's entries run past index 65535 (first " +
                                      N(h.colorMapFirst) + ", " +
                                      Counted(h.colorMapLength, "entry", "entries") + ")");
  } else if (h.colorMapType == 0 &&
             (h.colorMapFirst != 0 || h.colorMapLength != 0 || h.colorMapEntrySize != 0)) {
    out.Add(K::ColourMapFields, "no colour map, yet the header gives one: first index " +
                                    N(h.colorMapFirst) + ", " +
                                    Counted(h.colorMapLength, "entry", "entries") + " of " +
                                    N(h.colorMapEntrySize) + " bits");
  }
  const unsigned d = h.pixelDepth;
  const unsigned bits = h.attributeBits();
  switch (type) {
    case 1:
      if (h.colorMapType == 0)
        out.Add(K::NoColourMap, "a colour-mapped image without a colour map");
      if (d != 8 && d != 16) {
        out.Add(K::PixelDepth, N(d) + "-bit colour indices (TGA has 8 and 16)");
      } else if (h.colorMapType == 1 && uint64_t{h.colorMapFirst} + h.colorMapLength > (1u << d)) {
        out.Add(K::ColourMapIndices, "the colour map reaches index " +
                                         N(uint64_t{h.colorMapFirst} + h.colorMapLength - 1) +
                                         ", beyond what " + N(d) + "-bit indices address");
      }
      if (h.colorMapType == 1) {
        // The attribute bits of a colour-mapped image are those of its map entries.
        const unsigned e = h.colorMapEntrySize;
        const unsigned most = e == 32 ? 8 : e == 16 ? 1 : 0;
        if (bits > most)
          out.Add(K::AttributeBits, "the descriptor gives " +
                                        Counted(bits, "attribute bit", "attribute bits") +
                                        ", but " + N(e) + "-bit colour map entries have " +
                                        (most == 0 ? "none" : N(most)));
      }
      break;
    case 2:
      if (d != 15 && d != 16 && d != 24 && d != 32) {
        out.Add(K::PixelDepth, N(d) + "-bit true-colour pixels (TGA has 15, 16, 24 and 32)");
      } else {
        const unsigned most = d == 32 ? 8 : d == 16 ? 1 : 0;
        if (bits > most)
          out.Add(K::AttributeBits,
                  "the descriptor gives " + Counted(bits, "attribute bit", "attribute bits") +
                      " to " + N(d) + "-bit pixels, which have " + (most == 0 ? "none" : N(most)));
      }
      break;
    case 3:
      if (d != 8 && d != 16) {
        out.Add(K::PixelDepth, N(d) + "-bit grayscale pixels (TGA has 8, and 16 with alpha)");
      } else if (bits > (d == 16 ? 8u : 0u)) {
        out.Add(K::AttributeBits, "the descriptor gives " +
                                      Counted(bits, "attribute bit", "attribute bits") + " to " +
                                      N(d) + "-bit grayscale pixels, which have " +
                                      (d == 16 ? "8" : "none"));
      }
      break;
    default:
      break;
  }
  if (h.descriptor & 0xC0)
    out.Add(K::Interleaving, "descriptor bits 6 and 7 (interleaving, " + Hex(h.descriptor & 0xC0u) +
                                 ") are set; TGA 2.0 keeps them clear and readers ignore them");
}

void CheckFooter(FileReader& reader, const FileFacts& f, Findings& out) {
  if (!f.hasFooter) {
    // A footer with bytes after it is no footer: say so.
    const uint64_t tail = std::min<uint64_t>(f.fileSize, 1024);
    std::vector<uint8_t> bytes(static_cast<size_t>(tail));
    if (!reader.Read(f.fileSize - tail, bytes.data(), bytes.size())) return;
    for (size_t i = bytes.size(); i-- > 0;) {
      if (i + 16 <= bytes.size() && std::memcmp(&bytes[i], "TRUEVISION-XFILE", 16) == 0) {
        const uint64_t at = f.fileSize - tail + i;
        out.Add(K::FooterPosition,
                "a footer signature at offset " + N(at) + " is not at the end of the file: " +
                    Counted(f.fileSize - at - 16, "byte follows", "bytes follow") +
                    " it where 2 belong");
        break;
      }
    }
    return;
  }
  if (f.footerDot != '.')
    out.Add(K::FooterDot,
            "the footer's signature is followed by " + Hex(f.footerDot) + " instead of \".\"");
  if (f.footerLast != 0)
    out.Add(K::FooterNul, "the footer's last byte is " + Hex(f.footerLast) + ", not NUL");
  const uint64_t footer = f.footerOffset();
  if (f.extensionOffset > footer)
    out.Add(K::FooterOffset, "the footer puts the extension area at offset " +
                                 N(f.extensionOffset) + ", past the footer at offset " + N(footer));
  if (f.developerOffset > footer)
    out.Add(K::FooterOffset, "the footer puts the developer directory at offset " +
                                 N(f.developerOffset) + ", past the footer at offset " + N(footer));
}

void CheckExtension(const FileFacts& f, Findings& out) {
  if (!f.extension) return;
  const ExtensionArea& e = *f.extension;
  if (!e.complete) {
    out.Add(K::ExtensionShort, "the extension area (" + Counted(e.size, "byte", "bytes") +
                                   " at offset " + N(e.offset) +
                                   ", up to the footer) is too short for its 495 bytes of fields");
    return;
  }
  if (e.declaredSize != kExtensionBytes)
    out.Add(K::ExtensionSize, "the extension area gives its size as " + N(e.declaredSize) +
                                  "; a TGA 2.0 extension area has 495 bytes");
  const struct {
    const char* name;
    const TextField& field;
  } texts[] = {{"author", e.author},
               {"comment line 1", e.comments[0]},
               {"comment line 2", e.comments[1]},
               {"comment line 3", e.comments[2]},
               {"comment line 4", e.comments[3]},
               {"job name", e.jobName},
               {"software name", e.software}};
  for (const auto& t : texts)
    if (!t.field.terminated)
      out.Add(K::TextField,
              std::string("the extension area's ") + t.name + " field has no terminating NUL");
  if (e.dateSet() && !ValidDate(e))
    out.Add(K::Date, "the date " + e.DateText() + " is not a valid date and time");
  if (e.jobMinutes > 59 || e.jobSeconds > 59)
    out.Add(K::JobTime,
            "the job time has " + N(e.jobMinutes) + " minutes and " + N(e.jobSeconds) + " seconds");
  const uint8_t letter = e.versionLetter;
  if (letter != ' ' && letter != 0 && !((letter | 0x20) >= 'a' && (letter | 0x20) <= 'z'))
    out.Add(K::VersionLetter,
            "the software version letter is " + Hex(letter) + ", not a letter or a space");
  if (e.aspectDenominator == 0 && e.aspectNumerator != 0)
    out.Add(K::AspectRatio, "the pixel aspect ratio is " + N(e.aspectNumerator) + ":0");
  if (e.gammaDenominator == 0 && e.gammaNumerator != 0)
    out.Add(K::Gamma, "the gamma is " + N(e.gammaNumerator) + "/0");
  else if (e.gammaDenominator != 0 && e.gammaNumerator > 10.0 * e.gammaDenominator)
    out.Add(K::Gamma, "the gamma " + N(e.gammaNumerator) + "/" + N(e.gammaDenominator) +
                          " lies beyond 10.0, the largest TGA allows");
  if (e.attributesType > 4)
    out.Add(K::AttributesType, "attributes type " + N(static_cast<unsigned>(e.attributesType)) +
                                   " is not defined (TGA has 0 to 4)");
  if (e.postageStampOffset != 0 && e.stampWidth && (*e.stampWidth == 0 || *e.stampHeight == 0))
    out.Add(K::PostageStamp,
            "the postage stamp is " + N(*e.stampWidth) + " x " + N(*e.stampHeight));
}

// The scan-line table's entries should point at the starts of rows in the image data.
void CheckScanLines(FileReader& reader, const FileFacts& f, const ImageScan& scan, Findings& out) {
  if (!f.extension || !f.extension->complete || f.extension->scanLineOffset == 0 || !scan.scanned)
    return;
  const uint64_t at = f.extension->scanLineOffset;
  const uint64_t bytes = uint64_t{f.fields.height} * 4;
  if (!reader.Holds(at, bytes)) return;  // reported with the areas
  std::vector<uint8_t> table(static_cast<size_t>(bytes));
  if (!reader.Read(at, table.data(), table.size())) return;
  size_t outside = 0;
  for (size_t row = 0; row < f.fields.height; ++row) {
    const uint8_t* p = &table[row * 4];
    const uint32_t offset = p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
    if (offset < scan.start || offset >= scan.end)
      out.Limited(K::ScanLineTable, &outside,
                  "the scan-line table's entry for row " + N(row) + " points at offset " +
                      N(offset) + ", outside the image data");
  }
  out.Rest(K::ScanLineTable, outside, "scan-line table entries outside the image data");
}

std::vector<Area> Areas(const FileFacts& f, const ImageScan& scan) {
  const TgaHeaderFields& h = f.fields;
  std::vector<Area> areas = {{"header", 0, kTgaHeaderBytes}};
  if (h.idLength != 0) areas.push_back({"image ID", kTgaHeaderBytes, h.idLength});
  if (h.colorMapBytes() != 0)
    areas.push_back({"colour map", kTgaHeaderBytes + uint64_t{h.idLength}, h.colorMapBytes()});
  if (scan.scanned && scan.end > scan.start)
    areas.push_back({"image data", scan.start, scan.end - scan.start});
  const uint64_t footer = f.footerOffset();
  if (f.hasFooter) {
    if (f.developer && f.developerOffset <= footer) {
      const DeveloperDirectory& d = *f.developer;
      areas.push_back({"developer directory", d.offset, 2 + uint64_t{d.count} * 10});
      for (const DeveloperField& e : d.entries)
        if (e.size != 0)
          areas.push_back({"developer field with tag " + N(e.tag), e.offset, e.size});
    }
    if (f.extension) {
      const ExtensionArea& e = *f.extension;
      areas.push_back({"extension area", e.offset, std::min<uint64_t>(e.size, kExtensionBytes)});
      if (e.complete) {
        if (e.colorCorrectionOffset != 0)
          areas.push_back(
              {"colour-correction table", e.colorCorrectionOffset, kColorCorrectionBytes});
        if (e.postageStampOffset != 0) {
          const uint64_t pixels = e.stampWidth ? uint64_t{*e.stampWidth} * *e.stampHeight : 0;
          areas.push_back({"postage stamp", e.postageStampOffset, 2 + pixels * h.bytesPerPixel()});
        }
        if (e.scanLineOffset != 0)
          areas.push_back({"scan-line table", e.scanLineOffset, uint64_t{h.height} * 4});
      }
    }
    areas.push_back({"footer", footer, kTgaFooterBytes});
  }
  return areas;
}

void CheckAreas(const FileFacts& f, const ImageScan& scan, const std::vector<Area>& areas,
                Findings& out) {
  size_t outside = 0;
  for (const Area& a : areas) {
    if (a.name == "image data" || a.size == 0) continue;  // the data: see truncation
    if (a.offset >= f.fileSize)
      out.Limited(K::OutsideFile, &outside,
                  "the " + a.name + " at offset " + N(a.offset) + " lies outside the file (" +
                      Counted(f.fileSize, "byte", "bytes") + ")");
    else if (a.end() > f.fileSize)
      out.Limited(K::OutsideFile, &outside,
                  "the " + a.Where() + " runs past the end of the file (" +
                      Counted(f.fileSize, "byte", "bytes") + ")");
  }
  out.Rest(K::OutsideFile, outside, "areas outside the file");

  std::vector<const Area*> sorted;
  for (const Area& a : areas)
    if (a.size != 0) sorted.push_back(&a);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Area* a, const Area* b) { return a->offset < b->offset; });
  size_t overlaps = 0;
  const Area* reach = nullptr;  // the area reaching furthest so far
  for (const Area* a : sorted) {
    if (reach != nullptr && a->offset < reach->end())
      out.Limited(K::Overlap, &overlaps, "the " + reach->Where() + " overlaps the " + a->Where());
    if (reach == nullptr || a->end() > reach->end()) reach = a;
  }
  out.Rest(K::Overlap, overlaps, "overlaps");

  // Bytes no area accounts for; the developer area, from its directory to
  // the extension area or the footer, is the developers' to fill.
  if (!scan.complete()) return;
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const Area& a : areas)
    if (a.offset < f.fileSize) spans.push_back({a.offset, std::min(a.end(), f.fileSize)});
  if (f.hasFooter && f.developer && f.developerOffset <= f.footerOffset()) {
    uint64_t end = f.footerOffset();
    if (f.extensionOffset > f.developerOffset && f.extensionOffset < end) end = f.extensionOffset;
    spans.push_back({f.developerOffset, end});
  }
  std::sort(spans.begin(), spans.end());
  size_t gaps = 0;
  uint64_t covered = 0;
  for (const auto& [from, to] : spans) {
    if (from > covered) {
      const std::string after = covered == scan.end ? " after the image data" : "";
      out.Limited(K::UnaccountedBytes, &gaps,
                  Counted(from - covered, "byte", "bytes") + " at offset " + N(covered) + after +
                      " that no area accounts for");
    }
    covered = std::max(covered, to);
  }
  if (covered < f.fileSize) {
    const std::string after = covered == scan.end ? " after the image data" : "";
    out.Limited(K::UnaccountedBytes, &gaps,
                Counted(f.fileSize - covered, "byte", "bytes") + " at offset " + N(covered) +
                    after + " that no area accounts for");
  }
  out.Rest(K::UnaccountedBytes, gaps, "stretches of bytes that no area accounts for");
}

void CheckImageData(const FileFacts& f, const ImageScan& scan, Findings& out) {
  if (!scan.scanned) return;
  const TgaHeaderFields& h = f.fields;
  if (scan.start >= f.fileSize) {
    out.Add(K::Truncated,
            "truncated: the file ends before its image data, which would start at offset " +
                N(scan.start));
    return;
  }
  if (!scan.complete()) {
    if (h.runLength())
      out.Add(K::Truncated, "truncated: the run-length data ends after " +
                                N(scan.pixelsFound / h.width) + " of " +
                                Counted(h.height, "row", "rows"));
    else
      out.Add(K::Truncated,
              "truncated: the image data holds " + N(scan.pixelsFound / h.width) + " of " +
                  Counted(h.height, "row", "rows") + " (" + N(scan.end - scan.start) + " of " +
                  Counted(scan.pixelsNeeded * h.bytesPerPixel(), "byte", "bytes") + ")");
  }
  if (scan.crossingPackets != 0)
    out.Add(K::RleRowCrossing, N(scan.crossingPackets) + " of " + N(scan.packets) +
                                   " run-length packets cross a row end (the first starts in row " +
                                   N(scan.firstCrossingRow) +
                                   " of the file); TGA 2.0 keeps each packet within a row");
  if (scan.excessPixels != 0)
    out.Add(K::RlePastEnd, "the last run-length packet holds " + N(scan.excessPixels) +
                               (scan.excessPixels == 1 ? " pixel" : " pixels") +
                               " beyond the image's last");
  if (scan.indexed && scan.pixelsFound != 0 && h.colorMapType == 1 &&
      (scan.indexMin < h.colorMapFirst ||
       scan.indexMax >= uint32_t{h.colorMapFirst} + h.colorMapLength))
    out.Add(K::ColourIndex, "the pixels use colour indices " + N(scan.indexMin) + " to " +
                                N(scan.indexMax) + "; the colour map holds " + N(h.colorMapFirst) +
                                " to " + N(uint32_t{h.colorMapFirst} + h.colorMapLength - 1));
}

// What the descriptor and the extension area say of alpha, against the pixels.
void CheckAlpha(const FileFacts& f, const ImageScan& scan, Findings& out) {
  if (!scan.scanned || scan.pixelsFound == 0 || scan.alphaBits == 0 ||
      scan.alphaMin > scan.alphaMax)
    return;
  const TgaHeaderFields& h = f.fields;
  const unsigned declared = h.attributeBits();
  const int type = f.extension && f.extension->complete ? f.extension->attributesType : -1;
  const bool indexed = h.baseType() == 1;
  const std::string held = scan.alphaMin == scan.alphaMax
                               ? "every pixel's is " + N(scan.alphaMin)
                               : "they range from " + N(scan.alphaMin) + " to " + N(scan.alphaMax);
  const std::string what = indexed               ? "the colour map's alpha bits the pixels use"
                           : scan.alphaBits == 1 ? "the pixels' attribute bit"
                                                 : "the pixels' alpha bytes";
  // Attributes type 0 says the pixels hold no alpha data and their attribute
  // bits are 0; types 1 to 4 say the bits hold something, alpha from 3 on.
  if (type == 0 && declared != 0)
    out.Add(K::AttributesTypeBits,
            "the extension area says the pixels hold no alpha data (attributes type 0), but "
            "the descriptor gives " +
                Counted(declared, "attribute bit", "attribute bits"));
  if (type >= 1 && type <= 4 && declared == 0 && !indexed)
    out.Add(K::AttributesTypeBits,
            "the extension area says the attribute bits hold data (attributes type " +
                N(static_cast<unsigned>(type)) + "), but the descriptor gives none");
  // An attribute bit of 16-bit colour is read as alpha by some readers and
  // not by others; eight bits of alpha are alpha.
  const bool saysAlpha =
      indexed ? (type == 3 || type == 4) : declared != 0 && (type < 0 || type >= 3);
  if (saysAlpha && scan.alphaBits == 8 && scan.alphaMax == 0)
    out.Add(K::AlphaAllZero, "alpha is declared, but " + what +
                                 " are all 0: the picture would be fully "
                                 "transparent");
  if (!indexed && declared == 0 && type < 0 && scan.alphaMin != scan.alphaMax)
    out.Add(K::AlphaUndeclared,
            "the descriptor gives no attribute bits, but " + what + " vary: " + held);
  if (scan.premultipliedExcess != 0)
    out.Add(K::Premultiplied, "premultiplied alpha (attributes type 4), but " +
                                  Counted(scan.premultipliedExcess, "pixel has", "pixels have") +
                                  " a colour component above their alpha");
}

std::string Summary(const FileFacts& f) {
  const TgaHeaderFields& h = f.fields;
  std::string s = ImageTypeName(h.imageType);
  s += h.runLength() ? ", run-length" : ", raw";
  s +=
      ", " + N(h.width) + " x " + N(h.height) + ", " + N(h.pixelDepth) + " bits, " + Orientation(h);
  s += f.hasFooter ? ", TGA 2.0" : ", no footer";
  return s;
}

struct KindEntry {
  ProblemKind kind;
  const char* id;
};

// Every kind and its identifier: these never change meaning, and new kinds
// get new ones.
constexpr KindEntry kKinds[] = {
    {K::CannotOpen, "cannot-open"},
    {K::NotAFile, "not-a-file"},
    {K::ReadError, "read-error"},
    {K::Truncated, "truncated"},
    {K::NotTga, "not-tga"},
    {K::ColourMapType, "colour-map-type"},
    {K::ImageType, "image-type"},
    {K::ZeroSize, "zero-size"},
    {K::ColourMapEntrySize, "colour-map-entry-size"},
    {K::ColourMapLength, "colour-map-length"},
    {K::NoColourMap, "no-colour-map"},
    {K::PixelDepth, "pixel-depth"},
    {K::FooterPosition, "footer-position"},
    {K::FooterDot, "footer-dot"},
    {K::FooterOffset, "footer-offset"},
    {K::ExtensionShort, "extension-short"},
    {K::ExtensionSize, "extension-size"},
    {K::OutsideFile, "outside-file"},
    {K::Overlap, "overlap"},
    {K::ColourMapFields, "colour-map-fields"},
    {K::ColourMapIndices, "colour-map-indices"},
    {K::AttributeBits, "attribute-bits"},
    {K::Interleaving, "interleaving"},
    {K::FooterNul, "footer-nul"},
    {K::TextField, "text-field"},
    {K::Date, "date"},
    {K::JobTime, "job-time"},
    {K::VersionLetter, "version-letter"},
    {K::AspectRatio, "aspect-ratio"},
    {K::Gamma, "gamma"},
    {K::AttributesType, "attributes-type"},
    {K::PostageStamp, "postage-stamp"},
    {K::ScanLineTable, "scan-line-table"},
    {K::UnaccountedBytes, "unaccounted-bytes"},
    {K::RleRowCrossing, "rle-row-crossing"},
    {K::RlePastEnd, "rle-past-end"},
    {K::ColourIndex, "colour-index"},
    {K::AttributesTypeBits, "attributes-type-bits"},
    {K::AlphaAllZero, "alpha-all-zero"},
    {K::AlphaUndeclared, "alpha-undeclared"},
    {K::Premultiplied, "premultiplied"},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// The table lists the kinds in their order, each once.
constexpr bool KindsInOrder() {
  for (size_t i = 0; i < kKindCount; ++i)
    if (static_cast<size_t>(kKinds[i].kind) != i) return false;
  return static_cast<size_t>(K::Premultiplied) + 1 == kKindCount;
}
static_assert(KindsInOrder());

}  // namespace

const char* ProblemId(ProblemKind kind) { return kKinds[static_cast<size_t>(kind)].id; }

Severity SeverityOf(ProblemKind kind) {
  return kind < K::ColourMapFields ? Severity::Error : Severity::Warning;
}

bool ProblemKindOf(const std::string& id, ProblemKind* kind) {
  for (const KindEntry& k : kKinds)
    if (id == k.id) {
      *kind = k.kind;
      return true;
    }
  return false;
}

std::vector<std::string> ProblemIds() {
  std::vector<std::string> ids;
  for (const KindEntry& k : kKinds) ids.push_back(k.id);
  return ids;
}

StructureReport CheckStructure(FileReader& reader, const FileFacts& f, const ImageScan& scan) {
  StructureReport report;
  Findings out(&report);
  report.refusal = PredictRefusal(f, scan);
  if (!f.hasHeader) {
    out.Add(K::Truncated, f.fileSize == 0 ? "the file is empty"
                                          : "truncated: " + Counted(f.fileSize, "byte", "bytes") +
                                                ", shorter than a TGA header (18 bytes)");
    return report;
  }
  const std::string format = RecognisedFormat(f);
  const TgaHeaderFields& h = f.fields;
  if (!format.empty() && (h.colorMapType > 1 || h.baseType() < 1 || h.baseType() > 3)) {
    out.Add(K::NotTga, "not a TGA file: it is a " + format);
    return report;
  }
  report.summary = Summary(f);
  CheckHeader(h, out);
  CheckFooter(reader, f, out);
  CheckExtension(f, out);
  const std::vector<Area> areas = Areas(f, scan);
  CheckAreas(f, scan, areas, out);
  CheckImageData(f, scan, out);
  CheckScanLines(reader, f, scan, out);
  CheckAlpha(f, scan, out);
  // What was found past a failed read would be the failure's doing.
  if (reader.failed()) {
    report.problems = {{K::ReadError, "the file could not be read to its end"}};
    report.refusal = {};
  }
  return report;
}

}  // namespace tgacli
