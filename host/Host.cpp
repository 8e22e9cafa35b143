#include "host/Host.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "host/BatchCopy.h"
#include "host/Swizzle.h"
#include "platform/pluginlib/PluginLib.h"
#include "plugin/frame/Results.h"
#include "plugin/resources/Resources.h"

namespace tgahost {

namespace {

// The host whose call is running; the module calls back on the same thread.
thread_local Host* gCurrent = nullptr;
int gLiveHandles = 0;
constexpr int16_t kHostMemFull = -108;
const int kSuiteToken = 0;

struct HandleBlock {
  void* master;  // must be first: the handle is the block's address
  int32_t size;
};

}  // namespace

void HandleDeleter::operator()(Handle handle) const {
  if (handle == nullptr) return;
  auto* block = reinterpret_cast<HandleBlock*>(handle);
  std::free(block->master);
  delete block;
  --gLiveHandles;
}

namespace {

uint32_t Le16At(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Le32At(const uint8_t* p) { return Le16At(p) | (Le16At(p + 2) << 16); }
constexpr auto& Code = targa::FourCharCode;

std::vector<std::string> Extensions(const uint8_t* p, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 4 <= n; i += 4) {
    std::string e(reinterpret_cast<const char*>(p + i), 4);
    while (!e.empty() && (e.back() == ' ' || e.back() == '\0')) e.pop_back();
    if (!e.empty()) out.push_back(e);
  }
  return out;
}

}  // namespace

bool ParsePropertyList(const uint8_t* b, size_t size, Declaration* out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = "the module's property list is malformed: " + why;
    return false;
  };
  if (b == nullptr || size < 10) return fail("it is missing or shorter than its head");
  const uint32_t count = Le32At(b + 6);
  size_t at = 10;
  bool kind = false;
  *out = Declaration{};
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < 16) return fail("property " + std::to_string(i + 1) + " runs past its end");
    const uint32_t key = Le32At(b + at + 4);
    const uint32_t length = Le32At(b + at + 12);
    if (length % 4 != 0 || size - at - 16 < length)
      return fail("property " + std::to_string(i + 1) + " has a bad length");
    const uint8_t* d = b + at + 16;
    if (key == Code("kind")) {
      if (length != 4 || Le32At(d) != Code("Q7RF")) return fail("it is not a file-format plug-in");
      kind = true;
    } else if (key == Code("wx86") || key == Code("name")) {
      std::string text;
      if (key == Code("name") && length > 0) {
        const size_t n = d[0] < length ? d[0] : length - 1;
        text.assign(reinterpret_cast<const char*>(d + 1), n);
        out->name = text;
      } else {
        for (uint32_t k = 0; k < length && d[k] != 0; ++k) text += static_cast<char>(d[k]);
        out->entryPoint = text;
      }
    } else if (key == Code("mode") && length >= 2) {
      const uint32_t bits = (uint32_t{d[0]} << 8) | d[1];  // most significant byte first
      for (int m = 0; m < 16; ++m)
        if (bits & (1u << (15 - m))) out->modes = static_cast<uint16_t>(out->modes | (1u << m));
    } else if (key == Code("RdEx")) {
      out->readExtensions = Extensions(d, length);
    } else if (key == Code("WrEx")) {
      out->writeExtensions = Extensions(d, length);
    } else if (key == Code("mxsz") && length >= 4) {
      out->maxRows = static_cast<int>(Le16At(d));
      out->maxColumns = static_cast<int>(Le16At(d + 2));
    }
    at += 16 + length;
  }
  if (at != size) return fail("bytes follow its last property");
  if (!kind) return fail("it has no kind");
  if (out->entryPoint.empty()) return fail("it names no entry point");
  return true;
}

#if defined(_WIN32)

