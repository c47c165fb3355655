/*
 * Implements the top-level window: its styles and owner, placement, focus memory, closing, and the
 * modal loop. A form is created hidden; SetVisible places it, raises OnShow and then shows it.
 * Close decides at once for an ordinary form, but for a modal one it only sets modalResult_, which
 * the loop in ShowModal picks up and passes to CloseModal. activeControl_ remembers where the
 * focus belongs while the form is hidden or inactive, and is kept valid through free
 * notifications. Keyboard messages can be offered to PreProcessMessage, which handles key preview,
 * accelerators, Enter, Esc and dialog navigation.
 */
#include "framework/vcl/Forms.h"

#include "framework/vcl/Win.h"

#include "framework/rtl/SysUtils.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Button.h"

namespace fw {

namespace {
// Posted to a form's own window by Release: the form is freed when it arrives (a form
// freed meanwhile takes its window and the message with it).
constexpr UINT kFormRelease = WM_APP + 0x3A2;

// Searches depth first in the order of Controls and returns the first match, or null. A hidden or
// disabled container is skipped with everything inside it, so its buttons can't answer Enter or
// Esc.
TWinControl* FormFindButton(TWinControl* parent, bool wantDefault) {
  for (int i = 0; i < parent->ControlCount(); ++i) {
    // Null for controls without a window of their own; those can't contain a button.
    auto* w = dynamic_cast<TWinControl*>(parent->Controls(i));
    if (!w || !w->Visible() || !w->Enabled()) continue;
    if (auto* b = dynamic_cast<TButton*>(w); b && (wantDefault ? b->Default() : b->Cancel)) return b;
    if (TWinControl* inner = FormFindButton(w, wantDefault)) return inner;
  }
  return nullptr;
}

BOOL CALLBACK DisableTaskWindow(HWND hwnd, LPARAM l) {
  auto* list = reinterpret_cast<std::pair<HWND, TTaskWindowList*>*>(l);
  // Only windows that are visible and enabled now are disabled and listed. One that an outer modal
  // form has already disabled is not listed, so closing the inner form doesn't enable it too
  // early.
  if (hwnd != list->first && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    EnableWindow(hwnd, FALSE);
    list->second->push_back(hwnd);
  }
  // TRUE keeps the enumeration going.
  return TRUE;
}
}  // namespace

TTaskWindowList DisableTaskWindows(HWND__* activeWindow) {
  TTaskWindowList list;
  std::pair<HWND, TTaskWindowList*> arg{activeWindow, &list};
  // The callback runs before this call returns, so passing the address of a local is enough.
  EnumThreadWindows(GetCurrentThreadId(), DisableTaskWindow, reinterpret_cast<LPARAM>(&arg));
  return list;
}

void EnableTaskWindows(const TTaskWindowList& list) {
  // A listed window may have been destroyed while the modal form was open.
  for (HWND w : list)
    if (IsWindow(w)) EnableWindow(w, TRUE);
}

TCustomForm* FormOfWindow(HWND__* window) {
  if (!window) return nullptr;
  // GA_ROOT climbs the chain of parents but not of owners, so a control inside a dialog leads to
  // that dialog and not to the main form that owns it.
  HWND root = GetAncestor(window, GA_ROOT);
  return dynamic_cast<TCustomForm*>(FindControl(root ? root : window));
}

// ---- TCustomForm -------------------------------------------------------------------

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
  borderIcons_ = {TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
  // Calls the base directly, because the form's own SetVisible also runs the show and hide steps.
  TWinControl::SetVisible(false);
  SetBounds(0, 0, 320, 240);
  ControlStyle.Include(TControlStyleFlag::csAcceptsControls);
}

TCustomForm::~TCustomForm() {
  if (OnDestroy) {
    // An exception that left a destructor would end the program, so one from the handler is
    // reported here and destruction goes on.
    try {
      OnDestroy(this);
    } catch (...) {
      Application().HandleException(this);
    }
  }
  Application().FormDestroyed(this);
  activeControl_ = nullptr;
}

void TCustomForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TCustomForm::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  // SetActiveControl and Activated ask for this notice; without it activeControl_ would point to a
  // freed control.
  if (operation == TOperation::opRemove && component == activeControl_) activeControl_ = nullptr;
}

