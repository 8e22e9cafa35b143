// The command's own reading of a TGA file, as info and check do it: the
// facts, the walk of the image data, the structure check, the reason for a
// refusal and both reports, on the input as a file. The first two bytes of
// the read fuzzer's seeds (its host settings) are skipped here.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz/MemoryFile.h"
#include "inspect/FileFacts.h"
#include "inspect/ImageScan.h"
#include "inspect/InfoReport.h"
#include "inspect/Refusals.h"
#include "inspect/StructureCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  data += 2;
  size -= 2;
  size_t done = 0;
  const int fd = fuzz::MemoryFile("inspect.tga", data, size, &done);
  if (fd < 0) return 0;
  tgacli::FileReader reader(fd, done);
  tgacli::InfoReport report;
  report.facts.kind = tgacli::InputKind::File;
  if (!tgacli::ReadFacts(reader, &report.facts)) std::abort();  // every read lies inside
  report.scan = tgacli::ScanImage(reader, report.facts);
  const tgacli::StructureReport check = tgacli::CheckStructure(reader, report.facts, report.scan);
  report.result = check.refusal.code;
  report.reason = check.refusal.reason;
  if (tgacli::InfoText(report, true).empty() || tgacli::InfoJson(report).empty()) std::abort();
  if (reader.failed()) std::abort();
  if (report.scan.scanned && report.scan.pixelsFound > report.scan.pixelsNeeded) std::abort();
  close(fd);
  return 0;
}
