// The application object: the message loop and the settings shared by all windows of the
// program (hints). One per process, reached through Application(). Windows only.
#pragma once

#include <exception>
#include <functional>

#include "framework/rtl/Colors.h"
#include "framework/rtl/Objects.h"

struct HWND__;

namespace fw {

class TComponent;
class THintWindow;

class TApplication : public TObject {
 public:
  // Runs the message loop until Terminate (or a WM_QUIT).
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
  // A message box with the exception's message.
  void ShowException(const std::exception_ptr& error);
  std::function<void(TObject* sender, const std::exception_ptr& error)> OnException;
  bool Terminated() const { return terminated_; }

  // True while a window of this thread is the active window.
  bool Active() const;

  TColor HintColor = clInfoBk;
  bool ShowHint = true;
  // Makes the hint windows that controls show (the framework's THintWindow by default).
  std::function<THintWindow*(TComponent* owner)> HintWindowClass;
  THintWindow* CreateHintWindow(TComponent* owner);

 private:
  bool ProcessMessage();
  bool terminated_ = false;
};

TApplication& Application();

}  // namespace fw
