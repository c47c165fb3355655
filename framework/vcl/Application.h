// The application object: the message loop, the program's hidden application window and
// the settings shared by all windows of the program (title, hints, help file). One per
// process, reached through Application(). Windows only.
//
// The application window (class "TApplication", text = Title) is never visible: it owns
// message boxes, and a second start of the program finds it by class and title and shows
// or activates it, which the first instance answers by restoring, showing and activating
// its main form (or the modal form in front of it).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/rtl/Colors.h"
#include "framework/rtl/Components.h"

struct HWND__;

namespace fw {

class TComponent;
class THintWindow;
class TCustomForm;

// The window class of the application window.
inline constexpr char16_t kApplicationWindowClass[] = u"TApplication";

// The application owns the forms made through CreateForm: the program frees them after
// Run (DestroyComponents) so that they go before the units shut down; whatever is left
// goes when the process ends.
class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Makes the application window; the first use of Handle does it too.
  void Initialize();
  // The hidden application window.
  HWND__* Handle();

  const UnicodeString& Title() const { return title_; }
  // Also the application window's text (what a second instance looks for).
  void SetTitle(const UnicodeString& value);
  UnicodeString HelpFile;
  // The main form has the task-bar button (no owner, app-window style); kept for the
  // program's start-up code, the framework always behaves so.
  bool MainFormOnTaskBar = true;
  // Run shows the main form first.
  bool ShowMainForm = true;

  // Makes a component of class T owned by the application and answers it. A form gets its
  // OnCreate (DoCreate) once constructed; the first form made is the main form.
  template <class T, class... Args>
  T* CreateForm(Args&&... args) {
    T* object = new T(this, std::forward<Args>(args)...);
    Created(object);
    return object;
  }
  TCustomForm* MainForm() const { return mainForm_; }
  // Sets (or clears) the main form by hand (a form freed as main form clears it).
  void SetMainForm(TCustomForm* form) { mainForm_ = form; }

  // Shows the main form (ShowMainForm) and runs the message loop until Terminate, a
  // WM_QUIT or the main form's closing.
  void Run();
  // Handles every message waiting in the queue, then returns.
  void ProcessMessages();
  // Waits for one message and handles it.
  void HandleMessage();
  void Terminate();

  // Handles the current exception (call from a catch block): the exception reporter sees it
  // first; unless it has handled it, OnException runs when set, else ShowException (nothing
  // for an EAbort). Run calls it for every exception that escapes a message.
  void HandleException(TObject* sender);
  // A message box with the exception's message. Called by the program (not from inside
  // HandleException), it lets the exception reporter see the exception first, and shows
  // nothing when the reporter has handled it. No exception (a null pointer, such as
  // std::current_exception() outside a catch block) is refused with EInvalidOperation.
  void ShowException(const std::exception_ptr& error);
  std::function<void(TObject* sender, const std::exception_ptr& error)> OnException;
  bool Terminated() const { return terminated_; }

  // True while a window of this thread is the active window.
  bool Active() const;

  // Minimises the main form (OnMinimize); Restore brings a minimised main form back
  // (OnRestore, also when the user restores it).
  void Minimize();
  void Restore();
  bool Minimized() const;
  // Restores, shows and activates the main form, or the modal form in front of it.
  void BringToFront();
  TNotifyEvent OnMinimize;
  TNotifyEvent OnRestore;

  // Hooks on the application window: every message to it goes through the hooks first,
  // the one hooked last first; a hook that answers true has handled the message (its
  // result in result) and the window never sees it. HookMainWindow answers the id that
  // UnhookMainWindow takes; a hook may unhook itself or others while it runs.
  using TWindowHook = std::function<bool(unsigned message, std::uintptr_t wParam, std::intptr_t lParam,
                                         std::intptr_t& result)>;
  int HookMainWindow(TWindowHook hook);
  void UnhookMainWindow(int id);
  int MainWindowHookCount() const { return static_cast<int>(hooks_.size()); }

  // MessageBoxW owned by the application window, modal to every window of the program:
  // the others are disabled meanwhile and the active one gets the focus back. flags are
  // the MB_... flags; the answer is the ID... of the pressed button. Caption empty: the
  // title.
  int MessageBox(const UnicodeString& text, const UnicodeString& caption, unsigned flags);

  TColor HintColor = clInfoBk;
  // Whether controls show their hints at all: a control with ShowHint and a Hint shows it
  // once the pointer has rested on it for HintPause milliseconds (after asking it with
  // CM_HINTSHOW, which may change or refuse it), for HintHidePause milliseconds.
  bool ShowHint = true;
  Cardinal HintPause = 500;
  Cardinal HintHidePause = 2500;
  // Makes the hint windows that controls show (the framework's THintWindow by default).
  std::function<THintWindow*(TComponent* owner)> HintWindowClass;
  THintWindow* CreateHintWindow(TComponent* owner);

  // Called by forms: a form went away (no main form after the main form), the main form
  // was minimised or restored.
  void FormDestroyed(TCustomForm* form);
  void MainFormMinimized();
  void MainFormRestored();

 private:
  friend struct AppWindowAccess;
  void Created(TComponent* object);
  bool ProcessMessage();
  bool terminated_ = false;
  UnicodeString title_;
  HWND__* handle_ = nullptr;
  TCustomForm* mainForm_ = nullptr;
  bool RunHooks(unsigned message, std::uintptr_t wParam, std::intptr_t lParam, std::intptr_t& result);
  std::vector<std::pair<int, TWindowHook>> hooks_;
  int nextHookId_ = 0;
};

TApplication& Application();

}  // namespace fw
