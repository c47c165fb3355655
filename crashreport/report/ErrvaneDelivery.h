// Delivering a report: its files are written to the temporary folder, packed into one zip
// archive and sent by e-mail in the configured mail mode and uploaded in the configured web
// mode, with the events around each way, retries, the outcome message, the kept archive
// and the removal of every temporary file. The report flow hands in what it built; each
// way can be replaced (tests, and the send window's owner).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace errvane {

class TErrvaneModuleOptions;

// What the report flow hands to delivery.
struct TErrvaneDeliveryReport {
  TErrvaneModuleOptions* Options = nullptr;  // re-read at every use: handlers may change them
  std::string ReportText;
  std::string SendText;              // the report text, or the whole log file's text
  std::string LogCopyFileName;       // the temporary log file (full path)
  std::string XMLCopyFileName;       // the ".xml" copy; empty unless SendOptions bit 3
  std::string LastHTMLPageFileName;  // empty unless SendOptions bit 6 and a page was captured
  std::string LastHTMLPageText;
  std::string ScreenshotFileName;    // the screenshot taken for this report, empty for none
  std::string ArchiveFileName;       // "BugReport.zip" in the temporary folder
  std::string KeptArchiveFolder;     // the output folder of the executable's report files
  std::string ComputerName;
  double ExceptionTime = 0;          // local date-time of the exception
  // What the bug-tracker adapters file: the executable's version text, the exception's
  // class name and message, the report's bug identifier, the Windows version text and the
  // system's build number.
  std::string VersionText, ExceptionClass, ExceptionMessage, BugId, OSTypeText, OSBuildText;
  bool ProcessInFaultingThread = false;
  bool IsCGIHost = false;
  // The XML form of the send text (empty: no XML file is written).
  std::function<std::string(const std::string& sendText)> BuildXML;
  std::function<void(const std::string& text)> CopyToClipboard;
  // The after-report steps the background thread runs itself.
  std::function<void()> AfterReport;
};

// The ways of sending; each empty member uses the reporter's own way.
struct TErrvaneDeliveryWays {
  std::function<bool(bool straight, const std::string& sender, const std::string& server,
                     const std::vector<std::string>& attachments, const std::string& body, const std::string& subject,
                     const std::string& recipients, const std::string& password, const std::string& user,
                     std::uint16_t port)>
      SMTP;
  std::function<bool(const std::string& recipients, const std::string& subject, const std::string& body,
                     const std::vector<std::string>& attachments)>
      MAPI;
  std::function<bool(const std::string& recipients, const std::string& subject, const std::string& body,
                     const std::string& reportText)>
      Shell;
  // Web modes 1-6 with the attachment list; true on success.
  std::function<bool(const TErrvaneDeliveryReport& report, int webMode, const std::vector<std::string>& attachments)> Web;
  std::function<void(const std::string& caption, const std::string& text, std::uint32_t flags)> MessageBox;
};
void SetDeliveryWays(const TErrvaneDeliveryWays& ways);
const TErrvaneDeliveryWays& DeliveryWays();

// The name under which a file is sent: the bare name, with "__" + computer name (SendOptions
// bit 9) and "__" + the exception's "yyyymmddhhnnss" (bit 8) before the extension.
std::string DeliverySentFileName(const std::string& path, std::uint16_t sendOptions, const std::string& computerName,
                                 double exceptionTime);
// Where a failed delivery keeps its archive.
std::string GetKeptArchiveName(const TErrvaneDeliveryReport& report);
// Keeps the ten last (in name order) of the reporter's own kept archives in the folder:
// "BugReport.zip" and "BugReport__*.zip". Other files are never touched.
void PruneKeptArchives(const std::string& folder);

// The tracker step of web modes 4-6; true when the issue was filed, updated or found closed.
bool SubmitReportToTracker(const TErrvaneDeliveryReport& report, const std::vector<std::string>& attachments);

// The delivery of the report the exception flow has just made and stored: the files of the
// temporary folder, the kept-archive folder, the send text (the whole report log file
// with SendOptions bit 2), the XML form, the screenshot when one was saved for this report,
// the last web page and the facts the bug trackers file.
TErrvaneDeliveryReport MakeDeliveryReport(TErrvaneModuleOptions& options, const std::string& reportText,
                                          const std::string& bugId, const std::string& exceptionClass,
                                          const std::string& exceptionMessage, double faultTime,
                                          bool processInFaultingThread, bool screenshotSaved);
// Waits until no background delivery is pending (the process is about to end: a report
// still being sent would be cut off).
void WaitForBackgroundDelivery();

// True when it started the background delivery (SendOptions bit 7, not in the faulting
// thread): the after-report steps are then the thread's own.
bool SendErrorReport(const TErrvaneDeliveryReport& report);
// The whole send step in the calling thread; true when every tried way succeeded.
bool DeliverReport(const TErrvaneDeliveryReport& report);
void PrepareAttachments(const TErrvaneDeliveryReport& report, bool forMail);
bool SendReportByMail(const TErrvaneDeliveryReport& report);
bool SendReportByWeb(const TErrvaneDeliveryReport& report);

namespace deliveryos {
void ShowMessage(const std::string& caption, const std::string& text, std::uint32_t flags);
void RunInBackground(std::function<void()> work);
}  // namespace deliveryos

}  // namespace errvane
