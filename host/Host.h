// tgahost: a substitute host that loads the module as an editor would, lays
// out the parameter block, serves handles, buffers, progress, abort and suites,
// and drives the open sequence into a Document.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/PixelBytes.h"
#include "plugin/frame/HostFormatRecord.h"

namespace tgahost {

using EntryPoint = void (*)(int16_t selector, void* record, intptr_t* dataSlot,
                            int16_t* resultWord);

// A loaded module and its entry point.
class Module {
 public:
  static std::unique_ptr<Module> Load(const std::string& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  EntryPoint entry() const { return entry_; }
  const std::string& path() const { return path_; }
  const std::string& entryName() const { return entryName_; }

 private:
  Module() = default;
  void* library_ = nullptr;
  EntryPoint entry_ = nullptr;
  std::string path_;
  std::string entryName_;
};

// The directory of the running program, where the module normally lies.
std::string ProgramDirectory();
// The module to load: $TARGA_MODULE, else Targa.so beside the program.
std::string DefaultModulePath();

// A handle block of the host: what the master pointer points at, and its size.
struct HandleDeleter {
  void operator()(Handle handle) const;
};
using OwnedHandle = std::unique_ptr<void*, HandleDeleter>;

// A picture as the host holds it: top-down rows, planes interleaved (gray or
// index; R, G, B; R, G, B, fourth plane).
struct Document {
  int16_t mode = 0;  // 1 grayscale, 2 indexed, 3 RGB
  int32_t rows = 0;
  int32_t columns = 0;
  int32_t planes = 0;
  PixelBytes pixels;
  uint8_t red[256] = {};
  uint8_t green[256] = {};
  uint8_t blue[256] = {};
  std::vector<uint8_t> imageResources;  // taken after read start
  bool hasImageResources = false;
  OwnedHandle documentInfo;  // kept with the document, as an editor keeps it
  uint32_t horizontalResolution = 0;
};

struct Faults {
  int failHandleAt = 0;             // the Nth handle asked for is refused (1 = the next)
  int failBufferAt = 0;             // the Nth buffer allocation is refused
  bool failExpressDialogs = false;  // the dialog suite is refused
  int failWriteAt = 0;              // the Nth file write from now on fails
  std::string refuseSuite;          // a suite name the host refuses
};

struct SuiteCall {
  bool acquire;
  std::string name;
  int32_t version;
};

// Checks a picture's size against what the file can hold before the host
// allocates it; a limit on pixels keeps a hostile file from exhausting memory.
struct OpenLimits {
  uint64_t maxPixels = uint64_t{1} << 28;
  bool checkFileHolds = true;  // off only to let tests meet a short file in the module
};

class Host {
 public:
  explicit Host(Module& module);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  HostFormatRecord& record() { return *record_; }
  HostAboutRecord& aboutRecord() { return about_; }
  intptr_t& dataSlot() { return dataSlot_; }

  // One call of the entry point with the format record (the about record for
  // selector 0); returns the result word. `resultWord` starts as `preset`.
  int16_t Call(int16_t selector, int16_t preset = 0);

  // Opens a TGA file on an open descriptor into `doc`: read prepare, start,
  // continue and finish. Returns the result code; `hostError` gets a sentence
  // when the host itself refused.
  int16_t Open(int fd, Document* doc, std::string* hostError = nullptr);

  Faults faults;
  OpenLimits limits;
  std::function<bool()> abortHook;
  std::function<void(int32_t, int32_t)> progressHook;
  // Runs inside advanceStateProc after the batch was taken (tests use it).
  std::function<int16_t(HostFormatRecord&)> advanceHook;

  std::vector<SuiteCall> suiteCalls;
  int handlesAsked = 0;
  int buffersAsked = 0;
  int advanceCalls = 0;
  int progressCalls = 0;
  static int liveHandles();
  int liveBuffers() const;

  // Handle service.
  Handle NewHandle(int32_t size);
  void DisposeHandle(Handle handle);

 private:
  friend struct HostCallbacks;
  int16_t TakeBatch();

  Module& module_;
  std::unique_ptr<HostFormatRecord> record_;
  HostAboutRecord about_{};
  HostBufferProcs bufferProcs_{};
  HostSuiteServices suiteServices_{};
  HostPlatformData platform_{};
  intptr_t dataSlot_ = 0;
  struct Buffers;
  std::unique_ptr<Buffers> buffers_;
  Document* reading_ = nullptr;
};

// Bytes per pixel the file stores and whether it is run-length encoded, taken
// by the host from the header itself, to bound what the file can hold.
bool FileCanHold(int fd, int64_t fileSize, int32_t rows, int32_t columns, const OpenLimits& limits,
                 std::string* why);

}  // namespace tgahost
