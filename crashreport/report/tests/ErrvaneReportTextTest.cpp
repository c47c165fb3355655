// The report text, the numbered header builder, the report log file and its XML form,
// built from fixed facts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/DateUtils.h"

#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/report/ErrvaneAssembler.h"
#include "crashreport/report/ErrvaneLogManager.h"
#include "crashreport/report/ErrvaneProcesses.h"
#include "crashreport/report/tests/ErrvaneDialogTestReport.h"
#include "crashreport/report/ErrvaneReportText.h"
#include "crashreport/report/ErrvaneSystemFacts.h"
#include "crashreport/report/ErrvaneXMLBuilder.h"

using namespace errvane;

namespace {

// Address width in hex digits. Expected texts are computed from it, or picked with W == 16 against
// eight-digit literals, so the same tests hold for 64-bit and 32-bit builds.
constexpr int W = kReportAddressDigits;

// Splits at CRLF pairs and leaves a lone line feed inside its line. A final CRLF adds no empty
// element, while a blank line in the middle does: "a\r\n\r\nb" gives "a", "", "b". The tests below
// address rows by index and depend on that. For an unterminated tail, pos ends beyond the text,
// which stops the loop.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find("\r\n", pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 2;
  }
  return out;
}

// ---- Numbered header builder ------------------------------------------------------------

TEST(ErrvaneLogItemTest, GroupsItemsAndShaping) {
  // Numbering starts one above the value passed in, so the first group here is 1. Hidden items and
  // dropped groups still use up their numbers: "Start Date" takes 1.1, which leaves Name at 1.2,
  // and the empty second group leaves User at 3.
  TLogItem li(0);
  li.AddGroup("Application");
  li.AddItem("Start Date", "Mon", false);
  li.AddItem("Name", "Tool.exe", true);
  li.AddGroup("Empty");
  li.AddItem("X", "y", false);
  li.AddGroup("User");
  // One value covers the shaping rules: ": " inside it is stored as ":_", an empty line becomes
  // ".", the lone line feed becomes a full line break, and later lines are indented 18 columns to
  // stand under the value.
  li.AddItem("Privileges", "A: on\r\n\r\n Steps:\nlast", true);
  li.AddItem("ID", "bob", true);
  li.AddGroup("Last");
  // The rule under a caption is as long as the group's widest line. "  1.2 Name: Tool.exe" has 20
  // characters. In User the widest is the folded " Steps:" line, 18 columns of indent plus 7
  // characters, hence 25. Captions are padded to the longest one in their group, so "ID" grows to
  // the width of "Privileges".
  EXPECT_EQ(li.GetText(),
            "Application:\r\n"
            "--------------------\r\n"
            "  1.2 Name: Tool.exe\r\n"
            "\r\n"
            "User:\r\n"
            "-------------------------\r\n"
            "  3.1 Privileges: A:_on\r\n"
            "                  .\r\n"
            "                   Steps:\r\n"
            "                  last\r\n"
            "  3.2 ID        : bob\r\n");
}

// A group caption starts at the left margin and has its single colon at the end. An inner colon, a
// leading space or an empty string each rule a line out.
TEST(ErrvaneLogItemTest, CaptionsAndLineBreaks) {
  EXPECT_TRUE(IsGroupCaptionLine("User:"));
  EXPECT_FALSE(IsGroupCaptionLine("Caption: with colon:"));
  EXPECT_FALSE(IsGroupCaptionLine("  Steps:"));
  EXPECT_FALSE(IsGroupCaptionLine(""));
  EXPECT_EQ(NormalizeLineBreaks("a\rb\nc\r\nd"), "a\r\nb\r\nc\r\nd");
  // A line feed that is the very first character is left as it stands, unlike the ones inside the
  // text.
  EXPECT_EQ(NormalizeLineBreaks("\nx"), "\nx");
  EXPECT_FALSE(HasLoneLineBreak("a\r\nb"));
  // A caption holding ":" is not shaped: its group stays even when empty.
  TLogItem li(7);
  // Starting from 7, the first group gets number 8, which GroupNo confirms. With no item to
  // measure, the rule shrinks to one dash.
  li.AddGroup("A:B");
  EXPECT_EQ(li.GetText(), "A:B:\r\n-\r\n");
  EXPECT_EQ(li.GroupNo, 8);
}

// ---- System facts texts -------------------------------------------------------------------

TEST(ErrvaneSystemFactsTest, DurationsDatesAndSizes) {
  // Durations are fractions of a day. Units that are zero are left out except the seconds, which
  // close the text even at 0, and both 0 and 1 take the singular: 1.5 days gives "1 day, 12 hours,
  // 0 second" with no minutes.
  struct {
    double days;
    const char* text;
  } durations[] = {
      {0, "0 second"},
      {61.0 / 86400, "1 minute, 1 second"},
      {1.5, "1 day, 12 hours, 0 second"},
      {2, "2 days, 0 second"},
      {(3600 + 120 + 2) / 86400.0, "1 hour, 2 minutes, 2 seconds"},
  };
  for (const auto& d : durations) EXPECT_EQ(FormatDuration(d.days), d.text) << d.days;
  double date = fw::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  // The offset is given in whole hours and merely appended as a signed four-digit zone. The clock
  // time stays 14:07:09 for +5, -10 and 0 alike.
  EXPECT_EQ(FormatRFC822DateHours(date, 5), "Tue, 5 Mar 2024 14:07:09 +0500");
  EXPECT_EQ(FormatRFC822DateHours(date, -10), "Tue, 5 Mar 2024 14:07:09 -1000");
  EXPECT_EQ(FormatRFC822DateHours(date, 0), "Tue, 5 Mar 2024 14:07:09 +0000");
  // The character passed in separates the parts of the time; the date keeps its dashes.
  EXPECT_EQ(FormatReportDate(date, '.'), "2024-03-05 14.07.09");
  EXPECT_EQ(FormatMegabytes(3 * 1048576 + 524288), "4 Mb");  // a half to the even neighbour
  EXPECT_EQ(FormatMegabytes(2 * 1048576 + 524288), "2 Mb");
  EXPECT_EQ(FormatGigabytes(5ull << 30, ','), "5 Gb");
  // Half a gigabyte on top of five shows one decimal after the given separator, while the exact
  // five above shows none.
  EXPECT_EQ(FormatGigabytes((5ull << 30) + (1ull << 29), ','), "5,5 Gb");
  // Folding turns a whole run of control characters into one space, so CR, LF and tab together
  // leave a single one. The replacing variant below keeps the line break and changes just the tab.
  EXPECT_EQ(FoldControlChars("a\r\n\tb\x01"), "a b ");
  EXPECT_EQ(ReplaceControlChars("a\r\n\tb"), "a\r\n b");
  EXPECT_EQ(CompleteMessage("Failed"), "Failed.");
  EXPECT_EQ(CompleteMessage("Done."), "Done.");
}

