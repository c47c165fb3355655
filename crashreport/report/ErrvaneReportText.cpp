/*
 * Turns an exception and the state of the process and computer into the fixed-layout text of a bug
 * report. CollectReportInput reads the live sources into one TErrvaneReportInput, and
 * BuildReportText then joins the header, call stack, tables, assembler listing and processor
 * section from it. The input borrows the options and the stack and reads thread facts and memory
 * through callbacks while the text is built, so these must still be alive then. Further sections
 * are inserted by offset after the header, which works because Header is kept equal to the
 * beginning of ReportText. The typed e-mail address is shared state under its own lock.
 */
#include "crashreport/report/ErrvaneReportText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/os/Os.h"
#include "framework/rtl/SysUtils.h"

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/intercept/ErrvaneUtils.h"
#include "crashreport/report/ErrvaneAssembler.h"
#include "crashreport/report/ErrvaneLogManager.h"

namespace errvane {

// Reads a thread's priority from its handle; false when it cannot be read.
bool ReadThreadPriority(void* handle, std::int32_t& priority);

namespace reporttext {

constexpr int kDigits = kReportAddressDigits;
// The reporter runs outside the development environment.
constexpr bool kIDEMode = false;

// Item flags lie eight to an element, lowest bit first: n = 20 tests bit 4 of element 2. There is
// no range check, and the highest number used here, 46, needs six elements.
bool Bit(const TErrvaneModuleOptions& o, int n) { return (o.ShownReportItems[static_cast<std::size_t>(n / 8)] >> (n % 8)) & 1; }

// Pads with leading zeros to at least `digits`, so 0x1F with 8 digits gives "0000001F"; a longer
// value is not cut to that width. The buffer takes 39 characters and the terminator, so `digits`
// must stay below 40.
AnsiString Hex(std::uint64_t v, int digits) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// Cuts after the last slash of either kind. A name without a slash comes back whole, and a path
// ending in one gives an empty name.
AnsiString BaseName(const AnsiString& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

// A table row: each cell after a "|", cut to its column (a cell never runs into the
// next), padded with blanks.
void AppendTableRow(AnsiString& buffer, const std::vector<AnsiString>& texts, const std::vector<std::size_t>& widths) {
  // Both vectors are read by the same index, so widths needs at least as many entries as texts.
  // With a width of 4, "ab" becomes "|ab  " and "abcdef" becomes "|abcd".
  for (std::size_t i = 0; i < texts.size(); ++i) {
    buffer += '|';
    buffer += texts[i].substr(0, widths[i]);
    if (texts[i].size() < widths[i]) buffer.append(widths[i] - texts[i].size(), ' ');
  }
  buffer += "|\r\n";
}

AnsiString CaptionRow(const std::vector<AnsiString>& captions, const std::vector<std::size_t>& widths) {
  AnsiString row;
  AppendTableRow(row, captions, widths);
  // Takes off the CR LF that AppendTableRow wrote, because TableHead adds its own line end.
  row.resize(row.size() - 2);
  return row;
}

// One bar before each column and one to close the row: widths 8 and 4 give 12 + 3 = 15. The CR LF
// is not counted, which is why the reserve sizes use w + 2.
std::size_t RowWidth(const std::vector<std::size_t>& widths) {
  std::size_t w = widths.size() + 1;
  for (std::size_t x : widths) w += x;
  return w;
}

// A table's captions are the option texts first..last; each column starts as wide as its caption.
std::vector<AnsiString> TableCaptions(const TErrvaneModuleOptions& o, int first, int last) {
  std::vector<AnsiString> captions;
  for (int t = first; t <= last; ++t) captions.push_back(o.Text(t));
  return captions;
}

std::vector<std::size_t> CaptionWidths(const std::vector<AnsiString>& captions) {
  std::vector<std::size_t> widths;
  for (const AnsiString& c : captions) widths.push_back(c.size());
  return widths;
}

// The title, the top rule, the caption row and the rule under it.
AnsiString TableHead(const AnsiString& title, const std::vector<AnsiString>& captions,
                     const std::vector<std::size_t>& widths) {
  AnsiString rule(RowWidth(widths), '-');
  return title + ":\r\n" + rule + "\r\n" + CaptionRow(captions, widths) + "\r\n" + rule + "\r\n";
}

// A table of one row per cell list, closed by a rule and a blank line.
AnsiString PlainTable(const AnsiString& title, const std::vector<AnsiString>& captions,
                      const std::vector<std::size_t>& widths, const std::vector<std::vector<AnsiString>>& cells) {
  std::size_t w = RowWidth(widths);
  AnsiString rows;
  rows.reserve((w + 2) * cells.size());
  for (const auto& c : cells) AppendTableRow(rows, c, widths);
  return TableHead(title, captions, widths) + rows + AnsiString(w, '-') + "\r\n\r\n";
}

// The order must match the Registers array, since CpuPart pairs name i with value i. The index
// must be 0 to 7.
AnsiString RegisterName(int i) {
  static const char* const k32[] = {"EAX", "EDI", "EBX", "ESI", "ECX", "ESP", "EDX", "EIP"};
  static const char* const k64[] = {"RAX", "RDI", "RBX", "RSI", "RCX", "RSP", "RDX", "RIP"};
  return kDigits == 16 ? k64[i] : k32[i];
}

// Works in two passes: the first picks the entries and fills their cells so that the final column
// widths are known, the second writes the rows with a header line before each group. The rules and
// group lines depend on the full width, so nothing can be written before the first pass ends.
AnsiString CallStackPart(const TErrvaneReportInput& in) {
  const TErrvaneModuleOptions& o = *in.Options;
  std::vector<AnsiString> captions = TableCaptions(o, 92, 97);
  std::vector<std::size_t> widths = CaptionWidths(captions);
  // The address column is left out of the widening loop below, so it gets room for a whole address
  // here, even under a short caption.
  widths[0] = std::max<std::size_t>(widths[0], kDigits);

  std::uint32_t kinds = GetCallStackFlags(o.StackOptions);
  std::vector<const TErrvaneStackEntry*> listed;
  if (in.Stack)
    for (std::size_t i = 0; i < in.Stack->Count(); ++i) {
      const TErrvaneStackEntry* e = in.Stack->GetItem(i);
      // Bit n of the mask admits entries of kind n, so kind 3 needs the value 8. The test against
      // 7 comes first and keeps larger kinds from reaching the shift.
      if (e->Kind <= 7 && (kinds & (1u << e->Kind))) listed.push_back(e);
    }
  std::vector<std::vector<AnsiString>> cells;
  cells.reserve(listed.size());
  for (const TErrvaneStackEntry* e : listed) {
    std::vector<AnsiString> c(6);
    c[0] = Hex(e->CodeAddress, kDigits);
    // The module cell stays blank for kind 0 and for an entry without a module.
    if (e->Kind != 0 && e->Module) c[1] = BaseName(e->Module->FileName);
    // Names are cleaned like every table cell, so that a reader splits the row right.
    c[2] = CleanTableCell(e->UnitText);
    c[3] = CleanTableCell(e->ClassText);
    c[4] = CleanTableCell(e->ProcText);
    if (e->Line != 0) c[5] = std::to_string(e->Line) + "[" + std::to_string(e->LineInProc) + "]";
    // Widening each column to its longest cell means that AppendTableRow has nothing to cut.
    for (std::size_t k = 1; k < 6; ++k) widths[k] = std::max(widths[k], c[k].size());
    cells.push_back(std::move(c));
  }
  std::size_t w = RowWidth(widths);
  AnsiString rule(w, '-');
  AnsiString innerRule = "|" + AnsiString(w - 2, '-') + "|\r\n";
  AnsiString out = TableHead(o.Text(8), captions, widths);
  AnsiString rows;
  // An entry can take up to five lines: inner rule, blank line, group line, inner rule and its own
  // row.
  rows.reserve((w + 2) * (listed.size() * 5 + 8));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const TErrvaneStackEntry* e = listed[i];
    // The comparison is with the previous listed entry, so entries dropped by the kind filter do
    // not count. An entry with IsExplicit equal to 1 opens a group even when thread and tag are
    // unchanged.
    bool group = i == 0 || e->ThreadId != listed[i - 1]->ThreadId || e->StackTag != listed[i - 1]->StackTag ||
                 e->IsExplicit == 1;
    if (group) {
      if (i > 0) {
        rows += innerRule;
        if (e->StackTag != 0) rows += "|" + AnsiString(w - 2, ' ') + "|\r\n";
      }
      AnsiString line = e->IsLeakEntry ? FormatLeakLine(*e, true, o)
                                       : FormatThreadLine(*e, true, o, in.ThreadFacts, in.MainThreadId);
      // Cut as well as padded to the inner width, because the group line plays no part in the
      // column widths and a long one would push the closing bar out.
      rows += "|" + PadRight(line.substr(0, w - 2), w - 2) + "|\r\n";
      rows += innerRule;
    }
    AppendTableRow(rows, cells[i], widths);
  }
  return out + rows + rule + "\r\n\r\n";
}

// The handle cell is left empty while the rows are gathered and filled in afterwards, zero-padded
// to the whole column. If the caption is 10 wide, handle 0x400000 shows as "0000400000" in a
// 32-bit build.
AnsiString ModulesPart(const TErrvaneReportInput& in) {
  const TErrvaneModuleOptions& o = *in.Options;
  std::vector<AnsiString> captions = TableCaptions(o, 126, 132);
  std::vector<std::size_t> widths = CaptionWidths(captions);
  widths[0] = std::max<std::size_t>(widths[0], kDigits);
  std::vector<std::vector<AnsiString>> cells;
  for (const TReportModuleRow& m : in.Modules) {
    cells.push_back({AnsiString(), CleanTableCell(BaseName(m.FileName)), CleanTableCell(m.Description),
                     CleanTableCell(m.Version), std::to_string(m.Size),
                     FormatReportDate(m.Modified, in.TimeSeparator), CleanTableCell(GetFileFolder(m.FileName))});
    for (std::size_t k = 1; k < 7; ++k) widths[k] = std::max(widths[k], cells.back()[k].size());
  }
  // Relies on cells having one row per module in the same order as in.Modules.
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i][0] = Hex(in.Modules[i].Handle, static_cast<int>(widths[0]));
  return PlainTable(o.Text(10), captions, widths, cells);
}

// All eight columns, the process id included, are sized from their contents, as there is no
// fixed-width address here.
AnsiString ProcessesPart(const TErrvaneReportInput& in) {
  const TErrvaneModuleOptions& o = *in.Options;
  std::vector<AnsiString> captions = TableCaptions(o, 133, 140);
  std::vector<std::size_t> widths = CaptionWidths(captions);
  std::vector<std::vector<AnsiString>> cells;
  for (const TErrvaneProcessInfo& p : in.Processes) {
    cells.push_back({std::to_string(p.ProcessId), CleanTableCell(BaseName(p.Path)), CleanTableCell(p.Description),
                     CleanTableCell(p.Version), std::to_string(p.Memory), GetPriorityClassName(p.PriorityClass),
                     GetThreadCountText(p.Threads), CleanTableCell(GetFileFolder(p.Path))});
    for (std::size_t k = 0; k < 8; ++k) widths[k] = std::max(widths[k], cells.back()[k].size());
  }
  return PlainTable(o.Text(12), captions, widths, cells);
}

AnsiString CpuPart(const TErrvaneReportInput& in) {
  const TErrvaneModuleOptions& o = *in.Options;
  AnsiString regs[kReportRegisterCount];
  for (int i = 0; i < kReportRegisterCount; ++i)
    regs[i] = in.HasRegisters ? Hex(in.Registers[i], kDigits) : PadRight("????", kDigits);
  // The rule is as long as one register line: two names with ": " (5 each), two values and three
  // blanks, which is 29 for 8 digits.
  AnsiString out = o.Text(141) + ":\r\n" + AnsiString(2 * kDigits + 13, '-') + "\r\n";
  for (int i = 0; i < kReportRegisterCount; i += 2)
    out += RegisterName(i) + ": " + regs[i] + "   " + RegisterName(i + 1) + ": " + regs[i + 1] + "\r\n";
  // For 8 digits the first rule is 18 long, an address, ": " and a stack word. The second is 75:
  // an address, ": ", 48 for the bytes, a blank and 16 characters. StackDumpCaption pads to 21,
  // the first rule plus the gap, so the second caption starts above the second rule.
  out += "\r\n" + StackDumpCaption(o) + o.Text(143) + ":\r\n" + AnsiString(2 * kDigits + 2, '-') + "   " +
         AnsiString(kDigits + 67, '-') + "\r\n";
  if (in.ReadMemory) out += FormatMemoryDump(in.StackPointer, in.ExceptionAddress, in.ReadMemory);
  return out;
}

}  // namespace reporttext

