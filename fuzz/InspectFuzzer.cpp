// The command's own reading of a TGA file, as info and check do it (ReadTga:
// the facts, the walk of the image data and the module's first fault in
// words), then the structure check and both reports, on the input as a file;
// and the reading an open makes after the module's result. The first two
// bytes of the read fuzzer's seeds (its host settings) are skipped here.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz/MemoryFile.h"
#include "inspect/InfoReport.h"
#include "inspect/Reading.h"
#include "inspect/StructureCheck.h"
#include "interface/Results.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  data += 2;
  size -= 2;
  size_t done = 0;
  const int fd = fuzz::MemoryFile("inspect.tga", data, size, &done);
  if (fd < 0) return 0;
  tgacli::FileReader reader(fd, done);
  const tgacli::TgaReading reading = tgacli::ReadTga(reader);
  if (reading.failed) std::abort();  // every read lies inside
  const tgacli::StructureReport check = tgacli::CheckStructure(reader, reading);
  tgacli::InfoReport report;
  report.facts = reading.facts;
  report.scan = reading.scan;
  report.result = check.refusal.code;
  report.reason = check.refusal.reason;
  if (tgacli::InfoText(report, true).empty() || tgacli::InfoJsonValue(report).Dump().empty())
    std::abort();
  if (reader.failed()) std::abort();
  if (report.scan.scanned && report.scan.pixelsFound > report.scan.pixelsNeeded) std::abort();
  // A refusal is named with a sentence, and with the code format/'s fault has.
  if ((reading.refusal.code == 0) != reading.refusal.reason.empty()) std::abort();
  // After an open, the reading names the same refusal, and walks only where
  // it must.
  for (const int16_t result : {ResultOk, reading.refusal.code, ResultMemoryFull}) {
    tgacli::FileReader again(fd, done);
    const tgacli::TgaReading after = tgacli::ReadTga(again, &result);
    if (after.failed) std::abort();
    if (result == reading.refusal.code && result != ResultOk &&
        after.refusal.reason != reading.refusal.reason)
      std::abort();
  }
  close(fd);
  return 0;
}
