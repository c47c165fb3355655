/*
 * Sends a finished bug report by mail, by web upload or to a bug tracker, in the calling thread or
 * in the background. SendErrorReport picks the thread and runs DeliverReport, which writes the
 * temporary files, has PrepareAttachments pack them into one archive, tries the mail way and then
 * the web way, shows the outcome and cleans up. MakeDeliveryReport fills the record that these
 * functions take. Event flags, the attachment list and the web field list are global, so
 * deliveries must run one at a time; a background delivery holds the reporter lock while it works.
 */
#include "crashreport/report/ErrvaneDelivery.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneHostHooks.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneDialogs.h"
#include "crashreport/report/ErrvaneLogManager.h"
#include "crashreport/report/ErrvaneMail.h"
#include "crashreport/report/ErrvaneReportLog.h"
#include "crashreport/report/ErrvaneScreenshot.h"
#include "crashreport/report/ErrvaneSystemFacts.h"
#include "crashreport/report/ErrvaneHTTPConnection.h"
#include "crashreport/report/ErrvaneSMTP.h"
#include "crashreport/report/ErrvaneSendProgress.h"
#include "crashreport/report/ErrvaneTrackers.h"
#include "crashreport/report/ErrvaneUpload.h"
#include "crashreport/report/ErrvaneWinInet.h"
#include "crashreport/report/ErrvaneZip.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"

