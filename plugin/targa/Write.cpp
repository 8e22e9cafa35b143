// Estimate start, write start, write continue and the writers of the file's
// areas.
#include <cstring>

#include "format/Areas.h"
#include "format/Extension.h"
#include "format/Footer.h"
#include "format/Header.h"
#include "format/Pixels.h"
#include "plugin/frame/TargaGlobals.h"
#include "plugin/stream/TargaStream.h"
#include "plugin/targa/DocumentInfo.h"
#include "plugin/targa/PixelKernels.h"
#include "plugin/targa/TargaCodec.h"
#include "plugin/targa/TargaWrite.h"

namespace {

using tgaformat::ImageType;
using tgaformat::kHeaderBytes;
using tgaformat::kWrittenDeveloperGap;

constexpr uint8_t TypeByte(ImageType type) { return static_cast<uint8_t>(type); }
constexpr int16_t ModeValue(tgaformat::HostMode mode) { return static_cast<int16_t>(mode); }

}  // namespace

namespace {

// Nothing of a read, or of an earlier save, carries into this one.
void ClearWriteState(TargaGlobals* globals) {
  globals->rowBufferSize = 0;
  globals->resourcesOffset = 0;
  globals->resourcesSize = 0;
  globals->colorMapType = 0;
  globals->colorMapFirst = 0;
  globals->colorMapLength = 0;
  globals->colorMapEntrySize = 0;
  globals->codedPos = 0;
  globals->codedSize = 0;
  globals->bytesLeft = 0;
}

// An RGB picture's file depth: the one the options chose, else eight times
// the planes, capped at 32 bits. False (bad parameters) for a save the writer
// has no rows for.
bool ChooseRgbDepth(TargaGlobals* globals, HostFormatRecord* host, TargaDocumentInfo* info) {
  // Fewer than three planes cannot fill the rows of an RGB file: the layout
  // would send the host past the end of each row. More than four are laid
  // out as four (or three) by the batch layout; the rest stay with the host.
  const uint8_t planes = static_cast<uint8_t>(host->planeCount);
  if (planes < 3) return false;
  globals->imageType = TypeByte(ImageType::TrueColor);
  const bool chosen = info->saveDepthChosen != 0;
  info->saveDepthChosen = 0;
  uint8_t depth = info->saveDepth;
  if (!chosen) {
    depth = static_cast<uint8_t>(8 * static_cast<uint8_t>(host->planeCount));
    if (depth > 32) depth = 32;
  }
  // The writer has rows of 16, 24 and 32 bits for RGB, and no others.
  if (depth != 16 && depth != 24 && depth != 32) return false;
  globals->pixelDepth = depth;
  if (!chosen) info->saveDepth = depth;
  return true;
}

// The image type, depth, row bytes and colour map by the host's mode. False
// (bad parameters) for a picture the module does not save.
bool ChooseImage(TargaGlobals* globals, HostFormatRecord* host, TargaDocumentInfo* info) {
  const auto columns = static_cast<uint32_t>(static_cast<uint16_t>(host->imageColumns));
  switch (host->imageMode) {
    case ModeValue(tgaformat::HostMode::Grayscale):
      globals->imageType = TypeByte(ImageType::Grayscale);
      globals->pixelDepth = 8;
      break;
    case ModeValue(tgaformat::HostMode::Indexed):
      // A map of every index, 24 bits an entry.
      globals->imageType = TypeByte(ImageType::ColorMapped);
      globals->pixelDepth = 8;
      globals->colorMapType = tgaformat::kColorMapPresent;
      globals->colorMapFirst = 0;
      globals->colorMapLength = 256;
      globals->colorMapEntrySize = 24;
      info->colorMapBytes = tgaformat::PixelBytesRoundedUp(globals->colorMapEntrySize) *
                            static_cast<uint32_t>(globals->colorMapLength);
      break;
    case ModeValue(tgaformat::HostMode::Rgb):
      if (!ChooseRgbDepth(globals, host, info)) return false;
      break;
    default:
      return false;
  }
  globals->fileRowBytes = tgaformat::PixelBytes(globals->pixelDepth) * columns;
  if (info->saveCompressed != 0)
    globals->imageType = static_cast<uint8_t>(globals->imageType + tgaformat::kRunLengthFlag);
  return true;
}

// Where every area of the file goes, and the file's length. False (file
// bounds) for a file that cannot fit in the format's 32-bit offsets.
bool PlanAreas(TargaGlobals* globals, HostFormatRecord* host, TargaDocumentInfo* info) {
  // A size without a block is no block: write continue writes none.
  const int32_t resourcesSize = host->imageResources != nullptr ? host->imageResourcesSize : 0;
  const tgaformat::WrittenFile plan = tgaformat::PlanWrittenFile(
      info->colorMapBytes, uint64_t{static_cast<uint32_t>(host->imageRows)} * globals->fileRowBytes,
      static_cast<uint32_t>(resourcesSize));
  info->imageDataOffset = plan.imageDataOffset;
  info->imageDataBytes = static_cast<uint32_t>(host->imageRows) * globals->fileRowBytes;
  info->developerDirOffset = plan.developerDirOffset;
  globals->developerTagCount = resourcesSize != 0 ? 1 : 0;
  globals->resourcesOffset = plan.resourcesOffset;
  info->developerAreaBytes = plan.developerAreaBytes;
  // The stream stops at 2^31 - 1: refuse a file that cannot fit before
  // anything is written.
  if (host->imageRows < 0 || resourcesSize < 0 || !plan.fits) return false;
  info->footerOffset = plan.footerOffset;
  info->fileSize = static_cast<int32_t>(plan.fileSize);
  info->extensionAreaBytes = 0;

  if (info->imageIdLength == 0) info->imageIdOffset = kAbsent;
  if (info->colorMapBytes == 0) info->colorMapOffset = kAbsent;
  if (info->imageDataBytes == 0) info->imageDataOffset = kAbsent;
  if (info->developerAreaBytes == 0) info->developerDirOffset = kAbsent;
  info->extensionOffset = kAbsent;
  return true;
}

}  // namespace