// The report rebuilds an access violation's message with the same access word as the
// exception's own message: a jump to address 0 is an execution, not a write.
TEST(ErrvaneSystemFactsTest, AccessViolationTextNamesEachKindOfAccess) {
  // Addresses are padded to the full width, so 0x401000 reads "00401000" with eight digits and
  // gets eight more zeros with sixteen.
  const std::string zero(W, '0');
  const std::string code = std::string(W - 6, '0') + "401000";
  struct {
    // The access kinds are those Windows stores in an access violation's exception information: 0
    // for a read, 1 for a write, 8 for an attempt to execute.
    std::uintptr_t kind;
    const char* module;
    std::string text;
  } cases[] = {
      {0, "", "Access violation at address " + code + ". Read of address " + zero},
      {1, "", "Access violation at address " + code + ". Write of address " + zero},
      {8, "", "Access violation at address " + code + ". Execution of address " + zero},
      {8, "Tool.exe", "Access violation at address " + code + " in module 'Tool.exe'. Execution of address " + zero},
      {1, "Tool.exe", "Access violation at address " + code + " in module 'Tool.exe'. Write of address " + zero},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AccessViolationText(0x401000, c.module, c.kind, 0), c.text) << c.kind << " " << c.module;
  EXPECT_EQ(ReportAddressText(0x401000), code);
}

