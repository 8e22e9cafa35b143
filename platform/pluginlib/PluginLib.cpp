// The PLUGIN utility library: file and memory routines over the host's open
// files (POSIX descriptors, or Windows file handles), and the express-dialog
// bracket over the host's suite services.
#define PLUGINLIB_BUILD 1
#include "PluginLib.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "interface/HostFormatRecord.h"
#include "platform/pluginlib/ExpressDialog.h"

namespace {

// For tests: the writes and reads left before one fails, on the thread that
// asked; and the first read that failed there, for the host to name.
thread_local int32_t gWriteFaultCountdown = 0;
thread_local int32_t gReadFaultCountdown = 0;
thread_local int16_t gFirstReadError = 0;
// The express-dialog support the current call of a module set up: one per
// thread, since hosts may run modules on several threads, each module call on
// the thread of its host.
thread_local const void* gExpressDialogSuite = nullptr;
constexpr char kExpressDialogSuite[] = "QVL Dialog Suite";
constexpr int32_t kExpressDialogSuiteVersion = 3;

#if defined(_WIN32)
// A file reference is the host's file handle; handles fit 32 bits.
HANDLE FileHandle(uint32_t file) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(file)); }
#endif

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

#if defined(_WIN32)

int16_t SetFPos(uint32_t file, int16_t positionMode, int32_t offset) {
  if (positionMode != 0 || offset < 0) return PluginLibBadPosition;
  LARGE_INTEGER to;
  to.QuadPart = offset;
  if (!SetFilePointerEx(FileHandle(file), to, nullptr, FILE_BEGIN)) return PluginLibIoError;
  return 0;
}

int16_t GetEOF(uint32_t file, int32_t* length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(FileHandle(file), &size)) return PluginLibIoError;
  if (size.QuadPart > INT32_MAX) return PluginLibBadPosition;
  *length = static_cast<int32_t>(size.QuadPart);
  return 0;
}

}  // extern "C"

namespace {

int32_t ReadSome(uint32_t file, uint8_t* to, int32_t wanted, int16_t* error) {
  DWORD n = 0;
  if (ReadFile(FileHandle(file), to, static_cast<DWORD>(wanted), &n, nullptr))
    return static_cast<int32_t>(n);
  // How the system says "the end" for a handle that is not a plain file.
  const DWORD code = GetLastError();
  if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
  *error = PluginLibIoError;
  return -1;
}

int32_t WriteSome(uint32_t file, const uint8_t* from, int32_t wanted, int16_t* error) {
  DWORD n = 0;
  if (WriteFile(FileHandle(file), from, static_cast<DWORD>(wanted), &n, nullptr) && n > 0)
    return static_cast<int32_t>(n);
  const DWORD code = GetLastError();
  *error = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL ? PluginLibDiskFull
           : code == ERROR_FILE_TOO_LARGE                            ? PluginLibFileTooLarge
                                                                     : PluginLibIoError;
  return -1;
}

}  // namespace

#else

int16_t SetFPos(uint32_t file, int16_t positionMode, int32_t offset) {
  if (positionMode != 0 || offset < 0) return PluginLibBadPosition;
  if (lseek(static_cast<int>(file), offset, SEEK_SET) < 0) return PluginLibIoError;
  return 0;
}

int16_t GetEOF(uint32_t file, int32_t* length) {
  struct stat st;
  if (fstat(static_cast<int>(file), &st) != 0) return PluginLibIoError;
  if (st.st_size > INT32_MAX) return PluginLibBadPosition;
  *length = static_cast<int32_t>(st.st_size);
  return 0;
}

}  // extern "C"

namespace {

int32_t ReadSome(uint32_t file, uint8_t* to, int32_t wanted, int16_t* error) {
  for (;;) {
    const ssize_t n = read(static_cast<int>(file), to, static_cast<size_t>(wanted));
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    *error = PluginLibIoError;
    return -1;
  }
}

int32_t WriteSome(uint32_t file, const uint8_t* from, int32_t wanted, int16_t* error) {
  for (;;) {
    const ssize_t n = write(static_cast<int>(file), from, static_cast<size_t>(wanted));
    if (n > 0) return static_cast<int32_t>(n);
    if (n < 0 && errno == EINTR) continue;
    *error = n < 0 && errno == ENOSPC  ? PluginLibDiskFull
             : n < 0 && errno == EFBIG ? PluginLibFileTooLarge
                                       : PluginLibIoError;
    return -1;
  }
}

}  // namespace

#endif

