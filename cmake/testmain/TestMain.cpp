// The main of every test program: GoogleTest's own start, with the watch that names a case
// that hangs.
#include <gtest/gtest.h>

#include "CaseWatch.h"

#ifdef __linux__
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// A test program started as another's child (ALTROVO_TEST_PARENT names the parent's process
// id) dies with the thread that started it: when the parent ends, however it ends (the case
// watch ends a hung one at once), nothing of its test is left running. A parent that ended
// before this was set up is found by the parent id no longer matching. The variable is not
// passed on: a program this one starts is not the named parent's child.
void DieWithTheParent() {
  const char* named = std::getenv("ALTROVO_TEST_PARENT");
  if (!named) return;
  const std::string parent = named;
  unsetenv("ALTROVO_TEST_PARENT");
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return;
  if (std::to_string(getppid()) != parent) std::_Exit(1);
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef __linux__
  DieWithTheParent();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  altrovo::testing::InstallCaseWatch();
  return RUN_ALL_TESTS();
}
