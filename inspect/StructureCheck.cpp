#include "inspect/StructureCheck.h"

#include <algorithm>
#include <cstring>

#include "format/Faults.h"
#include "format/Layout.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

// At most this many lines for one kind of finding; the rest are counted.
constexpr size_t kLinesPerKind = 10;

// A named half-open byte range: end() is the first offset after it, so an area at offset 18 of 10
// bytes ends at 28 and one that starts at 28 only touches it. CheckAreas also tells the image data
// apart by its name, so the name is more than wording.
struct Area {
  std::string name;
  uint64_t offset;
  uint64_t size;
  uint64_t end() const { return offset + size; }
  std::string Where() const {
    return name + " (" + Counted(size, "byte", "bytes") + " at offset " + Number(offset) + ")";
  }
};

using K = ProblemKind;
using tgaformat::Fault;
using tgaformat::FaultKind;

class Findings {
 public:
  explicit Findings(StructureReport* report) : report_(report) {}
  void Add(ProblemKind kind, std::string m) { report_->problems.push_back({kind, std::move(m)}); }
  void Note(ProblemKind kind, std::string m) {
    report_->problems.push_back({kind, std::move(m), true});
  }
  // The first kLinesPerKind of a kind, then one line that counts the rest.
  void Limited(ProblemKind kind, size_t* seen, std::string m) {
    if (++*seen <= kLinesPerKind) Add(kind, std::move(m));
  }
  void Rest(ProblemKind kind, size_t seen, const char* what) {
    if (seen > kLinesPerKind) Add(kind, "and " + Number(seen - kLinesPerKind) + " more " + what);
  }

 private:
  // Not owned; CheckStructure keeps the report on its stack for as long as the checks run.
  StructureReport* report_;
};

// Tests each field against its own range and does not relate the day to the month, so day 31 is
// accepted in every month.
bool ValidDate(const ExtensionArea& e) {
  return e.month >= 1 && e.month <= 12 && e.day >= 1 && e.day <= 31 && e.hour <= 23 &&
         e.minute <= 59 && e.second <= 59;
}

// Fills a Fault in the order of its members, so that FaultSentence can word a bad footer offset
// just as it does for a refusal. The Area here is format/'s own, written with its namespace
// because this file has an Area of its own.
Fault FooterFault(FaultKind kind, uint64_t value, uint64_t offset, uint64_t footer) {
  return {kind, value, offset, footer, tgaformat::Area::Footer};
}

// Whether a peer reads a file otherwise for attribute bits beyond what its
// pixels have than with the right count (tests/interop.py: Pillow,
// ImageMagick, oiiotool, ffmpeg and GIMP, each case beside the same file
// with the right bits). GIMP refuses true-colour files with too many; it
// reads the colours of 8-bit grayscale and of indices into 24-bit entries
// otherwise for any count but 0 and 8, the one the module writes; and it
// takes the top bit of 15- and 16-bit entries for alpha by the count. Indices
// into 32-bit entries are read alike whatever it says. 16-bit grayscale,
// which the module does not open, was not tried and keeps its warning.
bool PeersMisread(const tgaformat::Header& h, unsigned bits) {
  switch (static_cast<tgaformat::ImageType>(tgaformat::BaseImageType(h.imageType))) {
    case tgaformat::ImageType::ColorMapped:
      return h.pixelDepth != 8 || h.colorMapEntrySize == 15 || h.colorMapEntrySize == 16 ||
             (h.colorMapEntrySize == 24 && bits != 8);
    case tgaformat::ImageType::Grayscale:
      return h.pixelDepth != 8 || bits != 8;
    default:
      return true;
  }
}

void AttributeBits(Findings& out, bool note, std::string message) {
  if (note)
    out.Note(K::AttributeBits, std::move(message) + "; no reader known is misled by it");
  else
    out.Add(K::AttributeBits, std::move(message));
}

