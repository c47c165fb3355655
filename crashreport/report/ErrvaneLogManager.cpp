#include "crashreport/report/ErrvaneLogManager.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

#include "crashreport/intercept/ErrvaneDebugInfo.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneBase64.h"
#include "crashreport/report/ErrvaneEncrypt.h"
#include "crashreport/report/ErrvaneXMLBuilder.h"

namespace errvane {

namespace logdoc {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kReportSeparator = "\r\n\r\n\r\n\r\n";

// Splits at CR LF; a line break at the very end gives no empty last line.
std::vector<AnsiString> SplitLines(std::string_view text) {
  std::vector<AnsiString> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find(kCrLf, pos);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(pos));
      break;
    }
    lines.emplace_back(text.substr(pos, nl - pos));
    pos = nl + 2;
  }
  return lines;
}

AnsiString JoinLines(const std::vector<AnsiString>& lines) {
  std::size_t size = 0;
  for (const AnsiString& l : lines) size += l.size() + 2;
  AnsiString out;
  out.reserve(size);
  for (const AnsiString& l : lines) {
    out += l;
    out += kCrLf;
  }
  return out;
}

bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

std::string_view TrimView(std::string_view s, std::string_view chars = " ") {
  std::size_t a = s.find_first_not_of(chars);
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(chars);
  return s.substr(a, b - a + 1);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A value in the form it takes in a field line whose ": " stands at 1-based position
// colon: ": " inside it as ":_", empty lines as ".", continuation lines indented to the
// value column. Lines are joined with CR LF, no break after the last.
AnsiString FoldValue(std::string_view value, std::size_t colon) {
  AnsiString normal = NormalizeLineBreaks(value);
  if (normal.find(kCrLf) == AnsiString::npos) return normal;
  normal = ReplaceString(normal, ": ", ":_");
  std::vector<AnsiString> lines = SplitLines(normal);
  AnsiString out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    AnsiString line = IsBlank(lines[i]) ? AnsiString(".") : lines[i];
    if (i > 0) out += AnsiString(kCrLf) + AnsiString(colon + 1, ' ');
    out += line;
  }
  return out;
}

// Where the value of field `number` lies in a report: [start, end) without the line
// break that ends its last line. False when the report lacks the field.
struct TFieldSpan {
  std::size_t LineStart = 0;
  std::size_t Colon = 0;  // 0-based position of the ": "
  std::size_t Start = 0;
  std::size_t End = 0;
};

bool FindFieldSpan(std::string_view report, std::string_view number, TFieldSpan& span) {
  AnsiString key = "\r\n  " + AnsiString(number) + " ";
  std::size_t at = report.find(key);
  if (at == std::string_view::npos) return false;
  span.LineStart = at + 2;
  std::size_t lineEnd = report.find(kCrLf, span.LineStart);
  if (lineEnd == std::string_view::npos) lineEnd = report.size();
  std::size_t colon = report.find(": ", span.LineStart);
  if (colon == std::string_view::npos || colon >= lineEnd) return false;
  span.Colon = colon;
  span.Start = colon + 2;
  span.End = lineEnd;
  // Continuation lines: indented by more than an item line's two blanks, or not indented
  // at all; the value ends at a blank line or at the next item line.
  while (span.End < report.size()) {
    std::size_t next = span.End + 2;
    if (next >= report.size()) break;
    std::size_t nextEnd = report.find(kCrLf, next);
    if (nextEnd == std::string_view::npos) nextEnd = report.size();
    std::string_view line = report.substr(next, nextEnd - next);
    if (line.empty()) break;
    if (StartsWith(line, "  ") && line.size() >= 4 && line[3] != ' ') break;
    span.End = nextEnd;
  }
  return true;
}

AnsiString VersionOf(std::string_view report) {
  std::size_t nl = report.find(kCrLf);
  std::string_view first = report.substr(0, nl);
  std::size_t blank = first.find(' ');
  if (blank == std::string_view::npos) return {};
  return AnsiString(first.substr(blank + 1));
}

bool VersionBelow(std::string_view version, std::string_view than) { return version < than; }

// Position after k captions (pointing at the dash line), npos when missing.
std::size_t AfterCaptions(std::string_view r, std::size_t t, int k) {
  std::size_t pos = t;
  for (int i = 0; i < k; ++i) {
    pos = r.find(":\r\n-", pos);
    if (pos == std::string_view::npos) return pos;
    pos += 3;
  }
  return pos;
}

// Position after k tables (just after a CR LF CR LF), npos when missing.
std::size_t AfterTables(std::string_view r, std::size_t t, int k) {
  std::size_t pos = t;
  for (int i = 0; i < k; ++i) {
    if (pos + 4 > r.size()) return std::string_view::npos;
    pos = r.find("\r\n\r\n", pos + 4);
    if (pos == std::string_view::npos) return pos;
    pos += 4;
  }
  return pos;
}

std::size_t TableTop(std::string_view r) { return r.find("-\r\n|"); }

std::size_t LineStartOf(std::string_view r, std::size_t pos) {
  if (pos == 0) return 0;
  std::size_t nl = r.rfind(kCrLf, pos - 1);
  return nl == std::string_view::npos ? 0 : nl + 2;
}

