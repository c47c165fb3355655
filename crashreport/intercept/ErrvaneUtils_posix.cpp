// Memory readability on POSIX systems: the kernel copies for us and reports unmapped or
// unreadable pages as an error instead of a fault.
#include "crashreport/intercept/ErrvaneUtils.h"

#include <sys/uio.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace errvane {

namespace {

// Where the kernel's cross-process copy is missing (emulators such as qemu-user), a pipe
// does the same job: writing from an unreadable address fails with EFAULT instead of
// faulting.
std::atomic<bool> gNoVmRead{false};

std::size_t PipeRead(const unsigned char* src, unsigned char* out, std::size_t size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 0;
  std::size_t done = 0;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  while (done < size) {
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(src + done);
    std::size_t chunk = page - (at % page);
    if (chunk > size - done) chunk = size - done;
    ssize_t w = write(fds[1], src + done, chunk);
    if (w <= 0) break;
    ssize_t r = read(fds[0], out + done, static_cast<std::size_t>(w));
    if (r != w) break;
    done += static_cast<std::size_t>(w);
    if (static_cast<std::size_t>(w) < chunk) break;
  }
  close(fds[0]);
  close(fds[1]);
  return done;
}

}  // namespace

std::size_t SafeReadPartial(const void* address, void* buffer, std::size_t size) {
  std::size_t done = 0;
  auto* out = static_cast<unsigned char*>(buffer);
  auto* src = static_cast<const unsigned char*>(address);
  if (gNoVmRead.load(std::memory_order_relaxed)) return PipeRead(src, out, size);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  while (done < size) {
    // Stay inside one page per call so that a partial read stops exactly at the first
    // unreadable page.
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(src + done);
    std::size_t chunk = page - (at % page);
    if (chunk > size - done) chunk = size - done;
    iovec local{out + done, chunk};
    iovec remote{const_cast<unsigned char*>(src + done), chunk};
    ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (n < 0 && (errno == ENOSYS || errno == EPERM) && done == 0) {
      gNoVmRead.store(true, std::memory_order_relaxed);
      return PipeRead(src, out, size);
    }
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < chunk) break;
  }
  return done;
}

bool QueryCodeRegion(const void* address, std::uintptr_t& base, std::uintptr_t& end) {
  base = reinterpret_cast<std::uintptr_t>(address);
  end = base + 1;
  return true;
}

bool IsMemoryReadable(const void* address, std::size_t size) {
  if (size == 0) return true;
  if (!address) return false;
  unsigned char probe[256];
  auto* src = static_cast<const unsigned char*>(address);
  std::size_t done = 0;
  while (done < size) {
    std::size_t chunk = size - done < sizeof probe ? size - done : sizeof probe;
    if (SafeReadPartial(src + done, probe, chunk) != chunk) return false;
    done += chunk;
  }
  return true;
}

}  // namespace errvane

#include <fstream>

namespace errvane {

AnsiString GetExeFileName() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  AnsiString first;
  std::getline(in, first, '\0');
  return first;
}

}  // namespace errvane

#include <sys/stat.h>

#include <cstdlib>

#include "framework/os/Os.h"

namespace errvane {

std::uint64_t FileWriteTimeUtc(const AnsiString& name);
unsigned UserAnsiCodePage();
AnsiString LastResortAppDataFolder();

// The user's data folder as the environment names it; a backslash (the Windows answer)
// would be a relative name here, and the folders made under it would land in the working
// folder.
AnsiString LastResortAppDataFolder() {
  auto absolute = [](const char* name) -> AnsiString {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? AnsiString(v) : AnsiString();
  };
  AnsiString folder = absolute("XDG_DATA_HOME");
  if (!folder.empty()) return folder;
  folder = absolute("HOME");
  if (!folder.empty()) return folder + (folder.back() == '/' ? "" : "/") + ".local/share";
  return fw::os::WideToAnsi(fw::os::GetTempFolder());
}

// No shell folders here: the application-data folder comes from the environment.
AnsiString GetSpecialFolder(int) { return {}; }
AnsiString GetWindowsFolder() { return {}; }
// File names have no short forms here.
AnsiString ExpandLongFileName(std::string_view path) { return AnsiString(path); }

std::uint64_t FileWriteTimeUtc(const AnsiString& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return 0;
  constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
  return kUnixEpochAsFileTime + static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000ull +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
}

unsigned UserAnsiCodePage() { return 0; }

AnsiString ReadRegistryString(std::uintptr_t, std::string_view, std::string_view) { return {}; }

}  // namespace errvane

#include <pthread.h>

#include "crashreport/intercept/ErrvaneObjects.h"

namespace errvane {

std::uintptr_t CurrentStackLimit() {
  std::uintptr_t limit = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* base = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) limit = reinterpret_cast<std::uintptr_t>(base);
    pthread_attr_destroy(&attr);
  }
  return limit;
}

}  // namespace errvane

namespace errvane {

AnsiString GetComputerNameText() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return {};
  return AnsiString(buf);
}

}  // namespace errvane
