// Support routines of the visual components that talk to the system: the shell's
// version, path shortening, text drawing, opening a link, key state, GUID comparison and
// the active window. Windows only.
#pragma once

#include <cstdint>

#include "framework/rtl/Types.h"
#include "framework/vcl/Graphics.h"

struct _GUID;
struct HDC__;

namespace wexvis {

using fw::UnicodeString;

// The high 32 bits of a file's version (major in the high word, minor in the low) from
// its version resource; 0 when it has none or it cannot be read.
std::uint32_t FileVersionMS(const UnicodeString& fileName);
// FileVersionMS of "shell32.dll", read once and kept (0 is read again next time).
std::uint32_t ShellDllVersion();
// Tests pin the shell version the components see; 0 reads the real one again.
void OverrideShellDllVersion(std::uint32_t version);

// Major and minor as one version value (major in the high word).
constexpr std::uint32_t ShellVersion(unsigned major, unsigned minor) { return (major << 16) | (minor & 0xFFFF); }

// The text shortened to width pixels on the canvas's font by replacing middle path
// components with an ellipsis; the text itself when it fits or cannot be formatted.
UnicodeString FitPathToWidth(const UnicodeString& text, fw::TCanvas& canvas, int width);

// The platform's formatted text drawing with DT_MODIFYSTRING taken out of flags, so the
// text is never written to. length -1: up to the end of the text; longer than the text:
// the text.
int DrawTextUnmodified(fw::TCanvas& canvas, const UnicodeString& text, int length, unsigned flags, fw::TRect& rect);
int DrawTextUnmodified(HDC__* dc, const UnicodeString& text, int length, unsigned flags, fw::TRect& rect);

// The shell's "open" verb on the text; true when the shell started it.
bool ShellOpenTarget(const UnicodeString& target);
// The key (virtual key code) is down now.
bool KeyIsDown(int virtualKey);
bool SameGuid(const _GUID& a, const _GUID& b);
// The active window belongs to the calling thread.
bool ActiveWindowInThisThread();

}  // namespace wexvis
