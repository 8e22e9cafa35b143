// TargaDocumentInfo: where the areas of a file lie and the save options. The
// host keeps it with the document in a handle the module creates.
#pragma once

#include <cstdint>

#include "plugin/frame/TargaGlobals.h"

constexpr uint32_t kAbsent = 0xFFFFFFFFu;  // -1: the area is not in the file

struct TargaDocumentInfo {
  int32_t fileSize;
  uint32_t imageIdOffset;
  uint32_t colorMapOffset;
  uint32_t imageDataOffset;
  uint32_t developerDirOffset;
  uint32_t extensionOffset;
  uint32_t footerOffset;
  uint8_t imageIdLength;
  uint32_t colorMapBytes;
  uint32_t imageDataBytes;
  uint32_t developerAreaBytes;
  uint32_t extensionAreaBytes;
  uint8_t saveDepthChosen;
  uint8_t saveDepth;
  uint8_t saveCompressed;
};

// The document info through the host's handle, read afresh; 0 when the host
// holds none.
inline TargaDocumentInfo* DocumentInfoOf(TargaGlobals* globals) {
  Handle handle = Host(globals)->documentInfo;
  return handle == nullptr ? nullptr : static_cast<TargaDocumentInfo*>(*handle);
}

int16_t CreateDocumentInfo(TargaGlobals* globals);
int16_t AllocateBuffers(TargaGlobals* globals, uint32_t rowBytes);
void FreeBuffers(TargaGlobals* globals);
