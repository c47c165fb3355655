#include <gtest/gtest.h>

#include <string>

#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Application.h"

using namespace fw;

namespace {

int gHookCalls = 0;
int gHookKind = -1;
bool gHookAnswer = true;
bool Hook(int kind) {
  ++gHookCalls;
  gHookKind = kind;
  return gHookAnswer;
}

// Hands the exception to HandleException from a catch block, as the message loop does.
template <typename E>
void HandleThrown(E error) {
  try {
    throw error;
  } catch (...) {
    Application().HandleException(nullptr);
  }
}

TEST(Application, HandleExceptionAsksTheReporterBeforeItsOwnHandling) {
  int shown = 0;
  std::string message;
  Application().OnException = [&](TObject*, const std::exception_ptr& e) {
    ++shown;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      message = x.what();
    }
  };
  SetExceptionReporterHook(&Hook);
  struct Case {
    bool answer;
    int shown;
  };
  // The reporter handled it: nothing more. It left it: the program's handling runs.
  for (Case c : {Case{false, 0}, Case{true, 1}}) {
    gHookCalls = 0;
    gHookAnswer = c.answer;
    shown = 0;
    HandleThrown(EConvertError(u"bad value"));
    EXPECT_EQ(gHookCalls, 1);
    EXPECT_EQ(gHookKind, 1);
    EXPECT_EQ(shown, c.shown);
  }
  EXPECT_EQ(message, "bad value");
  // An abort is silent even when the reporter leaves it.
  shown = 0;
  HandleThrown(EAbort(u""));
  EXPECT_EQ(shown, 0);
  // Without a reporter the program's handling runs at once.
  SetExceptionReporterHook(nullptr);
  gHookCalls = 0;
  HandleThrown(EConvertError(u"again"));
  EXPECT_EQ(gHookCalls, 0);
  EXPECT_EQ(shown, 1);
  Application().OnException = nullptr;
}

}  // namespace