void EstimateStart(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  ClearWriteState(globals);
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  if (info == nullptr) {
    // A save that skipped the steps that make the document info.
    globals->result = ResultBadParameters;
    return;
  }
  info->imageIdOffset = kHeaderBytes;
  info->colorMapOffset = kHeaderBytes;
  info->imageIdLength = 0;
  info->colorMapBytes = 0;
  if (!ChooseImage(globals, host, info)) {
    globals->result = ResultBadParameters;
    return;
  }
  if (!PlanAreas(globals, host, info)) {
    globals->result = ResultFileBounds;
    return;
  }
  globals->imageDescriptor = tgaformat::WrittenDescriptor(globals->pixelDepth);
  globals->rowsDone = host->imageRows;
  globals->rowsThisBatch = 0;
  host->pixelData = nullptr;
  host->rowStep = 0;
  host->areaTop = 0;
  host->areaLeft = 0;
  host->areaBottom = 0;
  host->areaRight = 0;
}

namespace {

// Tells the host how to place the planes in the pixel buffer: columnStep lies between neighbouring
// pixels, planeStep between planes and rowStep between rows. The choice here must match the row
// writer WriteContinue picks, because that writer computes its offsets from the same layout.
void SetBatchLayout(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  const int32_t columns = host->imageColumns;
  host->firstPlane = 0;
  if (host->imageMode != ModeValue(tgaformat::HostMode::Rgb)) {
    host->lastPlane = 0;
    host->columnStep = 1;
    host->rowStep = static_cast<int32_t>(globals->fileRowBytes);
    return;
  }
  const int32_t planes = host->planeCount;
  // Each row holds all its reds, then its greens, then its blues. With 100 columns and 3 planes,
  // greens start at 100, blues at 200 and the next row at 300.
  auto planar = [&] {
    host->columnStep = 1;
    host->planeStep = columns;
    host->planeMap[0] = 0;
    host->planeMap[1] = 1;
    host->planeMap[2] = 2;
    host->rowStep = planes * columns;
  };
  // Write16BitRow packs the pixels itself and needs the three colours apart, without any fourth
  // plane.
  if (globals->pixelDepth == 16) {
    host->lastPlane = 2;
    planar();
    return;
  }
  const int32_t used = planes < 4 ? planes : 4;
  host->lastPlane = static_cast<int16_t>(used - 1);
  host->columnStep = static_cast<int16_t>(used);
  host->planeStep = 1;
  // Swaps red and blue so that pixels arrive blue first, as the file stores them, and EncodeRow
  // can take the row directly.
  host->planeMap[0] = 2;
  host->planeMap[1] = 1;
  host->planeMap[2] = 0;
  // A fourth plane is left out of a 24-bit file, so pixels have to sit 3 bytes apart, not 4.
  if (globals->pixelDepth == 24 && planes >= 4) {
    host->lastPlane = 2;
    host->columnStep = 3;
  }
  // There is no fourth plane to interleave. The rows come in planar form, replacing the steps and
  // map set above, and Write32BitPlanarRow supplies the fourth byte.
  if (globals->pixelDepth == 32 && planes < 4) {
    planar();
    return;
  }
  // Computed last because columnStep may have changed: 100 columns of a four-plane image saved at
  // 24 bits give 300.
  host->rowStep = columns * host->columnStep;
}

}  // namespace

