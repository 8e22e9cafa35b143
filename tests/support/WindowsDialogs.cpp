// The Windows side of DialogFrontEnd.h: a thread timer, which the dialog's
// own modal loop dispatches, finds the dialog once it is on screen and clicks.
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>

#include "support/DialogFrontEnd.h"

namespace {

// Command ids still to be sent. They are taken from the front and carry over from one dialog to
// the next.
std::deque<int> gScript;
std::vector<win32::DialogRecord> gDialogs;
// 0 while no timer runs.
UINT_PTR gTimer = 0;
// Window property that marks a dialog as already handled, so later ticks pass over it.
constexpr char kDriven[] = "TargaTestDriven";
std::string gPicturePath;
std::function<void(HWND)> gLook;

// The window as it is on the screen, frame and caption included.
void SavePicture(HWND window, const std::string& path) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return;
  // From the window's own surface, which the redraw above brought up to date
  // (the screen may not show it yet).
  HDC screen = GetWindowDC(window);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ was = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  // The bitmap has to be out of the device context before GetDIBits reads it and DeleteObject
  // frees it.
  SelectObject(memory, was);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;  // bottom-up, as BMP files keep it
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
  const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  std::vector<uint8_t> bits(size_t(stride) * h);
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(h), bits.data(),
            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // The pixels follow the two headers directly, at 14 + 40 = 54 bytes.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(bits.size());
  if (FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(&file, sizeof file, 1, out);
    std::fwrite(&info, sizeof info, 1, out);
    std::fwrite(bits.data(), 1, bits.size(), out);
    std::fclose(out);
  }
}

// Looks for a visible window of the system dialog class (#32770) that is not yet marked. TRUE
// continues the enumeration; FALSE ends it at the first match.
BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  char name[16] = {};
  GetClassNameA(window, name, sizeof name);
  if (std::strcmp(name, "#32770") != 0 || !IsWindowVisible(window) ||
      GetPropA(window, kDriven) != nullptr)
    return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

std::string TextOf(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

BOOL CALLBACK KeepControl(HWND control, LPARAM record) {
  auto* dialog = reinterpret_cast<win32::DialogRecord*>(record);
  char name[16] = {};
  GetClassNameA(control, name, sizeof name);
  win32::ControlState state{};
  state.id = GetDlgCtrlID(control);
  // 0x0080 and 0x0082 are the numbers dialog templates use for the button and static classes;
  // other classes are kept as 0.
  state.cls = _stricmp(name, "Button") == 0 ? 0x0080 : _stricmp(name, "Static") == 0 ? 0x0082 : 0;
  state.style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
  state.text = TextOf(control);
  GetWindowRect(control, &state.rect);
  // Treats the rectangle as two points and turns screen coordinates into ones relative to the
  // dialog's client area.
  MapWindowPoints(nullptr, dialog->window, reinterpret_cast<POINT*>(&state.rect), 2);
  // The class is tested first, so BM_GETCHECK goes only to buttons.
  state.checked = state.cls == 0x0080 && SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
  dialog->controls.push_back(state);
  return TRUE;
}

// Runs on each timer tick, on the thread that dispatches the dialog's messages, and does nothing
// until a dialog is up. It then works through the script in one go: with 101 and IDOK queued, it
// clicks 101, records the controls, and clicks OK.
void CALLBACK Drive(HWND, UINT, UINT_PTR, DWORD) {
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindDialog, reinterpret_cast<LPARAM>(&dialog));
  if (dialog == nullptr) return;
  // Has to come before the clicks. A click can open another dialog whose message loop runs this
  // timer again, and the mark keeps that inner call from picking this dialog. The inner call takes
  // the next ids of the script and stores its record first.
  SetPropA(dialog, kDriven, reinterpret_cast<HANDLE>(1));
  win32::DialogRecord record{};
  record.window = dialog;
  record.title = TextOf(dialog);
  GetWindowRect(dialog, &record.rect);
  for (;;) {
    // An empty script cancels, so a dialog the test did not plan for does not wait for a user.
    const int id = gScript.empty() ? IDCANCEL : gScript.front();
    if (!gScript.empty()) gScript.pop_front();
    const bool closing = id == IDOK || id == IDCANCEL;
    // The controls, picture and callback come before the closing click, because the window may be
    // gone after it. They show the effect of the earlier commands.
    if (closing) {
      EnumChildWindows(dialog, KeepControl, reinterpret_cast<LPARAM>(&record));
      if (!gPicturePath.empty()) SavePicture(dialog, gPicturePath);
      if (gLook) gLook(dialog);
    }
    record.commands.push_back(id);
    // A real click lets the button change its own state and notify the dialog. An id without a
    // control, such as cancel in a dialog with no such button, is sent as the command itself.
    if (HWND control = GetDlgItem(dialog, id); control != nullptr)
      SendMessageA(control, BM_CLICK, 0, 0);
    else
      SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
    if (closing) break;
  }
  gDialogs.push_back(record);
}

}  // namespace

// Call it on the thread that shows the dialogs: the timer belongs to the calling thread, and Drive
// searches only that thread's windows. Repeating a call with the same choice changes nothing.
void Win32UseFrontEnd(int frontEnd) {
  if (frontEnd == kWin32Script && gTimer == 0) gTimer = SetTimer(nullptr, 0, 20, Drive);
  if (frontEnd != kWin32Script && gTimer != 0) {
    KillTimer(nullptr, gTimer);
    gTimer = 0;
  }
}

// An empty path turns pictures off. Each dialog that closes writes to the same path, so the last
// one remains.
void Win32CapturePictures(const std::string& path) { gPicturePath = path; }

void Win32WhileShown(std::function<void(HWND)> look) { gLook = std::move(look); }

// Replaces ids left over from an earlier script; the recorded dialogs stay until ClearDialogs.
void Win32SetScript(const int* ids, int count) { gScript.assign(ids, ids + count); }

namespace win32 {
const std::vector<DialogRecord>& Dialogs() { return gDialogs; }
void ClearDialogs() { gDialogs.clear(); }
}  // namespace win32
