#include "inspect/InfoReport.h"

#include <cstdio>
#include <sstream>

#include "format/Layout.h"
#include "format/Pixels.h"
#include "inspect/Json.h"
#include "inspect/Refusals.h"
#include "inspect/TextFields.h"
#include "interface/Results.h"

namespace tgacli {

namespace {

// These strings go into the JSON as they stand, so changing one changes what programs reading the
// output must match. The prose for people is in InputKindName.
const char* KindKey(InputKind kind) {
  switch (kind) {
    case InputKind::Missing:
      return "missing";
    case InputKind::File:
      return "file";
    case InputKind::Folder:
      return "folder";
    case InputKind::CharacterDevice:
      return "character device";
    case InputKind::BlockDevice:
      return "block device";
    case InputKind::Fifo:
      return "fifo";
    case InputKind::Socket:
      return "socket";
    case InputKind::Other:
      break;
  }
  return "other";
}

// Shared by both forms. The default also takes in -1, the value an ExtensionArea starts with, and
// the numbers above 4.
const char* AttributesTypeName(int type) {
  switch (type) {
    case 0:
      return "no alpha data";
    case 1:
      return "undefined data in the alpha bits, which can be ignored";
    case 2:
      return "undefined data in the alpha bits, which should be kept";
    case 3:
      return "alpha";
    case 4:
      return "premultiplied alpha";
    default:
      return "not defined";
  }
}

const char* ModeName(int16_t mode) {
  return mode == 1 ? "grayscale" : mode == 2 ? "indexed" : mode == 3 ? "rgb" : "none";
}

// A number as text with up to six significant digits.
std::string Decimal(double v) {
  // With %.6g trailing zeros go: 2.2 prints as "2.2" and a third as "0.333333". The longest
  // result, with sign and exponent, fits the buffer easily.
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

std::string Hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// A colour map entry as "rrggbb", or "rrggbbaa" with the alpha of 32-bit
// entries (16-bit ones show their colour only).
std::string MapEntry(const uint8_t* e, uint8_t entrySize) {
  // The expander's result is not looked at here, so callers ask KnownEntrySize first. The pointer
  // must have a whole entry's bytes behind it.
  tgaformat::Rgba c{};
  tgaformat::ExpandColorMapEntry(e, entrySize, &c);
  char b[16];
  if (entrySize == 32)
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", c.red, c.green, c.blue, c.alpha);
  else
    std::snprintf(b, sizeof b, "%02x%02x%02x", c.red, c.green, c.blue);
  return b;
}

// Entry sizes a colour map's entries can be shown at.
bool KnownEntrySize(uint8_t entrySize) {
  // Asks the expander itself with a zero entry instead of keeping a second list of sizes that
  // could drift from it. Four bytes are enough for a 32-bit entry.
  tgaformat::Rgba ignored{};
  const uint8_t zeros[4] = {};
  return tgaformat::ExpandColorMapEntry(zeros, entrySize, &ignored);
}

// The areas of the file as the command finds them; absent ones have no size,
// and those the footer puts past itself, or that start past the end of the
// file, have none that can be told.
struct AreaLine {
  // The key names the area in JSON, and the name labels it in the text.
  const char* key;
  const char* name;
  // When false, the offset and size mean nothing, and both forms test this first.
  bool present;
  uint64_t offset;
  uint64_t size;
  const char* outside = nullptr;  // why it has no size
};

std::vector<AreaLine> AreaLines(const FileFacts& f, const ImageScan& scan) {
  using tgaformat::kFooterBytes;
  using tgaformat::kHeaderBytes;
  const tgaformat::Header& h = f.header;
  const tgaformat::ImageDataArea area = f.ImageDataArea();
  // Raw data takes its rows; run-length data its packets, or when they do not
  // end in the file, the area up to what follows it.
  uint64_t dataBytes = scan.pixelsNeeded * tgaformat::PixelBytesRoundedUp(h.pixelDepth);
  if (tgaformat::IsRunLength(h.imageType))
    dataBytes = scan.complete() ? scan.end - scan.start : area.end - area.start;
  const uint32_t mapBytes = tgaformat::ColorMapBytes(h);
  std::vector<AreaLine> lines = {
      {"header", "header", true, 0, kHeaderBytes},
      {"imageId", "image ID", h.idLength != 0, kHeaderBytes, h.idLength},
      {"colourMap", "colour map", mapBytes != 0, tgaformat::ColorMapOffset(h), mapBytes},
      {"imageData", "image data", true, tgaformat::ImageDataOffset(h), dataBytes},
  };
  for (AreaLine& line : lines)
    if (line.present && line.offset >= f.fileSize && line.size != 0) {
      line.size = 0;
      line.outside = "past the end of the file";
    }
  const tgaformat::Footer& footer = f.footer;
  const bool dev = footer.present && footer.developerOffset != 0;
  const bool ext = footer.present && footer.extensionOffset != 0;
  AreaLine developer = {"developer", "developer area", dev, footer.developerOffset, 0};
  if (dev && footer.developerOffset <= f.footerOffset())
    developer.size = f.DeveloperAreaEnd() - footer.developerOffset;
  else if (dev)
    developer.outside = "past the footer";
  lines.push_back(developer);
  AreaLine extension = {"extension", "extension area", ext, footer.extensionOffset, 0};
  if (ext && f.extension)
    extension.size = f.extension->size;
  else if (ext)
    extension.outside = "past the footer";
  lines.push_back(extension);
  lines.push_back({"footer", "footer", footer.present, f.footerOffset(), kFooterBytes});
  return lines;
}

// ---- text ----------------------------------------------------------------------

void TextHeader(std::ostream& o, const FileFacts& f, bool verbose) {
  const tgaformat::Header& h = f.header;
  const std::string typeName = ImageTypeName(h.imageType);
  // Number turns the byte fields into digits; streamed directly, a uint8_t would come out as a
  // character. Type 10 prints as "10, true colour, run-length encoded".
  o << "  header:\n"
    << "    image type: " << Number(h.imageType)
    << (typeName.empty()
            ? " (not a TGA image type)"
            : ", " + typeName +
                  (tgaformat::IsRunLength(h.imageType) ? ", run-length encoded" : ", raw"))
    << "\n"
    << "    size: " << h.width << " x " << h.height << ", " << Number(h.pixelDepth)
    << " bits per pixel\n";
  o << "    orientation: " << Orientation(h) << " (descriptor " << HexByte(h.imageDescriptor)
    << ", "
    << Counted(h.imageDescriptor & tgaformat::kAttributeBitsMask, "attribute bit", "attribute bits")
    << " per pixel)\n"
    << "    origin: x " << h.xOrigin << ", y " << h.yOrigin << "\n";
  o << "    colour map: ";
  // Says "none" when both the type and the length are 0. A length stated without a map type is
  // still shown, with a note that it is not read.
  if (h.colorMapType == tgaformat::kNoColorMap && h.colorMapLength == 0)
    o << "none";
  else
    o << "type " << Number(h.colorMapType) << ", first index " << h.colorMapFirst << ", "
      << Counted(h.colorMapLength, "entry", "entries") << " of " << Number(h.colorMapEntrySize)
      << " bits"
      << (h.colorMapType == tgaformat::kColorMapPresent ? "" : " (not read: no colour map)");
  o << "\n";
  if (verbose && h.colorMapType == tgaformat::kColorMapPresent && !f.colorMap.empty()) {
    const uint32_t entryBytes = tgaformat::PixelBytesRoundedUp(h.colorMapEntrySize);
    const bool known = KnownEntrySize(h.colorMapEntrySize);
    // Lists whole entries: 10 bytes of 3-byte entries give 3 lines. Numbering starts at the map's
    // first index, so with a first index of 16 they are 16, 17 and 18, matching the pixel values
    // that use them.
    for (size_t i = 0; known && (i + 1) * entryBytes <= f.colorMap.size(); ++i)
      o << "      " << (h.colorMapFirst + i) << ": #"
        << MapEntry(&f.colorMap[i * entryBytes], h.colorMapEntrySize) << "\n";
  }
  o << "    image ID: ";
  if (h.idLength == 0) {
    o << "none\n";
  } else {
    const auto* id = reinterpret_cast<const uint8_t*>(f.imageId.data());
    o << Counted(h.idLength, "byte", "bytes");
    // The stated length and the bytes held differ when the file ends inside the ID, and the text
    // then covers just the bytes held.
    if (f.imageId.size() < h.idLength) o << " (the file holds " << f.imageId.size() << ")";
    o << ": \"" << Printable(FieldText(id, f.imageId.size())) << "\"\n";
  }
}

void TextExtension(std::ostream& o, const FileFacts& f) {
  if (!f.extension) return;
  const ExtensionArea& e = *f.extension;
  o << "  extension:\n";
  // An incomplete area has no fields read, so printing them would show defaults as if the file had
  // stated them.
  if (!e.complete) {
    o << "    not read: " << Counted(e.size, "byte", "bytes") << " up to the "
      << (e.endsAtDeveloperDirectory ? "developer directory" : "footer") << ", fewer than its "
      << tgaformat::kExtensionAreaBytes << " bytes of fields\n";
    return;
  }
  auto text = [](const TextField& t) { return t.text.empty() ? "not set" : Printable(t.text); };
  o << "    size: " << e.declaredSize << " bytes, as it states\n"
    << "    author: " << text(e.author) << "\n";
  const std::string comments = e.CommentText();
  if (comments.empty()) {
    o << "    comments: none\n";
  } else {
    o << "    comments:\n";
    // Splits the joined comment again so that each line gets its own indent. Empty lines between
    // others are kept as blank lines.
    std::istringstream lines(comments);
    std::string line;
    while (std::getline(lines, line)) o << (line.empty() ? "" : "      " + Printable(line)) << "\n";
  }
  o << "    date: " << (e.dateSet() ? e.DateText() : "not set") << "\n"
    << "    job name: " << text(e.jobName) << "\n"
    << "    job time: ";
  if (e.jobTimeSet()) {
    // Sized for three five-digit numbers and two colons. Hours are not padded: 1, 5 and 9 give
    // "1:05:09".
    char t[40];
    std::snprintf(t, sizeof t, "%u:%02u:%02u", unsigned{e.jobHours}, unsigned{e.jobMinutes},
                  unsigned{e.jobSeconds});
    o << t << " (hours, minutes, seconds)\n";
  } else {
    o << "not set\n";
  }
  const std::string version = e.VersionText();
  // The key colour is shown whole and split by shifts: 0x80ff0010 gives alpha 128, red 255, green
  // 0 and blue 16.
  o << "    software: " << text(e.software) << "\n"
    << "    software version: " << (version.empty() ? "not set" : Printable(version)) << "\n"
    << "    key colour: " << Hex8(e.keyColor) << " (alpha " << (e.keyColor >> 24) << ", red "
    << ((e.keyColor >> 16) & 255) << ", green " << ((e.keyColor >> 8) & 255) << ", blue "
    << (e.keyColor & 255) << ")\n"
    << "    pixel aspect ratio: ";
  // The zero denominator is handled first to keep it out of the division. 0:0 is a field left
  // unset, while 5:0 is shown as stored with "no ratio".
  if (e.aspectDenominator == 0)
    o << (e.aspectNumerator == 0 ? "not set" : Number(e.aspectNumerator) + ":0 (no ratio)");
  else
    o << e.aspectNumerator << ":" << e.aspectDenominator << " ("
      << Decimal(double(e.aspectNumerator) / e.aspectDenominator) << ")";
  o << "\n    gamma: ";
  // Unlike the aspect ratio, a numerator of 0 alone means not set here. 22 over 10 prints as "2.2
  // (22/10)".
  if (e.gammaNumerator == 0)
    o << "not set";
  else if (e.gammaDenominator == 0)
    o << Number(e.gammaNumerator) << "/0 (no value)";
  else
    o << Decimal(double(e.gammaNumerator) / e.gammaDenominator) << " (" << e.gammaNumerator << "/"
      << e.gammaDenominator << ")";
  o << "\n";
  // An offset of 0 means that there is no such table, and the extra text is then left out.
  auto offset = [&o](const char* name, uint32_t at, const std::string& more) {
    o << "    " << name << ": ";
    if (at == 0)
      o << "absent\n";
    else
      o << "offset " << at << more << "\n";
  };
  offset("colour-correction table", e.colorCorrectionOffset,
         ", " + Counted(tgaformat::kColorCorrectionBytes, "byte", "bytes"));
  std::string stamp;
  // Testing the width covers the height as well, because ReadExtension sets the two together. A
  // non-zero offset with neither set means that the stamp's two bytes are not in the file.
  if (e.stampWidth)
    stamp = ", " + Number(*e.stampWidth) + " x " + Number(*e.stampHeight);
  else if (e.postageStampOffset != 0)
    stamp = " (outside the file)";
  offset("postage stamp", e.postageStampOffset, stamp);
  // The table's size is worked out from the header's height, not read from the file: 480 rows of
  // 4-byte entries give 1920 bytes.
  offset(
      "scan-line table", e.scanLineOffset,
      ", " + Counted(uint64_t{f.header.height} * tgaformat::kScanLineEntryBytes, "byte", "bytes"));
  o << "    attributes type: " << e.attributesType << " (" << AttributesTypeName(e.attributesType)
    << ")\n";
}

void TextDeveloper(std::ostream& o, const FileFacts& f, bool verbose) {
  if (!f.developer) return;
  const DeveloperDirectory& d = *f.developer;
  o << "  developer directory: offset " << d.offset;
  if (!d.countInFile) {
    o << ", outside the file\n";
    return;
  }
  o << ", " << d.count << (d.count == 1 ? " field" : " fields");
  if (d.entries.size() < d.count) o << " (the file holds " << d.entries.size() << " of them)";
  o << "\n";
  for (const tgaformat::DeveloperEntry& e : d.entries)
    o << "    tag " << e.tag << ": offset " << e.offset << ", " << Counted(e.size, "byte", "bytes")
      << (e.tag != tgaformat::kDeveloperTagResources ? ""
          : verbose                                  ? " (the host's image resources)"
                                                     : " (the image editor's data)")
      << "\n";
}

std::string AlphaText(const FileFacts& f, const ImageScan& scan, bool dropped) {
  const tgaformat::Header& h = f.header;
  // The cases go from least to most known: nothing scanned, no bits that carry alpha, bits but no
  // value found, and then the range of values.
  if (!scan.scanned) return "not read (the header describes no pixels that can be read)";
  if (scan.alphaBits == 0) {
    // What holds no alpha: the pixels, or the colour map entries they index.
    std::string what;
    if (!scan.indexed)
      what = Number(h.pixelDepth) + (tgaformat::BaseImageType(h.imageType) ==
                                             static_cast<uint8_t>(tgaformat::ImageType::Grayscale)
                                         ? "-bit grayscale pixels"
                                         : "-bit pixels");
    else if (h.colorMapType == tgaformat::kColorMapPresent)
      what = Number(h.colorMapEntrySize) + "-bit colour map entries";
    else
      what = "pixels that index no colour map";
    what += " have no alpha or attribute bits";
    // Points out a header at odds with itself: 24-bit pixels whose descriptor states 8 attribute
    // bits give "24-bit pixels have no alpha or attribute bits, though the descriptor gives them
    // 8".
    if (const unsigned bits = h.imageDescriptor & tgaformat::kAttributeBitsMask; bits != 0)
      what += ", though the descriptor gives them " + Number(bits);
    return "none (" + what + ")";
  }
  // The scan starts with the minimum at its highest and the maximum at 0, so a minimum above the
  // maximum means that no alpha value was recorded.
  if (scan.alphaMin > scan.alphaMax) return "no pixels in the file";
  const std::string what = scan.alphaBits == 1 ? "attribute bit" : "alpha";
  std::string text = scan.alphaMin == scan.alphaMax
                         ? what + " " + Number(scan.alphaMin) + " in every pixel"
                         : what + " from " + Number(scan.alphaMin) + " to " + Number(scan.alphaMax);
  if (scan.indexed) text += ", through the colour map entries the pixels use";
  if (dropped) text += ", which the module does not open";
  return text;
}

// What the module makes of the file: in a user's words, and with -v in the
// interface's (the module, its planes and its result code).
void TextVerdict(std::ostream& o, const InfoReport& r, bool opened, bool verbose) {
  if (opened && verbose) {
    o << "  module: opens it: " << KindName(r.doc->mode) << ", " << r.doc->columns << " x "
      << r.doc->rows << ", " << r.doc->planes << (r.doc->planes == 1 ? " plane\n" : " planes\n");
  } else if (opened) {
    o << "  opens as: " << KindName(r.doc->mode) << (r.doc->planes == 4 ? " with alpha" : "")
      << ", " << r.doc->columns << " x " << r.doc->rows << " pixels\n";
  } else if (r.asked && verbose) {
    o << (r.checked ? "  module: refuses it: " : "  module: not checked: ") << r.reason << " (code "
      << r.result << ")\n";
  } else if (r.asked) {
    // This machine's limits stopped the open: the file is not judged.
    o << (r.checked ? "  cannot be opened: " : "  not checked: ") << r.reason << "\n";
  }
}

void Text(std::ostream& o, const InfoReport& r, bool verbose) {
  const FileFacts& f = r.facts;
  o << Printable(r.path) << ": " << f.fileSize << " bytes";
  // A file of another format is named, and has no TGA header to show.
  if (!r.otherFormat.empty()) {
    o << ", a " << r.otherFormat << ", not a TGA file\n";
    return;
  }
  if (f.hasHeader) o << (f.footer.present ? ", with a TGA 2.0 footer" : ", no footer");
  o << "\n";
  const bool opened = r.result == ResultOk && r.doc != nullptr;
  const std::string dropped = opened ? WhatOpeningDrops(f, r.scan) : "";
  TextVerdict(o, r, opened, verbose);
  if (!dropped.empty()) o << "    " << dropped << "\n";
  if (!f.hasHeader) return;
  TextHeader(o, f, verbose);
  o << "  areas:\n";
  for (const AreaLine& a : AreaLines(f, r.scan)) {
    o << "    " << a.name << ": ";
    if (!a.present)
      o << "absent\n";
    else if (a.outside != nullptr)
      o << "offset " << a.offset << ", " << a.outside << "\n";
    else
      o << "offset " << a.offset << ", " << Counted(a.size, "byte", "bytes") << "\n";
  }
  if (r.scan.scanned && tgaformat::IsRunLength(f.header.imageType))
    o << "  run-length data: " << Counted(r.scan.walk.packets, "packet", "packets")
      << (r.scan.complete() ? "" : ", ending before the last pixel") << "\n";
  o << "  alpha in the pixels: " << AlphaText(f, r.scan, !dropped.empty()) << "\n";
  TextExtension(o, f);
  TextDeveloper(o, f, verbose);
  if (opened && verbose)
    o << "  image resources: " << Counted(r.doc->imageResources.size(), "byte", "bytes")
      << ", handed to the host\n";
  else if (opened)
    o << "  image editor's data: " << Counted(r.doc->imageResources.size(), "byte", "bytes")
      << "\n";
  if (opened && r.saveDepth != 0)
    o << "  save defaults: " << r.saveDepth << " bits per pixel, " << (r.saveRle ? "RLE" : "raw")
      << " (what convert writes to a TGA file without flags)\n";
}

// ---- JSON ----------------------------------------------------------------------

JsonValue JsonArea(const AreaLine& line) {
  // Null stands for an absent area. One that is present but outside the file keeps its offset and
  // has a null size, so a program can tell the two apart.
  if (!line.present) return nullptr;
  JsonValue a = JsonValue::Object();
  a.Set("offset", line.offset);
  a.Set("size", line.outside != nullptr ? JsonValue() : JsonValue(line.size));
  return a;
}

JsonValue JsonHeader(const FileFacts& f) {
  const tgaformat::Header& h = f.header;
  JsonValue o = JsonValue::Object();
  o.Set("idLength", h.idLength);
  o.Set("colourMapType", h.colorMapType);
  o.Set("imageType", h.imageType);
  o.Set("imageTypeName", ImageTypeName(h.imageType));
  o.Set("runLength", tgaformat::IsRunLength(h.imageType));
  o.Set("colourMapFirst", h.colorMapFirst);
  o.Set("colourMapLength", h.colorMapLength);
  o.Set("colourMapEntrySize", h.colorMapEntrySize);
  o.Set("xOrigin", h.xOrigin);
  o.Set("yOrigin", h.yOrigin);
  o.Set("width", h.width);
  o.Set("height", h.height);
  o.Set("pixelDepth", h.pixelDepth);
  o.Set("imageDescriptor", h.imageDescriptor);
  o.Set("orientation", Orientation(h));
  o.Set("attributeBits", h.imageDescriptor & tgaformat::kAttributeBitsMask);
  const auto* id = reinterpret_cast<const uint8_t*>(f.imageId.data());
  o.Set("imageId", FieldText(id, f.imageId.size()));
  o.Set("imageIdInFile", f.imageId.size());
  return o;
}

JsonValue JsonColourMap(const FileFacts& f) {
  const tgaformat::Header& h = f.header;
  if (h.colorMapType != tgaformat::kColorMapPresent) return nullptr;
  JsonValue m = JsonValue::Object();
  m.Set("first", h.colorMapFirst);
  m.Set("length", h.colorMapLength);
  m.Set("entrySize", h.colorMapEntrySize);
  m.Set("offset", tgaformat::ColorMapOffset(h));
  m.Set("size", tgaformat::ColorMapBytes(h));
  m.Set("inFile", f.colorMap.size());
  JsonValue& entries = m.Set("entries", JsonValue::Array());
  const uint8_t e = h.colorMapEntrySize;
  const uint32_t entryBytes = tgaformat::PixelBytesRoundedUp(e);
  if (KnownEntrySize(e))
    for (size_t i = 0; (i + 1) * entryBytes <= f.colorMap.size(); ++i)
      entries.Push(MapEntry(&f.colorMap[i * entryBytes], e));
  return m;
}

// Passes on the text alone; whether the field was terminated does not appear in the JSON.
JsonValue JsonText(const TextField& t) { return t.text; }

JsonValue JsonExtension(const FileFacts& f) {
  if (!f.extension) return nullptr;
  const ExtensionArea& e = *f.extension;
  JsonValue x = JsonValue::Object();
  x.Set("offset", e.offset);
  x.Set("size", e.size);
  x.Set("complete", e.complete);
  x.Set("declaredSize", e.declaredSize);
  if (!e.complete) return x;
  x.Set("author", JsonText(e.author));
  x.Set("comments", e.CommentText());
  JsonValue& lines = x.Set("commentLines", JsonValue::Array());
  for (const TextField& line : e.comments) lines.Push(line.text);
  x.Set("date", e.dateSet() ? JsonValue(e.DateText()) : JsonValue());
  x.Set("jobName", JsonText(e.jobName));
  JsonValue& job = x.Set("jobTime", JsonValue::Object());
  job.Set("hours", e.jobHours);
  job.Set("minutes", e.jobMinutes);
  job.Set("seconds", e.jobSeconds);
  x.Set("software", JsonText(e.software));
  x.Set("softwareVersion", e.VersionText());
  x.Set("keyColour", Hex8(e.keyColor));
  JsonValue& aspect = x.Set("pixelAspectRatio", JsonValue::Object());
  aspect.Set("numerator", e.aspectNumerator);
  aspect.Set("denominator", e.aspectDenominator);
  x.Set("gamma", e.gammaNumerator != 0 && e.gammaDenominator != 0
                     ? JsonValue(double(e.gammaNumerator) / e.gammaDenominator)
                     : JsonValue());
  JsonValue& gamma = x.Set("gammaRatio", JsonValue::Object());
  gamma.Set("numerator", e.gammaNumerator);
  gamma.Set("denominator", e.gammaDenominator);
  auto offset = [](uint32_t v) { return v == 0 ? JsonValue() : JsonValue(v); };
  x.Set("colourCorrectionOffset", offset(e.colorCorrectionOffset));
  x.Set("scanLineOffset", offset(e.scanLineOffset));
  if (e.postageStampOffset == 0) {
    x.Set("postageStamp", nullptr);
  } else {
    JsonValue& stamp = x.Set("postageStamp", JsonValue::Object());
    stamp.Set("offset", e.postageStampOffset);
    stamp.Set("width", e.stampWidth ? JsonValue(*e.stampWidth) : JsonValue());
    stamp.Set("height", e.stampHeight ? JsonValue(*e.stampHeight) : JsonValue());
  }
  x.Set("attributesType", e.attributesType);
  x.Set("attributesTypeName", AttributesTypeName(e.attributesType));
  return x;
}

JsonValue JsonDeveloper(const FileFacts& f) {
  if (!f.developer) return nullptr;
  const DeveloperDirectory& d = *f.developer;
  JsonValue x = JsonValue::Object();
  x.Set("offset", d.offset);
  // Null when the count itself could not be read, to set it apart from a directory that states 0
  // entries.
  x.Set("count", d.countInFile ? JsonValue(d.count) : JsonValue());
  JsonValue& tags = x.Set("tags", JsonValue::Array());
  for (const tgaformat::DeveloperEntry& e : d.entries) {
    JsonValue t = JsonValue::Object();
    t.Set("tag", e.tag);
    t.Set("offset", e.offset);
    t.Set("size", e.size);
    tags.Push(std::move(t));
  }
  return x;
}

JsonValue JsonDocumentInfo(const TargaDocumentInfo* info) {
  if (info == nullptr) return nullptr;
  JsonValue d = JsonValue::Object();
  auto area = [](uint32_t v) { return v == kAbsent ? JsonValue() : JsonValue(v); };
  d.Set("fileSize", info->fileSize);
  d.Set("imageIdOffset", area(info->imageIdOffset));
  d.Set("colourMapOffset", area(info->colorMapOffset));
  d.Set("imageDataOffset", area(info->imageDataOffset));
  d.Set("developerDirOffset", area(info->developerDirOffset));
  d.Set("extensionOffset", area(info->extensionOffset));
  d.Set("footerOffset", area(info->footerOffset));
  d.Set("imageIdLength", info->imageIdLength);
  d.Set("colourMapBytes", info->colorMapBytes);
  d.Set("imageDataBytes", info->imageDataBytes);
  d.Set("developerAreaBytes", info->developerAreaBytes);
  d.Set("extensionAreaBytes", info->extensionAreaBytes);
  d.Set("saveDepth", info->saveDepth);
  d.Set("saveDepthChosen", info->saveDepthChosen);
  d.Set("saveCompressed", info->saveCompressed);
  return d;
}

}  // namespace

JsonValue JsonReportOf(JsonValue files) {
  JsonValue report = JsonValue::Object();
  report.Set("schemaVersion", kJsonSchemaVersion);
  report.Set("files", std::move(files));
  return report;
}

JsonValue ModuleJson(bool opens, const JsonValue& code, const std::string& reason,
                     JsonValue notOpened) {
  JsonValue module = JsonValue::Object();
  module.Set("opens", opens);
  module.Set("code", code);
  module.Set("reason", reason.empty() ? JsonValue() : JsonValue(reason));
  module.Set("notOpened", std::move(notOpened));
  return module;
}

JsonValue NotOpenedJson(const FileFacts& facts, const ImageScan& scan) {
  JsonValue list = JsonValue::Array();
  const std::string dropped = WhatOpeningDrops(facts, scan);
  if (!dropped.empty()) {
    JsonValue& one = list.Push(JsonValue::Object());
    one.Set("what", "colourMapAlpha");
    one.Set("transparentPixels", scan.translucentPixels);
    one.Set("message", dropped);
  }
  return list;
}

namespace {

JsonValue Json(const InfoReport& r) {
  const FileFacts& f = r.facts;
  const bool opened = r.asked && r.result == ResultOk && r.doc != nullptr;
  JsonValue o = JsonValue::Object();
  o.Set("file", r.path);
  o.Set("kind", KindKey(f.kind));
  o.Set("size", f.kind == InputKind::File ? JsonValue(f.fileSize) : JsonValue());
  // Why the file could not be read at all; the module's verdict apart.
  const bool unread = !r.asked && r.otherFormat.empty() && !r.reason.empty();
  o.Set("error", unread ? JsonValue(r.reason) : JsonValue());
  const bool judged = r.asked || !r.otherFormat.empty();
  o.Set("module", ModuleJson(opened, judged ? JsonValue(r.result) : JsonValue(),
                             opened || unread ? "" : r.reason,
                             opened ? NotOpenedJson(f, r.scan) : JsonValue::Array()));
  if (f.kind != InputKind::File) return o;
  const std::string format = RecognisedFormat(f);
  o.Set("format", format.empty() ? JsonValue() : JsonValue(format));
  // Another format's file has no TGA header to show.
  if (!f.hasHeader || !r.otherFormat.empty()) return o;
  o.Set("header", JsonHeader(f));
  o.Set("colourMap", JsonColourMap(f));
  o.Set("footer", f.footer.present);
  if (opened) {
    JsonValue& image = o.Set("image", JsonValue::Object());
    image.Set("mode", ModeName(r.doc->mode));
    image.Set("width", r.doc->columns);
    image.Set("height", r.doc->rows);
    image.Set("planes", r.doc->planes);
  } else {
    o.Set("image", nullptr);
  }
  JsonValue& areas = o.Set("areas", JsonValue::Object());
  for (const AreaLine& a : AreaLines(f, r.scan)) areas.Set(a.key, JsonArea(a));
  if (r.scan.scanned) {
    JsonValue& data = o.Set("imageData", JsonValue::Object());
    data.Set("complete", r.scan.complete());
    data.Set("end", r.scan.end);
    data.Set("packets", tgaformat::IsRunLength(f.header.imageType) ? JsonValue(r.scan.walk.packets)
                                                                   : JsonValue());
    if (r.scan.alphaBits != 0 && r.scan.alphaMin <= r.scan.alphaMax) {
      JsonValue& alpha = data.Set("alpha", JsonValue::Object());
      alpha.Set("bits", r.scan.alphaBits);
      alpha.Set("min", r.scan.alphaMin);
      alpha.Set("max", r.scan.alphaMax);
    } else {
      data.Set("alpha", nullptr);
    }
  }
  o.Set("extension", JsonExtension(f));
  o.Set("developer", JsonDeveloper(f));
  o.Set("documentInfo", JsonDocumentInfo(r.info));
  o.Set("imageResourcesSize", opened ? JsonValue(r.doc->imageResources.size()) : JsonValue());
  if (opened && r.saveDepth != 0) {
    JsonValue& save = o.Set("saveDefaults", JsonValue::Object());
    save.Set("depth", r.saveDepth);
    save.Set("compression", r.saveRle ? "rle" : "raw");
  } else {
    o.Set("saveDefaults", nullptr);
  }
  return o;
}

}  // namespace

std::string InfoText(const InfoReport& report, bool verbose) {
  std::ostringstream o;
  Text(o, report, verbose);
  return o.str();
}

// Gives the tree itself, so a caller can place the report inside a larger JSON value without
// parsing text again.
JsonValue InfoJsonValue(const InfoReport& report) { return Json(report); }

}  // namespace tgacli
