/*
 * Runs the modal options dialog and the about box, and keeps the state the dialog procedure reads.
 * TargaRunOptionsDialog sets up the shared globals, opens the box and then undoes the set-up; in
 * between, TargaProc reaches the document through gDialogGlobals, shows its save depth and
 * compression, and writes them back on OK alone. TargaSetVersionFlags must have run before, since
 * its flags decide whether CTL3D32.DLL is loaded and whether the background is painted in system
 * colours.
 */
#include "plugin/options/Dialogs.h"

#include "interface/FourCharCodes.h"
#include "platform/pluginlib/PluginLib.h"
#include "plugin/glue/ActivationContext.h"
#include "plugin/targa/DocumentInfo.h"

HINSTANCE gModuleInstance = nullptr;
uint8_t gNoCtl3d = 0;
uint8_t gUseSysColors = 0;
TargaGlobals* gDialogGlobals = nullptr;
HBRUSH gDialogBrush = nullptr;
Ctl3dSubclassDlgExProc gCtl3dSubclassDlgEx = nullptr;

namespace {

const void* gDialogSuite = nullptr;
const void* gItemSuite = nullptr;
const void* gNotifierSuite = nullptr;

typedef BOOL(WINAPI* Ctl3dRegisterProc)(HINSTANCE instance);

constexpr int kRadio16 = 1001, kRadio32 = 1003, kCompress = 1004;

// A library procedure as the type it really has (through the generic
// procedure type, which any procedure pointer may pass through).
template <class Proc>
Proc ProcAs(FARPROC proc) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(proc));
}

HWND OwnerOf(HostPlatformData* platform) {
  return platform == nullptr ? nullptr
                             : reinterpret_cast<HWND>(static_cast<uintptr_t>(platform->hwnd));
}

}  // namespace

TargaSuiteEntry TargaSuiteTable[kTargaSuiteCount] = {
    {"QVL Dialog Suite", 3, &gDialogSuite},
    {"QVL Item Suite", 4, &gItemSuite},
    {"QVL Notifier Suite", 1, &gNotifierSuite},
};

void TargaSetVersionFlags() {
  // The low byte is the major version; the top bit is set on the Windows 95 family. Windows 95 (4,
  // bit set) gives flags 1 and 1, NT 4 (4, bit clear) 1 and 0, NT 3.51 (3, bit clear) 0 and 0.
  const DWORD version = GetVersion();
  const DWORD major = version & 0xFF;
  gNoCtl3d = major >= 4 ? 1 : 0;
  gUseSysColors = (version & 0x80000000u) != 0 && major >= 4 ? 1 : 0;
}

bool TargaAcquireSuites(HostSuiteServices* services, TargaSuiteEntry* table, int count) {
  if (services == nullptr) return false;
  // All slots are cleared before the first request, so after a failure part-way TargaReleaseSuites
  // skips those never reached. Suites already acquired stay held until that call.
  for (int i = 0; i < count; ++i) *table[i].kept = nullptr;
  for (int i = 0; i < count; ++i)
    if (services->acquireSuite(table[i].name, table[i].version, table[i].kept) != 0) return false;
  return true;
}

void TargaReleaseSuites(HostSuiteServices* services, TargaSuiteEntry* table, int count) {
  if (services == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (*table[i].kept == nullptr) continue;
    services->releaseSuite(table[i].name, table[i].version);
    *table[i].kept = nullptr;
  }
}

void TargaUpdateBrush(bool deleteOnly) {
  // The old brush goes first, so repeated calls hold one brush at most.
  if (gDialogBrush != nullptr) {
    DeleteObject(gDialogBrush);
    gDialogBrush = nullptr;
  }
  if (!deleteOnly) gDialogBrush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
}

void TargaFillBackground(HWND window, HDC dc, COLORREF color) {
  RECT client;
  GetClientRect(window, &client);
  SetBkColor(dc, color);
  // With no text to draw, ETO_OPAQUE just fills the rectangle with the background colour.
  ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &client, nullptr, 0, nullptr);
}

