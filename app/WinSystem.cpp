/*
 * Keeps the shared record of system facts and turns free text into file names and short versions.
 * ClearSystemVars starts the record afresh with the program's folder, and DoneWinSystem empties it
 * once every counted InitWinSystem is undone; the text helpers leave it alone.
 */
#include "app/WinSystem.h"

#include <algorithm>
#include <array>

#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace altrovo {

Tcv_WinSystemVars WinSystemVars;

namespace {

int initCount = 0;

char16_t UpperAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Case and extension do not matter: "nul .txt" is cut to "nul", raised to "NUL" and matches, while
// "COM10" is too long to match.
bool IsReservedDeviceName(std::u16string_view name) {
  // The part before the first dot, without trailing blanks, is what the system matches.
  name = name.substr(0, std::min(name.size(), name.find(u'.')));
  while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
  UnicodeString upper(name);
  for (char16_t& c : upper) c = UpperAscii(c);
  static constexpr std::array<std::u16string_view, 6> plain = {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"};
  for (std::u16string_view device : plain)
    if (upper == device) return true;
  if (upper.size() == 4 && (upper.starts_with(u"COM") || upper.starts_with(u"LPT"))) {
    const char16_t n = upper[3];
    return (n >= u'1' && n <= u'9') || n == u'\u00B9' || n == u'\u00B2' || n == u'\u00B3';
  }
  return false;
}

}  // namespace

void InitWinSystem() { ++initCount; }

void DoneWinSystem() {
  // A surplus call is ignored, so the count never drops below zero.
  if (initCount == 0 || --initCount != 0) return;
  WinSystemVars = Tcv_WinSystemVars{};
}

bool ClearSystemVars() {
  WinSystemVars = Tcv_WinSystemVars{};
  WinSystemVars.App.ExeDir = fw::ExtractFilePath(fw::os::GetModuleFileName());
  return true;
}

UnicodeString GetTempDir() { return fw::os::GetTempFolder(); }

bool EnsureDirectory(const UnicodeString& folder) {
  if (folder.empty()) return false;
  return fw::os::DirectoryExists(folder) || fw::os::ForceDirectories(folder);
}

UnicodeString MakeValidFileName(std::u16string_view text) {
  static constexpr std::u16string_view forbidden = u"*/:<>?|\"\\";
  UnicodeString result;
  result.reserve(text.size());
  for (char16_t c : text) {
    if (c < 0x20 || forbidden.find(c) != std::u16string_view::npos) continue;
    result += c;
  }
  while (!result.empty() && (result.back() == u' ' || result.back() == u'.')) result.pop_back();
  // Tested last, since dropping characters can form a device name: "C?ON" becomes "CON", then
  // "_CON".
  if (IsReservedDeviceName(result)) result.insert(0, 1, u'_');
  return result;
}

UnicodeString ShortenVersion(std::u16string_view version) {
  if (version.empty() || std::count(version.begin(), version.end(), u'.') != 3) return u"?";
  UnicodeString result(version);
  for (;;) {
    const std::size_t dot = result.rfind(u'.');
    if (dot == UnicodeString::npos || result.compare(dot + 1, UnicodeString::npos, u"0") != 0) break;
    result.erase(dot);
  }
  if (result.find(u'.') == UnicodeString::npos) result += u".0";
  return result;
}
}  // namespace altrovo
