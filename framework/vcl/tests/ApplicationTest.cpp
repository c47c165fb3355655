#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <functional>
#include <string>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Timer.h"

using namespace fw;

namespace {

int gHookCalls = 0;
int gHookKind = -1;
bool gHookAnswer = true;
std::string gHookSaw;  // the message of the exception current when the hook ran
bool Hook(int kind) {
  ++gHookCalls;
  gHookKind = kind;
  gHookSaw.clear();
  try {
    if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    gHookSaw = x.what();
  }
  return gHookAnswer;
}

// The message boxes of this thread captioned "Error" that appear while a call runs: each one
// is read and closed with its OK button, as a person would.
std::vector<std::wstring> ErrorBoxesDuring(const std::function<void()>& call) {
  std::vector<std::wstring> texts;
  TTimer timer(nullptr);
  timer.SetInterval(10);
  timer.OnTimer = [&](TObject*) {
    HWND box = FindWindowW(L"#32770", L"Error");
    if (!box || GetWindowThreadProcessId(box, nullptr) != GetCurrentThreadId() || !IsWindowVisible(box)) return;
    wchar_t text[128] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 128);  // the box's text control
    texts.push_back(text);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  };
  timer.SetEnabled(true);
  call();
  timer.SetEnabled(false);
  return texts;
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

// A program that shows an exception itself lets the reporter see it first: the reporter
// that handles it keeps the framework's box away. Inside HandleException the reporter has
// been asked already, so a ShowException there (the program's OnException calling it) does
// not ask again.
TEST(Application, ShowExceptionAsksTheReporterFirst) {
  const std::exception_ptr error = std::make_exception_ptr(EConvertError(u"bad value"));
  struct Case {
    bool hooked, answer, insideHandleException;
    int hookCalls;
    std::size_t boxes;
  };
  const Case cases[] = {
      {true, false, false, 1, 0},  // the reporter handled it: no box
      {true, true, false, 1, 1},   // the reporter left it: the framework's box
      {false, true, false, 0, 1},  // no reporter: the box at once
      {true, true, true, 1, 1},    // asked once, by HandleException
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.hooked << c.answer << c.insideHandleException);
    SetExceptionReporterHook(c.hooked ? &Hook : nullptr);
    gHookCalls = 0;
    gHookAnswer = c.answer;
    gHookSaw.clear();
    Application().OnException = [](TObject*, const std::exception_ptr& e) { Application().ShowException(e); };
    const std::vector<std::wstring> boxes = ErrorBoxesDuring([&] {
      if (c.insideHandleException)
        HandleThrown(EConvertError(u"bad value"));
      else
        Application().ShowException(error);
    });
    EXPECT_EQ(gHookCalls, c.hookCalls);
    if (c.hookCalls) {
      EXPECT_EQ(gHookKind, 1);
      EXPECT_EQ(gHookSaw, "bad value");
    }
    ASSERT_EQ(boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(boxes[0], L"bad value");
    }
  }
  SetExceptionReporterHook(nullptr);
  Application().OnException = nullptr;
}

// No exception to show (std::current_exception() outside a catch block, say) is refused
// plainly, with the reporter hooked or not: neither the reporter nor a box sees it (the null
// pointer was raised again, and the program ended with an access violation).
TEST(Application, ShowExceptionRefusesNoException) {
  for (bool hooked : {false, true}) {
    SCOPED_TRACE(hooked);
    SetExceptionReporterHook(hooked ? &Hook : nullptr);
    gHookCalls = 0;
    const std::vector<std::wstring> boxes = ErrorBoxesDuring(
        [] { EXPECT_THROW(Application().ShowException(std::current_exception()), EInvalidOperation); });
    EXPECT_EQ(gHookCalls, 0);
    EXPECT_TRUE(boxes.empty());
  }
  SetExceptionReporterHook(nullptr);
}

// Hooks see the application window's messages first, the last hooked first; one that
// handles a message keeps it from the others and from the window.
TEST(Application, MainWindowHooksSeeMessagesFirst) {
  TApplication& app = Application();
  const int before = app.MainWindowHookCount();
  constexpr unsigned kProbe = WM_APP + 0x155;  // a private message the window ignores
  std::string seen;
  const int first = app.HookMainWindow([&](unsigned m, std::uintptr_t w, std::intptr_t, std::intptr_t& r) {
    if (m != kProbe) return false;
    seen += "1";
    r = 11;
    return w == 1;
  });
  int second = 0;
  second = app.HookMainWindow([&](unsigned m, std::uintptr_t w, std::intptr_t, std::intptr_t& r) {
    if (m != kProbe) return false;
    seen += "2";
    r = 22;
    if (w == 3) app.UnhookMainWindow(second);  // unhooks itself while it runs
    return w == 2;
  });
  EXPECT_EQ(app.MainWindowHookCount(), before + 2);
  struct Case { std::uintptr_t w; const char* seen; long long result; };
  const Case cases[] = {{2, "2", 22}, {1, "21", 11}, {0, "21", 0}, {3, "21", 0}, {2, "1", 0}};
  for (const Case& c : cases) {
    seen.clear();
    const LRESULT result = SendMessageW(app.Handle(), kProbe, c.w, 0);
    EXPECT_EQ(seen, c.seen) << c.w;
    EXPECT_EQ(result, c.result) << c.w;
  }
  app.UnhookMainWindow(first);
  EXPECT_EQ(app.MainWindowHookCount(), before);
}

}  // namespace
