// The module's start-up on Windows: keep the instance handle and the context
// the module was loaded under, and set the version flags, which Windows may
// ask again for every reason it calls the entry.
#include "plugin/glue/ActivationContext.h"
#include "plugin/options/Dialogs.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModuleInstance = instance;
    TargaKeepActivationContext();
  }
  TargaSetVersionFlags();
  if (reason == DLL_PROCESS_DETACH) TargaReleaseActivationContext();
  return TRUE;
}
