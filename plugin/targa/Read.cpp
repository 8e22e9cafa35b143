// Read start, read continue and read finish, and the buffer and document-info
// operations that writing shares.
#include <cstring>

#include "plugin/frame/TargaGlobals.h"
#include "plugin/stream/TargaStream.h"
#include "plugin/targa/DocumentInfo.h"
#include "plugin/targa/PixelKernels.h"
#include "plugin/targa/TargaCodec.h"
#include "plugin/targa/TargaRead.h"

using targa::kFooterBytes;
using targa::kHeaderBytes;

namespace {

constexpr uint32_t kBatchBytes = 1048576;
constexpr int32_t kResourcePiece = 262144;
constexpr uint32_t kResolution72 = 0x00480000;

int16_t Fail(TargaGlobals* globals, int16_t code) {
  globals->result = code;
  return code;
}

// Every failure of a reading step is reported as cannot-read.
int16_t CannotReadIfFailed(TargaGlobals* globals) {
  if (globals->result != ResultOk) globals->result = ResultCannotRead;
  return globals->result;
}

void HostProgress(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  host->progressProc(globals->rowsDone, host->imageRows);
}

bool HostAborts(TargaGlobals* globals) {
  if (Host(globals)->abortProc() == 0) return false;
  globals->result = ResultUserCanceled;
  return true;
}

// The next `count` bytes of the image data from the coded buffer, or 0 with
// `result` set when the data has run out.
const uint8_t* TakeCoded(TargaGlobals* globals, uint32_t count) {
  if (globals->codedPos >= globals->codedSize && RefillCodedBuffer(globals) != ResultOk)
    return nullptr;
  if (globals->codedSize - globals->codedPos < count) {
    // The coded buffer holds the whole area: a short tail means the data ends
    // inside this row.
    globals->codedPos = globals->codedSize;
    if (RefillCodedBuffer(globals) == ResultOk) globals->result = ResultCannotRead;
    return nullptr;
  }
  const uint8_t* bytes = globals->codedBuffer + globals->codedPos;
  globals->codedPos += count;
  return bytes;
}

}  // namespace

int16_t CreateDocumentInfo(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (host->documentInfo != nullptr) return globals->result;
  Handle handle = host->newHandleProc(static_cast<int32_t>(sizeof(TargaDocumentInfo)));
  if (handle == nullptr) return Fail(globals, ResultMemoryFull);
  host->documentInfo = handle;
  auto* info = static_cast<TargaDocumentInfo*>(*handle);
  std::memset(info, 0, sizeof *info);
  info->saveDepthChosen = 0;
  info->saveDepth = 24;
  info->saveCompressed = 0;
  return globals->result;
}

int16_t AllocateBuffers(TargaGlobals* globals, uint32_t rowBytes) {
  HostFormatRecord* host = Host(globals);
  HostBufferProcs* procs = host->bufferProcs;
  if (rowBytes == 0) return Fail(globals, ResultBadParameters);
  const uint32_t imageBytes = static_cast<uint32_t>(host->imageRows) * rowBytes;
  uint32_t rows = (imageBytes < kBatchBytes ? imageBytes : kBatchBytes) / rowBytes;
  if (rows < 1) rows = 1;
  globals->rowsPerBatch = static_cast<int16_t>(rows);

  globals->result =
      procs->allocateProc(static_cast<int32_t>(rows * rowBytes), &globals->pixelBufferId);
  if (globals->result == ResultOk && globals->bytesLeft != 0) {
    globals->codedSize = globals->bytesLeft;
    globals->result =
        procs->allocateProc(static_cast<int32_t>(globals->bytesLeft), &globals->codedBufferId);
  }
  if (globals->result == ResultOk && globals->rowBufferSize != 0)
    globals->result =
        procs->allocateProc(static_cast<int32_t>(globals->rowBufferSize), &globals->rowBufferId);
  if (globals->result == ResultOk && globals->resourcesSize != 0) {
    globals->resourcesHandle = host->newHandleProc(static_cast<int32_t>(globals->resourcesSize));
    if (globals->resourcesHandle == nullptr) globals->result = ResultMemoryFull;
  }
  if (globals->result != ResultOk) return globals->result;

  globals->pixelBuffer = static_cast<uint8_t*>(procs->lockProc(globals->pixelBufferId, 1));
  host->pixelData = globals->pixelBuffer;
  if (globals->codedBufferId != 0)
    globals->codedBuffer = static_cast<uint8_t*>(procs->lockProc(globals->codedBufferId, 1));
  if (globals->rowBufferId != 0)
    globals->rowBuffer = static_cast<uint8_t*>(procs->lockProc(globals->rowBufferId, 1));
  // A host that cannot lock what it allocated has no memory for us.
  if (globals->pixelBuffer == nullptr || (globals->codedBufferId != 0 && !globals->codedBuffer) ||
      (globals->rowBufferId != 0 && !globals->rowBuffer)) {
    host->pixelData = nullptr;
    return Fail(globals, ResultMemoryFull);
  }
  return globals->result;
}

