#include "crashreport/report/ErrvaneDialogs.h"

namespace errvane {

// Without windows no dialog can be shown: the report goes on as after a failed dialog.
void ShowExceptionDialog(bool) {
  TErrvaneDialogState& s = DialogReportState();
  s.DialogState = 0;
  s.DialogFailed = true;
}
void ShowReproduceDialog() {}
bool CopyTextToClipboard(const std::string&) { return false; }
void RecordReportWorkArea() {}
void RegisterSendProgressWindow() {}

}  // namespace errvane
