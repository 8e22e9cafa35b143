#include "format/Faults.h"

namespace tgaformat {

namespace {

// The three numbers are positional: value, offset, limit. Checks with no offset to report pass an
// explicit 0 or leave the defaults.
constexpr Fault Make(FaultKind kind, uint64_t value, uint64_t offset = 0, uint64_t limit = 0,
                     Area limitArea = Area::EndOfFile) {
  return {kind, value, offset, limit, limitArea};
}

// One signed comparison catches both bad ends of the range: 0 stays 0, and 32768 (0x8000) becomes
// -32768, while 32767 passes.
constexpr bool Signed16Below1(uint16_t v) { return static_cast<int16_t>(v) < 1; }

}  // namespace

// Every kind is listed, so that -Wswitch asks for the class of a new one.
FaultClass ClassOf(FaultKind kind) {
  switch (kind) {
    case FaultKind::None:
      return FaultClass::None;
    case FaultKind::ColorMappedWithoutMap:
    case FaultKind::ColorMappedDepth:
    case FaultKind::TrueColorDepth:
    case FaultKind::GrayscaleDepth:
    case FaultKind::HostModeRefused:
      return FaultClass::Unsupported;
    case FaultKind::FileShorterThanHeader:
    case FaultKind::FileTooLarge:
    case FaultKind::FooterWithoutDot:
    case FaultKind::ExtensionPastFooter:
    case FaultKind::DeveloperPastFooter:
    case FaultKind::ResourcesPastEnd:
    case FaultKind::ColorMapTypeUnknown:
    case FaultKind::ImageTypeUnknown:
    case FaultKind::WidthOutOfRange:
    case FaultKind::HeightOutOfRange:
    case FaultKind::ColorMapTooLong:
    case FaultKind::ImageIdPastLimit:
    case FaultKind::ColorMapEmpty:
    case FaultKind::ColorMapFirstNegative:
    case FaultKind::ColorMapEntrySize:
    case FaultKind::ColorMapPastLimit:
    case FaultKind::RawDataShort:
    case FaultKind::RunLengthRunsIntoArea:
    case FaultKind::RunLengthRunsOut:
      return FaultClass::Unreadable;
  }
  // No kind reaches here; a value outside the enumeration is no file's.
  return FaultClass::Unreadable;
}

Fault CheckFileSize(uint64_t fileSize) {
  if (fileSize < kHeaderBytes) return Make(FaultKind::FileShorterThanHeader, fileSize);
  if (fileSize > kLargestFileBytes) return Make(FaultKind::FileTooLarge, fileSize);
  return {};
}

Fault CheckFooter(const Footer& footer, uint32_t fileSize) {
  if (!footer.dotFollows) return Make(FaultKind::FooterWithoutDot, footer.dot);
  // The caller must ensure fileSize is at least kFooterBytes, or this unsigned subtraction wraps.
  // For a 1000-byte file the footer starts at 974: an offset of 974 still passes and 975 is
  // refused. Offset 0, meaning no area, passes as well.
  const uint32_t at = fileSize - kFooterBytes;
  if (footer.extensionOffset > at)
    return Make(FaultKind::ExtensionPastFooter, 0, footer.extensionOffset, at, Area::Footer);
  if (footer.developerOffset > at)
    return Make(FaultKind::DeveloperPastFooter, 0, footer.developerOffset, at, Area::Footer);
  return {};
}

Fault CheckResourcesField(const DeveloperEntry& entry, uint32_t fileSize) {
  // The sum is taken in 64 bits because two 32-bit fields can wrap: 0xFFFFFFFF + 2 would come out
  // as 1 and pass.
  if (uint64_t{entry.offset} + entry.size > fileSize)
    return Make(FaultKind::ResourcesPastEnd, entry.size, entry.offset, fileSize);
  return {};
}

Fault CheckHeaderTypes(const Header& h) {
  if (h.colorMapType > kColorMapPresent)
    return Make(FaultKind::ColorMapTypeUnknown, h.colorMapType);
  const uint8_t type = BaseImageType(h.imageType);
  // Type 10 becomes 2 and passes. Type 8 is below the run-length range, stays 8 and is refused; 12
  // becomes 4 and is refused. The fault carries the stored type, not the reduced one.
  if (type < 1 || type > 3) return Make(FaultKind::ImageTypeUnknown, h.imageType);
  return {};
}

Fault CheckHeaderDimensions(const Header& h) {
  if (Signed16Below1(h.width)) return Make(FaultKind::WidthOutOfRange, h.width);
  if (Signed16Below1(h.height)) return Make(FaultKind::HeightOutOfRange, h.height);
  // The length matters only when a map is declared; without one, ColorMapBytes ignores the field.
  if (h.colorMapType == kColorMapPresent && h.colorMapLength > kLargestDimension)
    return Make(FaultKind::ColorMapTooLong, h.colorMapLength);
  return {};
}

Fault CheckImageIdFits(const Header& h, Limit limit) {
  if (kHeaderBytes + uint32_t{h.idLength} > limit.offset)
    return Make(FaultKind::ImageIdPastLimit, h.idLength, kHeaderBytes, limit.offset, limit.area);
  return {};
}

Fault CheckImageKind(const Header& h) {
  const uint8_t depth = h.pixelDepth;
  switch (static_cast<ImageType>(BaseImageType(h.imageType))) {
    case ImageType::ColorMapped:
      if (h.colorMapType != kColorMapPresent)
        return Make(FaultKind::ColorMappedWithoutMap, h.colorMapType);
      if (depth != 8) return Make(FaultKind::ColorMappedDepth, depth);
      return {};
    case ImageType::TrueColor:
      if (depth != 16 && depth != 24 && depth != 32) return Make(FaultKind::TrueColorDepth, depth);
      return {};
    case ImageType::Grayscale:
      if (depth != 8) return Make(FaultKind::GrayscaleDepth, depth);
      return {};
    default:
      return Make(FaultKind::ImageTypeUnknown, h.imageType);
  }
}

Fault CheckColorMap(uint16_t first, uint16_t length, uint8_t entrySize) {
  if (Signed16Below1(length))
    return length == 0 ? Make(FaultKind::ColorMapEmpty, 0)
                       : Make(FaultKind::ColorMapTooLong, length);
  if (static_cast<int16_t>(first) < 0) return Make(FaultKind::ColorMapFirstNegative, first);
  if (!KnownColorMapEntrySize(entrySize)) return Make(FaultKind::ColorMapEntrySize, entrySize);
  return {};
}

Fault CheckColorMapFits(const Header& h, Limit limit) {
  // The image data starts where the colour map ends, so its offset doubles as the map's end. An
  // image that is not colour-mapped but still carries a map is held to this too.
  if (ImageDataOffset(h) > limit.offset)
    return Make(FaultKind::ColorMapPastLimit, ColorMapBytes(h), ColorMapOffset(h), limit.offset,
                limit.area);
  return {};
}

Fault CheckHostMode(HostMode mode, uint16_t hostModes) {
  const auto n = static_cast<uint32_t>(mode);
  // Rgb is mode 3, so it needs bit 3 (value 8); a set of 0x000E takes all three modes.
  if ((hostModes & (1u << n)) == 0) return Make(FaultKind::HostModeRefused, n);
  return {};
}

Fault CheckRawData(const Header& h, Limit limit, const ImageDataArea& area) {
  const uint64_t needed = RawImageBytes(h);
  // Testing the start first keeps the unsigned subtraction from wrapping. The test uses the limit,
  // while the fault reports the end of the image-data area.
  if (area.start > limit.offset || needed > limit.offset - area.start)
    return Make(FaultKind::RawDataShort, needed, area.start, area.end, area.endsAt);
  return {};
}

Fault CheckRunLengthData(const Header& h, Limit limit, const ImageDataArea& area,
                         const PacketCounts& walk) {
  // walk.end counts from the start of the image data, so the start is added to get a file offset.
  const uint64_t end = area.start + walk.end;
  // Tested before completeness, so packets that both overrun the area and lack pixels are reported
  // as running into it.
  if (limit.area == Area::Footer && end > area.end)
    return Make(FaultKind::RunLengthRunsIntoArea, 0, end, area.end, area.endsAt);
  if (!walk.Complete())
    return Make(FaultKind::RunLengthRunsOut, h.width == 0 ? 0 : walk.pixelsFound / h.width, end,
                area.end, area.endsAt);
  return {};
}

HostMode HostModeOf(const Header& h) {
  switch (static_cast<ImageType>(BaseImageType(h.imageType))) {
    case ImageType::ColorMapped:
      return HostMode::Indexed;
    case ImageType::Grayscale:
      return HostMode::Grayscale;
    // Everything else maps to Rgb, even an unknown type, so CheckImageKind has to come first.
    default:
      return HostMode::Rgb;
  }
}

uint16_t HostPlanesOf(const Header& h) {
  if (HostModeOf(h) != HostMode::Rgb) return 1;
  return h.pixelDepth == 32 ? 4 : 3;
}

}  // namespace tgaformat
