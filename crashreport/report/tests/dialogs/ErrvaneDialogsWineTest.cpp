// The reporter's dialogs as a person uses them, under Wine and Xvfb: a thread timer of the
// dialog's own thread finds the dialog, reads its texts and control places, fills its
// edits and clicks by control id (posted, so that a box the click opens is driven by the
// next tick). A screenshot of every dialog is kept in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/vcl/Win.h"

#include <commctrl.h>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneDialogFrame.h"
#include "crashreport/report/ErrvaneDialogPages.h"
#include "crashreport/report/ErrvaneDialogs.h"
#include "crashreport/report/ErrvaneRequestDialogs.h"
#include "crashreport/report/ErrvaneScreenshot.h"
#include "crashreport/report/ErrvaneSendProgress.h"
#include "crashreport/report/tests/ErrvaneDialogTestReport.h"

using namespace errvane;

namespace {

// ---- Driver -------------------------------------------------------------------------------------

std::string Artifacts() {
  std::string dir = ERRVANE_DIALOG_ARTIFACTS;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string WindowText(HWND w) {
  wchar_t buf[2048] = {};
  int n = ::GetWindowTextW(w, buf, 2047);
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>(buf[i] < 256 ? buf[i] : '?');
  return out;
}
std::string ItemText(HWND dlg, int id) { return WindowText(::GetDlgItem(dlg, id)); }
void SetItem(HWND dlg, int id, const char* text) { SetDialogItemText(dlg, id, text); }
bool Shown(HWND dlg, int id) { return ::IsWindowVisible(::GetDlgItem(dlg, id)) != FALSE; }
void Click(HWND dlg, int id) {
  ::PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dlg, id)));
}
RECT ItemRect(HWND dlg, int id) {
  RECT r;
  ::GetWindowRect(::GetDlgItem(dlg, id), &r);
  ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

struct TFindTop {
  HWND Found = nullptr;
};
BOOL CALLBACK FindEnabledDialog(HWND w, LPARAM p) {
  wchar_t cls[32] = {};
  ::GetClassNameW(w, cls, 31);
  if (wcscmp(cls, L"#32770") == 0 && ::IsWindowVisible(w) && ::IsWindowEnabled(w)) {
    reinterpret_cast<TFindTop*>(p)->Found = w;
    return FALSE;
  }
  return TRUE;
}
// The dialog of this thread that takes input now (a box above a dialog disables it).
HWND TopDialog() {
  TFindTop f;
  ::EnumThreadWindows(::GetCurrentThreadId(), FindEnabledDialog, reinterpret_cast<LPARAM>(&f));
  return f.Found;
}

using TStep = std::function<bool(HWND dlg)>;  // true: done, go on with the next step

struct TDriver {
  std::vector<TStep> Steps;
  std::size_t Next = 0;
  int Ticks = 0;
  bool Busy = false;
};
TDriver* gDriver = nullptr;

void CALLBACK DriverTick(HWND, UINT, UINT_PTR, DWORD) {
  TDriver* d = gDriver;
  if (!d || d->Busy) return;
  d->Busy = true;
  ++d->Ticks;
  HWND dlg = TopDialog();
  if (d->Next < d->Steps.size() && dlg) {
    if (d->Steps[d->Next](dlg)) ++d->Next;
  } else if (d->Ticks > 3000 && dlg) {
    // A script that cannot go on: the dialog ends so that the test fails instead of hanging.
    ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    ::PostMessageW(dlg, WM_CLOSE, 0, 0);
  }
  d->Busy = false;
}

// Runs `show` (which opens modal dialogs) while the steps drive them; true when every step ran.
bool Drive(const std::function<void()>& show, std::vector<TStep> steps) {
  TDriver driver;
  driver.Steps = std::move(steps);
  gDriver = &driver;
  UINT_PTR timer = ::SetTimer(nullptr, 0, 10, DriverTick);
  show();
  ::KillTimer(nullptr, timer);
  gDriver = nullptr;
  return driver.Next == driver.Steps.size();
}

// The system's pixels per inch (the tests also run at 144).
int SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

TStep Shot(const std::string& shotName) {
  std::string name = SystemDpi() == 96 ? shotName : shotName + "_" + std::to_string(SystemDpi()) + "dpi";
  return [name](HWND dlg) {
    ::SetForegroundWindow(dlg);
    ::UpdateWindow(dlg);
    ::RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    WorkingOptions().SendOptions |= 0x20;  // the foreground window alone
    CaptureScreenshot();
    bool ok = SaveScreenshotPNG(Artifacts() + "\\" + name + ".png");
    ReleaseScreenshot();
    EXPECT_TRUE(ok) << name;
    return true;
  };
}

// ---- Fixture --------------------------------------------------------------------------------------

class ErrvaneDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TErrvaneModuleOptions& o = WorkingOptions();
    o.SetDefaults();
    o.LogSections = 0x32;
    o.MailMode = 3;
    report_ = testReport_.Build(o);
    TErrvaneDialogReport& d = DialogReport();
    d.Options = &o;
    d.Message = "List index out of bounds (5).";
    d.ReportText = report_;
    d.IsDuplicate = false;
    d.ReportCount = 1;
    d.GUIApplication = true;
    TErrvaneDialogState& s = DialogReportState();
    s = TErrvaneDialogState{};
    s.SendChecked = true;
    s.CustomButtonClick = [](bool& close) { close = true; };
    s.TerminateAction = [this](bool& terminate) {
      ++terminateEvents_;
      terminate = keepTerminate_;
    };
    RecordReportWorkArea();
    TerminateRequested = false;
    iniFile_ = SettingsFilePath(kDialogSettingsFile);
    std::filesystem::remove(iniFile_);
  }
  void TearDown() override { std::filesystem::remove(iniFile_); }

  void Show(std::uint8_t kind, bool first = true) {
    DialogReportState().DialogState = kind;
    ShowExceptionDialog(first);
  }

  dialogtest::TTestReport testReport_;
  std::string report_;
  std::string iniFile_;
  int terminateEvents_ = 0;
  bool keepTerminate_ = false;
};

