// Read start, read continue and read finish, and the buffer and document-info
// operations that writing shares.
#include <cstring>

#include "format/Areas.h"
#include "format/Faults.h"
#include "format/Pixels.h"
#include "format/RunLength.h"
#include "plugin/frame/TargaGlobals.h"
#include "plugin/stream/TargaStream.h"
#include "plugin/targa/DocumentInfo.h"
#include "plugin/targa/PixelKernels.h"
#include "plugin/targa/TargaCodec.h"
#include "plugin/targa/TargaRead.h"

using tgaformat::Fault;
using tgaformat::kFooterBytes;
using tgaformat::kHeaderBytes;

namespace {

constexpr uint32_t kBatchBytes = 1048576;
// 72 as a 16.16 fixed-point number: 0x48 is 72, shifted left by 16 bits.
constexpr uint32_t kResolution72 = 0x00480000;

// Stores the code and returns it too, so a caller can record a failure and leave in one statement.
// The steps below report through `result`, which ReadStart and ReadContinue test to decide whether
// to go on.
int16_t Fail(TargaGlobals* globals, int16_t code) {
  globals->result = code;
  return code;
}

// A fault of the file: one the module cannot read, or one whose picture it
// does not deliver (or the host does not take).
int16_t ResultFor(const Fault& fault) {
  return tgaformat::ClassOf(fault.kind) == tgaformat::FaultClass::Unsupported ? ResultBadParameters
                                                                              : ResultCannotRead;
}

int16_t Fail(TargaGlobals* globals, const Fault& fault) { return Fail(globals, ResultFor(fault)); }

// Read start reports every failed read or seek of its steps (footer,
// developer directory, header, colour map, resources) as cannot-read; read
// continue keeps the stream's own code.
int16_t CannotReadIfFailed(TargaGlobals* globals) {
  // Only replaces an error that is already recorded. With `result` still ok it returns ok, so
  // callers depend on the failed seek or read having stored its own code first.
  if (globals->result != ResultOk) globals->result = ResultCannotRead;
  return globals->result;
}

// The picture reaches the host as indexed colour: its values complemented.
bool HostIndexed(TargaGlobals* globals) {
  return Host(globals)->imageMode == static_cast<int16_t>(tgaformat::HostMode::Indexed);
}

void HostProgress(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  host->progressProc(globals->rowsDone, host->imageRows);
}

// Records the cancel in `result` before returning true, so the caller only has to return.
bool HostAborts(TargaGlobals* globals) {
  if (Host(globals)->abortProc() == 0) return false;
  globals->result = ResultUserCanceled;
  return true;
}

// The next `count` bytes of the image data from the coded buffer, or 0 with
// `result` set when the data has run out.
const uint8_t* TakeCoded(TargaGlobals* globals, uint32_t count) {
  // Refills only once the buffer is used up, because a refill overwrites it from the start and
  // would lose unread bytes.
  if (globals->codedPos >= globals->codedSize && RefillCodedBuffer(globals) != ResultOk)
    return nullptr;
  if (globals->codedSize - globals->codedPos < count) {
    // The coded buffer holds the whole area: a short tail means the data ends
    // inside this row.
    globals->codedPos = globals->codedSize;
    // The refill is made for its error: with no bytes left it sets cannot-read itself. If it
    // succeeds after all, the row is still incomplete, so the error is set here.
    if (RefillCodedBuffer(globals) == ResultOk) globals->result = ResultCannotRead;
    return nullptr;
  }
  // Points into the coded buffer, without a copy, so the bytes must be used before the next
  // refill.
  const uint8_t* bytes = globals->codedBuffer + globals->codedPos;
  globals->codedPos += count;
  return bytes;
}

}  // namespace

int16_t CreateDocumentInfo(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  // An existing block is kept with its contents, so the defaults below apply only to a new one.
  if (host->documentInfo != nullptr) return globals->result;
  Handle handle = host->newHandleProc(static_cast<int32_t>(sizeof(TargaDocumentInfo)));
  if (handle == nullptr) return Fail(globals, ResultMemoryFull);
  // From here the block is reached through the host's record. FreeBuffers does not dispose of it,
  // so it outlasts the read.
  host->documentInfo = handle;
  auto* info = static_cast<TargaDocumentInfo*>(*handle);
  std::memset(info, 0, sizeof *info);
  info->saveDepthChosen = 0;
  info->saveDepth = 24;
  info->saveCompressed = 0;
  return globals->result;
}