// Opens the file, writes the header and any colour map, and asks the host for the first batch of
// rows. The layout comes first because the buffer sizes depend on rowStep.
void WriteStart(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (DocumentInfoOf(globals) == nullptr) {
    globals->result = ResultBadParameters;
    return;
  }
  SetBatchLayout(globals);
  globals->bytesLeft = 2 * static_cast<uint32_t>(host->rowStep);
  // A file row can be wider than the host's: 100 columns in three planes are 300 bytes, but 400
  // once written at 32 bits. Two row steps, 600, cover that.
  globals->rowBufferSize = 2 * static_cast<uint32_t>(host->rowStep);
  globals->stream = StreamOpen(host->dataFork, kStreamWriting);
  if (globals->stream == nullptr) {
    globals->result = ResultCannotRead;
    return;
  }
  if (AllocateBuffers(globals, static_cast<uint32_t>(host->rowStep)) != ResultOk) {
    FreeBuffers(globals);
    return;
  }
  if (WriteHeader(globals) != ResultOk) return;
  if (globals->colorMapType == 1 && WriteColorMap(globals) != ResultOk) return;
  // The estimate left this at the full height; from here on it counts rows written.
  globals->rowsDone = 0;
  globals->rowsThisBatch =
      host->imageRows > globals->rowsPerBatch ? globals->rowsPerBatch : host->imageRows;
  host->areaLeft = 0;
  host->areaRight = host->imageColumns;
  // Batches go from the bottom of the image upward. With 100 rows and 30 to a batch, the areas are
  // rows 70 to 100, 40 to 70, 10 to 40 and 0 to 10.
  host->areaBottom = static_cast<int16_t>(host->imageRows - globals->rowsDone);
  host->areaTop = static_cast<int16_t>(host->areaBottom - globals->rowsThisBatch);
}

int16_t WriteHeader(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (SeekTo(globals, 0) != 0) return globals->result;
  // The braces zero the header, so a field not assigned below holds zero.
  tgaformat::Header h{};
  h.idLength = DocumentInfoOf(globals)->imageIdLength;
  h.colorMapType = globals->colorMapType;
  h.imageType = globals->imageType;
  h.colorMapFirst = globals->colorMapFirst;
  h.colorMapLength = static_cast<uint16_t>(globals->colorMapLength);
  h.colorMapEntrySize = globals->colorMapEntrySize;
  h.width = static_cast<uint16_t>(host->imageColumns);
  h.height = static_cast<uint16_t>(host->imageRows);
  h.pixelDepth = globals->pixelDepth;
  h.imageDescriptor = globals->imageDescriptor;
  uint8_t bytes[kHeaderBytes];
  tgaformat::HeaderBytes(h, bytes);
  WriteBytes(globals, bytes, kHeaderBytes);
  return globals->result;
}

int16_t WriteColorMap(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (SeekTo(globals, DocumentInfoOf(globals)->colorMapOffset) != 0) return globals->result;
  const int16_t length = globals->colorMapLength;
  for (int32_t k = static_cast<int16_t>(globals->colorMapFirst); k < length; ++k) {
    // File entry k is the host's colour at position 255 - k: the reader's mirror.
    const int32_t at = length - 1 - k;
    // Gathers the three separate tables into blue, green, red. The mirrored order pairs with
    // WriteIndexedRow: host index 3 is stored as 252, and entry 252 holds the host's colour 3.
    const uint8_t entry[3] = {host->blueTable[at], host->greenTable[at], host->redTable[at]};
    WriteBytes(globals, entry, 3);
    if (globals->result != ResultOk) break;
  }
  return globals->result;
}

