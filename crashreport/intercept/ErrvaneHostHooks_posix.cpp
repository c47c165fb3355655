/*
 * POSIX answers to the host questions: the program counts as a console one and the two install
 * calls do nothing.
 */
#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneHostHooks.h"

namespace errvane::hostos {

bool IsConsoleSubsystem() { return true; }
bool ExportsHttpExtensionProc() { return false; }

AnsiString CommandLineParameter(int index) {
  // Arguments here are NUL-separated, index 0 being the program; an index past the end gives an
  // empty string.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  for (int i = 0; std::getline(in, arg, '\0'); ++i)
    if (i == index) return arg;
  return {};
}

void InstallWriteFileHook() {}
void InstallISAPIHook() {}
bool HasEnvironmentVariable(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace errvane::hostos
