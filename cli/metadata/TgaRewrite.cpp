#include "cli/metadata/TgaRewrite.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include <cerrno>
#include <cstring>
#include <vector>

#include "format/Areas.h"
#include "format/Extension.h"
#include "format/Footer.h"
#include "format/Header.h"
#include "format/Tables.h"
#include "host/FileAccess.h"
#include "inspect/TextFields.h"

namespace tgacli {

namespace {

// The image data is moved, and its rows walked, this much at a time.
constexpr size_t kPiece = size_t{1} << 20;

std::string Reason() { return std::strerror(errno); }

bool ReadAt(int fd, void* to, size_t size, uint64_t offset, std::string* error) {
  switch (tgahost::ReadAt(fd, to, static_cast<unsigned>(size), static_cast<int64_t>(offset))) {
    case tgahost::ReadOutcome::Done:
      return true;
    case tgahost::ReadOutcome::End:
      *error = "cannot read back what the module wrote: it ends early";
      return false;
    case tgahost::ReadOutcome::Failed:
      break;
  }
  *error = "cannot read back what the module wrote: " + Reason();
  return false;
}

bool WriteAt(int fd, const void* from, size_t size, uint64_t offset, std::string* error) {
  if (tgahost::WriteAt(fd, from, size, static_cast<int64_t>(offset))) return true;
  *error = "cannot write what its source says of itself: " + Reason();
  return false;
}

bool Truncate(int fd, uint64_t size, std::string* error) {
#if defined(_WIN32)
  const bool ok = _chsize_s(fd, static_cast<int64_t>(size)) == 0;
#else
  const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0;
#endif
  if (!ok) *error = "cannot write what its source says of itself: " + Reason();
  return ok;
}

bool SizeOf(int fd, uint64_t* size, std::string* error) {
#if defined(_WIN32)
  struct _stat64 st;
  const bool ok = _fstat64(fd, &st) == 0;
#else
  struct stat st;
  const bool ok = fstat(fd, &st) == 0;
#endif
  if (!ok) {
    *error = "cannot read back what the module wrote: " + Reason();
    return false;
  }
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// What the module wrote: header, colour map, image data, perhaps a
// developer area with its image resources, the footer.
struct WrittenTga {
  tgaformat::Header header;
  uint32_t imageDataOffset = 0;
  uint32_t imageDataEnd = 0;
  std::vector<uint8_t> resources;  // the field with tag 20, when the module wrote one
  bool hasResources = false;
};

bool ReadWritten(int fd, WrittenTga* w, std::string* error) {
  uint64_t size = 0;
  if (!SizeOf(fd, &size, error)) return false;
  if (size < uint64_t{tgaformat::kHeaderBytes} + tgaformat::kFooterBytes ||
      size > tgaformat::kLargestFileBytes) {
    *error = "the module's file is not as it writes them (" + Counted(size, "byte", "bytes") + ")";
    return false;
  }
  uint8_t head[tgaformat::kHeaderBytes], foot[tgaformat::kFooterBytes];
  if (!ReadAt(fd, head, sizeof head, 0, error) ||
      !ReadAt(fd, foot, sizeof foot, size - sizeof foot, error))
    return false;
  w->header = tgaformat::ParseHeader(head);
  const tgaformat::Footer footer = tgaformat::ParseFooter(foot);
  const uint32_t footerOffset = static_cast<uint32_t>(size - sizeof foot);
  w->imageDataOffset = tgaformat::ImageDataOffset(w->header);
  w->imageDataEnd = footer.developerOffset != 0 ? footer.developerOffset : footerOffset;
  if (!footer.present || w->header.idLength != 0 || footer.extensionOffset != 0 ||
      w->imageDataEnd > footerOffset || w->imageDataEnd < w->imageDataOffset) {
    *error = "the module's file is not as it writes them";
    return false;
  }
  if (footer.developerOffset == 0) return true;
  uint8_t directory[tgaformat::kDeveloperCountBytes + tgaformat::kDeveloperEntryBytes];
  if (footerOffset - footer.developerOffset < sizeof directory) {
    *error = "the module's file is not as it writes them";
    return false;
  }
  if (!ReadAt(fd, directory, sizeof directory, footer.developerOffset, error)) return false;
  const tgaformat::DeveloperEntry e =
      tgaformat::ParseDeveloperEntry(directory + tgaformat::kDeveloperCountBytes);
  if (tgaformat::ReadLe16(directory) != 1 || e.tag != tgaformat::kDeveloperTagResources ||
      e.offset < footer.developerOffset || e.size > footerOffset - e.offset ||
      e.offset > footerOffset) {
    *error = "the module's file is not as it writes them";
    return false;
  }
  w->hasResources = true;
  w->resources.resize(e.size);
  for (uint64_t at = 0; at < e.size;) {
    const size_t n = static_cast<size_t>(e.size - at < kPiece ? e.size - at : kPiece);
    if (!ReadAt(fd, w->resources.data() + at, n, e.offset + at, error)) return false;
    at += n;
  }
  return true;
}

// Where each row starts, from the image data's start, in the order stored;
// false (with the reason in `why`) where the rows do not each start a packet.
bool RowStarts(int fd, const WrittenTga& w, std::vector<uint32_t>* starts, std::string* why,
               std::string* error) {
  const tgaformat::Header& h = w.header;
  starts->assign(h.height, 0);
  if (!tgaformat::IsRunLength(h.imageType)) {
    for (uint32_t row = 0; row < h.height; ++row)
      (*starts)[row] =
          static_cast<uint32_t>(tgaformat::RawRowOffset(0, tgaformat::RowBytes(h), row));
    return true;
  }
  tgaformat::RowStartWalker walk(tgaformat::PixelBytes(h.pixelDepth), h.width, h.height);
  std::vector<uint8_t> piece;
  for (uint64_t at = w.imageDataOffset; at < w.imageDataEnd && !walk.Done() && !walk.Crossed();) {
    const size_t n =
        static_cast<size_t>(w.imageDataEnd - at < kPiece ? w.imageDataEnd - at : uint64_t{kPiece});
    piece.resize(n);
    if (!ReadAt(fd, piece.data(), n, at, error)) return false;
    walk.Walk(piece.data(), n, [starts](uint32_t row, uint64_t offset) {
      (*starts)[row] = static_cast<uint32_t>(offset);
    });
    at += n;
  }
  if (walk.Done()) return true;
  *why = walk.Crossed() ? "its run-length packets cross row ends"
                        : "its run-length data ends before its last row";
  return false;
}

// Moves the bytes [from, to) `by` bytes on, the last ones first.
bool MoveOn(int fd, uint64_t from, uint64_t to, uint64_t by, std::string* error) {
  std::vector<uint8_t> piece;
  for (uint64_t end = to; end > from;) {
    const size_t n = static_cast<size_t>(end - from < kPiece ? end - from : uint64_t{kPiece});
    piece.resize(n);
    if (!ReadAt(fd, piece.data(), n, end - n, error) ||
        !WriteAt(fd, piece.data(), n, end - n + by, error))
      return false;
    end -= n;
  }
  return true;
}

void Append(std::vector<uint8_t>& to, const uint8_t* bytes, size_t n) {
  to.insert(to.end(), bytes, bytes + n);
}

}  // namespace

bool RewriteWrittenTga(int fd, const TgaAdditions& add, Losses* losses, std::string* error) {
  if (add.empty()) return true;
  WrittenTga w;
  if (!ReadWritten(fd, &w, error)) return false;
  const tgaformat::Header& h = w.header;
  std::vector<uint32_t> rowStarts;
  bool scanLines = add.extension && add.scanLineTable;
  if (scanLines) {
    std::string why;
    if (!RowStarts(fd, w, &rowStarts, &why, error)) {
      if (why.empty()) return false;
      losses->Add("the scan-line table is not written: " + why);
      scanLines = false;
    }
  }
  // The module's field with the image resources replaces the source's; where
  // the module wrote none, the source's (empty) one keeps its place, so that
  // a later field with the same tag is not taken for it.
  std::vector<const DeveloperField*> fields;
  for (const DeveloperField& f : add.developerFields)
    if (!(f.resources && w.hasResources)) fields.push_back(&f);
  const size_t entries = (w.hasResources ? 1 : 0) + fields.size();
  uint64_t fieldBytes = w.resources.size();
  for (const DeveloperField* f : fields) fieldBytes += f->bytes.size();
  tgaformat::RewrittenSizes sizes{};
  sizes.imageIdBytes = static_cast<uint32_t>(add.imageId.size());
  sizes.colorMapBytes = tgaformat::ColorMapBytes(h);
  sizes.imageDataBytes = w.imageDataEnd - w.imageDataOffset;
  sizes.developerEntries = static_cast<uint32_t>(entries);
  sizes.developerFieldBytes = fieldBytes;
  sizes.extension = add.extension.has_value();
  sizes.colorCorrection = !add.colorCorrection.empty();
  sizes.postageStampBytes = add.postageStamp.size();
  sizes.scanLineBytes = scanLines ? tgaformat::ScanLineTableBytes(h.height) : 0;
  const tgaformat::RewrittenFile plan = tgaformat::PlanRewrittenFile(sizes);
  if (!plan.fits || entries > 0xFFFF) {
    losses->Add("what the source says of itself is not carried: with it the file would pass " +
                Number(tgaformat::kLargestFileBytes) + " bytes");
    return true;
  }
  // The image ID comes between the header and the colour map.
  const uint32_t shift = sizes.imageIdBytes;
  if (shift != 0 && !MoveOn(fd, tgaformat::kHeaderBytes, w.imageDataEnd, shift, error))
    return false;
  tgaformat::Header header = h;
  header.idLength = static_cast<uint8_t>(shift);
  uint8_t headerBytes[tgaformat::kHeaderBytes];
  tgaformat::HeaderBytes(header, headerBytes);
  if (!WriteAt(fd, headerBytes, sizeof headerBytes, 0, error) ||
      (shift != 0 &&
       !WriteAt(fd, add.imageId.data(), add.imageId.size(), tgaformat::kHeaderBytes, error)))
    return false;
  // Everything after the image data, in one piece.
  std::vector<uint8_t> tail;
  if (entries != 0) {
    std::vector<tgaformat::DeveloperEntry> directory;
    uint32_t at = plan.developerFieldsOffset;
    auto field = [&](uint16_t tag, size_t size) {
      directory.push_back({tag, size != 0 ? at : 0, static_cast<uint32_t>(size)});
      at += static_cast<uint32_t>(size);
    };
    if (w.hasResources) field(tgaformat::kDeveloperTagResources, w.resources.size());
    for (const DeveloperField* f : fields) field(f->tag, f->bytes.size());
    std::vector<uint8_t> bytes(tgaformat::DeveloperDirectoryBytes(sizes.developerEntries));
    tgaformat::WriteDeveloperDirectory(directory.data(), static_cast<uint16_t>(entries),
                                       bytes.data());
    Append(tail, bytes.data(), bytes.size());
    Append(tail, w.resources.data(), w.resources.size());
    for (const DeveloperField* f : fields) Append(tail, f->bytes.data(), f->bytes.size());
  }
  if (add.extension) {
    tgaformat::ExtensionFields x = tgaformat::ParseExtension(add.extension->data());
    x.colorCorrectionOffset = plan.colorCorrectionOffset;
    x.postageStampOffset = plan.postageStampOffset;
    x.scanLineOffset = plan.scanLineOffset;
    uint8_t e[tgaformat::kExtensionAreaBytes];
    tgaformat::ExtensionBytes(x, e);
    Append(tail, e, sizeof e);
    Append(tail, add.colorCorrection.data(), add.colorCorrection.size());
    Append(tail, add.postageStamp.data(), add.postageStamp.size());
    if (scanLines)
      for (const uint32_t start : rowStarts) {
        uint8_t entry[tgaformat::kScanLineEntryBytes];
        tgaformat::WriteLe32(entry, plan.imageDataOffset + start);
        Append(tail, entry, sizeof entry);
      }
  }
  uint8_t footer[tgaformat::kFooterBytes];
  tgaformat::FooterBytes(plan.extensionOffset, plan.developerDirOffset, footer);
  Append(tail, footer, sizeof footer);
  const uint64_t tailAt = uint64_t{w.imageDataEnd} + shift;
  return WriteAt(fd, tail.data(), tail.size(), tailAt, error) &&
         Truncate(fd, tailAt + tail.size(), error);
}

}  // namespace tgacli
