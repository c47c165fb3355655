/*
 * Builds the report's lines of text from plain facts and, towards the end, joins those builders to
 * the readers that each platform supplies. The builders work from their parameters and keep no
 * state, so they can be called in any order; the short date overloads first fetch the local zone
 * or separator and pass it on. The application name and version both go through
 * GetFileVersionStrings, and the Windows texts and tests all start from GetWindowsVersionFacts.
 */
#include "crashreport/report/ErrvaneSystemFacts.h"

#include <cmath>
#include <cstdio>

#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/SysUtils.h"

#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace facts {

// Indexed from 0 with Sunday first, so 1-based day and month numbers must be shifted before the
// lookup.
const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The plural starts above 1, so zero reads "0 second".
AnsiString Unit(std::int64_t n, const char* word) { return std::to_string(n) + " " + word + (n > 1 ? "s" : ""); }

// Rounds half to even, as the report's sizes are rounded.
std::uint64_t RoundHalfEven(std::uint64_t value, std::uint64_t divisor) {
  // With a divisor of 1048576, 1572864 bytes give q = 1 and a remainder of exactly half; q is odd,
  // so the result is 2. For 2621440 bytes q = 2 is even and stays 2.
  std::uint64_t q = value / divisor, r = value % divisor;
  if (r * 2 > divisor || (r * 2 == divisor && (q & 1))) ++q;
  return q;
}

}  // namespace facts

AnsiString FormatRFC822DateHours(double dateTime, int utcOffsetHours) {
  fw::Word y, mo, d, h, mi, s, ms;
  fw::DecodeDateTime(dateTime, y, mo, d, h, mi, s, ms);
  int dow = fw::DayOfWeek(dateTime);
  // The sign is set aside so that only the digits are padded: -5 becomes "5", then "05", then
  // "-0500".
  AnsiString zone = std::to_string(utcOffsetHours < 0 ? -utcOffsetHours : utcOffsetHours);
  if (zone.size() == 1) zone.insert(0, "0");
  zone = (utcOffsetHours < 0 ? "-" : "+") + zone + "00";
  char buf[96];
  // Adding 6 modulo 7 turns day 1 into index 0, and adding 11 modulo 12 does the same for months.
  // The modulo also keeps a zero inside the tables.
  std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %s", facts::kDayNames[(dow + 6) % 7], d,
                facts::kMonthNames[(mo + 11) % 12], y, h, mi, s, zone.c_str());
  return buf;
}

AnsiString FormatRFC822Date(double dateTime) { return FormatRFC822DateHours(dateTime, GetUTCOffsetHours()); }

