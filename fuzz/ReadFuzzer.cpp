// The whole read path in one process: the substitute host loads the module and
// opens the input as a file. The first two bytes choose host settings.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/MemoryFile.h"
#include "host/Host.h"

namespace {

tgahost::Module* LoadedModule() {
  static tgahost::Module* module = [] {
    std::string error;
    auto m = tgahost::Module::Load(tgahost::DefaultModulePath(), &error);
    if (!m) {
      std::fprintf(stderr, "fuzz: %s\n", error.c_str());
      std::abort();
    }
    return m.release();
  }();
  return module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t settings = data[0];
  const uint8_t faults = data[1];
  data += 2;
  size -= 2;
  const int fd = fuzz::MemoryFile("fuzz.tga", data, size, nullptr);
  if (fd < 0) return 0;
  tgahost::Host host(*LoadedModule());
  host.record().hostModes = static_cast<int16_t>((settings & 0x0F) << 0);
  if (settings & 0x80) host.record().hostModes = (1 << 1) | (1 << 2) | (1 << 3);
  host.limits.maxPixels = uint64_t{1} << 22;  // keep each input quick
  host.limits.checkFileHolds = (settings & 0x40) == 0;
  if (faults & 0x80) host.faults.failBufferAt = 1 + (faults & 3);
  if (faults & 0x40) host.faults.failHandleAt = 1 + ((faults >> 2) & 3);
  int rows = 0;
  if (settings & 0x20) host.abortHook = [&rows] { return ++rows > 40; };
  tgahost::Document doc;
  host.Open(fd, &doc);
  close(fd);
  if (host.liveBuffers() != 0) std::abort();  // a buffer outlived read finish
  return 0;
}