// On Windows the module's resources are real ones, found as an editor finds
// them; the entry point is the export the property list names.
std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) {
    if (error)
      *error = "cannot load the module (Windows error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module());
  module->library_ = library;
  module->path_ = path;
  const auto [list, size] = module->Resource(Code("PIPL"), 16000);
  if (list == nullptr) {
    if (error) *error = "the module has no property list (no PIPL 16000 resource)";
    return nullptr;
  }
  if (!ParsePropertyList(list, size, &module->declaration_, error)) return nullptr;
  module->entry_ = reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(
      GetProcAddress(library, module->declaration_.entryPoint.c_str())));
  if (module->entry_ == nullptr) {
    if (error) *error = "the module exports no " + module->declaration_.entryPoint;
    return nullptr;
  }
  return module;
}

std::pair<const uint8_t*, size_t> Module::Resource(uint32_t type, int16_t id) const {
  auto* library = static_cast<HMODULE>(library_);
  HRSRC found = FindResourceA(library, MAKEINTRESOURCEA(id), targa::NameOfCode(type).text);
  HGLOBAL loaded = found ? LoadResource(library, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {nullptr, 0};
  return {static_cast<const uint8_t*>(bytes), SizeofResource(library, found)};
}

Module::~Module() {
  if (library_ != nullptr) FreeLibrary(static_cast<HMODULE>(library_));
}

std::string ProgramDirectory() {
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  if (n == 0 || n >= sizeof buffer) return ".";
  std::string path(buffer, n);
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string DefaultModulePath() {
  if (const char* env = std::getenv("TARGA_MODULE"); env != nullptr && *env != '\0') return env;
  return ProgramDirectory() + "\\Targa.dll";
}

uint32_t FileReference(int fd) {
  return static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(reinterpret_cast<HANDLE>(_get_osfhandle(fd))));
}

namespace {
bool ReadAt(int fd, void* buffer, unsigned size, int64_t offset) {
  const int64_t was = _lseeki64(fd, 0, SEEK_CUR);
  const bool ok = _lseeki64(fd, offset, SEEK_SET) == offset &&
                  _read(fd, buffer, size) == static_cast<int>(size);
  _lseeki64(fd, was, SEEK_SET);
  return ok;
}
}  // namespace

#else

std::unique_ptr<Module> Module::Load(const std::string& path, std::string* error) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    if (error) *error = std::string("cannot load the module: ") + dlerror();
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module());
  module->library_ = library;
  module->path_ = path;
  module->resources_ = reinterpret_cast<const void* (*)(uint32_t, int16_t, uint32_t*)>(
      dlsym(library, "TargaResource"));
  if (module->resources_ == nullptr) {
    if (error) *error = "the module has no resources (no TargaResource accessor)";
    return nullptr;
  }
  const auto [list, size] = module->Resource(Code("PIPL"), 16000);
  if (!ParsePropertyList(list, size, &module->declaration_, error)) return nullptr;
  module->entry_ =
      reinterpret_cast<EntryPoint>(dlsym(library, module->declaration_.entryPoint.c_str()));
  if (module->entry_ == nullptr) {
    if (error) *error = "the module exports no " + module->declaration_.entryPoint;
    return nullptr;
  }
  return module;
}

std::pair<const uint8_t*, size_t> Module::Resource(uint32_t type, int16_t id) const {
  uint32_t size = 0;
  const void* bytes = resources_ ? resources_(type, id, &size) : nullptr;
  return {static_cast<const uint8_t*>(bytes), bytes ? size : 0};
}

Module::~Module() {
  if (library_ != nullptr) dlclose(library_);
}

std::string ProgramDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string DefaultModulePath() {
  if (const char* env = std::getenv("TARGA_MODULE"); env != nullptr && *env != '\0') return env;
  return ProgramDirectory() + "/Targa.so";
}

uint32_t FileReference(int fd) { return static_cast<uint32_t>(fd); }

namespace {
bool ReadAt(int fd, void* buffer, unsigned size, int64_t offset) {
  return pread(fd, buffer, size, offset) == static_cast<ssize_t>(size);
}
}  // namespace

#endif

// ---- scripting parameters ---------------------------------------------------

namespace {
ScriptingStore* gStores[16] = {};
}

