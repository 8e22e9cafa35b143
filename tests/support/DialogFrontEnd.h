// How tests meet the module's dialogs. On Linux: the window layer's scripted
// front end. On Windows: the real dialogs of USER32, driven by a timer on the
// test's own thread that clicks their controls (BM_CLICK) in the order of the
// script and records what each dialog showed; with the script run out, it
// clicks Cancel. The interface is the same on both, so one test drives both.
#pragma once

#if defined(_WIN32)

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

enum Win32FrontEnd { kWin32Auto = 0, kWin32Script = 2 };
// kWin32Script starts the driver (while a dialog runs), kWin32Auto stops it.
void Win32UseFrontEnd(int frontEnd);
// Clicks by control id, in order, across the dialogs to come; 1 is OK.
void Win32SetScript(const int* ids, int count);

// Each dialog the driver closes from now on is also saved, as it looks just
// before the closing click, as a 24-bit BMP picture at `path` ("" stops it).
void Win32CapturePictures(const std::string& path);
// Runs `look` with each dialog the driver closes, just before the closing
// click (an empty function stops it).
void Win32WhileShown(std::function<void(HWND dialog)> look);

namespace win32 {

struct ControlState {
  int id;
  WORD cls;  // 0x0080 button, 0x0082 static text
  DWORD style;
  std::string text;
  RECT rect;  // in the dialog's client area, in pixels
  bool checked;
};
struct DialogRecord {
  std::string title;
  RECT rect;                           // on the screen, in pixels
  std::vector<ControlState> controls;  // just before the closing click
  std::vector<int> commands;           // the ids clicked, in order
  HWND window;
};
const std::vector<DialogRecord>& Dialogs();
void ClearDialogs();

}  // namespace win32

#else
#include "platform/win32/Win32Layer.h"
#endif
