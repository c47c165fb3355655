// Small routines the reporter's units share: texts, versions, file names, memory
// readability and the guard that runs every unit's start-up and shut-down step. All texts
// are 8-bit strings in the system code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;

// ---- Texts ---------------------------------------------------------------------------

// Every %name% (name: 0-9, A-Z, a-z, "_") is replaced by GetVariableValue(name); inserted
// values are not scanned again; "%%" is removed; a lone "%" stays.
AnsiString ExpandVariables(std::string_view text);
// The environment variable; when empty or missing "date", "time" and "cd"
// (case-insensitive) give today, now and the current folder; else empty.
AnsiString GetVariableValue(std::string_view name);

// Splits at every character of `separators`. Without keepSeparators the text and each
// piece are trimmed; with it the separator stays at the end of its piece. Empty pieces
// are added only with keepEmpty; the last piece only when not empty.
void SplitString(std::string_view text, std::string_view separators, bool keepSeparators, bool keepEmpty,
                 std::vector<AnsiString>& list);
// Leading separators skipped; inner pieces trimmed and added even when empty; the last
// piece only when not empty.
void SplitStringTrim(std::string_view text, std::string_view separators, std::vector<AnsiString>& list);

// 1-based position of sub in text at or after from; 0 when absent.
std::size_t PosFrom(std::string_view sub, std::string_view text, std::size_t from);
// Every occurrence, case-sensitive, left to right; the replacement is not searched again.
AnsiString ReplaceString(std::string_view text, std::string_view oldText, std::string_view newText);
AnsiString TrimText(std::string_view text);

// Text to UTF-8 through UTF-16 (the system code page as source); empty on failure.
AnsiString ConvertToUTF8(const AnsiString& text);

// Float <-> text with "." as the decimal separator whatever the locale.
AnsiString FloatToTextDot(double value);
double TextDotToFloat(std::string_view text);

// ---- Versions --------------------------------------------------------------------------

AnsiString PadVersionPart(std::string_view text);
// "6.1" -> "00006.00001.00000.00000".
AnsiString NormalizeVersion(std::string_view text);
// True when both normalise to non-empty texts and b's sorts after a's.
bool VersionGreater(std::string_view a, std::string_view b);

// ---- File names ------------------------------------------------------------------------

// The first item of the process's command line.
AnsiString GetExeFileName();

AnsiString StripVsHost(std::string_view name);
AnsiString IncludeTrailingBackslash(std::string_view path);
AnsiString ExcludeTrailingBackslash(std::string_view path);

// ---- Memory ----------------------------------------------------------------------------

// True when `size` bytes from `address` are committed and readable (no guard or no-cache
// pages), region after region.
bool IsMemoryReadable(const void* address, std::size_t size);
// The one way the reporter reads memory it does not own: copies `size` bytes when they
// are all readable and returns true; otherwise copies nothing and returns false. Never
// faults.
bool SafeRead(const void* address, void* buffer, std::size_t size);
// Reads up to `size` bytes, stopping at the first unreadable byte; returns how many.
std::size_t SafeReadPartial(const void* address, void* buffer, std::size_t size);
// For an indirect jump thunk (FF 25 disp32) the jump's target; else `address`. On x86-64
// the operand is RIP-relative.
const void* ResolveJumpThunk(const void* address);

// ---- Unit guard ------------------------------------------------------------------------

using TGuardedStep = void (*)();
// The internal-error handler the exception flow installs; null until then.
using TInternalErrorHandler = void (*)(const AnsiString& text);
void SetInternalErrorHandler(TInternalErrorHandler handler);
TInternalErrorHandler GetInternalErrorHandler();

// Runs a unit's start-up or shut-down step. fw::EAbort passes through. Any other
// exception goes to the internal-error handler as "<name> (Address: XXXXXXXX)" and the step
// ends with a silent fw::EAbort; without a handler a fw::Exception
//   Critical error at: "<name>"\r\nError: "<message>".
// is raised ("General internal error." for exceptions that are not fw::Exception).
void RunGuarded(TGuardedStep step, std::string_view name);

// Upper-case hexadecimal of a pointer, at least 8 digits.
AnsiString AddressToHex(const void* address);

}  // namespace errvane