// The program name is cut off and the rest returned with its outer blanks trimmed but its inner
// ones kept, so "/a  b" retains both spaces. Quotes around a parameter survive. An unclosed quote
// makes the whole line the program name, which leaves no parameters.
TEST(ErrvaneSystemFactsTest, CommandLineParameters) {
  struct {
    const char* line;
    const char* params;
  } cases[] = {
      {"\"C:\\Program Files\\Tool.exe\" /a  b ", "/a  b"},
      {"Tool.exe /x", "/x"},
      {"a.exe", ""},
      {"..\\t.exe \"q r\"", "\"q r\""},
      {"   ", ""},
      {"\"unclosed quote", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineParameters(c.line), c.params) << c.line;
}

TEST(ErrvaneSystemFactsTest, WindowsProcessorNetworkTexts) {
  // One object serves all the rows, so each row has to set every field it depends on. The build
  // number check after the loop changes just the platform and the build and keeps the rest of the
  // last row.
  TWindowsVersionFacts v;
  struct {
    std::uint32_t platform, major, minor;
    const char* sp;
    bool workstation, wow;
    const char* text;
  } versions[] = {
      {1, 4, 0, "B", true, false, "Microsoft Windows 95 OSR 2"},
      {1, 4, 10, " A ", true, false, "Microsoft Windows 98 SE"},
      {1, 4, 90, "", true, false, "Microsoft Windows ME"},
      {2, 5, 2, "", false, false, "Microsoft Windows 2003"},
      {2, 6, 1, "", true, true, "Microsoft Windows 7 (64 bit)"},
      {2, 10, 0, "", true, false, "Microsoft Windows 10.0"},
  };
  for (const auto& c : versions) {
    v.PlatformId = c.platform;
    v.Major = c.major;
    v.Minor = c.minor;
    v.ServicePack = c.sp;
    v.Workstation = c.workstation;
    v.Wow64 = c.wow;
    EXPECT_EQ(WindowsVersionText(v), c.text);
  }
  v.PlatformId = 1;
  // On platform 1 the low 16 bits alone hold the build: 0x0A2B is 2603, and the 0x0400 above it
  // must not show up in the text.
  v.Build = 0x04000A2B;
  EXPECT_EQ(BuildNumberText(v), "2603");
  EXPECT_EQ(ProcessorText("", "", "x86 Family 6"), "Unknown processor");
  // A name made of blanks counts as absent, so the vendor and the identifier take its place. With
  // the vendor empty as well, the line above yields the unknown text, even though an identifier
  // was given.
  EXPECT_EQ(ProcessorText(" ", "GenuineIntel", "x86"), "GenuineIntel - x86");
  EXPECT_EQ(VideoCardText(" Card ", "1.2", 64u << 20), "Card (driver 1.2 - RAM 64 MB)");
  EXPECT_EQ(PrivilegeLine("SeDebugPrivilege", true), "SeDebugPrivilege                - ON\r\n");

  TAdapterFacts a, b;
  a.Ip = "10.0.0.2";
  a.Dns = {"10.0.0.1"};
  b.Dhcp = true;
  b.Ip = "192.168.1.5";
  b.DnsRead = false;
  TNetworkTexts t = NetworkTexts({a, b});
  EXPECT_EQ(t.IP, "10.0.0.2 - 192.168.1.5");
  // Each adapter's word as the report has always written it: "OFF             - " and
  // "ON              - " (18 characters), the last " - " cut.
  EXPECT_EQ(t.DHCP, "OFF             - ON" + std::string(13, ' '));
  EXPECT_EQ(t.DNS1, "10.0.0.1 - 000.000.000.000");
  EXPECT_EQ(t.DNS2, "000.000.000.000 - 000.000.000.000");
}

TEST(ErrvaneProcessesTest, FileAndNumberTexts) {
  EXPECT_EQ(GetFileFolder("C:\\Tool.exe"), "C:\\");
  EXPECT_EQ(GetFileFolder("C:\\Apps\\Tool.exe"), "C:\\Apps");
  EXPECT_EQ(GetFileFolder("\\??\\C:\\W\\x.sys"), "C:\\W");
  EXPECT_EQ(GetFileFolder("bare.exe"), "");
  // Parts after the second are reduced to "x"; a version of two parts is left as it is.
  EXPECT_EQ(ShortVersionText("6.1.0.4"), "6.1.x");
  EXPECT_EQ(ShortVersionText("6.1"), "6.1");
  EXPECT_EQ(FormatKilobytes(0), "");
  // 1536 bytes are 1.5 Kb and round to 2. Zero, on the line above, gives an empty text, not "0
  // Kb".
  EXPECT_EQ(FormatKilobytes(1536), "2 Kb");
  EXPECT_EQ(GetThreadCountText(0), "??");
  EXPECT_EQ(GetPriorityClassName(32768), "Above-Normal");
  EXPECT_EQ(GetPriorityClassName(7), "");
  struct {
    int base;
    std::uint32_t cls;
  } bases[] = {{0, 0}, {4, 64}, {6, 16384}, {8, 32}, {10, 32768}, {13, 128}, {24, 256}};
  for (const auto& c : bases) EXPECT_EQ(PriorityClassOfBase(c.base), c.cls) << c.base;
}

// ---- The report text ------------------------------------------------------------------------

// A report made of fixed facts: three entries of two threads, two modules, two processes, a
// memory dump of local buffers.
struct ReportFixture {
  TErrvaneModuleOptions Options{"Tool.exe"};
  TErrvaneModuleInfo Module;
  TErrvaneStackList Stack;
  // The sizes match the processor section, which prints sixteen rows: one stack word per row and
  // 16 code bytes per row, together 256.
  std::uintptr_t StackWords[16];
  std::uint8_t Code[256];
  // Holds pointers and raw addresses into the other members of this object. The fixture therefore
  // has to outlive every use of Input, and a copy of it would still point into the original.
  TErrvaneReportInput Input;

  ReportFixture() {
    Options.SetDefaults();
    // With this mask the module and process tables are filled and the registers are printed. A
    // mask of 0, set in a later test, leaves these sections with their captions alone.
    Options.SetLogSections(0x31);
    Module.FileName = "C:\\Apps\\Tool.exe";
    auto add = [&](std::uint32_t thread, std::uint8_t tag, std::uint8_t isExplicit, std::uintptr_t address,
                   const char* unit, const char* proc, int line) {
      dialogtest::AddLineEntry(Stack, Module, thread, tag, isExplicit, address, unit, proc, line);
    };
    // The cast drops the upper half on a 32-bit build, so the same entry prints as 76543210 there
    // and as FEDCBA9876543210 on a 64-bit one.
    add(100, 1, 1, static_cast<std::uintptr_t>(0xFEDCBA9876543210ull), "Main.cpp", "Run", 42);
    add(100, 1, 0, 0x401000, "Main.cpp", "Start", 7);
    // The "|" in the procedure name is the table's own column separator. It is here to show that
    // cell cleaning keeps the row whole.
    add(200, 1, 0, 0x402000, "Work.cpp", "Loop|x", 0);
    // Words and bytes carry their own index, so a value read from the printed dump tells which row
    // and column it came from.
    for (int i = 0; i < 16; ++i) StackWords[i] = 0x1000u + static_cast<unsigned>(i);
    for (int i = 0; i < 256; ++i) Code[i] = static_cast<std::uint8_t>(i);

    Input.Options = &Options;
    TReportHeaderFacts& h = Input.Header;
    h.StartDate = "Tue, 5 Mar 2024 14:07:09 +0100";
    h.NameDescription = "Tool.exe - (Tool)";
    h.Version = "1.2.3.4";
    h.Message = "Bad thing.";
    h.Type = "EBad";
    h.BugId = "ABCD";
    // The second privilege contains ": " on a continuation line, the pair the header writes as
    // ":_" and the log file turns back when it is read.
    h.Privileges = "SeA - ON\r\nSeB: x\r\n";
    h.GuiHost = false;
    h.Network.IP = "10.0.0.2";
    Input.Stack = &Stack;
    Input.MainThreadId = 100;
    Input.ThreadFacts = [](std::uint32_t id) {
      TReportThreadFacts f;
      f.Registered = id == 100;
      f.Priority = 2;
      return f;
    };
    TReportModuleRow m;
    // Needs more than 32 bits, so a 64-bit build has to print the upper half as well; a 32-bit
    // build is left with 12340000.
    m.Handle = static_cast<std::uintptr_t>(0x7FF612340000ull);
    m.FileName = "C:\\Apps\\Tool.exe";
    m.Description = "Tool|desc";
    m.Version = "1.2.3.4";
    // Five times 4 GB, or 21474836480 bytes. A size cut to 32 bits would print as 0, and so would
    // the process memory of 6 << 32 below.
    m.Size = 5ull << 32;
    m.Modified = fw::EncodeDateTime(2024, 1, 2, 3, 4, 5, 0);
    Input.Modules = {m};
    TErrvaneProcessInfo p;
    p.ProcessId = 8;
    p.Path = "C:\\Windows\\explorer.exe";
    p.PriorityClass = 32;
    p.Memory = 6ull << 32;
    Input.Processes = {p};
    Input.HasRegisters = true;
    // Values follow the printed order, left to right and then down: RAX gets A0, RDI beside it A1,
    // and RBX on the next line A2.
    for (int i = 0; i < kReportRegisterCount; ++i) Input.Registers[i] = static_cast<std::uintptr_t>(0xA0 + i);
    Input.StackPointer = reinterpret_cast<std::uintptr_t>(StackWords);
    Input.ExceptionAddress = reinterpret_cast<std::uintptr_t>(Code);
    // Copies straight from this process and reports success for whatever address it is given, so
    // the stack pointer and the exception address must point at the arrays above.
    Input.ReadMemory = [](std::uintptr_t a, void* buf, std::size_t n) {
      std::memcpy(buf, reinterpret_cast<const void*>(a), n);
      return true;
    };
    // The listing is supplied as finished text, which keeps the report tests independent of the
    // disassembler. That one has its own tests at the end.
    Input.AssemblerCaption = "Assembler Information:\r\n------------------------";
    Input.AssemblerBody = "00401000  push    ebp  ; <-- EXCEPTION\r\n";
  }
};

TEST(ErrvaneReportTextTest, HeaderGroupsNumbersAndHiddenFields) {
  ReportFixture f;
  auto items = f.Options.ShownReportItems;
  // Items are bits counted from byte 0, so bit 12 is bit 4 of byte 1, the mask 0x10.
  items[1] &= ~0x10;  // bit 12: the bug identifier hidden
  f.Options.SetShownReportItems(items);
  AnsiString header = BuildReportHeader(f.Options, f.Input.Header);
  std::vector<std::string> lines = Lines(header);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Errvane 6.1.04");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Application:");
  // Hiding 2.7 leaves a gap and does not renumber: Count stays 2.8. Log lookups go by these
  // numbers, so they have to mean the same field whatever is hidden.
  EXPECT_NE(header.find("\r\n  2.8 Count         : 1\r\n"), std::string::npos) << header;
  EXPECT_EQ(header.find("  2.7 "), std::string::npos);
  // An empty value still gets its line. The longer number "2.10" takes one space from the
  // caption's padding, which keeps the colon in the same column as for 2.8.
  EXPECT_NE(header.find("  2.10 Note         : \r\n"), std::string::npos);
  // A console or web host has no active-controls group at all.
  EXPECT_EQ(header.find("Active Controls"), std::string::npos);
  // The privileges fold under the value column.
  EXPECT_NE(header.find("  3.5 Privileges: SeA - ON\r\n                  SeB:_x\r\n"), std::string::npos) << header;
}