// ---- MS-style dialog ---------------------------------------------------------------------------------

TEST_F(ErrvaneDialogsTest, MSDialogTextsInvalidAddressThenSend) {
  TErrvaneModuleOptions& o = WorkingOptions();
  HWND box = nullptr;
  bool done = Drive([&] { Show(2); },
                    {[&](HWND dlg) {
                       EXPECT_EQ(WindowText(dlg), o.Text(3));
                       EXPECT_EQ(ItemText(dlg, 102), o.Text(26));
                       EXPECT_EQ(ItemText(dlg, 103), "List index out of bounds (5).");
                       EXPECT_EQ(ItemText(dlg, 1000), o.Text(35));
                       EXPECT_EQ(ItemText(dlg, 1001), o.Text(36));
                       EXPECT_TRUE(Shown(dlg, 109));
                       EXPECT_TRUE(Shown(dlg, 111));
                       EXPECT_FALSE(Shown(dlg, 104));  // terminate only from the fourth report on
                       EXPECT_FALSE(Shown(dlg, 1002));
                       // Buttons right-aligned at 405, Send 8 pixels left of Don't Send.
                       EXPECT_EQ(ItemRect(dlg, 1001).right, 405);
                       EXPECT_EQ(ItemRect(dlg, 1000).right, ItemRect(dlg, 1001).left - 8);
                       RECT client;
                       ::GetClientRect(dlg, &client);
                       EXPECT_GE(client.bottom, ItemRect(dlg, 1000).bottom);
                       return true;
                     },
                     Shot("ms_dialog"),
                     [&](HWND dlg) {
                       SetItem(dlg, 111, "no-address");
                       SetItem(dlg, 109, "  opened the file  ");
                       Click(dlg, 1000);
                       return true;
                     },
                     [&](HWND top) {
                       // The box "Invalid email." above the dialog.
                       if (ItemText(top, 1000) == o.Text(35)) return false;
                       box = top;
                       EXPECT_EQ(WindowText(top), o.Text(2));
                       EXPECT_NE(ItemText(top, 0xFFFF).find(o.Text(157)), std::string::npos) << ItemText(top, 0xFFFF);
                       ::PostMessageW(top, WM_COMMAND, IDOK, 0);
                       return true;
                     },
                     [&](HWND dlg) {
                       if (dlg == box || ItemText(dlg, 1000) != o.Text(35)) return false;
                       SetItem(dlg, 111, " me@example.com ");
                       Click(dlg, 1000);
                       return true;
                     }});
  EXPECT_TRUE(done);
  const TErrvaneDialogState& s = DialogReportState();
  EXPECT_EQ(s.DialogState, 0);
  EXPECT_TRUE(s.SendChecked);
  EXPECT_FALSE(s.DialogCancelled);
  EXPECT_FALSE(TerminateRequested);
  EXPECT_EQ(o.SenderAddress, "me@example.com");
  EXPECT_EQ(o.ReproduceSteps, "opened the file");
  EXPECT_EQ(ReadIniString(kDialogSettingsFile, "User", "Email", ""), "me@example.com");
  EXPECT_NE(DialogReport().ReportText.find(": me@example.com\r\n"), std::string::npos);
}