// The header's types, its size and its colour-map fields.
void CheckHeaderFields(const tgaformat::Header& h, Findings& out) {
  if (h.colorMapType > tgaformat::kColorMapPresent)
    out.Add(K::ColourMapType, "colour map type " + Number(h.colorMapType) + " (TGA has 0 and 1)");
  if (!KnownImageType(h.imageType))
    out.Add(K::ImageType,
            "image type " + Number(h.imageType) + " is not a TGA image type (1 to 3, 9 to 11)");
  if (h.width == 0) out.Add(K::ZeroSize, "width 0");
  if (h.height == 0) out.Add(K::ZeroSize, "height 0");
  if (h.colorMapType == tgaformat::kColorMapPresent) {
    const unsigned e = h.colorMapEntrySize;
    if (!tgaformat::KnownColorMapEntrySize(e))
      out.Add(K::ColourMapEntrySize,
              "colour map entries of " + Number(e) + " bits (TGA has 15, 16, 24 and 32)");
    if (h.colorMapLength == 0) out.Add(K::ColourMapLength, "a colour map of 0 entries");
    if (uint32_t{h.colorMapFirst} + h.colorMapLength > 65536)
      out.Add(K::ColourMapLength, "the colour map's entries run past index 65535 (first " +
                                      Number(h.colorMapFirst) + ", " +
                                      Counted(h.colorMapLength, "entry", "entries") + ")");
  } else if (h.colorMapType == tgaformat::kNoColorMap &&
             (h.colorMapFirst != 0 || h.colorMapLength != 0 || h.colorMapEntrySize != 0)) {
    out.Add(K::ColourMapFields, "no colour map, yet the header gives one: first index " +
                                    Number(h.colorMapFirst) + ", " +
                                    Counted(h.colorMapLength, "entry", "entries") + " of " +
                                    Number(h.colorMapEntrySize) + " bits");
  }
}

// More attribute bits in the descriptor than `most`, what the pixels (or
// map entries) hold; `holders` names them: ", but 24-bit colour map entries
// have ", " to 24-bit pixels, which have ".
void CheckAttributeBits(const tgaformat::Header& h, unsigned most, const std::string& holders,
                        Findings& out) {
  const unsigned bits = h.imageDescriptor & tgaformat::kAttributeBitsMask;
  if (bits > most)
    AttributeBits(out, !PeersMisread(h, bits),
                  "the descriptor gives " + Counted(bits, "attribute bit", "attribute bits") +
                      holders + (most == 0 ? "none" : Number(most)));
}

void CheckColourMapped(const tgaformat::Header& h, Findings& out) {
  const unsigned d = h.pixelDepth;
  if (h.colorMapType == tgaformat::kNoColorMap)
    out.Add(K::NoColourMap, "a colour-mapped image without a colour map");
  if (d != 8 && d != 16) {
    out.Add(K::PixelDepth, Number(d) + "-bit colour indices (TGA has 8 and 16)");
  } else if (h.colorMapType == tgaformat::kColorMapPresent &&
             uint64_t{h.colorMapFirst} + h.colorMapLength > (1u << d)) {
    out.Add(K::ColourMapIndices, "the colour map reaches index " +
                                     Number(uint64_t{h.colorMapFirst} + h.colorMapLength - 1) +
                                     ", beyond what " + Number(d) + "-bit indices address");
  }
  // The attribute bits of a colour-mapped image are those of its map entries.
  if (h.colorMapType == tgaformat::kColorMapPresent) {
    const unsigned e = h.colorMapEntrySize;
    CheckAttributeBits(h, tgaformat::AttributeBitsOf(e),
                       ", but " + Number(e) + "-bit colour map entries have ", out);
  }
}

void CheckTrueColour(const tgaformat::Header& h, Findings& out) {
  const unsigned d = h.pixelDepth;
  if (d != 15 && d != 16 && d != 24 && d != 32)
    out.Add(K::PixelDepth, Number(d) + "-bit true-colour pixels (TGA has 15, 16, 24 and 32)");
  else
    CheckAttributeBits(h, tgaformat::AttributeBitsOf(d),
                       " to " + Number(d) + "-bit pixels, which have ", out);
}

void CheckGrayscale(const tgaformat::Header& h, Findings& out) {
  const unsigned d = h.pixelDepth;
  if (d != 8 && d != 16)
    out.Add(K::PixelDepth, Number(d) + "-bit grayscale pixels (TGA has 8, and 16 with alpha)");
  else
    CheckAttributeBits(h, tgaformat::GrayscaleAttributeBitsOf(d),
                       " to " + Number(d) + "-bit grayscale pixels, which have ", out);
}