AnsiString FormatReportDate(double dateTime, char timeSeparator) {
  fw::TFormatSettings fs;
  // Through unsigned char, or a byte above 127 would be sign-extended into another UTF-16 unit
  // where char is signed.
  fs.TimeSeparator = static_cast<unsigned char>(timeSeparator);
  return fw::ToUtf8(fw::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", dateTime, fs));
}

AnsiString FormatReportDate(double dateTime) {
  fw::TFormatSettings fs;
  fw::os::GetLocaleFormatSettings(fs);
  char16_t sep = fs.TimeSeparator;
  // A separator outside ASCII does not fit the one-byte parameter, so a colon stands in for it.
  return FormatReportDate(dateTime, sep < 128 ? static_cast<char>(sep) : ':');
}

AnsiString FormatDuration(double days) {
  // Written as a negation so that NaN, which fails every comparison, becomes 0 just as a negative
  // duration does.
  if (!(days > 0)) days = 0;
  // Whole milliseconds: a sum of fractions of a day never reads 60 s as 59.999.
  auto ms = static_cast<std::int64_t>(std::llround(days * 86400000.0));
  // For 93784 seconds: 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds.
  std::int64_t d = ms / 86400000, h = ms / 3600000 % 24, m = ms / 60000 % 60, s = ms / 1000 % 60;
  AnsiString out;
  if (d > 0) out += facts::Unit(d, "day") + ", ";
  if (h > 0) out += facts::Unit(h, "hour") + ", ";
  if (m > 0) out += facts::Unit(m, "minute") + ", ";
  // Seconds are added even at zero, so the text is never empty and needs no trailing comma
  // removed.
  return out + facts::Unit(s, "second");
}

AnsiString FoldControlChars(std::string_view text) {
  AnsiString out;
  bool inRun = false;
  for (char c : text) {
    // The unsigned comparison keeps bytes 128 to 255 out of the control range. A real blank counts
    // as ordinary text and ends the run, so LF, blank, LF gives three blanks.
    if (static_cast<unsigned char>(c) < 32) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return out;
}

AnsiString ReplaceControlChars(std::string_view text) {
  AnsiString out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') c = ' ';
  return out;
}

AnsiString FormatMegabytes(std::uint64_t bytes) {
  return std::to_string(facts::RoundHalfEven(bytes, 1048576)) + " Mb";
}

AnsiString FormatGigabytes(std::uint64_t bytes, char decimalSeparator) {
  // "0.##": up to two decimals, trailing zeros dropped.
  double gb = static_cast<double>(bytes) / 1073741824.0;
  // Rounding to whole hundredths before the split lets a carry reach the integer part: 1.999 gives
  // 200 and reads "2", not "1.100".
  auto cents = static_cast<std::uint64_t>(std::llround(gb * 100));
  AnsiString out = std::to_string(cents / 100);
  unsigned frac = static_cast<unsigned>(cents % 100);
  if (frac) {
    char buf[4];
    // Two digits keep the leading zero: 1.05 has frac 5 and must read "05". For 1.5 the "50" loses
    // its zero below; frac is not 0 here, so at most one zero can go.
    std::snprintf(buf, sizeof buf, "%02u", frac);
    AnsiString f = buf;
    if (f.back() == '0') f.pop_back();
    out += decimalSeparator + f;
  }
  return out + " Gb";
}

AnsiString CommandLineParameters(std::string_view commandLine) {
  std::size_t i = commandLine.find_first_not_of(" \t");
  if (i == std::string_view::npos) return {};
  // The program's own token: up to the closing quote when it is quoted, else up to the
  // first blank (quotes inside it pair up as the command line's rules have it).
  bool quoted = false;
  // In "C:\My App\a.exe" /x with the path quoted, the blank inside the quotes is passed over and
  // the loop stops at the one before /x. Without parameters i reaches the end and substr gives an
  // empty text.
  for (; i < commandLine.size(); ++i) {
    char c = commandLine[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c == ' ' || c == '\t')) break;
  }
  return TrimText(commandLine.substr(i));
}

AnsiString CompleteMessage(std::string_view message) {
  AnsiString out(message);
  // An empty message becomes a lone full stop, and one ending in "!" gets a full stop after it.
  if (out.empty() || out.back() != '.') out += '.';
  return out;
}

AnsiString ReportAddressText(std::uintptr_t address) {
  return AddressToHex(reinterpret_cast<const void*>(address));
}

AnsiString AccessViolationText(std::uintptr_t codeAddress, std::string_view module, std::uintptr_t accessKind,
                               std::uintptr_t target) {
  AnsiString op = AccessKindWord(accessKind);
  if (module.empty())
    return "Access violation at address " + ReportAddressText(codeAddress) + ". " + op + " of address " +
           ReportAddressText(target);
  return "Access violation at address " + ReportAddressText(codeAddress) + " in module '" + AnsiString(module) +
         "'. " + op + " of address " + ReportAddressText(target);
}

AnsiString WindowsVersionText(const TWindowsVersionFacts& v) {
  AnsiString mm = std::to_string(v.Major) + "." + std::to_string(v.Minor);
  // Trimmed because the 9x family reports its letter with blanks around it, which would defeat the
  // comparisons with "A" and "B".
  AnsiString sp = TrimText(v.ServicePack);
  AnsiString name;
  if (v.PlatformId == 1) {
    if (v.Minor < 10) name = sp == "B" ? "95 OSR 2" : "95";
    else if (v.Minor < 90) name = sp == "A" ? "98 SE" : "98";
    else if (v.Minor == 90) name = "ME";
    else name = mm;
  } else {
    // Versions without a name here show their number: 6.2 reads "Microsoft Windows 6.2".
    if (v.Major == 4) name = "NT 4.0";
    else if (v.Major == 5)
      name = v.Minor == 0 ? "2000" : v.Minor == 1 ? "XP" : v.Minor == 2 ? (v.Workstation ? "XP" : "2003") : mm;
    else if (v.Major == 6)
      name = v.Minor == 0 ? (v.Workstation ? "Vista" : "Server 2008")
             : v.Minor == 1 ? (v.Workstation ? "7" : "Server 2008 R2")
                            : mm;
    else name = mm;
    // Wow64 is set for a 32-bit program on 64-bit Windows, so a native 64-bit program gets no
    // suffix.
    if (v.Wow64) name += " (64 bit)";
  }
  return "Microsoft Windows " + name;
}

AnsiString BuildNumberText(const TWindowsVersionFacts& v) {
  // On 9x the high word repeats the major and minor version, so only the low word is the build:
  // 0x040A08AE gives 2222.
  return std::to_string(v.PlatformId == 1 ? (v.Build & 0xFFFF) : v.Build);
}

AnsiString ProcessorText(std::string_view nameString, std::string_view vendor, std::string_view identifier) {
  AnsiString name = TrimText(nameString);
  if (!name.empty()) return name;
  AnsiString ven = TrimText(vendor), id = TrimText(identifier);
  // The identifier is used only beside a vendor; alone it still leads to "Unknown processor".
  if (!ven.empty()) return id.empty() ? ven : ven + " - " + id;
  return "Unknown processor";
}

AnsiString VideoCardText(std::string_view name, std::string_view version, std::uint32_t memoryBytes) {
  AnsiString out = TrimText(name) + " (driver " + AnsiString(version);
  // Zero stands for an unknown size and leaves the RAM part out. The division truncates to whole
  // megabytes.
  if (memoryBytes) out += " - RAM " + std::to_string(memoryBytes / 1048576) + " MB";
  return out + ")";
}

AnsiString PrivilegeLine(std::string_view name, bool enabled) {
  AnsiString out(name);
  // Longer names are kept whole, which pushes their state out of the column.
  if (out.size() < 31) out.append(31 - out.size(), ' ');
  return out + (enabled ? " - ON" : " - OFF") + "\r\n";
}

TNetworkTexts NetworkTexts(const std::vector<TAdapterFacts>& adapters) {
  TNetworkTexts t;
  const AnsiString none = "000.000.000.000";
  for (const TAdapterFacts& a : adapters) {
    // Each adapter adds one entry to all six texts, so equal positions belong to the same adapter.
    // These entries are padded to 15 characters, the width of a full address.
    t.DHCP += a.Dhcp ? "ON              - " : "OFF             - ";
    t.IP += a.Ip + " - ";
    t.Mask += a.Mask + " - ";
    t.Gateway += a.Gateway + " - ";
    if (!a.DnsRead) {
      t.DNS1 += none + " - ";
      t.DNS2 += none + " - ";
    } else {
      t.DNS1 += (a.Dns.empty() ? none : a.Dns[0]) + " - ";
      t.DNS2 += (a.Dns.size() < 2 ? none : a.Dns[1]) + " - ";
    }
  }
  // Cuts the separator after the last entry. With no adapters the texts are empty, and the size
  // test keeps the subtraction from wrapping.
  for (AnsiString* s : {&t.IP, &t.Mask, &t.Gateway, &t.DNS1, &t.DNS2, &t.DHCP})
    if (s->size() >= 3 && s->compare(s->size() - 3, 3, " - ") == 0) s->resize(s->size() - 3);
  return t;
}

// ---- Facts shared by both platforms ---------------------------------------------------------

void GetFileVersionStrings(const AnsiString& fileName, AnsiString& description, AnsiString& version) {
  // Cleared before the file is read, so a failure leaves both empty; fileName must therefore not
  // be the same string as either output.
  description.clear();
  version.clear();
  AnsiString d, v;
  if (!ReadVersionFacts(fileName, d, v)) return;
  if (d.size() > 1) description = d;
  if (v != "0.0.0.0") version = v;
}

AnsiString GetExeVersion() {
  AnsiString d, v;
  GetFileVersionStrings(StripVsHost(GetExeFileName()), d, v);
  return v;
}

AnsiString GetApplicationNameText() {
  AnsiString path = StripVsHost(GetExeFileName());
  // Both separators count, and a path with neither is itself the name.
  std::size_t slash = path.find_last_of("\\/");
  AnsiString name = slash == AnsiString::npos ? path : path.substr(slash + 1);
  AnsiString d, v;
  GetFileVersionStrings(path, d, v);
  d = TrimText(d);
  return d.empty() ? name : name + " - (" + d + ")";
}

AnsiString GetWindowsVersionText() { return WindowsVersionText(GetWindowsVersionFacts()); }
AnsiString GetBuildNumberText() { return BuildNumberText(GetWindowsVersionFacts()); }
AnsiString GetServicePackText() { return TrimText(GetWindowsVersionFacts().ServicePack); }
AnsiString GetCharsetText() { return std::to_string(GetDefaultCharset()); }
bool RunsOnVistaOrLater() {
  TWindowsVersionFacts v = GetWindowsVersionFacts();
  // A version left at its default of 0 counts as older than Vista.
  return v.PlatformId == 2 && v.Major > 5;
}
bool RunsOnWindowsNT4() {
  TWindowsVersionFacts v = GetWindowsVersionFacts();
  // The platform test is needed because the 9x family also has major version 4.
  return v.PlatformId == 2 && v.Major < 5;
}

}  // namespace errvane
