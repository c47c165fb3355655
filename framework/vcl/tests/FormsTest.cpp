// Forms as a person uses them, over real windows under Wine and Xvfb: modal dialogs ended
// by buttons, Enter and Esc, exceptions inside a modal loop, Tab and key preview, close
// actions, placement and size; the application window that a second instance finds, and
// message boxes owned by it.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Button.h"
#include "framework/vcl/Dialogs.h"
#include "framework/vcl/Edit.h"
#include "framework/vcl/Forms.h"
#include "framework/vcl/Timer.h"
#include "framework/vcl/Win.h"

namespace fw {
namespace {

// The "Save as..." dialog's shape: an edit, a default Save button and a Cancel button,
// plus a button whose click fails.
class SaveForm : public TForm {
 public:
  explicit SaveForm(TComponent* owner = nullptr) : TForm(owner) {
    SetCaption(u"Save as...");
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetBorderIcons({});
    SetPosition(TPosition::poScreenCenter);
    SetClientSize(274, 118);
    edit = NewControl<TEdit>(this, this, u"Edit_Name", Bounds(16, 16, 241, 21));
    save = NewControl<TButton>(this, this, u"Button_Save", Bounds(55, 53, 75, 25), u"Save");
    save->SetDefault(true);
    save->ModalResult = mrOk;
    cancel = NewControl<TButton>(this, this, u"Button_Cancel", Bounds(136, 53, 75, 25), u"Cancel");
    cancel->Cancel = true;
    cancel->ModalResult = mrCancel;
    boom = NewControl<TButton>(this, this, u"Button_Boom", Bounds(16, 85, 75, 25), u"Boom");
    boom->OnClick = [](TObject*) { throw EConvertError(u"failed in a handler"); };
    OnShow = [this](TObject*) {
      edit->SetText(u"");
      edit->SetFocus();
      if (script) script();
    };
  }
  TEdit* edit;
  TButton* save;
  TButton* cancel;
  TButton* boom;
  std::function<void()> script;  // run from OnShow: posts what the user does
};

// Another window of the program, shown once for all tests of this file: under Wine without
// a window manager every hide of a top-level window costs two seconds.
TForm& OtherForm() {
  static TForm* other = [] {
    auto* f = new TForm(nullptr);
    f->SetBounds(10, 10, 200, 100);
    f->Show();
    return f;
  }();
  return *other;
}

void PostKey(HWND w, WPARAM key) {
  PostMessageW(w, WM_KEYDOWN, key, 1);
  PostMessageW(w, WM_KEYUP, key, 0xC0000001);
}

TEST(ShowModal, AnswersTheButtonTheUserPressedOrTheKeyThatPressedIt) {
  struct Case {
    const char* what;
    TModalResult expected;
    std::function<void(SaveForm&)> act;
  };
  const Case cases[] = {
      {"click Save", mrOk, [](SaveForm& f) { PostMessageW(f.save->Handle(), BM_CLICK, 0, 0); }},
      {"Enter in the edit presses the default button", mrOk, [](SaveForm& f) { PostKey(f.edit->Handle(), VK_RETURN); }},
      {"Esc presses the cancel button", mrCancel, [](SaveForm& f) { PostKey(f.edit->Handle(), VK_ESCAPE); }},
      {"Enter on a focused button presses that one", mrCancel,
       [](SaveForm& f) {
         f.cancel->SetFocus();
         PostKey(f.cancel->Handle(), VK_RETURN);
       }},
      {"closing the window cancels", mrCancel, [](SaveForm& f) { PostMessageW(f.Handle(), WM_CLOSE, 0, 0); }},
  };
  SaveForm form;
  TForm& other = OtherForm();  // disabled while the dialog is up
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool otherEnabledMeanwhile = true;
    form.script = [&] {
      otherEnabledMeanwhile = IsWindowEnabled(other.Handle()) != FALSE;
      c.act(form);
    };
    EXPECT_EQ(form.ShowModal(), c.expected);
    EXPECT_FALSE(otherEnabledMeanwhile);
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(IsWindowVisible(form.Handle()));
    EXPECT_TRUE(IsWindowEnabled(other.Handle()));
  }
  // The dialog stands where it was asked to: its client area as given, screen-centred.
  EXPECT_EQ(form.ClientRect(), (TRect{0, 0, 274, 118}));
  RECT area;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  EXPECT_EQ(form.Left(), area.left + (area.right - area.left - form.Width()) / 2);
  // A dialog border without icons has no system menu (no close box).
  EXPECT_EQ(GetWindowLongPtrW(form.Handle(), GWL_STYLE) & WS_SYSMENU, 0);
}

TEST(ShowModal, AnExceptionInAHandlerIsShownAndTheDialogStaysOpen) {
  std::vector<std::string> shown;
  Application().OnException = [&](TObject*, const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      shown.push_back(x.what());
    }
  };
  SaveForm form;
  int closeQueries = 0;
  form.OnCloseQuery = [&](TObject*, bool& canClose) { canClose = ++closeQueries > 1; };
  form.script = [&] {
    PostMessageW(form.boom->Handle(), BM_CLICK, 0, 0);
    PostMessageW(form.save->Handle(), BM_CLICK, 0, 0);  // refused by OnCloseQuery once
    PostMessageW(form.save->Handle(), BM_CLICK, 0, 0);
  };
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_EQ(shown, std::vector<std::string>{"failed in a handler"});
  EXPECT_EQ(closeQueries, 2);
  Application().OnException = nullptr;
}