bool TargaRunOptionsDialog(TargaGlobals* globals) {
  HMODULE ctl3d = nullptr;
  FARPROC unregister = nullptr;
  if (gNoCtl3d == 0) {
    ctl3d = TargaLoadLibrary("CTL3D32.DLL");
    if (ctl3d != nullptr) {
      FARPROC registerProc = GetProcAddress(ctl3d, "Ctl3dRegister");
      unregister = GetProcAddress(ctl3d, "Ctl3dUnregister");
      gCtl3dSubclassDlgEx =
          ProcAs<Ctl3dSubclassDlgExProc>(GetProcAddress(ctl3d, "Ctl3dSubclassDlgEx"));
      if (registerProc != nullptr) ProcAs<Ctl3dRegisterProc>(registerProc)(gModuleInstance);
    }
  }
  // TargaProc handles no message while this is null, so it is set before the box opens.
  gDialogGlobals = globals;
  if (gUseSysColors) TargaUpdateBrush(false);
  HostFormatRecord* host = Host(globals);
  TargaAcquireSuites(host->suiteServices, TargaSuiteTable, kTargaSuiteCount);

  // Stays 0 without a template. That and the -1 of a failed box both return false, which
  // OptionsStart reports as a cancel.
  INT_PTR result = 0;
  const DLGTEMPLATE* dialogTemplate = PIDMWinExpressDialog(gModuleInstance, kOptionsDialogId);
  if (dialogTemplate != nullptr)
    result = TargaDialogBoxIndirectParam(gModuleInstance, dialogTemplate,
                                         OwnerOf(host->platformWindow), TargaProc, 0);

  TargaReleaseSuites(host->suiteServices, TargaSuiteTable, kTargaSuiteCount);
  if (gUseSysColors) TargaUpdateBrush(true);
  if (unregister != nullptr) ProcAs<Ctl3dRegisterProc>(unregister)(gModuleInstance);
  if (ctl3d != nullptr) {
    // The pointer leads into the library, so it is cleared before the library is freed.
    gCtl3dSubclassDlgEx = nullptr;
    FreeLibrary(ctl3d);
  }
  return result == IDOK;
}

extern "C" INT_PTR CALLBACK TargaProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  HostFormatRecord* host = gDialogGlobals ? Host(gDialogGlobals) : nullptr;
  if (host == nullptr) return FALSE;
  switch (message) {
    case WM_INITDIALOG: {
      if (gCtl3dSubclassDlgEx != nullptr) gCtl3dSubclassDlgEx(dialog, 0xFFFF);
      // The info pointer is used only while the handle is locked, as an unlocked block may move.
      HLock(host->documentInfo);
      const auto* info = static_cast<TargaDocumentInfo*>(*host->documentInfo);
      // 16 selects 1001, 24 1002, 32 and above 1003; below 16 none.
      int16_t step = static_cast<int16_t>(info->saveDepth / 8 - 2);
      if (step > 2) step = 2;
      CheckRadioButton(dialog, kRadio16, kRadio32, kRadio16 + step);
      CheckDlgButton(dialog, kCompress, info->saveCompressed);
      HUnlock(host->documentInfo);
      CenterWindow(dialog, 259);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == IDOK) {
        HLock(host->documentInfo);
        auto* info = static_cast<TargaDocumentInfo*>(*host->documentInfo);
        info->saveCompressed = IsDlgButtonChecked(dialog, kCompress) == BST_CHECKED ? 1 : 0;
        // Anything but 1001 or 1002 gives 32, including no button checked.
        info->saveDepth = IsDlgButtonChecked(dialog, 1001)   ? 16
                          : IsDlgButtonChecked(dialog, 1002) ? 24
                                                             : 32;
        HUnlock(host->documentInfo);
        EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      if (id >= kRadio16 && id <= kRadio32) {
        CheckRadioButton(dialog, kRadio16, kRadio32, id);
        return TRUE;
      }
      // A click on the check box stores nothing; its state is read on OK.
      return id == kCompress ? TRUE : FALSE;
    }
    case WM_ERASEBKGND:
      // FALSE leaves the erasing to the system's default dialog handling.
      if (!gUseSysColors) return FALSE;
      TargaFillBackground(dialog, reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      return TRUE;
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSTATIC:
      if (!gUseSysColors) return FALSE;
      SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      // For the control colour messages a dialog procedure returns the brush itself. The system
      // does not free it, so gDialogBrush must live until the box closes.
      return reinterpret_cast<INT_PTR>(gDialogBrush);
    default:
      return FALSE;
  }
}

// A null record still opens the box, but with no owner window.
void TargaShowAbout(HostAboutRecord* about) {
  const DLGTEMPLATE* dialogTemplate = PIDMWinExpressDialog(gModuleInstance, kAboutDialogId);
  if (dialogTemplate == nullptr) return;
  TargaDialogBoxIndirectParam(gModuleInstance, dialogTemplate,
                              OwnerOf(about ? about->platformWindow : nullptr), AboutDlgProc, 0);
}
