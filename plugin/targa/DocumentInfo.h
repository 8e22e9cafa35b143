// The module's access to the document record the host keeps, and the buffer
// operations shared by reading and writing.
#pragma once

#include <cstdint>

#include "interface/TargaDocumentInfo.h"
#include "plugin/frame/TargaGlobals.h"

// The document info through the host's handle, read afresh; 0 when the host
// holds none.
inline TargaDocumentInfo* DocumentInfoOf(TargaGlobals* globals) {
  Handle handle = Host(globals)->documentInfo;
  return handle == nullptr ? nullptr : static_cast<TargaDocumentInfo*>(*handle);
}

// The host's image-resource block moves between its handle and the file in
// one transfer up to this size, and in pieces of it beyond.
constexpr int32_t kResourcePiece = 262144;

int16_t CreateDocumentInfo(TargaGlobals* globals);
int16_t AllocateBuffers(TargaGlobals* globals, uint32_t rowBytes);
void FreeBuffers(TargaGlobals* globals);
