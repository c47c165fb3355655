// Runs f and expects it to raise the data-set layer's error with exactly this message.
#pragma once

#include <gtest/gtest.h>

#include "framework/rtl/SysUtils.h"

namespace fw::testing {

template <typename F>
void ExpectDatabaseError(F&& f, const char16_t* message) {
  try {
    f();
    ADD_FAILURE() << "no EDatabaseError, expected: " << ToUtf8(message);
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

}  // namespace fw::testing
