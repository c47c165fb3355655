// The bug report text: a first line with the library's name and version, the numbered
// header groups, the call-stack table (one group of rows per thread), the modules and
// processes tables, the assembler section and the processor section. The text is built
// from a set of facts (TErrvaneReportInput) so that the same routine serves the live
// report and tests built from fixed facts.
//
// In a 64-bit build addresses, handles and registers are 16 hexadecimal digits wide; the
// register lines keep their pairs (RAX/RDI, RBX/RSI, RCX/RSP, RDX/RIP) and the stack and
// memory dump rows step by 8 bytes, so that every line and field stays where a reader of
// the 32-bit layout looks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/rtl/Types.h"

#include "crashreport/report/ErrvaneProcesses.h"
#include "crashreport/report/ErrvaneSystemFacts.h"

namespace errvane {

using fw::AnsiString;

class TErrvaneModuleOptions;
class TErrvaneStackList;
struct TErrvaneStackEntry;

inline constexpr const char* kReportFirstLine = "Errvane 6.1.04";

// The values of the header fields in the order of the header.
struct TReportHeaderFacts {
  AnsiString StartDate, NameDescription, Version, Parameters, CompilationDate, UpTime;
  AnsiString ExceptionDate, Address, ModuleName, ModuleVersion, Type, Message, BugId;
  AnsiString UserId, UserName, Email, Company, Privileges;
  AnsiString FormClass, FormText, ControlClass, ControlText;
  AnsiString ComputerName, TotalMemory, FreeMemory, TotalDisk, FreeDisk, SystemUpTime, Processor, DisplayMode,
      DisplayDPI, VideoCard, Printer;
  AnsiString OsType, Build, Update, Language, Charset;
  TNetworkTexts Network;
  // Neither a web host nor a console program: the active-controls group can be shown.
  bool GuiHost = true;
};

// What a thread header line tells of a thread.
struct TReportThreadFacts {
  bool Registered = false;
  std::int32_t Priority = 0;
  AnsiString ClassName;
};

struct TReportModuleRow {
  std::uintptr_t Handle = 0;
  AnsiString FileName;  // full path
  AnsiString Description, Version;
  std::uint64_t Size = 0;
  double Modified = 0;
};

// Register order of the report: AX, DI, BX, SI, CX, SP, DX, IP.
inline constexpr int kReportRegisterCount = 8;

struct TErrvaneReportInput {
  const TErrvaneModuleOptions* Options = nullptr;
  TReportHeaderFacts Header;
  const TErrvaneStackList* Stack = nullptr;
  std::function<TReportThreadFacts(std::uint32_t threadId)> ThreadFacts;
  std::uint32_t MainThreadId = 0;
  std::vector<TReportModuleRow> Modules;
  std::vector<TErrvaneProcessInfo> Processes;
  // The processor section.
  bool HasRegisters = false;
  std::uintptr_t Registers[kReportRegisterCount] = {};
  std::uintptr_t StackPointer = 0;
  std::uintptr_t ExceptionAddress = 0;
  // Copies the bytes when all of them are readable (never faults); false otherwise.
  std::function<bool(std::uintptr_t address, void* buffer, std::size_t size)> ReadMemory;
  // The assembler listing (lines each followed by CR LF) and its caption; an empty listing
  // gets the caption of a section without listing.
  AnsiString AssemblerCaption;
  AnsiString AssemblerBody;
  // The time separator of the module table's dates.
  char TimeSeparator = ':';
};

// The parts of one report, rebuilt from nothing for every report.
struct TErrvaneReportParts {
  AnsiString DialogIntro;
  AnsiString Header;
  AnsiString StackPart;
  AnsiString AssemblerCaption;
  AnsiString AssemblerBody;
  AnsiString CPUPart;
  AnsiString ReportText;
};

TErrvaneReportParts BuildReportText(const TErrvaneReportInput& input);
AnsiString BuildReportHeader(const TErrvaneModuleOptions& options, const TReportHeaderFacts& facts);

// A section after the header (and after sections inserted before): a group of FirstGroup
// + 1 with one unnamed item holding the text. Nothing for an empty text.
void InsertReportTextSection(TErrvaneReportParts& parts, int firstGroup, const AnsiString& caption,
                             const AnsiString& text);
// The same with one item per name=value pair (trimmed). Nothing for an empty list.
void InsertReportValuesSection(TErrvaneReportParts& parts, int firstGroup, const AnsiString& caption,
                               const std::vector<std::pair<AnsiString, AnsiString>>& values);
// Sets the value of field 3.3 (the e-mail address) in a report text; the rest of the line
// stays as it is.
AnsiString InsertUserEmail(const AnsiString& reportText, const AnsiString& address);

// Table helpers.
AnsiString CleanTableCell(std::string_view text);
AnsiString PadRight(std::string_view text, std::size_t width);
AnsiString EmptySectionText(const AnsiString& caption);
AnsiString FormatThreadLine(const TErrvaneStackEntry& entry, bool marked, const TErrvaneModuleOptions& options,
                            const std::function<TReportThreadFacts(std::uint32_t)>& threadFacts,
                            std::uint32_t mainThreadId);
AnsiString FormatLeakLine(const TErrvaneStackEntry& entry, bool marked, const TErrvaneModuleOptions& options);
// The header line of a group of call-stack rows: the leak line of a leak entry, else the
// thread line.
AnsiString FormatStackGroupLine(const TErrvaneStackEntry& entry, bool marked, const TErrvaneModuleOptions& options,
                                const std::function<TReportThreadFacts(std::uint32_t)>& threadFacts,
                                std::uint32_t mainThreadId);
// A thread's registered facts (priority read and stored when not known yet, class name).
TReportThreadFacts RegisteredThreadFacts(std::uint32_t threadId);
AnsiString StackDumpCaption(const TErrvaneModuleOptions& options);
AnsiString FormatMemoryDump(std::uintptr_t stackPointer, std::uintptr_t address,
                            const std::function<bool(std::uintptr_t, void*, std::size_t)>& read);

// ---- The live report ----------------------------------------------------------------------

// What the exception flow knows of the exception being reported.
struct TReportExceptionFacts {
  double StartTime = 0;
  double ExceptionTime = 0;
  std::uintptr_t Address = 0;
  bool ObjectValid = false;
  AnsiString ClassName;
  AnsiString Message;
  // An access violation: the accessed address and the kind of access (the first
  // information word of the exception record: 0 read, 1 write, 8 execution).
  bool AccessViolation = false;
  std::uintptr_t AccessKind = 0;
  std::uintptr_t Target = 0;
  AnsiString BugId;
  AnsiString ControlClass, ControlText;
  bool GuiHost = true;
  bool HasRegisters = false;
  std::uintptr_t Registers[kReportRegisterCount] = {};
  std::uintptr_t StackPointer = 0;
  const TErrvaneStackList* Stack = nullptr;
  // The module that holds the reporter (its compilation date and drive are reported).
  std::uintptr_t ReporterModule = 0;
};

// The e-mail address the user typed (kept for the report's field 3.3).
void SetTypedEmailAddress(const AnsiString& address);
AnsiString GetTypedEmailAddress();

// Reads the facts of this computer, the module registry, the process list, the thread
// registry and the memory around the exception into the input of BuildReportText.
TErrvaneReportInput CollectReportInput(const TErrvaneModuleOptions& options, const TReportExceptionFacts& facts);

}  // namespace errvane