using namespace reporttext;

// Each replaced character gives exactly one "?", so the length stays the same: "a|b" becomes
// "a?b". A bar or line break left in a cell would look like the end of a column or row.
AnsiString CleanTableCell(std::string_view text) {
  AnsiString out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '|') c = '?';
  return out;
}

// Never shortens: a text already wider than the column comes back whole, so a caller that needs an
// exact width has to cut it first.
AnsiString PadRight(std::string_view text, std::size_t width) {
  AnsiString out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// The rule is one longer than the caption so that it also covers the colon.
AnsiString EmptySectionText(const AnsiString& caption) {
  return caption + ":\r\n" + AnsiString(caption.size() + 1, '-') + "\r\n\r\n";
}

// Tag 0 selects text 101; otherwise an explicit entry gets text 99, with "*" in front when marked,
// and the rest get text 100. The entry's comment, if there is one, always closes the line in
// brackets.
AnsiString FormatThreadLine(const TErrvaneStackEntry& e, bool marked, const TErrvaneModuleOptions& o,
                            const std::function<TReportThreadFacts(std::uint32_t)>& threadFacts,
                            std::uint32_t mainThreadId) {
  AnsiString line;
  if (e.StackTag == 0) line = o.Text(101) + ": ";
  else if (e.IsExplicit) line = (marked ? "*" : "") + o.Text(99) + ": ";
  else line = o.Text(100) + ": ";
  AnsiString comment = e.EntryComment.empty() ? AnsiString() : " (" + e.EntryComment + ")";
  if (!(marked || !kIDEMode)) return line + comment;
  TReportThreadFacts facts;
  if (threadFacts) facts = threadFacts(e.ThreadId);
  AnsiString priority = !facts.Registered || facts.Priority == kPriorityUnknown ? AnsiString("??")
                                                                               : std::to_string(facts.Priority);
  // The id is shown as a signed number with negatives replaced by 0, so an id of 0x80000000 or
  // above appears as 0.
  auto id = static_cast<std::int32_t>(e.ThreadId);
  line += o.Text(102) + "=" + std::to_string(id < 0 ? 0 : id) + "; " + o.Text(103) + "=" + priority;
  // A marked line keeps the class field even when the name is empty; an unmarked one drops it.
  if (marked || !facts.ClassName.empty()) line += "; " + o.Text(104) + "=" + facts.ClassName;
  if (e.ThreadId == mainThreadId) line += "; [" + o.Text(98) + "]";
  return line + comment;
}

// The type name "Data" is replaced by option text 106, while other type names appear as they are.
AnsiString FormatLeakLine(const TErrvaneStackEntry& e, bool marked, const TErrvaneModuleOptions& o) {
  AnsiString type = e.LeakTypeName == "Data" ? o.Text(106) : e.LeakTypeName;
  return (marked ? "+" : "") + o.Text(105) + ": " + o.Text(107) + "=" + type + "; " + o.Text(108) + "=" +
         std::to_string(e.LeakTotalSize) + "; " + o.Text(109) + "=" + std::to_string(e.LeakCount);
}

AnsiString FormatStackGroupLine(const TErrvaneStackEntry& e, bool marked, const TErrvaneModuleOptions& o,
                                const std::function<TReportThreadFacts(std::uint32_t)>& threadFacts,
                                std::uint32_t mainThreadId) {
  return e.IsLeakEntry ? FormatLeakLine(e, marked, o) : FormatThreadLine(e, marked, o, threadFacts, mainThreadId);
}

// A missing registry or an unknown thread gives the default facts, with Registered false. The
// facts are copied out inside the callback, so the record is not touched after UpdateThread
// returns.
TReportThreadFacts RegisteredThreadFacts(std::uint32_t id) {
  TReportThreadFacts f;
  TErrvaneThreadsList* registry = ThreadRegistry();
  if (!registry) return f;
  registry->UpdateThread(id, [&](TErrvaneThreadRecord* r) {
    if (!r) return;
    f.Registered = true;
    if (r->Priority == kPriorityUnknown) {
      std::int32_t read = 0;
      // A priority that was read is stored in the record, so later calls need not read it again.
      // After a failed read it stays unknown and the next call tries again.
      if (r->Handle && ReadThreadPriority(r->Handle, read)) r->Priority = read;
    }
    f.Priority = r->Priority;
    if (r->ThreadObject) f.ClassName = ClassNameOf(r->ThreadObject);
  });
  return f;
}

AnsiString StackDumpCaption(const TErrvaneModuleOptions& o) { return PadRight(o.Text(142) + ":", 2 * kDigits + 5); }

AnsiString FormatMemoryDump(std::uintptr_t stackPointer, std::uintptr_t address,
                            const std::function<bool(std::uintptr_t, void*, std::size_t)>& read) {
  constexpr std::size_t kWord = sizeof(std::uintptr_t);
  std::uintptr_t stack[16];
  std::uint8_t bytes[256];
  // All or nothing: 16 stack words and 256 bytes at the address must both be readable, otherwise
  // the dump is empty rather than partly filled.
  if (!read || !read(stackPointer, stack, sizeof stack) || !read(address, bytes, sizeof bytes)) return {};
  AnsiString out;
  out.reserve(16 * (3 * kDigits + 72));
  for (int i = 0; i < 16; ++i) {
    // The two halves advance at different steps, the stack by one word and the memory by 16 bytes.
    // In a 32-bit build row 2 shows the stack at +8 and the memory at +32.
    out += Hex(stackPointer + kWord * static_cast<std::size_t>(i), kDigits) + ": " + Hex(stack[i], kDigits) + " " +
           Hex(address + 16u * static_cast<std::size_t>(i), kDigits) + ": ";
    for (int k = 0; k < 16; ++k) out += Hex(bytes[16 * i + k], 2) + " ";
    out += ' ';
    for (int k = 0; k < 16; ++k) {
      std::uint8_t b = bytes[16 * i + k];
      // Bytes outside 32 to 126 become dots, since a raw CR or LF would break the row.
      out += b < 32 || b > 126 ? '.' : static_cast<char>(b);
    }
    out += "\r\n";
  }
  return out;
}

// Groups and items are added in the order in which they appear. The e-mail must stay the third
// item of the third group, because InsertUserEmail finds it by the number 3.3.
AnsiString BuildReportHeader(const TErrvaneModuleOptions& o, const TReportHeaderFacts& f) {
  TLogItem li(0);
  auto group = [&](int text) { li.AddGroup(o.Text(text)); };
  auto item = [&](int text, const AnsiString& value, bool shown) { li.AddItem(o.Text(text), value, shown); };
  group(37);
  item(38, f.StartDate, Bit(o, 0));
  item(39, f.NameDescription, Bit(o, 1));
  item(40, f.Version, Bit(o, 2));
  item(41, f.Parameters, Bit(o, 3));
  item(42, f.CompilationDate, Bit(o, 4));
  item(43, f.UpTime, Bit(o, 5));
  group(44);
  item(45, f.ExceptionDate, Bit(o, 6));
  item(46, f.Address, Bit(o, 7));
  item(47, f.ModuleName, Bit(o, 8));
  item(48, f.ModuleVersion, Bit(o, 9));
  item(49, f.Type, Bit(o, 10));
  item(50, f.Message, Bit(o, 11));
  item(51, f.BugId, Bit(o, 12));
  item(52, "1", Bit(o, 13));
  item(53, "New", Bit(o, 14));
  item(54, "", Bit(o, 15));
  group(55);
  item(56, f.UserId, Bit(o, 16));
  item(57, f.UserName, Bit(o, 17));
  item(58, f.Email, Bit(o, 18));
  // The flag numbers do not follow the line order here: company is bit 20 and the privileges after
  // it are bit 19.
  item(59, f.Company, Bit(o, 20));
  item(60, f.Privileges, Bit(o, 19));
  group(61);
  // The four control fields need both their own flag and a GUI host.
  item(62, f.FormClass, Bit(o, 21) && f.GuiHost);
  item(63, f.FormText, Bit(o, 22) && f.GuiHost);
  item(64, f.ControlClass, Bit(o, 23) && f.GuiHost);
  item(65, f.ControlText, Bit(o, 24) && f.GuiHost);
  group(66);
  item(67, f.ComputerName, Bit(o, 25));
  item(68, f.TotalMemory, Bit(o, 26));
  item(69, f.FreeMemory, Bit(o, 27));
  item(70, f.TotalDisk, Bit(o, 28));
  item(71, f.FreeDisk, Bit(o, 29));
  item(72, f.SystemUpTime, Bit(o, 30));
  item(73, f.Processor, Bit(o, 31));
  item(74, f.DisplayMode, Bit(o, 32));
  item(75, f.DisplayDPI, Bit(o, 33));
  item(76, f.VideoCard, Bit(o, 34));
  item(77, f.Printer, Bit(o, 35));
  group(78);
  item(79, f.OsType, Bit(o, 36));
  item(80, f.Build, Bit(o, 37));
  item(81, f.Update, Bit(o, 38));
  item(82, f.Language, Bit(o, 39));
  item(83, f.Charset, Bit(o, 40));
  group(84);
  item(85, f.Network.IP, Bit(o, 41));
  item(86, f.Network.Mask, Bit(o, 42));
  item(87, f.Network.Gateway, Bit(o, 43));
  item(88, f.Network.DNS1, Bit(o, 44));
  item(89, f.Network.DNS2, Bit(o, 45));
  item(90, f.Network.DHCP, Bit(o, 46));
  return AnsiString(kReportFirstLine) + "\r\n\r\n" + li.GetText();
}

TErrvaneReportParts BuildReportText(const TErrvaneReportInput& in) {
  TErrvaneReportParts p;
  const TErrvaneModuleOptions& o = *in.Options;
  p.DialogIntro = o.Text(4) + "\r\n\r\n";
  p.Header = BuildReportHeader(o, in.Header);
  p.StackPart = CallStackPart(in);
  // This one bit governs both the module and the process table. When it is clear, both still leave
  // their caption and rule in the text.
  if (o.LogSections & 0x10)
    p.StackPart += ModulesPart(in) + ProcessesPart(in);
  else
    p.StackPart += EmptySectionText(o.Text(10)) + EmptySectionText(o.Text(12));
  // A section without listing (switched off, or an address whose code cannot be read)
  // still has its caption, so that the log reader finds the processor section after it.
  AnsiString emptyCaption = AssemblerCaptionText(o.Text(14), 0);
  if (o.LogSections & 0x20) {
    p.AssemblerBody = in.AssemblerBody;
    // The given caption is used when there is also a listing to go under it.
    p.AssemblerCaption = in.AssemblerBody.empty() || in.AssemblerCaption.empty() ? emptyCaption : in.AssemblerCaption;
    p.CPUPart = CpuPart(in);
  } else {
    p.AssemblerCaption = emptyCaption;
    p.CPUPart = EmptySectionText(o.Text(141));
  }
  // The CR LF directly after the header is what InsertSection skips when it works out where to
  // insert.
  p.ReportText = p.Header + "\r\n" + p.StackPart + p.AssemblerCaption + "\r\n" + p.AssemblerBody + "\r\n" + p.CPUPart;
  return p;
}

namespace reporttext {
// With a header of 1000 characters, a section of 200 goes in at 1002 and Header grows to the first
// 1202 characters, again followed by CR LF. The next section therefore lands at 1204, after this
// one, so sections keep the order of the calls. The other parts are left unchanged.
void InsertSection(TErrvaneReportParts& parts, const TLogItem& li) {
  AnsiString shaped = li.GetText();
  // The limit keeps the position inside the text, as insert throws for a position past the end.
  std::size_t at = std::min(parts.Header.size() + 2, parts.ReportText.size());
  parts.ReportText.insert(at, shaped + "\r\n");
  parts.Header = parts.ReportText.substr(0, at + shaped.size());
}
}  // namespace reporttext

void InsertReportTextSection(TErrvaneReportParts& parts, int firstGroup, const AnsiString& caption,
                             const AnsiString& text) {
  if (text.empty()) return;
  TLogItem li(firstGroup);
  li.AddGroup(caption);
  li.AddItem("", text, true);
  InsertSection(parts, li);
}

void InsertReportValuesSection(TErrvaneReportParts& parts, int firstGroup, const AnsiString& caption,
                               const std::vector<std::pair<AnsiString, AnsiString>>& values) {
  if (values.empty()) return;
  TLogItem li(firstGroup);
  li.AddGroup(caption);
  for (const auto& [name, value] : values) li.AddItem(TrimText(name), TrimText(value), true);
  InsertSection(parts, li);
}

AnsiString InsertUserEmail(const AnsiString& reportText, const AnsiString& address) {
  // The leading line break and two blanks tie the match to the start of a line, so "3.3" inside
  // some value is not taken for the field. Without such a line the text comes back unchanged.
  std::size_t at = reportText.find("\r\n  3.3 ");
  if (at == AnsiString::npos) return reportText;
  // Both searches start past the line break that belongs to the match; otherwise the line would
  // seem to end at once.
  std::size_t lineEnd = reportText.find("\r\n", at + 2);
  std::size_t colon = reportText.find(": ", at + 2);
  // A ": " found beyond the line end belongs to another field, so nothing is replaced in that
  // case.
  if (colon == AnsiString::npos || (lineEnd != AnsiString::npos && colon > lineEnd)) return reportText;
  std::size_t start = colon + 2;
  std::size_t end = lineEnd == AnsiString::npos ? reportText.size() : lineEnd;
  AnsiString out = reportText;
  // The old value is replaced up to the line end. An empty one has start equal to end, which makes
  // this a plain insertion.
  out.replace(start, end - start, address);
  return out;
}

// ---- The live report ----------------------------------------------------------------------

namespace reporttext {
// Guards gTypedEmail; both accessors take it, and the getter makes its copy while holding it.
std::mutex gEmailLock;
AnsiString gTypedEmail;
}  // namespace reporttext

void SetTypedEmailAddress(const AnsiString& address) {
  std::lock_guard<std::mutex> g(gEmailLock);
  gTypedEmail = address;
}

AnsiString GetTypedEmailAddress() {
  std::lock_guard<std::mutex> g(gEmailLock);
  return gTypedEmail;
}

// The result keeps pointers to the options and the stack, not copies. Module and process rows are
// copied, so they stay valid after their lists are unlocked.
TErrvaneReportInput CollectReportInput(const TErrvaneModuleOptions& o, const TReportExceptionFacts& x) {
  TErrvaneReportInput in;
  in.Options = &o;
  TReportHeaderFacts& h = in.Header;
  // The program's own file stands in when the reporter's module is not found; the disk texts are
  // later taken for this file.
  AnsiString reporterFile = GetExeFileName();
  double buildDate = 0;
  AnsiString exceptModule, exceptDescription, exceptVersion, avModule;
  {
    TErrvaneModulesList& list = ModuleRegistry();
    list.Lock();
    // An exception raised in here must not leave the module list locked. It is swallowed, and the
    // report goes on with the facts gathered so far.
    try {
      if (TErrvaneModuleInfo* m = FindModuleInfo(x.ReporterModule)) {
        buildDate = m->BuildDate;
        reporterFile = m->FileName;
      }
      if (x.Address)
        if (TErrvaneModuleInfo* m = FindModuleInfoAt(reinterpret_cast<const void*>(x.Address))) {
          exceptModule = BaseName(m->FileName);
          GetFileVersionStrings(m->FileName, exceptDescription, exceptVersion);
          avModule = BaseName(ExpandLongFileName(m->FileName));
        }
      for (std::size_t i = 0; i < list.Count(); ++i) {
        const TErrvaneModuleInfo* m = list.GetItem(i);
        TReportModuleRow row;
        row.Handle = m->Handle;
        row.FileName = m->FileName;
        row.Description = m->Description;
        row.Version = m->Version;
        row.Size = m->FileSize;
        // A date of 0 in the registry means none is known there, so the file itself is asked.
        row.Modified = m->FileDate != 0 ? m->FileDate : GetFileModifiedDate(m->FileName);
        in.Modules.push_back(std::move(row));
      }
    } catch (...) {
    }
    list.Unlock();
  }
  h.StartDate = FormatRFC822Date(x.StartTime);
  h.NameDescription = GetApplicationNameText();
  h.Version = GetExeVersion();
  h.Parameters = GetCommandLineParameters();
  // The offset is in hours and dates count in days, hence the division: two hours add about 0.083.
  // A build date of 0 leaves the field empty.
  if (buildDate != 0) h.CompilationDate = FormatRFC822Date(buildDate + GetUTCOffsetHours() / 24.0);
  h.UpTime = FormatDuration(x.ExceptionTime - x.StartTime);
  h.ExceptionDate = FormatRFC822Date(x.ExceptionTime);
  h.Address = x.Address ? ReportAddressText(x.Address) : AnsiString();
  exceptDescription = TrimText(exceptDescription);
  // Gives for example "sample.dll - (Sample library)", or the bare file name when there is no
  // description.
  h.ModuleName = exceptDescription.empty() ? exceptModule : exceptModule + " - (" + exceptDescription + ")";
  h.ModuleVersion = exceptVersion;
  h.Type = x.ObjectValid && !x.ClassName.empty() ? x.ClassName : AnsiString(kUnknownExceptionType);
  AnsiString message = x.ObjectValid && !x.Message.empty() ? x.Message : AnsiString(kUnknownErrorMessage);
  // For an access violation the text is composed from the address, module and target, and replaces
  // the object's own message.
  if (x.ObjectValid && x.AccessViolation) message = AccessViolationText(x.Address, avModule, x.AccessKind, x.Target);
  h.Message = CompleteMessage(message);
  h.BugId = x.BugId;
  h.UserId = GetLogonUserName();
  h.UserName = GetRegisteredOwner();
  h.Email = GetTypedEmailAddress();
  h.Company = GetRegisteredOrganization();
  h.Privileges = GetPrivilegesText();
  h.GuiHost = x.GuiHost;
  if (x.GuiHost) {
    h.FormClass = GetForegroundClassName();
    h.FormText = GetForegroundWindowText();
    h.ControlClass = x.ControlClass;
    h.ControlText = FoldControlChars(x.ControlText);
  }
  h.ComputerName = GetComputerNameText();
  h.TotalMemory = GetTotalMemoryText();
  h.FreeMemory = GetFreeMemoryText();
  h.TotalDisk = GetTotalDiskText(reporterFile);
  h.FreeDisk = GetFreeDiskText(reporterFile);
  h.SystemUpTime = GetSystemUpTimeText();
  h.Processor = GetProcessorText();
  h.DisplayMode = GetDisplayModeText();
  h.DisplayDPI = GetDisplayDPIText();
  h.VideoCard = GetVideoCardText();
  h.Printer = GetPrinterText();
  h.OsType = GetWindowsVersionText();
  h.Build = GetBuildNumberText();
  h.Update = GetServicePackText();
  h.Language = GetLanguageText();
  h.Charset = GetCharsetText();
  h.Network = GetNetworkTexts();

  in.Stack = x.Stack;
  in.MainThreadId = MainThreadId.load();
  in.ThreadFacts = &RegisteredThreadFacts;
  // The process list is copied under the same flag that makes BuildReportText show it, so no work
  // is done for a table that is left out.
  if (o.LogSections & 0x10) {
    TErrvaneProcessesList& list = ProcessList();
    list.Lock();
    for (std::size_t i = 0; i < list.Count(); ++i) in.Processes.push_back(*list.GetItem(i));
    list.Unlock();
  }
  in.HasRegisters = x.HasRegisters;
  std::copy(std::begin(x.Registers), std::end(x.Registers), std::begin(in.Registers));
  in.StackPointer = x.StackPointer;
  in.ExceptionAddress = x.Address;
  in.ReadMemory = [](std::uintptr_t a, void* buf, std::size_t n) {
    return SafeRead(reinterpret_cast<const void*>(a), buf, n);
  };
  // The listing is made now, and its caption comes back through the last argument; the memory
  // dump, by contrast, is read while the text is built.
  if (o.LogSections & 0x20) in.AssemblerBody = BuildAssemblerSection(x.Address, o.Text(14), in.AssemblerCaption);
  fw::TFormatSettings fs;
  fw::os::GetLocaleFormatSettings(fs);
  // The separator is stored as a single char, so one of 128 or above falls back to a colon.
  in.TimeSeparator = fs.TimeSeparator < 128 ? static_cast<char>(fs.TimeSeparator) : ':';
  return in;
}

}  // namespace errvane
