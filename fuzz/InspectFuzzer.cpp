// The command's own reading of a TGA file, as info and check do it: the
// facts, the walk of the image data, the structure check, the reason for a
// refusal and both reports, on the input as a file. The first two bytes of
// the read fuzzer's seeds (its host settings) are skipped here.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "host/cli/FileFacts.h"
#include "host/cli/ImageScan.h"
#include "host/cli/InfoReport.h"
#include "host/cli/Refusals.h"
#include "host/cli/StructureCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  data += 2;
  size -= 2;
  const int fd = memfd_create("inspect.tga", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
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