std::vector<AnsiString> SplitCells(std::string_view line) {
  std::vector<AnsiString> cells;
  if (StartsWith(line, "|")) line.remove_prefix(1);
  std::size_t pos = 0;
  while (true) {
    std::size_t bar = line.find('|', pos);
    std::string_view piece = line.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos);
    cells.emplace_back(TrimView(piece));
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

AnsiString AfterEquals(const std::vector<AnsiString>& pieces, std::size_t i) {
  if (i >= pieces.size()) return {};
  std::size_t eq = pieces[i].find('=');
  return eq == AnsiString::npos ? AnsiString() : pieces[i].substr(eq + 1);
}

bool IsNameText(std::string_view s) {
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    bool ok = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '.' || c == '@' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

AnsiString DecipherName(std::string_view base64, const AnsiString& password) {
  std::string bytes = Base64DecodeString(AnsiString(base64));
  SetCipherKey(password);
  DecipherBuffer(bytes.data(), bytes.data(), bytes.size());
  std::size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.erase(zero);
  return bytes;
}

AnsiString AddIndent(std::string_view body, std::string_view first, std::string_view last) {
  // Every line but the first and the last gets two blanks.
  std::vector<AnsiString> lines = SplitLines(body);
  AnsiString out(first);
  out += kCrLf;
  for (const AnsiString& l : lines) {
    out += "  ";
    out += l;
    out += kCrLf;
  }
  out += last;
  out += kCrLf;
  return out;
}

}  // namespace logdoc

using namespace logdoc;

// ---- Line breaks and captions --------------------------------------------------------------

bool HasLoneLineBreak(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) return true;
    if (text[i] == '\n' && i > 0 && text[i - 1] != '\r') return true;
  }
  return false;
}

AnsiString NormalizeLineBreaks(std::string_view text) {
  if (!HasLoneLineBreak(text)) return AnsiString(text);
  AnsiString out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += kCrLf;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n' && i > 0) {
      out += kCrLf;
    } else {
      out += c;
    }
  }
  return out;
}

bool IsGroupCaptionLine(std::string_view line) {
  if (line.empty() || line[0] == ' ') return false;
  return line.find(':') == line.size() - 1;
}

// ---- TLogItem ---------------------------------------------------------------------------------

TLogItem::TLogItem(int firstGroup) : FirstGroup(firstGroup), GroupNo(firstGroup) {}

void TLogItem::Reset() {
  GroupNo = FirstGroup;
  ItemNo = 0;
  Text.clear();
}

void TLogItem::AddGroup(const AnsiString& caption) {
  ++GroupNo;
  ItemNo = 0;
  if (!Text.empty()) Text += "\r\n\r\n";
  Text += caption + ":\r\n-";
}

void TLogItem::AddItem(const AnsiString& name, const AnsiString& value, bool shown) {
  ++ItemNo;
  if (!shown) return;
  AnsiString v = NormalizeLineBreaks(value);
  if (v.find(kCrLf) != AnsiString::npos) {
    // Folded with one blank in front of continuation lines; aligning adds the rest.
    v = ReplaceString(v, ": ", ":_");
    std::vector<AnsiString> lines = SplitLines(v);
    v.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) v += "\r\n ";
      v += IsBlank(lines[i]) ? AnsiString(".") : lines[i];
    }
  }
  Text += "\r\n  " + std::to_string(GroupNo) + "." + std::to_string(ItemNo) + " " + name + ": " + v;
}

AnsiString TLogItem::GetText() const {
  std::vector<AnsiString> lines = SplitLines(Text);
  if (EndsWith(Text, kCrLf)) lines.emplace_back();

  // Groups without shown items go, with their dash line and the blank line after them.
  for (std::size_t i = 0; i < lines.size();) {
    if (!IsGroupCaptionLine(lines[i])) {
      ++i;
      continue;
    }
    if (i + 2 >= lines.size() || lines[i + 2].empty()) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
                  lines.begin() + static_cast<std::ptrdiff_t>(std::min(i + 3, lines.size())));
    } else {
      i += 3;
    }
  }
  // A removed last group leaves no blank line behind.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!IsGroupCaptionLine(lines[i])) continue;
    std::size_t end = i + 2;
    while (end < lines.size() && !lines[end].empty()) ++end;
    // The colons of the group in one column.
    std::size_t m = 0;
    for (std::size_t k = i + 2; k < end; ++k) {
      std::size_t p = lines[k].find(": ");
      if (p != AnsiString::npos) m = std::max(m, p + 1);
    }
    std::size_t longest = 0;
    for (std::size_t k = i + 2; k < end; ++k) {
      std::size_t p = lines[k].find(": ");
      if (p != AnsiString::npos)
        lines[k].insert(p, m - (p + 1), ' ');
      else
        lines[k].insert(0, m, ' ');
      longest = std::max(longest, lines[k].size());
    }
    // The dash line as long as the longest line of the group.
    if (i + 1 < lines.size()) lines[i + 1] = AnsiString(std::max<std::size_t>(longest, 1), '-');
    i = end > i ? end - 1 : i;
  }
  return JoinLines(lines);
}

// ---- Field values ------------------------------------------------------------------------------

