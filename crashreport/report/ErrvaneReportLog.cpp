#include "crashreport/report/ErrvaneReportLog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "framework/os/Os.h"

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneInternalErrors.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneLogManager.h"
#include "crashreport/report/ErrvaneProcesses.h"

namespace errvane {

AnsiString GetReportLogFileName(const TErrvaneModuleOptions& options) {
  return ExpandVariables(options.GetLogFileName(""));
}

bool CheckDuplicateReport(const TErrvaneModuleOptions& options, const AnsiString& bugId, bool countIt) {
  if (!(options.LogSections & 0x01)) return false;
  try {
    TLogFile log(GetReportLogFileName(options), false);
    int i = log.FindReport({"2.7"}, {bugId});
    if (i != -1 && countIt) {
      AnsiString count = log.GetReportField("2.8", i);
      char* end = nullptr;
      long n = std::strtol(count.c_str(), &end, 10);
      if (count.empty() || *end != '\0' || n < 1) n = 1;
      log.SetReportField("2.8", std::to_string(n + 1), i, "Count");
      log.Save();
    }
    return i != -1;
  } catch (...) {
    return false;
  }
}

bool SaveReportToLog(const TErrvaneModuleOptions& options, const AnsiString& reportText, bool isDuplicate,
                     AnsiString* sendText) {
  ResetReportedError();
  if (options.KeepLogFile) {
    bool execute = true;
    RunInFaultingThread([&] { FireExceptionAction(kLogActionBeforeSaving, execute); });
  }
  bool saved = true;
  bool retry = false;
  int attempts = 0;
  do {
    // Every attempt starts afresh: a retry opens, appends and saves again, and its outcome
    // alone counts.
    saved = true;
    ResetReportedError();
    try {
      TLogFile log(GetReportLogFileName(options), false);
      if (!isDuplicate) {
        log.AddReport(reportText, options.ReportsToKeep);
        if (sendText && (options.SendOptions & 0x04)) *sendText = log.GetText();
        if (options.KeepLogFile) log.Save();
      }
    } catch (...) {
      // The handlers read why: "[Log] " and the failure's message.
      ReportExceptionError(TErrvaneErrorCode::eeLogError, "Log", std::current_exception());
      saved = false;
    }
    retry = false;
    // The handlers hear of the failure and may ask for another attempt (after unlocking
    // the file, say, or naming another one in the options).
    if (options.KeepLogFile && !saved)
      RunInFaultingThread([&] { FireExceptionError(TErrvaneErrorCode::eeLogError, retry); });
    // A handler that asks again and again cannot hold the report back for ever.
  } while (retry && ++attempts < kMaxLogSaveAttempts);
  if (options.KeepLogFile) {
    bool outcome = saved;
    RunInFaultingThread([&] { FireExceptionAction(kLogActionAfterSaving, outcome); });
  }
  return saved;
}

namespace {
// Whether the newest report of the log names a version, and another than the running one.
bool OfAnotherVersion(const TLogFile& log, const AnsiString& runningVersion) {
  if (log.GetReportCount() == 0) return false;
  const AnsiString stored = log.GetReportField("1.3", log.GetReportCount() - 1);
  return !stored.empty() && stored != runningVersion;
}
}  // namespace

void DeleteLogOnVersionChange(const TErrvaneModuleOptions& options, const AnsiString& runningVersion) {
  try {
    // As a writer: the writers' lock is held from the reading of the version to the
    // delete, so a report being saved meanwhile is either seen here (its version is the
    // running one) or saved after the delete into the emptied log. The log is emptied
    // rather than removed (TLogFile::Delete): a writer already holding the file open keeps
    // a file that stays the log.
    //
    // A look as a reader first: a read-only log cannot be opened as a writer (a writer
    // would take the per-user copy instead and leave the old version's reports standing),
    // so a log of another version loses its read-only attribute before the writer's open.
    const AnsiString name = GetReportLogFileName(options);
    {
      TLogFile look(name, true);
      if (!OfAnotherVersion(look, runningVersion)) return;
      const fw::UnicodeString wide = fw::os::AnsiToWide(look.FileName);
      const fw::Cardinal attributes = fw::os::GetFileAttributes(wide);
      if (attributes != fw::os::kInvalidAttributes && (attributes & fw::os::kAttrReadOnly))
        fw::os::SetFileAttributes(wide, attributes & ~fw::os::kAttrReadOnly);
    }
    TLogFile log(name, false);
    if (OfAnotherVersion(log, runningVersion)) log.Delete();
  } catch (...) {
  }
}

AnsiString GetTempFolder() {
  AnsiString folder = fw::os::WideToAnsi(fw::os::GetTempFolder());
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder;
}

AnsiString GetLogCopyFileName(const TErrvaneModuleOptions& options) {
  AnsiString name = GetReportLogFileName(options);
  std::size_t slash = name.find_last_of("\\/");
  return GetTempFolder() + (slash == AnsiString::npos ? name : name.substr(slash + 1));
}

AnsiString GetXMLCopyFileName(const TErrvaneModuleOptions& options) {
  if (!(options.SendOptions & 0x08)) return {};
  AnsiString name = GetLogCopyFileName(options);
  std::size_t dot = name.find_last_of('.');
  std::size_t slash = name.find_last_of("\\/");
  if (dot != AnsiString::npos && (slash == AnsiString::npos || dot > slash)) name.erase(dot);
  return name + ".xml";
}

AnsiString GetZipFileName() { return GetTempFolder() + "BugReport.zip"; }

AnsiString GetLastHTMLPageFileName(const TErrvaneModuleOptions& options) {
  return options.SendOptions & 0x40 ? GetTempFolder() + "LastHTMLPage.html" : AnsiString();
}

void SaveLastHTMLPage(const TErrvaneModuleOptions& options, const AnsiString& page) {
  AnsiString name = GetLastHTMLPageFileName(options);
  if (name.empty() || page.empty()) return;
  try {
    std::ofstream out(std::filesystem::path(fw::os::AnsiToWide(name)), std::ios::binary | std::ios::trunc);
    out.write(page.data(), static_cast<std::streamsize>(page.size()));
  } catch (...) {
  }
}

AnsiString LoadTextFile(const AnsiString& path) {
  if (path.empty()) return {};
  try {
    std::ifstream in(std::filesystem::path(fw::os::AnsiToWide(path)), std::ios::binary);
    if (!in) return {};
    return AnsiString(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (...) {
    return {};
  }
}

}  // namespace errvane
