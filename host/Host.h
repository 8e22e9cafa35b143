// tgahost: a substitute host that loads the module as an editor would, lays
// out the parameter block, serves handles, buffers, progress, abort and suites,
// and drives the open and save sequences between a file and a Document.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/BufferPool.h"
#include "host/Document.h"
#include "host/FileAccess.h"
#include "host/Module.h"
#include "host/OpenLimits.h"
#include "host/ScriptingStore.h"
#include "interface/HostFormatRecord.h"

namespace tgahost {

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
  // Threads beside the calling one that fault a new picture's pages in while
  // the module fills it (host/PageToucher.h); 0: none.
  unsigned touchThreads = 0;
  std::function<bool()> abortHook;
  std::function<void(int32_t, int32_t)> progressHook;
  // Runs inside advanceStateProc after the batch was taken (tests use it).
  std::function<int16_t(HostFormatRecord&)> advanceHook;
  // When set, an open hands each batch the module delivers to this instead of
  // copying it into the document, and gives the document no pixels: the
  // module's whole verdict on a file, in memory bounded by its own buffers,
  // for a caller that does not want the picture.
  std::function<int16_t(const HostFormatRecord&)> batchSink;
  // Runs after the options steps of a save succeeded, with the document info
  // they settled in the record: a host keeps the save options of grayscale and
  // indexed pictures there, which have no options of their own.
  std::function<int16_t(HostFormatRecord&)> optionsHook;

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
  uint32_t estimatedSize_ = 0;
  Document* writing_ = nullptr;

  Module& module_;
  std::unique_ptr<HostFormatRecord> record_;
  HostAboutRecord about_{};
  HostBufferProcs bufferProcs_{};
  HostSuiteServices suiteServices_{};
  HostPlatformData platform_{};
  intptr_t dataSlot_ = 0;
  std::unique_ptr<BufferPool> buffers_;
  Document* reading_ = nullptr;
};

}  // namespace tgahost