AnsiString UnfoldFieldValue(std::string_view span) {
  AnsiString out;
  std::size_t pos = 0;
  bool first = true;
  while (pos <= span.size()) {
    std::size_t nl = span.find('\n', pos);
    std::string_view line = span.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    AnsiString piece;
    for (char c : line)
      if (c != '\r') piece += c;  // lone carriage returns are dropped
    if (!first) {
      std::size_t a = piece.find_first_not_of(' ');
      piece.erase(0, a == AnsiString::npos ? piece.size() : a);
      out += kCrLf;
    }
    // A line that holds only the placeholder stood for an empty line.
    if (TrimView(piece) == ".") piece.clear();
    out += piece;
    first = false;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  out = ReplaceString(out, ":_", ": ");
  return AnsiString(TrimView(out, " \r\n"));
}

// ---- TLogFile ----------------------------------------------------------------------------------

namespace {
fw::UnicodeString LogWide(const AnsiString& s) { return fw::os::AnsiToWide(s); }

using fw::os::FileHandle;
using fw::os::kInvalidFile;

constexpr fw::Cardinal kShareAll = fw::os::kShareRead | fw::os::kShareWrite | fw::os::kShareDelete;
// The writers' lock: one byte far beyond any log's text. On Windows a locked range refuses
// reads and writes through other handles; up there it holds off only the other writers.
constexpr std::uint64_t kWriterLockOffset = std::uint64_t{1} << 62;
// A log whose name keeps leading to another file than the one opened (deleted or replaced
// again and again) is given up after this many tries.
constexpr int kMaxReopens = 100;

struct THandleGuard {
  FileHandle Handle;
  ~THandleGuard() {
    if (Handle != kInvalidFile) fw::os::FileClose(Handle);
  }
};

enum class TLockResult { Locked, Gone, Busy };

// Takes the writers' lock through `h`, waiting up to waitMs, and checks that the name still
// leads to the file `h` holds: a writer that ends up storing nothing removes the log it
// created, and whoever waited for its lock would otherwise write into a file without a name.
// The check opens the name again and tries the lock through it: only the same file is
// already locked.
TLockResult LockWriters(FileHandle h, const fw::UnicodeString& wide, unsigned waitMs) {
  using namespace fw::os;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!LockFileRange(h, kWriterLockOffset, 1)) {
    if (GetLastOsError() != kErrorLockViolation || std::chrono::steady_clock::now() >= deadline)
      return TLockResult::Busy;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  FileHandle again = FileCreate(wide, kGenericRead, kShareAll, Disposition::OpenExisting);
  bool same = false;
  if (again != kInvalidFile) {
    if (LockFileRange(again, kWriterLockOffset, 1)) UnlockFileRange(again, kWriterLockOffset, 1);
    else same = GetLastOsError() == kErrorLockViolation;
    FileClose(again);
  }
  if (same) return TLockResult::Locked;
  UnlockFileRange(h, kWriterLockOffset, 1);
  return TLockResult::Gone;
}

// Opens the log for reading and writing, sharing everything, and takes the writers' lock.
// A missing file is created with `create`, else kInvalidFile is returned for it.
FileHandle OpenForWriting(const fw::UnicodeString& wide, bool create, bool& created) {
  using namespace fw::os;
  for (int attempt = 0; attempt < kMaxReopens; ++attempt) {
    FileHandle h = FileCreate(wide, kGenericRead | kGenericWrite, kShareAll,
                              create ? Disposition::OpenAlways : Disposition::OpenExisting);
    if (h == kInvalidFile) {
      fw::Cardinal e = GetLastOsError();
      if (!create && (e == kErrorFileNotFound || e == kErrorPathNotFound)) return kInvalidFile;
      if (create) throw fw::EFCreateError(u"Cannot create file \"" + wide + u"\". " + SysErrorMessage(e));
      throw fw::EFOpenError(u"Cannot open file \"" + wide + u"\". " + SysErrorMessage(e));
    }
    created = create && GetLastOsError() != kErrorAlreadyExists;
    switch (LockWriters(h, wide, TLogFile::LockWaitMs)) {
      case TLockResult::Locked:
        return h;
      case TLockResult::Gone:
        FileClose(h);
        continue;
      case TLockResult::Busy: {
        fw::Cardinal e = GetLastOsError();
        FileClose(h);
        throw fw::EFOpenError(u"Cannot open file \"" + wide + u"\". " + SysErrorMessage(e));
      }
    }
  }
  throw fw::EFOpenError(u"Cannot open file \"" + wide + u"\".");
}

// The whole file, or false (a log read in part would lose the rest at the next save). A
// reader holds no lock: a version change may empty the log between the look at its size
// and the read, and the reader then gets the log as it is after that (empty), no failure.
bool ReadWhole(FileHandle h, std::string& bytes) {
  bytes.clear();
  return AppendWholeOpenFile(h, bytes, 0, bytes.max_size());
}

// Makes `text` the file's content where the file holds `old`. What lies beyond the old end
// is written first: it alone takes new room on the disk, so a full disk is met before any
// old byte is touched. The bytes over the old ones are written only when the text does not
// begin with them. On failure the old bytes are written back (room they already had), the
// file is cut to its old size, and false is returned with the failure's error.
bool ReplaceContent(FileHandle h, std::string_view old, std::string_view text) {
  using namespace fw::os;
  const std::int64_t oldSize = static_cast<std::int64_t>(old.size());
  const std::int64_t size = static_cast<std::int64_t>(text.size());
  bool overwritten = false;
  auto undo = [&] {
    fw::Cardinal e = GetLastOsError();
    if (overwritten) FileWriteAt(h, 0, old.data(), oldSize);
    FileSetSize(h, oldSize);
    SetLastOsError(e != kErrorSuccess ? e : kErrorWriteFault);
    return false;
  };
  if (size > oldSize && FileWriteAt(h, oldSize, text.data() + oldSize, size - oldSize) != size - oldSize) return undo();
  const std::int64_t head = std::min(size, oldSize);
  if (head > 0 && text.compare(0, static_cast<std::size_t>(head), old.substr(0, static_cast<std::size_t>(head))) != 0) {
    overwritten = true;
    if (FileWriteAt(h, 0, text.data(), head) != head) return undo();
  }
  if (size < oldSize) {
    overwritten = true;
    if (!FileSetSize(h, size)) return undo();
  }
  return true;
}
}  // namespace

TLogFile::TLogFile(const AnsiString& fileName, bool readOnly) : readOnly_(readOnly) {
  using namespace fw::os;
  FileName = fileName;
  if (!MakeAccessibleFileName(FileName, true, readOnly)) FileName = ExpandVariables(fileName);
  fw::UnicodeString wide = LogWide(FileName);
  FileHandle h = kInvalidFile;
  if (readOnly) {
    if (!FileExists(wide)) return;
    h = FileCreate(wide, kGenericRead, kShareAll, Disposition::OpenExisting);
    if (h == kInvalidFile) throw fw::EFOpenError(u"Cannot open file \"" + wide + u"\".");
  } else {
    // A missing log is created by the save, under the lock.
    h = OpenForWriting(wide, false, created_);
    if (h == kInvalidFile) return;
  }
  // A constructor that raises frees nothing itself: the handle is closed on the way out
  // unless the object keeps it.
  THandleGuard guard{h};
  std::string bytes;
  if (!ReadWhole(h, bytes)) throw fw::EReadError(u"Error reading file \"" + wide + u"\".");
  if (bytes.size() >= 8) LoadFromText(bytes);
  if (!readOnly) loaded_ = std::move(bytes);
  stream_ = h;
  guard.Handle = kInvalidFile;
}

TLogFile::~TLogFile() {
  if (stream_ != fw::os::kInvalidFile) fw::os::FileClose(stream_);
}

void TLogFile::LoadFromText(std::string_view source) {
  Reports.clear();
  AnsiString text(source);
  if (!EndsWith(text, kReportSeparator)) text += kReportSeparator;
  text = NormalizeLineBreaks(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A report after the first stands behind one more line break than the separator (the
    // report's own); it never begins with a line break.
    while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
    std::size_t run = text.find(kReportSeparator, pos);
    if (run == AnsiString::npos) break;
    std::string_view piece(text.data() + pos, run + 6 - pos);
    if (piece.find("-\r\n|") != std::string_view::npos) Reports.emplace_back(piece);
    pos = run + 8;
  }
}

void TLogFile::AppendReport(const AnsiString& text, int maxCount) {
  if (maxCount != -1) {
    std::size_t keep = maxCount > 1 ? static_cast<std::size_t>(maxCount - 1) : 0;
    if (Reports.size() > keep) Reports.erase(Reports.begin(), Reports.end() - static_cast<std::ptrdiff_t>(keep));
  }
  Reports.push_back(text + "\r\n\r\n\r\n");
}

void TLogFile::AddReport(const AnsiString& text, int maxCount) {
  AppendReport(text, maxCount);
  added_.push_back({text, maxCount});
}

void TLogFile::RebuildOn(std::string_view fileBytes) {
  Reports.clear();
  if (fileBytes.size() >= 8) LoadFromText(fileBytes);
  for (const TAdded& a : added_) AppendReport(a.Text, a.MaxCount);
}

AnsiString TLogFile::GetText() const {
  std::size_t size = 0;
  for (const AnsiString& r : Reports) size += r.size() + 2;
  AnsiString out;
  out.reserve(size);
  for (const AnsiString& r : Reports) {
    out += r;
    out += kCrLf;
  }
  return out;
}

AnsiString TLogFile::SavedText() const {
  AnsiString text = GetText();
  std::size_t l = text.size();
  if (l >= 10 && text[l - 10] == '\r' && text[l - 9] == '\n') text.resize(l - 2);
  return text;
}

void TLogFile::Save() {
  using namespace fw::os;
  fw::UnicodeString wide = LogWide(FileName);
  if (readOnly_) throw fw::EWriteError(u"Error writing file \"" + wide + u"\".");
  // Only a log that gained reports and nothing else can be rebuilt on another file's bytes.
  const bool movable = !edited_ && !added_.empty();
  // A log that did not exist before this save is not left behind by a save that fails.
  auto dropCreated = [&] {
    if (!created_) return;
    DeleteFile(wide);
    FileClose(stream_);
    stream_ = kInvalidFile;
    created_ = false;
  };
  if (stream_ == kInvalidFile) {
    try {
      stream_ = OpenForWriting(wide, true, created_);
    } catch (const fw::EFCreateError&) {
      // The log cannot be made here: the per-user folder, as when it cannot be opened.
      if (movable && SaveToUserFolder()) return;
      throw;
    }
    // Another process may have saved the first reports since this log was found missing:
    // they stay, and the reports added here follow them.
    if (!ReadWhole(stream_, loaded_)) {
      dropCreated();
      throw fw::EReadError(u"Error reading file \"" + wide + u"\".");
    }
    if (!loaded_.empty()) RebuildOn(loaded_);
  }
  AnsiString text = SavedText();
  if (ReplaceContent(stream_, loaded_, text)) {
    loaded_ = std::move(text);
    created_ = false;
    return;
  }
  fw::Cardinal error = GetLastOsError();
  dropCreated();
  if (movable && SaveToUserFolder()) return;
  throw fw::EWriteError(u"Error writing file \"" + wide + u"\". " + SysErrorMessage(error));
}

bool TLogFile::Delete() {
  using namespace fw::os;
  if (readOnly_ || stream_ == kInvalidFile) return false;
  // The file is emptied under the writers' lock, never removed by name: another writer may
  // already hold it open, waiting for the lock, and a removed file it then locks (Windows
  // keeps a doomed file's name until its last handle closes) would take that writer's
  // report with it when it goes. Emptied, the file is still the log, and the next writer
  // starts it anew.
  bool emptied = FileSetSize(stream_, 0);
  FileClose(stream_);
  stream_ = kInvalidFile;
  loaded_.clear();
  if (emptied) Reports.clear();
  return emptied;
}

bool TLogFile::SaveToUserFolder() {
  using namespace fw::os;
  AnsiString moved = FileName;
  if (!MoveToUserFolder(moved, true, false) || moved == FileName) return false;
  fw::UnicodeString wide = LogWide(moved);
  bool created = false;
  FileHandle h = kInvalidFile;
  try {
    h = OpenForWriting(wide, true, created);
  } catch (...) {
    return false;
  }
  THandleGuard guard{h};
  std::string old;
  if (!ReadWhole(h, old)) return false;
  std::vector<AnsiString> own = Reports;
  RebuildOn(old);
  AnsiString text = SavedText();
  if (!ReplaceContent(h, old, text)) {
    if (created) DeleteFile(wide);
    Reports = std::move(own);
    return false;
  }
  if (stream_ != kInvalidFile) FileClose(stream_);
  stream_ = h;
  guard.Handle = kInvalidFile;
  FileName = moved;
  loaded_ = std::move(text);
  created_ = false;
  return true;
}

const AnsiString* TLogFile::Report(int index) const {
  if (index < 0 || index >= static_cast<int>(Reports.size())) return nullptr;
  return &Reports[static_cast<std::size_t>(index)];
}

int TLogFile::FindReport(const std::vector<AnsiString>& fieldNumbers, const std::vector<AnsiString>& values) const {
  int result = -1;
  std::size_t n = std::min(fieldNumbers.size(), values.size());
  for (std::size_t i = 0; i < Reports.size(); ++i) {
    const AnsiString& r = Reports[i];
    for (std::size_t j = 0; j < n; ++j) {
      TFieldSpan span;
      if (!FindFieldSpan(r, fieldNumbers[j], span)) continue;
      AnsiString stored = FoldValue(values[j], span.Colon + 1) + "\r\n";
      if (r.compare(span.Start, stored.size(), stored) == 0) {
        result = static_cast<int>(i);
        break;
      }
    }
  }
  return result;
}

AnsiString TLogFile::GetReportField(std::string_view fieldNumber, int index) const {
  const AnsiString* r = Report(index);
  TFieldSpan span;
  if (!r || !FindFieldSpan(*r, fieldNumber, span)) return {};
  return UnfoldFieldValue(std::string_view(*r).substr(span.Start, span.End - span.Start));
}

void TLogFile::SetReportField(std::string_view fieldNumber, const AnsiString& value, int index,
                              const AnsiString& caption) {
  if (!Report(index)) return;
  edited_ = true;
  AnsiString& r = Reports[static_cast<std::size_t>(index)];
  TFieldSpan span;
  if (FindFieldSpan(r, fieldNumber, span)) {
    // Only the value is replaced: the line break after it stays.
    r.replace(span.Start, span.End - span.Start, FoldValue(value, span.Colon + 1));
    if (!EndsWith(r, "\r\n\r\n\r\n")) r += kCrLf;
    return;
  }
  std::string_view number = fieldNumber;
  std::string_view group = number.substr(0, number.find('.'));
  TFieldSpan last;
  bool found = false;
  for (int i = 1; i <= 19; ++i) {
    TFieldSpan s;
    if (FindFieldSpan(r, AnsiString(group) + "." + std::to_string(i), s)) {
      last = s;
      found = true;
    }
  }
  if (!found) return;
  std::size_t width = last.Colon - (last.LineStart + 2);
  AnsiString name = AnsiString(number) + " " + caption;
  if (name.size() < width) name.append(width - name.size(), ' ');
  std::size_t colon = 2 + name.size() + 1;
  AnsiString line = "  " + name + ": " + FoldValue(value, colon) + "\r\n";
  // At the end of the group: after the line that ends before the next blank line.
  std::size_t blank = r.find("\r\n\r\n", last.LineStart);
  std::size_t at = blank == AnsiString::npos ? r.size() : blank + 2;
  r.insert(at, line);
}

// ---- Sections of a stored report ----------------------------------------------------------------

AnsiString TLogFile::GetLogVersion(int index) const {
  const AnsiString* r = Report(index);
  return r ? VersionOf(*r) : AnsiString();
}

AnsiString TLogFile::GetHeaderText(int index) const {
  const AnsiString* r = Report(index);
  if (!r) return {};
  std::size_t t = TableTop(*r);
  if (t == AnsiString::npos) return {};
  std::size_t ruleLine = LineStartOf(*r, t);
  std::size_t captionLine = ruleLine >= 2 ? LineStartOf(*r, ruleLine - 2) : 0;
  std::string_view head = std::string_view(*r).substr(0, captionLine);
  std::size_t e = head.find_last_not_of(" \r\n");
  return e == std::string_view::npos ? AnsiString() : AnsiString(head.substr(0, e + 1));
}

AnsiString TLogFile::GetCallStackText(int index) const {
  const AnsiString* r = Report(index);
  if (!r) return {};
  std::size_t t = TableTop(*r);
  if (t == AnsiString::npos) return {};
  std::size_t start = LineStartOf(*r, t);
  std::size_t end = r->find("-\r\n\r\n", t);
  if (end == AnsiString::npos) return {};
  return r->substr(start, end + 1 - start);
}

namespace {
AnsiString TableAfterCaptions(const AnsiString& r, int k) {
  std::size_t t = TableTop(r);
  if (t == AnsiString::npos) return {};
  std::size_t dash = AfterCaptions(r, t, k);
  if (dash == AnsiString::npos) return {};
  std::size_t nl = r.find(kCrLf, dash);
  if (nl == AnsiString::npos || nl + 2 >= r.size() || r[nl + 2] != '|') return {};
  std::size_t end = r.find("-\r\n\r\n", nl);
  if (end == AnsiString::npos) return {};
  return r.substr(dash, end + 1 - dash);
}
}  // namespace

AnsiString TLogFile::GetModulesText(int index) const {
  const AnsiString* r = Report(index);
  return r ? TableAfterCaptions(*r, 1) : AnsiString();
}

AnsiString TLogFile::GetProcessesText(int index) const {
  const AnsiString* r = Report(index);
  if (!r || VersionBelow(VersionOf(*r), "6.0")) return {};
  return TableAfterCaptions(*r, 2);
}

AnsiString TLogFile::GetAssemblerText(int index) const {
  const AnsiString* r = Report(index);
  if (!r || VersionBelow(VersionOf(*r), "6.0")) return {};
  std::size_t t = TableTop(*r);
  if (t == AnsiString::npos) return {};
  std::size_t dash = AfterCaptions(*r, t, 3);
  if (dash == AnsiString::npos) return {};
  std::size_t nl = r->find(kCrLf, dash);
  if (nl == AnsiString::npos) return {};
  std::size_t end = r->find("\r\n\r\n", nl);
  if (end == AnsiString::npos || end < nl + 2) return {};
  return r->substr(nl + 2, end - (nl + 2));
}

AnsiString TLogFile::GetCPUText(int index) const {
  const AnsiString* r = Report(index);
  if (!r) return {};
  std::size_t t = TableTop(*r);
  if (t == AnsiString::npos) return {};
  std::size_t start = AfterTables(*r, t, VersionBelow(VersionOf(*r), "6.0") ? 2 : 4);
  if (start == AnsiString::npos) return {};
  std::size_t first = r->find("\r\n\r\n", start);
  std::size_t second = first == AnsiString::npos ? AnsiString::npos : r->find("\r\n\r\n", first + 4);
  AnsiString text = r->substr(start, second == AnsiString::npos ? AnsiString::npos : second - start);
  if (text.find("EAX") == AnsiString::npos && text.find("RAX") == AnsiString::npos) return {};
  return text;
}

AnsiString TLogFile::GetReproduceText(int index) const {
  const AnsiString* r = Report(index);
  if (!r) return {};
  std::size_t t = TableTop(*r);
  for (int i = 0; i < 2 && t != AnsiString::npos; ++i) t = r->find("-\r\n|", t + 1);
  if (t == AnsiString::npos) return {};
  std::size_t dash = AfterCaptions(*r, t, 3);
  if (dash == AnsiString::npos) return {};
  std::size_t nl = r->find(kCrLf, dash);
  if (nl == AnsiString::npos) return {};
  std::size_t end = r->find("\r\n\r\n", nl + 2);
  if (end == AnsiString::npos || end <= nl + 2) return {};
  return r->substr(nl + 2, end - (nl + 2) - 1);
}

// ---- XML ------------------------------------------------------------------------------------

namespace logdoc {

void WriteGeneralValue(TXMLItem* line, AnsiString value) {
  if (!line) return;
  if (StartsWith(value, ".\r\n")) value.erase(0, 1);
  if (EndsWith(value, "\r\n.")) value.pop_back();
  value = ReplaceString(value, ":_", ": ");
  value = ReplaceString(value, "\n.\r", "\n\r");
  line->AddAttribute("Value", value);
}

void AddGeneral(TXMLItem& log, std::string_view header) {
  TXMLItem* general = log.AddChild("General");
  std::vector<AnsiString> lines = SplitLines(header);
  bool expectCaption = true, groupHasId = false;
  TXMLItem* group = nullptr;
  TXMLItem* pendingLine = nullptr;
  AnsiString caption, pending;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const AnsiString& raw = lines[i];
    if (expectCaption) {
      group = general->AddChild("Group");
      caption = raw.empty() ? AnsiString() : raw.substr(0, raw.size() - 1);
      groupHasId = false;
      expectCaption = false;
      ++i;  // the dash line
      continue;
    }
    AnsiString t(TrimView(raw));
    std::size_t p = t.find(": ");
    if (p == AnsiString::npos && !t.empty() && t.back() == ':') p = t.size() - 1;
    if (p == AnsiString::npos) {
      if (!t.empty()) {
        pending += "\r\n" + t;
      } else {
        WriteGeneralValue(pendingLine, pending);
        pendingLine = nullptr;
        pending.clear();
        expectCaption = true;
      }
      continue;
    }
    WriteGeneralValue(pendingLine, pending);
    std::size_t blank = t.find(' ');
    AnsiString number = t.substr(0, std::min(blank, p));
    if (!groupHasId && group) {
      group->AddAttribute("ID", number.substr(0, number.find('.')));
      group->AddAttribute("Label", caption);
      groupHasId = true;
    }
    std::size_t nameStart = std::min(number.size(), p);
    AnsiString label(TrimView(std::string_view(t).substr(nameStart, p - nameStart)));
    pending = p + 2 <= t.size() ? t.substr(p + 2) : AnsiString();
    pendingLine = group ? group->AddChild("Line") : nullptr;
    if (pendingLine) {
      pendingLine->AddAttribute("ID", number);
      pendingLine->AddAttribute("Label", label);
    }
  }
  WriteGeneralValue(pendingLine, pending);
}

void AddCallStack(TXMLItem& log, std::string_view text, bool old, const AnsiString& password) {
  TXMLItem* stack = log.AddChild("CallStack");
  TXMLItem* thread = old ? stack->AddChild("ExceptionThread") : nullptr;
  bool firstHeader = !old, afterEmpty = false;
  std::vector<AnsiString> lines = SplitLines(text);
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
    if (StartsWith(lines[i], "|-")) continue;
    std::vector<AnsiString> cells = SplitCells(lines[i]);
    if (cells.size() < 6) {
      if (cells.empty() || cells[0].empty()) {
        afterEmpty = true;
        continue;
      }
      const AnsiString& h = cells[0];
      std::size_t colon = h.find(':');
      AnsiString rest = colon == AnsiString::npos || colon + 2 > h.size() ? AnsiString() : h.substr(colon + 2);
      std::vector<AnsiString> pieces;
      SplitString(rest, ";", false, true, pieces);
      TXMLItem* element;
      if (firstHeader || !thread) {
        element = thread = stack->AddChild("ExceptionThread");
      } else if (afterEmpty) {
        element = thread = stack->AddChild("RunningThread");
      } else {
        element = thread->AddChild("CallingThread");
      }
      firstHeader = afterEmpty = false;
      element->AddAttribute("ID", AfterEquals(pieces, 0));
      element->AddAttribute("Priority", AfterEquals(pieces, 1));
      element->AddAttribute("Class", AfterEquals(pieces, 2));
      element->AddAttribute("MainThread", pieces.size() >= 4 ? "True" : "False");
      continue;
    }
    if (!thread) thread = stack->AddChild("ExceptionThread");
    firstHeader = false;
    AnsiString unit = cells[2], cls = cells[3], proc = cells[4];
    if (StartsWith(unit, "?") && unit.size() >= 2 && !password.empty()) {
      AnsiString u = DecipherName(std::string_view(unit).substr(2), password);
      if (u.find('.') == AnsiString::npos) u += unit[1] == 'p' ? kErrvaneUnitExtension : ".c";
      AnsiString pr = proc.size() > 1 ? DecipherName(std::string_view(proc).substr(1), password) : AnsiString();
      AnsiString c = cls;
      std::size_t dot = pr.find('.');
      if (dot == AnsiString::npos) {
        if (!cls.empty()) c = DecipherName(std::string_view(cls).substr(1), password);
      } else {
        c = pr.substr(0, dot);
        pr = pr.substr(dot + 1);
      }
      if (IsNameText(u) && IsNameText(c) && IsNameText(pr)) {
        unit = u;
        cls = c;
        proc = pr;
      }
    }
    if (StartsWith(proc, "@")) proc[0] = '_';
    const AnsiString& lineCell = cells[5];
    std::size_t bracket = lineCell.find('[');
    TXMLItem* row = thread->AddChild("Line");
    row->AddAttribute("Address", cells[0]);
    row->AddAttribute("Module", cells[1]);
    row->AddAttribute("Unit", unit);
    row->AddAttribute("Class", cls);
    row->AddAttribute("Procedure", proc);
    row->AddAttribute("Number", lineCell.substr(0, bracket));
    row->AddAttribute("Offset", bracket == AnsiString::npos || lineCell.size() < bracket + 2
                                    ? AnsiString()
                                    : lineCell.substr(bracket + 1, lineCell.size() - bracket - 2));
  }
}

void AddTable(TXMLItem& log, std::string_view text, bool modules) {
  TXMLItem* table = log.AddChild(modules ? "Modules" : "Processes");
  std::vector<AnsiString> lines = SplitLines(text);
  static const char* const kModule[] = {"Handle", "Name", "Description", "Version", "Size"};
  static const char* const kProcess[] = {"ID", "Name", "Description", "Version", "Memory", "Priority", "Threads", "Path"};
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
    if (StartsWith(lines[i], "|-")) continue;
    std::vector<AnsiString> cells = SplitCells(lines[i]);
    bool seven = cells.size() >= 7;
    cells.resize(std::max<std::size_t>(cells.size(), 8));
    if (modules) {
      TXMLItem* m = table->AddChild("Module");
      for (int c = 0; c < 5; ++c) m->AddAttribute(kModule[c], cells[static_cast<std::size_t>(c)]);
      if (seven) {
        m->AddAttribute("Modified", cells[5]);
        m->AddAttribute("Path", cells[6]);
      } else {
        m->AddAttribute("Path", cells[5]);
      }
    } else {
      TXMLItem* p = table->AddChild("Process");
      for (int c = 0; c < 8; ++c) p->AddAttribute(kProcess[c], cells[static_cast<std::size_t>(c)]);
    }
  }
}

