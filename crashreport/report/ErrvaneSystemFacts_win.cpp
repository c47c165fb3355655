/*
 * Reads the facts from the registry and the Windows API and hands them to the shared text
 * builders. Functions that may be absent are looked up by name at run time, so a missing one leads
 * to a fallback or an empty text instead of a program that cannot start. Queries of variable size
 * ask for the size first, check it against a limit, and then fetch into a buffer that must outlive
 * the pointers into it. Only the Windows version is kept between calls; the other facts are read
 * afresh.
 */
#include "crashreport/report/ErrvaneSystemFacts.h"

#include "framework/vcl/Win.h"

#include <iptypes.h>
#include <winspool.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace factswin {

// A library loaded by name for one routine, freed when it returns.
struct TLoadedLibrary {
  // A failed load leaves Handle null, and Proc then gives null for every name, so callers need
  // only test the function pointers.
  explicit TLoadedLibrary(const char* name) : Handle(LoadLibraryA(name)) {}
  ~TLoadedLibrary() {
    if (Handle) FreeLibrary(Handle);
  }
  // A copy would free the same handle a second time.
  TLoadedLibrary(const TLoadedLibrary&) = delete;
  TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;
  template <typename F>
  F Proc(const char* name) const {
    // The pointer is valid only while this object lives, so the object must stay in scope until
    // the last call through it.
    return Handle ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(Handle, name))) : nullptr;
  }
  HMODULE Handle;
};

std::uint32_t ReadRegistryDword(HKEY root, const AnsiString& subKey, const char* name) {
  AnsiString key = subKey;
  // Registry paths are relative to the root and may not begin with a backslash, but the path taken
  // from the video device map does.
  if (!key.empty() && key[0] == '\\') key.erase(0, 1);
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return 0;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG rc = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(h);
  // The type is not checked, so a binary value of exactly four bytes is accepted too. A missing
  // value, another size and a stored zero all give 0, which VideoCardText treats as unknown.
  return rc == ERROR_SUCCESS && size == sizeof value ? value : 0;
}

AnsiString FirstSubKey(HKEY root, const AnsiString& subKey, bool last) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
  AnsiString result;
  char name[256];
  for (DWORD i = 0;; ++i) {
    // Reset on every turn, because the call replaces the buffer's size with the length of the name
    // it found.
    DWORD size = sizeof name;
    if (RegEnumKeyExA(h, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    result.assign(name, size);
    // With `last` set the loop runs until the enumeration ends and result holds the final name;
    // otherwise the first name is enough.
    if (!last) break;
  }
  RegCloseKey(h);
  return result;
}

AnsiString Hklm(std::string_view key, std::string_view name) {
  return ReadRegistryString(reinterpret_cast<std::uintptr_t>(HKEY_LOCAL_MACHINE), key, name);
}

AnsiString RegisteredValue(const char* name, const char* oldName) {
  // The NT key is tried first, then the 9x key, then the entry of the old setup program, which has
  // its own value names.
  AnsiString v = Hklm("\\SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION", name);
  if (v.empty()) v = Hklm("\\SOFTWARE\\MICROSOFT\\WINDOWS\\CURRENTVERSION", name);
  if (v.empty()) v = Hklm("\\SOFTWARE\\MICROSOFT\\MS SETUP (ACME)\\USER INFO", oldName);
  // From Vista on, "Microsoft" is taken as no registered name at all.
  if (RunsOnVistaOrLater() && v == "Microsoft") v.clear();
  return v;
}

bool MemoryFacts(std::uint64_t& total, std::uint64_t& avail) {
  MEMORYSTATUSEX ex{};
  // The call fails unless the structure states its own size.
  ex.dwLength = sizeof ex;
  using TFn = BOOL(WINAPI*)(MEMORYSTATUSEX*);
  // kernel32 is loaded in every Windows process, so its handle is only looked up and must not be
  // freed.
  auto fn = reinterpret_cast<TFn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "GlobalMemoryStatusEx")));
  if (fn && fn(&ex)) {
    total = ex.ullTotalPhys;
    avail = ex.ullAvailPhys;
    return true;
  }
  // Reached when the newer function is missing or fails. This one reports no failure, so the
  // routine returns true on every path and its callers ignore the result.
  MEMORYSTATUS old{};
  old.dwLength = sizeof old;
  GlobalMemoryStatus(&old);
  total = old.dwTotalPhys;
  avail = old.dwAvailPhys;
  return true;
}