TEST(ErrvaneReportTextTest, TablesAndProcessorSection) {
  ReportFixture f;
  TErrvaneReportParts p = BuildReportText(f.Input);
  EXPECT_EQ(p.DialogIntro, f.Options.Text(4) + "\r\n\r\n");
  const std::string& t = p.ReportText;
  // The report opens with the header part, and the call stack follows after one blank line.
  EXPECT_EQ(t.find(p.Header + "\r\nCall Stack Information:\r\n"), 0u);
  std::vector<std::string> stack = Lines(p.StackPart);
  // Caption row, then the groups: the exception thread, then the running one after an
  // empty row.
  std::string addr0 = std::string(W == 16 ? "FEDCBA9876543210" : "76543210");
  // Row 1 is the table's ruled line and sets the width that the rows below are measured against.
  // Row 2 holds the captions, 4 the exception thread, 6 its first entry, 10 the running thread and
  // 12 that thread's entry.
  std::size_t width = stack[1].size();
  EXPECT_EQ(stack[2].rfind("|Address" + std::string(W - 7, ' ') + "|Module  |Unit    |", 0), 0u) << stack[2];
  // A group line spans the whole table. The star and "Exception" mark the thread that failed, and
  // "[Main]" appears because its ID equals MainThreadId.
  EXPECT_EQ(stack[4], "|" + PadRight("*Exception Thread: ID=100; Priority=2; Class=; [Main]", width - 2) + "|");
  EXPECT_EQ(stack[5], "|" + std::string(width - 2, '-') + "|");
  EXPECT_EQ(stack[6].rfind("|" + addr0 + "|Tool.exe|Main.cpp|", 0), 0u) << stack[6];
  // The source line comes first, with the offset inside the procedure in brackets. The XML test
  // reads the same pair back as Number and Offset.
  EXPECT_NE(stack[6].find("|42[3]|"), std::string::npos);
  EXPECT_EQ(stack[9], "|" + std::string(width - 2, ' ') + "|");
  EXPECT_EQ(stack[10], "|" + PadRight("Running Thread: ID=200; Priority=??; Class=", width - 2) + "|");
  for (std::size_t i = 1; i < stack.size() && !stack[i].empty(); ++i) EXPECT_EQ(stack[i].size(), width) << stack[i];
  // A procedure cell holding "|" is cleaned like every cell and never breaks its row.
  EXPECT_NE(stack[12].find("|Loop?x"), std::string::npos) << stack[12];

  // Modules: the handle as wide as its column, sizes and memory over 4 GB in full, cells
  // cleaned.
  AnsiString handle = W == 16 ? "00007FF612340000" : "12340000";
  // Columns are as wide as their longest cell or their caption: "Tool?desc" gets two blanks to
  // reach the 11 letters of "Description".
  EXPECT_NE(t.find("|" + handle + "|Tool.exe|Tool?desc  |1.2.3.4|21474836480|2024-01-02 03:04:05|C:\\Apps|"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("|8 |explorer.exe|           |       |25769803776|Normal  |??     |C:\\Windows|"), std::string::npos)
      << t;

  std::vector<std::string> cpu = Lines(p.CPUPart);
  // Nine rows come before the dump, from the section caption to the rule under "Stack:" and
  // "Memory Dump:", then sixteen dump rows: 25 together.
  ASSERT_EQ(cpu.size(), 25u);
  std::string ax = W == 16 ? "RAX: 00000000000000A0   RDI: 00000000000000A1" : "EAX: 000000A0   EDI: 000000A1";
  EXPECT_EQ(cpu[2], ax);
  EXPECT_EQ(cpu[1].size(), cpu[2].size());
  EXPECT_EQ(cpu[7], PadRight("Stack:", 2 * W + 5) + "Memory Dump:");
  EXPECT_EQ(cpu[8], std::string(2 * W + 2, '-') + "   " + std::string(W + 67, '-'));
  EXPECT_EQ(cpu[9].size(), static_cast<std::size_t>(3 * W + 70));
  // In a dump row the hex bytes start at 3W + 5. Sixteen of them at three characters fill 48, one
  // more column follows, the characters begin at 3W + 54, and their 16 places end the row at 3W +
  // 70.
  EXPECT_EQ(cpu[9].substr(3 * W + 5, 12), "00 01 02 03 ");
  // Row 11 is the third dump row, so it shows stack word 2, which is 0x1002. It stands after the
  // word's address and two separating characters.
  EXPECT_EQ(cpu[11].substr(W + 2, W), (W == 16 ? "0000000000001002" : "00001002"));
  // Row 13 is the fifth dump row and starts at byte 4 * 16 = 0x40, the code of "@".
  EXPECT_EQ(cpu[13].substr(3 * W + 54, 16), "@ABCDEFGHIJKLMNO");
  EXPECT_EQ(t.substr(t.size() - p.CPUPart.size()), p.CPUPart);
}

TEST(ErrvaneReportTextTest, SectionsSwitchedOffAndUnreadableCode) {
  ReportFixture f;
  f.Input.AssemblerBody.clear();
  f.Input.AssemblerCaption.clear();
  f.Input.HasRegisters = false;
  // A null stack is accepted: the table is then printed with its captions and rules and without a
  // row.
  f.Input.Stack = nullptr;
  TErrvaneReportParts p = BuildReportText(f.Input);
  // No listing: the caption of a section without listing still stands before the CPU part.
  EXPECT_NE(p.ReportText.find("Assembler Information:\r\n----------------------\r\n\r\nRegisters:\r\n"),
            std::string::npos);
  // A run of four line breaks is what the log tests below put between two reports, so empty
  // sections must not create one inside a report.
  EXPECT_EQ(p.ReportText.find("\r\n\r\n\r\n\r\n"), std::string::npos);
  EXPECT_NE(p.CPUPart.find(W == 16 ? "RAX: ????               RDI: ????            " : "EAX: ????       EDI: ????    "),
            std::string::npos)
      << p.CPUPart;
  std::vector<std::string> stack = Lines(p.StackPart);
  EXPECT_EQ(stack[1], stack[3]);
  EXPECT_EQ(stack[3], stack[4]);
  EXPECT_EQ(stack[5], "");

  // Takes effect without touching Input, because Input.Options points at these options. Each
  // caption stays with a rule of its own length, such as 20 dashes under "Modules Information:",
  // and an empty body.
  f.Options.SetLogSections(0);
  p = BuildReportText(f.Input);
  EXPECT_NE(p.ReportText.find("Modules Information:\r\n" + std::string(20, '-') + "\r\n\r\nProcesses Information:\r\n" +
                              std::string(22, '-') + "\r\n\r\nAssembler Information:\r\n" + std::string(22, '-') +
                              "\r\n\r\nRegisters:\r\n----------\r\n\r\n"),
            std::string::npos)
      << p.ReportText;
}

// A leak's group line names its type, its total size and its count, each under its own
// caption; the stored type name "Data" shows as the options' text for it.
TEST(ErrvaneReportTextTest, LeakLinesNameTypeTotalSizeAndCount) {
  ReportFixture f;
  struct {
    const char* type;
    std::size_t size;
    std::int32_t count;
    bool marked;
    const char* line;
  } cases[] = {
      {"Data", 48, 2, true, "+Memory Leak: Type=Data; Total size=48; Count=2"},
      {"TLeakedThing", 1000, 7, false, "Memory Leak: Type=TLeakedThing; Total size=1000; Count=7"},
      {"Data", 1, 300, false, "Memory Leak: Type=Daten; Total size=1; Count=300"},
  };
  for (const auto& c : cases) {
    TErrvaneModuleOptions& o = f.Options;
    // Resets the options in every round, so a text replaced for one case cannot carry over into
    // the next.
    o.SetDefaults();
    // The expected line itself decides whether the text is replaced. Text 106 is what the stored
    // type name "Data" is shown as; "TLeakedThing" above passes through unchanged.
    if (std::string(c.line).find("Daten") != std::string::npos) o.SetText(106, "Daten");
    TErrvaneStackEntry e;
    e.IsLeakEntry = 1;
    e.LeakTypeName = c.type;
    e.LeakTotalSize = c.size;
    e.LeakCount = c.count;
    EXPECT_EQ(FormatLeakLine(e, c.marked, o), c.line);
  }
  // In the report the leak's entries stand under that line.
  f.Options.SetDefaults();
  // SetDefaults has just reset the options the fixture prepared, so the section mask has to be set
  // again before a report is built.
  f.Options.SetLogSections(0x31);
  TErrvaneStackList leaks;
  // Two entries with the same leak facts form one group, and the first is the explicit one. The
  // list takes over each entry, but Module remains a plain pointer into the fixture, which has to
  // live as long as the list.
  for (std::uintptr_t address : {0x401000u, 0x402000u}) {
    auto e = std::make_unique<TErrvaneStackEntry>();
    e->Kind = kEntryLine;
    e->Module = &f.Module;
    e->CodeAddress = address;
    e->UnitText = "Main.cpp";
    e->ProcText = "Allocate";
    e->Line = 12;
    e->IsLeakEntry = 1;
    e->IsExplicit = address == 0x401000u;
    e->LeakTypeName = "Data";
    e->LeakTotalSize = 48;
    e->LeakCount = 2;
    leaks.Add(std::move(e));
  }
  // The input merely borrows the list, so leaks must stay alive until the report is built.
  f.Input.Stack = &leaks;
  std::vector<std::string> stack = Lines(BuildReportText(f.Input).StackPart);
  ASSERT_GE(stack.size(), 7u);
  EXPECT_EQ(stack[4].rfind("|+Memory Leak: Type=Data; Total size=48; Count=2 ", 0), 0u) << stack[4];
}

TEST(ErrvaneReportTextTest, InsertedSectionsAndEmail) {
  ReportFixture f;
  TErrvaneReportParts p = BuildReportText(f.Input);
  std::string stackPart = "\r\nCall Stack Information:";
  // The number passed is that of the last group already there, so the new section becomes 8. Both
  // calls pass 7, and Request is numbered 8.1 too: the caller has to raise the number if it wants
  // distinct groups. Names and values are trimmed before the names are padded to a common width.
  InsertReportValuesSection(p, 7, "Custom Information", {{" Key ", " v "}, {"Other", "w"}});
  InsertReportTextSection(p, 7, "Request", "1. open\r\n2. click");
  // An empty text inserts no section, not even a caption: in the expected text the call stack
  // follows directly after Request.
  InsertReportTextSection(p, 7, "Nothing", "");
  // Sections go in just before the call stack, so later calls land after earlier ones. The rules
  // again follow the widest line: "  8.1 Key  : v" has 14 characters, and the folded "2. click"
  // line has 8 + 8 = 16.
  EXPECT_NE(p.ReportText.find("\r\n\r\nCustom Information:\r\n" + std::string(14, '-') + "\r\n  8.1 Key  : v\r\n  8.2 Other: w\r\n\r\n" +
                              "Request:\r\n" + std::string(16, '-') + "\r\n  8.1 : 1. open\r\n        2. click\r\n" +
                              stackPart),
            std::string::npos)
      << p.ReportText;
  // The inserts extend the header part together with the full text, so the two still agree
  // afterwards.
  EXPECT_EQ(p.ReportText.find(p.Header + "\r\nCall Stack Information:"), 0u);

  // The address is filled into the existing 3.3 line, and Company on 3.4 keeps its place.
  AnsiString withMail = InsertUserEmail(p.ReportText, "me@x.org");
  EXPECT_NE(withMail.find("  3.3 Email     : me@x.org\r\n  3.4 Company"), std::string::npos) << withMail;
}

// ---- The report log file -----------------------------------------------------------------------

std::string MakeReport(const std::string& bugId, const std::string& message = "Bad thing.") {
  ReportFixture f;
  f.Input.Header.BugId = bugId;
  f.Input.Header.Message = message;
  return BuildReportText(f.Input).ReportText;
}

// The process ID in the name keeps test processes running at the same time from sharing a file.
std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("errvane_rep_") + std::to_string(::getpid()) + name))
      .string();
}

