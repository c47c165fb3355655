// The two small dialogs that complete a report's presentation: the reproduce-steps request
// after the detailed dialog (ShowReproduceDialog, ErrvaneDialogs.h) and the send-progress
// window that delivery writes its status and progress into.
#pragma once

namespace errvane {

class TErrvaneSendWindow;

// The send-progress window of the reporter (Windows; null elsewhere).
TErrvaneSendWindow* ReporterSendWindow();

// How long the opener of the send window waits for it to take the keyboard focus.
inline constexpr unsigned kSendWindowFocusWaitMs = 5000;

}  // namespace errvane