// Handles the queued messages until the condition holds (false after timeoutMs): a shown
// form becomes active, and gets the focus, only once the display server has answered.
bool ProcessMessagesUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  for (int waited = 0;; waited += 10) {
    Application().ProcessMessages();
    if (condition()) return true;
    if (waited >= timeoutMs) return false;
    Sleep(10);
  }
}

TEST(Form, TabMovesTheFocusAndKeyPreviewSeesTheControlsKeys) {
  SaveForm form;
  form.Show();
  ASSERT_TRUE(ProcessMessagesUntil([&] {
    if (GetFocus() != form.edit->Handle()) form.edit->SetFocus();
    return GetFocus() == form.edit->Handle();
  }));
  PostKey(form.edit->Handle(), VK_TAB);
  Application().ProcessMessages();
  EXPECT_EQ(GetFocus(), form.save->Handle());

  std::vector<Word> downs, ups;
  form.KeyPreview = true;
  form.OnKeyDown = [&](TObject*, Word& key, TShiftState) {
    downs.push_back(key);
    if (key == VK_F1) key = 0;  // handled: the control never sees it
  };
  form.OnKeyUp = [&](TObject*, Word& key, TShiftState) { ups.push_back(key); };
  std::vector<Word> editSaw;
  form.edit->OnKeyDown = [&](TObject*, Word& key, TShiftState) { editSaw.push_back(key); };
  PostKey(form.edit->Handle(), VK_F1);
  PostKey(form.edit->Handle(), 'A');
  Application().ProcessMessages();
  EXPECT_EQ(downs, (std::vector<Word>{VK_F1, 'A'}));
  EXPECT_EQ(ups, (std::vector<Word>{VK_F1, 'A'}));
  EXPECT_EQ(editSaw, std::vector<Word>{'A'});
  // A visible form cannot be made modal.
  EXPECT_THROW(form.ShowModal(), EInvalidOperation);
  form.Hide();
}

TEST(Form, CloseHidesFreesOrStaysAsOnCloseSays) {
  auto* form = new TForm(nullptr);
  TCloseAction action = TCloseAction::caNone;
  bool destroyed = false;
  std::vector<std::string> events;
  form->OnShow = [&](TObject*) { events.push_back("show"); };
  form->OnHide = [&](TObject*) { events.push_back("hide"); };
  form->OnClose = [&](TObject*, TCloseAction& a) {
    events.push_back("close");
    a = action;
  };
  form->OnDestroy = [&](TObject*) { destroyed = true; };
  form->Show();
  form->Close();  // caNone: nothing happens
  EXPECT_TRUE(form->Visible());
  action = TCloseAction::caHide;
  form->Close();
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(IsWindowVisible(form->Handle()));
  EXPECT_EQ(events, (std::vector<std::string>{"show", "close", "close", "hide"}));
  // caFree: freed from the message loop, after the handler has returned.
  action = TCloseAction::caFree;
  form->Close();
  EXPECT_FALSE(destroyed);
  Application().ProcessMessages();
  EXPECT_TRUE(destroyed);
}