void FreeBuffers(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  HostBufferProcs* procs = host->bufferProcs;
  uint32_t* ids[] = {&globals->codedBufferId, &globals->pixelBufferId, &globals->rowBufferId,
                     &globals->scratchBufferId};
  for (uint32_t* id : ids) {
    if (*id != 0) {
      procs->freeProc(*id);
      *id = 0;
    }
  }
  globals->scratchBuffer = nullptr;
  globals->codedBuffer = nullptr;
  globals->pixelBuffer = nullptr;
  globals->rowBuffer = nullptr;
  if (globals->resourcesHandle != nullptr) {
    host->disposeHandleProc(globals->resourcesHandle);
    globals->resourcesHandle = nullptr;
    globals->resourcesSize = 0;
  }
}

int16_t ReadFooter(TargaGlobals* globals) {
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  const auto fileSize = static_cast<uint32_t>(info->fileSize);
  targa::Footer footer{};
  if (fileSize >= kFooterBytes) {
    uint8_t bytes[kFooterBytes];
    if (SeekTo(globals, fileSize - kFooterBytes) != 0 ||
        ReadBytes(globals, bytes, kFooterBytes) != 0)
      return CannotReadIfFailed(globals);
    footer = targa::ParseFooter(bytes, globals->signature);
  }
  if (!footer.present) {
    info->footerOffset = kAbsent;
    info->developerDirOffset = kAbsent;
    info->extensionOffset = kAbsent;
    info->developerAreaBytes = 0;
    info->extensionAreaBytes = 0;
    globals->hasFooter = 0;
    return globals->result;
  }
  globals->hasFooter = 1;
  targa::TrailingAreas areas;
  if (!footer.dotFollows || targa::ComputeTrailingAreas(fileSize, footer, &areas) != ResultOk)
    return Fail(globals, ResultCannotRead);
  info->footerOffset = areas.footerOffset;
  info->extensionOffset = footer.extensionOffset != 0 ? footer.extensionOffset : kAbsent;
  info->developerDirOffset = footer.developerOffset != 0 ? footer.developerOffset : kAbsent;
  info->extensionAreaBytes = areas.extensionAreaBytes;
  info->developerAreaBytes = areas.developerAreaBytes;
  return globals->result;
}

int16_t ReadDeveloperDirectory(TargaGlobals* globals) {
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  const auto fileSize = static_cast<uint64_t>(static_cast<uint32_t>(info->fileSize));
  if (SeekTo(globals, info->developerDirOffset) != 0) return CannotReadIfFailed(globals);
  const auto count = static_cast<int16_t>(ReadShort(globals));
  if (globals->result != ResultOk) return CannotReadIfFailed(globals);
  globals->developerTagCount = 0;
  globals->resourcesOffset = 0;
  globals->resourcesSize = 0;
  for (int16_t i = 1; i <= count && i > 0; ++i) {
    const uint16_t tag = ReadShort(globals);
    const uint32_t offset = ReadLong(globals);
    const uint32_t size = ReadLong(globals);
    if (globals->result != ResultOk) return CannotReadIfFailed(globals);
    if (tag == targa::kDeveloperTagResources) {
      // The field must lie inside the file: its size becomes a host handle.
      if (uint64_t{offset} + size > fileSize) return Fail(globals, ResultCannotRead);
      globals->resourcesOffset = offset;
      globals->resourcesSize = size;
      globals->developerTagCount = 1;
      break;
    }
    if (i == INT16_MAX) break;
  }
  return globals->result;
}