namespace errvane {

namespace delivery_detail {

// Replacements for the built-in ways of sending and for the message box; an entry left empty means
// the built-in one is used.
TErrvaneDeliveryWays gWays;
// Handed to the event handlers by reference. gExecute carries the permission to send into the
// before-event and the outcome into the after-event; gRetry is the error handler's answer.
bool gExecute = false, gRetry = false;
// Set once the user has been told that the tracker's entry is closed, so that DeliverReport does
// not add its general outcome message.
bool gTrackerShownClosed = false;

// Background deliveries started and not yet ended.
std::mutex gPendingLock;
std::condition_variable gPendingDone;
int gPending = 0;

// Gives back the count taken in SendErrorReport. The change is made under the lock that the waiter
// tests the count with, so a wake-up cannot be lost.
void EndPending() {
  std::lock_guard<std::mutex> lock(gPendingLock);
  --gPending;
  gPendingDone.notify_all();
}

fw::UnicodeString W(const std::string& s) { return fw::os::AnsiToWide(s); }

void DeleteIfThere(const std::string& path) {
  if (!path.empty()) fw::os::DeleteFile(W(path));
}

bool Exists(const std::string& path) { return !path.empty() && fw::os::FileExists(W(path)); }

void WriteText(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;  // write errors are ignored
}

std::string BareName(const std::string& path) {
  std::size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// Keeps the final separator, so a file name can be appended directly: "/var/log/app.txt" gives
// "/var/log/". A bare name gives an empty string.
std::string FolderOf(const std::string& path) {
  std::size_t p = path.find_last_of("\\/");
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

// Runs a guard's step at the end of a scope, also when an exception leaves it.
struct TFinally {
  std::function<void()> Step;
  // Swallows whatever the step throws, because an exception that leaves a destructor ends the
  // program.
  ~TFinally() {
    try {
      if (Step) Step();
    } catch (...) {
    }
  }
};

// The handler runs through RunInFaultingThread and may change flag, which the callers read as soon
// as this returns.
void FireAction(int action, bool& flag) {
  RunInFaultingThread([&] { FireExceptionAction(action, flag); });
}

void FireError(TErrvaneErrorCode code, bool& retry) {
  RunInFaultingThread([&] { FireExceptionError(code, retry); });
}

std::vector<std::string> Attachments() { return AttachedFilesList(); }

// Modes 1 and 2 upload over HTTP and HTTPS, mode 3 over FTP, and the other modes go to a tracker.
// The upload ways close the send window before a failure is reported.
bool DefaultWeb(const TErrvaneDeliveryReport& report, int webMode, const std::vector<std::string>& files) {
  const TErrvaneModuleOptions& o = *report.Options;
  std::string scheme, user, password, host, path;
  std::uint16_t port = 0;
  SplitURL(o.WebAddress, scheme, user, password, host, port, path);
  // The port and login from the options replace those in the URL; of the split address just the
  // host and path are used.
  port = static_cast<std::uint16_t>(o.WebServerPort);
  user = o.WebLogin;
  password = o.WebLoginPassword;
  std::vector<std::string> names;
  for (const std::string& f : files)
    names.push_back(DeliverySentFileName(f, o.SendOptions, report.ComputerName, report.ExceptionTime));
  auto progress = [](int kind, std::int64_t total, std::int64_t sent) { UploadProgress(kind, total, sent); };
  if (webMode == 1 || webMode == 2) {
    // The handler must run before WebFieldsList is read for the upload, so that the fields it adds
    // are posted.
    RunInFaultingThread([] { FireCustomWebFieldsRequest(); });
    SetUploadProxy(o.ProxyServer, o.ProxyServerPort);
    SetUploadProxyCredentials(o.ProxyUser, o.ProxyUserPassword);
    bool secure = webMode == 2;
    std::string error;
    // Without files no connection is made and the result stays 0.
    int result = files.empty() ? 0
                               : HTTPUploadFiles(host, path, user, error, progress, WebFieldsList(), names, files, secure,
                                                 port, password);
    CloseSendWindow();
    return ReportUploadError(static_cast<int>(secure ? TErrvaneErrorCode::eeWebHTTPSError : TErrvaneErrorCode::eeWebHTTPError),
                             secure ? "HTTPS" : "HTTP", result, error);
  }
  if (webMode == 3) {
    SetUploadProxy(o.ProxyServer, o.ProxyServerPort);
    SetUploadProxyCredentials(o.ProxyUser, o.ProxyUserPassword);
    std::string error;
    int result = FTPUploadFiles(host, path, user, error, progress, names, files, port, password);
    CloseSendWindow();
    return ReportUploadError(static_cast<int>(TErrvaneErrorCode::eeWebFTPError), "FTP", result, error);
  }
  return SubmitReportToTracker(report, files);
}

}  // namespace delivery_detail

// The record is replaced without a lock, so set it while no delivery is running.
void SetDeliveryWays(const TErrvaneDeliveryWays& ways) { delivery_detail::gWays = ways; }
const TErrvaneDeliveryWays& DeliveryWays() { return delivery_detail::gWays; }

// Puts the optional parts before the extension, the computer name first and the time after it.
// With bit 9 set and a computer called PC1, "BugReport.zip" becomes "BugReport__PC1.zip"; bit 8
// then adds "__" and 14 digits before ".zip".
std::string DeliverySentFileName(const std::string& path, std::uint16_t sendOptions, const std::string& computerName,
                                 double exceptionTime) {
  std::string name = delivery_detail::BareName(path);
  auto insert = [&](const std::string& part) {
    std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) dot = name.size();
    name.insert(dot, "__" + part);
  };
  if (sendOptions & (1u << 9)) insert(computerName);
  if (sendOptions & (1u << 8)) {
    fw::Word y, m, d, h, n, s, ms;
    fw::DecodeDateTime(exceptionTime, y, m, d, h, n, s, ms);
    char text[32];
    // Zero-padded fields from year down to second make names that differ only in this part sort by
    // time, which PruneKeptArchives relies on.
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", y, m, d, h, n, s);
    insert(text);
  }
  return name;
}

std::string GetKeptArchiveName(const TErrvaneDeliveryReport& report) {
  std::string folder = report.KeptArchiveFolder;
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += static_cast<char>(fw::os::PathDelimiter());
  return folder + DeliverySentFileName("BugReport.zip", report.Options ? report.Options->SendOptions : 0,
                                       report.ComputerName, report.ExceptionTime);
}

// Keeps the ten archives whose names sort last. For one computer name that means the newest ten,
// as the time in the name runs from year to second; archives of different computers sort by
// computer first.
void PruneKeptArchives(const std::string& folderText) {
  std::string folder = folderText;
  if (folder.empty()) return;
  if (folder.back() != '\\' && folder.back() != '/') folder += static_cast<char>(fw::os::PathDelimiter());
  std::vector<fw::os::DirEntry> entries;
  if (!fw::os::ListDirectory(delivery_detail::W(folder), entries, u"*.zip")) return;
  std::vector<std::string> names;
  for (const auto& e : entries) {
    if (e.Attributes & fw::os::kAttrDirectory) continue;
    std::string name = fw::os::WideToAnsi(e.Name);
    // The lower-case copy serves the comparison alone; the name goes into the list as the disk has
    // it, since deleting may depend on case.
    std::string lower = LowerText(name);
    // Only the reporter's own archives: "BugReport.zip" and "BugReport__....zip".
    if (lower == "bugreport.zip" || (lower.rfind("bugreport__", 0) == 0 && lower.size() > 15 &&
                                     lower.compare(lower.size() - 4, 4, ".zip") == 0))
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  if (names.size() <= 10) return;
  // Writing i + 10 < size avoids an unsigned subtraction. With 13 names, the entries 0, 1 and 2
  // are deleted.
  for (std::size_t i = 0; i + 10 < names.size(); ++i) delivery_detail::DeleteIfThere(folder + names[i]);
}

// Collects the files for one way, lets the handler edit the list, packs what exists and leaves the
// archive as the sole entry. The order matters: variables are expanded before the handler sees the
// paths, and missing files are dropped after it, which covers the ones it added.
void PrepareAttachments(const TErrvaneDeliveryReport& report, bool forMail) {
  const TErrvaneModuleOptions& o = *report.Options;
  TErrvaneStrings& list = AttachedFilesList();
  list.clear();
  std::vector<AnsiString> extra;
  SplitString(o.ExtraFiles, ";", false, false, extra);
  for (const std::string& e : extra) list.push_back(e);
  // A mail that carries the report text in its body does not get the log copy as well.
  if (!forMail || !o.AppendReports) list.push_back(report.LogCopyFileName);
  if (!report.ScreenshotFileName.empty()) list.push_back(report.ScreenshotFileName);
  if ((o.SendOptions & (1u << 6)) && !report.LastHTMLPageFileName.empty()) list.push_back(report.LastHTMLPageFileName);
  if ((o.SendOptions & (1u << 3)) && !report.XMLCopyFileName.empty()) list.push_back(report.XMLCopyFileName);
  for (std::string& e : list) e = ExpandVariables(e);
  RunInFaultingThread([] { FireAttachedFilesRequest(); });
  // The list is fetched again because the handler may have changed it.
  TErrvaneStrings& after = AttachedFilesList();
  after.erase(std::remove_if(after.begin(), after.end(), [](const std::string& f) { return !delivery_detail::Exists(f); }),
              after.end());
  if (!after.empty()) ZipFiles(report.ArchiveFileName, o.ArchivePassword, after);
  after.assign(1, report.ArchiveFileName);
}

// Fires event 4, which can cancel the way, then sends until it succeeds or the error handler wants
// no retry, and ends with event 5. A cancelled way returns false.
bool SendReportByMail(const TErrvaneDeliveryReport& report) {
  using namespace delivery_detail;
  gExecute = true;
  FireAction(4, gExecute);
  bool result = false;
  if (gExecute) {
    do {
      const TErrvaneModuleOptions& o = *report.Options;
      gExecute = false;
      // Body and file list are built anew on each pass, so what a handler changed in the options
      // or the list before asking for a retry takes effect.
      std::string body = o.MailBody;
      if (o.AppendReports) body += "\r\n\r\n\r\n" + report.SendText;
      std::vector<std::string> files = Attachments();
      // The mail carries each file under the name the web ways send it by (the computer
      // name and the report's date-time in it when the options ask for them).
      auto sentName = [sendOptions = o.SendOptions, computer = report.ComputerName,
                       time = report.ExceptionTime](const std::string& path) {
        return DeliverySentFileName(path, sendOptions, computer, time);
      };
      // Modes 2 and 3 talk to a mail server; any other mode goes to the installed mail client.
      if (o.MailMode == 2 || o.MailMode == 3) {
        OpenSendWindow(!(o.SendOptions & (1u << 7)));
        TErrvaneSMTPEnvironment env;
        env.SentFileName = sentName;
        gExecute = gWays.SMTP ? gWays.SMTP(o.MailMode == 3, o.SenderAddress, o.MailServer, files, body, o.MailSubject,
                                           o.MailRecipients, o.MailServerPassword, o.MailServerUser, o.MailServerPort)
                              : SendMailViaSMTP(o.MailMode == 3, o.SenderAddress, o.MailServer, files, body,
                                                o.MailSubject, o.MailRecipients, o.MailServerPassword,
                                                o.MailServerUser, o.MailServerPort, env);
      } else {
        TErrvaneMailClient client;
        client.SentFileName = sentName;
        client.ShowClientDialog = (o.SendOptions & 1u) != 0;  // the client's own send dialog
        // When this fails, the fallback below takes the plain MailBody and the report text as
        // separate arguments, because body may already hold the report.
        gExecute = gWays.MAPI ? gWays.MAPI(o.MailRecipients, o.MailSubject, body, files)
                              : SendMAPIMail(o.MailRecipients, o.MailSubject, body, files, client);
        // The mail client's mailto command: no attachments, the report text in the body.
        if (!gExecute)
          gExecute = gWays.Shell ? gWays.Shell(o.MailRecipients, o.MailSubject, o.MailBody, report.ReportText)
                                 : SendMailViaShell(o.MailRecipients, o.MailSubject, o.MailBody, report.ReportText);
      }
      // Cleared before each error event, so a handler that leaves the flag alone ends the loop; a
      // value kept from an earlier pass would repeat it without end.
      gRetry = false;
      if (!gExecute) FireError(TErrvaneErrorCode::eeEmailSMTPError, gRetry);
    } while (gRetry);
    result = gExecute;
  }
  // The after-event always fires, with the outcome the call returns (also when the
  // before-event cancelled the way).
  gExecute = result;
  FireAction(5, gExecute);
  return result;
}

// Follows the same course as the mail way, with events 6 and 7 around it. The result starts as
// false, so a way cancelled by the before-event counts as failed.
bool SendReportByWeb(const TErrvaneDeliveryReport& report) {
  using namespace delivery_detail;
  gExecute = true;
  FireAction(6, gExecute);
  bool result = false;
  if (gExecute) {
    do {
      const TErrvaneModuleOptions& o = *report.Options;
      gExecute = false;
      OpenSendWindow(!(o.SendOptions & (1u << 7)));
      int mode = o.WebMode;
      // Of these modes, DefaultWeb uploads for 1 to 3 and submits to a tracker for 4 to 6.
      if (mode >= 1 && mode <= 6) {
        // The list names the archive also when none was made (every file was dropped): the
        // HTTP upload then posts only its form fields, a tracker an empty file part.
        std::vector<std::string> files = Attachments();
        result = gWays.Web ? gWays.Web(report, mode, files) : DefaultWeb(report, mode, files);
      } else {
        result = true;  // an unknown mode sends nothing
      }
      gExecute = result;
      gRetry = false;
      if (!gExecute) FireError(TErrvaneErrorCode::eeWebHTTPSError, gRetry);
    } while (gRetry);
  }
  gExecute = result;
  FireAction(7, gExecute);
  return result;
}

// Fills a submission from the report and the options, sends it and turns the tracker's result into
// success or failure: results below 2 succeed, the others are reported with the server's own error
// code and text.
bool SubmitReportToTracker(const TErrvaneDeliveryReport& report, const std::vector<std::string>& attachments) {
  using namespace delivery_detail;
  const TErrvaneModuleOptions& o = *report.Options;
  THTTPResponse response;
  TTrackerSubmission s;
  // One file is enough, as PrepareAttachments leaves just the archive in the list.
  s.AttachedFile = attachments.empty() ? std::string() : attachments.front();
  // Points to a local, so the submission must not be kept after this function returns.
  s.Response = &response;
  BuildServerURL(o.WebAddress, o.WebLogin, o.WebLoginPassword, std::to_string(o.WebServerPort), s.BaseURL);
  BuildServerURL(o.ProxyServer, o.ProxyUser, o.ProxyUserPassword, std::to_string(o.ProxyServerPort), s.ProxyURL);
  s.Version = report.VersionText;
  s.Kind = report.ExceptionClass;
  s.Message = report.ExceptionMessage;
  s.BugId = report.BugId;
  s.AssignTo = ExpandVariables(o.TrackerAssignee);
  s.Category = ExpandVariables(o.TrackerCategoryName);
  s.Project = ExpandVariables(o.TrackerProjectName);
  s.Login = o.TrackerLogin;
  s.Password = o.TrackerLoginPassword;
  // The handler fills the custom fields before they are copied into the submission; the fixed
  // fields follow them.
  RunInFaultingThread([] { FireCustomWebFieldsRequest(); });
  for (const auto& line : WebFieldsList()) s.CustomFields.push_back(line);
  s.CustomFields.push_back("FogBugzTrialID=" + o.TrackerTrialAccount);
  s.CustomFields.push_back("Errvane_OSType=" + report.OSTypeText);
  s.CustomFields.push_back("Errvane_OSBuild=" + report.OSBuildText);
  s.CustomFields.push_back("Errvane_ReproduceText=" + o.ReproduceSteps);
  int result = SubmitTrackerReport(HTTPConnectionClass(), o.WebMode, s);
  CloseSendWindow();
  // The note about a closed entry needs a send window on screen; without one the flag stays false
  // and DeliverReport may show its usual message.
  if (result == trClosed && SendWindowState().Window) {
    auto box = gWays.MessageBox ? gWays.MessageBox : deliveryos::ShowMessage;
    box(o.Text(0), o.Text(146), 0x00242040u);
    gTrackerShownClosed = true;
  }
  if (result >= 2) {
    // Indexed by the result itself. The first two entries only keep the places, as results 0 and 1
    // do not get here. Result 5 picks text 149, and a result above 7, say 9, falls back to entry
    // 2, text 147.
    static const int kTexts[] = {147, 147, 147, 148, 150, 149, 151, 152};
    std::string text = o.Text(kTexts[result <= 7 ? result : 2]);
    text += "\r\n\r\nError Code: " + std::to_string(response.ErrorCode) + "\r\nError Message: \"" +
            response.ErrorText + "\"";
    ReportError(TErrvaneErrorCode::eeWebTrakerError, text);
  }
  return result < 2;
}

// Runs one whole delivery and returns true when each way that was tried succeeded, or when none is
// switched on. The temporary files are removed by scope guards, so they go even if a way throws.
bool DeliverReport(const TErrvaneDeliveryReport& report) {
  using namespace delivery_detail;
  SetSendProgressOptions(report.Options);
  // The options belong to the caller: the send window's texts must not outlive them.
  TFinally forgetOptions{[] { SetSendProgressOptions(nullptr); }};
  SetSendInFaultingThread(report.ProcessInFaultingThread);
  gExecute = true;
  gTrackerShownClosed = false;
  // These lists and the reported error are global, and what an earlier delivery left there would
  // otherwise go out with this report.
  AttachedFilesList().clear();
  WebFieldsList().clear();
  ResetReportedError();
  std::string text = report.SendText;
  // Makes the text end in three line breaks unless it already does. The size test comes first
  // because size() - 6 would wrap around for a shorter text.
  if (text.size() < 6 || text.compare(text.size() - 6, 6, "\r\n\r\n\r\n") != 0) text += "\r\n\r\n\r\n";
  WriteText(report.LogCopyFileName, text);
  bool ok = true;
  {
    // The guard covers the whole block, since both the archive and the XML form are made from this
    // file.
    TFinally removeLog{[&] { DeleteIfThere(report.LogCopyFileName); }};
    const TErrvaneModuleOptions& o0 = *report.Options;
    if ((o0.SendOptions & (1u << 6)) && !report.LastHTMLPageFileName.empty())
      WriteText(report.LastHTMLPageFileName, report.LastHTMLPageText);
    TFinally removePage{[&] {
      if (!report.IsCGIHost) DeleteIfThere(report.LastHTMLPageFileName);
    }};
    // BuildXML from MakeDeliveryReport parses the log copy, so this must follow the writing of
    // that file.
    if ((o0.SendOptions & (1u << 3)) && !report.XMLCopyFileName.empty() && report.BuildXML)
      WriteText(report.XMLCopyFileName, report.BuildXML(report.SendText));
    TFinally removeXml{[&] { DeleteIfThere(report.XMLCopyFileName); }};
    const TErrvaneModuleOptions& o = *report.Options;
    if (o.MailMode != 0) {
      PrepareAttachments(report, true);
      // The mode is tested again because the attachment handler has run in between and may have
      // switched mail off.
      if (report.Options->MailMode != 0) ok = SendReportByMail(report);
    }
    if (report.Options->WebMode != 0) {
      // The archive made for the mail is reused for the web unless AppendReports left the log copy
      // out of it; then, or if no mail was due, it is packed anew.
      if (report.Options->MailMode == 0 || report.Options->AppendReports) PrepareAttachments(report, false);
      // The call stands before "&& ok" so that the web way also runs after a failed mail, while
      // that failure still counts in the result.
      if (report.Options->WebMode != 0) ok = SendReportByWeb(report) && ok;
    }
    if (!ok && (report.Options->RuntimeSwitches & (1u << 4)) && report.CopyToClipboard)
      report.CopyToClipboard(report.ReportText);
    if ((report.Options->SendOptions & (1u << 1)) && !gTrackerShownClosed) {
      auto box = gWays.MessageBox ? gWays.MessageBox : deliveryos::ShowMessage;
      box(report.Options->Text(0), report.Options->Text(ok ? 144 : 145), ok ? 0x00242040u : 0x00242010u);
    }
    // An archive is kept only after a failure and only if one was made; it goes to the folder that
    // GetKeptArchiveName names, which is created first.
    if ((report.Options->RuntimeSwitches & (1u << 5)) && !ok && Exists(report.ArchiveFileName)) {
      std::string kept = GetKeptArchiveName(report);
      ForceFolders(FolderOf(kept));
      fw::os::RenameFile(W(report.ArchiveFileName), W(kept), false);  // never replaces a kept archive
      PruneKeptArchives(FolderOf(kept));
    }
    // After a successful rename there is nothing left under this name; otherwise this removes the
    // temporary archive.
    DeleteIfThere(report.ArchiveFileName);
  }
  return ok;
}

TErrvaneDeliveryReport MakeDeliveryReport(TErrvaneModuleOptions& options, const std::string& reportText,
                                          const std::string& bugId, const std::string& exceptionClass,
                                          const std::string& exceptionMessage, double faultTime,
                                          bool processInFaultingThread, bool screenshotSaved) {
  TErrvaneDeliveryReport r;
  // The record holds a plain pointer, not a copy, so the options must outlive the delivery, a
  // background one included.
  r.Options = &options;
  r.ReportText = reportText;
  r.SendText = reportText;
  // If the log cannot be read or is empty, SendText stays the text of this one report.
  if (options.SendOptions & (1u << 2)) {
    // The whole report log file, as it stands after this report was stored.
    try {
      TLogFile log(GetReportLogFileName(options), true);
      std::string whole = log.GetText();
      if (!whole.empty()) r.SendText = whole;
    } catch (...) {
    }
  }
  r.LogCopyFileName = GetLogCopyFileName(options);
  r.XMLCopyFileName = GetXMLCopyFileName(options);
  r.LastHTMLPageText = LastPageText();
  // The file name is set only if the option is on and there is a page; an empty name makes the
  // later steps pass over the file.
  if ((options.SendOptions & (1u << 6)) && !r.LastHTMLPageText.empty())
    r.LastHTMLPageFileName = GetTempFolder() + "LastHTMLPage.html";
  if (screenshotSaved) r.ScreenshotFileName = GetScreenshotFileName();
  r.ArchiveFileName = GetZipFileName();
  // Kept archives go into the folder of the report log's output file.
  r.KeptArchiveFolder = delivery_detail::FolderOf(options.GetOutputFileName(GetExeFileName()));
  r.ComputerName = GetComputerNameText();
  r.ExceptionTime = faultTime;
  r.VersionText = GetExeVersion();
  r.ExceptionClass = exceptionClass;
  r.ExceptionMessage = exceptionMessage;
  r.BugId = bugId;
  r.OSTypeText = GetWindowsVersionText();
  r.OSBuildText = GetBuildNumberText();
  r.ProcessInFaultingThread = processInFaultingThread;
  r.IsCGIHost = IsCGIApplication();
  // The path and the module handle are captured by value, so the function still works after r has
  // been copied or moved to another thread.
  std::string copy = r.LogCopyFileName;
  std::uintptr_t module = options.OwnerModuleHandle;
  // The XML form is read back from the temporary log file delivery has just written;
  // enciphered names are deciphered with the module's password when one is known.
  r.BuildXML = [copy, module](const std::string& sendText) -> std::string {
    try {
      TLogFile log(copy, true);
      log.Password = RequestModulePassword(module, true);
      // Any failure here yields an empty XML text and does not stop the delivery.
      return log.GetXML();
    } catch (...) {
      (void)sendText;
      return {};
    }
  };
  r.CopyToClipboard = [](const std::string& text) { CopyTextToClipboard(text); };
  return r;
}

// Waits without a time limit until each counted delivery has ended. Called from a sending thread
// it would not return, as that thread gives its own count back only at its end.
void WaitForBackgroundDelivery() {
  std::unique_lock<std::mutex> lock(delivery_detail::gPendingLock);
  delivery_detail::gPendingDone.wait(lock, [] { return delivery_detail::gPending == 0; });
}

// Returns true when the report was handed to a background thread, which then also calls
// AfterReport. False means that the delivery has already run here, whatever its outcome, and that
// AfterReport has not been called.
bool SendErrorReport(const TErrvaneDeliveryReport& report) {
  if (report.ProcessInFaultingThread || !report.Options || !(report.Options->SendOptions & (1u << 7))) {
    DeliverReport(report);
    return false;
  }
  {
    // Counted before the thread starts; otherwise WaitForBackgroundDelivery could see 0 while a
    // delivery is about to begin.
    std::lock_guard<std::mutex> lock(delivery_detail::gPendingLock);
    ++delivery_detail::gPending;
  }
  // The sending thread works on a copy of the exception object: the faulting thread goes on
  // and releases the object itself. The copy tells its internal errors the exception's class.
  // Each sending thread releases its own copy (an earlier one may still be sending).
  TErrvaneExceptionRecord& current = CurrentException();
  current.ObjectCopy = CopyObjectInstance(ExceptionObjectOf(current.Object));
  void* copy = current.ObjectCopy;
  // The report is captured by value because the caller's record may be gone before the thread uses
  // it.
  deliveryos::RunInBackground([report, copy] {
    {
      // Held for the whole delivery, so the global lists and flags serve one background report at
      // a time. The inner block ends before EndPending, so the lock is free again when the waiter
      // wakes.
      TReporterLockGuard lock;
      SetInternalErrorObject(copy);
      try {
        DeliverReport(report);
        if (report.AfterReport) report.AfterReport();
      } catch (...) {
        // The thread's own end takes what a way did not catch; the remaining steps are skipped.
      }
      SetInternalErrorObject(nullptr);
      // Another report may have been made since and set a copy of its own.
      TErrvaneExceptionRecord& record = CurrentException();
      if (record.ObjectCopy == copy) {
        FreeObjectCopy(record);
      } else {
        // A record of its own lets FreeObjectCopy release this thread's copy and leave the newer
        // one in the current record alone.
        TErrvaneExceptionRecord own;
        own.ObjectCopy = copy;
        FreeObjectCopy(own);
      }
    }
    delivery_detail::EndPending();
  });
  return true;
}

}  // namespace errvane
