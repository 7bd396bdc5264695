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
ORLO_SYSPROC(L"user32.dll", BeginPaint);
ORLO_SYSPROC(L"user32.dll", EndPaint);
ORLO_SYSPROC(L"user32.dll", GetClientRect);
ORLO_SYSPROC(L"user32.dll", InvalidateRect);
ORLO_SYSPROC(L"user32.dll", FillRect);
ORLO_SYSPROC(L"user32.dll", RegisterClassExW);
ORLO_SYSPROC(L"user32.dll", CreateWindowExW);
ORLO_SYSPROC(L"user32.dll", DefWindowProcW);
ORLO_SYSPROC(L"user32.dll", DestroyWindow);
ORLO_SYSPROC(L"user32.dll", ShowWindow);
ORLO_SYSPROC(L"user32.dll", UpdateWindow);
ORLO_SYSPROC(L"user32.dll", GetMessageW);
ORLO_SYSPROC(L"user32.dll", TranslateMessage);
ORLO_SYSPROC(L"user32.dll", DispatchMessageW);
ORLO_SYSPROC(L"user32.dll", PostMessageW);
ORLO_SYSPROC(L"user32.dll", PostQuitMessage);
ORLO_SYSPROC(L"user32.dll", SendMessageW);
ORLO_SYSPROC(L"user32.dll", SetWindowTextW);
ORLO_SYSPROC(L"user32.dll", LoadCursorW);
ORLO_SYSPROC(L"user32.dll", LoadIconW);
ORLO_SYSPROC(L"user32.dll", GetSystemMetrics);
ORLO_SYSPROC(L"user32.dll", GetDpiForSystem);
ORLO_SYSPROC(L"user32.dll", AdjustWindowRectEx);
ORLO_SYSPROC(L"user32.dll", GetSysColorBrush);
ORLO_SYSPROC(L"user32.dll", SetForegroundWindow);
ORLO_SYSPROC(L"user32.dll", MessageBoxW);
ORLO_SYSPROC(L"user32.dll", ShowWindowAsync);
ORLO_SYSPROC(L"gdi32.dll", StretchDIBits);
ORLO_SYSPROC(L"gdi32.dll", SetStretchBltMode);
ORLO_SYSPROC(L"gdi32.dll", SetBrushOrgEx);
ORLO_SYSPROC(L"gdi32.dll", GetStockObject);
ORLO_SYSPROC(L"gdi32.dll", CreateFontW);
ORLO_SYSPROC(L"gdi32.dll", DeleteObject);
ORLO_SYSPROC(L"gdi32.dll", SetBkMode);
ORLO_SYSPROC(L"gdi32.dll", SetTextColor);
ORLO_SYSPROC(L"kernel32.dll", GetModuleHandleW);
inline const SysProc<MessageBoxTimeoutWFn> MessageBoxTimeoutW{L"user32.dll", "MessageBoxTimeoutW"};
}  // namespace api

}  // namespace orlo::winui
