#include "format/Areas.h"

#include "format/Extension.h"

namespace tgaformat {

TrailingAreas TrailingAreasOf(const Footer& footer, uint32_t fileSize) {
  TrailingAreas a{};
  // A file shorter than a footer would make the subtraction below wrap.
  if (!footer.present || fileSize < kFooterBytes) return a;
  a.footerOffset = fileSize - kFooterBytes;
  a.extensionOffset = footer.extensionOffset;
  a.developerOffset = footer.developerOffset;
  // One offset past the footer leaves both sizes 0, since an end minus a later start would wrap;
  // the offsets themselves stay filled in.
  if (a.extensionOffset > a.footerOffset || a.developerOffset > a.footerOffset) return a;
  if (a.extensionOffset != 0)
    a.extensionAreaBytes =
        ExtensionAreaEnd(a.extensionOffset, a.developerOffset, a.footerOffset) - a.extensionOffset;
  if (a.developerOffset != 0)
    a.developerAreaBytes =
        DeveloperAreaEnd(a.developerOffset, a.extensionOffset, a.footerOffset) - a.developerOffset;
  return a;
}

ImageDataArea ImageDataAreaOf(const Header& header, Limit limit, uint32_t developerOffset,
                              uint32_t extensionOffset) {
  ImageDataArea d{};
  d.start = ImageDataOffset(header);
  d.end = limit.offset;
  d.endsAt = limit.area;
  if (d.start > limit.offset) {
    d.end = d.start;
    return d;
  }
  // The developer area first: where both start at one offset, it is the one
  // the data runs into.
  struct Start {
    uint32_t at;
    Area area;
  };
  const Start starts[] = {{developerOffset, Area::DeveloperArea},
                          {extensionOffset, Area::ExtensionArea}};
  // Each hit lowers `d.end`, so the nearest start wins: with data from 18, a limit of 1000 and
  // areas at 600 and 400, the end becomes 600, then 400.
  for (const Start& s : starts)
    if (s.at >= d.start && s.at < d.end) {
      d.end = s.at;
      d.endsAt = s.area;
    }
  d.bytes = d.end - d.start;
  // Only `bytes` grows here, not `end`: 900 raw bytes from 18 with an area at 600 and a limit of
  // 1000 give 900 instead of 582.
  const uint64_t raw = RawImageBytes(header);
  if (!IsRunLength(header.imageType) && raw > d.bytes && raw <= limit.offset - d.start)
    d.bytes = static_cast<uint32_t>(raw);
  return d;
}

WrittenFile PlanWrittenFile(uint32_t colorMapBytes, uint64_t imageDataBytes,
                            uint32_t resourcesBytes) {
  WrittenFile w{};
  w.imageDataOffset = kHeaderBytes + colorMapBytes;
  // Summed in 64 bits so that `fits` is judged on the true size, before the casts below drop high
  // bits.
  const uint64_t dataEnd = uint64_t{w.imageDataOffset} + imageDataBytes;
  w.developerDirOffset = static_cast<uint32_t>(dataEnd);
  const uint64_t developerBytes =
      resourcesBytes != 0 ? uint64_t{kWrittenDeveloperGap} + resourcesBytes : 0;
  w.developerAreaBytes = static_cast<uint32_t>(developerBytes);
  w.resourcesOffset = resourcesBytes != 0 ? w.developerDirOffset + kWrittenDeveloperGap : 0;
  const uint64_t footer = dataEnd + developerBytes;
  w.footerOffset = static_cast<uint32_t>(footer);
  w.fileSize = static_cast<uint32_t>(footer + kFooterBytes);
  w.fits = footer + kFooterBytes <= kLargestFileBytes;
  return w;
}

RewrittenFile PlanRewrittenFile(const RewrittenSizes& s) {
  RewrittenFile r{};
  uint64_t at = uint64_t{kHeaderBytes} + s.imageIdBytes + s.colorMapBytes;
  r.imageDataOffset = static_cast<uint32_t>(at);
  at += s.imageDataBytes;
  // Places `bytes` at the end so far; 0 bytes take no place and no offset.
  auto place = [&at](uint64_t bytes, uint32_t* offset) {
    *offset = bytes != 0 ? static_cast<uint32_t>(at) : 0;
    at += bytes;
  };
  place(s.developerEntries != 0 ? DeveloperDirectoryBytes(s.developerEntries) : 0,
        &r.developerDirOffset);
  r.developerFieldsOffset = s.developerEntries != 0 ? static_cast<uint32_t>(at) : 0;
  if (s.developerEntries != 0) at += s.developerFieldBytes;
  place(s.extension ? kExtensionAreaBytes : 0, &r.extensionOffset);
  place(s.extension && s.colorCorrection ? kColorCorrectionBytes : 0, &r.colorCorrectionOffset);
  place(s.extension ? s.postageStampBytes : 0, &r.postageStampOffset);
  place(s.extension ? s.scanLineBytes : 0, &r.scanLineOffset);
  r.footerOffset = static_cast<uint32_t>(at);
  r.fileSize = static_cast<uint32_t>(at + kFooterBytes);
  r.fits = at + kFooterBytes <= kLargestFileBytes;
  return r;
}

}  // namespace tgaformat