void CheckHeader(const tgaformat::Header& h, Findings& out) {
  CheckHeaderFields(h, out);
  switch (static_cast<tgaformat::ImageType>(tgaformat::BaseImageType(h.imageType))) {
    case tgaformat::ImageType::ColorMapped:
      CheckColourMapped(h, out);
      break;
    case tgaformat::ImageType::TrueColor:
      CheckTrueColour(h, out);
      break;
    case tgaformat::ImageType::Grayscale:
      CheckGrayscale(h, out);
      break;
    default:
      break;
  }
  const unsigned interleaving = h.imageDescriptor & tgaformat::kInterleavingBits;
  if (interleaving != 0)
    out.Add(K::Interleaving, "descriptor bits 6 and 7 (interleaving, " + HexByte(interleaving) +
                                 ") are set; TGA 2.0 keeps them clear and readers ignore them");
}

// Without a footer it looks for a misplaced one; with a footer it checks the footer's own bytes
// and that both offsets point before it. What lies at those offsets is left to CheckExtension and
// CheckAreas.
void CheckFooter(FileReader& reader, const FileFacts& f, Findings& out) {
  using tgaformat::kSignatureBytes;
  const tgaformat::Footer& footer = f.footer;
  // A file without a footer is no problem in itself: only a signature in the wrong place is
  // reported, and the rest of this function does not apply.
  if (!footer.present) {
    // A footer with bytes after it is no footer: say so.
    const uint64_t tail = std::min<uint64_t>(f.fileSize, 1024);
    // The search is limited to the last 1024 bytes, or the whole file when it is shorter, so the
    // buffer stays small whatever the file's size.
    std::vector<uint8_t> bytes(static_cast<size_t>(tail));
    if (!reader.Read(f.fileSize - tail, bytes.data(), bytes.size())) return;
    // What follows the signature in a footer.
    constexpr uint64_t kAfter =
        tgaformat::kFooterBytes - tgaformat::kFooterSignatureAt - kSignatureBytes;
    // Goes backwards to find the last signature first and stops there, so one finding is given at
    // most. The unsigned counter is tested before it is lowered, which lets the loop reach index 0
    // and end. The length test has to come before memcmp, or the comparison would run past the
    // buffer.
    for (size_t i = bytes.size(); i-- > 0;) {
      if (i + kSignatureBytes <= bytes.size() &&
          std::memcmp(&bytes[i], tgaformat::kSignature, kSignatureBytes) == 0) {
        // Turns the index in the buffer into an offset in the file: in a file of 5000 bytes the
        // tail starts at 3976, so a signature at index 100 lies at offset 4076.
        const uint64_t at = f.fileSize - tail + i;
        out.Add(K::FooterPosition,
                "a footer signature at offset " + Number(at) + " is not at the end of the file: " +
                    Counted(f.fileSize - at - kSignatureBytes, "byte follows", "bytes follow") +
                    " it where " + Number(kAfter) + " belong");
        break;
      }
    }
    return;
  }
  // FaultSentence asks for a header, but uses it for the rows of run-length faults; the footer's
  // faults have no use for one, so an empty one will do.
  const tgaformat::Header none{};
  if (!footer.dotFollows)
    out.Add(K::FooterDot, FaultSentence({FaultKind::FooterWithoutDot, footer.dot}, none));
  if (footer.last != 0)
    out.Add(K::FooterNul, "the footer's last byte is " + HexByte(footer.last) + ", not NUL");
  // Both offsets are compared with the footer's start. An offset of 0 can never exceed it, so it
  // needs no test of its own.
  const uint64_t at = f.footerOffset();
  if (footer.extensionOffset > at)
    out.Add(K::FooterOffset,
            FaultSentence(
                FooterFault(FaultKind::ExtensionPastFooter, 0, footer.extensionOffset, at), none));
  if (footer.developerOffset > at)
    out.Add(K::FooterOffset,
            FaultSentence(
                FooterFault(FaultKind::DeveloperPastFooter, 0, footer.developerOffset, at), none));
}

