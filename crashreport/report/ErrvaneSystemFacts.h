// The facts a bug report carries about the program, the user, the computer, the operating
// system and the network, and the date, duration and size texts other parts reuse. Every
// routine returns an 8-bit text in the system code page and never raises: a fact that
// cannot be read gives its fallback (mostly an empty text). The texts are built by pure
// routines from the facts read, so that they are tested natively; the reading itself is
// the platform's (a Linux build reads what it has and leaves the rest empty).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;

// ---- Texts from facts (portable) ---------------------------------------------------------

// "Tue, 5 Mar 2024 14:07:09 +0100": English day and month, the zone in whole hours.
AnsiString FormatRFC822DateHours(double dateTime, int utcOffsetHours);
AnsiString FormatRFC822Date(double dateTime);  // with the local zone
// "yyyy-mm-dd hh:nn:ss" with the given time separator.
AnsiString FormatReportDate(double dateTime, char timeSeparator);
AnsiString FormatReportDate(double dateTime);  // with the locale's separator
// "1 day, 2 hours, 3 minutes, 4 seconds" (zero units but the seconds left out). Computed
// on whole milliseconds, so that 61 s reads "1 minute, 1 second".
AnsiString FormatDuration(double days);
// Every run of characters 0-31 becomes one blank.
AnsiString FoldControlChars(std::string_view text);
// Every character 0-31 but CR and LF becomes a blank.
AnsiString ReplaceControlChars(std::string_view text);
// Bytes / 1 MiB rounded (a half to even) + " Mb".
AnsiString FormatMegabytes(std::uint64_t bytes);
// Bytes / 1 GiB with up to two decimals + " Gb".
AnsiString FormatGigabytes(std::uint64_t bytes, char decimalSeparator);
// The parameters of a command line: everything after the program's own token (quoted or
// not), trimmed.
AnsiString CommandLineParameters(std::string_view commandLine);
// The message as the report shows it: a full stop appended when missing.
AnsiString CompleteMessage(std::string_view message);
// "Access violation at address X in module 'M'. Read of address Y." (without module when
// `module` is empty); the access word ("Read", "Write", "Execution") follows the access
// kind of the exception record as in the exception's own message.
AnsiString AccessViolationText(std::uintptr_t codeAddress, std::string_view module, std::uintptr_t accessKind,
                               std::uintptr_t target);
// An address as the report writes it: upper-case hexadecimal, 8 digits in a 32-bit build,
// 16 in a 64-bit one.
AnsiString ReportAddressText(std::uintptr_t address);

struct TWindowsVersionFacts {
  std::uint32_t PlatformId = 2;  // 1 the 9x family, 2 NT
  std::uint32_t Major = 0, Minor = 0, Build = 0;
  AnsiString ServicePack;
  bool Workstation = true;
  bool Wow64 = false;
};
AnsiString WindowsVersionText(const TWindowsVersionFacts& v);
AnsiString BuildNumberText(const TWindowsVersionFacts& v);

AnsiString ProcessorText(std::string_view nameString, std::string_view vendor, std::string_view identifier);
AnsiString VideoCardText(std::string_view name, std::string_view version, std::uint32_t memoryBytes);
// One line of the privileges text: the name padded to 31, " - ON" or " - OFF", CR LF.
AnsiString PrivilegeLine(std::string_view name, bool enabled);

struct TAdapterFacts {
  bool Dhcp = false;
  AnsiString Ip, Mask, Gateway;
  bool DnsRead = true;  // false: the adapter's DNS servers could not be read
  std::vector<AnsiString> Dns;
};
struct TNetworkTexts {
  AnsiString IP, Mask, Gateway, DNS1, DNS2, DHCP;
};
TNetworkTexts NetworkTexts(const std::vector<TAdapterFacts>& adapters);

// ---- Facts of this computer (platform) -------------------------------------------------------

// FileDescription (only when longer than 1 character) and file version a.b.c.d of a file's
// version resource; "0.0.0.0" gives an empty version.
void GetFileVersionStrings(const AnsiString& fileName, AnsiString& description, AnsiString& version);
AnsiString GetProductVersionText(const AnsiString& fileName);
AnsiString GetExeVersion();
// The executable's file name, and " - (" + its description + ")" when it has one.
AnsiString GetApplicationNameText();
AnsiString GetCommandLineParameters();
AnsiString GetLogonUserName();
AnsiString GetRegisteredOwner();
AnsiString GetRegisteredOrganization();
AnsiString GetPrivilegesText();
AnsiString GetForegroundClassName();
AnsiString GetForegroundWindowText();
AnsiString GetTotalMemoryText();
AnsiString GetFreeMemoryText();
// The drive of the file: its size and the space free to the caller.
AnsiString GetTotalDiskText(const AnsiString& fileOnDrive);
AnsiString GetFreeDiskText(const AnsiString& fileOnDrive);
AnsiString GetSystemUpTimeText();
AnsiString GetProcessorText();
AnsiString GetDisplayModeText();
AnsiString GetDisplayDPIText();
AnsiString GetVideoCardText();
AnsiString GetPrinterText();
TWindowsVersionFacts GetWindowsVersionFacts();
AnsiString GetWindowsVersionText();
AnsiString GetBuildNumberText();
AnsiString GetServicePackText();
AnsiString GetLanguageText();
AnsiString GetCharsetText();
TNetworkTexts GetNetworkTexts();
bool RunsOnVistaOrLater();
bool RunsOnWindowsNT4();

}  // namespace errvane
