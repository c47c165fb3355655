// The portable build's facts: what Linux offers in the same sense (user, memory, disk, up
// time, processor); facts that have no source here are empty.
#include "crashreport/report/ErrvaneSystemFacts.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace factsposix {
bool DiskFacts(const AnsiString& file, std::uint64_t& total, std::uint64_t& free) {
  AnsiString path = file;
  std::size_t slash = path.find_last_of('/');
  // The directory is asked rather than the file, so the file need not exist: "/var/log/a.txt"
  // gives "/var/log/", and a bare name gives the current directory.
  path = slash == AnsiString::npos ? AnsiString(".") : path.substr(0, slash + 1);
  struct statvfs s {};
  if (statvfs(path.c_str(), &s) != 0) return false;
  // Block counts are in units of f_frsize; the cast comes first so that the product is computed in
  // 64 bits.
  total = static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize;
  // f_bavail leaves out the blocks reserved for root, which matches the space this program can
  // really use.
  free = static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
  return true;
}
}  // namespace factsposix

AnsiString GetProductVersionText(const AnsiString&) { return {}; }
AnsiString GetCommandLineParameters() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t first = all.find('\0');
  // No NUL means that nothing was read, as the kernel ends each argument with one.
  if (first == std::string::npos) return {};
  AnsiString params;
  // The arguments "app", "-v" and "x" become "-v x " and are then trimmed. An argument that
  // contains blanks can no longer be told from several.
  for (std::size_t i = first + 1; i < all.size(); ++i) params += all[i] ? all[i] : ' ';
  return TrimText(params);
}
AnsiString GetLogonUserName() {
  const char* user = std::getenv("USER");
  // getenv gives null for an unset variable, and a string must not be built from null.
  return user ? AnsiString(user) : AnsiString();
}
AnsiString GetRegisteredOwner() { return {}; }
AnsiString GetRegisteredOrganization() { return {}; }
AnsiString GetPrivilegesText() { return {}; }
AnsiString GetForegroundClassName() { return {}; }
AnsiString GetForegroundWindowText() { return {}; }
AnsiString GetTotalMemoryText() {
  struct sysinfo s {};
  // The memory fields count units of mem_unit bytes, not bytes.
  return sysinfo(&s) == 0 ? FormatMegabytes(static_cast<std::uint64_t>(s.totalram) * s.mem_unit) : AnsiString();
}
AnsiString GetFreeMemoryText() {
  struct sysinfo s {};
  // freeram excludes memory that the page cache could give back, so it can look low on a busy
  // machine.
  return sysinfo(&s) == 0 ? FormatMegabytes(static_cast<std::uint64_t>(s.freeram) * s.mem_unit) : AnsiString();
}
AnsiString GetTotalDiskText(const AnsiString& file) {
  std::uint64_t total = 0, free = 0;
  return factsposix::DiskFacts(file, total, free) ? FormatGigabytes(total, '.') : AnsiString();
}
AnsiString GetFreeDiskText(const AnsiString& file) {
  std::uint64_t total = 0, free = 0;
  return factsposix::DiskFacts(file, total, free) ? FormatGigabytes(free, '.') : AnsiString();
}
AnsiString GetSystemUpTimeText() {
  struct sysinfo s {};
  // FormatDuration takes days, hence the division of the seconds by 86400.
  return sysinfo(&s) == 0 ? FormatDuration(static_cast<double>(s.uptime) / 86400.0) : AnsiString();
}
AnsiString GetProcessorText() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model, vendor;
  while (std::getline(in, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = TrimText(line.substr(0, colon)), value = TrimText(line.substr(colon + 1));
    // The block repeats for each logical processor, so the first non-empty value is kept.
    if (key == "model name" && model.empty()) model = value;
    if (key == "vendor_id" && vendor.empty()) vendor = value;
  }
  // Without a model name the vendor is shown alone, since no identifier is passed.
  return ProcessorText(model, vendor, "");
}
AnsiString GetDisplayModeText() { return {}; }
AnsiString GetDisplayDPIText() { return {}; }
AnsiString GetVideoCardText() { return {}; }
AnsiString GetPrinterText() { return {}; }
// The defaults mean NT with version 0.0, so RunsOnVistaOrLater is false here.
TWindowsVersionFacts GetWindowsVersionFacts() { return {}; }
AnsiString GetLanguageText() { return {}; }
TNetworkTexts GetNetworkTexts() { return {}; }

}  // namespace errvane