std::size_t HexPrefixLength(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && std::isxdigit(static_cast<unsigned char>(line[n]))) ++n;
  return n;
}

void AddAssembler(TXMLItem& log, std::string_view text) {
  TXMLItem* asmItem = log.AddChild("Assembler");
  for (const AnsiString& raw : SplitLines(text)) {
    AnsiString line(TrimView(raw));
    TXMLItem* l = asmItem->AddChild("Line");
    std::size_t semi = line.find(';');
    if (StartsWith(line, ";")) {
      l->AddAttribute("Address", "");
      l->AddAttribute("Command", "");
      l->AddAttribute("Comment", line.substr(1));
      continue;
    }
    // The address is as wide as the build that wrote it made it.
    std::size_t w = HexPrefixLength(line);
    if (w != 16) w = 8;
    std::size_t cmd = std::min(line.size(), w + 2);
    std::size_t cmdEnd = semi == AnsiString::npos ? line.size() : std::max(semi, cmd);
    l->AddAttribute("Address", line.substr(0, w));
    l->AddAttribute("Command", line.substr(cmd, cmdEnd - cmd));
    l->AddAttribute("Comment", semi == AnsiString::npos ? AnsiString() : line.substr(semi + 1));
  }
}

AnsiString Columns(const AnsiString& line, std::size_t from, std::size_t count) {
  return from >= line.size() ? AnsiString() : line.substr(from, count);
}