// Uses the offsets WriteContinue sets from the real end of the image data, so it must run after
// them.
int16_t WriteDeveloperDirectory(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (SeekTo(globals, DocumentInfoOf(globals)->developerDirOffset) != 0) return globals->result;
  // The count, then the one entry: the field with the host's image resources.
  uint8_t bytes[tgaformat::kDeveloperCountBytes + tgaformat::kDeveloperEntryBytes];
  tgaformat::WriteLe16(bytes, globals->developerTagCount);
  tgaformat::DeveloperEntryBytes({tgaformat::kDeveloperTagResources, globals->resourcesOffset,
                                  static_cast<uint32_t>(host->imageResourcesSize)},
                                 bytes + tgaformat::kDeveloperCountBytes);
  WriteBytes(globals, bytes, sizeof bytes);
  return globals->result;
}

int16_t WriteImageResources(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (SeekTo(globals, globals->resourcesOffset) != 0) return globals->result;
  // The host passes a pointer to the block's pointer. WriteContinue has tested the outer one for
  // null.
  const auto* block = static_cast<const uint8_t*>(*host->imageResources);
  const int32_t size = host->imageResourcesSize;
  if (size <= kResourcePiece) {
    WriteBytes(globals, block, size);
    return globals->result;
  }
  // 600000 bytes go out as 262144, 262144 and 75712. The first failed piece ends the loop.
  for (int32_t done = 0; done < size; done += kResourcePiece) {
    WriteBytes(globals, block + done, size - done < kResourcePiece ? size - done : kResourcePiece);
    if (globals->result != ResultOk) break;
  }
  return globals->result;
}

int16_t WriteFooter(TargaGlobals* globals) {
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  if (SeekTo(globals, info->footerOffset) != 0) return globals->result;
  uint8_t bytes[tgaformat::kFooterBytes];
  // Zero marks an absent area in the footer. The sizes decide, not the offsets, because
  // WriteContinue fills in both offsets even when an area is empty.
  tgaformat::FooterBytes(info->extensionAreaBytes != 0 ? info->extensionOffset : 0,
                         info->developerAreaBytes != 0 ? info->developerDirOffset : 0, bytes,
                         globals->signature);
  WriteBytes(globals, bytes, tgaformat::kFooterBytes);
  return globals->result;
}

void FlushCodedBuffer(TargaGlobals* globals) {
  WriteBytes(globals, globals->codedBuffer, static_cast<int32_t>(globals->codedPos));
  // The position is kept when the write fails; EncodeRow resets it before the next compressed row.
  if (globals->result == ResultOk) globals->codedPos = 0;
}

// Last step for each kind of row: sends it raw, or packs it into codedBuffer and flushes. Rows are
// coded one by one, so no packet crosses from one into the next.
void EncodeRow(TargaGlobals* globals, const uint8_t* row, unsigned bytesPerPixel) {
  // Pixels of 1 to 4 bytes are written; any other size is refused, never
  // written as nothing.
  if (bytesPerPixel < 1 || bytesPerPixel > 4) {
    globals->result = ResultBadParameters;
    return;
  }
  const uint32_t n = globals->fileRowBytes;
  if (DocumentInfoOf(globals)->saveCompressed == 0) {
    WriteBytes(globals, row, static_cast<int32_t>(n));
    return;
  }
  // codedBuffer must hold the encoder's worst case, a row plus one byte per pixel: 200 bytes for
  // 100 one-byte pixels.
  globals->codedPos = 0;
  if (n >= 1)
    globals->codedPos = static_cast<uint32_t>(
        targa::EncodeRunLengthRow(row, n, bytesPerPixel, globals->codedBuffer));
  FlushCodedBuffer(globals);
}

void WriteIndexedRow(TargaGlobals* globals, const uint8_t* row) {
  uint8_t* out = globals->rowBuffer;
  // Turns index i into 255 - i to match the mirrored map. The result goes to rowBuffer, leaving
  // the host's pixels unchanged.
  targa::ComplementBytes(row, out, globals->fileRowBytes);
  EncodeRow(globals, out, 1);
}