int16_t ReadHeader(TargaGlobals* globals) {
  uint8_t bytes[kHeaderBytes];
  if (SeekTo(globals, 0) != 0 || ReadBytes(globals, bytes, kHeaderBytes) != 0)
    return CannotReadIfFailed(globals);
  const targa::Header h = targa::ParseHeader(bytes);
  HostFormatRecord* host = Host(globals);
  globals->imageDescriptor = h.imageDescriptor;
  globals->pixelDepth = h.pixelDepth;
  globals->colorMapLength = static_cast<int16_t>(h.colorMapLength);
  globals->fileRowBytes = uint32_t{h.pixelDepth} / 8 * h.width;
  globals->colorMapEntrySize = h.colorMapEntrySize;
  globals->isRunLength = h.imageType >= 9 ? 1 : 0;
  globals->colorMapType = h.colorMapType;
  globals->colorMapFirst = h.colorMapFirst;
  globals->imageType = targa::BaseImageType(h.imageType);
  if (h.colorMapType > 1 || globals->imageType < 1 || globals->imageType > 3)
    return Fail(globals, ResultCannotRead);
  host->imageColumns = static_cast<int16_t>(h.width);
  host->imageRows = static_cast<int16_t>(h.height);
  if (targa::CheckHeaderStructure(h) != ResultOk) return Fail(globals, ResultCannotRead);

  TargaDocumentInfo* info = DocumentInfoOf(globals);
  info->imageIdLength = h.idLength;
  info->imageIdOffset = h.idLength == 0 ? kAbsent : kHeaderBytes;
  info->colorMapBytes =
      h.colorMapType == 1 ? (uint32_t{h.colorMapEntrySize} + 7) / 8 * h.colorMapLength : 0;
  info->colorMapOffset = info->colorMapBytes == 0 ? kAbsent : kHeaderBytes + h.idLength;
  info->imageDataOffset = kHeaderBytes + h.idLength + info->colorMapBytes;
  // Depths above 32 are refused later; keep their product from wrapping.
  const uint64_t rawBytes = uint64_t{h.height} * globals->fileRowBytes;
  info->imageDataBytes = rawBytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rawBytes);
  return globals->result;
}

int16_t ReadColorMap(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  if (SeekTo(globals, info->colorMapOffset) != 0) return CannotReadIfFailed(globals);
  const auto first = static_cast<int16_t>(globals->colorMapFirst);
  const int16_t length = globals->colorMapLength;
  const uint8_t entrySize = globals->colorMapEntrySize;
  if (first < 0 || length < 1) return Fail(globals, ResultCannotRead);
  if (entrySize != 15 && entrySize != 16 && entrySize != 24 && entrySize != 32)
    return Fail(globals, ResultCannotRead);
  const int32_t entryBytes = (entrySize + 7) / 8;
  const int32_t end = int32_t{first} + length;
  for (int32_t index = first; index < end && index <= 255; ++index) {
    uint8_t e[4];
    if (ReadBytes(globals, e, entryBytes) != 0) return CannotReadIfFailed(globals);
    uint8_t rgb[3];
    if (entryBytes == 2) {
      targa::Unpack16(e[0], e[1], rgb);
    } else {
      rgb[0] = e[2];
      rgb[1] = e[1];
      rgb[2] = e[0];
    }
    host->redTable[255 - index] = rgb[0];
    host->greenTable[255 - index] = rgb[1];
    host->blueTable[255 - index] = rgb[2];
  }
  return globals->result;
}