void AddCPU(TXMLItem& log, std::string_view text) {
  TXMLItem* cpu = log.AddChild("CPU");
  if (TrimView(text, " \r\n").empty()) return;
  std::vector<AnsiString> lines = SplitLines(text);
  if (lines.size() < 6) return;
  // The width of a register value: 8 digits after "EAX: ", 16 after "RAX: ".
  std::size_t w = StartsWith(lines[2], "RAX: ") ? 16 : 8;
  TXMLItem* regs = cpu->AddChild("Registers");
  for (int column = 0; column < 2; ++column) {
    for (std::size_t l = 2; l <= 5; ++l) {
      std::size_t at = column == 0 ? 0 : w + 8;
      AnsiString name = Columns(lines[l], at, 3);
      AnsiString value = Columns(lines[l], at + 5, w);
      if (name.size() == 3 && TrimView(value) != "????" && !TrimView(value).empty()) regs->AddAttribute(name, value);
    }
  }
  TXMLItem* stack = cpu->AddChild("Stack");
  TXMLItem* dump = cpu->AddChild("MemoryDump");
  for (std::size_t l = 9; l < lines.size(); ++l) {
    const AnsiString& s = lines[l];
    TXMLItem* a = stack->AddChild("Line");
    a->AddAttribute("Address", Columns(s, 0, w));
    a->AddAttribute("Value", Columns(s, w + 2, w));
    TXMLItem* b = dump->AddChild("Line");
    b->AddAttribute("Address", Columns(s, 2 * w + 3, w));
    b->AddAttribute("Bytes", Columns(s, 3 * w + 5, 47));
    b->AddAttribute("Chars", Columns(s, 3 * w + 54, 16));
  }
}

}  // namespace logdoc