bool DiskFacts(const AnsiString& file, std::uint64_t& total, std::uint64_t& free) {
  if (file.size() < 2) return false;
  // "C:\logs\a.txt" gives "C:\".
  AnsiString drive = file.substr(0, 2) + "\\";
  if (file.compare(0, 2, "\\\\") == 0) {
    // A share: \\server\share\ .
    std::size_t a = file.find('\\', 2);
    std::size_t b = a == AnsiString::npos ? a : file.find('\\', a + 1);
    drive = b == AnsiString::npos ? file + "\\" : file.substr(0, b + 1);
  }
  using TFn = BOOL(WINAPI*)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);
  auto fn = reinterpret_cast<TFn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "GetDiskFreeSpaceExA")));
  ULARGE_INTEGER avail{}, all{}, freeAll{};
  if (!fn || !fn(drive.c_str(), &avail, &all, &freeAll)) return false;
  total = all.QuadPart;
  // This is the space open to the caller, which a disk quota can make smaller than the total free
  // space in freeAll.
  free = avail.QuadPart;
  return true;
}

char LocaleDecimalSeparator() {
  fw::TFormatSettings fs;
  fw::os::GetLocaleFormatSettings(fs);
  // The result is a single byte, so a separator outside ASCII falls back to a point.
  return fs.DecimalSeparator < 128 ? static_cast<char>(fs.DecimalSeparator) : '.';
}

AnsiString ProductVersionFromBlock(const std::vector<char>& block) {
  struct TTranslation {
    WORD Language, CodePage;
  };
  TTranslation* tr = nullptr;
  UINT len = 0;
  // The translation entry and the value found below both point into block, so the text is copied
  // out before returning. A resource without a translation table gives an empty version.
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&tr), &len) ||
      len < sizeof(TTranslation))
    return {};
  char path[64];
  // Only the first translation is used. Language 0x0409 with code page 0x04B0 gives
  // \StringFileInfo\040904B0\ProductVersion, 39 characters, well within the buffer.
  wsprintfA(path, "\\StringFileInfo\\%04X%04X\\ProductVersion", tr->Language, tr->CodePage);
  char* value = nullptr;
  if (!VerQueryValueA(block.data(), path, reinterpret_cast<void**>(&value), &len) || !value || len == 0) return {};
  // The length is bounded by len in case the value has no terminator.
  return AnsiString(value, strnlen(value, len));
}

}  // namespace factswin

using namespace factswin;

AnsiString GetProductVersionText(const AnsiString& fileName) {
  DWORD dummy = 0;
  DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &dummy);
  // Zero means that there is no version resource or the file cannot be read; the upper limit of 16
  // MiB stops an absurd size from being allocated.
  if (size == 0 || size > (16u << 20)) return {};
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(fileName.c_str(), 0, size, block.data())) return {};
  return ProductVersionFromBlock(block);
}

AnsiString GetCommandLineParameters() {
  return CommandLineParameters(fw::os::WideToAnsi(reinterpret_cast<const char16_t*>(GetCommandLineW())));
}

AnsiString GetLogonUserName() {
  char name[257] = {};
  // One less than the buffer, so the last byte stays zero.
  DWORD size = 256;
  return GetUserNameA(name, &size) ? AnsiString(name) : AnsiString();
}

AnsiString GetRegisteredOwner() { return RegisteredValue("RegisteredOwner", "DefName"); }
AnsiString GetRegisteredOrganization() { return RegisteredValue("RegisteredOrganization", "DefCompany"); }

AnsiString GetPrivilegesText() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  AnsiString text;
  DWORD size = 0;
  // Meant to fail: with no buffer it only reports the size needed.
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  if (size >= sizeof(DWORD) && size < (1u << 20)) {
    std::vector<std::uint8_t> buf(size);
    if (GetTokenInformation(token, TokenPrivileges, buf.data(), size, &size)) {
      auto* p = reinterpret_cast<TOKEN_PRIVILEGES*>(buf.data());
      DWORD count = p->PrivilegeCount;
      // The count is limited to the entries that fit in the bytes returned, so the loop cannot
      // read past buf.
      std::size_t room = (size - offsetof(TOKEN_PRIVILEGES, Privileges)) / sizeof(LUID_AND_ATTRIBUTES);
      if (count > room) count = static_cast<DWORD>(room);
      for (DWORD i = 0; i < count; ++i) {
        LUID_AND_ATTRIBUTES& la = p->Privileges[i];
        char name[256] = {};
        DWORD len = sizeof name - 1;
        // A privilege whose name cannot be found keeps its line, with blanks in place of the name.
        if (!LookupPrivilegeNameA(nullptr, &la.Luid, name, &len)) name[0] = '\0';
        text += PrivilegeLine(name, (la.Attributes & SE_PRIVILEGE_ENABLED) != 0);
      }
    }
  }
  CloseHandle(token);
  return text;
}