struct ScriptingCallbacks {
  // Tokens are the index of the store in gStores, plus one.
  static ScriptingStore* Of(uint32_t token) {
    return token >= 1 && token <= 16 ? gStores[token - 1] : nullptr;
  }
  static uint32_t TokenOf(ScriptingParameters* params) {
    for (uint32_t i = 0; i < 16; ++i)
      if (gStores[i] && gStores[i]->parameters() == params) return i + 1;
    return 0;
  }
  static uint32_t OpenRead(ScriptingParameters* params) {
    const uint32_t token = TokenOf(params);
    ScriptingStore* store = Of(token);
    if (store == nullptr || store->entries.empty()) return 0;
    store->cursor_ = 0;
    return token;
  }
  static int16_t CloseRead(uint32_t) { return 0; }
  static uint8_t NextKey(uint32_t token, uint32_t* key, void*, void*) {
    ScriptingStore* store = Of(token);
    if (store == nullptr || store->cursor_ >= store->entries.size()) return 0;
    *key = store->entries[store->cursor_++].key;
    return 1;
  }
  static const ScriptingStore::Entry* Current(ScriptingStore* store) {
    return store && store->cursor_ > 0 ? &store->entries[store->cursor_ - 1] : nullptr;
  }
  static int16_t ReadInteger(uint32_t token, int32_t* value) {
    ScriptingStore* store = Of(token);
    const auto* entry = Current(store);
    if (entry == nullptr || entry->isBoolean) return -1;
    if (store->failReadAt != 0 && ++store->reads == store->failReadAt) return -1;
    *value = entry->value;
    return 0;
  }
  static int16_t ReadBoolean(uint32_t token, uint8_t* value) {
    ScriptingStore* store = Of(token);
    const auto* entry = Current(store);
    if (entry == nullptr || !entry->isBoolean) return -1;
    if (store->failReadAt != 0 && ++store->reads == store->failReadAt) return -1;
    *value = entry->value != 0 ? 1 : 0;
    return 0;
  }
  static uint32_t OpenWrite(ScriptingParameters* params) {
    const uint32_t token = TokenOf(params);
    if (ScriptingStore* store = Of(token)) store->writing_.clear();
    return token;
  }
  static int16_t CloseWrite(uint32_t token) {
    ScriptingStore* store = Of(token);
    if (store == nullptr) return -1;
    store->recorded = store->writing_;
    return 0;
  }
  static int16_t Write(uint32_t token, uint32_t key, int32_t value, bool isBoolean) {
    ScriptingStore* store = Of(token);
    if (store == nullptr) return -1;
    if (store->failWriteAt != 0 && ++store->writes == store->failWriteAt) return -1;
    store->writing_.push_back({key, isBoolean, value});
    return 0;
  }
  static int16_t WriteInteger(uint32_t token, uint32_t key, int32_t value) {
    return Write(token, key, value, false);
  }
  static int16_t WriteBoolean(uint32_t token, uint32_t key, uint8_t value) {
    return Write(token, key, value, true);
  }
};

ScriptingStore::ScriptingStore() {
  readProcs_.openReadDescriptor = ScriptingCallbacks::OpenRead;
  readProcs_.closeReadDescriptor = ScriptingCallbacks::CloseRead;
  readProcs_.nextKey = ScriptingCallbacks::NextKey;
  readProcs_.readInteger = ScriptingCallbacks::ReadInteger;
  readProcs_.readBoolean = ScriptingCallbacks::ReadBoolean;
  writeProcs_.openWriteDescriptor = ScriptingCallbacks::OpenWrite;
  writeProcs_.closeWriteDescriptor = ScriptingCallbacks::CloseWrite;
  writeProcs_.writeInteger = ScriptingCallbacks::WriteInteger;
  writeProcs_.writeBoolean = ScriptingCallbacks::WriteBoolean;
  params_.readProcs = &readProcs_;
  params_.writeProcs = &writeProcs_;
}

// Buffers by id. Large freed blocks are kept for the next allocation, as an
// editor's memory manager keeps its scratch memory: a fresh block costs the
// kernel a page clear per page.
struct Host::Buffers {
  std::map<uint32_t, PixelBytes> blocks;
  uint32_t nextId = 1;
  // Kept for the whole process, across documents and hosts.
  static inline std::vector<PixelBytes> spare;
  static constexpr size_t kKeepFrom = size_t{4} << 20;
  static constexpr size_t kKeepAtMost = 2;