// Checks the values of the extension area's fields. The offsets it holds are not judged here;
// CheckAreas tests the ranges they point to.
void CheckExtension(const FileFacts& f, Findings& out) {
  if (!f.extension) return;
  const ExtensionArea& e = *f.extension;
  const std::string fields = Number(tgaformat::kExtensionAreaBytes) + " bytes";
  // An area cut short does not hold all its fields, so judging them would give findings about
  // values that are not there. The other users of these fields test complete as well.
  if (!e.complete) {
    out.Add(K::ExtensionShort, "the extension area (" + Counted(e.size, "byte", "bytes") +
                                   " at offset " + Number(e.offset) + ", up to the " +
                                   (e.endsAtDeveloperDirectory ? "developer directory" : "footer") +
                                   ") is too short for its " + fields + " of fields");
    return;
  }
  // An odd declared size does not end the check: the fields were read at their TGA 2.0 places, so
  // they can still be judged.
  if (e.declaredSize != tgaformat::kExtensionAreaBytes)
    out.Add(K::ExtensionSize, "the extension area gives its size as " + Number(e.declaredSize) +
                                  "; a TGA 2.0 extension area has " + fields);
  // Holds references into the extension area, not copies, and pairs each field with the name used
  // in its message.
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
  // A date that is not set is left alone; ValidDate would otherwise reject its month and day of 0.
  if (e.dateSet() && !ValidDate(e))
    out.Add(K::Date, "the date " + e.DateText() + " is not a valid date and time");
  // The hours are not tested, since a job may take longer than a day; minutes and seconds have to
  // stay below 60.
  if (e.jobMinutes > 59 || e.jobSeconds > 59)
    out.Add(K::JobTime, "the job time has " + Number(e.jobMinutes) + " minutes and " +
                            Number(e.jobSeconds) + " seconds");
  // Both a space and a NUL count as no letter. Setting bit 0x20 folds capitals onto small letters,
  // so one range covers both: 'B' is 0x42 and becomes 0x62, 'b'.
  const uint8_t letter = e.versionLetter;
  if (letter != ' ' && letter != 0 && !((letter | 0x20) >= 'a' && (letter | 0x20) <= 'z'))
    out.Add(K::VersionLetter,
            "the software version letter is " + HexByte(letter) + ", not a letter or a space");
  // A denominator of 0 means that no ratio is given, so 0:0 is accepted and only a numerator
  // without a denominator is reported.
  if (e.aspectDenominator == 0 && e.aspectNumerator != 0)
    out.Add(K::AspectRatio, "the pixel aspect ratio is " + Number(e.aspectNumerator) + ":0");
  // As with the aspect ratio, 0/0 means no gamma. The upper limit is tested by multiplying, which
  // keeps the fraction that an integer division would lose: 101/10 is beyond 10.0 because 101 >
  // 100, while 100/10 passes.
  if (e.gammaDenominator == 0 && e.gammaNumerator != 0)
    out.Add(K::Gamma, "the gamma is " + Number(e.gammaNumerator) + "/0");
  else if (e.gammaDenominator != 0 && e.gammaNumerator > 10.0 * e.gammaDenominator)
    out.Add(K::Gamma, "the gamma " + Number(e.gammaNumerator) + "/" + Number(e.gammaDenominator) +
                          " lies beyond 10.0, the largest TGA allows");
  if (e.attributesType > 4)
    out.Add(K::AttributesType, "attributes type " +
                                   Number(static_cast<unsigned>(e.attributesType)) +
                                   " is not defined (TGA has 0 to 4)");
  // The stamp's sizes are optional, and testing the width alone relies on the height being set
  // along with it.
  if (e.postageStampOffset != 0 && e.stampWidth && (*e.stampWidth == 0 || *e.stampHeight == 0))
    out.Add(K::PostageStamp,
            "the postage stamp is " + Number(*e.stampWidth) + " x " + Number(*e.stampHeight));
}

