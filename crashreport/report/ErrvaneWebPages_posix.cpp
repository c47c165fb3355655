/*
 * Writes a web answer to standard output or a file through C stdio and manages folders with POSIX
 * calls; failures are reported only through the result.
 */
#include "crashreport/report/ErrvaneWebPages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace errvane::webos {

bool WriteStandardOutput(const std::string& data) {
  return std::fwrite(data.data(), 1, data.size(), stdout) == data.size() && std::fflush(stdout) == 0;
}

// No ISAPI servers here.
bool WriteISAPIAnswer(void*, const std::string&, const std::string&) { return false; }

bool WriteFileShared(const std::string& fileName, const std::string& data) {
  std::FILE* f = std::fopen(fileName.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Closing comes first, so the file is released after a short write too, and a failed last flush
  // counts as failure.
  return std::fclose(f) == 0 && ok;
}

bool CreateFolder(const std::string& folder) { return ::mkdir(folder.c_str(), 0777) == 0; }

bool FolderExists(const std::string& folder) {
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace errvane::webos