  PixelBytes Take(size_t size) {
    for (auto it = spare.begin(); it != spare.end(); ++it) {
      if (it->capacity() >= size && it->capacity() / 2 <= size) {
        PixelBytes block = std::move(*it);
        spare.erase(it);
        block.resize(size);
        return block;
      }
    }
    PixelBytes block;
    block.resize(size);
    return block;
  }
  void Give(PixelBytes&& block) {
    if (block.capacity() < kKeepFrom) return;
    if (spare.size() == kKeepAtMost) spare.erase(spare.begin());
    spare.push_back(std::move(block));
  }
};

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
    int16_t code =
        h->writing_ ? h->ExchangeBatch(h->writing_, false) : h->ExchangeBatch(h->reading_, true);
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
    PixelBytes block;
    try {
      block = h->buffers_->Take(size == 0 ? 1 : static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return kHostMemFull;
    }
    const uint32_t bufferId = h->buffers_->nextId++;
    h->buffers_->blocks[bufferId] = std::move(block);
    *id = bufferId;
    return 0;
  }
  static void* LockBuffer(uint32_t id, uint8_t) {
    auto& blocks = gCurrent->buffers_->blocks;
    auto it = blocks.find(id);
    return it == blocks.end() ? nullptr : it->second.data();
  }
  static void FreeBuffer(uint32_t id) {
    auto& buffers = *gCurrent->buffers_;
    auto it = buffers.blocks.find(id);
    if (it == buffers.blocks.end()) return;
    buffers.Give(std::move(it->second));
    buffers.blocks.erase(it);
  }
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
    : module_(module), record_(new HostFormatRecord()), buffers_(new Buffers()) {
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

int Host::liveHandles() { return gLiveHandles; }
int Host::liveBuffers() const { return static_cast<int>(buffers_->blocks.size()); }

Handle Host::NewHandle(int32_t size) {
  ++handlesAsked;
  if (faults.failHandleAt != 0 && handlesAsked == faults.failHandleAt) return nullptr;
  if (size < 0) return nullptr;
  void* memory = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (memory == nullptr) return nullptr;
  auto* block = new HandleBlock{memory, size};
  ++gLiveHandles;
  return reinterpret_cast<Handle>(block);
}

void Host::DisposeHandle(Handle handle) { HandleDeleter()(handle); }

int16_t Host::Call(int16_t selector, int16_t preset) {
  Host* previous = gCurrent;
  gCurrent = this;
  int16_t result = preset;
  void* record = selector == 0 ? static_cast<void*>(&about_) : static_cast<void*>(record_.get());
  module_.entry()(selector, record, &dataSlot_, &result);
  gCurrent = previous;
  return result;
}

// Moves the rows of the current batch between the batch buffer and the
// document, through the layout the module described: into the document when
// reading, out of it when saving.
int16_t Host::ExchangeBatch(Document* doc, bool intoDocument) {
  HostFormatRecord& r = *record_;
  if (doc == nullptr || r.pixelData == nullptr) return 0;
  const int32_t top = r.areaTop, bottom = r.areaBottom, left = r.areaLeft, right = r.areaRight;
  const int32_t planes = r.lastPlane - r.firstPlane + 1;
  // Reading delivers every plane of the document; a save may take fewer.
  const bool planesFit =
      intoDocument ? planes == doc->planes : planes >= 1 && planes <= doc->planes;
  if (top < 0 || bottom > doc->rows || top > bottom || left < 0 || right > doc->columns ||
      left > right || !planesFit || planes > 4)
    return ResultBadParameters;
  auto* batch = static_cast<uint8_t*>(r.pixelData);
  const size_t width = static_cast<size_t>(right - left);
  const int32_t columnStep = r.columnStep;
  int32_t offsets[4] = {};
  for (int32_t p = 0; p < planes; ++p) offsets[p] = r.planeMap[r.firstPlane + p] * r.planeStep;
  const bool samePlanes = planes == doc->planes;
  bool straight = samePlanes && columnStep == planes;
  for (int32_t p = 0; p < planes; ++p) straight = straight && offsets[p] == p;
  const bool swapped = samePlanes && planes >= 3 && columnStep == planes && r.planeStep == 1 &&
                       offsets[0] == 2 && offsets[1] == 1 && offsets[2] == 0 &&
                       (planes == 3 || offsets[3] == 3);
  // Whole-width rows that lie back to back in both: one span for the batch.
  const size_t rowBytes = width * static_cast<size_t>(planes);
  if (intoDocument && (straight || swapped) && left == 0 && right == doc->columns &&
      static_cast<size_t>(r.rowStep) == rowBytes) {
    const size_t n = static_cast<size_t>(bottom - top);
    uint8_t* to = doc->pixels.data() + static_cast<size_t>(top) * rowBytes;
    if (straight)
      CopyIntoDocument(batch, to, n * rowBytes);
    else
      (planes == 3 ? SwapIntoDocument24 : SwapIntoDocument32)(batch, to, n * width);
    return 0;
  }
  for (int32_t row = top; row < bottom; ++row) {
    uint8_t* rowInBatch = batch + static_cast<ptrdiff_t>(row - top) * r.rowStep;
    uint8_t* rowInDoc =
        doc->pixels.data() +
        (static_cast<size_t>(row) * doc->columns + static_cast<size_t>(left)) * doc->planes;
    const uint8_t* from = intoDocument ? rowInBatch : rowInDoc;
    uint8_t* to = intoDocument ? rowInDoc : rowInBatch;
    if (straight) {
      std::memcpy(to, from, width * planes);
    } else if (swapped) {
      // Blue-green-red is its own inverse: the same shuffle serves both ways.
      (planes == 3 ? SwapRedBlue24 : SwapRedBlue32)(from, to, width);
    } else if (intoDocument) {
      for (size_t c = 0; c < width; ++c)
        for (int32_t p = 0; p < planes; ++p) to[c * planes + p] = from[c * columnStep + offsets[p]];
    } else if (columnStep == 1) {
      // One run of samples per plane (the planar rows of 16-bit saves).
      for (int32_t p = 0; p < planes; ++p) {
        uint8_t* plane = to + offsets[p];
        const uint8_t* sample = from + p;
        for (size_t c = 0; c < width; ++c) plane[c] = sample[c * doc->planes];
      }
    } else {
      for (size_t c = 0; c < width; ++c)
        for (int32_t p = 0; p < planes; ++p)
          to[c * columnStep + offsets[p]] = from[c * doc->planes + p];
    }
  }
  return 0;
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
    for (int i = 0; i < 16 && slot < 0; ++i)
      if (gStores[i] == nullptr) slot = i;
    if (slot < 0) return ResultBadParameters;
    gStores[slot] = scripting;
    r.scriptingParameters = scripting->parameters();
  } else {
    r.scriptingParameters = nullptr;
  }

  // A write fault counts the file's writes across the whole save.
  PluginLibFailWriteAt(faults.failWriteAt);
  int16_t result = Call(5);
  if (result == 0) result = Call(6);
  if (result == 0) result = Call(7);
  if (result == 0) result = Call(8);
  // The options steps may have made the document info: the document keeps it.
  if (r.documentInfo != doc->documentInfo.get()) {
    (void)doc->documentInfo.release();
    doc->documentInfo.reset(r.documentInfo);
  }
  if (result == 0) result = Call(9);
  if (result == 0) result = Call(10);
  if (result == 0) result = Call(11);
  if (result == 0) result = Call(12);
  estimatedSize_ = r.sizeEstimateLow;
  if (result == 0) result = Call(13);
  if (result == 0) {
    writing_ = doc;
    result = Call(14);
    // The first batch, as write start described it.
    if (result == 0) result = ExchangeBatch(doc, false);
    if (result == 0) result = Call(15);
    writing_ = nullptr;
    // Write finish ends every write that started, whatever happened.
    const int16_t finish = Call(16);
    if (result == 0) result = finish;
  }
  PluginLibFailWriteAt(0);
  if (slot >= 0) gStores[slot] = nullptr;
  r.scriptingParameters = nullptr;
  r.imageResources = nullptr;
  r.imageResourcesSize = 0;
  r.documentInfo = nullptr;
  return result;
}

