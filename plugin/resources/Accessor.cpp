// How the module's resources are reached on Linux, and its start-up there.
// On Windows the resources are compiled into the DLL and DllMain starts it.
#include "plugin/options/Dialogs.h"
#include "plugin/resources/Resources.h"

#if !defined(_WIN32)
#include "platform/win32/Win32Layer.h"

// The resource accessor: the bytes of resource `type` (a four-character
// code, "PIPL" = 0x5049504C) and `id`, their count in `*size`; 0 when the
// module has no such resource.
extern "C" TARGA_EXPORT const void* TargaResource(uint32_t type, int16_t id, uint32_t* size) {
  const targa::ResourceBytes bytes = targa::FindModuleResource(type, id);
  if (size != nullptr) *size = static_cast<uint32_t>(bytes.size);
  return bytes.data;
}

// What Windows does at process attach: keep the instance, set the flags.
__attribute__((constructor)) static void TargaAttach() {
  gModuleInstance = Win32AttachModule(TargaResource);
  TargaSetVersionFlags();
}
#endif