void Write16BitRow(TargaGlobals* globals, const uint8_t* row) {
  const uint32_t c = static_cast<uint16_t>(Host(globals)->imageColumns);
  uint8_t* out = globals->rowBuffer;
  const uint32_t pixels = globals->fileRowBytes / 2;
  const uint8_t* reds = row;
  // The planes lie one image width apart, as the planar layout in SetBatchLayout arranges.
  const uint8_t* greens = row + c;
  const uint8_t* blues = row + 2 * c;
  for (uint32_t x = 0; x < pixels; ++x) {
    // 5 bits each of red, green and blue, and the attribute bit the header
    // announces set: every pixel is opaque to a reader that honours it.
    const uint16_t v = tgaformat::Pack16(reds[x], greens[x], blues[x], true);
    // Low byte first, whatever the machine's own order: 0x8001 is stored as 01 80.
    out[2 * x] = static_cast<uint8_t>(v);
    out[2 * x + 1] = static_cast<uint8_t>(v >> 8);
  }
  EncodeRow(globals, out, 2);
}

void Write32BitPlanarRow(TargaGlobals* globals, const uint8_t* row) {
  const uint32_t c = static_cast<uint16_t>(Host(globals)->imageColumns);
  uint8_t* out = globals->rowBuffer;
  for (uint32_t x = 0; 4 * x < globals->fileRowBytes; ++x) {
    // Blue, green, red, then a constant opaque fourth byte. In an image 3 columns wide, the first
    // pixel takes bytes 6, 3 and 0 of the row.
    out[4 * x] = row[2 * c + x];
    out[4 * x + 1] = row[c + x];
    out[4 * x + 2] = row[x];
    out[4 * x + 3] = 255;
  }
  EncodeRow(globals, out, 4);
}

void WriteContinue(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (host->pixelData == nullptr) return;
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  if (info == nullptr) {
    globals->result = ResultBadParameters;
    return;
  }
  for (;;) {
    if (globals->result != ResultOk) return;
    const int32_t rowStep = host->rowStep;
    const uint8_t* row =
        globals->pixelBuffer + static_cast<ptrdiff_t>(globals->rowsThisBatch - 1) * rowStep;
    for (int16_t i = 0; i < globals->rowsThisBatch; ++i) {
      if (host->abortProc() != 0) {
        globals->result = ResultUserCanceled;
        return;
      }
      if (host->imageMode == ModeValue(tgaformat::HostMode::Indexed))
        WriteIndexedRow(globals, row);
      else if (globals->pixelDepth == 16)
        Write16BitRow(globals, row);
      else if (globals->pixelDepth == 32 && host->planeCount == 3)
        Write32BitPlanarRow(globals, row);
      else
        EncodeRow(globals, row, tgaformat::PixelBytes(globals->pixelDepth));
      if (globals->result != ResultOk) return;
      row -= rowStep;
      globals->rowsDone = static_cast<int16_t>(globals->rowsDone + 1);
      host->progressProc(globals->rowsDone, host->imageRows);
    }
    int16_t rows = static_cast<int16_t>(host->imageRows - globals->rowsDone);
    if (rows > globals->rowsPerBatch) rows = globals->rowsPerBatch;
    globals->rowsThisBatch = rows;
    host->areaBottom = static_cast<int16_t>(host->imageRows - globals->rowsDone);
    host->areaTop = static_cast<int16_t>(host->areaBottom - rows);
    if (rows <= 0) break;
    if (globals->result == ResultOk) globals->result = host->advanceStateProc();
    if (host->pixelData == nullptr) {
      // The host ended the batches with rows still to come: the file lacks
      // them and its footer, as after a cancel, and is reported as one.
      if (globals->result == ResultOk) globals->result = ResultUserCanceled;
      return;
    }
  }
  // The image data is complete; the areas after it go where it really ends.
  host->pixelData = nullptr;
  info = DocumentInfoOf(globals);
  info->developerDirOffset = static_cast<uint32_t>(StreamTell(globals->stream));
  if (globals->developerTagCount == 1)
    globals->resourcesOffset = info->developerDirOffset + kWrittenDeveloperGap;
  info->extensionOffset = info->developerDirOffset + info->developerAreaBytes;
  info->footerOffset = info->extensionOffset + info->extensionAreaBytes;
  if (globals->result != ResultOk) return;
  if (host->imageResources != nullptr) {
    if (WriteDeveloperDirectory(globals) != ResultOk) return;
    WriteImageResources(globals);
  }
  if (globals->result == ResultOk) WriteFooter(globals);
}
