// The Linux window layer's own interface, for the module's start-up and for
// hosts and tests that drive dialogs. Not part of the Windows API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

// A module's resources: the bytes of the resource `type` (a four-character
// code) and `id`, with `*size` set; 0 when there is none.
typedef const void* (*Win32ResourceAccessor)(uint32_t type, int16_t id, uint32_t* size);

// The module's start-up: registers its resources and returns its instance
// handle, as Windows hands one to a DLL at process attach.
WIN32_LAYER_API HINSTANCE Win32AttachModule(Win32ResourceAccessor accessor);

// The version GetVersion reports (default: Windows NT 6.2).
WIN32_LAYER_API void Win32SetVersion(DWORD version);

// How dialogs meet a person: the terminal, a script of clicks, or printing
// their texts (and ending as Cancel). Default: a script when one is set (also
// from $TARGA_DIALOG_SCRIPT, ids separated by commas), else the terminal when
// one is there; with neither, a dialog fails to open (-1).
enum Win32FrontEnd { kWin32Auto = 0, kWin32Terminal = 1, kWin32Script = 2, kWin32Print = 3 };
WIN32_LAYER_API void Win32UseFrontEnd(int frontEnd);
// Clicks by control id, in order; 1 is OK, 2 Cancel (Esc).
WIN32_LAYER_API void Win32SetScript(const int* ids, int count);

// Lines a host shows above the dialogs it opens at the terminal (what is being
// saved, say), separated by newlines; null or "" for none.
WIN32_LAYER_API void Win32SetDialogNote(const char* text);
// Puts the terminal back as it was when a dialog holds it (for a host that
// ends on a signal); does nothing otherwise. Safe from any thread.
WIN32_LAYER_API void Win32RestoreTerminal();

// A library LoadLibraryA can find by name, for tests: its procedures by name.
typedef FARPROC (*Win32ProcLookup)(const char* name);
WIN32_LAYER_API void Win32RegisterLibrary(const char* name, Win32ProcLookup lookup);

namespace win32 {

// What a dialog showed and did, kept for tests.
struct ControlState {
  int id;
  WORD cls;
  DWORD style;
  std::string text;
  RECT rect;  // dialog units
  bool checked;
};
struct DialogRecord {
  std::string title;
  RECT rect;                           // dialog units
  std::vector<ControlState> controls;  // at the end
  std::vector<std::string> drawLog;    // drawing calls and colour messages, in order
  std::vector<int> commands;           // WM_COMMAND ids sent
  INT_PTR result;
};
__attribute__((visibility("default"))) const std::vector<DialogRecord>& Dialogs();
// Every drawing, brush and library call, inside dialogs or not, in order.
__attribute__((visibility("default"))) const std::vector<std::string>& CallLog();
__attribute__((visibility("default"))) void ClearDialogs();

// The terminal's rendering of the last dialog drawn, as plain text.
__attribute__((visibility("default"))) std::string LastScreen();

}  // namespace win32