TEST(ErrvaneLogFileTest, AppendKeepReadBackAndCount) {
  std::string path = TempPath("log.qvr");
  // A file left from an earlier run with the same process ID would be loaded and spoil the count
  // of zero below.
  std::filesystem::remove(path);
  {
    TLogFile log(path, false);
    EXPECT_EQ(log.GetReportCount(), 0);
    // The second argument limits how many reports are kept. Adding the fourth drops the oldest,
    // 0001, so index 0 then holds 0002, and the loop below expects i + 2.
    for (const char* id : {"0001", "0002", "0003", "0004"}) log.AddReport(MakeReport(id), 3);
    EXPECT_EQ(log.GetReportCount(), 3);
    log.Save();
  }
  TLogFile log(path, false);
  ASSERT_EQ(log.GetReportCount(), 3);
  for (int i = 0; i < 3; ++i) {
    // Every stored report, the later ones too, begins with its version line.
    EXPECT_EQ(log.GetLogVersion(i), "6.1.04") << i;
    EXPECT_EQ(log.GetReportField("2.7", i), "000" + std::to_string(i + 2));
  }
  // Field numbers and wanted values are parallel lists. The result is the report's index, 1 for
  // 0003 among 0002, 0003 and 0004, or -1 when nothing matches.
  EXPECT_EQ(log.FindReport({"2.7"}, {"0003"}), 1);
  EXPECT_EQ(log.FindReport({"2.7"}, {"0005"}), -1);
  EXPECT_EQ(log.GetReportField("2.6", 0), "Bad thing.");
  EXPECT_EQ(log.GetReportField("2.10", 0), "");
  // Reading undoes the shaping of the header: the indent of the folded line goes and ":_" becomes
  // ": " again. An unknown number, checked next, gives an empty text.
  EXPECT_EQ(log.GetReportField("3.5", 0), "SeA - ON\r\nSeB: x");
  EXPECT_EQ(log.GetReportField("9.9", 0), "");

  // Counting a repetition replaces the value only: the next line stays its own.
  log.SetReportField("2.8", "2", 1, "Count");
  EXPECT_EQ(log.GetReportField("2.8", 1), "2");
  EXPECT_EQ(log.GetReportField("2.9", 1), "New");
  EXPECT_NE(log.Reports[1].find("  2.8 Count         : 2\r\n  2.9 Status"), std::string::npos);
  // A missing field is added at the end of its group with its caption.
  log.SetReportField("7.7", "extra", 1, "Extra");
  EXPECT_NE(log.Reports[1].find("  7.6 DHCP      : \r\n  7.7 Extra     : extra\r\n\r\n"), std::string::npos)
      << log.Reports[1];
  log.Save();
  // A second object reads the saved file, so the changes are checked as stored text and not as
  // state in memory. Report 2 was not edited and must come back unchanged.
  TLogFile again(path, true);
  ASSERT_EQ(again.GetReportCount(), 3);
  EXPECT_EQ(again.GetReportField("2.8", 1), "2");
  EXPECT_EQ(again.GetReportField("7.7", 1), "extra");
  EXPECT_EQ(again.Reports[2], log.Reports[2]);
  std::filesystem::remove(path);
}