int16_t ReadImageResources(TargaGlobals* globals) {
  if (SeekTo(globals, globals->resourcesOffset) != 0) return CannotReadIfFailed(globals);
  auto* block = static_cast<uint8_t*>(*globals->resourcesHandle);
  const auto size = static_cast<int32_t>(globals->resourcesSize);
  if (size <= kResourcePiece) {
    if (ReadBytes(globals, block, size) != 0) return CannotReadIfFailed(globals);
    return globals->result;
  }
  for (int32_t done = 0; done < size; done += kResourcePiece) {
    const int32_t piece = size - done < kResourcePiece ? size - done : kResourcePiece;
    if (ReadBytes(globals, block + done, piece) != 0) return CannotReadIfFailed(globals);
  }
  return globals->result;
}

namespace {

// Image mode, planes and row bytes by image type and depth; false for a
// combination the module cannot deliver.
bool DescribeImage(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  const uint32_t rowBytes = globals->fileRowBytes;
  switch (globals->imageType) {
    case 1:
      if (globals->pixelDepth != 8 || globals->colorMapType != 1) return false;
      host->imageMode = 2;
      host->planeCount = 1;
      host->rowStep = static_cast<int32_t>(rowBytes);
      return true;
    case 2: {
      TargaDocumentInfo* info = DocumentInfoOf(globals);
      info->saveDepthChosen = 0;
      info->saveDepth = globals->pixelDepth;
      host->imageMode = 3;
      switch (globals->pixelDepth) {
        case 16:
          host->planeCount = 3;
          host->rowStep = static_cast<int32_t>(rowBytes / 2 * 3);
          return true;
        case 24:
          host->planeCount = 3;
          host->rowStep = static_cast<int32_t>(rowBytes);
          return true;
        case 32:
          host->planeCount = 4;
          host->rowStep = static_cast<int32_t>(rowBytes);
          return true;
        default:
          return false;
      }
    }
    case 3:
      if (globals->pixelDepth != 8) return false;
      host->imageMode = 1;
      host->planeCount = 1;
      host->rowStep = static_cast<int32_t>(rowBytes);
      host->bitsPerChannel = 8;
      return true;
    default:
      return false;
  }
}

void SetPlaneLayout(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (host->imageMode != 3) {
    host->lastPlane = 0;
    host->columnStep = 1;
    return;
  }
  host->planeStep = 1;
  if (globals->pixelDepth == 16) {
    host->lastPlane = 2;
    host->columnStep = 3;
    host->planeMap[0] = 0;
    host->planeMap[1] = 1;
    host->planeMap[2] = 2;
    return;
  }
  host->lastPlane = globals->pixelDepth == 32 ? 3 : 2;
  host->columnStep = globals->pixelDepth == 32 ? 4 : 3;
  host->planeMap[0] = 2;
  host->planeMap[1] = 1;
  host->planeMap[2] = 0;
}

// Takes `count` bytes off `bytesLeft`; false (and cannot-read) when the file
// does not hold them.
bool Consume(TargaGlobals* globals, uint32_t count) {
  if (globals->bytesLeft < count) {
    globals->result = ResultCannotRead;
    return false;
  }
  globals->bytesLeft -= count;
  return true;
}

// `bytesLeft` runs from the start of the image data to the footer (or the end
// of the file); it becomes the size of the image-data area. That area ends
// where the first optional area that starts inside it begins, in whichever
// order those areas come. Raw rows that all lie before the footer are read
// wherever the areas start: an offset that points into them takes nothing.
void BoundImageData(TargaGlobals* globals) {
  const TargaDocumentInfo* info = DocumentInfoOf(globals);
  const uint32_t start = info->imageDataOffset;
  uint32_t area = globals->bytesLeft;
  const uint32_t areas[] = {info->developerDirOffset, info->extensionOffset};
  for (uint32_t at : areas)
    if (at != kAbsent && at >= start && at - start < area) area = at - start;
  if (!globals->isRunLength && info->imageDataBytes > area &&
      info->imageDataBytes <= globals->bytesLeft)
    area = info->imageDataBytes;
  globals->bytesLeft = area;
}

}  // namespace

