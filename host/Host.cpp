// The host's side of the module's calls: the record and its procedures, and
// the open and save sequences.
#include "host/Host.h"

#include <cstring>
#include <new>

#include "host/BatchExchange.h"
#include "host/PageToucher.h"
#include "interface/Results.h"
#include "platform/pluginlib/PluginLib.h"

namespace tgahost {

namespace {

// The host whose call is running; the module calls back on the same thread.
thread_local Host* gCurrent = nullptr;
constexpr int16_t kHostMemFull = -108;
const int kSuiteToken = 0;

}  // namespace

// The procedures the module calls back; each finds its host through gCurrent.
struct HostCallbacks {
  static uint8_t Abort() {
    Host* h = gCurrent;
    return h->abortHook && h->abortHook() ? 1 : 0;
  }
  static void Progress(int32_t done, int32_t total) {
    Host* h = gCurrent;
    ++h->progressCalls;
    if (h->progressHook) h->progressHook(static_cast<int16_t>(done), static_cast<int16_t>(total));
  }
  static int16_t Advance() {
    Host* h = gCurrent;
    ++h->advanceCalls;
    int16_t code = h->writing_                   ? ExchangeBatch(*h->record_, h->writing_, false)
                   : h->reading_ && h->batchSink ? h->batchSink(*h->record_)
                                                 : ExchangeBatch(*h->record_, h->reading_, true);
    if (code == 0 && h->advanceHook) code = h->advanceHook(*h->record_);
    return code;
  }
  static Handle NewHandle(int32_t size) { return gCurrent->NewHandle(size); }
  static void DisposeHandle(Handle handle) { gCurrent->DisposeHandle(handle); }
  static int16_t AllocateBuffer(int32_t size, uint32_t* id) {
    Host* h = gCurrent;
    ++h->buffersAsked;
    if (h->faults.failBufferAt != 0 && h->buffersAsked == h->faults.failBufferAt)
      return kHostMemFull;
    if (size < 0) return kHostMemFull;
    return h->buffers_->Allocate(static_cast<size_t>(size), id) ? 0 : kHostMemFull;
  }
  static void* LockBuffer(uint32_t id, uint8_t) { return gCurrent->buffers_->Lock(id); }
  static void FreeBuffer(uint32_t id) { gCurrent->buffers_->Free(id); }
  static int32_t AcquireSuite(const char* name, int32_t version, const void** suite) {
    Host* h = gCurrent;
    h->suiteCalls.push_back({true, name, version});
    const bool refused =
        (h->faults.failExpressDialogs && std::strcmp(name, "QVL Dialog Suite") == 0) ||
        (!h->faults.refuseSuite.empty() && h->faults.refuseSuite == name);
    if (refused) {
      *suite = nullptr;
      return -1;
    }
    *suite = &kSuiteToken;
    return 0;
  }
  static int32_t ReleaseSuite(const char* name, int32_t version) {
    gCurrent->suiteCalls.push_back({false, name, version});
    return 0;
  }
};

Host::Host(Module& module)
    : module_(module), record_(new HostFormatRecord()), buffers_(new BufferPool()) {
  bufferProcs_.allocateProc = HostCallbacks::AllocateBuffer;
  bufferProcs_.lockProc = HostCallbacks::LockBuffer;
  bufferProcs_.freeProc = HostCallbacks::FreeBuffer;
  suiteServices_.acquireSuite = HostCallbacks::AcquireSuite;
  suiteServices_.releaseSuite = HostCallbacks::ReleaseSuite;
  HostFormatRecord& r = *record_;
  r.abortProc = HostCallbacks::Abort;
  r.progressProc = HostCallbacks::Progress;
  r.advanceStateProc = HostCallbacks::Advance;
  r.newHandleProc = HostCallbacks::NewHandle;
  r.disposeHandleProc = HostCallbacks::DisposeHandle;
  r.bufferProcs = &bufferProcs_;
  r.suiteServices = &suiteServices_;
  r.platformWindow = &platform_;
  r.hostModes = (1 << 1) | (1 << 2) | (1 << 3);
  r.planeMap[3] = 3;
  about_.platformWindow = &platform_;
  about_.suiteServices = &suiteServices_;
}

Host::~Host() {
  // The globals handle is the host's to free.
  if (dataSlot_ != 0) HandleDeleter()(reinterpret_cast<Handle>(dataSlot_));
}

int Host::liveHandles() { return LiveHostHandles(); }
int Host::liveBuffers() const { return buffers_->live(); }

Handle Host::NewHandle(int32_t size) {
  ++handlesAsked;
  if (faults.failHandleAt != 0 && handlesAsked == faults.failHandleAt) return nullptr;
  return NewHostHandle(size);
}

void Host::DisposeHandle(Handle handle) { HandleDeleter()(handle); }

int16_t Host::Call(int16_t selector, int16_t preset) {
  Host* previous = gCurrent;
  gCurrent = this;
  int16_t result = preset;
  void* record =
      selector == SelectorAbout ? static_cast<void*>(&about_) : static_cast<void*>(record_.get());
  module_.entry()(selector, record, &dataSlot_, &result);
  gCurrent = previous;
  return result;
}

int16_t Host::Save(int fd, Document* doc, ScriptingStore* scripting) {
  HostFormatRecord& r = *record_;
  r.dataFork = FileReference(fd);
  r.imageMode = doc->mode;
  r.imageRows = static_cast<int16_t>(doc->rows);
  r.imageColumns = static_cast<int16_t>(doc->columns);
  r.planeCount = static_cast<int16_t>(doc->planes);
  for (int16_t p = 0; p < 4; ++p) r.planeMap[p] = p;
  r.planeStep = 1;
  std::memcpy(r.redTable, doc->red, 256);
  std::memcpy(r.greenTable, doc->green, 256);
  std::memcpy(r.blueTable, doc->blue, 256);
  r.documentInfo = doc->documentInfo.get();
  // The image-resource block goes into a handle of the host's for the save.
  OwnedHandle resources;
  if (doc->hasImageResources) {
    resources.reset(NewHandle(static_cast<int32_t>(doc->imageResources.size())));
    if (!resources) return ResultMemoryFull;
    if (!doc->imageResources.empty())
      std::memcpy(*resources, doc->imageResources.data(), doc->imageResources.size());
  }
  r.imageResources = resources.get();
  r.imageResourcesSize = static_cast<int32_t>(doc->imageResources.size());
  int slot = -1;
  if (scripting != nullptr) {
    slot = AttachScriptingStore(scripting);
    if (slot < 0) return ResultBadParameters;
    r.scriptingParameters = scripting->parameters();
  } else {
    r.scriptingParameters = nullptr;
  }

  // A write fault counts the file's writes across the whole save.
  PluginLibFailWriteAt(faults.failWriteAt);
  int16_t result = Call(SelectorOptionsPrepare);
  if (result == 0) result = Call(SelectorOptionsStart);
  if (result == 0) result = Call(SelectorOptionsContinue);
  if (result == 0) result = Call(SelectorOptionsFinish);
  // The options steps may have made the document info: the document keeps it.
  if (r.documentInfo != doc->documentInfo.get()) {
    (void)doc->documentInfo.release();
    doc->documentInfo.reset(r.documentInfo);
  }
  if (result == 0 && optionsHook) result = optionsHook(r);
  if (result == 0) result = Call(SelectorEstimatePrepare);
  if (result == 0) result = Call(SelectorEstimateStart);
  if (result == 0) result = Call(SelectorEstimateContinue);
  if (result == 0) result = Call(SelectorEstimateFinish);
  estimatedSize_ = r.sizeEstimateLow;
  if (result == 0) result = Call(SelectorWritePrepare);
  if (result == 0) {
    writing_ = doc;
    result = Call(SelectorWriteStart);
    // The first batch, as write start described it.
    if (result == 0) result = ExchangeBatch(r, doc, false);
    if (result == 0) result = Call(SelectorWriteContinue);
    writing_ = nullptr;
    // Write finish ends every write that started, whatever happened.
    const int16_t finish = Call(SelectorWriteFinish);
    if (result == 0) result = finish;
  }
  PluginLibFailWriteAt(0);
  DetachScriptingStore(slot);
  r.scriptingParameters = nullptr;
  r.imageResources = nullptr;
  r.imageResourcesSize = 0;
  r.documentInfo = nullptr;
  return result;
}

namespace {

// The record for an open: the file, the document's info, no resources yet;
// the identity plane map, which one-plane pictures find (the module sets the
// map only for RGB).
void PrepareOpen(HostFormatRecord& r, int fd, Document* doc) {
  r.dataFork = FileReference(fd);
  r.documentInfo = doc->documentInfo.get();
  r.imageResources = nullptr;
  r.imageResourcesSize = 0;
  for (int16_t p = 0; p < 4; ++p) r.planeMap[p] = p;
  r.planeStep = 1;
}

// The picture read start described, once the file is known to hold it.
int16_t TakeDescription(const HostFormatRecord& r, int fd, uint64_t fileSize,
                        const OpenLimits& limits, Document* doc, std::string* hostError) {
  doc->mode = r.imageMode;
  doc->rows = r.imageRows;
  doc->columns = r.imageColumns;
  doc->planes = r.lastPlane - r.firstPlane + 1;
  doc->horizontalResolution = r.horizontalResolution;
  std::string why;
  if (FileCanHold(fd, fileSize, doc->rows, doc->columns, limits, &why)) return 0;
  if (hostError) *hostError = why;
  return ResultCannotRead;
}

// The colour tables, the image resources (the module's handle is ours to read
// until read continue) and room for the pixels, unless a sink takes them.
int16_t TakeTablesAndRoom(const HostFormatRecord& r, bool pixels, Document* doc,
                          std::string* hostError) {
  std::memcpy(doc->red, r.redTable, 256);
  std::memcpy(doc->green, r.greenTable, 256);
  std::memcpy(doc->blue, r.blueTable, 256);
  doc->hasImageResources = r.imageResources != nullptr;
  doc->imageResources.clear();
  if (r.imageResources != nullptr && r.imageResourcesSize > 0) {
    const auto* bytes = static_cast<const uint8_t*>(*r.imageResources);
    doc->imageResources.assign(bytes, bytes + r.imageResourcesSize);
  }
  // Every byte is written by the batches; a short file fails the open.
  doc->pixels.clear();
  const size_t bytes = static_cast<size_t>(doc->rows) * doc->columns * doc->planes;
  try {
    if (pixels) doc->pixels.resize(bytes);
  } catch (const std::bad_alloc&) {
    if (hostError)
      *hostError = "there is not enough memory for the " + std::to_string(doc->columns) + " x " +
                   std::to_string(doc->rows) + " picture (" + std::to_string(bytes >> 20) + " MiB)";
    return ResultMemoryFull;
  }
  return 0;
}

// The module says only that it could not read; the library knows why.
void NameReadError(int16_t result, std::string* hostError) {
  const int16_t readError = PluginLibTakeReadError();
  if (result != 0 && readError != 0 && hostError != nullptr && hostError->empty())
    *hostError = readError == PluginLibIoError
                     ? "the file could not be read: an I/O error"
                     : "the file could not be read (error " + std::to_string(readError) + ")";
}

}  // namespace

int16_t Host::Open(int fd, Document* doc, std::string* hostError) {
  HostFormatRecord& r = *record_;
  // The file as it was before the read; a file that changes while the module
  // reads it gives rows of two versions, or rows the file no longer has.
  const FileState before = StateOf(fd);
  if (!before.known) return ResultCannotRead;
  PrepareOpen(r, fd, doc);

  // Stopped before the open returns, while the document's pixels stand.
  PageToucher toucher;
  // A read fault counts the file's reads across the whole open.
  PluginLibTakeReadError();
  PluginLibFailReadAt(faults.failReadAt);
  int16_t result = Call(SelectorReadPrepare);
  if (result == 0) result = Call(SelectorReadStart);
  // The document info is the document's from here on, whatever follows.
  if (r.documentInfo != doc->documentInfo.get()) {
    (void)doc->documentInfo.release();
    doc->documentInfo.reset(r.documentInfo);
  }
  if (result == 0) result = TakeDescription(r, fd, before.size, limits, doc, hostError);
  if (result == 0) result = TakeTablesAndRoom(r, !batchSink, doc, hostError);
  if (result == 0 && !batchSink)
    toucher.Start(doc->pixels.data(), doc->pixels.size(), touchThreads);
  if (result == 0) {
    reading_ = doc;
    result = Call(SelectorReadContinue);
    reading_ = nullptr;
  }
  toucher.Finish();
  const int16_t finish = Call(SelectorReadFinish);
  if (result == 0) result = finish;
  PluginLibFailReadAt(0);
  if (result != ResultUserCanceled && Changed(before, StateOf(fd))) {
    result = ResultCannotRead;
    if (hostError) *hostError = "the file changed while it was read";
  }
  NameReadError(result, hostError);
  // The document holds its info now; the next document starts without one.
  r.documentInfo = nullptr;
  return result;
}

}  // namespace tgahost
