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

// Where the reporter keeps files of its own when the program's folder cannot be written:
// the user's application-data folder followed by "\Errvane".
AnsiString GetLibraryUserFolder();
// The application-data folder (shell folder 26), else the environment variable "AppData",
// else the system's last resort: on Windows a single backslash (the root of the current
// drive); elsewhere the user's data folder (XDG_DATA_HOME, else ~/.local/share), else the
// temporary folder. Never a relative path, which would put the per-user folder into
// whatever the working folder is.
AnsiString GetAppDataFolder();
// The shell folder of that id, empty on failure.
AnsiString GetSpecialFolder(int id);
AnsiString GetWindowsFolder();
// Where settings files named without a folder go: the per-user library folder.
AnsiString GetSettingsFolder();

// Creates the folder (variables expanded, a trailing backslash dropped) and every missing
// parent; true when it exists afterwards. A name of 2 characters or fewer, or one that is
// its own parent (a drive or share root), counts as existing.
bool ForceFolders(std::string_view folder);
// Each component after the drive replaced by its long name on disk, when the path holds
// "~"; from the first component that cannot be found on, the rest stays as it is.
AnsiString ExpandLongFileName(std::string_view path);
// Last write time as a local date-time; 0 when the file cannot be found.
double GetFileModifiedDate(std::string_view name);
// readOnly: the existing file opens for reading (sharing read and write). Otherwise it
// opens for reading and writing; a missing one can be created (tried under a name of this
// process's own beside it, which is deleted again: the name itself is never created).
bool CanOpenFile(std::string_view name, bool readOnly);
// Variables in `name` are expanded; true when the file can be opened as asked. Otherwise
// the name moves into the per-user library folder (with useExeSubfolder, into a subfolder
// named after the executable), which is created when missing; true when the file can be
// opened there (`name` then holds that path).
bool MakeAccessibleFileName(AnsiString& name, bool useExeSubfolder, bool readOnly);
// That second step alone: the name (variables expanded) moved into the per-user library
// folder; the report log goes there also when the disk of its own place is full.
bool MoveToUserFolder(AnsiString& name, bool useExeSubfolder, bool readOnly);
// The lines of a text file opened read-only with writing shared out; false (and an empty
// list) when it cannot be read or is larger than the reporter reads (kMaxTextFileSize).
inline constexpr std::size_t kMaxTextFileSize = 16u << 20;
bool LoadStringsFromFile(std::vector<AnsiString>& list, std::string_view name);

// ---- Settings and registry --------------------------------------------------------------

// Settings files named without a folder live in the settings folder; the file must pass
// MakeAccessibleFileName (no subfolder, read-write). A value is at most kMaxIniValue
// characters; a settings file larger than kMaxTextFileSize is not read (Default) nor
// written (false).
inline constexpr std::size_t kMaxIniValue = 2048;
AnsiString ReadIniString(std::string_view file, std::string_view section, std::string_view key,
                         std::string_view defaultValue);
bool WriteIniString(std::string_view file, std::string_view section, std::string_view key, std::string_view value);
// Where settings file `file` is read and written (the settings folder for a bare name).
AnsiString SettingsFilePath(std::string_view file);

// A string value of the registry (root: a predefined key such as HKEY_CURRENT_USER as a
// number); a leading backslash of subKey is dropped; empty when the key or value is
// missing or not a string. Values longer than kMaxRegistryValue bytes are not read.
inline constexpr std::size_t kMaxRegistryValue = 64u << 10;
AnsiString ReadRegistryString(std::uintptr_t root, std::string_view subKey, std::string_view name);

// (local time - UTC) in whole hours, rounded to the nearest.
int GetUTCOffsetHours();
// The GDI character set of the user's default ANSI code page (the system's when the user
// setting cannot be read).
std::uint8_t GetDefaultCharset();
// The GDI character set that goes with an ANSI code page (DEFAULT_CHARSET, 1, when none).
std::uint8_t CharsetOfCodePage(unsigned codePage);
// Our 8-bit strings carry no code-page tag: they are always the system's code page.
inline void SetDefaultCodePage(AnsiString&) {}

// The computer's name as the platform gives it (empty when unknown).
AnsiString GetComputerNameText();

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
// The region of memory around `address` and whether it holds code (committed and
// executable): [base, end) receive its bounds. Where the platform cannot tell, every
// address counts as code and the region is the address alone. Asks no more than the
// memory map (no read of the memory itself).
bool QueryCodeRegion(const void* address, std::uintptr_t& base, std::uintptr_t& end);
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

// Upper-case hexadecimal of an address, as wide as a pointer of this build: 8 digits in a
// 32-bit build, 16 in a 64-bit one. Every address the reporter writes for a person (the
// exception message, the report, the dialogs, its own error lines) has this one width.
AnsiString AddressToHex(const void* address);
// The access word of an access violation, from the first information word of its
// exception record: 0 a read, 8 an execution (a jump into memory that may not run), any
// other value a write.
const char* AccessKindWord(std::uintptr_t accessKind);

}  // namespace errvane