TEST_F(ErrvaneDialogsTest, MSDialogWithoutDeliveryHasOneOkButton) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.MailMode = 0;
  o.LogSections = 0x30;  // no steps box
  DialogReportState().SendChecked = false;
  int shortHeight = 0;
  bool done = Drive([&] { Show(2); }, {[&](HWND dlg) {
                                          EXPECT_FALSE(Shown(dlg, 1000));
                                          EXPECT_FALSE(Shown(dlg, 111));
                                          EXPECT_FALSE(Shown(dlg, 109));
                                          EXPECT_FALSE(Shown(dlg, 105));
                                          EXPECT_EQ(ItemText(dlg, 1001), o.Text(17));
                                          RECT r;
                                          ::GetWindowRect(dlg, &r);
                                          shortHeight = r.bottom - r.top;
                                          Click(dlg, 1001);
                                          return true;
                                        }});
  EXPECT_TRUE(done);
  EXPECT_FALSE(DialogReportState().SendChecked);
  // With delivery by the mail client only, no e-mail box either; with the steps the window grows.
  o.MailMode = 1;
  o.LogSections = 0x32;
  DialogReportState().SendChecked = true;
  done = Drive([&] { Show(2); }, {[&](HWND dlg) {
                                     EXPECT_TRUE(Shown(dlg, 1000));
                                     EXPECT_FALSE(Shown(dlg, 111));
                                     EXPECT_TRUE(Shown(dlg, 109));
                                     RECT r;
                                     ::GetWindowRect(dlg, &r);
                                     EXPECT_GT(r.bottom - r.top, shortHeight);
                                     Click(dlg, 1001);  // Don't Send
                                     return true;
                                   }});
  EXPECT_TRUE(done);
  EXPECT_FALSE(DialogReportState().SendChecked);
}

TEST_F(ErrvaneDialogsTest, AutoCloseCountsStopsWhileTheBoxWaitsAndDropsABadAddress) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.AutoCloseSeconds = 2;
  o.SenderAddress = "kept@example.com";
  int boxes = 0;
  HWND dialog = nullptr;
  auto tick = [](HWND w) { ::PostMessageW(w, WM_TIMER, 2, 0); };
  bool done = Drive([&] { Show(2); },
                    {[&](HWND dlg) {
                       dialog = dlg;
                       SetItem(dlg, 111, "bad");
                       Click(dlg, 1000);  // opens the box
                       return true;
                     },
                     [&](HWND top) {
                       if (top == dialog) return false;
                       ++boxes;
                       // Ticks while the box waits do not count: no close, no second box.
                       tick(dialog);
                       tick(dialog);
                       tick(dialog);
                       return true;
                     },
                     [&](HWND top) {
                       EXPECT_NE(top, dialog);
                       EXPECT_TRUE(::IsWindow(dialog));
                       ::PostMessageW(top, WM_COMMAND, IDOK, 0);
                       return true;
                     },
                     [&](HWND top) {
                       if (top != dialog) return false;
                       // One input resets the count; then two idle seconds close it silently.
                       tick(dialog);
                       ::PostMessageW(dialog, WM_KEYDOWN, VK_SHIFT, 0);
                       tick(dialog);
                       return true;
                     },
                     [&](HWND top) {
                       EXPECT_EQ(top, dialog);
                       tick(dialog);
                       return true;
                     }});
  EXPECT_TRUE(done);
  EXPECT_EQ(boxes, 1);
  EXPECT_FALSE(::IsWindow(dialog));
  EXPECT_EQ(o.SenderAddress, "kept@example.com");
  EXPECT_EQ(ReadIniString(kDialogSettingsFile, "User", "Email", ""), "");
}