// The scan-line table's entries should point at the starts of rows in the image data.
void CheckScanLines(FileReader& reader, const FileFacts& f, const ImageScan& scan, Findings& out) {
  // Needs a complete extension area that names a table, and a walk of the image data, because
  // scan.start and scan.end are the limits the entries are held against.
  if (!f.extension || !f.extension->complete || f.extension->scanLineOffset == 0 || !scan.scanned)
    return;
  const uint64_t at = f.extension->scanLineOffset;
  const uint64_t bytes = uint64_t{f.header.height} * tgaformat::kScanLineEntryBytes;
  // Tested before the buffer is allocated, and it keeps a table that runs past the file from being
  // taken for a failed read.
  if (!reader.Holds(at, bytes)) return;  // reported with the areas
  std::vector<uint8_t> table(static_cast<size_t>(bytes));
  if (!reader.Read(at, table.data(), table.size())) return;
  size_t outside = 0;
  for (size_t row = 0; row < f.header.height; ++row) {
    const uint32_t offset = tgaformat::ReadLe32(&table[row * tgaformat::kScanLineEntryBytes]);
    // The end is exclusive. In truncated data it is where the data stops, so entries for rows that
    // are missing are reported too.
    if (offset < scan.start || offset >= scan.end)
      out.Limited(K::ScanLineTable, &outside,
                  "the scan-line table's entry for row " + Number(row) + " points at offset " +
                      Number(offset) + ", outside the image data");
  }
  out.Rest(K::ScanLineTable, outside, "scan-line table entries outside the image data");
}

// Lists what the file claims to hold, in no order of offset and without checking that it fits the
// file; CheckAreas does both. Optional parts are listed only when they exist, so an offset of 0
// does not put an area on top of the header.
std::vector<Area> Areas(const FileFacts& f, const ImageScan& scan) {
  using tgaformat::ColorMapBytes, tgaformat::ColorMapOffset, tgaformat::PixelBytesRoundedUp;
  using tgaformat::kColorCorrectionBytes, tgaformat::kDeveloperCountBytes,
      tgaformat::kDeveloperEntryBytes, tgaformat::kExtensionAreaBytes, tgaformat::kFooterBytes,
      tgaformat::kHeaderBytes, tgaformat::kPostageStampHeadBytes, tgaformat::kScanLineEntryBytes;
  const tgaformat::Header& h = f.header;
  std::vector<Area> areas = {{"header", 0, kHeaderBytes}};
  if (h.idLength != 0) areas.push_back({"image ID", kHeaderBytes, h.idLength});
  if (ColorMapBytes(h) != 0) areas.push_back({"colour map", ColorMapOffset(h), ColorMapBytes(h)});
  // The size comes from the walk and not from the header, since the length of run-length data is
  // known only once its packets have been followed.
  if (scan.scanned && scan.end > scan.start)
    areas.push_back({"image data", scan.start, scan.end - scan.start});
  const uint64_t footer = f.footerOffset();
  if (f.footer.present) {
    // An offset past the footer has been reported by CheckFooter already; listing its directory as
    // well would report the same fault again.
    if (f.developer && f.footer.developerOffset <= footer) {
      const DeveloperDirectory& d = *f.developer;
      // A count followed by the entries: with a 2-byte count and 10-byte entries, a directory of 3
      // fields takes 32 bytes.
      areas.push_back({"developer directory", d.offset,
                       kDeveloperCountBytes + uint64_t{kDeveloperEntryBytes} * d.count});
      for (const tgaformat::DeveloperEntry& e : d.entries)
        if (e.size != 0)
          areas.push_back({"developer field with tag " + Number(e.tag), e.offset, e.size});
    }
    if (f.extension) {
      const ExtensionArea& e = *f.extension;
      // Claims no more than the defined fields, so that bytes between them and the next area still
      // show up as unaccounted for. An area that is too short claims only what it has, and so does
      // not overlap its neighbour.
      areas.push_back(
          {"extension area", e.offset, std::min<uint64_t>(e.size, kExtensionAreaBytes)});
      if (e.complete) {
        if (e.colorCorrectionOffset != 0)
          areas.push_back(
              {"colour-correction table", e.colorCorrectionOffset, kColorCorrectionBytes});
        if (e.postageStampOffset != 0) {
          // When the stamp's size could not be read, only its two leading size bytes are claimed.
          // A stamp of 64 x 48 at 24 bits takes 2 + 3072 * 3 = 9218 bytes; its pixels have the
          // depth of the main image.
          const uint64_t pixels = e.stampWidth ? uint64_t{*e.stampWidth} * *e.stampHeight : 0;
          areas.push_back({"postage stamp", e.postageStampOffset,
                           kPostageStampHeadBytes + pixels * PixelBytesRoundedUp(h.pixelDepth)});
        }
        if (e.scanLineOffset != 0)
          areas.push_back(
              {"scan-line table", e.scanLineOffset, uint64_t{h.height} * kScanLineEntryBytes});
      }
    }
    areas.push_back({"footer", footer, kFooterBytes});
  }
  return areas;
}

