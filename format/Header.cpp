/*
 * Converts the header between its 18 bytes and its fields without judging any value. The two
 * functions mirror each other, so an offset changed in one must change in the other.
 */
#include "format/Header.h"

namespace tgaformat {

Header ParseHeader(const uint8_t b[kHeaderBytes]) {
  // Starts uninitialised; each field is assigned below, and a new one must be too.
  Header h;
  h.idLength = b[0];
  h.colorMapType = b[1];
  h.imageType = b[2];
  h.colorMapFirst = ReadLe16(b + 3);
  h.colorMapLength = ReadLe16(b + 5);
  h.colorMapEntrySize = b[7];
  h.xOrigin = ReadLe16(b + 8);
  h.yOrigin = ReadLe16(b + 10);
  h.width = ReadLe16(b + 12);
  h.height = ReadLe16(b + 14);
  h.pixelDepth = b[16];
  h.imageDescriptor = b[17];
  return h;
}

void HeaderBytes(const Header& h, uint8_t b[kHeaderBytes]) {
  b[0] = h.idLength;
  b[1] = h.colorMapType;
  b[2] = h.imageType;
  WriteLe16(b + 3, h.colorMapFirst);
  WriteLe16(b + 5, h.colorMapLength);
  b[7] = h.colorMapEntrySize;
  WriteLe16(b + 8, h.xOrigin);
  WriteLe16(b + 10, h.yOrigin);
  WriteLe16(b + 12, h.width);
  WriteLe16(b + 14, h.height);
  b[16] = h.pixelDepth;
  b[17] = h.imageDescriptor;
}

}  // namespace tgaformat