// Allocates everything first and locks afterwards. On failure it frees nothing: what was obtained
// stays recorded in `globals`, and the caller must run FreeBuffers. `bytesLeft`, `rowBufferSize`
// and `resourcesSize` must be set before the call, since a zero in one of them means that block is
// not needed.
int16_t AllocateBuffers(TargaGlobals* globals, uint32_t rowBytes) {
  HostFormatRecord* host = Host(globals);
  HostBufferProcs* procs = host->bufferProcs;
  if (rowBytes == 0) return Fail(globals, ResultBadParameters);
  const uint32_t imageBytes = static_cast<uint32_t>(host->imageRows) * rowBytes;
  // Whole rows that fit in a batch, but no more than the image has. With 3000-byte rows, 100 rows
  // need 300000 bytes and go in one batch; 1000 rows would need 3000000, so a batch holds 1048576
  // / 3000 = 349 rows.
  uint32_t rows = (imageBytes < kBatchBytes ? imageBytes : kBatchBytes) / rowBytes;
  // A row wider than the batch size divides to 0, and a batch of no rows would make ReadContinue
  // stop at once.
  if (rows < 1) rows = 1;
  globals->rowsPerBatch = static_cast<int16_t>(rows);

  globals->result =
      procs->allocateProc(static_cast<int32_t>(rows * rowBytes), &globals->pixelBufferId);
  if (globals->result == ResultOk && globals->bytesLeft != 0) {
    // The buffer takes the whole remaining area, not a part of it. TakeCoded and
    // DecodeRunLengthRow rely on this when they treat a short tail as the end of the data.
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

  // Reached only when all the allocations succeeded, so an earlier failure leaves the host's
  // `pixelData` as it was.
  globals->pixelBuffer = static_cast<uint8_t*>(procs->lockProc(globals->pixelBufferId, 1));
  host->pixelData = globals->pixelBuffer;
  if (globals->codedBufferId != 0)
    globals->codedBuffer = static_cast<uint8_t*>(procs->lockProc(globals->codedBufferId, 1));
  if (globals->rowBufferId != 0)
    globals->rowBuffer = static_cast<uint8_t*>(procs->lockProc(globals->rowBufferId, 1));
  // A host that cannot lock what it allocated has no memory for us.
  if (globals->pixelBuffer == nullptr || (globals->codedBufferId != 0 && !globals->codedBuffer) ||
      (globals->rowBufferId != 0 && !globals->rowBuffer)) {
    // ReadContinue returns at once on a null `pixelData`, so the host's record must not keep a
    // pointer from a start that failed.
    host->pixelData = nullptr;
    return Fail(globals, ResultMemoryFull);
  }
  return globals->result;
}

// Can run again after it has run, since ids, pointers and the resources handle are reset as they
// are released. ReadStart calls it when allocation fails and ReadFinish calls it again later.
void FreeBuffers(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  HostBufferProcs* procs = host->bufferProcs;
  uint32_t* ids[] = {&globals->codedBufferId, &globals->pixelBufferId, &globals->rowBufferId,
                     &globals->scratchBufferId};
  for (uint32_t* id : ids) {
    // An id of 0 stands for a buffer that was not allocated.
    if (*id != 0) {
      procs->freeProc(*id);
      *id = 0;
    }
  }
  // These pointers led into the buffers just freed. A null scratch pointer also tells the decoder
  // to work without scratch.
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

namespace {

void NoFooter(TargaGlobals* globals, TargaDocumentInfo* info) {
  info->footerOffset = kAbsent;
  info->developerDirOffset = kAbsent;
  info->extensionOffset = kAbsent;
  info->developerAreaBytes = 0;
  info->extensionAreaBytes = 0;
  globals->hasFooter = 0;
}

}  // namespace

// The two offsets and the signature, and only after a signature the "." and
// the last byte: a file without a footer is read no further than its
// signature's place (its last two bytes, at a buffer's end, would cost the
// next buffer, and the header a reload of the first two).
int16_t ReadFooter(TargaGlobals* globals) {
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  const auto fileSize = static_cast<uint32_t>(info->fileSize);
  if (fileSize < kFooterBytes) {
    NoFooter(globals, info);
    return globals->result;
  }
  if (SeekTo(globals, fileSize - kFooterBytes) != 0) return CannotReadIfFailed(globals);
  const uint32_t extension = ReadLong(globals);
  if (globals->result != ResultOk) return CannotReadIfFailed(globals);
  const uint32_t developer = ReadLong(globals);
  if (globals->result != ResultOk) return CannotReadIfFailed(globals);
  uint8_t signature[tgaformat::kSignatureBytes];
  if (ReadBytes(globals, signature, sizeof signature) != 0) return CannotReadIfFailed(globals);
  if (!tgaformat::IsSignature(signature, globals->signature)) {
    NoFooter(globals, info);
    return globals->result;
  }
  globals->hasFooter = 1;
  const uint8_t dot = ReadByte(globals);
  if (globals->result != ResultOk) return CannotReadIfFailed(globals);
  tgaformat::Footer footer = tgaformat::FooterOf(extension, developer, dot, 0);
  // A byte other than "." fails the read before its last byte.
  if (!footer.dotFollows) return Fail(globals, tgaformat::CheckFooter(footer, fileSize));
  footer.last = ReadByte(globals);
  if (globals->result != ResultOk) return CannotReadIfFailed(globals);
  if (const Fault fault = tgaformat::CheckFooter(footer, fileSize)) return Fail(globals, fault);
  const tgaformat::TrailingAreas areas = tgaformat::TrailingAreasOf(footer, fileSize);
  info->footerOffset = areas.footerOffset;
  info->extensionOffset = areas.extensionOffset != 0 ? areas.extensionOffset : kAbsent;
  info->developerDirOffset = areas.developerOffset != 0 ? areas.developerOffset : kAbsent;
  info->extensionAreaBytes = areas.extensionAreaBytes;
  info->developerAreaBytes = areas.developerAreaBytes;
  return globals->result;
}

// Looks for the image resources and notes where they lie; ReadImageResources fetches them once a
// handle exists. The caller must have checked that there is a developer area, since the offset is
// kAbsent otherwise.
int16_t ReadDeveloperDirectory(TargaGlobals* globals) {
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  const auto fileSize = static_cast<uint32_t>(info->fileSize);
  if (SeekTo(globals, info->developerDirOffset) != 0) return CannotReadIfFailed(globals);
  uint8_t count[tgaformat::kDeveloperCountBytes];
  if (ReadBytes(globals, count, sizeof count) != 0) return CannotReadIfFailed(globals);
  // Cleared before the walk, so a directory without a resources entry leaves size 0, and then no
  // handle is allocated and nothing is read.
  globals->developerTagCount = 0;
  globals->resourcesOffset = 0;
  globals->resourcesSize = 0;
  const uint16_t entries = tgaformat::DeveloperEntriesWalked(tgaformat::ReadLe16(count));
  for (uint16_t i = 0; i < entries; ++i) {
    uint8_t bytes[tgaformat::kDeveloperEntryBytes];
    // Entries are read one after another from the stream's current position, so nothing inside
    // this loop may seek.
    if (ReadBytes(globals, bytes, sizeof bytes) != 0) return CannotReadIfFailed(globals);
    const tgaformat::DeveloperEntry entry = tgaformat::ParseDeveloperEntry(bytes);
    if (entry.tag == tgaformat::kDeveloperTagResources) {
      // The field must lie inside the file: its size becomes a host handle.
      if (const Fault fault = tgaformat::CheckResourcesField(entry, fileSize))
        return Fail(globals, fault);
      globals->resourcesOffset = entry.offset;
      globals->resourcesSize = entry.size;
      globals->developerTagCount = 1;
      // The first resources entry wins; later ones with the same tag are not looked at.
      break;
    }
  }
  return globals->result;
}

// Fills `globals`, the host's record and the document info from the header. The caller's `header`
// is written only on success, so it must not be used after a failure.
int16_t ReadHeader(TargaGlobals* globals, tgaformat::Header* header) {
  uint8_t bytes[kHeaderBytes];
  if (SeekTo(globals, 0) != 0 || ReadBytes(globals, bytes, kHeaderBytes) != 0)
    return CannotReadIfFailed(globals);
  const tgaformat::Header h = tgaformat::ParseHeader(bytes);
  HostFormatRecord* host = Host(globals);
  globals->imageDescriptor = h.imageDescriptor;
  globals->pixelDepth = h.pixelDepth;
  // Kept as a signed 16-bit value; ReadColorMap casts it back to unsigned before checking its
  // range.
  globals->colorMapLength = static_cast<int16_t>(h.colorMapLength);
  globals->fileRowBytes = tgaformat::RowBytes(h);
  globals->colorMapEntrySize = h.colorMapEntrySize;
  // The file's image type is split in two: this flag says how the rows are stored, and `imageType`
  // below keeps only the kind of picture, so later tests need not list both forms.
  globals->isRunLength = tgaformat::IsRunLength(h.imageType) ? 1 : 0;
  globals->colorMapType = h.colorMapType;
  globals->colorMapFirst = h.colorMapFirst;
  globals->imageType = tgaformat::BaseImageType(h.imageType);
  if (const Fault fault = tgaformat::CheckHeaderTypes(h)) return Fail(globals, fault);
  // Stored before the dimensions are checked, so the host's record holds them even when the check
  // refuses the file.
  host->imageColumns = static_cast<int16_t>(h.width);
  host->imageRows = static_cast<int16_t>(h.height);
  if (const Fault fault = tgaformat::CheckHeaderDimensions(h)) return Fail(globals, fault);

  TargaDocumentInfo* info = DocumentInfoOf(globals);
  info->imageIdLength = h.idLength;
  info->imageIdOffset = h.idLength == 0 ? kAbsent : kHeaderBytes;
  info->colorMapBytes = tgaformat::ColorMapBytes(h);
  info->colorMapOffset = info->colorMapBytes == 0 ? kAbsent : tgaformat::ColorMapOffset(h);
  info->imageDataOffset = tgaformat::ImageDataOffset(h);
  // Depths above 32 are refused later; keep their product from wrapping.
  const uint64_t rawBytes = tgaformat::RawImageBytes(h);
  // For run-length images ReadStart replaces this with the size of the area found in the file, as
  // the coded length does not follow from the dimensions.
  info->imageDataBytes = rawBytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rawBytes);
  *header = h;
  return globals->result;
}

// Fills the host's three colour tables. Slots outside the map's range keep what the host had
// there.
int16_t ReadColorMap(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  if (SeekTo(globals, info->colorMapOffset) != 0) return CannotReadIfFailed(globals);
  const uint8_t entrySize = globals->colorMapEntrySize;
  if (const Fault fault = tgaformat::CheckColorMap(
          globals->colorMapFirst, static_cast<uint16_t>(globals->colorMapLength), entrySize))
    return Fail(globals, fault);
  const auto first = static_cast<int16_t>(globals->colorMapFirst);
  const int32_t entryBytes = static_cast<int32_t>(tgaformat::PixelBytesRoundedUp(entrySize));
  const int32_t end = int32_t{first} + globals->colorMapLength;
  // The tables have 256 slots, so entries past index 255 are left unread. A map with first index
  // 250 and 10 entries ends at 260, but only 250 to 255 are read, six entries.
  for (int32_t index = first; index < end && index <= 255; ++index) {
    uint8_t e[4];
    if (ReadBytes(globals, e, entryBytes) != 0) return CannotReadIfFailed(globals);
    tgaformat::Rgba colour{};
    tgaformat::ExpandColorMapEntry(e, entrySize, &colour);
    // Stored in reverse because indexed pixels reach the host as complements. Pixel 3 is delivered
    // as 255 - 3 = 252, and slot 252 is where entry 3 is put.
    host->redTable[255 - index] = colour.red;
    host->greenTable[255 - index] = colour.green;
    host->blueTable[255 - index] = colour.blue;
  }
  return globals->result;
}

// Needs the handle that AllocateBuffers made with `resourcesSize` bytes. It moves the stream, so
// ReadStart has to seek to the image data afterwards.
int16_t ReadImageResources(TargaGlobals* globals) {
  if (SeekTo(globals, globals->resourcesOffset) != 0) return CannotReadIfFailed(globals);
  auto* block = static_cast<uint8_t*>(*globals->resourcesHandle);
  const auto size = static_cast<int32_t>(globals->resourcesSize);
  if (size <= kResourcePiece) {
    if (ReadBytes(globals, block, size) != 0) return CannotReadIfFailed(globals);
    return globals->result;
  }
  // A block of 600000 bytes is read as 262144, 262144 and 75712 bytes.
  for (int32_t done = 0; done < size; done += kResourcePiece) {
    const int32_t piece = size - done < kResourcePiece ? size - done : kResourcePiece;
    if (ReadBytes(globals, block + done, piece) != 0) return CannotReadIfFailed(globals);
  }
  return globals->result;
}

namespace {

// Image mode, planes and row bytes by image type and depth; the fault of a
// combination the module cannot deliver. A true-colour file's depth is the
// document's save depth even when the module does not deliver it.
Fault DescribeImage(TargaGlobals* globals, const tgaformat::Header& header) {
  HostFormatRecord* host = Host(globals);
  const uint32_t rowBytes = globals->fileRowBytes;
  if (globals->imageType == static_cast<uint8_t>(tgaformat::ImageType::TrueColor)) {
    TargaDocumentInfo* info = DocumentInfoOf(globals);
    info->saveDepthChosen = 0;
    info->saveDepth = globals->pixelDepth;
    host->imageMode = static_cast<int16_t>(tgaformat::HostMode::Rgb);
  }
  if (const Fault fault = tgaformat::CheckImageKind(header)) return fault;
  const tgaformat::HostMode mode = tgaformat::HostModeOf(header);
  host->imageMode = static_cast<int16_t>(mode);
  host->planeCount = static_cast<int16_t>(tgaformat::HostPlanesOf(header));
  host->rowStep = static_cast<int32_t>(rowBytes);
  switch (mode) {
    case tgaformat::HostMode::Indexed:
      break;
    case tgaformat::HostMode::Grayscale:
      host->bitsPerChannel = 8;
      break;
    case tgaformat::HostMode::Rgb:
      // 16-bit pixels reach the host as red, green, blue bytes.
      if (globals->pixelDepth == 16) host->rowStep = static_cast<int32_t>(rowBytes / 2 * 3);
      break;
  }
  return {};
}

// Tells the host how planes are interleaved in the pixel buffer. It must agree with what the row
// functions write there.
void SetPlaneLayout(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  if (host->imageMode != static_cast<int16_t>(tgaformat::HostMode::Rgb)) {
    host->lastPlane = 0;
    host->columnStep = 1;
    return;
  }
  host->planeStep = 1;
  // Expanded 16-bit pixels are already in red, green, blue order, so the planes map straight
  // through.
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
  // 24 and 32-bit pixels are delivered in the file's order of blue, green, red. The map makes up
  // for it: plane 0, red, is found at byte 2.
  host->planeMap[0] = 2;
  host->planeMap[1] = 1;
  host->planeMap[2] = 0;
}

}  // namespace

namespace {

// The stream on the host's file, and the file's length. False with `result`
// set when there is no stream or no length the module can read.
bool OpenFile(TargaGlobals* globals, TargaDocumentInfo* info) {
  globals->stream = StreamOpen(Host(globals)->dataFork, kStreamReading);
  if (globals->stream == nullptr) {
    Fail(globals, ResultCannotRead);
    return false;
  }
  info->fileSize = StreamSize(globals->stream);
  // A length the stream cannot tell (-1) is no file the module can read.
  if (info->fileSize < 0) {
    Fail(globals, ResultCannotRead);
    return false;
  }
  if (const Fault fault = tgaformat::CheckFileSize(static_cast<uint32_t>(info->fileSize))) {
    Fail(globals, fault);
    return false;
  }
  return true;
}

// The footer, the developer directory, the header and the colour map, each
// checked where the module reads it; the picture described to the host and
// `bytesLeft` set to the image data's bytes. False with `result` set.
bool ReadAreas(TargaGlobals* globals, tgaformat::Header* header) {
  const auto fileSize = static_cast<uint32_t>(DocumentInfoOf(globals)->fileSize);
  globals->bytesLeft = fileSize;
  globals->resourcesOffset = 0;
  globals->resourcesSize = 0;
  globals->developerTagCount = 0;
  if (ReadFooter(globals) != ResultOk) return false;
  TargaDocumentInfo* info = DocumentInfoOf(globals);
  if (globals->hasFooter && info->developerAreaBytes != 0 &&
      ReadDeveloperDirectory(globals) != ResultOk)
    return false;
  if (ReadHeader(globals, header) != ResultOk) return false;
  const tgaformat::Limit limit = tgaformat::LimitOf(fileSize, globals->hasFooter != 0);
  if (const Fault fault = tgaformat::CheckImageIdFits(*header, limit)) {
    Fail(globals, fault);
    return false;
  }
  if (const Fault fault = DescribeImage(globals, *header)) {
    Fail(globals, fault);
    return false;
  }
  if (globals->imageType == static_cast<uint8_t>(tgaformat::ImageType::ColorMapped) &&
      ReadColorMap(globals) != ResultOk)
    return false;
  if (const Fault fault = tgaformat::CheckColorMapFits(*header, limit)) {
    Fail(globals, fault);
    return false;
  }
  // The footer's offsets, 0 for none (a file without a footer has neither).
  const uint32_t developer = info->developerDirOffset != kAbsent ? info->developerDirOffset : 0;
  const uint32_t extension = info->extensionOffset != kAbsent ? info->extensionOffset : 0;
  globals->bytesLeft = tgaformat::ImageDataAreaOf(*header, limit, developer, extension).bytes;
  return true;
}

// The batch, coded and row buffers and the image resources, and the stream
// at the image data. False with `result` set.
bool PrepareImageData(TargaGlobals* globals, TargaDocumentInfo* info) {
  HostFormatRecord* host = Host(globals);
  if (globals->isRunLength) {
    info->imageDataBytes = globals->bytesLeft;
    // One row and the rest of a packet that runs past its end.
    globals->rowBufferSize =
        tgaformat::PixelBytes(globals->pixelDepth) * (tgaformat::kMaxPacketPixels - 1) +
        globals->fileRowBytes;
    globals->rowBufferFill = 0;
  } else {
    globals->rowBufferSize = 0;
  }
  if (AllocateBuffers(globals, static_cast<uint32_t>(host->rowStep)) != ResultOk) {
    FreeBuffers(globals);
    return false;
  }
  if (globals->resourcesSize != 0 && ReadImageResources(globals) != ResultOk) return false;
  if (SeekTo(globals, info->imageDataOffset) != 0) {
    Fail(globals, ResultCannotRead);
    return false;
  }
  return true;
}

// What the host reads until read continue: the resources, the resolution,
// the planes and the area; and where read continue starts.
void HandOver(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  host->imageResources = globals->resourcesHandle;
  host->imageResourcesSize = static_cast<int32_t>(globals->resourcesSize);
  host->horizontalResolution = kResolution72;
  host->verticalResolution = kResolution72;
  SetPlaneLayout(globals);
  host->areaLeft = 0;
  host->areaRight = host->imageColumns;
  host->firstPlane = 0;
  globals->rowsDone = 0;
  globals->bottomUp = tgaformat::StoredTopDown(globals->imageDescriptor) ? 0 : 1;
  globals->rightToLeft = tgaformat::StoredRightToLeft(globals->imageDescriptor) ? 1 : 0;
  globals->codedPos = globals->codedSize;
}

}  // namespace

void ReadStart(TargaGlobals* globals) {
  HostFormatRecord* host = Host(globals);
  host->pixelData = nullptr;
  if (host->documentInfo == nullptr && CreateDocumentInfo(globals) != ResultOk) return;
  if (!OpenFile(globals, DocumentInfoOf(globals))) return;
  tgaformat::Header header{};
  if (!ReadAreas(globals, &header)) return;
  if (const Fault fault =
          tgaformat::CheckHostMode(static_cast<tgaformat::HostMode>(host->imageMode),
                                   static_cast<uint16_t>(host->hostModes))) {
    Fail(globals, fault);
    return;
  }
  if (!PrepareImageData(globals, DocumentInfoOf(globals))) return;
  HandOver(globals);
}

// Works after a start that failed part way, since it tests the stream and the handle before using
// them.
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
  // Must come last: it clears `resourcesHandle`, which the test above compares with the host's
  // copy.
  FreeBuffers(globals);
}

