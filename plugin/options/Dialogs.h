// The options dialog and the about box, and the module-wide state the
// window system's dialog procedure needs.
#pragma once

#include <cstdint>

#include "platform/win32/Platform.h"
#include "plugin/frame/TargaGlobals.h"

typedef BOOL(WINAPI* Ctl3dSubclassDlgExProc)(HWND dialog, DWORD flags);

extern HINSTANCE gModuleInstance;
extern uint8_t gNoCtl3d;
extern uint8_t gUseSysColors;
extern TargaGlobals* gDialogGlobals;
extern HBRUSH gDialogBrush;
extern Ctl3dSubclassDlgExProc gCtl3dSubclassDlgEx;

struct TargaSuiteEntry {
  char name[256];
  int16_t version;
  const void** kept;
};
constexpr int kTargaSuiteCount = 3;
extern TargaSuiteEntry TargaSuiteTable[kTargaSuiteCount];

// Sets the two version flags from GetVersion.
void TargaSetVersionFlags();

bool TargaRunOptionsDialog(TargaGlobals* globals);
bool TargaAcquireSuites(HostSuiteServices* services, TargaSuiteEntry* table, int count);
void TargaReleaseSuites(HostSuiteServices* services, TargaSuiteEntry* table, int count);
void TargaUpdateBrush(bool deleteOnly);
void TargaFillBackground(HWND window, HDC dc, COLORREF color);

extern "C" {
TARGA_EXPORT INT_PTR CALLBACK TargaProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
}