extern "C" {

int16_t FSRead(uint32_t file, int32_t* count, void* buffer) {
  const int32_t wanted = *count > 0 ? *count : 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t got = 0;
  int16_t result = 0;
  if (gReadFaultCountdown > 0 && --gReadFaultCountdown == 0) {
    result = PluginLibIoError;
  } else {
    // A short read is not the end: only a read that gives nothing is.
    while (got < wanted) {
      const int32_t n = ReadSome(file, out + got, wanted - got, &result);
      if (n <= 0) break;  // the end of the file, or an error
      got += n;
    }
  }
  // Never leave bytes of an earlier buffer where the file gave none.
  if (got < wanted) std::memset(out + got, 0, static_cast<size_t>(wanted - got));
  *count = got;
  if (result != 0 && gFirstReadError == 0) gFirstReadError = result;
  if (result == 0 && got < wanted) result = PluginLibEndOfFile;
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
  int16_t error = 0;
  while (done < wanted) {
    const int32_t n = WriteSome(file, in + done, wanted - done, &error);
    if (n <= 0) {
      *count = done;
      return error;
    }
    done += n;
  }
  *count = done;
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

uint8_t UtilReadDescriptors(void* data, uint32_t, void* scriptingParameters,
                            DescriptorCallback callback, int16_t* error) {
  auto* params = static_cast<ScriptingParameters*>(scriptingParameters);
  if (params == nullptr || params->readProcs == nullptr ||
      params->readProcs->openReadDescriptor == nullptr || callback == nullptr)
    return 0;
  uint32_t token = params->readProcs->openReadDescriptor(params);
  if (token == 0) return 0;
  callback(data, params, &token, error);
  const int16_t closed = params->readProcs->closeReadDescriptor(token);
  if (*error == 0) *error = closed;
  return 1;
}

uint8_t UtilWriteDescriptors(void* data, uint32_t, void* scriptingParameters,
                             DescriptorCallback callback, int16_t* error) {
  auto* params = static_cast<ScriptingParameters*>(scriptingParameters);
  if (params == nullptr || params->writeProcs == nullptr ||
      params->writeProcs->openWriteDescriptor == nullptr || callback == nullptr)
    return 0;
  uint32_t token = params->writeProcs->openWriteDescriptor(params);
  if (token == 0) return 0;
  const uint8_t done = callback(data, params, &token, error);
  const int16_t closed = params->writeProcs->closeWriteDescriptor(token);
  if (*error == 0) *error = closed;
  return done;
}

const DLGTEMPLATE* PIDMWinExpressDialog(HINSTANCE instance, int16_t id) {
  // Built once per description and kept for the life of the process.
  static std::map<std::pair<HINSTANCE, int16_t>, std::vector<uint8_t>> built;
  auto it = built.find({instance, id});
  if (it != built.end()) return reinterpret_cast<const DLGTEMPLATE*>(it->second.data());
  HRSRC resource = FindResourceA(instance, MAKEINTRESOURCEA(id), "EXVW");
  if (resource == nullptr) return nullptr;
  HGLOBAL loaded = LoadResource(instance, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  const DWORD size = SizeofResource(instance, resource);
  std::vector<uint8_t> dialogTemplate;
  if (bytes == nullptr ||
      !pluginlib::BuildDialogTemplate(static_cast<const uint8_t*>(bytes), size, &dialogTemplate))
    return nullptr;
  auto& kept = built[{instance, id}];
  kept = std::move(dialogTemplate);
  return reinterpret_cast<const DLGTEMPLATE*>(kept.data());
}

// Centres a dialog on its owner, or on the screen when it has none.
void CenterWindow(HWND window, int32_t) {
  RECT own{}, around{0, 0, 640, 480};
  if (!GetWindowRect(window, &own)) return;
  HWND parent = GetParent(window);
  if (parent != nullptr) GetWindowRect(parent, &around);
  const LONG w = own.right - own.left, h = own.bottom - own.top;
  SetWindowPos(window, nullptr, around.left + (around.right - around.left - w) / 2,
               around.top + (around.bottom - around.top - h) / 2, 0, 0,
               0x0005 /* SWP_NOSIZE, SWP_NOZORDER */);
}

// Host memory here never moves: locking has nothing to do.
void HLock(void**) {}
void HUnlock(void**) {}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      CenterWindow(dialog, 259);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

void PluginLibFailWriteAt(int32_t nth) { gWriteFaultCountdown = nth > 0 ? nth : 0; }

void PluginLibFailReadAt(int32_t nth) { gReadFaultCountdown = nth > 0 ? nth : 0; }

int16_t PluginLibTakeReadError() {
  const int16_t code = gFirstReadError;
  gFirstReadError = 0;
  return code;
}

#if defined(_WIN32)
int32_t PluginLibCanShowDialogs() {
  static const int32_t canShow = [] {
    USEROBJECTFLAGS flags{};
    DWORD size = 0;
    HWINSTA station = GetProcessWindowStation();
    if (station == nullptr ||
        !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &size) ||
        (flags.dwFlags & WSF_VISIBLE) == 0)
      return 0;
    // A window that is never shown: made and destroyed, it leaves nothing.
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (probe == nullptr) return 0;
    DestroyWindow(probe);
    return 1;
  }();
  return canShow;
}
#endif

}  // extern "C"