// The one source for the frame's styles: CreateParams builds the window from it and FrameInsets
// measures with it, so a size computed before the window exists fits the later frame. A bsSizeable
// form with system menu, minimize and maximize icons gets caption, thick frame, system menu and
// both boxes. Without biSystemMenu the boxes are left out too.
void TCustomForm::WindowStyles(Cardinal& style, Cardinal& ex) const {
  style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  ex = 0;
  bool sysMenu = borderIcons_.Contains(TBorderIcon::biSystemMenu);
  switch (borderStyle_) {
    case TFormBorderStyle::bsNone: style |= WS_POPUP; break;
    case TFormBorderStyle::bsDialog:
      style |= WS_POPUP | WS_CAPTION | WS_DLGFRAME;
      ex |= WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE;
      if (sysMenu) style |= WS_SYSMENU;
      break;
    case TFormBorderStyle::bsToolWindow:
    case TFormBorderStyle::bsSizeToolWin:
      style |= WS_CAPTION | (borderStyle_ == TFormBorderStyle::bsSizeToolWin ? WS_THICKFRAME : WS_BORDER);
      ex |= WS_EX_TOOLWINDOW;
      if (sysMenu) style |= WS_SYSMENU;
      break;
    case TFormBorderStyle::bsSingle:
    case TFormBorderStyle::bsSizeable:
      style |= WS_CAPTION | (borderStyle_ == TFormBorderStyle::bsSizeable ? WS_THICKFRAME : WS_BORDER);
      if (sysMenu) {
        style |= WS_SYSMENU;
        if (borderIcons_.Contains(TBorderIcon::biMinimize)) style |= WS_MINIMIZEBOX;
        if (borderIcons_.Contains(TBorderIcon::biMaximize)) style |= WS_MAXIMIZEBOX;
      }
      break;
  }
  // Windows doesn't combine the help button with a minimize or maximize box, so it is added only
  // where neither is present.
  if (sysMenu && borderIcons_.Contains(TBorderIcon::biHelp) && !(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)))
    ex |= WS_EX_CONTEXTHELP;
  if (formStyle_ == TFormStyle::fsStayOnTop) ex |= WS_EX_TOPMOST;
  ex |= WS_EX_CONTROLPARENT;
}

void TCustomForm::CreateParams(TCreateParams& p) {
  TWinControl::CreateParams(p);
  Cardinal style = 0, ex = 0;
  WindowStyles(style, ex);
  // Made hidden: SetVisible shows it after placing it.
  p.Style = style | (Enabled() ? 0 : WS_DISABLED);
  p.ExStyle = ex;
  // The windows have no WS_CHILD, so the parent given here acts as owner. The main form has none
  // and gets its own taskbar button. Other forms belong to the main form, which keeps them above
  // it and hides them when it is minimized; until it has a window, the application's window stands
  // in.
  TApplication& app = Application();
  TCustomForm* main = app.MainForm();
  if (main == this) {
    p.WndParent = nullptr;
    p.ExStyle |= WS_EX_APPWINDOW;
  } else if (main && main->HandleAllocated()) {
    p.WndParent = main->Handle();
  } else {
    p.WndParent = app.Handle();
  }
  p.WinClassName = ClassName();
}

