// TargaDocumentInfo: where the areas of a file lie and the save options. The
// module creates it in a handle (read start or options start, when the host's
// `documentInfo` is 0); the host keeps that handle with the document and hands
// it back on every later open or save of the same document. The layout is
// fixed: hosts store it with their documents.
#pragma once

#include <cstdint>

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
