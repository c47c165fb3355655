/*
 * Holds the shared state of the dialogs, decides from option bits which choices a dialog offers,
 * and collects created handles under one mutex while recording is on.
 */
#include "crashreport/report/ErrvaneDialogs.h"

#include <mutex>

#include "crashreport/intercept/ErrvaneOptions.h"

namespace errvane {

namespace dialogdetail {
std::mutex gRecordLock;
bool gRecording = false;
std::vector<void*> gRecorded;
}  // namespace dialogdetail

// Allocated on first use and never deleted, so the reference stays valid even while static objects
// are destroyed.
TErrvaneDialogState& DialogReportState() {
  static auto* state = new TErrvaneDialogState;
  return *state;
}

TErrvaneDialogReport& DialogReport() {
  static auto* report = new TErrvaneDialogReport;
  return *report;
}

bool SendingOffered(const TErrvaneModuleOptions& o, bool isDuplicate) {
  return (o.MailMode != 0 || o.WebMode != 0) && !isDuplicate && (o.DialogFlags & 0x80);
}

bool ScreenshotOffered(const TErrvaneModuleOptions& o, bool isDuplicate) {
  return (o.SendOptions & 0x10) && SendingOffered(o, isDuplicate) && (o.DialogFlags & 0x100);
}

// The limit itself must be passed: with ErrorsBeforeTerminate 2, the choice first appears at
// report 3.
bool TerminateOffered(const TErrvaneModuleOptions& o, int reportCount) {
  return o.ActiveTerminateAction != 0 && o.ErrorsBeforeTerminate < reportCount;
}

bool LooksLikeEmailAddress(const std::string& text) {
  return text.find('@') != std::string::npos && text.find('.') != std::string::npos;
}

void RecordHandle(void* handle) {
  using namespace dialogdetail;
  std::lock_guard<std::mutex> lock(gRecordLock);
  if (gRecording && handle) gRecorded.push_back(handle);
}

// Switching on starts an empty list; switching off keeps it, so the handles can still be read
// afterwards.
void RecordDialogHandles(bool on) {
  using namespace dialogdetail;
  std::lock_guard<std::mutex> lock(gRecordLock);
  gRecording = on;
  if (on) gRecorded.clear();
}

std::vector<void*> RecordedDialogHandles() {
  using namespace dialogdetail;
  std::lock_guard<std::mutex> lock(gRecordLock);
  return gRecorded;
}

}  // namespace errvane
