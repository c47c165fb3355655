/*
 * Holds one process-wide send window, options pointer and state record, and turns the steps of a
 * delivery into status texts and bar moves. OpenSendWindow comes first: it resets the state and
 * stores the handle that the later calls test before they touch the window. Status, bar and close
 * calls pump messages before and after, which has an effect only in the faulting thread.
 */
#include "crashreport/report/ErrvaneSendProgress.h"

#include <cmath>
#include <cstdio>

#include "crashreport/intercept/ErrvaneOptions.h"

namespace errvane {

namespace {
TErrvaneSendWindow* gSendWindow = nullptr;
const TErrvaneModuleOptions* gSendOptions = nullptr;
bool gInFaultingThread = false;
TErrvaneSendWindowState gState;
}  // namespace

void SetSendWindow(TErrvaneSendWindow* window) { gSendWindow = window; }
TErrvaneSendWindow* GetSendWindow() { return gSendWindow; }
void SetSendProgressOptions(const TErrvaneModuleOptions* options) { gSendOptions = options; }
void SetSendInFaultingThread(bool value) { gInFaultingThread = value; }
bool SendInFaultingThread() { return gInFaultingThread; }
TErrvaneSendWindowState& SendWindowState() { return gState; }

std::string SendText(int index) {
  if (!gSendOptions || index < 0 || index >= kOptionTextCount) return {};
  return gSendOptions->Text(index);
}

void OpenSendWindow(bool flag) {
  // The reset comes before the opening, so a bar left at 100 by an earlier attempt cannot block
  // the new one. It also zeroes the recipient numbers, so these must be set afterwards.
  gState = TErrvaneSendWindowState{};
  if (gSendWindow) gState.Window = gSendWindow->Open(flag);
}

bool SendWindowShown() { return gState.Window != nullptr; }

void PumpFaultingThreadMessages() {
  if (!gInFaultingThread) return;
  try {
    sendos::PumpMessages();
  } catch (...) {
  }
}

void SetSendStatusText(const std::string& text) {
  if (!gState.Window || !gSendWindow) return;
  PumpFaultingThreadMessages();
  gSendWindow->SetStatusText(gState.Window, text);
  PumpFaultingThreadMessages();
}

void ShowRecipientStatus(const std::string& text) {
  char head[64];
  std::snprintf(head, sizeof head, " %d/%d: ", gState.Recipient, gState.RecipientCount);
  SetSendStatusText(SendText(111) + head + text);
}

void SetSendProgress(int percent) {
  // Keeps the bar from moving back: at 40, a call with 30 is dropped, while 130 is stored as 100.
  if (percent < gState.Position) return;
  gState.Position = percent > 100 ? 100 : percent;
  if (!gState.Window || !gSendWindow) return;
  PumpFaultingThreadMessages();
  gSendWindow->SetBarPosition(gState.Window, gState.Position);
  PumpFaultingThreadMessages();
}

void AdvanceSendProgress(int step) { SetSendProgress(gState.Position + step); }

void CloseSendWindow() {
  if (!gState.Window || !gSendWindow) return;
  PumpFaultingThreadMessages();
  gSendWindow->Close(gState.Window);
  PumpFaultingThreadMessages();
}

void DestroySendWindow() {
  if (gState.Window && gSendWindow && gInFaultingThread) gSendWindow->Destroy(gState.Window);
}

void UploadProgress(int kind, std::int64_t total, std::int64_t sent) {
  switch (kind) {
    case 0:
      // Has an effect only while the position is still 0; a later upload in the same window leaves
      // the bar where it was.
      SetSendProgress(0);
      SetSendStatusText(SendText(114));
      break;
    case 1:
      SetSendStatusText(SendText(115));
      break;
    case 2:
      SetSendStatusText(SendText(116));
      // The check on total avoids a division by zero. With 512 of 2048 bytes sent, the bar goes to
      // 25.
      if (total > 0) SetSendProgress(static_cast<int>(std::lround(static_cast<double>(sent) * 100.0 / total)));
      break;
    default:
      break;
  }
}

}  // namespace errvane