// Three passes over the same list: areas against the file's size, areas against each other, and
// the file's bytes against all areas together. Each has its own count, so many findings of one
// kind do not crowd out another.
void CheckAreas(const FileFacts& f, const ImageScan& scan, const std::vector<Area>& areas,
                Findings& out) {
  size_t outside = 0;
  for (const Area& a : areas) {
    // The exception goes by the name that Areas gives, so the two strings have to stay the same.
    if (a.name == "image data" || a.size == 0) continue;  // the data: see truncation
    // Tells an area that starts outside from one that only ends there: in a file of 1000 bytes,
    // one at offset 1000 lies outside, and one of 20 bytes at offset 990 runs past the end.
    if (a.offset >= f.fileSize)
      out.Limited(K::OutsideFile, &outside,
                  "the " + a.name + " at offset " + Number(a.offset) + " lies outside the file (" +
                      Counted(f.fileSize, "byte", "bytes") + ")");
    else if (a.end() > f.fileSize)
      out.Limited(K::OutsideFile, &outside,
                  "the " + a.Where() + " runs past the end of the file (" +
                      Counted(f.fileSize, "byte", "bytes") + ")");
  }
  out.Rest(K::OutsideFile, outside, "areas outside the file");

  // Pointers into the caller's list, which must not change while they are in use. Empty areas are
  // left out, since they cannot overlap anything.
  std::vector<const Area*> sorted;
  for (const Area& a : areas)
    if (a.size != 0) sorted.push_back(&a);
  // Stable, so that areas with the same offset keep the order of the list and the messages come
  // out the same each time.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Area* a, const Area* b) { return a->offset < b->offset; });
  size_t overlaps = 0;
  // Comparing with the previous area alone would miss overlaps: with areas 0-100, 10-20 and 50-60,
  // the third is clear of the second but lies within the first. Each area is reported against one
  // other at most, not against every area it meets.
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
  // Start and end of each covered stretch, cut at the file's end. Overlapping stretches do no harm
  // here, because the sweep below only keeps the furthest end.
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const Area& a : areas)
    if (a.offset < f.fileSize) spans.push_back({a.offset, std::min(a.end(), f.fileSize)});
  if (f.footer.present && f.developer && f.footer.developerOffset <= f.footerOffset())
    spans.push_back({f.footer.developerOffset, f.DeveloperAreaEnd()});
  std::sort(spans.begin(), spans.end());
  size_t gaps = 0;
  uint64_t covered = 0;
  for (const auto& [from, to] : spans) {
    // All bytes before covered belong to some area, so a later start leaves a gap: with covered at
    // 18 and the next stretch from 20, 2 bytes at offset 18 are reported.
    if (from > covered) {
      const std::string after = covered == scan.end ? " after the image data" : "";
      out.Limited(K::UnaccountedBytes, &gaps,
                  Counted(from - covered, "byte", "bytes") + " at offset " + Number(covered) +
                      after + " that no area accounts for");
    }
    // The maximum keeps a short stretch inside a longer one from moving the end back, which would
    // report bytes that are covered.
    covered = std::max(covered, to);
  }
  // What is left after the last stretch. A footer reaches the file's end, so this comes up in
  // files without one.
  if (covered < f.fileSize) {
    const std::string after = covered == scan.end ? " after the image data" : "";
    out.Limited(K::UnaccountedBytes, &gaps,
                Counted(f.fileSize - covered, "byte", "bytes") + " at offset " + Number(covered) +
                    after + " that no area accounts for");
  }
  out.Rest(K::UnaccountedBytes, gaps, "stretches of bytes that no area accounts for");
}

