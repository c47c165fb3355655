// The tests' mailto handler: writes its whole command line into the file that
// ERRVANE_MAILTO_RECORD names, and ends.
#include "framework/vcl/Win.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  const char* target = std::getenv("ERRVANE_MAILTO_RECORD");
  FILE* out = target ? std::fopen(target, "wb") : nullptr;
  if (!out) return 1;
  const char* line = ::GetCommandLineA();
  std::fwrite(line, 1, std::strlen(line), out);
  std::fclose(out);
  return 0;
}