TEST(ErrvaneLogFileTest, ShortFilesAndStrayText) {
  TLogFile log(TempPath("none.qvr"), true);
  // Seven characters are too few for a report and must give an empty log.
  log.LoadFromText("1234567");
  EXPECT_EQ(log.GetReportCount(), 0);
  // A report is recognised by its version line. Text before the first one is dropped, and what
  // follows the long gap does not count as a second report.
  log.LoadFromText("stray text\r\n\r\n\r\n\r\n" + MakeReport("0001") + "\r\n\r\n\r\n\r\n\r\nmore stray");
  ASSERT_EQ(log.GetReportCount(), 1);
  EXPECT_EQ(log.Reports[0].rfind("Errvane 6.1.04\r\n", 0), 0u);
  // Lone line feeds are read as line breaks.
  std::string unix = MakeReport("0002");
  std::string lf;
  // Removes the carriage returns, which leaves lone line feeds like those of a file converted on
  // another system.
  for (std::size_t i = 0; i < unix.size(); ++i)
    if (unix[i] != '\r') lf += unix[i];
  log.LoadFromText(lf);
  ASSERT_EQ(log.GetReportCount(), 1);
  EXPECT_EQ(log.GetReportField("2.7", 0), "0002");
}

// ---- XML -----------------------------------------------------------------------------------