TEST_F(ErrvaneDialogsTest, LinkOpensTheDetailedDialogExpandedWithoutDetailsButton) {
  bool done = Drive([&] { Show(2); }, {[&](HWND dlg) {
                                          RECT see = ItemRect(dlg, 107);
                                          int x = see.right + 12, y = see.top + 4;
                                          ::PostMessageW(dlg, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
                                          ::PostMessageW(dlg, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
                                          return true;
                                        }});
  EXPECT_TRUE(done);
  EXPECT_EQ(DialogReportState().DialogState, 3);
  DialogReportState().DialogReshown = true;
  done = Drive([&] { ShowExceptionDialog(false); }, {[&](HWND dlg) {
                                                       EXPECT_TRUE(Shown(dlg, 1000));  // expanded: the pages
                                                       EXPECT_FALSE(Shown(dlg, 104));
                                                       Click(dlg, 102);
                                                       return true;
                                                     }});
  EXPECT_TRUE(done);
  EXPECT_EQ(DialogReportState().DialogState, 0);
}

// ---- Detailed dialog ------------------------------------------------------------------------------------

TEST_F(ErrvaneDialogsTest, DetailedPagesLayoutCopyAndDetails) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.LogSections = 0x30;
  o.DialogFlags |= 0x10;  // opens expanded
  o.SupportLink = "http://127.0.0.1/support";
  auto selectTab = [](HWND dlg, int tab) {
    HWND tabs = ::GetDlgItem(dlg, 1000);
    ::SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
    NMHDR hdr{tabs, 1000, static_cast<UINT>(TCN_SELCHANGE)};
    ::SendMessageW(dlg, WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&hdr));
  };
  bool done = Drive(
      [&] { Show(3); },
      {[&](HWND dlg) {
         HWND tabs = ::GetDlgItem(dlg, 1000);
         EXPECT_EQ(::SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 6);
         EXPECT_EQ(ItemText(dlg, 101), o.Text(4));
         EXPECT_EQ(ItemText(dlg, 104), "<< " + o.Text(20));
         EXPECT_EQ(ItemText(dlg, 102), o.Text(17));
         EXPECT_TRUE(Shown(dlg, 3000));
         EXPECT_TRUE(Shown(dlg, 5000));
         EXPECT_FALSE(Shown(dlg, 103));
         EXPECT_FALSE(Shown(dlg, 105));
         EXPECT_FALSE(Shown(dlg, 2000));
         // The controls where the layout rules put them for this client size.
         RECT client;
         ::GetClientRect(dlg, &client);
         TDetailedSizeInput in;
         in.Width = client.right;
         in.Height = client.bottom;
         in.BoxHeight = CheckBoxRowHeight(DialogMeasurer());
         in.Band = CheckBoxBand(true, false, true, true, in.BoxHeight);
         in.Expanded = true;
         in.DetailsOffered = true;
         in.CopyOffered = true;
         in.OK = o.Text(17);
         in.Terminate = o.Text(18);
         in.Restart = o.Text(19);
         in.Help = o.Text(21);
         in.Link = o.Text(25);
         TDetailedControls c = LayoutDetailedControls(DialogMeasurer(), in);
         for (auto [id, r] : {std::pair{102, c.OK}, std::pair{104, c.Details}, std::pair{3000, c.Send},
                              std::pair{5000, c.Copy}, std::pair{1000, c.Tab}}) {
           RECT got = ItemRect(dlg, id);
           EXPECT_EQ(got.left, r.X) << id;
           EXPECT_EQ(got.top, r.Y) << id;
           EXPECT_EQ(got.right - got.left, r.W) << id;
         }
         EXPECT_GE(ItemRect(dlg, 102).right - ItemRect(dlg, 102).left, 75);
         return true;
       },
       Shot("detailed_general"),
       [&](HWND dlg) {
         HWND page = static_cast<HWND>(CurrentPageWindow());
         EXPECT_EQ(CurrentPageNumber(), dpGeneral);
         EXPECT_EQ(ItemText(page, 102), o.Text(6));
         HWND rich = ::GetDlgItem(page, 103);
         std::string text = WindowText(rich);
         EXPECT_NE(text.find("Errvane 6.1.04"), std::string::npos) << text.substr(0, 200);
         EXPECT_EQ(text.find("\\cf"), std::string::npos);
         selectTab(dlg, 1);
         return true;
       },
       [&](HWND dlg) {
         HWND page = static_cast<HWND>(CurrentPageWindow());
         EXPECT_EQ(CurrentPageNumber(), dpCallStack);
         HWND list = ::GetDlgItem(page, 103);
         EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 6);
         // A click on the first header's sign folds its rows up to the empty row.
         RECT r{};
         r.left = LVIR_BOUNDS;
         ::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r));
         LVITEMW state{};
         state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
         ::SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
         NMITEMACTIVATE click{};
         click.hdr = {list, 103, static_cast<UINT>(NM_CLICK)};
         click.iItem = 0;
         click.ptAction = POINT{r.left + 5, r.top + 5};
         ::SendMessageW(page, WM_NOTIFY, 103, reinterpret_cast<LPARAM>(&click));
         EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 4);  // up to the empty row
         return true;
       },
       Shot("detailed_callstack"),
       [&](HWND dlg) {
         selectTab(dlg, 2);
         HWND list = ::GetDlgItem(static_cast<HWND>(CurrentPageWindow()), 103);
         EXPECT_EQ(CurrentPageNumber(), dpModules);
         EXPECT_EQ(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
         ::SendMessageW(list, LVM_SETCOLUMNWIDTH, 0, 123);  // comes back next time
         selectTab(dlg, 3);
         EXPECT_EQ(CurrentPageNumber(), dpProcesses);
         selectTab(dlg, 2);
         list = ::GetDlgItem(static_cast<HWND>(CurrentPageWindow()), 103);
         EXPECT_EQ(::SendMessageW(list, LVM_GETCOLUMNWIDTH, 0, 0), 123);
         selectTab(dlg, 4);
         EXPECT_EQ(CurrentPageNumber(), dpAssembler);
         return true;
       },
       Shot("detailed_assembler"),
       [&](HWND dlg) {
         selectTab(dlg, 5);
         EXPECT_EQ(CurrentPageNumber(), dpCPU);
         std::string text = WindowText(::GetDlgItem(static_cast<HWND>(CurrentPageWindow()), 103));
         EXPECT_EQ(text.rfind("Registers:", 0), 0u) << text.substr(0, 100);
         return true;
       },
       Shot("detailed_cpu"),
       [&](HWND dlg) {
         Click(dlg, 104);  // collapse
         return true;
       },
       [&](HWND dlg) {
         EXPECT_FALSE(Shown(dlg, 1000));
         EXPECT_EQ(ItemText(dlg, 104), o.Text(20) + " >>");
         EXPECT_EQ(ItemText(dlg, 101), "List index out of bounds (5).");
         RECT r;
         ::GetWindowRect(dlg, &r);
         EXPECT_GE(r.right - r.left, 340);
         ::CheckDlgButton(dlg, 5000, BST_CHECKED);
         return true;
       },
       Shot("detailed_collapsed"),
       [&](HWND dlg) {
         Click(dlg, 102);
         return true;
       }});
  EXPECT_TRUE(done);
  const TErrvaneDialogState& s = DialogReportState();
  EXPECT_EQ(s.DialogState, 0);
  EXPECT_TRUE(s.SendChecked);  // OK keeps the boxes' states
  EXPECT_TRUE(s.CopyToClipboardChecked);
  EXPECT_EQ(ReadIniString(kDialogSettingsFile, "Coordinates", "ColMod0", ""), "123");
  // The copy goes to the clipboard as 8-bit text.
  ASSERT_TRUE(CopyTextToClipboard(report_));
  ASSERT_TRUE(::OpenClipboard(nullptr));
  HANDLE data = ::GetClipboardData(CF_TEXT);
  ASSERT_NE(data, nullptr);
  std::string pasted(static_cast<const char*>(::GlobalLock(data)));
  ::GlobalUnlock(data);
  ::CloseClipboard();
  EXPECT_EQ(pasted, report_);
  EXPECT_FALSE(CopyTextToClipboard(""));
}

