// The engine's windows as a user meets them: the wait window shows only for an operation
// that has not gone past half its way, disables the program's other windows while shown,
// stops the operation on "Abort" and frees itself once closed at the end; the password
// dialog, owned by the application while it asks, sets the database's password on OK and
// leaves it on Cancel.
#include <gtest/gtest.h>

#include "framework/vcl/Win.h"

#include <functional>
#include <memory>

#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/storage/CrvDlgWait.h"
#include "dbengine/storage/CrvPasswordDialog.h"
#include "dbengine/storage/CrvWindowUserInterface.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Button.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/Label.h"
#include "framework/vcl/ProgressBar.h"
#include "framework/vcl/Timer.h"

namespace crv {
namespace {

// Runs an action from inside the next message loop (a modal dialog's), as another
// window's message would.
class LaterAction {
 public:
  explicit LaterAction(std::function<void()> action) : action_(std::move(action)) {
    static const bool registered = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_APP) {
          auto* self = reinterpret_cast<LaterAction*>(GetWindowLongPtrW(w, GWLP_USERDATA));
          if (self && self->action_) self->action_();
          return 0;
        }
        return DefWindowProcW(w, m, wp, lp);
      };
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"CrvLaterAction";
      return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
    wnd_ = CreateWindowExW(0, L"CrvLaterAction", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
    SetWindowLongPtrW(wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    PostMessageW(wnd_, WM_APP, 0, 0);
  }
  ~LaterAction() { DestroyWindow(wnd_); }

 private:
  std::function<void()> action_;
  HWND wnd_ = nullptr;
};

// Hands the thread its messages until the condition holds or the time is up.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (static_cast<int>(GetTickCount() - start) > timeoutMs) return false;
    fw::Application().ProcessMessages();
    Sleep(5);
  }
  return true;
}

TEST(CrvWaitWindow, ShowsOnlyEarlyAndFreesItselfAtTheEnd) {
  fw::TForm other(nullptr);
  other.Show();
  const int hooks = fw::Application().MainWindowHookCount();
  // Made without owner and never freed here: closing frees it.
  TfrmWait* wait = new TfrmWait(nullptr);
  wait->BeginWait(u"Repairing Database...");
  EXPECT_TRUE(wait->ShowTimer->Enabled());
  EXPECT_FALSE(wait->Cancelled);
  EXPECT_FALSE(wait->Finished);

  // Past half its way when the timer fires: not shown.
  wait->pb->SetPosition(60);
  wait->ShowFormOnTimer(nullptr);
  EXPECT_FALSE(wait->Visible());
  EXPECT_FALSE(wait->ShowTimer->Enabled());

  // Early: shown, the other windows wait and the application window is hooked.
  wait->BeginWait(u"Copying...");
  wait->pb->SetPosition(10);
  wait->ShowFormOnTimer(nullptr);
  ASSERT_TRUE(wait->Visible());
  EXPECT_FALSE(IsWindowEnabled(other.Handle()));
  EXPECT_EQ(fw::Application().MainWindowHookCount(), hooks + 1);
  // The hook handles nothing: the application window still answers its messages.
  wchar_t text[64] = {};
  EXPECT_EQ(GetWindowTextW(fw::Application().Handle(), text, 64),
            static_cast<int>(fw::Application().Title().size()));

  // "Abort" is the default and the cancel button.
  wait->btnCancel->Click();
  EXPECT_TRUE(wait->Cancelled);

  HWND window = wait->Handle();
  wait->EndWait();
  EXPECT_TRUE(wait->Finished);
  EXPECT_FALSE(wait->Visible());
  EXPECT_TRUE(IsWindowEnabled(other.Handle()));
  EXPECT_EQ(fw::Application().MainWindowHookCount(), hooks);
  // Closed, it goes by itself with the next messages.
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 5000));
}

TEST(CrvWaitWindow, EndedBeforeTheTimerNeverShows) {
  TCrvWindowUserInterface ui;
  std::unique_ptr<TCrvWaitWindow> wait = ui.CreateWaitWindow();
  wait->BeginWait(u"Working...");
  wait->SetProgress(20);
  EXPECT_EQ(wait->GetProgress(), 20);
  wait->EndWait();
  EXPECT_FALSE(wait->GetCancelled());
  fw::Application().ProcessMessages();
}