AnsiString GetForegroundClassName() {
  HWND w = GetForegroundWindow();
  char name[257] = {};
  // There may be no foreground window for a moment, for example while activation changes.
  if (!w || GetClassNameA(w, name, 256) <= 0) return {};
  return name;
}

AnsiString GetForegroundWindowText() {
  HWND w = GetForegroundWindow();
  if (!w) return {};
  char text[257] = {};
  // Calling the default procedure directly reads the stored title without sending a message to the
  // window's own thread, so a program that hangs cannot block the report.
  LRESULT n = DefWindowProcA(w, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  if (n <= 0) return {};
  return FoldControlChars(AnsiString(text, strnlen(text, 256)));
}

AnsiString GetTotalMemoryText() {
  std::uint64_t total = 0, avail = 0;
  MemoryFacts(total, avail);
  return FormatMegabytes(total);
}

AnsiString GetFreeMemoryText() {
  std::uint64_t total = 0, avail = 0;
  MemoryFacts(total, avail);
  return FormatMegabytes(avail);
}

AnsiString GetTotalDiskText(const AnsiString& fileOnDrive) {
  std::uint64_t total = 0, free = 0;
  return DiskFacts(fileOnDrive, total, free) ? FormatGigabytes(total, LocaleDecimalSeparator()) : AnsiString();
}

AnsiString GetFreeDiskText(const AnsiString& fileOnDrive) {
  std::uint64_t total = 0, free = 0;
  return DiskFacts(fileOnDrive, total, free) ? FormatGigabytes(free, LocaleDecimalSeparator()) : AnsiString();
}

// The 64-bit counter does not wrap after 49.7 days as the 32-bit one does. Milliseconds divided by
// 86400000 are days.
AnsiString GetSystemUpTimeText() { return FormatDuration(static_cast<double>(GetTickCount64()) / 86400000.0); }

AnsiString GetProcessorText() {
  const char* key = "\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  // Key 0 is the first logical processor, which speaks for the whole machine.
  return ProcessorText(Hklm(key, "ProcessorNameString"), Hklm(key, "VendorIdentifier"), Hklm(key, "Identifier"));
}

AnsiString GetDisplayModeText() {
  HDC dc = GetDC(nullptr);
  // A null window means the whole screen; without a device context the depth reads 0.
  int bits = dc ? GetDeviceCaps(dc, BITSPIXEL) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  return std::to_string(GetSystemMetrics(SM_CXSCREEN)) + " x " + std::to_string(GetSystemMetrics(SM_CYSCREEN)) +
         ", " + std::to_string(bits) + " bit";
}

AnsiString GetDisplayDPIText() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  return std::to_string(dpi);
}