// Reports what the walk of the pixels found: missing data, packets that do not keep to rows or to
// the image, and colour indices outside the map. These are independent, so truncated data can
// still give the later findings for the part that is there.
void CheckImageData(const FileFacts& f, const ImageScan& scan, Findings& out) {
  if (!scan.scanned) return;
  const tgaformat::Header& h = f.header;
  if (scan.start >= f.fileSize) {
    out.Add(K::Truncated,
            "truncated: the file ends before its image data, which would start at offset " +
                Number(scan.start));
    return;
  }
  // Both messages divide by the width, so a finished scan has to imply a width above 0. The
  // division counts whole rows only: 250 pixels found at a width of 100 are 2 rows.
  if (!scan.complete()) {
    if (tgaformat::IsRunLength(h.imageType))
      out.Add(K::Truncated, "truncated: the run-length data ends after " +
                                Number(scan.pixelsFound / h.width) + " of " +
                                Counted(h.height, "row", "rows"));
    else
      out.Add(K::Truncated,
              "truncated: the image data holds " + Number(scan.pixelsFound / h.width) + " of " +
                  Counted(h.height, "row", "rows") + " (" + Number(scan.end - scan.start) + " of " +
                  Counted(scan.pixelsNeeded * tgaformat::PixelBytesRoundedUp(h.pixelDepth), "byte",
                          "bytes") +
                  ")");
  }
  const tgaformat::PacketCounts& walk = scan.walk;
  if (walk.crossingPackets != 0)
    out.Add(K::RleRowCrossing, Number(walk.crossingPackets) + " of " + Number(walk.packets) +
                                   " run-length packets cross a row end (the first starts in row " +
                                   Number(walk.firstCrossingRow) +
                                   " of the file); TGA 2.0 keeps each packet within a row");
  if (walk.excessPixels != 0)
    out.Add(K::RlePastEnd, "the last run-length packet holds " + Number(walk.excessPixels) +
                               (walk.excessPixels == 1 ? " pixel" : " pixels") +
                               " beyond the image's last");
  // Without pixels the lowest and highest index mean nothing, hence the test of pixelsFound. A map
  // with first index 16 and 240 entries holds 16 to 255, so an index of 10 is reported although it
  // is below the number of entries.
  if (scan.indexed && scan.pixelsFound != 0 && h.colorMapType == tgaformat::kColorMapPresent &&
      (scan.indexMin < h.colorMapFirst ||
       scan.indexMax >= uint32_t{h.colorMapFirst} + h.colorMapLength))
    out.Add(K::ColourIndex, "the pixels use colour indices " + Number(scan.indexMin) + " to " +
                                Number(scan.indexMax) + "; the colour map holds " +
                                Number(h.colorMapFirst) + " to " +
                                Number(uint32_t{h.colorMapFirst} + h.colorMapLength - 1));
}

// What the descriptor and the extension area say of alpha, against the pixels.
void CheckAlpha(const FileFacts& f, const ImageScan& scan, Findings& out) {
  // Without alpha bits or pixels there is nothing to compare, and a minimum above the maximum is
  // an empty range: no alpha value was gathered.
  if (!scan.scanned || scan.pixelsFound == 0 || scan.alphaBits == 0 ||
      scan.alphaMin > scan.alphaMax)
    return;
  const tgaformat::Header& h = f.header;
  const unsigned declared = h.imageDescriptor & tgaformat::kAttributeBitsMask;
  // -1 stands for "the file does not say", which the tests below keep apart from type 0, "no
  // alpha".
  const int type = f.extension && f.extension->complete ? f.extension->attributesType : -1;
  const bool indexed = tgaformat::BaseImageType(h.imageType) ==
                       static_cast<uint8_t>(tgaformat::ImageType::ColorMapped);
  const std::string held =
      scan.alphaMin == scan.alphaMax
          ? "every pixel's is " + Number(scan.alphaMin)
          : "they range from " + Number(scan.alphaMin) + " to " + Number(scan.alphaMax);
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
  // Colour-mapped images are left out here, whereas the test for type 0 above includes them.
  if (type >= 1 && type <= 4 && declared == 0 && !indexed)
    out.Add(K::AttributesTypeBits,
            "the extension area says the attribute bits hold data (attributes type " +
                Number(static_cast<unsigned>(type)) + "), but the descriptor gives none");
  // An attribute bit of 16-bit colour is read as alpha by some readers and
  // not by others; eight bits of alpha are alpha.
  const bool saysAlpha =
      indexed ? (type == 3 || type == 4) : declared != 0 && (type < 0 || type >= 3);
  // Only 8-bit alpha is reported. For example, 32-bit pixels with 8 attribute bits, no extension
  // area and alpha bytes of 0 throughout give this warning; with attributes type 2 they do not, as
  // that type does not declare alpha.
  if (saysAlpha && scan.alphaBits == 8 && scan.alphaMax == 0)
    out.Add(K::AlphaAllZero, "alpha is declared, but " + what +
                                 " are all 0: the picture would be fully "
                                 "transparent");
  // Reported only when the extension area is silent too, and only when the values differ: a
  // constant byte may be mere filling, while varying ones look like alpha.
  if (!indexed && declared == 0 && type < 0 && scan.alphaMin != scan.alphaMax)
    out.Add(K::AlphaUndeclared,
            "the descriptor gives no attribute bits, but " + what + " vary: " + held);
  if (scan.premultipliedExcess != 0)
    out.Add(K::Premultiplied, "premultiplied alpha (attributes type 4), but " +
                                  Counted(scan.premultipliedExcess, "pixel has", "pixels have") +
                                  " a colour component above their alpha");
}

