/*
 * Splits the checking of a file into two steps: PartsOf gathers from memory everything the checks
 * need, and CheckFile judges those parts without touching the file again. PartsOf tolerates broken
 * input, leaving defaults for what it cannot read. CheckFile stops at the first fault and returns
 * it with the layout worked out so far, so fields of the result not yet reached stay zero.
 */
#include "format/FileCheck.h"

namespace tgaformat {

FileParts PartsOf(const uint8_t* file, size_t size) {
  FileParts p;
  p.fileSize = size;
  if (size < kHeaderBytes) return p;
  p.header = ParseHeader(file);
  if (size >= kFooterBytes) p.footer = ParseFooter(file + size - kFooterBytes);
  // Reads past the end of the file give zeros, as the module's reads do.
  auto at = [&](uint64_t offset, uint8_t* to, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = offset + i < size ? file[offset + i] : 0;
  };
  // The directory is searched only when the footer itself passes. The size test comes first
  // because the casts to 32 bits would cut a larger size short.
  if (p.footer.present && size <= kLargestFileBytes &&
      CheckFooter(p.footer, static_cast<uint32_t>(size)).kind == FaultKind::None) {
    const TrailingAreas areas = TrailingAreasOf(p.footer, static_cast<uint32_t>(size));
    if (areas.developerAreaBytes != 0) {
      uint8_t count[kDeveloperCountBytes];
      at(areas.developerOffset, count, sizeof count);
      const uint16_t walked = DeveloperEntriesWalked(ReadLe16(count));
      for (uint32_t i = 0; i < walked; ++i) {
        uint8_t e[kDeveloperEntryBytes];
        at(DeveloperEntryOffset(areas.developerOffset, i), e, sizeof e);
        const DeveloperEntry entry = ParseDeveloperEntry(e);
        if (entry.tag == kDeveloperTagResources) {
          p.resourcesFound = true;
          p.resources = entry;
          break;
        }
      }
    }
  }
  const Header& h = p.header;
  const uint32_t b = PixelBytes(h.pixelDepth);
  const uint64_t start = ImageDataOffset(h);
  // Depths 8 to 39 give 1 to 4 bytes per pixel; others are left unwalked. start <= size keeps both
  // the pointer and the remaining length valid, and equality walks zero bytes.
  if (IsRunLength(h.imageType) && b >= 1 && b <= 4 && start <= size) {
    PacketWalker walker(b, h.width, uint64_t{h.width} * h.height);
    walker.Walk(file + start, size - static_cast<size_t>(start));
    walker.Finish();
    p.walked = true;
    p.walk = walker.counts();
  }
  return p;
}

FileCheck CheckFile(const FileParts& p, const uint16_t* hostModes) {
  FileCheck c;
  auto stop = [&c](const Fault& f) {
    c.fault = f;
    return c;
  };
  // Must come first: it bounds the size, which makes the narrowing on the next line lossless.
  if (Fault f = CheckFileSize(p.fileSize)) return stop(f);
  const auto size = static_cast<uint32_t>(p.fileSize);
  // FileParts may be filled by another caller, so the size is tested again here; CheckFooter
  // subtracts the footer's length from it.
  const bool footer = p.footer.present && size >= kFooterBytes;
  if (footer) {
    if (Fault f = CheckFooter(p.footer, size)) return stop(f);
    c.areas = TrailingAreasOf(p.footer, size);
    if (c.areas.developerAreaBytes != 0 && p.resourcesFound)
      if (Fault f = CheckResourcesField(p.resources, size)) return stop(f);
  }
  const Header& h = p.header;
  if (Fault f = CheckHeaderTypes(h)) return stop(f);
  if (Fault f = CheckHeaderDimensions(h)) return stop(f);
  c.limit = LimitOf(size, footer);
  if (Fault f = CheckImageIdFits(h, c.limit)) return stop(f);
  if (Fault f = CheckImageKind(h)) return stop(f);
  if (BaseImageType(h.imageType) == static_cast<uint8_t>(ImageType::ColorMapped))
    if (Fault f = CheckColorMap(h.colorMapFirst, h.colorMapLength, h.colorMapEntrySize))
      return stop(f);
  if (Fault f = CheckColorMapFits(h, c.limit)) return stop(f);
  // Without a footer, c.areas still holds zeros, so both offsets passed here are 0.
  c.data = ImageDataAreaOf(h, c.limit, c.areas.developerOffset, c.areas.extensionOffset);
  if (hostModes != nullptr)
    if (Fault f = CheckHostMode(HostModeOf(h), *hostModes)) return stop(f);
  if (!IsRunLength(h.imageType)) {
    if (Fault f = CheckRawData(h, c.limit, c.data)) return stop(f);
  } else if (p.walked) {
    if (Fault f = CheckRunLengthData(h, c.limit, c.data, p.walk)) return stop(f);
  }
  return c;
}

}  // namespace tgaformat