bool FileCanHold(int fd, int64_t fileSize, int32_t rows, int32_t columns, const OpenLimits& limits,
                 std::string* why) {
  const uint64_t pixels = uint64_t(rows) * uint64_t(columns);
  if (pixels > limits.maxPixels) {
    if (why)
      *why = "the picture is larger than the host's limit of " + std::to_string(limits.maxPixels) +
             " pixels";
    return false;
  }
  if (!limits.checkFileHolds) return true;
  uint8_t h[18];
  if (!ReadAt(fd, h, sizeof h, 0)) {
    if (why) *why = "the file is shorter than its header";
    return false;
  }
  const uint64_t bytesPerPixel = (uint64_t{h[16]} + 7) / 8;
  const uint64_t mapBytes = h[1] == 1 ? (uint64_t{h[7]} + 7) / 8 * (h[5] | (h[6] << 8)) : 0;
  const uint64_t start = 18 + uint64_t{h[0]} + mapBytes;
  const uint64_t data = uint64_t(fileSize) > start ? uint64_t(fileSize) - start : 0;
  const bool runLength = h[2] >= 9;
  // Raw data holds a pixel in every bytesPerPixel bytes; a run-length packet
  // of 1 + bytesPerPixel bytes yields at most 128 pixels.
  const uint64_t most = runLength ? data / (1 + bytesPerPixel) * 128
                                  : (bytesPerPixel == 0 ? 0 : data / bytesPerPixel);
  if (pixels > most) {
    if (why)
      *why = "the file is too short for the " + std::to_string(columns) + " x " +
             std::to_string(rows) + " picture its header claims";
    return false;
  }
  return true;
}