// "Background Mode" sends the program to the background while the operation goes on; the
// user restoring the program brings the wait window back after the usual delay, and the
// program's own restore handling is back once the operation has ended.
TEST(CrvWaitWindow, BackgroundModeMinimisesAndRestoringBringsItBack) {
  fw::TApplication& app = fw::Application();
  fw::TCustomForm* main = app.MainForm();
  if (!main) main = app.CreateForm<fw::TForm>();
  main->SetCaption(u"Wait window test program");
  main->Show();
  int programRestores = 0;
  app.OnRestore = [&](fw::TObject*) { ++programRestores; };

  TfrmWait& wait = *new TfrmWait(nullptr);
  wait.BeginWait(u"Copying table...");
  wait.pb->SetPosition(10);
  ASSERT_TRUE(PumpUntil([&] { return wait.Visible(); }, 5000));
  EXPECT_FALSE(IsWindowEnabled(main->Handle()));

  SendMessageW(wait.btnBgMode->Handle(), BM_CLICK, 0, 0);
  EXPECT_FALSE(wait.Visible());
  EXPECT_TRUE(IsIconic(main->Handle()));
  EXPECT_TRUE(IsWindowEnabled(main->Handle()));
  // The operation goes on, and the window stays away while the program is in the background.
  wait.pb->SetPosition(20);
  PumpUntil([] { return false; }, 800);
  EXPECT_FALSE(wait.Visible());
  EXPECT_FALSE(wait.Cancelled);
  EXPECT_FALSE(wait.Finished);

  // The user restores the program: the window comes back after its delay, not at once.
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(main->Handle()));
  EXPECT_FALSE(wait.Visible());
  EXPECT_TRUE(wait.ShowTimer->Enabled());
  EXPECT_EQ(wait.lMessage->Caption(), u"Copying table...");
  EXPECT_TRUE(PumpUntil([&] { return wait.Visible(); }, 5000));
  EXPECT_EQ(programRestores, 0);  // the wait window's restore, not the program's

  HWND window = wait.Handle();
  wait.EndWait();
  EXPECT_FALSE(wait.Visible());
  EXPECT_TRUE(IsWindowEnabled(main->Handle()));
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }, 5000));
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  SendMessageW(main->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_EQ(programRestores, 1);
  app.OnRestore = nullptr;
  main->Hide();
}

TEST(CrvPassDialog, OkSetsTheDatabasesPasswordAndCancelLeavesIt) {
  struct Case {
    const char16_t* typed;
    bool ok;
    bool expected;
    const char16_t* password;
  };
  const Case cases[] = {{u"secret", true, true, u"secret"},
                        {u"", true, true, u""},
                        {u"ignored", false, false, u"before"}};
  for (const Case& c : cases) {
    TCrvDatabase database(nullptr);
    database.Password = u"before";
    bool ownedByApplication = false;
    LaterAction answer([&] {
      HWND dialog = FindWindowW(nullptr, L"Database authentication");
      ASSERT_NE(dialog, nullptr);
      auto* form = dynamic_cast<TCrvPassDialog*>(fw::Application().FindComponent(u"CrvPassDialog"));
      ownedByApplication = form != nullptr;
      if (form) {
        EXPECT_EQ(form->lbName->Caption(), u"results.crv");
      }
      HWND edit = fw::FindControlWindow(dialog, u"Pass");
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(GetWindowLongW(edit, GWL_STYLE) & ES_PASSWORD, ES_PASSWORD);
      SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(fw::WideCStr(c.typed)));
      SendMessageW(fw::FindControlWindow(dialog, c.ok ? u"cbOk" : u"cbCancel"), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(ShowDatabasePasswordDialog(&database, u"results.crv"), c.expected) << fw::ToUtf8(c.typed);
    EXPECT_EQ(database.Password, c.password);
    EXPECT_TRUE(ownedByApplication);
    EXPECT_EQ(fw::Application().FindComponent(u"CrvPassDialog"), nullptr) << "freed once answered";
  }
}

}  // namespace
}  // namespace crv
