// The routines of the PLUGIN utility library that the module imports by name.
// File references are the host's open files (descriptors on Linux, file
// handles on Windows); positions and counts are 32-bit. Every routine has C
// linkage and the C calling convention, but the dialog procedure.
#pragma once

#include <cstdint>

#include "interface/ScriptingParameters.h"
#include "platform/win32/Platform.h"

#if defined(_WIN32)
#if defined(PLUGINLIB_BUILD)
#define PLUGINLIB_API __declspec(dllexport)
#else
#define PLUGINLIB_API __declspec(dllimport)
#endif
#else
#define PLUGINLIB_API __attribute__((visibility("default")))
#endif

extern "C" {

PLUGINLIB_API void* NewPtr(int32_t size);
PLUGINLIB_API void* NewPtrClear(int32_t size);
PLUGINLIB_API void DisposePtr(void* block);
PLUGINLIB_API void BlockMoveData(const void* source, void* destination, int32_t count);

// positionMode 0: the offset counts from the start of the file.
PLUGINLIB_API int16_t SetFPos(uint32_t file, int16_t positionMode, int32_t offset);
// Reads *count bytes, asking the system again after a short read; leaves in
// *count the bytes the file really gave and fills the rest of the buffer with
// zeros. 0 when all came; PluginLibEndOfFile when the file ended first; an
// error code (PluginLibIoError) when the system could not read.
PLUGINLIB_API int16_t FSRead(uint32_t file, int32_t* count, void* buffer);
PLUGINLIB_API int16_t FSWrite(uint32_t file, int32_t* count, const void* buffer);
PLUGINLIB_API int16_t GetEOF(uint32_t file, int32_t* length);

// Readies the host's express-dialog support (0 = ready) and releases it; the
// release is safe without a matching set-up.
PLUGINLIB_API int32_t InitializePIExpressDialogs(void* suiteServices);
PLUGINLIB_API void DeinitializePIExpressDialogs(void* suiteServices);

// Runs `callback` with an open reader token when the host has scripted
// parameters; returns 0 when it has none. `*error` holds the outcome.
PLUGINLIB_API uint8_t UtilReadDescriptors(void* data, uint32_t descriptorSupport,
                                          void* scriptingParameters, DescriptorCallback callback,
                                          int16_t* error);
// Runs `callback` with an open writer token, then hands what it wrote to the
// host. `*error` holds the outcome.
PLUGINLIB_API uint8_t UtilWriteDescriptors(void* data, uint32_t descriptorSupport,
                                           void* scriptingParameters, DescriptorCallback callback,
                                           int16_t* error);

// A dialog template built from the module's dialog description `id` (an
// "EXVW" resource of `instance`), for DialogBoxIndirectParamA; 0 when there is
// none or it is malformed. The library keeps it; the caller never frees it.
PLUGINLIB_API const DLGTEMPLATE* PIDMWinExpressDialog(HINSTANCE instance, int16_t id);
PLUGINLIB_API void CenterWindow(HWND window, int32_t flags);
PLUGINLIB_API void HLock(void** handle);
PLUGINLIB_API void HUnlock(void** handle);
PLUGINLIB_API INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam,
                                            LPARAM lParam);

// Fault injection for the substitute host's tests: the Nth FSWrite from now
// on (1 = the next one) on the calling thread fails with a disk-full code; 0
// turns it off.
PLUGINLIB_API void PluginLibFailWriteAt(int32_t nth);
// The same for reads: the Nth FSRead from now on fails with an I/O error,
// having read nothing; 0 turns it off.
PLUGINLIB_API void PluginLibFailReadAt(int32_t nth);
// The code of the first FSRead that failed (not one that met the end of the
// file) since the last call, or 0; the next call starts afresh. The host uses
// it to name why an open failed.
PLUGINLIB_API int16_t PluginLibTakeReadError(void);

#if defined(_WIN32)
// 1 when this session can show a dialog, else 0: its window station is one a
// person sees (a service's is not) and a window can be made there (Wine
// without a display cannot). The host asks before it lets a module's options
// dialog or about box run, since the module itself cannot tell a dialog that
// failed from one the person cancelled. Asked once; the answer is kept.
PLUGINLIB_API int32_t PluginLibCanShowDialogs(void);
#endif

}  // extern "C"

// File-system codes the library reports.
constexpr int16_t PluginLibIoError = -36;         // an I/O error
constexpr int16_t PluginLibEndOfFile = -39;       // a read met the end of the file
constexpr int16_t PluginLibDiskFull = -34;        // no room left
constexpr int16_t PluginLibBadPosition = -40;     // a position before the start
constexpr int16_t PluginLibFileTooLarge = -1310;  // past the largest file the system allows