void TCustomForm::CreateWnd() {
  TWinControl::CreateWnd();
  if (formStyle_ == TFormStyle::fsStayOnTop)
    SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

// Returns four margins, not a rectangle in coordinates. The system grows an empty client area
// outwards, so left and top come back negative: {-8, -31, 8, 8} gives {8, 31, 8, 8}. The FALSE
// means no menu bar is counted.
TRect TCustomForm::FrameInsets() const {
  Cardinal style = 0, ex = 0;
  WindowStyles(style, ex);
  RECT r{0, 0, 0, 0};
  AdjustWindowRectEx(&r, style, FALSE, ex);
  return {-r.left, -r.top, r.right, r.bottom};
}

TRect TCustomForm::ClientRect() {
  if (HandleAllocated()) return TWinControl::ClientRect();
  TRect f = FrameInsets();
  // With those margins a form of 320 x 240 has a client area of 304 x 201. A form smaller than its
  // frame gives 0, not a negative size.
  return {0, 0, std::max(Width() - f.Left - f.Right, 0), std::max(Height() - f.Top - f.Bottom, 0)};
}

void TCustomForm::SetClientSize(int width, int height) {
  TRect c = ClientRect();
  // The difference between outer and client size is the frame and is kept: 320 wide with a client
  // width of 304, asked for 400, becomes 416.
  SetBounds(Left(), Top(), Width() - c.Width() + width, Height() - c.Height() + height);
}

void TCustomForm::SetClientWidth(int value) { SetClientSize(value, ClientRect().Height()); }
void TCustomForm::SetClientHeight(int value) { SetClientSize(ClientRect().Width(), value); }

void TCustomForm::SetBorderStyle(TFormBorderStyle value) {
  if (value == borderStyle_) return;
  // Measured under the old border; after the change the outer size is adapted so that the client
  // area, and with it the layout, keeps its size.
  TRect c = ClientRect();
  borderStyle_ = value;
  RecreateWnd();
  SetClientSize(c.Width(), c.Height());
}

void TCustomForm::SetBorderIcons(TBorderIcons value) {
  if (value == borderIcons_) return;
  TRect c = ClientRect();
  borderIcons_ = value;
  RecreateWnd();
  SetClientSize(c.Width(), c.Height());
}

void TCustomForm::SetFormStyle(TFormStyle value) {
  if (value == formStyle_) return;
  formStyle_ = value;
  // Topmost can be changed on a live window. Without one the stored style is applied by
  // WindowStyles and CreateWnd.
  if (HandleAllocated())
    SetWindowPos(Handle(), value == TFormStyle::fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

TWindowState TCustomForm::WindowState() {
  if (!HandleAllocated()) return TWindowState::wsNormal;
  if (IsIconic(Handle())) return TWindowState::wsMinimized;
  if (IsZoomed(Handle())) return TWindowState::wsMaximized;
  return TWindowState::wsNormal;
}

void TCustomForm::SetWindowState(TWindowState value) {
  // ShowWindow would make a hidden form appear without the placing and OnShow that SetVisible
  // does.
  if (!Visible()) return;
  int cmd = value == TWindowState::wsMinimized ? SW_MINIMIZE : value == TWindowState::wsMaximized ? SW_MAXIMIZE : SW_RESTORE;
  ShowWindow(Handle(), cmd);
}

// Remembers the control and focuses it only if the form's window is visible and the control can
// take the focus. Otherwise SetVisible or Activated does that later. Null, or the form itself,
// clears the memory without moving the focus.
void TCustomForm::SetActiveControl(TWinControl* control) {
  if (control == this) control = nullptr;
  if (activeControl_ != control) {
    activeControl_ = control;
    if (control) control->FreeNotification(this);
  }
  if (control && HandleAllocated() && IsWindowVisible(Handle()) && control->CanFocus()) {
    HWND h = control->Handle();
    if (GetFocus() != h) ::SetFocus(h);
  }
}

void TCustomForm::FocusControl(TWinControl* control) { SetActiveControl(control); }

// Centres the form in the work area of the primary screen, or over the main or owner form. For a
// work area of 1920 x 1040 and a form of 320 x 240 that gives x 800 and y 400. The designed and
// default positions are left alone.
void TCustomForm::PlaceForShow() {
  if (position_ == TPosition::poDesigned || position_ == TPosition::poDefault ||
      position_ == TPosition::poDefaultPosOnly || position_ == TPosition::poDefaultSizeOnly)
    return;
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  TCustomForm* around = nullptr;
  if (position_ == TPosition::poMainFormCenter) around = Application().MainForm();
  if (position_ == TPosition::poOwnerFormCenter) around = dynamic_cast<TCustomForm*>(Owner());
  // A hidden or minimized form is no useful reference, as a minimized window's rectangle doesn't
  // show where the form normally stands; the work area is used then.
  if (around && around != this && around->HandleAllocated() && IsWindowVisible(around->Handle()) &&
      !IsIconic(around->Handle()))
    GetWindowRect(around->Handle(), &area);
  int x = area.left + ((area.right - area.left) - Width()) / 2;
  int y = area.top + ((area.bottom - area.top) - Height()) / 2;
  SetBounds(x, y, Width(), Height());
}

void TCustomForm::SetVisible(bool value) {
  if (value == Visible()) return;
  if (value) {
    PlaceForShow();
    // OnShow runs before the window appears, so changes its handler makes are already in place. An
    // exception from it leaves the form hidden.
    DoShow();
    TWinControl::SetVisible(true);
    // While the window was hidden SetActiveControl could only store the control; now it can focus
    // it.
    if (activeControl_ && activeControl_->CanFocus()) SetActiveControl(activeControl_);
  } else {
    TWinControl::SetVisible(false);
    DoHide();
  }
}

void TCustomForm::BringToFront() {
  if (!Visible()) Show();
  HWND h = Handle();
  if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
  SetWindowPos(h, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(h);
  SetActiveWindow(h);
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}
void TCustomForm::DoHide() {
  if (OnHide) OnHide(this);
}
void TCustomForm::DoClose(TCloseAction& action) {
  if (OnClose) OnClose(this, action);
}
void TCustomForm::Activate() {
  if (OnActivate) OnActivate(this);
}
void TCustomForm::Deactivate() {
  if (OnDeactivate) OnDeactivate(this);
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  return canClose;
}

void TCustomForm::Close() {
  // Only the result is set here. ShowModal's loop then calls CloseModal, which asks CloseQuery and
  // raises OnClose, so the handlers aren't asked twice.
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = TCloseAction::caHide;
  DoClose(action);
  if (action == TCloseAction::caNone) return;
  // For the main form each action except caNone ends the application.
  if (Application().MainForm() == this) {
    Application().Terminate();
    return;
  }
  switch (action) {
    case TCloseAction::caHide: Hide(); break;
    case TCloseAction::caMinimize: SetWindowState(TWindowState::wsMinimized); break;
    case TCloseAction::caFree: Release(); break;
    default: break;
  }
}

void TCustomForm::Release() {
  if (releasing_) return;
  // Deletion is posted, not done at once, because Release may be called from an event handler of
  // this very form, which must be able to return first. The flag keeps a second call from posting
  // again.
  releasing_ = true;
  PostMessageW(Handle(), kFormRelease, 0, 0);
}

void TCustomForm::CloseModal() {
  TCloseAction action = TCloseAction::caHide;
  if (!CloseQuery()) {
    // mrNone tells the loop in ShowModal that closing was refused and the form stays open.
    modalResult_ = mrNone;
    return;
  }
  DoClose(action);
  if (action == TCloseAction::caNone) {
    modalResult_ = mrNone;
    return;
  }
  // The posted message is handled by a later message loop, so the form still exists while
  // ShowModal finishes.
  if (action == TCloseAction::caFree) Release();
}

// Shows the form and pumps messages until a result is set and CloseModal accepts it. A button's
// handler or Close ends it by setting the modal result. The form must be hidden, enabled and not
// already modal, or EInvalidOperation is thrown before anything has changed.
TModalResult TCustomForm::ShowModal() {
  if (Visible() || !Enabled() || modal_)
    throw EInvalidOperation(u"Ein sichtbares oder deaktiviertes Fenster kann nicht modal angezeigt werden");
  // A window still holding the mouse capture would keep mouse input from the form.
  if (GetCapture()) ReleaseCapture();
  HWND previous = GetActiveWindow();
  // Fetched before the other windows are disabled, so that the form's own window can be left out.
  HWND own = Handle();
  modal_ = true;
  modalResult_ = mrNone;
  TTaskWindowList disabled = DisableTaskWindows(own);
  // However the loop ends (an exception from OnShow or OnHide included): the other
  // windows come back and the one that was active gets the focus again.
  struct Restore {
    TCustomForm* form;
    TTaskWindowList& disabled;
    HWND previous;
    ~Restore() {
      form->modal_ = false;
      // Before the activation below, since a disabled window can't take input.
      EnableTaskWindows(disabled);
      if (previous && IsWindow(previous) && IsWindowVisible(previous)) SetActiveWindow(previous);
    }
  } restore{this, disabled, previous};
  try {
    Show();
  } catch (...) {
    // Goes to the base so that OnHide isn't raised for a show that failed.
    if (Visible()) TWinControl::SetVisible(false);
    throw;
  }
  TApplication& app = Application();
  for (;;) {
    try {
      app.HandleMessage();
    } catch (...) {
      // An exception from an event handler is reported and the form stays open.
      app.HandleException(this);
    }
    // When the application is ending, an open modal form counts as cancelled, so nested loops
    // unwind.
    if (app.Terminated() && modalResult_ == mrNone) modalResult_ = mrCancel;
    if (modalResult_ != mrNone) {
      try {
        CloseModal();
      } catch (...) {
        modalResult_ = mrNone;
        app.HandleException(this);
      }
      // A refusal has reset the result to mrNone and the loop goes on, unless the application is
      // terminating: then it ends regardless and the result becomes mrCancel.
      if (modalResult_ != mrNone || app.Terminated()) break;
    }
  }
  TModalResult result = modalResult_ != mrNone ? modalResult_ : mrCancel;
  // Hidden while still modal, so that the window that comes back is activated once.
  Hide();
  return result;
}

TWinControl* TCustomForm::DefaultButton() { return FormFindButton(this, true); }
TWinControl* TCustomForm::CancelButton() { return FormFindButton(this, false); }

// Returns true when the message is used up and must not be dispatched. Messages for windows
// outside this form are refused at once. The order counts: key preview comes first, then
// accelerators, Enter and Esc, and last the dialog manager.
bool TCustomForm::PreProcessMessage(void* message) {
  MSG& msg = *static_cast<MSG*>(message);
  if (!HandleAllocated() || (msg.hwnd != Handle() && !IsChild(Handle(), msg.hwnd))) return false;
  // Key preview: the form sees its controls' keys first.
  if (KeyPreview && msg.hwnd != Handle()) {
    switch (msg.message) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
      case WM_KEYUP:
      case WM_SYSKEYUP: {
        Word key = static_cast<Word>(msg.wParam);
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN)
          KeyDown(key, KeyboardShiftState());
        else
          KeyUp(key, KeyboardShiftState());
        // The handler can change key: 0 swallows the key press, another value replaces it for the
        // steps below and for the control.
        if (key == 0) return true;
        msg.wParam = key;
        break;
      }
      case WM_CHAR: {
        WideChar key = static_cast<WideChar>(msg.wParam);
        KeyPress(key);
        if (key == 0) return true;
        msg.wParam = key;
        break;
      }
      default: break;
    }
  }
  // Alt with a character: a control with that accelerator (a label's "&N" before its
  // focus control, say) takes it before the system's mnemonics.
  if (msg.message == WM_SYSCHAR &&
      BroadcastToControls(this, CM_DIALOGCHAR, msg.wParam, static_cast<NativeInt>(msg.lParam), true) != 0)
    return true;
  // Enter and Esc: the focused button, the default button, the cancel button.
  if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE) &&
      GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
    // Asks the focused window whether it wants the key itself; the answer is used for Enter only.
    LRESULT code = SendMessageW(msg.hwnd, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
    if (msg.wParam == VK_RETURN) {
      if (code & (DLGC_WANTALLKEYS | DLGC_WANTMESSAGE)) return false;  // a memo's new line
      // A focused button takes Enter ahead of the form's default button.
      if (auto* focused = dynamic_cast<TButton*>(FindControl(msg.hwnd))) {
        focused->Click();
        return true;
      }
      if (auto* b = dynamic_cast<TButton*>(DefaultButton())) {
        b->Click();
        return true;
      }
      // Without a default button the key goes to the control as usual and isn't handed to the
      // dialog manager, which would treat Enter as a command of its own. Esc is handled likewise
      // below.
      return false;
    }
    if (auto* b = dynamic_cast<TButton*>(CancelButton())) {
      b->Click();
      return true;
    }
    return false;
  }
  // Tab, the arrows between buttons, mnemonics: the system's dialog manager.
  return IsDialogMessageW(Handle(), &msg) != FALSE;
}

void TCustomForm::Activated(bool active) {
  active_ = active;
  if (active) {
    if (!IsIconic(Handle())) {
      // The remembered control comes first. Without a usable one the first tab stop gets the
      // focus, but only if the focus isn't already inside the form.
      if (activeControl_ && activeControl_->CanFocus() && activeControl_->HandleAllocated()) {
        ::SetFocus(activeControl_->Handle());
      } else if (HWND first = GetNextDlgTabItem(Handle(), nullptr, FALSE); first && GetFocus() != first &&
                                                                             !IsChild(Handle(), GetFocus())) {
        ::SetFocus(first);
      }
    }
    Activate();
  } else {
    HWND focus = GetFocus();
    if (focus && IsChild(Handle(), focus)) {
      TWinControl* c = nullptr;
      // The focus may sit in an inner window that belongs to no control, so the search climbs the
      // parents until it finds one or reaches the form.
      for (HWND w = focus; w && w != Handle() && !c; w = GetParent(w)) c = FindControl(w);
      if (c && c != activeControl_) {
        // Stored directly, because SetActiveControl could pull the focus back into a form that is
        // just losing it.
        activeControl_ = c;
        c->FreeNotification(this);
      }
    }
    Deactivate();
  }
}

void TCustomForm::WMSize(TMessage& m) {
  TWinControl::WMSize(m);
  bool minimized = m.WParam == SIZE_MINIMIZED;
  // Size messages also arrive for ordinary resizing; the application is told only when the
  // minimized state really changes, and only by the main form.
  if (minimized == minimized_) return;
  minimized_ = minimized;
  if (Application().MainForm() != this) return;
  if (minimized)
    Application().MainFormMinimized();
  else
    Application().MainFormRestored();
}

void TCustomForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    // Not passed on: the default handling would destroy the window without asking CloseQuery.
    case WM_CLOSE: Close(); return;
    case WM_ACTIVATE:
      // The default handling gives the focus to the form's window itself, so it has to run before
      // Activated moves it to a control.
      DefaultHandler(m);
      Activated(LOWORD(m.WParam) != WA_INACTIVE);
      return;
    case WM_SETFOCUS:
      // The form itself got the focus (restored, clicked on its background): it goes on to
      // the active control.
      TWinControl::WndProc(m);
      if (activeControl_ && activeControl_->CanFocus() && activeControl_->HandleAllocated() &&
          IsWindowVisible(activeControl_->Handle()))
        ::SetFocus(activeControl_->Handle());
      return;
    case kFormRelease:
      if (releasing_) {
        // No member may be touched after this, so the method returns at once.
        delete this;
        return;
      }
      return;
    default: TWinControl::WndProc(m); return;
  }
}

}  // namespace fw