std::string Summary(const FileFacts& f) {
  const tgaformat::Header& h = f.header;
  std::string s = ImageTypeName(h.imageType);
  // A type TGA does not have is named by its number, and neither raw nor
  // run-length.
  if (s.empty())
    s = "image type " + Number(h.imageType);
  else
    s += tgaformat::IsRunLength(h.imageType) ? ", run-length" : ", raw";
  s += ", " + Number(h.width) + " x " + Number(h.height) + ", " + Number(h.pixelDepth) + " bits, " +
       Orientation(h);
  s += f.footer.present ? ", TGA 2.0" : ", no footer";
  return s;
}

// Ties a kind to the text that stands for it outside the program. ProblemId uses the kind's value
// as the index into the table, so a row's position matters as much as its content.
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
    {K::ModuleRefuses, "module-refuses"},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// The table lists the kinds in their order, each once.
constexpr bool KindsInOrder() {
  for (size_t i = 0; i < kKindCount; ++i)
    if (static_cast<size_t>(kKinds[i].kind) != i) return false;
  return static_cast<size_t>(K::ModuleRefuses) + 1 == kKindCount;
}
static_assert(KindsInOrder());

}  // namespace

// Indexes without a search, which the assertion on the table's order makes possible.
const char* ProblemId(ProblemKind kind) { return kKinds[static_cast<size_t>(kind)].id; }

// The order of the kinds is the rule here: those before ColourMapFields are errors, it and those
// after it are warnings. A new kind therefore has to be put in the right part, and moving
// ColourMapFields would change the severity of others.
Severity SeverityOf(ProblemKind kind) {
  return kind < K::ColourMapFields ? Severity::Error : Severity::Warning;
}

// The reverse of ProblemId, by exact comparison, capitals included. An unknown identifier returns
// false and leaves *kind as it was.
bool ProblemKindOf(const std::string& id, ProblemKind* kind) {
  for (const KindEntry& k : kKinds)
    if (id == k.id) {
      *kind = k.kind;
      return true;
    }
  return false;
}

// In the order of the table, so the errors come before the warnings.
std::vector<std::string> ProblemIds() {
  std::vector<std::string> ids;
  for (const KindEntry& k : kKinds) ids.push_back(k.id);
  return ids;
}

StructureReport CheckStructure(FileReader& reader, const TgaReading& reading) {
  const FileFacts& f = reading.facts;
  const ImageScan& scan = reading.scan;
  StructureReport report;
  Findings out(&report);
  report.refusal = reading.refusal;
  if (!f.hasHeader) {
    out.Add(K::Truncated, f.fileSize == 0 ? "the file is empty"
                                          : "truncated: " + Counted(f.fileSize, "byte", "bytes") +
                                                ", shorter than a TGA header (" +
                                                Number(tgaformat::kHeaderBytes) + " bytes)");
    return report;
  }
  const tgaformat::Header& h = f.header;
  // A header whose types no TGA file has, in a file of another format.
  if (const std::string format = OtherFormatOf(f); !format.empty()) {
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
  // A file the module does not open: it reads, but not where it counts.
  if (report.refusal.code != 0)
    out.Add(K::ModuleRefuses, "targa does not open it: " + report.refusal.reason);
  // What was found past a failed read would be the failure's doing.
  if (reader.failed()) {
    report.problems = {{K::ReadError, "the file could not be read to its end"}};
    report.refusal = {};
  }
  return report;
}

}  // namespace tgacli
