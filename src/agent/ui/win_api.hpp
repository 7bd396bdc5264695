// Private to the agent's windows (included only by *_windows.cpp): the system
// functions they call, looked up by name on first use in DLLs loaded from the
// system directory only, so that a planted DLL beside the program is never
// used. Functions that older systems lack (GetDpiForSystem, the undocumented
// MessageBoxTimeoutW) are asked for with get() before use.
#pragma once

#include <windows.h>

#include "base/system_proc_windows.hpp"

namespace orlo::winui {

// int MessageBoxTimeoutW(owner, text, caption, flags, language, milliseconds)
using MessageBoxTimeoutWFn = int WINAPI(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

namespace api {
#define ORLO_UIPROC(dll, name) inline const SysProc<decltype(::name)> name{dll, #name}
ORLO_UIPROC(L"user32.dll", BeginPaint);
ORLO_UIPROC(L"user32.dll", EndPaint);
ORLO_UIPROC(L"user32.dll", GetClientRect);
ORLO_UIPROC(L"user32.dll", InvalidateRect);
ORLO_UIPROC(L"user32.dll", FillRect);
ORLO_UIPROC(L"user32.dll", RegisterClassExW);
ORLO_UIPROC(L"user32.dll", CreateWindowExW);
ORLO_UIPROC(L"user32.dll", DefWindowProcW);
ORLO_UIPROC(L"user32.dll", DestroyWindow);
ORLO_UIPROC(L"user32.dll", ShowWindow);
ORLO_UIPROC(L"user32.dll", UpdateWindow);
ORLO_UIPROC(L"user32.dll", GetMessageW);
ORLO_UIPROC(L"user32.dll", TranslateMessage);
ORLO_UIPROC(L"user32.dll", DispatchMessageW);
ORLO_UIPROC(L"user32.dll", PostMessageW);
ORLO_UIPROC(L"user32.dll", PostQuitMessage);
ORLO_UIPROC(L"user32.dll", SendMessageW);
ORLO_UIPROC(L"user32.dll", SetWindowTextW);
ORLO_UIPROC(L"user32.dll", LoadCursorW);
ORLO_UIPROC(L"user32.dll", LoadIconW);
ORLO_UIPROC(L"user32.dll", GetSystemMetrics);
ORLO_UIPROC(L"user32.dll", GetDpiForSystem);
ORLO_UIPROC(L"user32.dll", AdjustWindowRectEx);
ORLO_UIPROC(L"user32.dll", GetSysColorBrush);
ORLO_UIPROC(L"user32.dll", SetForegroundWindow);
ORLO_UIPROC(L"user32.dll", MessageBoxW);
ORLO_UIPROC(L"user32.dll", ShowWindowAsync);
ORLO_UIPROC(L"gdi32.dll", StretchDIBits);
ORLO_UIPROC(L"gdi32.dll", SetStretchBltMode);
ORLO_UIPROC(L"gdi32.dll", SetBrushOrgEx);
ORLO_UIPROC(L"gdi32.dll", GetStockObject);
ORLO_UIPROC(L"gdi32.dll", CreateFontW);
ORLO_UIPROC(L"gdi32.dll", DeleteObject);
ORLO_UIPROC(L"gdi32.dll", SetBkMode);
ORLO_UIPROC(L"gdi32.dll", SetTextColor);
ORLO_UIPROC(L"kernel32.dll", GetModuleHandleW);
#undef ORLO_UIPROC
inline const SysProc<MessageBoxTimeoutWFn> MessageBoxTimeoutW{L"user32.dll", "MessageBoxTimeoutW"};
}  // namespace api

}  // namespace orlo::winui
