// TCustomForm and TForm: a top-level window of the program. A form keeps track of its
// active control, previews keys when asked, runs modally (ShowModal answers the
// ModalResult a button or the code set), and lets the system's dialog manager move the
// focus with Tab and the arrows; Enter presses the form's default button (or the button
// that has the focus) and Esc its cancel button. Closing asks OnCloseQuery, then OnClose
// decides what happens (hide, free, minimise or nothing); closing the main form ends the
// program. Windows only.
//
// Forms are built in code: a form's constructor makes its controls (NewControl below
// gives each its owner, parent, name, bounds and caption in one line, so that a table of
// them reads top to bottom) and assigns their events. OnCreate runs once the form is
// fully constructed, when it is made through Application().CreateForm or DoCreate.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "framework/vcl/Controls.h"

namespace fw {

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
// Where a form is put each time it is shown: where its bounds say (designed, default),
// in the middle of the screen's work area (screen and desktop centre), of the main form
// or of the form that owns it (the screen's when there is none).
enum class TPosition {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
// What Close does after OnClose: nothing, hide the form, free it (later, from the message
// loop), minimise it.
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TObject* sender, bool& canClose)>;

class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* owner = nullptr);
  // Raises OnDestroy first (the derived parts of the form are gone by then).
  ~TCustomForm() override;

  // Raises OnCreate; Application().CreateForm calls it once the form is constructed.
  virtual void DoCreate();

  UnicodeString Caption() { return Text(); }
  void SetCaption(const UnicodeString& value) { SetText(value); }

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle value);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons value);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition value) { position_ = value; }
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle value);
  TWindowState WindowState();
  void SetWindowState(TWindowState value);

  // The client area's size; the window grows or shrinks around it by its frame.
  void SetClientWidth(int value);
  void SetClientHeight(int value);
  void SetClientSize(int width, int height);
  TRect ClientRect() override;

  // Key messages meant for the form's controls go to the form's KeyDown/KeyUp/KeyPress
  // (OnKeyDown, OnKeyUp, OnKeyPress) first; a key set to 0 there goes no further.
  bool KeyPreview = false;

  // The control that has (or gets when the form is activated) the focus.
  TWinControl* ActiveControl() const { return activeControl_; }
  // Remembers the control and focuses it at once when the form is active.
  void SetActiveControl(TWinControl* control);
  // Focuses a control of this form: at once when the form is active, else when it is
  // activated. TWinControl::SetFocus comes here for a control on a form.
  void FocusControl(TWinControl* control);
  bool Active() const { return active_; }

  void SetVisible(bool value) override;
  // Shows the form on top and activates it.
  void BringToFront();

  // Closes as the user does: a modal form ends its modal loop with mrCancel; another
  // asks CloseQuery, then OnClose with the default action caHide, and acts on it
  // (closing the main form ends the program unless the action is caNone).
  void Close();
  // Frees the form from the message loop, after the message being handled.
  void Release();
  // OnCloseQuery, true when the form may close.
  virtual bool CloseQuery();

  // Shows the form modally: the program's other windows are disabled, messages are
  // handled (an exception escaping a handler goes to Application().HandleException and
  // the loop goes on) until ModalResult is set to something other than mrNone (a button
  // with a ModalResult, Close, the code); then CloseQuery and OnClose run (caNone goes
  // on), the form hides, the windows are enabled again and the one that was active gets
  // the focus back. EInvalidOperation when the form is visible or disabled already.
  TModalResult ShowModal();
  bool Modal() const { return modal_; }
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult value) { modalResult_ = value; }

  // Enter, Esc and Tab for this form as the message loop meets them (WM_KEYDOWN ... of a
  // window of the form): key preview, the default and cancel buttons, the dialog manager.
  // True when the message was handled and must not be dispatched.
  virtual bool PreProcessMessage(void* msg);
  // The form's default or cancel button that can take a click now; nullptr for none.
  TWinControl* DefaultButton();
  TWinControl* CancelButton();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void WndProc(TMessage& message) override;
  void WMSize(TMessage& m) override;
  void Notification(TComponent* component, TOperation operation) override;
  virtual void DoShow();
  virtual void DoHide();
  virtual void DoClose(TCloseAction& action);
  virtual void Activate();
  virtual void Deactivate();

 private:
  friend struct FormAccess;
  void PlaceForShow();
  void CloseModal();
  void Activated(bool active);
  void WindowStyles(Cardinal& style, Cardinal& exStyle) const;
  TRect FrameInsets() const;

  TFormBorderStyle borderStyle_ = TFormBorderStyle::bsSizeable;
  TBorderIcons borderIcons_;
  TPosition position_ = TPosition::poDesigned;
  TFormStyle formStyle_ = TFormStyle::fsNormal;
  TWinControl* activeControl_ = nullptr;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
  bool active_ = false;
  bool minimized_ = false;
  bool releasing_ = false;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

// The windows of this thread that a modal window disables: every visible, enabled top-
// level window but the given one. EnableTaskWindows enables those that still exist.
using TTaskWindowList = std::vector<HWND__*>;
TTaskWindowList DisableTaskWindows(HWND__* activeWindow);
void EnableTaskWindows(const TTaskWindowList& list);

// The form a window of this process belongs to (its top-level framework form), or
// nullptr.
TCustomForm* FormOfWindow(HWND__* window);

// Makes a control of class T owned by owner, placed on parent, named, at bounds and, when
// a caption is given, with that caption (text): one line of a form's control table.
template <class T>
T* NewControl(TComponent* owner, TWinControl* parent, std::u16string_view name, const TRect& bounds,
              std::u16string_view caption = {}) {
  auto* control = new T(owner);
  if (!name.empty()) control->SetName(UnicodeString(name));
  control->SetBounds(bounds.Left, bounds.Top, bounds.Width(), bounds.Height());
  if (!caption.empty()) control->SetText(UnicodeString(caption));
  if (parent) control->SetParent(parent);
  return control;
}

}  // namespace fw
