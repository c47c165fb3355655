// The tab pages of the expanded detailed dialog: General, Call Stack, Modules, Processes,
// Assembler and CPU. Three show a part of the report text as rich text, three show rows in
// the reporter's expandable list. The pages read the report text itself: a small reader
// splits it into its sections and table rows (the layout of the report text; addresses of
// 8 or 16 digits).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace errvane {

class TErrvaneModuleOptions;
class TErrvaneStackList;
struct TReportThreadFacts;

enum TDetailsPage : int { dpGeneral, dpCallStack, dpModules, dpProcesses, dpAssembler, dpCPU, dpCount };

// The page a tab index shows, and the tab that shows a page (-1 when its group is hidden):
// modules and processes need LogSections bit 4, assembler and CPU bit 5.
int PageOfTab(int tab, std::uint8_t logSections);
int TabOfPage(int page, std::uint8_t logSections);
// The customisable text numbers of the tab captions in tab order.
std::vector<int> TabCaptionTexts(std::uint8_t logSections);

// One row of a list page: a header row of a group (the call stack's thread lines), an
// empty row between groups, or a row of cells.
struct TPageRow {
  bool Header = false;
  bool Empty = false;
  std::string HeaderText;
  int ColourCode = 0;
  int Image = -1;
  std::vector<std::string> Cells;
};

struct TReportSections {
  std::string General;    // the first line, the header groups and the inserted sections
  std::string Assembler;  // caption, rule and listing
  std::string CPU;        // registers, stack and memory dump
  std::vector<TPageRow> CallStack, Modules, Processes;
};

// Splits a report text by the captions of its sections (texts 8, 10, 12, 14, 141 of the
// options). Missing sections stay empty; nothing is assumed of the text's length.
TReportSections ParseReportSections(std::string_view reportText, const TErrvaneModuleOptions& options);

// The call-stack page's rows from the report's stack list: the shown kinds only, without
// the executable's unit-only entries; a header row per group of one thread and stack (its
// colour code the stack tag plus 2 for the explicit first address), an empty row before
// each later group of a running thread; the images by the entries' module kinds.
std::vector<TPageRow> CallStackRows(const TErrvaneStackList& stack, std::uint32_t shownKinds,
                                    const TErrvaneModuleOptions& options,
                                    const std::function<TReportThreadFacts(std::uint32_t)>& threadFacts,
                                    std::uint32_t mainThreadId);
// The jump-to-source record of a call-stack row with a line (empty otherwise); the build
// date is that of the module holding the row's address.
std::string JumpToSourceRecordOfRow(const TPageRow& row, const std::function<double(std::uintptr_t)>& buildDateAt);

// 0 library, 1 package (".BPL", ".DPL"), 2 program (".EXE"), by the name's extension.
int ModuleImageIndex(std::string_view fileName);

// The 376-byte record that asks a development environment to open a source line.
std::string BuildJumpToSourceRecord(std::string_view unitName, std::string_view className,
                                    std::string_view procName, std::int32_t line, std::int32_t offset,
                                    double buildDate);
// The line number and the line within the procedure of a call-stack line cell
// ("120[4]"); false for an empty cell.
bool ParseStackLineCell(std::string_view cell, std::int32_t& line, std::int32_t& offset);

// ---- Windows side ---------------------------------------------------------------------------

struct TDetailsPageContext {
  const TErrvaneModuleOptions* Options = nullptr;
  const TReportSections* Sections = nullptr;
  bool OwnLook = false;
  void* DialogBrush = nullptr;
};
void SetDetailsPageContext(const TDetailsPageContext& context);
// Page >= 0: a tab index; -n: page number n. Destroys the page shown, creates the new one
// as a child of the tab control and fits it.
void ShowDetailsPage(int page, void* dialog);
void FitPageToTab(void* dialog);
void DestroyDetailsPage();
void* CurrentPageWindow();
int CurrentPageNumber();
// Sends the record to the mailslot of the development environment that started this
// process (nothing when there is none).
void SendToIDEMailslot(const std::string& record);

}  // namespace errvane