void ReadStart(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  host->pixelData = nullptr;
  if (host->documentInfo == nullptr && CreateDocumentInfo(globals) != ResultOk) return;

  globals->stream = StreamOpen(host->dataFork, kStreamReading);
  if (globals->stream == nullptr) {
    Fail(globals, ResultCannotRead);
    return;
  }
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  info->fileSize = StreamSize(globals->stream);
  if (info->fileSize < static_cast<int32_t>(kHeaderBytes)) {
    Fail(globals, ResultCannotRead);
    return;
  }
  globals->bytesLeft = static_cast<uint32_t>(info->fileSize);
  globals->resourcesOffset = 0;
  globals->resourcesSize = 0;
  globals->developerTagCount = 0;

  if (ReadFooter(globals) != ResultOk) return;
  info = DocumentInfoOf(globals);
  if (globals->hasFooter) {
    if (info->developerAreaBytes != 0 && ReadDeveloperDirectory(globals) != ResultOk) return;
    // Where the image data ends is settled once it is known where it starts.
    globals->bytesLeft -= kFooterBytes;
  }
  if (ReadHeader(globals) != ResultOk) return;
  // The image ID must lie inside the file, before the trailing areas.
  if (!Consume(globals, kHeaderBytes + info->imageIdLength)) return;

  if (!DescribeImage(globals)) {
    Fail(globals, ResultBadParameters);
    return;
  }
  if (globals->imageType == 1 && ReadColorMap(globals) != ResultOk) return;
  // The image data must start inside the file.
  if (!Consume(globals, info->colorMapBytes)) return;
  BoundImageData(globals);

  const int16_t mode = host->imageMode;
  if ((host->hostModes & (1 << mode)) == 0) {
    Fail(globals, ResultBadParameters);
    return;
  }
  if (globals->isRunLength) {
    info->imageDataBytes = globals->bytesLeft;
    globals->rowBufferSize = uint32_t{globals->pixelDepth} / 8 * 127 + globals->fileRowBytes;
    globals->rowBufferFill = 0;
  } else {
    globals->rowBufferSize = 0;
  }
  if (AllocateBuffers(globals, static_cast<uint32_t>(host->rowStep)) != ResultOk) {
    FreeBuffers(globals);
    return;
  }
  if (globals->resourcesSize != 0 && ReadImageResources(globals) != ResultOk) return;
  if (SeekTo(globals, info->imageDataOffset) != 0) {
    Fail(globals, ResultCannotRead);
    return;
  }
  host->imageResources = globals->resourcesHandle;
  host->imageResourcesSize = static_cast<int32_t>(globals->resourcesSize);
  host->horizontalResolution = kResolution72;
  host->verticalResolution = kResolution72;
  SetPlaneLayout(globals);
  host->areaLeft = 0;
  host->areaRight = host->imageColumns;
  host->firstPlane = 0;
  globals->rowsDone = 0;
  globals->bottomUp = (globals->imageDescriptor & 0x20) == 0 ? 1 : 0;
  globals->rightToLeft = (globals->imageDescriptor & 0x10) != 0 ? 1 : 0;
  globals->codedPos = globals->codedSize;
}

void ReadFinish(TargaGlobals* globals) {
  if (globals->stream != nullptr) {
    StreamClose(globals->stream);
    globals->stream = nullptr;
  }
  HostFormatRecord* host = Host(globals);
  host->pixelData = nullptr;
  // The resources handle goes now; a host that still holds it (read continue
  // never ran) must not be left pointing at freed memory.
  if (globals->resourcesHandle != nullptr && host->imageResources == globals->resourcesHandle) {
    host->imageResources = nullptr;
    host->imageResourcesSize = 0;
  }
  FreeBuffers(globals);
}

int16_t RefillCodedBuffer(TargaGlobals* globals) {
  if (globals->bytesLeft == 0) return Fail(globals, ResultCannotRead);
  const uint32_t count =
      globals->bytesLeft < globals->codedSize ? globals->bytesLeft : globals->codedSize;
  // A file that cannot be read is one the module cannot open.
  if (ReadBytes(globals, globals->codedBuffer, static_cast<int32_t>(count)) != 0)
    return Fail(globals, ResultCannotRead);
  globals->bytesLeft -= count;
  globals->codedSize = count;
  globals->codedPos = 0;
  return globals->result;
}

