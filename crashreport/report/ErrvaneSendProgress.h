// The send-progress protocol through which the ways of delivery report their state: the
// status line and the bar of the send-progress window. The window itself belongs to the
// reporter's dialogs; it reaches delivery through TErrvaneSendWindow. Without a window
// (none registered, or none shown for this attempt) every call does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace errvane {

class TErrvaneModuleOptions;

// What delivery needs of the send-progress window.
class TErrvaneSendWindow {
 public:
  virtual ~TErrvaneSendWindow() = default;
  // Shows the window and returns once it has the keyboard focus; inFront: centred and kept
  // in front (else the work area's bottom-right corner, small caption). Returns the
  // window's handle, null when none could be shown.
  virtual void* Open(bool inFront) = 0;
  virtual void SetStatusText(void* window, const std::string& text) = 0;  // control 100
  virtual void SetBarPosition(void* window, int percent) = 0;             // control 101
  // Ends the window's dialog (its private message WM_USER + 1234).
  virtual void Close(void* window) = 0;
  // Destroys a modeless window (the report is processed in the faulting thread).
  virtual void Destroy(void* window) = 0;
};

// The window in force (not owned; null: none).
void SetSendWindow(TErrvaneSendWindow* window);
TErrvaneSendWindow* GetSendWindow();

// The options whose customisable texts the protocol shows (null: none, no texts).
void SetSendProgressOptions(const TErrvaneModuleOptions* options);
// Whether the report is processed in the faulting thread (messages are then pumped).
void SetSendInFaultingThread(bool value);
bool SendInFaultingThread();

struct TErrvaneSendWindowState {
  void* Window = nullptr;  // set by OpenSendWindow; not cleared by CloseSendWindow
  int Position = 0;        // 0..100, only forward
  int Recipient = 0, RecipientCount = 0;
};
TErrvaneSendWindowState& SendWindowState();

void OpenSendWindow(bool flag);
void SetSendStatusText(const std::string& text);
// "%s %d/%d: " with text 111, the recipient number and count, then text.
void ShowRecipientStatus(const std::string& text);
void SetSendProgress(int percent);
void AdvanceSendProgress(int step);
void CloseSendWindow();
// Destroys the modeless window of a report processed in the faulting thread.
void DestroySendWindow();
bool SendWindowShown();
// Handles the calling thread's waiting messages when the report is processed in the
// faulting thread; failures inside are swallowed.
void PumpFaultingThreadMessages();
// The progress callback of the plain uploads: kind 0 connecting, 1 connected, 2 sending.
void UploadProgress(int kind, std::int64_t total, std::int64_t sent);
// A customisable text of the options in force (empty without options).
std::string SendText(int index);

namespace sendos {
void PumpMessages();
}

}  // namespace errvane