AnsiString TLogFile::GetReportXML(int index) const {
  const AnsiString* r = Report(index);
  if (!r) return {};
  AnsiString version = VersionOf(*r);
  bool old = VersionBelow(version, "5.0");
  AnsiString body;
  auto render = [&](TXMLItem& item) {
    for (std::size_t i = 0; i < item.Children.Count(); ++i) body += item.Children.GetItem(i)->GetXML();
  };
  TXMLItem log("Log");
  AddGeneral(log, GetHeaderText(index));
  AddCallStack(log, GetCallStackText(index), old, Password);
  AddTable(log, GetModulesText(index), true);
  AddTable(log, GetProcessesText(index), false);
  AddAssembler(log, GetAssemblerText(index));
  AddCPU(log, GetCPUText(index));
  if (old) log.AddChild("HoToReproduce")->AddAttribute("Text", GetReproduceText(index));
  render(log);
  // The version is escaped like every attribute value, so that a damaged first line
  // cannot break the document.
  AnsiString xml = AddIndent(body, "<Log Version=\"" + EscapeXMLAttribute(version) + "\">", "</Log>");
  xml.resize(xml.size() - 2);  // the caller's joining adds the last line break
  return xml;
}

AnsiString TLogFile::GetXML() const {
  AnsiString body;
  for (int i = 0; i < GetReportCount(); ++i) body += GetReportXML(i) + "\r\n";
  return AddIndent(body, "<Doc>", "</Doc>");
}

void TLogFile::SaveXML(const AnsiString& fileName) const {
  using namespace fw::os;
  AnsiString xml = GetXML();
  fw::UnicodeString wide = LogWide(fileName);
  FileHandle h = FileCreate(wide, kGenericWrite, kShareRead, Disposition::CreateAlways);
  if (h == kInvalidFile) throw fw::EFCreateError(u"Cannot create file \"" + wide + u"\".");
  std::int64_t size = static_cast<std::int64_t>(xml.size());
  bool ok = FileWriteAt(h, 0, xml.data(), size) == size;
  FileClose(h);
  if (!ok) throw fw::EWriteError(u"Error writing file \"" + wide + u"\".");
}

}  // namespace errvane