void ConvertRow(TargaGlobals* globals, uint8_t* hostRow) {
  targa::ConvertRowPixels(globals->rowBuffer, hostRow, globals->fileRowBytes, globals->pixelDepth,
                          Host(globals)->imageMode == 2, false);
}

void ConvertRowReversed(TargaGlobals* globals, uint8_t* hostRow) {
  targa::ConvertRowPixels(globals->rowBuffer, hostRow, globals->fileRowBytes, globals->pixelDepth,
                          Host(globals)->imageMode == 2, true);
}

void DecodeRunLengthRow(TargaGlobals* globals, uint8_t* hostRow) {
  const unsigned b = globals->pixelDepth / 8u;
  const uint32_t rowBytes = globals->fileRowBytes;
  // Where the file's bytes already are the host's (grayscale, 24 and 32 bits)
  // or their complements are (indexed), left to right, decode straight into
  // the host row, complementing on the way for indexed images; the row buffer
  // then only holds what runs past the row's end.
  const bool indexed = Host(globals)->imageMode == 2;
  const bool straight = !globals->rightToLeft && globals->pixelDepth != 16;
  uint8_t* target = straight ? hostRow : globals->rowBuffer;
  uint8_t* carry = globals->rowBuffer + rowBytes;
  if (globals->rowBufferFill < rowBytes && globals->codedPos >= globals->codedSize &&
      RefillCodedBuffer(globals) != ResultOk)
    return;
  size_t consumed = globals->codedPos;
  const targa::RleStatus status = targa::DecodeRunLengthRowInto(
      globals->codedBuffer, globals->codedSize, &consumed, target, rowBytes, b, carry,
      &globals->rowBufferFill, straight && indexed, globals->scratchBuffer);
  globals->codedPos = static_cast<uint32_t>(consumed);
  if (status == targa::RleStatus::NeedInput) {
    // The coded buffer held all of the image data: it ends inside this row.
    globals->codedPos = globals->codedSize;
    if (RefillCodedBuffer(globals) == ResultOk) globals->result = ResultCannotRead;
    return;
  }
  if (straight) return;
  if (globals->rightToLeft)
    ConvertRowReversed(globals, hostRow);
  else
    ConvertRow(globals, hostRow);
}

void ReadIndexedRow(TargaGlobals* globals, uint8_t* hostRow) {
  const uint8_t* bytes = TakeCoded(globals, globals->fileRowBytes);
  if (bytes != nullptr)
    targa::ConvertRowPixels(bytes, hostRow, globals->fileRowBytes, 8, true, false);
}

void Read16BitRow(TargaGlobals* globals, uint8_t* hostRow) {
  const uint8_t* bytes = TakeCoded(globals, globals->fileRowBytes);
  if (bytes != nullptr)
    targa::ConvertRowPixels(bytes, hostRow, globals->fileRowBytes, 16, false, false);
}

void ReadRowReversed(TargaGlobals* globals, uint8_t* hostRow) {
  const uint8_t* bytes = TakeCoded(globals, globals->fileRowBytes);
  if (bytes != nullptr)
    targa::ConvertRowPixels(bytes, hostRow, globals->fileRowBytes, globals->pixelDepth,
                            Host(globals)->imageMode == 2, true);
}