TEST_F(ErrvaneDialogsTest, DetailedEscapeClearsChoicesAndTerminateAsksTheEvent) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.LogSections = 0x00;
  o.FirstDetailsTab = 4;  // its group is hidden: General
  bool done = Drive([&] { Show(3); }, {[&](HWND dlg) {
                                          EXPECT_EQ(::SendMessageW(::GetDlgItem(dlg, 1000), TCM_GETITEMCOUNT, 0, 0), 2);
                                          ::CheckDlgButton(dlg, 3000, BST_CHECKED);
                                          ::CheckDlgButton(dlg, 5000, BST_CHECKED);
                                          ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
                                          return true;
                                        }});
  EXPECT_TRUE(done);
  EXPECT_FALSE(DialogReportState().SendChecked);
  EXPECT_FALSE(DialogReportState().CopyToClipboardChecked);
  EXPECT_TRUE(DialogReportState().DialogCancelled);
  EXPECT_EQ(o.DialogFlags & 0x01, 0);
  // From the fourth report on the restart button is offered; the event may drop the request.
  o.ActiveTerminateAction = 2;
  DialogReport().ReportCount = 4;
  done = Drive([&] { Show(3); }, {[&](HWND dlg) {
                                     EXPECT_TRUE(Shown(dlg, 103));
                                     EXPECT_EQ(ItemText(dlg, 103), o.Text(19));
                                     Click(dlg, 103);
                                     return true;
                                   }});
  EXPECT_TRUE(done);
  EXPECT_EQ(terminateEvents_, 1);
  EXPECT_FALSE(TerminateRequested);
  keepTerminate_ = true;
  done = Drive([&] { Show(3); }, {[&](HWND dlg) {
                                     Click(dlg, 103);
                                     return true;
                                   }});
  EXPECT_TRUE(done);
  EXPECT_TRUE(TerminateRequested);
  TerminateRequested = false;
}