TEST(Form, ChildrenTakeTheFormsFontUnlessTheyHaveTheirOwn) {
  TForm form;
  auto* inherits = NewControl<TButton>(&form, &form, u"A", Bounds(0, 0, 75, 25), u"A");
  auto* own = NewControl<TButton>(&form, &form, u"B", Bounds(0, 30, 75, 25), u"B");
  own->Font().SetName(u"Courier New");
  form.Font().SetName(u"Arial");
  form.Font().SetSize(10);
  EXPECT_EQ(inherits->Font().Name(), u"Arial");
  EXPECT_EQ(inherits->Font().Size(), 10);
  EXPECT_EQ(own->Font().Name(), u"Courier New");
  form.SetFormStyle(TFormStyle::fsStayOnTop);
  EXPECT_NE(GetWindowLongPtrW(form.Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
}

TEST(ApplicationWindow, ASecondInstanceFindsItAndBringsTheMainFormForward) {
  Application().SetTitle(u"Vcl Test Program");
  HWND app = Application().Handle();
  EXPECT_EQ(FindWindowW(WideCStr(kApplicationWindowClass), L"Vcl Test Program"), app);
  TForm main;
  main.SetCaption(u"Main");
  main.SetBounds(50, 50, 300, 200);
  Application().SetMainForm(&main);
  int restores = 0, minimizes = 0;
  Application().OnRestore = [&](TObject*) { ++restores; };
  Application().OnMinimize = [&](TObject*) { ++minimizes; };
  // What a second start does: show the found window and make it the foreground window.
  ShowWindow(app, SW_SHOWNORMAL);
  SetForegroundWindow(app);
  Application().ProcessMessages();
  EXPECT_FALSE(IsWindowVisible(app));
  EXPECT_TRUE(main.Visible());
  EXPECT_EQ(GetActiveWindow(), main.Handle());
  // Minimised and restored (by the code or by the user): the handlers hear of it.
  Application().Minimize();
  Application().ProcessMessages();
  EXPECT_TRUE(Application().Minimized());
  Application().Restore();
  Application().ProcessMessages();
  EXPECT_FALSE(Application().Minimized());
  EXPECT_EQ(minimizes, 1);
  EXPECT_EQ(restores, 1);
  // The main form is owned by nobody (it has the task-bar button), other forms by it.
  TForm other;
  other.HandleNeeded();
  EXPECT_EQ(GetWindow(main.Handle(), GW_OWNER), nullptr);
  EXPECT_EQ(GetWindow(other.Handle(), GW_OWNER), main.Handle());
  Application().OnRestore = nullptr;
  Application().OnMinimize = nullptr;
  main.Hide();
  Application().SetMainForm(nullptr);
}

// Finds the message box the application window owns and answers it with a button.
HWND OwnedMessageBox() {
  struct Search {
    HWND owner;
    HWND found = nullptr;
  } search{Application().Handle()};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND w, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        wchar_t cls[16] = {};
        GetClassNameW(w, cls, 16);
        if (std::wstring(cls) == L"#32770" && GetWindow(w, GW_OWNER) == s->owner) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

TEST(MessageBox, IsOwnedByTheApplicationWindowAndModalToTheProgram) {
  Application().SetTitle(u"Vcl Test Program");
  TForm& form = OtherForm();
  TTimer timer(nullptr);
  timer.SetInterval(1);
  std::wstring caption;
  bool formEnabled = true;
  int pressed = IDNO;
  timer.OnTimer = [&](TObject*) {
    HWND box = OwnedMessageBox();
    if (!box) return;
    timer.SetEnabled(false);
    wchar_t text[64] = {};
    GetWindowTextW(box, text, 64);
    caption = text;
    formEnabled = IsWindowEnabled(form.Handle()) != FALSE;
    PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(pressed), 0);
  };
  EXPECT_EQ(Application().MessageBox(u"Overwrite?", u"Question", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(caption, L"Question");
  EXPECT_FALSE(formEnabled);
  EXPECT_TRUE(IsWindowEnabled(form.Handle()));
  // A message dialog goes the same way and answers a modal result.
  pressed = IDOK;
  timer.SetEnabled(true);
  EXPECT_EQ(MessageDlg(u"Could not create the folder", TMsgDlgType::mtError, {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}),
            mrOk);
  EXPECT_EQ(caption, L"Error");
}

// The program speaks English: a message dialog's caption names its kind in English, and
// a dialog of no kind carries the program's title.
TEST(MessageDlg, CaptionNamesTheKindInEnglish) {
  Application().SetTitle(u"Vcl Test Program");
  const std::pair<TMsgDlgType, const char16_t*> cases[] = {
      {TMsgDlgType::mtWarning, u"Warning"},         {TMsgDlgType::mtError, u"Error"},
      {TMsgDlgType::mtInformation, u"Information"}, {TMsgDlgType::mtConfirmation, u"Confirm"},
      {TMsgDlgType::mtCustom, u"Vcl Test Program"},
  };
  for (const auto& [type, caption] : cases)
    EXPECT_EQ(MessageDlgCaption(type), caption) << static_cast<int>(type);
}

TEST(MessageDlg, FlagsPickTheSystemsButtonSetIconAndDefault) {
  struct Case {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    TMsgDlgBtn def;
    unsigned flags;
  };
  const Case cases[] = {
      {TMsgDlgType::mtError, {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbOK,
       MB_OKCANCEL | MB_ICONERROR | MB_DEFBUTTON1},
      {TMsgDlgType::mtConfirmation, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, TMsgDlgBtn::mbNo,
       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2},
      {TMsgDlgType::mtWarning, {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbCancel,
       MB_YESNOCANCEL | MB_ICONWARNING | MB_DEFBUTTON3},
      {TMsgDlgType::mtInformation, {TMsgDlgBtn::mbOK}, TMsgDlgBtn::mbOK, MB_OK | MB_ICONINFORMATION | MB_DEFBUTTON1},
      {TMsgDlgType::mtCustom, {TMsgDlgBtn::mbRetry, TMsgDlgBtn::mbCancel}, TMsgDlgBtn::mbCancel,
       MB_RETRYCANCEL | MB_DEFBUTTON2},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageDlgFlags(c.type, c.buttons, c.def), c.flags);
}

}  // namespace
}  // namespace fw