int16_t RefillCodedBuffer(TargaGlobals* globals) {
  // This is also how running out of data is reported: callers that meet a short tail call in here
  // for the error.
  if (globals->bytesLeft == 0) return Fail(globals, ResultCannotRead);
  const uint32_t count =
      globals->bytesLeft < globals->codedSize ? globals->bytesLeft : globals->codedSize;
  // A failed read keeps the stream's code in `result`: the library's (an I/O
  // error, say), or cannot-read where the file ended before its measured length.
  if (ReadBytes(globals, globals->codedBuffer, static_cast<int32_t>(count)) != 0)
    return globals->result;
  globals->bytesLeft -= count;
  // Shrinks to what was read, so the readers' end tests do not count stale bytes beyond it.
  globals->codedSize = count;
  globals->codedPos = 0;
  return globals->result;
}

void ConvertRow(TargaGlobals* globals, uint8_t* hostRow) {
  targa::ConvertRowPixels(globals->rowBuffer, hostRow, globals->fileRowBytes, globals->pixelDepth,
                          HostIndexed(globals), false);
}

void ConvertRowReversed(TargaGlobals* globals, uint8_t* hostRow) {
  targa::ConvertRowPixels(globals->rowBuffer, hostRow, globals->fileRowBytes, globals->pixelDepth,
                          HostIndexed(globals), true);
}

