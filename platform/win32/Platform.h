// The window system's declarations: the system's own on Windows, the Linux
// window layer's elsewhere.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/win32/windows.h"
#endif
