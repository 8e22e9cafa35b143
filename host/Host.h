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
#include "plugin/frame/ScriptingParameters.h"

namespace tgahost {

using EntryPoint = void (*)(int16_t selector, void* record, intptr_t* dataSlot,
                            int16_t* resultWord);

// What a module's property list declares.
struct Declaration {
  std::string name;
  std::string entryPoint;
  uint16_t modes = 0;  // bit m set: image mode m is supported
  std::vector<std::string> readExtensions;
  std::vector<std::string> writeExtensions;
  int maxRows = 0;
  int maxColumns = 0;
};

// Reads a property list ("PIPL" resource); false with `error` set when it is
// malformed or is not a file-format plug-in's.
bool ParsePropertyList(const uint8_t* bytes, size_t size, Declaration* out, std::string* error);

// A loaded module, found through its property list as an editor finds it.
class Module {
 public:
  static std::unique_ptr<Module> Load(const std::string& path, std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  EntryPoint entry() const { return entry_; }
  const std::string& path() const { return path_; }
  const std::string& entryName() const { return declaration_.entryPoint; }
  const Declaration& declaration() const { return declaration_; }
  // A resource of the module by type and id, or {nullptr, 0}.
  std::pair<const uint8_t*, size_t> Resource(uint32_t type, int16_t id) const;

 private:
  Module() = default;
  void* library_ = nullptr;
  EntryPoint entry_ = nullptr;
  std::string path_;
  Declaration declaration_;
  const void* (*resources_)(uint32_t, int16_t, uint32_t*) = nullptr;
};

// The host's scripting parameters: keys with typed values, the dialog mode
// and the recording mode, behind the read and write procedure tables.
class ScriptingStore {
 public:
  struct Entry {
    uint32_t key;
    bool isBoolean;
    int32_t value;
  };
  ScriptingStore();
  ScriptingParameters* parameters() { return &params_; }
  std::vector<Entry> entries;   // what a save reads
  std::vector<Entry> recorded;  // what the last write finish recorded
  uint16_t& dialogMode() { return params_.dialogMode; }
  uint16_t& recordingMode() { return params_.recordingMode; }
  int16_t failReadAt = 0;   // the Nth read of a value fails with this code (-1)
  int16_t failWriteAt = 0;  // the Nth write of a value fails
  int reads = 0;
  int writes = 0;

 private:
  friend struct ScriptingCallbacks;
  ScriptingParameters params_{};
  ReadDescriptorProcs readProcs_{};
  WriteDescriptorProcs writeProcs_{};
  size_t cursor_ = 0;
  std::vector<Entry> writing_;
};

// The directory of the running program, where the module normally lies.
std::string ProgramDirectory();
// The module to load: $TARGA_MODULE, else Targa.so (Targa.dll) beside the
// program.
std::string DefaultModulePath();

// What the module's file routines take for an open descriptor: the descriptor
// itself on Linux, the file handle behind it on Windows.
uint32_t FileReference(int fd);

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
  std::vector<uint8_t> imageResources;  // taken after read start; given to a save
  bool hasImageResources = false;
  OwnedHandle documentInfo;  // kept with the document, as an editor keeps it
  uint32_t horizontalResolution = 0;
};

struct Faults {
  int failHandleAt = 0;             // the Nth handle asked for is refused (1 = the next)
  int failBufferAt = 0;             // the Nth buffer allocation is refused
  bool failExpressDialogs = false;  // the dialog suite is refused
  int failWriteAt = 0;              // the Nth file write from now on fails
  int failReadAt = 0;               // the Nth file read of an open fails (an I/O error)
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

  // Saves `doc` to an open, empty descriptor: the options steps (with the
  // scripting store when one is given), the estimate and the write.
  int16_t Save(int fd, Document* doc, ScriptingStore* scripting);
  // The size the estimate reported for the last save.
  uint32_t estimatedSize() const { return estimatedSize_; }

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
  int16_t ExchangeBatch(Document* doc, bool intoDocument);
  uint32_t estimatedSize_ = 0;
  Document* writing_ = nullptr;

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