TEST_F(ErrvaneDialogsTest, MessageBoxKindAndHelpButton) {
  TErrvaneModuleOptions& o = WorkingOptions();
  bool done = Drive([&] { Show(1); }, {[&](HWND box) {
                                          EXPECT_EQ(WindowText(box), o.Text(3));
                                          EXPECT_NE(ItemText(box, 0xFFFF).find("List index out of bounds"), std::string::npos);
                                          ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                                          return true;
                                        }});
  EXPECT_TRUE(done);
  EXPECT_EQ(DialogReportState().DialogState, 0);
  o.DialogFlags |= 0x200;
  done = Drive([&] { Show(3); }, {[&](HWND dlg) {
                                     EXPECT_TRUE(Shown(dlg, 105));
                                     EXPECT_EQ(ItemText(dlg, 105), o.Text(21));
                                     Click(dlg, 105);  // the event asks to close
                                     return true;
                                   }});
  EXPECT_TRUE(done);
  EXPECT_EQ(DialogReportState().DialogState, 0);
}

// ---- Reproduce request and send window ------------------------------------------------------------------

TEST_F(ErrvaneDialogsTest, ReproduceRequestKeepsTheTextOnEscape) {
  TErrvaneModuleOptions& o = WorkingOptions();
  bool done = Drive([] { ShowReproduceDialog(); }, {[&](HWND dlg) {
                                                      EXPECT_EQ(WindowText(dlg), o.Text(123));
                                                      EXPECT_EQ(ItemText(dlg, 100), o.Text(124));
                                                      EXPECT_EQ(ItemText(dlg, 2), o.Text(125));
                                                      RECT ok = ItemRect(dlg, 2), box = ItemRect(dlg, 101);
                                                      EXPECT_EQ(ok.right - ok.left, 75);
                                                      EXPECT_GT(ok.top, box.bottom);
                                                      return true;
                                                    },
                                                    Shot("reproduce"),
                                                    [&](HWND dlg) {
                                                      SetItem(dlg, 101, "  1. open\r\n2. save  ");
                                                      ::PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
                                                      return true;
                                                    }});
  EXPECT_TRUE(done);
  EXPECT_EQ(o.ReproduceSteps, "1. open\r\n2. save");
  // Not offered for a duplicate report.
  DialogReport().IsDuplicate = true;
  EXPECT_TRUE(Drive([] { ShowReproduceDialog(); }, {}));
}

TEST_F(ErrvaneDialogsTest, SendWindowTakesTheFocusAndShowsProgress) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.SendOptions |= 0x01;
  TErrvaneSendWindow* window = ReporterSendWindow();
  ProcessInFaultingThread = false;
  HWND w = static_cast<HWND>(window->Open(true));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(WindowText(w), o.Text(110));
  window->SetStatusText(w, "Connecting...");
  window->SetBarPosition(w, 40);
  EXPECT_EQ(ItemText(w, 100), "Connecting...");
  EXPECT_EQ(::SendMessageW(::GetDlgItem(w, 101), PBM_GETPOS, 0, 0), 40);
  window->Close(w);
  // The faulting-thread case: a modeless window of this thread.
  ProcessInFaultingThread = true;
  HWND m = static_cast<HWND>(window->Open(false));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(::GetWindowThreadProcessId(m, nullptr), ::GetCurrentThreadId());
  TErrvaneWorkArea area = GetWindowMonitorWorkArea(m);
  RECT r;
  ::GetWindowRect(m, &r);
  EXPECT_EQ(r.right, area.Right);
  EXPECT_EQ(r.bottom, area.Bottom);
  window->Destroy(m);
  EXPECT_FALSE(::IsWindow(m));
  ProcessInFaultingThread = false;
  // No window when it is not wanted or the dialogs failed: no wait either.
  DialogReportState().DialogFailed = true;
  EXPECT_EQ(window->Open(true), nullptr);
  DialogReportState().DialogFailed = false;
  o.SendOptions &= ~0x01;
  EXPECT_EQ(window->Open(true), nullptr);
}

// ---- Readable at the system's pixels per inch ------------------------------------------------------------------