TEST(ErrvaneLogXMLTest, EscapingAndElements) {
  // Markup characters become decimal references of at least three digits, so "&" is &#038;. Since
  // the ampersand is replaced as well, a value that already looks like a reference reads back
  // literally.
  EXPECT_EQ(EscapeXMLAttribute("a<&\"'>b"), "a&#060;&#038;&#034;&#039;&#062;b");
  // XML 1.0 does not allow character 1 even as a reference, so it turns into a space. Tab, CR and
  // LF are written as references, because a parser would otherwise read them as plain spaces in an
  // attribute.
  EXPECT_EQ(EscapeXMLAttribute(std::string("\x01\t\r\n", 4)), "&#032;&#009;&#013;&#010;");
  EXPECT_EQ(EscapeXMLAttribute("\xE9"), "&#233;");
  // Without a code page argument, bytes are taken as Windows-1252, where 0x80 is the euro sign,
  // U+20AC or 8364.
  EXPECT_EQ(EscapeXMLAttribute("\x80"), "&#8364;");
  // Under a multi-byte code page a character's bytes are read together, as one character,
  // beyond the Basic Multilingual Plane too.
  EXPECT_EQ(EscapeXMLAttribute("\xC3\xA9<\xF0\x9F\x98\x80>", 65001), "&#233;&#060;&#128512;&#062;");
  EXPECT_EQ(EscapeXMLAttribute("a\xE2\x82\xAC b", 65001), "a&#8364; b");
  TXMLItem root("Root");
  EXPECT_EQ(root.GetXML(), "<Root/>\r\n");
  // The first child changes the element from the self-closing form to an opening and a closing
  // tag, with the child indented by two spaces.
  TXMLItem* child = root.AddChild("Child");
  child->AddAttribute("A", "1");
  EXPECT_EQ(child->Parent, &root);
  EXPECT_EQ(root.GetXML(), "<Root>\r\n  <Child A=\"1\"/>\r\n</Root>\r\n");
}

TEST(ErrvaneLogXMLTest, ReportReadBackAndXmllint) {
  TLogFile log(TempPath("x.qvr"), true);
  // The message combines a control byte, two bytes above 127, markup, a blank line and a ": ".
  // Storing has to keep all of it in one field. The limit of -1 drops no report.
  log.AddReport(MakeReport("0001", std::string("bytes \x01\x80\xE9 and <&") + "\r\n\r\nsecond: part"), -1);
  log.AddReport(MakeReport("0002"), -1);
  // Loading the log's own text makes the XML come from parsed reports, so the header's shaping
  // must be undone correctly for the checks below.
  log.LoadFromText(log.GetText());
  ASSERT_EQ(log.GetReportCount(), 2);
  std::string xml = log.GetXML();
  EXPECT_EQ(xml.rfind("<Doc>\r\n  <Log Version=\"6.1.04\">\r\n    <General>\r\n", 0), 0u) << xml.substr(0, 200);
  EXPECT_NE(xml.find("<Line ID=\"2.7\" Label=\"ID\" Value=\"0002\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<Line ID=\"2.10\" Label=\"Note\" Value=\"\"/>"), std::string::npos);
  EXPECT_NE(xml.find("Value=\"bytes &#032;&#8364;&#233; and &#060;&#038;&#013;&#010;&#013;&#010;second: part\""),
            std::string::npos) << xml;
  EXPECT_NE(xml.find("<ExceptionThread ID=\"100\" Priority=\"2\" Class=\"\" MainThread=\"True\">"), std::string::npos);
  EXPECT_NE(xml.find("<RunningThread ID=\"200\" Priority=\"??\" Class=\"\" MainThread=\"False\">"), std::string::npos);
  EXPECT_NE(xml.find("Unit=\"Main.cpp\" Class=\"\" Procedure=\"Run\" Number=\"42\" Offset=\"3\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<Process ID=\"8\" Name=\"explorer.exe\""), std::string::npos);
  // The listing line is split at the semicolon, which itself is dropped. The blanks on both sides
  // stay, two at the end of the command and one at the start of the comment.
  EXPECT_NE(xml.find("<Line Address=\"00401000\" Command=\"push    ebp  \" Comment=\" &#060;-- EXCEPTION\"/>"),
            std::string::npos);
  // The XML lists the registers down the left column first, so RAX is followed by RBX with A2,
  // although RDI with A1 stands beside RAX in the text.
  std::string a = W == 16 ? "RAX=\"00000000000000A0\" RBX=\"00000000000000A2\"" : "EAX=\"000000A0\" EBX=\"000000A2\"";
  EXPECT_NE(xml.find("<Registers " + a), std::string::npos);
  EXPECT_NE(xml.find("Bytes=\"30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F\" Chars=\"0123456789:;&#060;=&#062;?\""),
            std::string::npos);
  EXPECT_EQ(xml.substr(xml.size() - 8), "</Doc>\r\n");

  std::string xmlPath = TempPath("x.xml");
  log.SaveXML(xmlPath);
  // The outside check for well-formed XML runs just where the tool is installed; elsewhere the
  // test relies on the comparisons above.
  if (std::system("xmllint --version >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("xmllint --noout " + xmlPath).c_str()), 0);
  }
  std::filesystem::remove(xmlPath);
}

// Seeded damage to a log of two reports, for as long as the time allows and at least sixty
// rounds: every reading stays within the text.
TEST(ErrvaneLogXMLTest, DamagedLogsNeverOverrun) {
  std::string base = MakeReport("0001") + "\r\n\r\n\r\n\r\n" + MakeReport("0002");
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The seed differs from run to run, so a failure prints it. Putting that number back in repeats
  // the same damage.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TLogFile log(TempPath("fuzz.qvr"), true);
  for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(1), 60, 600); rounds.Next();) {
    std::string s = base;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < edits; ++k) {
      // The remainder needs a text that is not empty, which the last statement of this loop
      // restores after an erase or a cut to length 0.
      std::size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[at] = static_cast<char>(rng()); break;
        case 1: s.erase(at, rng() % 64); break;
        // Inserts the first 0 to 6 characters of the separators the format is built from. The
        // literal has seven, so the length stays inside it.
        case 2: s.insert(at, std::string("\r\n-|:_.", rng() % 7)); break;
        default: s.resize(at); break;
      }
      if (s.empty()) s = "x";
    }
    log.LoadFromText(s);
    // The XML is taken before the fields are edited, so it covers the damaged text itself. The
    // edits then run on whatever reports were still recognised, possibly none.
    std::string xml = log.GetXML();
    for (int i = 0; i < log.GetReportCount(); ++i) {
      log.GetReportField("2.7", i);
      log.SetReportField("2.8", "3", i, "Count");
      log.FindReport({"2.7", "1.3"}, {"0001", "1.2.3.4"});
    }
    // Whatever the damage, the XML must still open with its root element. Beyond that, the rounds
    // serve to reach a crash or a bad access.
    EXPECT_EQ(xml.rfind("<Doc>", 0), 0u);
  }
}

