// The exception flow's use of the report log file: the duplicate check and count, saving a
// report, the delete at a version change and the names of the report files in the
// temporary folder. The log file object is made for each use and freed right after it, so
// that the file stays open only while it is worked on.
#pragma once

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;

class TErrvaneModuleOptions;

// The log file's path for the options (variables expanded).
AnsiString GetReportLogFileName(const TErrvaneModuleOptions& options);
// True when a report with this bug identifier stands in the log (only with LogSections bit
// 0); with countIt its Count field goes up by one and the log is saved.
bool CheckDuplicateReport(const TErrvaneModuleOptions& options, const AnsiString& bugId, bool countIt);
// The exception-action codes fired around saving a report to the log.
inline constexpr int kLogActionBeforeSaving = 2;
inline constexpr int kLogActionAfterSaving = 3;
// Attempts at saving one report, the first included, however often the handlers of the
// exception-error event ask for another.
inline constexpr int kMaxLogSaveAttempts = 100;

// Appends the report (unless it is a duplicate) keeping ReportsToKeep reports and saves the
// log. `sendText` becomes the whole log with SendOptions bit 2. False when the log could
// not be written (reported as a log error).
// With KeepLogFile the exception-action events "before saving" (its flag set) and "after
// saving" (its flag the outcome) frame the work in the faulting thread, and every failed
// attempt fires the exception-error event with eeLogError, whose handlers may set its flag
// to have the open, append and save made again.
bool SaveReportToLog(const TErrvaneModuleOptions& options, const AnsiString& reportText, bool isDuplicate,
                     AnsiString* sendText);
// Deletes the log when its newest report was made by another version of the program.
void DeleteLogOnVersionChange(const TErrvaneModuleOptions& options, const AnsiString& runningVersion);

AnsiString GetTempFolder();
AnsiString GetLogCopyFileName(const TErrvaneModuleOptions& options);
AnsiString GetXMLCopyFileName(const TErrvaneModuleOptions& options);
AnsiString GetZipFileName();
// The last web page a program wrote, kept in the temporary folder ("LastHTMLPage.html"):
// named only when the options attach it (SendOptions bit 6).
AnsiString GetLastHTMLPageFileName(const TErrvaneModuleOptions& options);
// Writes a page to that file (nothing without a name or a page); failures are ignored.
void SaveLastHTMLPage(const TErrvaneModuleOptions& options, const AnsiString& page);
// The whole text of a file, empty when it is missing or cannot be read.
AnsiString LoadTextFile(const AnsiString& path);

}  // namespace errvane
