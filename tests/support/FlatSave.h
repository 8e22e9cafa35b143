// A small flat RGB picture saved through a host with no scripting record, so
// that the module's options dialog decides how it is written.
#pragma once

#include "host/Host.h"
#include "support/TgaBuilder.h"

namespace tgatest {

// Saves a 7 x 5 picture of `planes` planes; the file's bytes in `file`.
inline int16_t SaveFlatRgb(tgahost::Host& host, int planes, Bytes* file) {
  tgahost::Document doc;
  doc.mode = 3;
  doc.rows = 5;
  doc.columns = 7;
  doc.planes = planes;
  doc.pixels.assign(size_t(5) * 7 * planes, 0x5A);
  TempFile out(Bytes{});
  const int fd = open(out.path().c_str(), O_RDWR | O_TRUNC | O_BINARY);
  const int16_t result = host.Save(fd, &doc, nullptr);
  close(fd);
  *file = ReadFileBytes(out.path());
  return result;
}

}  // namespace tgatest