// ---- Assembler section -------------------------------------------------------------------------


// Code bytes held at base, read as the process's memory; nothing outside them is readable.
std::function<std::size_t(std::uintptr_t, std::uint8_t*, std::size_t)> MemoryAt(const std::vector<std::uint8_t>& mem,
                                                                                 std::uintptr_t base) {
  return [&mem, base](std::uintptr_t a, std::uint8_t* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n && a + got >= base && a + got < base + mem.size()) {
      buf[got] = mem[a + got - base];
      ++got;
    }
    return got;
  };
}
TEST(ErrvaneAssemblerTest, ListingHeadersMarkerAndEnd) {
  // 32-bit code at 0x1000: a routine of four instructions and a return, then another one.
  std::vector<std::uint8_t> mem(0x200, 0x90);
  const std::uint8_t code[] = {
      0x55,                          // 1000 push ebp
      0x8B, 0xEC,                    // 1001 mov ebp, esp
      0x68, 0x00, 0x11, 0x00, 0x00,  // 1003 push $00001100 (a string)
      0x8B, 0x45, 0x08,              // 1008 mov eax, [ebp+$08]  <- exception
      0x5D,                          // 100B pop ebp
      0xC3,                          // 100C ret
      0x55,                          // 100D push ebp
  };
  // Leaves 0x80 bytes of one-byte instructions before the routine, so there is code to go back
  // over. The string at 0x1100 still fits before the end at 0x1180 + 0x0 is not reached until its
  // 45 bytes are stored.
  const std::uintptr_t base = 0xF80;
  std::memcpy(&mem[0x1000 - base], code, sizeof code);
  const char* text = "A long string constant of more than 32 bytes";
  std::memcpy(&mem[0x1100 - base], text, std::strlen(text) + 1);
  TAssemblerSource source;
  // Has the bytes decoded as 32-bit code whatever the test itself is built for, so the listed
  // addresses have eight digits on both.
  source.Code32 = true;
  source.Read = MemoryAt(mem, base);
  // Addresses outside the routine leave the entry untouched. That bounds the listing, which starts
  // at 0x1000 and ends with the return at 0x100C, though readable bytes lie on both sides. The
  // source line changes from 10 to 11 at the exception address.
  source.Lookup = [](std::uintptr_t a, TErrvaneStackEntry& e) {
    if (a < 0x1000 || a > 0x100C) return;
    e.Kind = kEntryLine;
    e.UnitText = "Main.cpp";
    e.ProcText = "Run";
    e.Line = a < 0x1008 ? 10 : 11;
    e.LineInProc = a < 0x1008 ? 1 : 2;
  };
  AnsiString caption = "unchanged";
  AnsiString listing = BuildAssemblerListing(0x1008, source, "Assembler Information", caption);
  std::vector<std::string> lines = Lines(listing);
  ASSERT_GE(lines.size(), 9u) << listing;
  // The first heading names unit, routine and line. Where just the line changes, a shorter heading
  // is put in between, as in row 6.
  EXPECT_EQ(lines[0], "; Main.Run (Line=10 - Offset=1)");
  EXPECT_EQ(lines[1], "; " + std::string(lines[0].size() - 2, '-'));
  EXPECT_EQ(lines[2].rfind("00001000  push    ebp", 0), 0u);
  EXPECT_EQ(lines[4].rfind("00001003  push    $00001100 ", 0), 0u) << listing;
  // Comments stand in one column, after the longest instruction.
  EXPECT_EQ(lines[4].find("; 'A long string constant of more t'..."), lines[8].find("; <-- EXCEPTION"));
  EXPECT_EQ(lines[5], ";");
  EXPECT_EQ(lines[6], "; Line=11 - Offset=2");
  EXPECT_NE(lines[8].find("mov     eax, [ebp+$08]"), std::string::npos);
  EXPECT_NE(lines[8].find("; <-- EXCEPTION"), std::string::npos);
  EXPECT_EQ(lines.back().rfind("0000100C  ret", 0), 0u) << listing;
  EXPECT_EQ(Lines(caption)[0], "Assembler Information:");

  // Unreadable code: no listing, the caption left alone.
  caption = "unchanged";
  // Nothing is readable at 0x9000. The empty result tells the caller that there is no listing, and
  // the caption is written just when there is one.
  EXPECT_EQ(BuildAssemblerListing(0x9000, source, "Assembler Information", caption), "");
  EXPECT_EQ(caption, "unchanged");
}

TEST(ErrvaneAssemblerTest, BytesThatCannotBeDecodedCountNoInstructionWhenTheStartMovesForward) {
  // 70 readable bytes before the exception address, all decodable as one-byte instructions
  // but for the first: 0F 04 is no instruction, so its 0F is skipped uncounted and 04 04
  // (add al, 4) follows. The listing still shows exactly ten instructions before the
  // address, wherever the undecodable byte lies in what is passed over.
  const std::uintptr_t base = 0x2000, address = base + 70;
  // Offset 57 is the tightest case: the skipped byte and the two-byte add end at 60, and the ten
  // bytes from 60 to 69 are exactly the ten instructions wanted. At 0 there are 68 to choose from.
  for (std::size_t at : {std::size_t(0), std::size_t(1), std::size_t(30), std::size_t(57)}) {
    std::vector<std::uint8_t> mem(160, 0x90);
    mem[at] = 0x0F;
    mem[at + 1] = 0x04;
    mem[at + 2] = 0x04;
    TAssemblerSource source;
    source.Code32 = true;
    source.Read = MemoryAt(mem, base);
    AnsiString caption;
    std::vector<std::string> lines = Lines(BuildAssemblerListing(address, source, "Assembler Information", caption));
    std::size_t marked = 0;
    while (marked < lines.size() && lines[marked].find("<-- EXCEPTION") == std::string::npos) ++marked;
    ASSERT_LT(marked, lines.size()) << "undecodable byte at +" << at;
    // No lookup is set, so the listing has no heading rows and the index of the marked row equals
    // the number of instructions before it.
    EXPECT_EQ(marked, 10u) << "undecodable byte at +" << at;
    EXPECT_EQ(lines[marked].rfind("00002046  nop", 0), 0u) << lines[marked];
  }
}

}  // namespace