// Every shown label, button and check box of the dialog holds its text in its own font
// without clipping, and lies inside the client area; no two push buttons overlap.
void ExpectReadable(HWND dlg, const std::string& what) {
  RECT client;
  ::GetClientRect(dlg, &client);
  HDC dc = ::GetDC(dlg);
  std::vector<RECT> buttons;
  for (HWND c = ::GetWindow(dlg, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) {
    if (!::IsWindowVisible(c)) continue;
    wchar_t cls[32] = {};
    ::GetClassNameW(c, cls, 31);
    std::wstring kind = cls;
    int id = ::GetDlgCtrlID(c);
    RECT r;
    ::GetWindowRect(c, &r);
    ::MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
    EXPECT_GE(r.left, client.left) << what << " control " << id;
    EXPECT_GE(r.top, client.top) << what << " control " << id;
    EXPECT_LE(r.right, client.right) << what << " control " << id;
    EXPECT_LE(r.bottom, client.bottom) << what << " control " << id;
    if (kind != L"Button" && kind != L"Static") continue;
    wchar_t text[1024] = {};
    int n = ::GetWindowTextW(c, text, 1023);
    if (n == 0) continue;
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(c, WM_GETFONT, 0, 0)));
    LONG style = ::GetWindowLongW(c, GWL_STYLE);
    int width = r.right - r.left, height = r.bottom - r.top;
    RECT need{0, 0, width, 0};
    if (kind == L"Static") {
      ::DrawTextW(dc, text, n, &need, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS);
      EXPECT_LE(need.right, width) << what << " label " << id;
      EXPECT_LE(need.bottom, height) << what << " label " << id;
    } else {
      ::DrawTextW(dc, text, n, &need, DT_CALCRECT | DT_SINGLELINE);
      int type = style & BS_TYPEMASK;
      bool box = type == BS_CHECKBOX || type == BS_AUTOCHECKBOX;
      // A check box's mark and gap, a push button's edges.
      int room = box ? width - ::GetSystemMetrics(SM_CXMENUCHECK) - 4 : width - 4;
      EXPECT_LE(need.right, room) << what << " button " << id;
      EXPECT_LE(need.bottom, height) << what << " button " << id;
      if (!box) buttons.push_back(r);
    }
    ::SelectObject(dc, old);
  }
  ::ReleaseDC(dlg, dc);
  for (std::size_t i = 0; i < buttons.size(); ++i)
    for (std::size_t j = i + 1; j < buttons.size(); ++j) {
      RECT both;
      EXPECT_FALSE(::IntersectRect(&both, &buttons[i], &buttons[j])) << what << " buttons overlap";
    }
}

// The dialog fonts follow the system's pixels per inch: the normal font is at least 8 points
// tall, the fixed-pitch font exactly its base size in points.
void ExpectFontsFollowTheDpi(const std::string& what) {
  int dpi = SystemDpi();
  LOGFONTW normal{}, fixed{};
  ASSERT_NE(DialogFontHandle(dfNormal), nullptr) << what;
  ::GetObjectW(static_cast<HFONT>(DialogFontHandle(dfNormal)), sizeof normal, &normal);
  ::GetObjectW(static_cast<HFONT>(DialogFontHandle(dfFixed1)), sizeof fixed, &fixed);
  EXPECT_GE(std::abs(normal.lfHeight), ::MulDiv(8, dpi, 72) - 1) << what;
  int base = ::GetACP() == 1252 ? 8 : 10;
  EXPECT_EQ(fixed.lfHeight, -::MulDiv(base, dpi, 72)) << what;
}

TEST_F(ErrvaneDialogsTest, DialogsStayReadableAtTheSystemDpi) {
  if (const char* expected = std::getenv("ERRVANE_EXPECTED_DPI")) {
    ASSERT_EQ(SystemDpi(), std::atoi(expected));
  }
  TErrvaneModuleOptions& o = WorkingOptions();
  // Everything the dialogs can offer at once.
  o.DialogFlags |= 0x200;  // Help
  o.ActiveTerminateAction = 1;
  o.SupportLink = "http://127.0.0.1/support";
  DialogReport().ReportCount = 4;
  DialogReport().Message = "List index out of bounds (5). A second sentence makes the message long enough to wrap "
                           "over more than one line of the collapsed dialog's header.";
  auto readable = [](const std::string& what) {
    return [what](HWND dlg) {
      ExpectFontsFollowTheDpi(what);
      ExpectReadable(dlg, what);
      return true;
    };
  };
  auto close = [](int id) {
    return [id](HWND dlg) {
      Click(dlg, id);
      return true;
    };
  };
  EXPECT_TRUE(Drive([&] { Show(2); }, {readable("MS-style"), Shot("readable_ms"), close(1001)}));
  EXPECT_TRUE(Drive([&] { Show(3); }, {readable("collapsed"), Shot("readable_collapsed"), close(104),
                                       [&](HWND dlg) {
                                         if (!Shown(dlg, 1000)) return false;
                                         ExpectReadable(dlg, "expanded");
                                         // The page's label above its text, not under it.
                                         HWND page = static_cast<HWND>(CurrentPageWindow());
                                         ExpectReadable(page, "page");
                                         EXPECT_LE(ItemRect(page, 102).bottom, ItemRect(page, 103).top);
                                         return true;
                                       },
                                       Shot("readable_expanded"), close(102)}));
  EXPECT_TRUE(Drive([] { ShowReproduceDialog(); }, {readable("request"), Shot("readable_request"), close(2)}));
  // The send window, with a status line as delivery writes it.
  o.SendOptions |= 0x01;
  ProcessInFaultingThread = false;
  TErrvaneSendWindow* window = ReporterSendWindow();
  HWND w = static_cast<HWND>(window->Open(true));
  ASSERT_NE(w, nullptr);
  window->SetStatusText(w, "Connecting to 127.0.0.1...");
  ExpectReadable(w, "send window");
  window->Close(w);
  // Its own thread destroys it; the next test counts the process's windows.
  for (int i = 0; i < 1000 && ::IsWindow(w); ++i) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  EXPECT_FALSE(::IsWindow(w));
}

