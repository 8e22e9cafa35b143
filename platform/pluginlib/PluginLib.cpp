// The PLUGIN utility library: file and memory routines over POSIX descriptors,
// and the express-dialog bracket over the host's suite services.
#define PLUGINLIB_BUILD 1
#include "PluginLib.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "plugin/frame/HostFormatRecord.h"

namespace {

int32_t gWriteFaultCountdown = 0;
const void* gExpressDialogSuite = nullptr;
constexpr char kExpressDialogSuite[] = "QVL Dialog Suite";
constexpr int32_t kExpressDialogSuiteVersion = 3;

}  // namespace

extern "C" {

void* NewPtr(int32_t size) {
  if (size < 0) return nullptr;
  return std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
}

void* NewPtrClear(int32_t size) {
  if (size < 0) return nullptr;
  return std::calloc(size == 0 ? 1 : static_cast<size_t>(size), 1);
}

void DisposePtr(void* block) { std::free(block); }

void BlockMoveData(const void* source, void* destination, int32_t count) {
  if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}

int16_t SetFPos(uint32_t file, int16_t positionMode, int32_t offset) {
  if (positionMode != 0 || offset < 0) return PluginLibBadPosition;
  if (lseek(static_cast<int>(file), offset, SEEK_SET) < 0) return PluginLibIoError;
  return 0;
}

int16_t FSRead(uint32_t file, int32_t* count, void* buffer) {
  const int32_t wanted = *count > 0 ? *count : 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  int16_t result = 0;
  while (got < wanted) {
    const ssize_t n = read(static_cast<int>(file), out + got, static_cast<size_t>(wanted - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = PluginLibIoError;
    if (n <= 0) break;
    got += static_cast<int32_t>(n);
  }
  // Never leave bytes of an earlier buffer where the file has none.
  if (got < wanted) std::memset(out + got, 0, static_cast<size_t>(wanted - got));
  *count = got;
  if (result == 0 && got < wanted) result = -39;  // end of file
  return result;
}

int16_t FSWrite(uint32_t file, int32_t* count, const void* buffer) {
  if (gWriteFaultCountdown > 0 && --gWriteFaultCountdown == 0) {
    *count = 0;
    return PluginLibDiskFull;
  }
  const int32_t wanted = *count > 0 ? *count : 0;
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < wanted) {
    const ssize_t n = write(static_cast<int>(file), in + done, static_cast<size_t>(wanted - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *count = done;
      return errno == ENOSPC ? PluginLibDiskFull : PluginLibIoError;
    }
    done += static_cast<int32_t>(n);
  }
  *count = done;
  return 0;
}

int16_t GetEOF(uint32_t file, int32_t* length) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return PluginLibIoError;
  if (st.st_size > INT32_MAX) return PluginLibBadPosition;
  *length = static_cast<int32_t>(st.st_size);
  return 0;
}

int32_t InitializePIExpressDialogs(void* suiteServices) {
  auto* services = static_cast<HostSuiteServices*>(suiteServices);
  if (services == nullptr || services->acquireSuite == nullptr) return 1;
  if (gExpressDialogSuite != nullptr) return 0;
  const void* suite = nullptr;
  if (services->acquireSuite(kExpressDialogSuite, kExpressDialogSuiteVersion, &suite) != 0 ||
      suite == nullptr)
    return 1;
  gExpressDialogSuite = suite;
  return 0;
}

void DeinitializePIExpressDialogs(void* suiteServices) {
  auto* services = static_cast<HostSuiteServices*>(suiteServices);
  if (gExpressDialogSuite == nullptr) return;
  if (services != nullptr && services->releaseSuite != nullptr)
    services->releaseSuite(kExpressDialogSuite, kExpressDialogSuiteVersion);
  gExpressDialogSuite = nullptr;
}

void PluginLibFailWriteAt(int32_t nth) { gWriteFaultCountdown = nth > 0 ? nth : 0; }

}  // extern "C"
