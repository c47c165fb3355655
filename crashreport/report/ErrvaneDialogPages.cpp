/*
 * Turns a finished report text back into the content of the dialog's tabs, and builds call-stack
 * rows straight from a stack list as a second source. ParseReportSections cuts the text into
 * lines, looks up the section captions in their order, and hands each table to ParseTable and each
 * plain section to JoinLines. CallStackRows yields the same TPageRow shape with the same six
 * cells, so JumpToSourceRecordOfRow can turn a row from either source into the binary record for a
 * development environment. Nothing is kept between calls; the tab functions only map between tab
 * positions and pages by the LogSections bits.
 */
#include "crashreport/report/ErrvaneDialogPages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/report/ErrvaneLogManager.h"
#include "crashreport/report/ErrvaneReportText.h"

namespace errvane {

namespace pagesdetail {

// The views point into the given text, which must outlive them. Blank lines come out as empty
// views, but a closing line break adds none: "a\r\n" gives one line.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find("\r\n", pos);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 2;
  }
  return out;
}

std::string TrimRight(std::string_view s) {
  std::size_t b = s.size();
  while (b > 0 && s[b - 1] == ' ') --b;
  return std::string(s.substr(0, b));
}
std::string Trim(std::string_view s) {
  std::size_t a = 0;
  while (a < s.size() && s[a] == ' ') ++a;
  return TrimRight(s.substr(a));
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A table after its caption line: rule, caption row, rule, rows, rule. The caption row's
// bars give the column boundaries of every row.
std::vector<TPageRow> ParseTable(const std::vector<std::string_view>& lines, std::size_t captionLine,
                                 std::size_t columns, bool stack) {
  std::vector<TPageRow> rows;
  // Rows start at captionLine + 4, after both rules and the caption row; a text cut off before the
  // second rule has no table to read.
  if (captionLine + 3 >= lines.size()) return rows;
  std::string_view head = lines[captionLine + 2];
  std::vector<std::size_t> bars;
  for (std::size_t i = 0; i < head.size(); ++i)
    if (head[i] == '|') bars.push_back(i);
  // Six columns need seven bars; with another count the boundaries can't be relied on, so no row
  // is returned.
  if (bars.size() != columns + 1) return rows;
  for (std::size_t k = captionLine + 4; k < lines.size(); ++k) {
    std::string_view line = lines[k];
    if (line.empty() || line[0] != '|') break;
    std::string_view inner = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string_view();
    if (!inner.empty() && inner.find_first_not_of('-') == std::string_view::npos) continue;  // inner rule
    // A row counts as cells only when it is as long as the caption row and has a bar at each of
    // that row's bar positions; extra bars inside a cell don't matter.
    bool cells = line.size() == head.size();
    for (std::size_t b : bars)
      if (b >= line.size() || line[b] != '|') cells = false;
    TPageRow row;
    if (inner.find_first_not_of(' ') == std::string_view::npos) {
      row.Empty = true;
    } else if (cells) {
      // With bars at 0 and 9 the first cell is the 8 characters from 1 to 8. Only trailing spaces
      // go, so leading ones stay part of the cell.
      for (std::size_t c = 0; c < columns; ++c)
        row.Cells.push_back(TrimRight(line.substr(bars[c] + 1, bars[c + 1] - bars[c] - 1)));
    } else if (stack) {
      row.Header = true;
      row.HeaderText = Trim(inner);
    } else {
      continue;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// From the first line that equals `caption` + ":" (npos: none).
std::size_t FindCaption(const std::vector<std::string_view>& lines, const std::string& caption, std::size_t from,
                        bool prefix) {
  std::string wanted = caption + ":";
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (prefix ? lines[i].substr(0, wanted.size()) == wanted : lines[i] == wanted) return i;
  }
  return std::string_view::npos;
}

std::string JoinLines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) {
    out.append(lines[i]);
    out += "\r\n";
  }
  return out;
}

// At most 89 bytes are copied, so the last byte of a 90-byte field stays zero and ends the text.
void PutField(std::string& record, std::size_t at, std::string_view text) {
  std::size_t n = std::min<std::size_t>(text.size(), 89);
  std::memcpy(&record[at], text.data(), n);
}

// Writes the lowest byte first whatever the machine's own order: 120 in 4 bytes becomes 78 00 00
// 00 in hex.
void PutLE(std::string& record, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) record[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

}  // namespace pagesdetail

using namespace pagesdetail;

int PageOfTab(int tab, std::uint8_t logSections) {
  if (tab < 0) return dpGeneral;
  int page = tab;
  // Without the two list pages the tabs after the call stack move up by two: tab 2 then shows page
  // 4, the assembler.
  if (page > 1 && !(logSections & 0x10)) page += 2;
  if (page >= dpCount) return dpGeneral;
  return page;
}

int TabOfPage(int page, std::uint8_t logSections) {
  bool lists = (logSections & 0x10) != 0, code = (logSections & 0x20) != 0;
  switch (page) {
    case dpGeneral: return 0;
    case dpCallStack: return 1;
    case dpModules: return lists ? 2 : -1;
    case dpProcesses: return lists ? 3 : -1;
    case dpAssembler: return code ? (lists ? 4 : 2) : -1;
    case dpCPU: return code ? (lists ? 5 : 3) : -1;
    default: return -1;
  }
}

std::vector<int> TabCaptionTexts(std::uint8_t logSections) {
  std::vector<int> texts{5, 7};
  if (logSections & 0x10) texts.insert(texts.end(), {9, 11});
  if (logSections & 0x20) texts.insert(texts.end(), {13, 15});
  return texts;
}

// Only the text from the last dot counts, in upper or lower case, so "core.Bpl" gives 1; a name
// without a dot gives 0.
int ModuleImageIndex(std::string_view fileName) {
  std::size_t dot = fileName.rfind('.');
  std::string ext = dot == std::string_view::npos ? std::string() : Upper(fileName.substr(dot));
  if (ext == ".BPL" || ext == ".DPL") return 1;
  if (ext == ".EXE") return 2;
  return 0;
}

TReportSections ParseReportSections(std::string_view reportText, const TErrvaneModuleOptions& o) {
  TReportSections s;
  std::vector<std::string_view> lines = Lines(reportText);
  std::size_t npos = std::string_view::npos;
  std::size_t stack = FindCaption(lines, o.Text(8), 0, false);
  // Once a section is found, the next search starts there, so an equal line further up in the text
  // is not taken for a later caption.
  std::size_t modules = FindCaption(lines, o.Text(10), stack == npos ? 0 : stack, false);
  std::size_t processes = FindCaption(lines, o.Text(12), modules == npos ? 0 : modules, false);
  // The furthest caption found so far, so the search still starts late enough when one of the
  // sections is missing.
  std::size_t asmFrom = std::max({stack == npos ? 0 : stack, modules == npos ? 0 : modules,
                                  processes == npos ? 0 : processes});
  std::size_t assembler = FindCaption(lines, o.Text(14), asmFrom, true);
  std::size_t cpu = FindCaption(lines, o.Text(141), assembler == npos ? asmFrom : assembler, false);
  std::size_t headerEnd = stack == npos ? lines.size() : stack;
  // The header ends with its blank line before the call stack.
  while (headerEnd > 0 && lines[headerEnd - 1].empty()) --headerEnd;
  s.General = JoinLines(lines, 0, headerEnd);
  if (stack != npos) {
    s.CallStack = ParseTable(lines, stack, 6, true);
    for (TPageRow& row : s.CallStack) {
      if (row.Header) {
        std::string text = row.HeaderText;
        // The report marks the exception's thread and leaks; the page shows them plain.
        if (!text.empty() && (text[0] == '*' || text[0] == '+')) text.erase(0, 1);
        row.HeaderText = text;
        // rfind from position 0 can match only at the start, which makes it a prefix test. Text
        // 101 wins over text 99.
        if (text.rfind(o.Text(101), 0) == 0) row.ColourCode = 0;
        else if (text.rfind(o.Text(99), 0) == 0) row.ColourCode = 3;
        else row.ColourCode = 1;
      } else if (!row.Empty) {
        // Cells[5] is the line and Cells[1] the module: a known line decides the image before the
        // module does.
        if (!row.Cells[5].empty()) row.Image = 3;
        else if (row.Cells[1].empty()) row.Image = 0;
        else row.Image = ModuleImageIndex(row.Cells[1]) == 2 ? 2 : ModuleImageIndex(row.Cells[1]);
      }
    }
  }
  if (modules != npos) {
    s.Modules = ParseTable(lines, modules, 7, false);
    for (TPageRow& row : s.Modules)
      if (!row.Cells.empty()) row.Image = ModuleImageIndex(row.Cells[1]);
  }
  if (processes != npos) {
    s.Processes = ParseTable(lines, processes, 8, false);
    for (TPageRow& row : s.Processes) row.Image = 2;
  }
  if (assembler != npos) s.Assembler = JoinLines(lines, assembler, cpu == npos ? lines.size() : cpu);
  if (cpu != npos) s.CPU = JoinLines(lines, cpu, lines.size());
  return s;
}

std::vector<TPageRow> CallStackRows(const TErrvaneStackList& stack, std::uint32_t shownKinds,
                                    const TErrvaneModuleOptions& o,
                                    const std::function<TReportThreadFacts(std::uint32_t)>& threadFacts,
                                    std::uint32_t mainThreadId) {
  std::vector<TPageRow> rows;
  // Points to the last entry that was shown; entries that are filtered out neither start nor split
  // a group.
  const TErrvaneStackEntry* previous = nullptr;
  bool firstGroup = true;
  for (std::size_t i = 0; i < stack.Count(); ++i) {
    const TErrvaneStackEntry* e = stack.GetItem(i);
    // The test on Kind comes first so that the shift stays small. Each kind has one mask bit: kind
    // 2 is shown when the mask contains 4.
    if (!e || e->Kind > 7 || !(shownKinds & (1u << e->Kind))) continue;
    const std::uint8_t moduleKind = e->Module ? e->Module->ModuleKind : 0;
    if (moduleKind == 1 && e->Kind == kEntryUnit) continue;
    if (!previous || e->ThreadId != previous->ThreadId || e->StackTag != previous->StackTag || e->IsExplicit) {
      if (e->StackTag != 0 && !firstGroup) {
        TPageRow empty;
        empty.Empty = true;
        rows.push_back(empty);
      }
      TPageRow header;
      header.Header = true;
      header.HeaderText = FormatStackGroupLine(*e, false, o, threadFacts, mainThreadId);
      // An explicit first address with stack tag 1 gives 3, the code that ParseReportSections sets
      // for headers starting with text 99.
      header.ColourCode = e->StackTag + 2 * (e->IsExplicit ? 1 : 0);
      rows.push_back(std::move(header));
      firstGroup = false;
    }
    previous = e;
    TPageRow row;
    std::string module;
    if (e->Kind != 0 && e->Module) {
      module = e->Module->FileName;
      std::size_t slash = module.find_last_of("\\/");
      if (slash != std::string::npos) module.erase(0, slash + 1);
    }
    std::string line = e->Line != 0 ? std::to_string(e->Line) + "[" + std::to_string(e->LineInProc) + "]" : "";
    char address[24];
    std::snprintf(address, sizeof address, "%0*llX", kReportAddressDigits,
                  static_cast<unsigned long long>(e->CodeAddress));
    row.Cells = {address, module, e->UnitText, e->ClassText, e->ProcText, line};
    if (e->Kind == kEntryLine) row.Image = 3;
    else if (moduleKind == 1) row.Image = 2;
    else if (moduleKind == 2) row.Image = 1;
    else if (moduleKind == 0 || moduleKind == 3) row.Image = 0;
    else row.Image = 3;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string JumpToSourceRecordOfRow(const TPageRow& row, const std::function<double(std::uintptr_t)>& buildDateAt) {
  std::int32_t line = 0, offset = -1;
  if (row.Header || row.Cells.size() < 6 || !ParseStackLineCell(row.Cells[5], line, offset)) return {};
  std::uintptr_t address = 0;
  for (char ch : Trim(row.Cells[0])) {
    int digit = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                : std::isxdigit(static_cast<unsigned char>(ch)) ? std::toupper(static_cast<unsigned char>(ch)) - 'A' + 10
                                                                : -1;
    // Reading ends at the first character that is no hex digit; "1A" gives 1 * 16 + 10 = 26.
    if (digit < 0) break;
    address = address * 16 + static_cast<std::uintptr_t>(digit);
  }
  double buildDate = buildDateAt ? buildDateAt(address) : 0.0;
  return BuildJumpToSourceRecord(row.Cells[2], row.Cells[3], row.Cells[4], line, offset, buildDate);
}

bool ParseStackLineCell(std::string_view cell, std::int32_t& line, std::int32_t& offset) {
  std::string text = Trim(cell);
  if (text.empty()) return false;
  std::size_t i = 0;
  std::int64_t value = 0;
  // The limit in the loop keeps the 64-bit value from overflowing on a long run of digits: eleven
  // nines stop after ten and are then cut to 2147483647.
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 0x7FFFFFFF)
    value = value * 10 + (text[i++] - '0');
  if (i == 0) return false;
  line = static_cast<std::int32_t>(std::min<std::int64_t>(value, 0x7FFFFFFF));
  offset = -1;
  std::size_t open = text.find('[');
  if (open != std::string::npos) {
    std::int64_t v = 0;
    std::size_t k = open + 1, start = k;
    while (k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])) && v < 0x7FFFFFFF) v = v * 10 + (text[k++] - '0');
    if (k > start) offset = static_cast<std::int32_t>(std::min<std::int64_t>(v, 0x7FFFFFFF));
  }
  return true;
}

std::string BuildJumpToSourceRecord(std::string_view unitName, std::string_view className,
                                    std::string_view procName, std::int32_t line, std::int32_t offset,
                                    double buildDate) {
  // Three 90-byte name fields start at 90, 180 and 270, followed by the line at 360, the offset at
  // 364 and the date at 368 to 375. The first 90 bytes and the unused rest of each name field stay
  // zero.
  std::string record(376, '\0');
  PutField(record, 90, unitName);
  PutField(record, 180, className);
  PutField(record, 270, procName);
  PutLE(record, 360, static_cast<std::uint32_t>(line), 4);
  PutLE(record, 364, static_cast<std::uint32_t>(offset), 4);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &buildDate, sizeof bits);
  PutLE(record, 368, bits, 8);
  return record;
}

}  // namespace errvane
