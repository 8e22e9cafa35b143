// The window, drawing and module calls the Targa module makes, declared for
// Linux, where platform/win32 implements them. On Windows the system's own
// <windows.h> stands here. Only what the module and the utility library use.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#error "On Windows use the system's windows.h"
#endif

// C linkage keeps the exported names unmangled, and default visibility keeps them exported even in
// a build that hides symbols. Since it contains extern "C", it fits declarations at namespace
// scope only.
#define WIN32_LAYER_API extern "C" __attribute__((visibility("default")))
#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
// On 64-bit Linux long has eight bytes, so a RECT takes 32 bytes there against 16 on Windows.
// Don't overlay it on bytes laid out for Windows.
typedef long LONG;
typedef intptr_t INT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
// Message parameters are as wide as a pointer, so a handle or an address passes through them
// uncut.
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD COLORREF;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef int INT;

// Declared but not defined here, so callers can only pass the pointers along. Distinct types let
// the compiler reject an HWND where an HDC is due; HGDIOBJ and HGLOBAL, being void*, give no such
// check.
struct Win32Window;
struct Win32Module;
struct Win32Brush;
struct Win32DeviceContext;
struct Win32Resource;
typedef Win32Window* HWND;
typedef Win32Module* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef Win32Brush* HBRUSH;
typedef void* HGDIOBJ;
typedef Win32DeviceContext* HDC;
typedef Win32Resource* HRSRC;
typedef void* HGLOBAL;
typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);
// Carries no parameter list: cast it to the procedure's real signature before calling.
typedef INT_PTR (*FARPROC)();

#define TRUE 1
#define FALSE 0

struct RECT {
  LONG left, top, right, bottom;
};

#pragma pack(push, 2)
// Two-byte packing makes this 4 + 4 + 2 + 4 * 2 = 18 bytes. With natural alignment it would be
// padded to 20, and whatever follows it in a template would be read two bytes late.
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x, y, cx, cy;
};
// Also 18 bytes when packed: 4 + 4 + 4 * 2 + 2.
struct DLGITEMTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  short x, y, cx, cy;
  WORD id;
};
#pragma pack(pop)
typedef const DLGTEMPLATE* LPCDLGTEMPLATEA;

constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_CTLCOLORBTN = 0x0135;
constexpr UINT WM_CTLCOLORSTATIC = 0x0138;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
// Being zero, it leaves the WPARAM of a click equal to the control id: MAKEWPARAM(IDOK,
// BN_CLICKED) is 1.
constexpr WORD BN_CLICKED = 0;

constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
// Two bits, so a test for a caption must compare both, not just look for a non-zero result.
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_GROUP = 0x00020000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_AUTOCHECKBOX = 0x3;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
// Button types are numbers in the low four bits, not flags: BS_AUTOCHECKBOX, 0x3, also has the bit
// of BS_DEFPUSHBUTTON. Mask first, then compare for equality.
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD SS_LEFT = 0x0;
constexpr DWORD SS_CENTER = 0x1;
constexpr WORD kButtonClass = 0x0080;
constexpr WORD kStaticClass = 0x0082;

constexpr int COLOR_BTNFACE = 15;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
constexpr UINT ETO_OPAQUE = 2;

inline WORD LOWORD(UINT_PTR v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(UINT_PTR v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
// The high word is widened before the shift; as a plain int, 0x8000 << 16 would reach the sign
// bit. Low 2 and high 1 give 0x10002.
inline WPARAM MAKEWPARAM(WORD low, WORD high) { return WPARAM(low) | (WPARAM(high) << 16); }
// The pointer is just a number below 0x10000 and must not be dereferenced. The WORD cast keeps it
// in that range, so -1 becomes 0xFFFF.
inline LPCSTR MAKEINTRESOURCEA(int id) { return reinterpret_cast<LPCSTR>(uintptr_t(WORD(id))); }

// Runs the dialog modally and returns the value given to EndDialog, or -1 when it can't open. The
// procedure gets init as the LPARAM of WM_INITDIALOG.
WIN32_LAYER_API INT_PTR DialogBoxIndirectParamA(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate,
                                                HWND owner, DLGPROC proc, LPARAM init);
WIN32_LAYER_API BOOL EndDialog(HWND dialog, INT_PTR result);
// Checks one button and clears the others with ids from first to last, so a group's ids must be
// consecutive.
WIN32_LAYER_API BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
WIN32_LAYER_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
WIN32_LAYER_API UINT IsDlgButtonChecked(HWND dialog, int id);
WIN32_LAYER_API HWND GetDlgItem(HWND dialog, int id);
WIN32_LAYER_API BOOL GetClientRect(HWND window, RECT* rect);
WIN32_LAYER_API BOOL GetWindowRect(HWND window, RECT* rect);
WIN32_LAYER_API BOOL SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy,
                                  UINT flags);
WIN32_LAYER_API HWND GetParent(HWND window);
WIN32_LAYER_API DWORD GetVersion(void);
WIN32_LAYER_API HMODULE LoadLibraryA(LPCSTR name);
WIN32_LAYER_API FARPROC GetProcAddress(HMODULE module, LPCSTR name);
WIN32_LAYER_API BOOL FreeLibrary(HMODULE module);
WIN32_LAYER_API DWORD GetSysColor(int index);
WIN32_LAYER_API HBRUSH CreateSolidBrush(COLORREF color);
WIN32_LAYER_API BOOL DeleteObject(HGDIOBJ object);
WIN32_LAYER_API int SetBkMode(HDC dc, int mode);
WIN32_LAYER_API COLORREF SetBkColor(HDC dc, COLORREF color);
WIN32_LAYER_API BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text,
                                 UINT count, const INT* dx);
WIN32_LAYER_API HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
WIN32_LAYER_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
WIN32_LAYER_API DWORD SizeofResource(HMODULE module, HRSRC resource);
WIN32_LAYER_API void* LockResource(HGLOBAL resource);
