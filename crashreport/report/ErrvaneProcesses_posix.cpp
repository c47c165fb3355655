// The portable build lists the processes that /proc shows.
#include "crashreport/report/ErrvaneProcesses.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace errvane {

namespace processposix {
// readlink writes no terminating zero, so the text is built from the returned length. A link that
// cannot be read gives an empty text.
AnsiString ReadLink(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? AnsiString(buf, static_cast<std::size_t>(n)) : AnsiString();
}
}  // namespace processposix

// Holds the lock from clearing to sorting, so other threads that take it never see a half-filled
// list. PriorityClass keeps its 0 here.
void CollectProcesses() {
  TErrvaneProcessesList& list = ProcessList();
  list.Lock();
  list.Clear();
  if (DIR* dir = opendir("/proc")) {
    while (dirent* d = readdir(dir)) {
      char* end = nullptr;
      unsigned long id = std::strtoul(d->d_name, &end, 10);
      // Only directories named by a nonzero number are processes; for "self" the parse stops at
      // once and the entry is skipped.
      if (!end || *end || id == 0) continue;
      std::string base = std::string("/proc/") + d->d_name;
      auto info = std::make_unique<TErrvaneProcessInfo>();
      info->ProcessId = static_cast<std::uint32_t>(id);
      info->Path = processposix::ReadLink(base + "/exe");
      std::ifstream status(base + "/status");
      std::string line;
      while (std::getline(status, line)) {
        // The short name is used only when the exe link could not be read, as with kernel threads.
        if (line.rfind("Name:", 0) == 0 && info->Path.empty()) {
          std::size_t a = line.find_first_not_of(" \t", 5);
          info->Path = a == std::string::npos ? std::string() : line.substr(a);
        } else if (line.rfind("Threads:", 0) == 0) {
          info->Threads = static_cast<std::uint32_t>(std::strtoul(line.c_str() + 8, nullptr, 10));
        } else if (line.rfind("VmRSS:", 0) == 0) {
          // The kernel gives this value in kB: 2048 becomes 2097152 bytes.
          info->Memory = std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
        }
      }
      // A process that ended during the scan can leave neither link nor name, and is not listed.
      if (!info->Path.empty()) list.Add(std::move(info));
    }
    closedir(dir);
  }
  // FindProcessIndex needs this order, since /proc promises none.
  list.SortById();
  list.Unlock();
}

std::uint32_t GetParentProcessId() { return static_cast<std::uint32_t>(getppid()); }

std::uint64_t GetFileSizeOf(const AnsiString& path) {
  // Follows symbolic links; a directory or other non-regular file gives 0.
  struct stat s {};
  return stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode) ? static_cast<std::uint64_t>(s.st_size) : 0;
}

}  // namespace errvane