AnsiString GetVideoCardText() {
  AnsiString name, version;
  std::uint32_t memory = 0;
  auto videoKeyFromDeviceMap = [] {
    AnsiString m = Hklm("Hardware\\Devicemap\\Video", "\\Device\\Video0");
    AnsiString upper = m;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The search uses an upper-case copy of equal length, so the position also fits m. A value
    // like \Registry\Machine\System\... is cut to begin at \System, which can be opened under
    // HKEY_LOCAL_MACHINE.
    std::size_t at = upper.find("\\SYSTEM");
    return at == AnsiString::npos ? AnsiString() : m.substr(at);
  };
  DISPLAY_DEVICEA dd{};
  dd.cb = sizeof dd;
  if (EnumDisplayDevicesA(nullptr, 0, &dd, 0)) {
    name.assign(dd.DeviceString, strnlen(dd.DeviceString, sizeof dd.DeviceString));
    AnsiString id(dd.DeviceID, strnlen(dd.DeviceID, sizeof dd.DeviceID));
    AnsiString enumKey = "System\\CurrentControlSet\\Enum\\" + id;
    // The device's settings lie one level below its ID, in a key per instance; the first instance
    // is taken.
    AnsiString k = enumKey + "\\" + FirstSubKey(HKEY_LOCAL_MACHINE, enumKey, false);
    AnsiString videoId = Hklm(k + "\\Device Parameters", "VideoID");
    // VideoID leads straight to the adapter's own key; without it the device map supplies the key.
    AnsiString m = !videoId.empty() ? "System\\CurrentControlSet\\Control\\Video\\" + videoId + "\\0000"
                                    : videoKeyFromDeviceMap();
    if (!m.empty()) memory = ReadRegistryDword(HKEY_LOCAL_MACHINE, m, "HardwareInformation.MemorySize");
    AnsiString driver = Hklm(k, "Driver");
    if (!driver.empty()) version = Hklm("System\\CurrentControlSet\\Control\\Class\\" + driver, "DriverVersion");
  } else {
    // With no display device listed, the name, memory and driver version all come from the key in
    // the device map.
    AnsiString m = videoKeyFromDeviceMap();
    if (!m.empty()) {
      memory = ReadRegistryDword(HKEY_LOCAL_MACHINE, m, "HardwareInformation.MemorySize");
      name = Hklm(m, "HardwareInformation.AdapterString");
      AnsiString cleaned;
      // Text stored in two-byte units has a zero byte beside each ASCII letter; dropping the zeros
      // leaves readable text.
      for (char c : name)
        if (c) cleaned += c;
      name = cleaned;
      // m begins with a backslash here, so the search cannot fail. The key above it holds the
      // driver's ImagePath.
      std::size_t slash = m.find_last_of('\\');
      AnsiString image = Hklm(m.substr(0, slash), "ImagePath");
      if (!image.empty()) version = GetProductVersionText(image);
    }
  }
  return VideoCardText(name, version, memory);
}

AnsiString GetPrinterText() {
  TLoadedLibrary spool("winspool.drv");
  using TOpen = BOOL(WINAPI*)(LPSTR, LPHANDLE, LPPRINTER_DEFAULTSA);
  using TClose = BOOL(WINAPI*)(HANDLE);
  using TDriver = BOOL(WINAPI*)(HANDLE, LPSTR, DWORD, LPBYTE, DWORD, LPDWORD);
  using TDefault = BOOL(WINAPI*)(LPSTR, LPDWORD);
  auto open = spool.Proc<TOpen>("OpenPrinterA");
  auto close = spool.Proc<TClose>("ClosePrinter");
  auto driver = spool.Proc<TDriver>("GetPrinterDriverA");
  auto getDefault = spool.Proc<TDefault>("GetDefaultPrinterA");
  // getDefault is not required, because the branch below has another way to find the default
  // printer.
  if (!open || !close || !driver) return {};
  char printer[1025] = {};
  if (RunsOnWindowsNT4() || !getDefault) {
    // The entry has the form name,driver,port, so the text is cut at the first comma.
    GetProfileStringA("windows", "device", "", printer, 1023);
    char* comma = std::strchr(printer, ',');
    if (comma) *comma = '\0';
  } else {
    DWORD size = 1024;
    if (!getDefault(printer, &size)) return {};
  }
  char* start = printer;
  while (*start == ' ') ++start;
  if (!*start) return {};
  HANDLE h = nullptr;
  if (!open(start, &h, nullptr)) return {};
  AnsiString text;
  DWORD needed = 0;
  driver(h, nullptr, 2, nullptr, 0, &needed);
  // The strings lie behind the structure in the same buffer, so the size exceeds the structure's
  // own and info is valid only while buf lives.
  if (needed >= sizeof(DRIVER_INFO_2A) && needed < (1u << 20)) {
    std::vector<BYTE> buf(needed);
    if (driver(h, nullptr, 2, buf.data(), needed, &needed)) {
      auto* info = reinterpret_cast<DRIVER_INFO_2A*>(buf.data());
      AnsiString version = info->pDriverPath ? GetProductVersionText(info->pDriverPath) : AnsiString();
      AnsiString compact;
      // A version written as "6, 1, 0, 5" becomes "6,1,0,5".
      for (char c : version)
        if (c != ' ') compact += c;
      text = AnsiString(info->pName ? info->pName : "") + " (driver " + compact + ")";
    }
  }
  // Reached with or without driver data, and before spool frees the library that holds this
  // function.
  close(h);
  return text;
}

