/*
 * Implements the capture functions without a capture: saving returns false, the size is 0 x 0, and
 * the file name still lies in the temporary folder.
 */
#include "crashreport/report/ErrvaneScreenshot.h"

#include "crashreport/report/ErrvaneReportLog.h"

namespace errvane {

// No screen to capture here.
void CaptureScreenshot() {}
bool SaveScreenshotPNG(const std::string&) { return false; }
void ReleaseScreenshot() {}
int ScreenshotWidth() { return 0; }
int ScreenshotHeight() { return 0; }
std::string GetScreenshotFileName() { return GetTempFolder() + "Screenshot.png"; }
void SetScreenshotFocusInputs(void*, void*) {}

}  // namespace errvane
