// Debugger output and messages on POSIX systems: stderr while a tracer is attached.
#include <cstdio>
#include <fstream>
#include <string>

#include "crashreport/intercept/ErrvaneInternalErrors.h"

namespace errvane {

bool IsDebuggerAttached() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The label is 10 characters long and stoi skips the tab after it, so "TracerPid:\t0" gives
  // false and "TracerPid:\t4711" gives true.
  while (std::getline(in, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::stoi(line.substr(10)) != 0;
  // Without a readable status file the loop never runs, and the answer is no debugger.
  return false;
}

void DebugOutput(const std::string& text) {
  if (IsDebuggerAttached()) std::fprintf(stderr, "%s\n", text.c_str());
}

bool AskInternalBugMessage(const std::string&) { return false; }

void ShowInternalMessage(const std::string& caption, const std::string& text, bool) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

void* FindProcessMainWindow(std::uint32_t) { return nullptr; }

}  // namespace errvane
