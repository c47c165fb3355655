// The one way Windows code includes the Win32 headers: lean, without min/max macros,
// and with the wide-character API, so that Win32 macros never rename our own methods.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

// Win32 names that are also method names of ours (TCanvas::TextOut, TWinControl::SetWindowText
// ...): without these the macros would rename the methods in this file only. Windows code
// calls the ...W functions by their full names.
#undef TextOut
#undef DrawText
#undef GetObject
#undef LoadCursor
#undef CreateFont
#undef GetTextMetrics
#undef SendMessage
#undef PostMessage
#undef GetWindowText
#undef SetWindowText
#undef LoadBitmap
#undef LoadImage
#undef CreateWindow
#undef MessageBox
#undef GetRValue
#undef GetGValue
#undef GetBValue
// The OS layer's file functions (fw::os) and the engine's own bit rotation (dbengine/core).
#undef DeleteFile
#undef CreateFile
#undef GetFileAttributes
#undef SetFileAttributes
#undef GetDiskFreeSpace
#undef CreateDirectory
#undef RemoveDirectory
#undef GetModuleFileName
#undef RotateLeft32
#undef RotateRight32

#include <string>
#include <string_view>

namespace fw {

// UTF-16 text of the framework and the platform's wide strings are the same 16-bit units.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16");
inline const wchar_t* WideCStr(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }
inline std::u16string FromWide(const wchar_t* s, int length = -1) {
  if (!s) return {};
  return length < 0 ? std::u16string(reinterpret_cast<const char16_t*>(s))
                    : std::u16string(reinterpret_cast<const char16_t*>(s), static_cast<size_t>(length));
}

}  // namespace fw
