/*
 * Wraps Windows calls for file versions, text drawing, opening targets and keyboard or window
 * state, turning their return conventions into plain values. The shell version is kept in
 * process-wide atomics, where 0 stands for "not set"; the other helpers keep no state between
 * calls.
 */
#include "utility/WexvisWexkitUtils.h"

#include "framework/vcl/Win.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace wexvis {

using namespace fw;

// Each failure gives 0. Otherwise the major version is in the high word and the minor in the low
// one: 6.10 is 0x0006000A.
std::uint32_t FileVersionMS(const UnicodeString& fileName) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(WideCStr(fileName), &handle);
  if (size == 0) return 0;
  std::vector<std::uint8_t> info(size);
  if (!GetFileVersionInfoW(WideCStr(fileName), 0, size, info.data())) return 0;
  void* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", &fixed, &length) || !fixed || length < sizeof(VS_FIXEDFILEINFO)) return 0;
  // The pointer leads into info, so the value must be copied out before the buffer goes.
  return static_cast<const VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS;
}

namespace {
std::atomic<std::uint32_t> shellVersion{0};
std::atomic<std::uint32_t> pinnedShellVersion{0};
}  // namespace

// A pinned value wins over the cached one. A failed read yields 0, which counts as not cached, so
// the next call tries again.
std::uint32_t ShellDllVersion() {
  if (std::uint32_t pinned = pinnedShellVersion.load()) return pinned;
  std::uint32_t v = shellVersion.load();
  if (v == 0) {
    v = FileVersionMS(u"shell32.dll");
    shellVersion.store(v);
  }
  return v;
}

// Passing 0 removes the pin.
void OverrideShellDllVersion(std::uint32_t version) { pinnedShellVersion.store(version); }

UnicodeString FitPathToWidth(const UnicodeString& text, TCanvas& canvas, int width) {
  if (text.empty()) return text;
  int lineHeight = canvas.TextHeight(u"Wq");
  HDC dc = canvas.Handle();
  if (!dc) return text;
  // The platform writes the shortened text into the buffer and may need up to four
  // characters more than it holds (an ellipsis can be longer than what it replaces):
  // the copy has room for them and a terminator, so nothing is written past its end.
  std::vector<wchar_t> buffer(text.size() + 5, L'\0');
  std::copy(text.begin(), text.end(), buffer.begin());
  RECT r{0, 0, width, lineHeight};
  // The canvas selects its font on the first text call: TextHeight did that above.
  int h = DrawTextW(dc, buffer.data(), static_cast<int>(text.size()), &r,
                    DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX | DT_PATH_ELLIPSIS | DT_MODIFYSTRING);
  // If measuring fails, the caller gets the full text, not an empty one.
  if (h <= 0) return text;
  buffer.back() = L'\0';
  return FromWide(buffer.data());
}

namespace {
// Negative or too large lengths mean the whole text: for five characters, -1 and 9 both give 5.
int ClampLength(const UnicodeString& text, int length) {
  if (length < 0 || static_cast<size_t>(length) > text.size()) return static_cast<int>(text.size());
  return length;
}
}  // namespace

// DT_MODIFYSTRING is masked out because the platform would otherwise write into the caller's
// constant string. The rectangle is updated only when DT_CALCRECT asks for measuring.
int DrawTextUnmodified(HDC__* dc, const UnicodeString& text, int length, unsigned flags, TRect& rect) {
  RECT r{rect.Left, rect.Top, rect.Right, rect.Bottom};
  int h = DrawTextW(dc, WideCStr(text), ClampLength(text, length), &r, flags & ~static_cast<unsigned>(DT_MODIFYSTRING));
  if (flags & DT_CALCRECT) rect = {r.left, r.top, r.right, r.bottom};
  return h;
}

int DrawTextUnmodified(TCanvas& canvas, const UnicodeString& text, int length, unsigned flags, TRect& rect) {
  return canvas.DrawText(text.substr(0, static_cast<size_t>(ClampLength(text, length))), rect,
                         flags & ~static_cast<unsigned>(DT_MODIFYSTRING));
}

bool ShellOpenTarget(const UnicodeString& target) {
  HINSTANCE r = ShellExecuteW(nullptr, L"open", WideCStr(target), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecute reports success as a value above 32; smaller ones are error codes.
  return reinterpret_cast<INT_PTR>(r) > 32;
}

// The high bit means "down"; the low bit is the toggle state of keys such as Caps Lock and is left
// out.
bool KeyIsDown(int virtualKey) { return (GetKeyState(virtualKey) & 0x8000) != 0; }

bool SameGuid(const _GUID& a, const _GUID& b) { return IsEqualGUID(a, b) != FALSE; }

namespace {
struct ActiveSearch {
  HWND active;
  bool found;
};

BOOL CALLBACK FindActive(HWND w, LPARAM l) {
  auto* s = reinterpret_cast<ActiveSearch*>(l);
  if (w != s->active) return TRUE;
  s->found = true;
  // FALSE ends the enumeration early, so the answer travels in found rather than in the
  // enumeration's return value.
  return FALSE;
}
}  // namespace

// Threads with attached input queues share an active window, so it is checked against this
// thread's own windows.
bool ActiveWindowInThisThread() {
  ActiveSearch search{GetActiveWindow(), false};
  if (!search.active) return false;
  EnumThreadWindows(GetCurrentThreadId(), FindActive, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace wexvis
