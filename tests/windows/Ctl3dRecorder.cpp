// A stand-in CTL3D32.DLL for the tests: it notes each call, with its
// arguments, in the file $TARGA_CTL3D_LOG names.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

void Note(const char* format, const void* value) {
  const char* path = std::getenv("TARGA_CTL3D_LOG");
  if (path == nullptr) return;
  if (FILE* log = std::fopen(path, "ab")) {
    std::fprintf(log, format, value);
    std::fclose(log);
  }
}

}  // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI Ctl3dRegister(HINSTANCE instance) {
  Note("register %p\n", instance);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI Ctl3dUnregister(HINSTANCE instance) {
  Note("unregister %p\n", instance);
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI Ctl3dSubclassDlgEx(HWND, DWORD flags) {
  Note("subclass %p\n", reinterpret_cast<const void*>(static_cast<uintptr_t>(flags)));
  return TRUE;
}

}  // extern "C"