// ---- Handles, screenshots ------------------------------------------------------------------------------------

BOOL CALLBACK CountProcessWindow(HWND w, LPARAM p) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(w, &pid);
  if (pid == ::GetCurrentProcessId()) ++*reinterpret_cast<int*>(p);
  return TRUE;
}

int ProcessTopWindows() {
  int count = 0;
  ::EnumWindows(CountProcessWindow, reinterpret_cast<LPARAM>(&count));
  return count;
}

TEST_F(ErrvaneDialogsTest, TwentyDialogsLeaveNoHandles) {
  TErrvaneModuleOptions& o = WorkingOptions();
  o.DialogFlags |= 0x10;
  int windowsBefore = ProcessTopWindows();
  DWORD gdiBefore = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS);
  DWORD userBefore = ::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS);
  RecordDialogHandles(true);
  for (int i = 0; i < 20; ++i) {
    std::uint8_t kind = i % 2 ? 2 : 3;
    bool done = Drive([&] { Show(kind); }, {[&](HWND dlg) {
                                              if (kind == 3) {
                                                HWND tabs = ::GetDlgItem(dlg, 1000);
                                                ::SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
                                                NMHDR hdr{tabs, 1000, static_cast<UINT>(TCN_SELCHANGE)};
                                                ::SendMessageW(dlg, WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&hdr));
                                              }
                                              Click(dlg, kind == 3 ? 102 : 1001);
                                              return true;
                                            }});
    ASSERT_TRUE(done) << i;
  }
  RecordDialogHandles(false);
  std::vector<void*> handles = RecordedDialogHandles();
  EXPECT_GT(handles.size(), 100u);
  for (void* h : handles) EXPECT_EQ(::GetObjectType(static_cast<HGDIOBJ>(h)), 0u) << h;
  EXPECT_EQ(ProcessTopWindows(), windowsBefore);
  EXPECT_EQ(::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS), gdiBefore);
  EXPECT_EQ(::GetGuiResources(::GetCurrentProcess(), GR_USEROBJECTS), userBefore);
  EXPECT_EQ(DialogFontHandle(dfNormal), nullptr);
}

TEST_F(ErrvaneDialogsTest, ScreenshotOfAZeroSizedWindowAndOfFewColours) {
  WorkingOptions().SendOptions |= 0x20;
  HWND w = ::CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 10, 10, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  ::SetForegroundWindow(w);
  CaptureScreenshot();
  if (::GetForegroundWindow() == w) {
    EXPECT_EQ(ScreenshotWidth(), 1);
    EXPECT_EQ(ScreenshotHeight(), 1);
  }
  EXPECT_TRUE(SaveScreenshotPNG(Artifacts() + "\\zero_area.png"));
  ReleaseScreenshot();
  EXPECT_FALSE(SaveScreenshotPNG(Artifacts() + "\\none.png"));  // nothing captured
  ::DestroyWindow(w);
  // A picture of 200 colours and its pixels, for the outside decoders.
  const int width = 37, height = 23;
  std::string rgb;
  std::vector<std::uint8_t> bgr;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      int c = (x * 7 + y * 11) % 200;
      std::uint8_t r = static_cast<std::uint8_t>(c), g = static_cast<std::uint8_t>(255 - c),
                   b = static_cast<std::uint8_t>((c * 37) & 0xFF);
      rgb += static_cast<char>(r);
      rgb += static_cast<char>(g);
      rgb += static_cast<char>(b);
      bgr.insert(bgr.end(), {b, g, r});
    }
  std::string png = EncodePicturePNG({width, height, 3 * width, bgr.data()});
  std::ofstream(Artifacts() + "\\colours200.png", std::ios::binary) << png;
  std::ofstream(Artifacts() + "\\colours200.rgb", std::ios::binary) << rgb;
}

}  // namespace