int16_t Host::Open(int fd, Document* doc, std::string* hostError) {
  HostFormatRecord& r = *record_;
  struct stat st;
  if (fstat(fd, &st) != 0) return ResultCannotRead;
  r.dataFork = FileReference(fd);
  r.documentInfo = doc->documentInfo.get();
  r.imageResources = nullptr;
  r.imageResourcesSize = 0;
  // The module sets the plane map only for RGB; one-plane images find the
  // host's own identity map.
  for (int16_t p = 0; p < 4; ++p) r.planeMap[p] = p;
  r.planeStep = 1;

  int16_t result = Call(1);
  if (result == 0) result = Call(2);
  // The document info is the document's from here on, whatever follows.
  if (r.documentInfo != doc->documentInfo.get()) {
    (void)doc->documentInfo.release();
    doc->documentInfo.reset(r.documentInfo);
  }
  if (result == 0) {
    doc->mode = r.imageMode;
    doc->rows = r.imageRows;
    doc->columns = r.imageColumns;
    doc->planes = r.lastPlane - r.firstPlane + 1;
    doc->horizontalResolution = r.horizontalResolution;
    std::string why;
    if (!FileCanHold(fd, st.st_size, doc->rows, doc->columns, limits, &why)) {
      if (hostError) *hostError = why;
      result = ResultCannotRead;
    }
  }
  if (result == 0) {
    std::memcpy(doc->red, r.redTable, 256);
    std::memcpy(doc->green, r.greenTable, 256);
    std::memcpy(doc->blue, r.blueTable, 256);
    // The module's image-resource handle is ours to read until read continue.
    doc->hasImageResources = r.imageResources != nullptr;
    doc->imageResources.clear();
    if (r.imageResources != nullptr && r.imageResourcesSize > 0) {
      const auto* bytes = static_cast<const uint8_t*>(*r.imageResources);
      doc->imageResources.assign(bytes, bytes + r.imageResourcesSize);
    }
    // Every byte is written by the batches; a short file fails the open.
    doc->pixels.clear();
    doc->pixels.resize(static_cast<size_t>(doc->rows) * doc->columns * doc->planes);
    reading_ = doc;
    result = Call(3);
    reading_ = nullptr;
  }
  const int16_t finish = Call(4);
  if (result == 0) result = finish;
  // The document holds its info now; the next document starts without one.
  r.documentInfo = nullptr;
  return result;
}

}  // namespace tgahost
