#include "inspect/Refusals.h"

#include <cstring>

#include "format/FileCheck.h"
#include "inspect/TextFields.h"
#include "interface/Results.h"

namespace tgacli {

namespace {

using tgaformat::Area;
using tgaformat::Fault;
using tgaformat::FaultKind;

// What lies at `offset`, where an area runs into it.
std::string AreaAt(Area area, uint64_t offset) {
  switch (area) {
    case Area::EndOfFile:
      return "the end of the file (" + Number(offset) + " bytes)";
    case Area::Footer:
      return "the footer at offset " + Number(offset);
    case Area::DeveloperArea:
      return "the developer area at offset " + Number(offset);
    case Area::ExtensionArea:
      return "the extension area at offset " + Number(offset);
  }
  return "offset " + Number(offset);
}

// Expects a value already found out of range: zero is given as it is, and anything else is called
// too large.
std::string Dimension(const char* name, uint64_t v) {
  if (v == 0) return std::string(name) + " 0";
  return std::string(name) + " " + Number(v) + ", above " + Number(tgaformat::kLargestDimension);
}

// What format/ needs of a file for its checks, from the command's reading.
tgaformat::FileParts PartsOf(const FileFacts& f, const ImageScan& scan) {
  tgaformat::FileParts p;
  p.fileSize = f.fileSize;
  p.header = f.header;
  p.footer = f.footer;
  if (f.developer && f.developer->resources) {
    p.resourcesFound = true;
    p.resources = *f.developer->resources;
  }
  // The walk takes whole bytes per pixel, as the module does for every
  // depth it goes on to read.
  if (scan.scanned && tgaformat::IsRunLength(f.header.imageType) && scan.start <= f.fileSize) {
    p.walked = true;
    p.walk = scan.walk;
  }
  return p;
}

}  // namespace

int16_t ResultOf(const Fault& fault) {
  switch (tgaformat::ClassOf(fault.kind)) {
    case tgaformat::FaultClass::None:
      return ResultOk;
    case tgaformat::FaultClass::Unsupported:
      return ResultBadParameters;
    case tgaformat::FaultClass::Unreadable:
      break;
  }
  return ResultCannotRead;
}

namespace {

// A kind that has no sentence of its own.
std::string Refuses(const Fault& f) {
  return "the module refuses it (" + std::string(tgaformat::FaultName(f.kind)) + ")";
}

// The file's length, its footer and the developer field it names.
std::string FileSentence(const Fault& f) {
  switch (f.kind) {
    case FaultKind::FileShorterThanHeader:
      if (f.value == 0) return "the file is empty";
      return "the file is " + Number(f.value) + " bytes, shorter than a TGA header (" +
             Number(tgaformat::kHeaderBytes) + " bytes)";
    case FaultKind::FileTooLarge:
      return "the file is " + Number(f.value) +
             " bytes, more than the 2 GiB that the module's file offsets reach";
    case FaultKind::FooterWithoutDot:
      return "the footer's signature is followed by " + HexByte(static_cast<unsigned>(f.value)) +
             " instead of \"" + static_cast<char>(tgaformat::kFooterDot) + "\"";
    case FaultKind::ExtensionPastFooter:
      return "the footer puts the extension area at offset " + Number(f.offset) +
             ", past the footer at offset " + Number(f.limit);
    case FaultKind::DeveloperPastFooter:
      return "the footer puts the developer directory at offset " + Number(f.offset) +
             ", past the footer at offset " + Number(f.limit);
    case FaultKind::ResourcesPastEnd:
      return "the developer field with tag " + Number(tgaformat::kDeveloperTagResources) + " (" +
             Number(f.value) + " bytes at offset " + Number(f.offset) +
             ") runs past the end of the file (" + Number(f.limit) + " bytes)";
    default:  // FaultSentence gives every kind its group
      return Refuses(f);
  }
}

// The header's types and sizes, in a file that is a TGA file.
std::string HeaderSentence(const Fault& f) {
  switch (f.kind) {
    case FaultKind::ColorMapTypeUnknown:
      return "a colour map of type " + Number(f.value);
    case FaultKind::ImageTypeUnknown:
      return "image type " + Number(f.value);
    case FaultKind::WidthOutOfRange:
      return Dimension("width", f.value);
    case FaultKind::HeightOutOfRange:
      return Dimension("height", f.value);
    case FaultKind::ColorMapTooLong:
      return "a colour map of " + Number(f.value) + " entries, above " +
             Number(tgaformat::kLargestDimension);
    default:  // FaultSentence gives every kind its group
      return Refuses(f);
  }
}

// The picture: the image ID before it, its kind and depth, its colour map,
// the host's modes.
std::string PictureSentence(const Fault& f) {
  const std::string depth = Number(f.value) + "-bit ";
  switch (f.kind) {
    case FaultKind::ImageIdPastLimit:
      return "the image ID (" + Number(f.value) + " bytes) runs into " +
             AreaAt(f.limitArea, f.limit);
    case FaultKind::ColorMappedWithoutMap:
      return "a colour-mapped image without a colour map";
    case FaultKind::ColorMappedDepth:
      return depth + "colour-mapped images are not supported (only 8-bit indices)";
    case FaultKind::TrueColorDepth:
      return depth + "true-colour images are not supported (only 16, 24 and 32 bits)";
    case FaultKind::GrayscaleDepth:
      if (f.value == 16) return "16-bit grayscale with alpha is not supported";
      return depth + "grayscale images are not supported (only 8 bits)";
    case FaultKind::ColorMapEmpty:
      return "a colour map of 0 entries";
    case FaultKind::ColorMapFirstNegative:
      return "a colour map starting at index " + Number(f.value) + ", above " +
             Number(tgaformat::kLargestDimension);
    case FaultKind::ColorMapEntrySize:
      return "colour map entries of " + Number(f.value) + " bits (TGA has 15, 16, 24 and 32)";
    case FaultKind::ColorMapPastLimit:
      return "the colour map (" + Number(f.value) + " bytes at offset " + Number(f.offset) +
             ") runs into " + AreaAt(f.limitArea, f.limit);
    case FaultKind::HostModeRefused:
      return std::string("the host takes no ") + KindName(static_cast<int16_t>(f.value)) +
             " pictures";
    default:  // FaultSentence gives every kind its group
      return Refuses(f);
  }
}

// The image data, of a picture of `header`'s rows.
std::string ImageDataSentence(const Fault& f, const tgaformat::Header& header) {
  const std::string rows = Number(header.height);
  switch (f.kind) {
    case FaultKind::RawDataShort:
      return "the image data needs " + Number(f.value) + " bytes from offset " + Number(f.offset) +
             ", but only " + Number(f.limit - f.offset) + " lie before " +
             AreaAt(f.limitArea, f.limit);
    case FaultKind::RunLengthRunsIntoArea:
      return "the run-length data runs into " + AreaAt(f.limitArea, f.limit) +
             ", before the last of its " + rows + " rows";
    case FaultKind::RunLengthRunsOut:
      return "the run-length data runs out after " + Number(f.value) + " of " + rows +
             " rows, at " + AreaAt(f.limitArea, f.limit);
    default:  // FaultSentence gives every kind its group
      return Refuses(f);
  }
}

}  // namespace

// Every kind is listed here, so that -Wswitch asks for a new one's sentence.
std::string FaultSentence(const Fault& f, const tgaformat::Header& header,
                          const std::string& otherFormat) {
  switch (f.kind) {
    case FaultKind::None:
      return "";
    case FaultKind::FileShorterThanHeader:
    case FaultKind::FileTooLarge:
    case FaultKind::FooterWithoutDot:
    case FaultKind::ExtensionPastFooter:
    case FaultKind::DeveloperPastFooter:
    case FaultKind::ResourcesPastEnd:
      return FileSentence(f);
    case FaultKind::ColorMapTypeUnknown:
    case FaultKind::ImageTypeUnknown:
    case FaultKind::WidthOutOfRange:
    case FaultKind::HeightOutOfRange:
    case FaultKind::ColorMapTooLong:
      // Such a header in a file of another format: say what the file is.
      return otherFormat.empty() ? HeaderSentence(f) : "not a TGA file: it is a " + otherFormat;
    case FaultKind::ImageIdPastLimit:
    case FaultKind::ColorMappedWithoutMap:
    case FaultKind::ColorMappedDepth:
    case FaultKind::TrueColorDepth:
    case FaultKind::GrayscaleDepth:
    case FaultKind::ColorMapEmpty:
    case FaultKind::ColorMapFirstNegative:
    case FaultKind::ColorMapEntrySize:
    case FaultKind::ColorMapPastLimit:
    case FaultKind::HostModeRefused:
      return PictureSentence(f);
    case FaultKind::RawDataShort:
    case FaultKind::RunLengthRunsIntoArea:
    case FaultKind::RunLengthRunsOut:
      return ImageDataSentence(f, header);
  }
  return Refuses(f);
}

Refusal PredictRefusal(const FileFacts& f, const ImageScan& scan) {
  const Fault fault = tgaformat::CheckFile(PartsOf(f, scan)).fault;
  if (!fault) return {};
  return {ResultOf(fault), FaultSentence(fault, f.header, RecognisedFormat(f))};
}

// Needs no walk: ReadTga asks it whether an opened file has to be walked, and WhatOpeningDrops
// asks it again before using the scan.
bool OpeningMayDrop(const FileFacts& f) {
  const tgaformat::Header& h = f.header;
  return f.hasHeader &&
         tgaformat::BaseImageType(h.imageType) ==
             static_cast<uint8_t>(tgaformat::ImageType::ColorMapped) &&
         h.pixelDepth == 8 && h.colorMapType == tgaformat::kColorMapPresent &&
         h.colorMapEntrySize == 32;
}

std::string WhatOpeningDrops(const FileFacts& f, const ImageScan& scan) {
  // When even the highest alpha is 0, the whole picture would be transparent, and the alpha is not
  // reported as a loss.
  if (!OpeningMayDrop(f) || scan.translucentPixels == 0 || scan.alphaMax == 0) return "";
  // A complete extension area with attributes type 0, 1 or 2 declares no useful alpha, so nothing
  // is reported; type 3 or 4, or an incomplete area, leaves the sentence in place.
  if (f.extension && f.extension->complete && f.extension->attributesType >= 0 &&
      f.extension->attributesType <= 2)
    return "";
  return "the colour map's alpha (" +
         Counted(scan.translucentPixels, "transparent pixel", "transparent pixels") +
         ") is not opened";
}

std::string RecognisedFormat(const FileFacts& f) {
  const uint8_t* p = f.head;
  const size_t n = f.headBytes;
  // The length is passed in because the TIFF signatures hold a zero byte, where a C string would
  // end. It is checked before memcmp, so a short head is not read past its end.
  auto starts = [&](const char* sig, size_t len) {
    return n >= len && std::memcmp(p, sig, len) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "PNG image";
  if (starts("\xFF\xD8\xFF", 3)) return "JPEG image";
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "GIF image";
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return "TIFF image";
  // RIFF also begins WAV and AVI files, so the name at bytes 8 to 11 decides, which takes a head
  // of 12 bytes.
  if (starts("RIFF", 4) && n >= 12 && std::memcmp(p + 8, "WEBP", 4) == 0) return "WebP image";
  // Two letters are weak evidence, so the head must also hold the 14 bytes of a BMP file header.
  if (starts("BM", 2) && n >= 14) return "BMP image";
  if (starts("%PDF", 4)) return "PDF document";
  if (starts("\x1F\x8B", 2)) return "gzip archive";
  if (starts("PK\x03\x04", 4)) return "ZIP archive";
  return "";
}

std::string OtherFormatOf(const FileFacts& f) {
  const std::string format = RecognisedFormat(f);
  if (format.empty() || (f.hasHeader && !tgaformat::CheckHeaderTypes(f.header))) return "";
  return format;
}

}  // namespace tgacli
