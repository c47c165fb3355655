// The main of every test program: GoogleTest's own start, with the watch that names a case
// that hangs.
#include <gtest/gtest.h>

#include "CaseWatch.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  altrovo::testing::InstallCaseWatch();
  return RUN_ALL_TESTS();
}