void ReadRawRows(TargaGlobals* globals, uint8_t* firstRow) {
  const int32_t step = globals->bottomUp ? -Host(globals)->rowStep : Host(globals)->rowStep;
  const uint32_t rowBytes = globals->fileRowBytes;
  uint8_t* row = firstRow;
  // Top-down rows lie in the batch as in the file: the batch's rows in one
  // read, which reads the stream's whole buffers straight into the batch
  // (the same reads of the file, one copy fewer). Row by row otherwise, and
  // where the file ends inside the batch.
  const uint32_t batchBytes = rowBytes * static_cast<uint16_t>(globals->rowsThisBatch);
  if (step == static_cast<int32_t>(rowBytes) && globals->rowsThisBatch > 1 &&
      globals->bytesLeft >= batchBytes) {
    if (ReadBytes(globals, row, static_cast<int32_t>(batchBytes)) != 0) {
      Fail(globals, ResultCannotRead);
      return;
    }
    globals->bytesLeft -= batchBytes;
    globals->rowsDone = static_cast<int16_t>(globals->rowsDone + globals->rowsThisBatch);
    HostProgress(globals);
    return;
  }
  for (int16_t i = 0; i < globals->rowsThisBatch; ++i) {
    // A short file: report the end rather than hand over bytes it lacks.
    if (globals->bytesLeft < rowBytes) {
      Fail(globals, ResultCannotRead);
      return;
    }
    if (ReadBytes(globals, row, static_cast<int32_t>(rowBytes)) != 0) {
      Fail(globals, ResultCannotRead);
      return;
    }
    globals->bytesLeft -= rowBytes;
    row += step;
  }
  globals->rowsDone = static_cast<int16_t>(globals->rowsDone + globals->rowsThisBatch);
  HostProgress(globals);
}

namespace {

// Wide 8-bit run-length rows decode faster with a scratch block: one more
// buffer of the host's, once per read. Without it (the host has none to
// give) they decode all the same.
void AllocateDecodeScratch(TargaGlobals* globals) {
  if (!globals->isRunLength || globals->scratchBufferId != 0 ||
      !targa::DecodeScratchHelps(globals->pixelDepth / 8u, globals->fileRowBytes))
    return;
  HostBufferProcs* procs = Host(globals)->bufferProcs;
  uint32_t id = 0;
  if (procs->allocateProc(static_cast<int32_t>(targa::kDecodeScratchBytes), &id) != ResultOk ||
      id == 0)
    return;
  auto* scratch = static_cast<uint8_t*>(procs->lockProc(id, 1));
  if (scratch == nullptr) {
    procs->freeProc(id);
    return;
  }
  globals->scratchBufferId = id;
  globals->scratchBuffer = scratch;
}

}  // namespace

void ReadContinue(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (host->imageResources != nullptr) {
    host->imageResources = nullptr;
    host->imageResourcesSize = 0;
  }
  if (host->pixelData == nullptr) return;
  AllocateDecodeScratch(globals);
  for (;;) {
    if (globals->result != ResultOk) return;
    int16_t rows = static_cast<int16_t>(host->imageRows - globals->rowsDone);
    if (rows > globals->rowsPerBatch) rows = globals->rowsPerBatch;
    globals->rowsThisBatch = rows;
    if (rows <= 0) {
      host->pixelData = nullptr;
      return;
    }
    const int32_t rowStep = host->rowStep;
    uint8_t* row;
    int32_t step;
    if (globals->bottomUp) {
      row = globals->pixelBuffer + static_cast<ptrdiff_t>(rows - 1) * rowStep;
      step = -rowStep;
      host->areaBottom = static_cast<int16_t>(host->imageRows - globals->rowsDone);
      host->areaTop = static_cast<int16_t>(host->areaBottom - rows);
    } else {
      row = globals->pixelBuffer;
      step = rowStep;
      host->areaTop = globals->rowsDone;
      host->areaBottom = static_cast<int16_t>(globals->rowsDone + rows);
    }
    bool straightBatch = false;
    for (int16_t i = 0; i < rows && !straightBatch; ++i) {
      if (HostAborts(globals)) return;
      if (globals->isRunLength) {
        DecodeRunLengthRow(globals, row);
      } else if (globals->rightToLeft) {
        ReadRowReversed(globals, row);
      } else if (host->imageMode == 2) {
        ReadIndexedRow(globals, row);
      } else if (globals->pixelDepth == 16) {
        Read16BitRow(globals, row);
      } else {
        ReadRawRows(globals, row);
        if (globals->result != ResultOk) return;
        if (HostAborts(globals)) return;
        straightBatch = true;
        continue;
      }
      if (globals->result != ResultOk) return;
      row += step;
      globals->rowsDone = static_cast<int16_t>(globals->rowsDone + 1);
      HostProgress(globals);
    }
    if (globals->result == ResultOk) globals->result = host->advanceStateProc();
    if (host->pixelData == nullptr) return;
  }
}