void DecodeRunLengthRow(TargaGlobals* globals, uint8_t* hostRow) {
  const unsigned b = tgaformat::PixelBytes(globals->pixelDepth);
  const uint32_t rowBytes = globals->fileRowBytes;
  // Where the file's bytes already are the host's (grayscale, 24 and 32 bits)
  // or their complements are (indexed), left to right, decode straight into
  // the host row, complementing on the way for indexed images; the row buffer
  // then only holds what runs past the row's end.
  const bool indexed = HostIndexed(globals);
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

// When TakeCoded returns null it has already set `result`, so the host row is left alone and
// ReadContinue sees the error.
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
                            HostIndexed(globals), true);
}

// Reads a whole batch from the stream into the host's pixels, bypassing the coded buffer. An image
// must therefore not mix this with TakeCoded, whose refill would already have taken the bytes.
void ReadRawRows(TargaGlobals* globals, uint8_t* firstRow) {
  // For bottom-up files `firstRow` is the last row of the batch, and a negative step walks towards
  // its top.
  const int32_t step = globals->bottomUp ? -Host(globals)->rowStep : Host(globals)->rowStep;
  const uint32_t rowBytes = globals->fileRowBytes;
  uint8_t* row = firstRow;
  // Top-down rows lie in the batch as in the file: the batch's rows in one
  // read, which reads the stream's whole buffers straight into the batch
  // (the same reads of the file, one copy fewer). Row by row otherwise, and
  // where the file ends inside the batch.
  const uint32_t batchBytes = rowBytes * static_cast<uint16_t>(globals->rowsThisBatch);
  // The step equals the row length only for top-down files, where rows lie without gaps in file
  // order.
  if (step == static_cast<int32_t>(rowBytes) && globals->rowsThisBatch > 1 &&
      globals->bytesLeft >= batchBytes) {
    // A failed read leaves the stream's code in `result`.
    if (ReadBytes(globals, row, static_cast<int32_t>(batchBytes)) != 0) return;
    globals->bytesLeft -= batchBytes;
    globals->rowsDone = static_cast<int16_t>(globals->rowsDone + globals->rowsThisBatch);
    HostProgress(globals);
    return;
  }
  for (int16_t i = 0; i < globals->rowsThisBatch; ++i) {
    // A short file: report the end rather than hand over bytes it lacks.
    if (globals->bytesLeft < rowBytes) {
      // `rowsDone` is not advanced for a batch that breaks off, and ReadContinue returns before
      // handing it to the host.
      Fail(globals, ResultCannotRead);
      return;
    }
    // A failed read leaves the stream's code in `result`.
    if (ReadBytes(globals, row, static_cast<int32_t>(rowBytes)) != 0) return;
    globals->bytesLeft -= rowBytes;
    row += step;
  }
  // The whole batch is counted here, so ReadContinue must not count these rows again.
  globals->rowsDone = static_cast<int16_t>(globals->rowsDone + globals->rowsThisBatch);
  HostProgress(globals);
}

namespace {

// Wide 8-bit run-length rows decode faster with a scratch block: one more
// buffer of the host's, once per read. Without it (the host has none to
// give) they decode all the same.
void AllocateDecodeScratch(TargaGlobals* globals) {
  if (!globals->isRunLength || globals->scratchBufferId != 0 ||
      !targa::DecodeScratchHelps(tgaformat::PixelBytes(globals->pixelDepth), globals->fileRowBytes))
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
      } else if (HostIndexed(globals)) {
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