TWindowsVersionFacts GetWindowsVersionFacts() {
  // Read once, on the first call; C++ makes other threads wait for that initialisation, and each
  // caller gets a copy.
  static const TWindowsVersionFacts facts = [] {
    TWindowsVersionFacts f;
    OSVERSIONINFOEXA v{};
    // The size tells Windows that the extended structure is meant, which is what fills
    // wProductType.
    v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Windows reports at most 6.2 to a program whose manifest does not declare support for later
    // versions. If the call fails, the defaults stay.
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&v))) {
#pragma GCC diagnostic pop
      f.PlatformId = v.dwPlatformId;
      f.Major = v.dwMajorVersion;
      f.Minor = v.dwMinorVersion;
      f.Build = v.dwBuildNumber;
      f.ServicePack.assign(v.szCSDVersion, strnlen(v.szCSDVersion, sizeof v.szCSDVersion));
      f.Workstation = v.wProductType == VER_NT_WORKSTATION;
    }
    using TFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    auto fn = reinterpret_cast<TFn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32"), "IsWow64Process")));
    BOOL wow = FALSE;
    // A Windows without this function has no 32-bit layer, so its absence means false.
    f.Wow64 = fn && fn(GetCurrentProcess(), &wow) && wow;
    return f;
  }();
  return facts;
}

AnsiString GetLanguageText() {
  LCID lcid = MAKELCID(GetSystemDefaultLangID(), SORT_DEFAULT);
  char abbrev[1025] = {}, name[1025] = {};
  // The abbreviation only serves as a test: the length includes the terminator, so 1 or less means
  // that the language has none.
  if (GetLocaleInfoA(lcid, LOCALE_SABBREVLANGNAME, abbrev, 1024) <= 1) return {};
  if (GetLocaleInfoA(lcid, LOCALE_SENGLANGUAGE, name, 1024) <= 0) return {};
  return name;
}

TNetworkTexts GetNetworkTexts() {
  TLoadedLibrary ip("iphlpapi.dll");
  using TAdapters = DWORD(WINAPI*)(PIP_ADAPTER_INFO, PULONG);
  using TPerAdapter = DWORD(WINAPI*)(ULONG, PIP_PER_ADAPTER_INFO, PULONG);
  auto adapters = ip.Proc<TAdapters>("GetAdaptersInfo");
  auto perAdapter = ip.Proc<TPerAdapter>("GetPerAdapterInfo");
  std::vector<TAdapterFacts> list;
  if (adapters && perAdapter) {
    ULONG size = 0;
    std::vector<std::uint8_t> buf;
    DWORD rc = adapters(nullptr, &size);
    // Without adapters the first call returns another code, buf stays empty and the texts end up
    // empty.
    if (rc == ERROR_BUFFER_OVERFLOW && size > 0 && size < (16u << 20)) {
      buf.resize(size);
      rc = adapters(reinterpret_cast<PIP_ADAPTER_INFO>(buf.data()), &size);
    }
    if (rc == ERROR_SUCCESS && !buf.empty()) {
      // The list is chained by pointers inside buf, and the strings are copied into f before buf
      // goes away.
      for (auto* a = reinterpret_cast<PIP_ADAPTER_INFO>(buf.data()); a; a = a->Next) {
        TAdapterFacts f;
        f.Dhcp = a->DhcpEnabled != 0;
        f.Ip = a->IpAddressList.IpAddress.String;
        f.Mask = a->IpAddressList.IpMask.String;
        f.Gateway = a->GatewayList.IpAddress.String;
        ULONG psize = 0;
        // Stays false unless the second query succeeds, so one adapter's failure costs only its
        // own DNS entries.
        f.DnsRead = false;
        if (perAdapter(a->Index, nullptr, &psize) == ERROR_BUFFER_OVERFLOW && psize > 0 && psize < (1u << 20)) {
          std::vector<std::uint8_t> pbuf(psize);
          auto* p = reinterpret_cast<PIP_PER_ADAPTER_INFO>(pbuf.data());
          if (perAdapter(a->Index, p, &psize) == ERROR_SUCCESS) {
            f.DnsRead = true;
            // The first entry is part of the structure and may hold an empty string, which is
            // skipped. Two servers are enough, as NetworkTexts shows no more.
            for (IP_ADDR_STRING* d = &p->DnsServerList; d && f.Dns.size() < 2; d = d->Next)
              if (d->IpAddress.String[0]) f.Dns.emplace_back(d->IpAddress.String);
          }
        }
        list.push_back(std::move(f));
      }
    }
  }
  return NetworkTexts(list);
}

}  // namespace errvane
