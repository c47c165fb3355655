// The numbered header builder and the report log document.
//
// TLogItem builds the numbered name-and-value groups of a report header (and the sections
// inserted after it): a caption line, a dash line as long as the group, items "G.I Name:
// value" with the colons of a group in one column. Multi-line values are folded so that a
// reader can find them again: ": " inside a value becomes ":_", a blank line becomes ".",
// and continuation lines start in the value column.
//
// TLogFile is the report log file (".qvr"): the stored reports one after the other,
// separated by runs of empty lines. It reads the file once, keeps the reports in memory,
// finds, reads and rewrites numbered fields of a stored report, and renders the log as XML.
// The bytes of the file are 8-bit text in the system code page with CR LF line breaks.
//
// Several processes may save into one log. A log opened for writing holds the writers'
// lock (a byte range far beyond the text, so readers are never held off) from its read to
// its end: a report another process saves meanwhile is neither lost nor mixed into this
// one. The lock is a byte-range lock, so it dies with a writer that crashes. A save that
// fails leaves the file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Types.h"

namespace errvane {

using fw::AnsiString;

// Every CR not followed by LF and every LF not preceded by CR becomes CR LF (an LF that is
// the very first character stays as it is).
AnsiString NormalizeLineBreaks(std::string_view text);
bool HasLoneLineBreak(std::string_view text);

// A caption line of a header group: it does not begin with a blank, and its first ":" is
// its last character. (Item and continuation lines always begin with blanks, so a value
// line ending in ":" is never taken for a caption.)
bool IsGroupCaptionLine(std::string_view line);

class TLogItem {
 public:
  explicit TLogItem(int firstGroup);
  void Reset();
  void AddGroup(const AnsiString& caption);
  // The item is numbered also when hidden.
  void AddItem(const AnsiString& name, const AnsiString& value, bool shown);
  // The shaped text: groups without items removed, colons aligned, dash lines sized; every
  // line followed by CR LF.
  AnsiString GetText() const;

  int FirstGroup = 0;
  int GroupNo = 0;
  int ItemNo = 0;
  AnsiString Text;
};

// The value of a header field as a reader gets it back: continuation lines joined with
// CR LF without their indentation, ":_" back to ": ", placeholder "." lines empty.
// `span` is the stored text of the value (its first line from after the ": ").
AnsiString UnfoldFieldValue(std::string_view span);

// The digits an address takes in a report of this build (8 in a 32-bit build, 16 in a
// 64-bit one).
inline constexpr int kReportAddressDigits = static_cast<int>(sizeof(void*) * 2);

class TLogFile {
 public:
  // Opens and reads the file when it exists (see the .cpp); not read-only, it waits up to
  // LockWaitMs for the writers' lock first. Raises fw::EFOpenError when an existing file
  // cannot be opened or its lock is not had in time, and fw::EReadError when it cannot be
  // read whole (a log read in part would lose the rest at the next save).
  TLogFile(const AnsiString& fileName, bool readOnly);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  // Reads a log text into reports (what the constructor does with the file's bytes).
  void LoadFromText(std::string_view text);

  void AddReport(const AnsiString& text, int maxCount);
  // Writes the reports to the file (created when it was missing). Added reports go after
  // the file's bytes when it still begins with them; otherwise the file is rewritten in
  // place, with the room it needs taken first. A write that fails is undone: the file keeps
  // its old bytes, and a file this save created is removed again. When only reports were
  // added, the save then goes to the same name in the per-user folder (as when the log
  // cannot be opened), and FileName names that file afterwards. Raises fw::EFCreateError,
  // fw::EFOpenError (the writers' lock) or fw::EWriteError when nothing was stored.
  void Save();
  // Removes every report from the file while this writer holds the writers' lock: the file
  // is emptied, not removed, so a writer waiting for the lock goes on with the log of that
  // name (now empty) and its report is kept. Closes the file. False when read-only, when no
  // file was open, or when the file could not be emptied.
  bool Delete();
  AnsiString GetText() const;
  int GetReportCount() const { return static_cast<int>(Reports.size()); }

  int FindReport(const std::vector<AnsiString>& fieldNumbers, const std::vector<AnsiString>& values) const;
  AnsiString GetReportField(std::string_view fieldNumber, int index) const;
  void SetReportField(std::string_view fieldNumber, const AnsiString& value, int index, const AnsiString& caption);

  // Sections of a stored report, as text.
  AnsiString GetLogVersion(int index) const;
  AnsiString GetHeaderText(int index) const;
  AnsiString GetCallStackText(int index) const;
  AnsiString GetModulesText(int index) const;
  AnsiString GetProcessesText(int index) const;
  AnsiString GetAssemblerText(int index) const;
  AnsiString GetCPUText(int index) const;
  AnsiString GetReproduceText(int index) const;

  AnsiString GetReportXML(int index) const;
  AnsiString GetXML() const;
  void SaveXML(const AnsiString& fileName) const;

  AnsiString FileName;
  // Used only to read enciphered names in the XML rendering.
  AnsiString Password;
  std::vector<AnsiString> Reports;

  // How long a writer waits for another writer's lock.
  static inline unsigned LockWaitMs = 10000;

 private:
  struct TAdded {
    AnsiString Text;
    int MaxCount;
  };
  const AnsiString* Report(int index) const;
  void AppendReport(const AnsiString& text, int maxCount);
  AnsiString SavedText() const;
  // The reports are the file's (its bytes given) and then the ones added here.
  void RebuildOn(std::string_view fileBytes);
  bool SaveToUserFolder();
  std::intptr_t stream_ = -1;
  bool readOnly_ = false;
  bool created_ = false;
  // A stored report was changed: the log cannot be rebuilt on other bytes.
  bool edited_ = false;
  // The file's bytes as read or last written (writers only).
  std::string loaded_;
  std::vector<TAdded> added_;
};

}  // namespace errvane
