// Dialog boxes and libraries run under the module's own activation context,
// so that what a dialog or a loaded library resolves does not depend on the
// context the host happens to have active at the time of the call.
#pragma once

#include "platform/win32/Platform.h"

// Keeps the context the module was loaded under, where the system has
// activation contexts (Windows XP and later); called at process attach.
void TargaKeepActivationContext();
void TargaReleaseActivationContext();

// DialogBoxIndirectParamA and LoadLibraryA with that context active. When it
// cannot be activated the call counts as failed: -1, or no library.
INT_PTR TargaDialogBoxIndirectParam(HINSTANCE instance, LPCDLGTEMPLATEA dialogTemplate, HWND owner,
                                    DLGPROC proc, LPARAM init);
HMODULE TargaLoadLibrary(LPCSTR name);

#if defined(_WIN32)
// The kept context; tests replace it to see a failed activation.
extern HANDLE gModuleActivationContext;
#endif
