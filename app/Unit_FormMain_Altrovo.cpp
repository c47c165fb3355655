/*
 * Builds and runs the main window: four pages for analyzing, reviewing, settings and help, plus
 * the answers to grid queries from other windows. The constructor creates the controls and wires
 * their events; FormCreate then finds the settings and results folders, and two flags for those
 * folders decide which controls may be used. Scans run through a commands object, while the review
 * page reads saved files through the result module into one shared set of review lists. Long work
 * pumps window messages, so the busy state keeps activation, closing and tree clicks from
 * disturbing it, and a refused close is carried out once the work ends.
 */
#include "app/Unit_FormMain_Altrovo.h"

#include "framework/vcl/Win.h"

#include <shellapi.h>

#include <exception>

#include "app/DataModule_IW_DB_Unit1.h"
#include "app/Unit_Form_Altrovo_SaveDB.h"
#include "app/Unit_GridviewIW.h"
#include "app/Unit_RegistryCompare.h"
#include "app/Unit_ResultFiles.h"
#include "app/VistrelUserLog.h"
#include "app/WinSystem.h"
#include "framework/os/Os.h"
#include "framework/rtl/DateUtils.h"
#include "framework/rtl/FileStreams.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/StringLists.h"
#include "framework/vcl/Application.h"
#include "framework/vcl/Button.h"
#include "framework/vcl/CheckBox.h"
#include "framework/vcl/Dialogs.h"
#include "framework/vcl/FileDialogs.h"
#include "framework/vcl/Label.h"
#include "framework/vcl/ListBox.h"
#include "framework/vcl/Memo.h"
#include "framework/vcl/PageControl.h"
#include "framework/vcl/Panel.h"
#include "framework/vcl/ProgressBar.h"
#include "framework/vcl/RichEdit.h"
#include "framework/vcl/Splitter.h"
#include "framework/vcl/StatusBar.h"
#include "framework/vcl/TreeView.h"
#include "grid/TabulonGrid.h"
#include "utility/WexkitUnicode.h"
#include "utility/WexvisBrowseFolder.h"
#include "utility/WexvisGradientHeaderPanel.h"
#include "utility/WexvisLabel.h"
#include "utility/WexvisListBox.h"
#include "utility/WexvisPoweredBy.h"

namespace altrovo {

// Set as the first step of the constructor and cleared in the destructor, so it is null before the
// window exists and after it is gone.
TFormMain_Altrovo* FormMain_Altrovo = nullptr;
// Optional: FormCreate tests it before the call, because calling an empty std::function throws.
// When it is set, it receives the settings folder as an AnsiString.
std::function<void(const fw::AnsiString&)> SetErrorReportFolder;

namespace formmain_detail {

using fw::Bounds;
using fw::TAlign;
using fw::UnicodeString;

// One constant for the label's caption, its link and the button, so that what is shown and what is
// opened cannot drift apart. The mail constant below is used the same way, with the mailto: prefix
// added where it is opened.
constexpr const char16_t* kWebsite = u"https://altrovo.example.org/";
constexpr const char16_t* kSupportMail = u"support@altrovo.example.org";

// How often a review load hands the window its messages, in milliseconds.
constexpr int kLoadPumpMs = 40;

// The kinds of change a node or filter entry names, by caption.
struct NodeAction {
  // Must equal, letter for letter, the node text that RefreshReviewTree gives the tree; the lookup
  // compares nothing else. A caption renamed in one place only makes its node do nothing when
  // selected.
  const char16_t* Caption;
  // Chooses the list and the grid together: true fills the registry grid from ReviewRegChanges,
  // false the files grid from ReviewFileChanges.
  bool Registry;
  // Passed on to Fill2Grid. Going by the captions, 0 stands for all changes, 1 for added, 2 for
  // deleted and 3 for modified, the same numbers that the list boxes of the analyze page produce
  // from their item index.
  int Filter;
};
constexpr NodeAction kNodeActions[] = {
    {u"Registry", true, 0},         {u"Added Registry", true, 1}, {u"Deleted Registry", true, 2},
    {u"Modified Registry", true, 3}, {u"Files", false, 0},         {u"Added Files", false, 1},
    {u"Deleted Files", false, 2},   {u"Modified Files", false, 3},
};

// Null for text that is no change kind, such as the name of an analysis; the caller then leaves
// the view alone. The pointer refers to the constant table and stays valid for the whole run.
const NodeAction* ActionOf(const UnicodeString& caption) {
  for (const NodeAction& a : kNodeActions)
    if (caption == a.Caption) return &a;
  return nullptr;
}

// The export's file suffix for the selected registry node.
struct ExportChoice {
  // Compared with the selected node's text, so it follows the same captions as the registry rows
  // of the node table above. File nodes have no entry, as only registry changes are exported.
  const char16_t* Caption;
  Byte Filter;
  const char16_t* Suffix;
};
constexpr ExportChoice kExportChoices[] = {
    {u"Registry", 0, u" - All Registry.reg"},
    {u"Added Registry", 1, u" - Added Registry.reg"},
    {u"Deleted Registry", 2, u" - Deleted Registry.reg"},
    {u"Modified Registry", 3, u" - Modified Registry.reg"},
};

// For an integer std::to_string gives ASCII digits and perhaps a minus sign, so widening char by
// char is exact: 1250 becomes u"1250", without grouping marks.
UnicodeString Decimal(long long n) {
  const std::string s = std::to_string(n);
  return UnicodeString(s.begin(), s.end());
}

// The running program's help file through HTML Help, loaded when first needed. Nothing
// happens when the help system or the file is missing.
void OpenHelpContents(const UnicodeString& helpFile) {
  using HtmlHelpFn = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);
  // The static initializer runs at the first call only. Its result is kept even when it is null,
  // so a help system that could not be loaded is not tried again during this run, and a loaded
  // library stays loaded for the window it shows.
  static HtmlHelpFn htmlHelp = [] {
    HMODULE hh = LoadLibraryW(L"hhctrl.ocx");
    return hh ? reinterpret_cast<HtmlHelpFn>(reinterpret_cast<void*>(GetProcAddress(hh, "HtmlHelpW"))) : nullptr;
  }();
  // The file is tested at each call, unlike the library, so a help file that turns up later is
  // found.
  if (htmlHelp && fw::os::FileExists(helpFile)) htmlHelp(nullptr, fw::WideCStr(helpFile), 1 /* HH_DISPLAY_TOC */, 0);
}

// Hands a web or mailto target to whatever program the system has registered for it. The result is
// not looked at: when no program is registered, the caller learns nothing of it.
void ShellOpen(const UnicodeString& target) {
  ShellExecuteW(fw::Application().Handle(), L"open", fw::WideCStr(target), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace formmain_detail

using namespace formmain_detail;

// ---- building the window -----------------------------------------------------------------

TFormMain_Altrovo::TFormMain_Altrovo(fw::TComponent* owner) : fw::TForm(owner) {
  // Set before any control is built, so that code reached during construction already finds the
  // window through the global.
  FormMain_Altrovo = this;
  SetName(u"FormMain_Altrovo");
  SetCaption(u"Altrovo");
  Font().SetName(u"Tahoma");
  // The form sees key events before the focused control does; without it F1 would reach FormKeyUp
  // only when no child control has the focus.
  KeyPreview = true;
  SetPosition(fw::TPosition::poDesktopCenter);
  SetBounds(0, 0, 800, 550);

  PageControl_Main = fw::NewControl<fw::TPageControl>(this, this, u"PageControl_Main", Bounds(0, 0, 792, 516));
  // Takes the sheet member by reference, so one call both creates the sheet and stores its
  // pointer. The form owns the sheet, and SetPageControl puts it on the tab row; the order of the
  // four calls is therefore the order of the tabs, and LayOut selects the first by index 0.
  auto page = [this](fw::TTabSheet*& sheet, const char16_t* name, const char16_t* caption) {
    sheet = new fw::TTabSheet(this);
    sheet->SetName(name);
    sheet->SetCaption(caption);
    sheet->SetPageControl(PageControl_Main);
  };
  page(TabSheet_Analyze, u"TabSheet_Analyze", u"Analyze");
  page(TabSheet_Review, u"TabSheet_Review", u"Review");
  page(TabSheet_Settings, u"TabSheet_Settings", u"Settings");
  page(TabSheet_Help, u"TabSheet_Help", u"Help");
  BuildAnalyzePage();
  BuildReviewPage();
  BuildSettingsPage();
  BuildHelpPage();
  // Made after the pages because the commands work on this form, whose controls must exist by
  // then.
  commands_ = std::make_unique<TIWCommands>(*this);

  // The form's own events are attached last: FormCreate reaches into controls of all four pages,
  // so none of them may still be null when it runs.
  OnCreate = [this](fw::TObject* s) { FormCreate(s); };
  OnActivate = [this](fw::TObject* s) { FormActivate(s); };
  OnClose = [this](fw::TObject* s, fw::TCloseAction& a) { FormClose(s, a); };
  OnCloseQuery = [this](fw::TObject* s, bool& c) { FormCloseQuery(s, c); };
  OnKeyUp = [this](fw::TObject* s, fw::Word& k, fw::TShiftState sh) { FormKeyUp(s, k, sh); };
}

TFormMain_Altrovo::~TFormMain_Altrovo() {
  // The hook pumps messages for the application. Cleared here so that work still running after the
  // window is gone no longer calls it.
  if (ProcessMessagesHook) ProcessMessagesHook = nullptr;
  // Cleared only while it still names this form, so that destroying an older form would not wipe
  // the pointer to a newer one.
  if (FormMain_Altrovo == this) FormMain_Altrovo = nullptr;
}

void TFormMain_Altrovo::BuildAnalyzePage() {
  fw::TTabSheet* p = TabSheet_Analyze;
  Panel_Status = fw::NewControl<fw::TPanel>(this, p, u"Panel_Status", Bounds(0, 440, 784, 20));
  StatusBar_Analyse = fw::NewControl<fw::TStatusBar>(this, Panel_Status, u"StatusBar_Analyse", Bounds(0, 0, 784, 19));
  // StatusText writes to panel 0 by index, so this one panel has to exist before any status text
  // is set.
  StatusBar_Analyse->Panels().Add()->SetWidth(50);
  ProgressBar_Analyse =
      fw::NewControl<fw::TProgressBar>(this, Panel_Status, u"ProgressBar_Analyse", Bounds(0, 0, 700, 25));
  Button_ProgressCancel =
      fw::NewControl<fw::TButton>(this, Panel_Status, u"Button_ProgressCancel", Bounds(701, 0, 75, 25), u"Cancel");

  Panel_Analyse_Left = fw::NewControl<fw::TPanel>(this, p, u"Panel_Analyse_Left", Bounds(0, 0, 160, 440));
  Panel_Analyse_Left->SetBevelOuter(fw::TPanelBevel::bvNone);
  Button_MakeSnapshot = fw::NewControl<fw::TButton>(this, Panel_Analyse_Left, u"Button_MakeSnapshot",
                                                    Bounds(8, 8, 144, 25), u"Make Snapshot");
  Button_AnalyseChanges = fw::NewControl<fw::TButton>(this, Panel_Analyse_Left, u"Button_AnalyseChanges",
                                                      Bounds(8, 40, 144, 25), u"Analyze Changes");
  ListBox_ChooseRegistry =
      fw::NewControl<fw::TListBox>(this, Panel_Analyse_Left, u"ListBox_ChooseRegistry", Bounds(8, 80, 144, 70));
  ListBox_ChooseFiles =
      fw::NewControl<fw::TListBox>(this, Panel_Analyse_Left, u"ListBox_ChooseFiles", Bounds(8, 160, 144, 70));

  // Both grids get the same rectangle because they take turns in it: ShowRegistryGrid and
  // ShowFilesGrid hide one before showing the other. The bounds here are starting sizes; LayOut
  // aligns the controls later.
  Tabulon_Registry = fw::NewControl<tabulon::TTabulon>(this, p, u"Tabulon_Registry", Bounds(160, 0, 624, 440));
  Tabulon_Files = fw::NewControl<tabulon::TTabulon>(this, p, u"Tabulon_Files", Bounds(160, 0, 624, 440));

  Button_MakeSnapshot->OnClick = [this](fw::TObject* s) { Button_MakeSnapshotClick(s); };
  Button_AnalyseChanges->OnClick = [this](fw::TObject* s) { Button_AnalyseChangesClick(s); };
  Button_ProgressCancel->OnClick = [this](fw::TObject* s) { Button_ProgressCancelClick(s); };
  ListBox_ChooseRegistry->OnClick = [this](fw::TObject* s) { ListBox_ChooseRegistryClick(s); };
  ListBox_ChooseFiles->OnClick = [this](fw::TObject* s) { ListBox_ChooseFilesClick(s); };
}

void TFormMain_Altrovo::BuildReviewPage() {
  fw::TTabSheet* p = TabSheet_Review;
  Panel_Review_Treeview = fw::NewControl<fw::TPanel>(this, p, u"Panel_Review_Treeview", Bounds(0, 0, 200, 460));
  Panel_Review_Treeview->SetBevelOuter(fw::TPanelBevel::bvNone);
  Panel_Review_ExportButton =
      fw::NewControl<fw::TPanel>(this, Panel_Review_Treeview, u"Panel_Review_ExportButton", Bounds(0, 419, 200, 41));
  Panel_Review_ExportButton->SetBevelOuter(fw::TPanelBevel::bvNone);
  Button_SaveReg = fw::NewControl<fw::TButton>(this, Panel_Review_ExportButton, u"Button_SaveReg",
                                               Bounds(8, 8, 184, 25), u"Export Registry");
  TreeView_Review_TreeList =
      fw::NewControl<fw::TTreeView>(this, Panel_Review_Treeview, u"TreeView_Review_TreeList", Bounds(0, 0, 200, 419));
  // Not only a matter of looks: TreeView_Review_TreeListChange and the export recognize a node by
  // its caption, so text edited by hand would break the lookup.
  TreeView_Review_TreeList->ReadOnly = true;
  // Keeps the chosen node marked while the focus is in a grid, so that one can still see which
  // result the rows belong to.
  TreeView_Review_TreeList->SetHideSelection(false);
  Splitter_Review_Treeview_Grid =
      fw::NewControl<fw::TSplitter>(this, p, u"Splitter_Review_Treeview_Grid", Bounds(200, 0, 4, 460));
  Panel_Review_Grid = fw::NewControl<fw::TPanel>(this, p, u"Panel_Review_Grid", Bounds(204, 0, 580, 460));
  Panel_Review_Grid->SetBevelOuter(fw::TPanelBevel::bvNone);
  ProgressBar_LoadDB =
      fw::NewControl<fw::TProgressBar>(this, Panel_Review_Grid, u"ProgressBar_LoadDB", Bounds(0, 443, 580, 17));
  // The two grids and the memo below share one rectangle. Each ShowReview method hides the other
  // two before it shows its own, so a new view placed here has to be added to all three methods.
  Tabulon_ReviewRegistry =
      fw::NewControl<tabulon::TTabulon>(this, Panel_Review_Grid, u"Tabulon_ReviewRegistry", Bounds(0, 0, 580, 443));
  Tabulon_ReviewFiles =
      fw::NewControl<tabulon::TTabulon>(this, Panel_Review_Grid, u"Tabulon_ReviewFiles", Bounds(0, 0, 580, 443));
  Memo_ReviewInfo = fw::NewControl<fw::TMemo>(this, Panel_Review_Grid, u"Memo_ReviewInfo", Bounds(0, 0, 580, 443));
  Memo_ReviewInfo->SetReadOnly(true);
  Memo_ReviewInfo->SetScrollBars(fw::TScrollStyle::ssVertical);

  TreeView_Review_TreeList->OnChange = [this](fw::TObject* s, fw::TTreeNode* n) { TreeView_Review_TreeListChange(s, n); };
  Button_SaveReg->OnClick = [this](fw::TObject* s) { Button_ExportRegClick(s); };
}

void TFormMain_Altrovo::BuildSettingsPage() {
  fw::TTabSheet* p = TabSheet_Settings;
  Panel_Settings_Registry = fw::NewControl<fw::TPanel>(this, p, u"Panel_Settings_Registry", Bounds(0, 0, 784, 150));
  Panel_Settings_Files = fw::NewControl<fw::TPanel>(this, p, u"Panel_Settings_Files", Bounds(0, 150, 784, 310));
  fw::TPanel* r = Panel_Settings_Registry;
  fw::TPanel* f = Panel_Settings_Files;
  CheckBox_Settings_RegScanEnabled = fw::NewControl<fw::TCheckBox>(this, r, u"CheckBox_Settings_RegScanEnabled",
                                                                   Bounds(16, 12, 250, 17), u"Registry Scan enabled?");
  Label_Settings_ScanWhichRegSections = fw::NewControl<fw::TLabel>(
      this, r, u"Label_Settings_ScanWhichRegSections", Bounds(16, 40, 250, 13), u"Scan the following Registry Sections:");
  CheckBox_Settings_ScanWhichRegSections_SetAll = fw::NewControl<fw::TCheckBox>(
      this, r, u"CheckBox_Settings_ScanWhichRegSections_SetAll", Bounds(16, 60, 250, 17), u"All Sections");
  ListBox_Settings_ScanWhichRegSections = fw::NewControl<fw::TListBox>(
      this, r, u"ListBox_Settings_ScanWhichRegSections", Bounds(280, 12, 240, 60));
  // ShowRegSections marks one entry per root key, which needs a list that can hold several
  // selections at once.
  ListBox_Settings_ScanWhichRegSections->SetMultiSelect(true);

  CheckBox_Settings_FolderScanEnabled = fw::NewControl<fw::TCheckBox>(
      this, f, u"CheckBox_Settings_FolderScanEnabled", Bounds(16, 12, 250, 17), u"Files Scan enabled?");
  CheckBox_Settings_ScanWhichFiles_SetAllDrives = fw::NewControl<fw::TCheckBox>(
      this, f, u"CheckBox_Settings_ScanWhichFiles_SetAllDrives", Bounds(16, 36, 250, 17), u"Add all hard drives");
  Button_Settings_ScanWhichFolders_Add =
      fw::NewControl<fw::TButton>(this, f, u"Button_Settings_ScanWhichFolders_Add", Bounds(16, 64, 75, 25), u"Add");
  Button_Settings_ScanWhichFolders_Delete = fw::NewControl<fw::TButton>(
      this, f, u"Button_Settings_ScanWhichFolders_Delete", Bounds(96, 64, 75, 25), u"Delete");
  ListBox_Settings_ScanWhichFolders = fw::NewControl<wexvis::TWexvisListBox>(
      this, f, u"ListBox_Settings_ScanWhichFolders", Bounds(280, 12, 480, 200));
  // A component without a window of its own until it is executed; the Add button sets its options
  // afresh before each use.
  WexvisBrowseForFolderDialog_SettingsFiles_AddFolder = new wexvis::TWexvisBrowseForFolderDialog(this);
  WexvisBrowseForFolderDialog_SettingsFiles_AddFolder->SetName(u"WexvisBrowseForFolderDialog_SettingsFiles_AddFolder");

  // The check boxes act on their click, which the mouse and Space alike give.
  CheckBox_Settings_RegScanEnabled->OnClick = [this](fw::TObject* s) { CheckBox_Settings_RegScanEnabledClick(s); };
  CheckBox_Settings_ScanWhichRegSections_SetAll->OnClick = [this](fw::TObject* s) {
    CheckBox_Settings_ScanWhichRegSections_SetAllClick(s);
  };
  ListBox_Settings_ScanWhichRegSections->OnClick = [this](fw::TObject* s) { ListBox_Settings_ScanWhichRegSectionsClick(s); };
  CheckBox_Settings_FolderScanEnabled->OnClick = [this](fw::TObject* s) { CheckBox_Settings_FolderScanEnabledClick(s); };
  CheckBox_Settings_ScanWhichFiles_SetAllDrives->OnClick = [this](fw::TObject* s) {
    CheckBox_Settings_ScanWhichFiles_SetAllDrivesClick(s);
  };
  Button_Settings_ScanWhichFolders_Add->OnClick = [this](fw::TObject* s) { Button_Settings_ScanWhichFolders_AddClick(s); };
  Button_Settings_ScanWhichFolders_Delete->OnClick = [this](fw::TObject* s) {
    Button_Settings_ScanWhichFolders_DeleteClick(s);
  };
}

void TFormMain_Altrovo::BuildHelpPage() {
  fw::TTabSheet* p = TabSheet_Help;
  WexvisGradientHeaderPanel_HelpButtons = fw::NewControl<wexvis::TWexvisGradientHeaderPanel>(
      this, p, u"WexvisGradientHeaderPanel_HelpButtons", Bounds(0, 0, 784, 41));
  WexvisGradientHeaderPanel_HelpButtons->SetLabelCaption(u"");
  fw::TWinControl* bar = WexvisGradientHeaderPanel_HelpButtons;
  Button_Help_StartHelpLocal =
      fw::NewControl<fw::TButton>(this, bar, u"Button_Help_StartHelpLocal", Bounds(8, 8, 100, 25), u"Help");
  Button_Help_VisitWebsite =
      fw::NewControl<fw::TButton>(this, bar, u"Button_Help_VisitWebsite", Bounds(116, 8, 100, 25), u"Visit Website");
  Button_Help_SendFeedback =
      fw::NewControl<fw::TButton>(this, bar, u"Button_Help_SendFeedback", Bounds(224, 8, 100, 25), u"Send feedback");

  PageControl_Help = fw::NewControl<fw::TPageControl>(this, p, u"PageControl_Help", Bounds(0, 41, 784, 419));
  // Same pattern as in the constructor, but the sheets go onto the inner page control of the help
  // page.
  auto page = [this](fw::TTabSheet*& sheet, const char16_t* name, const char16_t* caption) {
    sheet = new fw::TTabSheet(this);
    sheet->SetName(name);
    sheet->SetCaption(caption);
    sheet->SetPageControl(PageControl_Help);
  };
  page(TabSheet_About, u"TabSheet_About", u"About");
  page(TabSheet_Readme, u"TabSheet_Readme", u"Readme");
  page(TabSheet_License, u"TabSheet_License", u"License");
  fw::TTabSheet* a = TabSheet_About;
  Label_About_ProgNameVersion =
      fw::NewControl<fw::TLabel>(this, a, u"Label_About_ProgNameVersion", Bounds(24, 24, 400, 20));
  Label_About_ProgNameVersion->Font().SetSize(12);
  Label_About_Notice = fw::NewControl<fw::TLabel>(this, a, u"Label_About_Notice", Bounds(24, 56, 600, 13));
  WexvisLabel_About_ProgWebsite =
      fw::NewControl<wexvis::TWexvisLabel>(this, a, u"WexvisLabel_About_ProgWebsite", Bounds(24, 84, 300, 13));
  WexvisLabel_About_ProgeMailContact =
      fw::NewControl<wexvis::TWexvisLabel>(this, a, u"WexvisLabel_About_ProgeMailContact", Bounds(24, 104, 300, 13));
  WexvisPoweredByWexkit1 =
      fw::NewControl<wexvis::TWexvisPoweredByWexkit>(this, a, u"WexvisPoweredByWexkit1", Bounds(24, 140, 105, 31));
  WexvisPoweredByWexvis1 =
      fw::NewControl<wexvis::TWexvisPoweredByWexvis>(this, a, u"WexvisPoweredByWexvis1", Bounds(140, 140, 105, 31));
  RichEdit_Readme = fw::NewControl<fw::TRichEdit>(this, TabSheet_Readme, u"RichEdit_Readme", Bounds(0, 0, 776, 390));
  RichEdit_License = fw::NewControl<fw::TRichEdit>(this, TabSheet_License, u"RichEdit_License", Bounds(0, 0, 776, 390));
  // Set for both documents in one loop, so that the two viewers keep the same behavior.
  for (fw::TRichEdit* e : {RichEdit_Readme, RichEdit_License}) {
    e->SetReadOnly(true);
    e->SetScrollBars(fw::TScrollStyle::ssVertical);
  }

  Button_Help_StartHelpLocal->OnClick = [this](fw::TObject* s) { Button_Help_StartHelpLocalClick(s); };
  Button_Help_VisitWebsite->OnClick = [this](fw::TObject* s) { Button_Help_VisitWebsiteClick(s); };
  Button_Help_SendFeedback->OnClick = [this](fw::TObject* s) { Button_Help_SendFeedbackClick(s); };
}

// ---- start-up ----------------------------------------------------------------------------

void TFormMain_Altrovo::FormCreate(fw::TObject*) {
  // Has to come first: the program folder and the data folders used for every path below are read
  // from WinSystemVars.
  GetSystemVars();
  const UnicodeString exe = WinSystemVars.App.ExeDir + u"Altrovo.exe";
  WinSystemVars.App.VersionText = ShortenVersion(GetFileVersionString(fw::os::GetModuleFileName()));
  fw::Application().SetTitle(u"Altrovo");
  // Tested before the settings, the log and the result folder are touched. Returning here also
  // leaves startupComplete_ unset, so a later FormActivate does nothing in this instance.
  if (ActivateRunningInstance(fw::Application().Title(), fw::Application().Handle())) {
    // The first instance is in front now: this one ends as soon as its loop starts, and
    // touches nothing on its way out. Its own debug log would be a part of nothing but
    // its header, and would push an older part, perhaps the running session's, out of the
    // few the log keeps.
    fw::Application().Terminate();
    return;
  }
  SetCaption(u"Altrovo");

  // Order is priority: the first file that exists wins, so a settings file beside the program
  // takes precedence over the shared one, and that over the user's own. If none exists, the second
  // entry is where a new file is made.
  const UnicodeString candidates[] = {
      WinSystemVars.App.ExeDir + u"Altrovo.ini",
      WinSystemVars.Folders.CommonAppDataDir + u"\\Altrovo\\Altrovo.ini",
      WinSystemVars.CurrentUser.AppDataDir + u"\\Altrovo\\Altrovo.ini",
  };
  IWSettings.SettingsFile.clear();
  for (const UnicodeString& c : candidates)
    if (fw::os::FileExists(c)) {
      IWSettings.SettingsFile = c;
      break;
    }
  // A folder that cannot be made (a file of that name is in the way, no right to create
  // it) is told once. The window still comes up whole, but what needs the folder stays
  // off and says why: nothing is written where the person did not choose, as a save into
  // whatever folder is current would be.
  settingsStored_ = true;
  if (IWSettings.SettingsFile.empty()) {
    IWSettings.SettingsFile = candidates[1];
    if (!EnsureDirectory(WinSystemVars.Folders.CommonAppDataDir + u"\\Altrovo")) {
      fw::MessageDlg(u"Could not create Data-Directory!", fw::TMsgDlgType::mtError,
                     {fw::TMsgDlgBtn::mbOK, fw::TMsgDlgBtn::mbCancel}, 0, fw::TMsgDlgBtn::mbOK);
      // An empty path together with the cleared flag sends the rest of start-up down the path
      // without storage: no debug log, no Databases folder, and default settings that are only
      // shown.
      IWSettings.SettingsFile.clear();
      settingsStored_ = false;
    } else {
      LoadOrCreateSettings(IWSettings.SettingsFile);
    }
  }
  IWSettings.DatabaseDir.clear();
  UnicodeString unavailable;        // why analyses cannot be made, saved or reviewed
  UnicodeString unavailableFolder;  // the folder that could not be made
  if (settingsStored_) {
    const UnicodeString settingsDir = fw::ExtractFilePath(IWSettings.SettingsFile);
    InitDebugLog(settingsDir + u"AltrovoLog.vtl");
    // A crash from here on leaves its report beside the settings.
    if (SetErrorReportFolder) SetErrorReportFolder(fw::os::WideToAnsi(settingsDir));
    const UnicodeString databaseDir = settingsDir + u"Databases\\";
    if (EnsureDirectory(databaseDir)) {
      // Set only once the folder is known to exist. An empty DatabaseDir is the sign, a few lines
      // below, that results are unavailable.
      IWSettings.DatabaseDir = databaseDir;
    } else {
      fw::MessageDlg(u"Could not create Database-Directory!", fw::TMsgDlgType::mtError,
                     {fw::TMsgDlgBtn::mbOK, fw::TMsgDlgBtn::mbCancel}, 0, fw::TMsgDlgBtn::mbOK);
      unavailable = u"Analyses cannot be made, saved or reviewed: the Databases folder could not be created.";
      unavailableFolder = databaseDir;
    }
  } else {
    unavailable = u"Analyses cannot be made, saved or reviewed: the data folder could not be created.";
    unavailableFolder = WinSystemVars.Folders.CommonAppDataDir + u"\\Altrovo";
  }
  // From here on this one flag decides whether snapshots, analyses and the review tree may be
  // used. SetIdleUI, SetBusyControls, FormActivate and the two command buttons all ask it, so it
  // must be settled before SetIdleUI runs below.
  resultsFolderReady_ = !IWSettings.DatabaseDir.empty();

  Label_About_ProgNameVersion->SetCaption(u"Altrovo " + WinSystemVars.App.VersionText);
  Label_About_Notice->SetCaption(
      u"Altrovo records what an installation changes in the registry and in folders.");
  WexvisLabel_About_ProgWebsite->SetCaption(kWebsite);
  WexvisLabel_About_ProgWebsite->SetURL(kWebsite);
  WexvisLabel_About_ProgeMailContact->SetCaption(kSupportMail);
  WexvisLabel_About_ProgeMailContact->SetURL(UnicodeString(u"mailto:") + kSupportMail);
  fw::Application().HelpFile = WinSystemVars.App.ExeDir + u"Altrovo.chm";
  KeyPreview = true;

  // The spelling has to match RootKeyNames and the names in RegKeys2Scan: selections are carried
  // between this list and the settings by comparing text, and an entry that matches nothing would
  // set no bit.
  for (const char16_t* root : {u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE", u"HKEY_USERS"})
    ListBox_Settings_ScanWhichRegSections->AddItem(root);
  if (settingsStored_) {
    LoadOrCreateSettings(IWSettings.SettingsFile);
  } else {
    // Shown as they would be used; changes could not be stored anywhere.
    SetDefaultSettings();
  }
  // The page shows the root keys the scans go by: after a file that could not be read
  // (told in its box) the list of their names would still be empty, the set at its default.
  RegSectionsToList();
  // Needs both lists ready: the root keys added to the list box above and the names that
  // RegSectionsToList has just put into the settings. Run earlier, ShowRegSections would find
  // nothing to select.
  ShowSettings();
  SetupRegistryGrid(*Tabulon_Registry);
  SetupFilesGrid(*Tabulon_Files);
  LayOut();
  // Runs after both flags are settled and after LayOut, since it takes the height of the status
  // panel from the status bar.
  SetIdleUI();
  ListBox_ChooseRegistry->SetEnabled(false);
  ListBox_ChooseFiles->SetEnabled(false);
  // The order is part of the logic: the item index is handed to Fill2Grid as the filter, so All
  // must stay at 0, Added at 1, Deleted at 2 and Modified at 3. The same holds for the files list
  // below.
  for (const char16_t* item : {u"All Registry", u"Added Registry", u"Deleted Registry", u"Modified Registry"})
    ListBox_ChooseRegistry->AddItem(item);
  for (const char16_t* item : {u"All Files", u"Added Files", u"Deleted Files", u"Modified Files"})
    ListBox_ChooseFiles->AddItem(item);
  Button_AnalyseChanges->SetEnabled(false);
  // Stays off until a registry node of a loaded result is selected; TreeView_Review_TreeListChange
  // is what turns it on.
  Button_SaveReg->SetEnabled(false);
  SetupRegistryGrid(*Tabulon_ReviewRegistry);
  SetupFilesGrid(*Tabulon_ReviewFiles);
  ShowReviewRegistryGrid();
  LoadDocument(RichEdit_Readme, u"ReadMe.rtf", u"ReadMe.rtf not found. Reinstalling the application may fix the problem");
  LoadDocument(RichEdit_License, u"License.rtf",
               u"License.rtf not found. Reinstalling the application may fix the problem");
  if (!settingsStored_) {
    // Greyed one by one, so that they look as unavailable as they are.
    for (fw::TWinControl* c : std::initializer_list<fw::TWinControl*>{
             CheckBox_Settings_RegScanEnabled, CheckBox_Settings_ScanWhichRegSections_SetAll,
             ListBox_Settings_ScanWhichRegSections, CheckBox_Settings_FolderScanEnabled,
             CheckBox_Settings_ScanWhichFiles_SetAllDrives, Button_Settings_ScanWhichFolders_Add,
             Button_Settings_ScanWhichFolders_Delete, ListBox_Settings_ScanWhichFolders})
      c->SetEnabled(false);
  }
  if (!resultsFolderReady_) {
    // The status bar has room for the reason; the review page names the folder as well.
    StatusText(unavailable);
    // The text stays on view because nothing replaces it: without the results folder FormActivate
    // never refreshes the tree, and SetBusyControls keeps the tree disabled.
    Memo_ReviewInfo->SetText(u"\r\n" + unavailable + u"\r\n\r\nThe folder: " + unavailableFolder);
    ShowReviewInfo();
  }
  // Long scans hand the window its pending messages every 25 ms or so.
  ProcessMessagesHook = ThrottledPump([] { fw::Application().ProcessMessages(); });
  // Message boxes shown during start-up can activate the window. Until this flag is set
  // FormActivate ignores that, so the review tree is not built from a half-finished start-up. The
  // rights warning comes after it for the same reason: by then an activation may do its work.
  startupComplete_ = true;

  if (!WinSystemVars.App.IsAdmin)
    fw::Application().MessageBox(
        u"You have started Altrovo with non-administrator rights.\r\n\r\n"
        u"This is possible, but keep in mind that you may get an\r\n"
        u"incomplete analysis result. It is recommended to start\r\n"
        u"Altrovo always with administrator rights.",
        u"Start with non-admin rights ?", MB_ICONWARNING | MB_SETFOREGROUND | MB_OK);
}

void TFormMain_Altrovo::LayOut() {
  // Keeps the place the window already has and restores the design size, before the alignments
  // below spread the controls over it.
  SetBounds(Left(), Top(), 800, 550);
  PageControl_Main->SetAlign(TAlign::alClient);
  Panel_Status->SetBorderStyle(fw::TBorderStyle::bsNone);
  Panel_Status->SetBorderWidth(1);
  Panel_Status->SetBevelInner(fw::TPanelBevel::bvNone);
  Panel_Status->SetBevelOuter(fw::TPanelBevel::bvNone);
  Panel_Status->SetBevelWidth(1);
  ProgressBar_Analyse->SetHeight(25);
  Button_ProgressCancel->SetHeight(25);
  StatusBar_Analyse->SetAlign(TAlign::alBottom);
  Panel_Status->SetAlign(TAlign::alBottom);
  Panel_Analyse_Left->SetAlign(TAlign::alLeft);
  // Both grids fill the same remaining area. That works because a hidden control takes no part in
  // the alignment, so only one of them may be visible at a time.
  Tabulon_Registry->SetAlign(TAlign::alClient);
  Tabulon_Files->SetAlign(TAlign::alClient);
  Tabulon_Files->SetVisible(false);
  PageControl_Main->SetActivePageIndex(0);
  Panel_Settings_Registry->SetAlign(TAlign::alTop);
  Panel_Settings_Files->SetAlign(TAlign::alClient);

  Panel_Review_Treeview->SetAlign(TAlign::alLeft);
  Panel_Review_ExportButton->SetAlign(TAlign::alBottom);
  TreeView_Review_TreeList->SetAlign(TAlign::alClient);
  // A splitter resizes the neighbor on the side it is aligned to, so it shares the tree panel's
  // alignment and sits directly to the right of it.
  Splitter_Review_Treeview_Grid->SetAlign(TAlign::alLeft);
  Panel_Review_Grid->SetAlign(TAlign::alClient);
  ProgressBar_LoadDB->SetAlign(TAlign::alBottom);
  // While hidden it gives its strip to the grid or memo above; a review load shows it only for as
  // long as the reading lasts.
  ProgressBar_LoadDB->SetVisible(false);
  Tabulon_ReviewRegistry->SetAlign(TAlign::alClient);
  Tabulon_ReviewFiles->SetAlign(TAlign::alClient);
  Memo_ReviewInfo->SetAlign(TAlign::alClient);

  WexvisGradientHeaderPanel_HelpButtons->SetAlign(TAlign::alTop);
  PageControl_Help->SetAlign(TAlign::alClient);
  RichEdit_Readme->SetAlign(TAlign::alClient);
  RichEdit_License->SetAlign(TAlign::alClient);
}

void TFormMain_Altrovo::LoadDocument(fw::TRichEdit* edit, const UnicodeString& fileName,
                                     const UnicodeString& missingNotice) {
  // The documents are looked for beside the program, not in the current folder, which may be any
  // folder.
  const UnicodeString path = WinSystemVars.App.ExeDir + fileName;
  bool loaded = false;
  if (fw::os::FileExists(path)) {
    // A file that exists but cannot be read ends in the same notice as a missing one, so that a
    // broken document does not stop start-up.
    try {
      edit->Lines().LoadFromFile(path);
      loaded = true;
    } catch (const std::exception&) {
      loaded = false;
    }
  }
  if (!loaded) edit->Lines().Add(missingNotice);
}

void TFormMain_Altrovo::FormActivate(fw::TObject*) {
  // A running command, save or load owns the result module and the trees.
  if (!startupComplete_ || !resultsFolderReady_ || TIWBusy::Busy()) return;
  // Runs at each activation, so result files added or removed while another program was in front
  // show up on return. The fingerprint test inside keeps this cheap when nothing has changed.
  RefreshReviewTree(IWSettings.DatabaseDir);
}

void TFormMain_Altrovo::FormClose(fw::TObject*, fw::TCloseAction&) {}

void TFormMain_Altrovo::FormCloseQuery(fw::TObject*, bool& canClose) {
  // When nothing runs, canClose is left as the caller set it. Otherwise the close is refused now
  // and remembered: destroying the form in the middle of a command that pumps messages would pull
  // the controls away from under it.
  if (!TIWBusy::Busy()) return;
  // Stop the command; the window closes when it has ended.
  IWSettings.Cancel = true;
  closePending_ = true;
  canClose = false;
}

void TFormMain_Altrovo::CloseIfPending() {
  // Called after each command and each review load. While an outer operation is still busy the
  // request stays pending, and the next call tries again.
  if (closePending_ && !TIWBusy::Busy()) {
    // Cleared before Close, which asks FormCloseQuery again; with nothing busy the query now lets
    // the window go.
    closePending_ = false;
    Close();
  }
}

void TFormMain_Altrovo::FormKeyUp(fw::TObject*, fw::Word& key, fw::TShiftState) {
  if (key == VK_F1) ShowHelpContents();
}

void TFormMain_Altrovo::ShowHelpContents() { OpenHelpContents(fw::Application().HelpFile); }

void TFormMain_Altrovo::StatusText(const UnicodeString& text) {
  // Update paints the bar at once. Without it the text would appear only when the next paint
  // message is handled, which may be late during long work.
  StatusBar_Analyse->Panels()[0]->SetText(text);
  StatusBar_Analyse->Update();
}

// ---- "Analyze" ------------------------------------------------------------------------------

void TFormMain_Altrovo::SetBusyControls(bool busy) {
  // Settings that cannot be stored, and results without their folder, stay off.
  Panel_Settings_Registry->SetEnabled(!busy && settingsStored_);
  // Going idle does not simply enable everything: each part also needs its folder. With busy false
  // and settingsStored_ false, for instance, the settings panels stay off.
  Panel_Settings_Files->SetEnabled(!busy && settingsStored_);
  TreeView_Review_TreeList->SetEnabled(!busy && resultsFolderReady_);
  // Only ever turned off here. Going idle must not turn it on, since that depends on the selected
  // node; choosing a registry node does it.
  if (busy) Button_SaveReg->SetEnabled(false);
}

void TFormMain_Altrovo::SetBusyUI() {
  // Makes room for two rows, the progress bar above the status bar, plus one pixel: with the
  // heights they are built with, 19 + 25 + 1 = 45. SetIdleUI shrinks the panel back to the status
  // bar alone.
  Panel_Status->SetHeight(StatusBar_Analyse->Height() + ProgressBar_Analyse->Height() + 1);
  ProgressBar_Analyse->SetTop(0);
  // Computed at each start because the window may have been resized since the last command; the
  // bar takes what the Cancel button leaves.
  ProgressBar_Analyse->SetWidth(Panel_Status->ClientWidth() - Button_ProgressCancel->Width());
  Button_ProgressCancel->SetTop(0);
  Button_ProgressCancel->SetLeft(ProgressBar_Analyse->Width() + 1);
  Panel_Status->SetAlign(TAlign::alBottom);
  ProgressBar_Analyse->SetVisible(true);
  Button_ProgressCancel->SetVisible(true);
  // The marquee moves on its own timer, and every step is a paint that the scans' message
  // pumps then carry out, each costing a round trip to the display: at the control's
  // default of a step every 10 ms the window spent more time painting the bar than reading
  // the registry (a snapshot of 100,000 values and files took 1.8 times the bare reading
  // with 20 steps a second). On a busy machine a step still takes 2 to 3 ms, and at four
  // steps a second the bar was half of all the time the scans spent in their pumps; two
  // steps a second still show it moving.
  ProgressBar_Analyse->SetMarqueeInterval(500);
  ProgressBar_Analyse->SetStyle(fw::TProgressBarStyle::pbstMarquee);
  Button_MakeSnapshot->SetEnabled(false);
  Button_AnalyseChanges->SetEnabled(false);
  ListBox_ChooseRegistry->SetEnabled(false);
  ListBox_ChooseFiles->SetEnabled(false);
  SetBusyControls(true);
}

void TFormMain_Altrovo::SetIdleUI() {
  ProgressBar_Analyse->SetStyle(fw::TProgressBarStyle::pbstNormal);
  ProgressBar_Analyse->SetVisible(false);
  Button_ProgressCancel->SetVisible(false);
  Panel_Status->SetHeight(StatusBar_Analyse->Height());
  Panel_Status->SetAlign(TAlign::alBottom);
  // A snapshot needs only the results folder, while an analysis also needs a snapshot to compare
  // with. The lists that choose a view are not enabled here: AnalysisShown does that once there
  // are changes to show.
  Button_MakeSnapshot->SetEnabled(resultsFolderReady_);
  Button_AnalyseChanges->SetEnabled(resultsFolderReady_ && IWSettings.SnapshotTaken);
  SetBusyControls(false);
}

bool TFormMain_Altrovo::ConfirmOverwrite(const UnicodeString& caption, const UnicodeString& text) {
  // No is the default button, so pressing Enter without reading does not overwrite. Anything but
  // an explicit Yes counts as a refusal, including a box that could not be shown, for which
  // MessageBox returns 0.
  return fw::Application().MessageBox(text, caption,
                                      MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SETFOREGROUND) == IDYES;
}

void TFormMain_Altrovo::ClearAnalysisView() {
  Tabulon_Registry->ClearRows();
  Tabulon_Files->ClearRows();
  ListBox_ChooseRegistry->SetEnabled(false);
  ListBox_ChooseFiles->SetEnabled(false);
  // Index -1 means no selection, so neither list points to a view whose rows have just been
  // cleared.
  ListBox_ChooseRegistry->SetItemIndex(-1);
  ListBox_ChooseFiles->SetItemIndex(-1);
}

void TFormMain_Altrovo::ShowSaveDialog() {
  // The dialog is a form of its own; when it has not been created, nothing is shown and the caller
  // carries on.
  if (Form_Altrovo_SaveDB) Form_Altrovo_SaveDB->ShowModal();
}

void TFormMain_Altrovo::AnalysisShown() {
  // Still inside the command: the tree is rebuilt here, not by the activation.
  RefreshReviewTree(IWSettings.DatabaseDir);
  // Paints the rebuilt tree and the grids before the command goes on, instead of waiting for the
  // message loop.
  Repaint();
  ListBox_ChooseRegistry->SetEnabled(true);
  ListBox_ChooseFiles->SetEnabled(true);
}

void TFormMain_Altrovo::Button_MakeSnapshotClick(fw::TObject*) {
  // A click that reaches the disabled button (a message sent to it) starts nothing.
  if (!resultsFolderReady_) return;
  commands_->MakeSnapshot();
  // A close asked for during the command was refused by FormCloseQuery; it is carried out here,
  // after the command has returned.
  CloseIfPending();
}

void TFormMain_Altrovo::Button_AnalyseChangesClick(fw::TObject*) {
  if (!resultsFolderReady_) return;
  commands_->AnalyseChanges();
  CloseIfPending();
}

// Arrives while the command is still on the call stack, through the messages it pumps. It
// therefore only passes the request on and returns; the command ends in its own time.
void TFormMain_Altrovo::Button_ProgressCancelClick(fw::TObject*) { commands_->Cancel(); }

void TFormMain_Altrovo::ShowRegistryGrid() {
  Tabulon_Files->SetVisible(false);
  Tabulon_Registry->SetVisible(true);
}

void TFormMain_Altrovo::ShowFilesGrid() {
  Tabulon_Registry->SetVisible(false);
  Tabulon_Files->SetVisible(true);
}

void TFormMain_Altrovo::ListBox_ChooseRegistryClick(fw::TObject*) {
  // The two lists act as one choice over one area, so selecting in one clears the other.
  ListBox_ChooseFiles->SetItemIndex(-1);
  const int index = ListBox_ChooseRegistry->ItemIndex();
  // -1 means nothing is selected; 0 to 3 are the filters that Fill2Grid is given. Anything else
  // leaves the grid as it is.
  if (index < 0 || index > 3) return;
  Fill2Grid(*Tabulon_Registry, RegChanges, index);
  ShowRegistryGrid();
}

void TFormMain_Altrovo::ListBox_ChooseFilesClick(fw::TObject*) {
  ListBox_ChooseRegistry->SetItemIndex(-1);
  const int index = ListBox_ChooseFiles->ItemIndex();
  if (index < 0 || index > 3) return;
  Fill2Grid(*Tabulon_Files, FileChanges, index);
  ShowFilesGrid();
}

// ---- "Review" -------------------------------------------------------------------------------

void TFormMain_Altrovo::RefreshReviewTree(const UnicodeString& folder) {
  if (!DataModule_IW_DB) return;
  // Made at the first refresh and kept as a member, so later refreshes go through the same reader.
  if (!nameReader_) nameReader_ = std::make_unique<TIWResultNameReader>(*DataModule_IW_DB);
  const TIWResultListing listing = ListResultFiles(folder);
  // A folder that does not exist leaves the tree and its records as they were, instead of emptying
  // them.
  if (!listing.FolderExists) return;
  struct Rebuilding {
    // While the flag is up TreeView_Review_TreeListChange returns at once. Clearing and adding
    // nodes can move the selection, and a load started then would look for records that do not
    // exist yet. The destructor lowers the flag on every way out.
    explicit Rebuilding(bool& f) : flag(f) { flag = true; }
    ~Rebuilding() { flag = false; }
    bool& flag;
  } rebuilding(rebuildingTree_);
  if (reviewBuilt_ && listing.Fingerprint == reviewFingerprint_) {
    // The same files as last time: a rebuild would give this very tree, with every
    // result to be read again at its next selection.
    for (TIWReviewRecord& r : ReviewRecords) r.Loaded = false;
    return;
  }
  TIWBusy::Scope busy;
  fw::TTreeNodes& nodes = TreeView_Review_TreeList->Items();
  nodes.BeginUpdate();
  // Records and nodes go together: each record holds a pointer to its top node, and none may
  // outlive the node it points to.
  ReviewRecords.clear();
  nodes.Clear();
  const std::vector<TIWResultFile> files = nameReader_->ReadNames(listing.Files);
  for (const TIWResultFile& file : files) {
    TIWReviewRecord record;
    record.FilePath = file.FilePath;
    record.Loaded = false;
    record.Failure = file.Failure;
    // An unreadable file still gets a node, marked by its caption, so that the user sees it exists
    // and can try it again by selecting it. Its Failure text is what makes the selection handler
    // read it afresh.
    fw::TTreeNode* top = nodes.Add(nullptr, file.Failure.empty() ? file.Name : UnreadableCaption(file.FilePath));
    record.Node = top;
    // Each result gets the same eight child nodes. Their captions are keys into the tables at the
    // top of the code, so they have to be changed there as well.
    fw::TTreeNode* reg = nodes.AddChild(top, u"Registry");
    for (const char16_t* c : {u"Added Registry", u"Deleted Registry", u"Modified Registry"}) nodes.AddChild(reg, c);
    fw::TTreeNode* fil = nodes.AddChild(top, u"Files");
    for (const char16_t* c : {u"Added Files", u"Deleted Files", u"Modified Files"}) nodes.AddChild(fil, c);
    ReviewRecords.push_back(std::move(record));
  }
  nodes.EndUpdate();
  // Reading the names writes nothing to the files: the listing read from is the one the
  // next refresh compares with.
  reviewFingerprint_ = listing.Fingerprint;
  reviewBuilt_ = true;
  if (files.empty()) {
    // Nothing left to review: what the grids and the memo showed is gone too.
    Button_SaveReg->SetEnabled(false);
    ShowReviewInfo();
    Memo_ReviewInfo->Lines().Clear();
  }
}

// Climbs the parents up to the node that stands for the whole result, and returns null when given
// null. A top node is its own root.
fw::TTreeNode* TFormMain_Altrovo::GetRootNode(fw::TTreeNode* node) {
  while (node && node->Parent()) node = node->Parent();
  return node;
}

// Matches by pointer and not by text, since two analyses may carry the same name. Returns -1 for a
// node without a record.
int TFormMain_Altrovo::FindReviewIndex(fw::TTreeNode* rootNode) const {
  for (std::size_t i = 0; i < ReviewRecords.size(); ++i)
    if (ReviewRecords[i].Node == rootNode) return static_cast<int>(i);
  return -1;
}

// There is only one set of review lists, so at most one record can be the loaded one. Marking it
// takes the mark from all others, and -1, which equals no index, leaves none marked.
void TFormMain_Altrovo::MarkReviewLoaded(int index) {
  for (std::size_t i = 0; i < ReviewRecords.size(); ++i) ReviewRecords[i].Loaded = static_cast<int>(i) == index;
}

namespace formmain_detail {

// Writes to whatever string list it is given; the review load passes a temporary one and hands the
// finished text to the memo in one go. The old lines are cleared first, so the list always holds
// exactly one summary.
void ShowInfoMemo(fw::TStrings& lines, const TIWInfoRecord& info) {
  lines.Clear();
  auto add = [&](const UnicodeString& s) { lines.Add(s); };
  add(u"");
  add(u"Protocolname: " + info.ProtocolName);
  add(u"Created on " + fw::DateTimeToStr(info.AnalysisTime, IWFormatSettings));
  add(u"");
  add(u"The following changes were performed during this installation:");
  add(u"");
  add(Decimal(info.FoldersAdded) + u" Folders created.");
  add(Decimal(info.FoldersDeleted) + u" Folders deleted.");
  add(Decimal(info.FilesAdded) + u" Files created.");
  add(Decimal(info.FilesDeleted) + u" Files deleted.");
  add(Decimal(info.FilesModified) + u" Files modified.");
  add(u"");
  add(Decimal(info.RegKeysAdded) + u" Registry keys created.");
  add(Decimal(info.RegKeysDeleted) + u" Registry keys deleted.");
  add(Decimal(info.RegValuesAdded) + u" Registry values created.");
  add(Decimal(info.RegValuesDeleted) + u" Registry values deleted.");
  add(Decimal(info.RegValuesModified) + u" Registry values modified.");
}

}  // namespace formmain_detail

void TFormMain_Altrovo::TreeView_Review_TreeListChange(fw::TObject*, fw::TTreeNode* node) {
  // Selection changes caused by the rebuild itself are ignored; the records are incomplete until
  // it ends.
  if (rebuildingTree_) return;
  // A close asked for while a result was loading (or its failure was being told) waited
  // for it: it happens once the load is over, as after a command.
  struct CloseAfter {
    TFormMain_Altrovo* f;
    // Runs on every return below. The object lives outside the block that holds the busy scope, so
    // it is destroyed after that scope; the other way round CloseIfPending would still find the
    // program busy and keep waiting.
    ~CloseAfter() { f->CloseIfPending(); }
  } closeAfter{this};
  // Off by default for every selection; only a registry node whose result has been loaded turns it
  // on again at the end.
  Button_SaveReg->SetEnabled(false);
  fw::TTreeNode* root = GetRootNode(node);
  if (!root) {
    LogMessage(u"No RootNode found for Node: ");
    return;
  }
  const int index = FindReviewIndex(root);
  if (index < 0) {
    LogMessage(u"No index found for RootNode: " + root->Text());
    return;
  }
  TIWReviewRecord& record = ReviewRecords[static_cast<std::size_t>(index)];
  // A file that could not be read before (held by another program while the list was made,
  // say) is read again when chosen: it is shown if it reads now, and marked again if not.
  const bool failedBefore = !record.Failure.empty();
  if (failedBefore) {
    // Returns before the failure is cleared, so that a click during other work does not lose the
    // mark and the later retry still knows that the caption has to be replaced.
    if (TIWBusy::Busy()) return;
    record.Failure.clear();
    record.Loaded = false;
  }
  if (!record.Loaded) {
    if (TIWBusy::Busy()) return;
    // Besides refusing a close, the scope keeps FormActivate from rebuilding the tree while
    // messages are pumped. A rebuild would destroy the record this method holds by reference.
    TIWBusy::Scope busy;
    const UnicodeString path = record.FilePath;
    // The readers append to the list they are given, so without this the rows of the result shown
    // before would be mixed with the new ones.
    ReviewRegChanges.clear();
    ReviewFileChanges.clear();
    // A damaged or foreign file is the user's matter, not a fault of the program: it is
    // named and explained, and nothing of it (or of the result shown before) stays on view.
    try {
      TIWQuietEngine quiet;
      // The summary is read and shown first, so that there is something to look at while the
      // change tables, which can be far larger, are still being read.
      DataModule_IW_DB->ReadInfo(path, ReviewInfoRecord);
      {
        // The memo takes its text in one piece: line by line, each line would rewrite all
        // of it.
        fw::TStringList lines;
        ShowInfoMemo(lines, ReviewInfoRecord);
        Memo_ReviewInfo->SetText(lines.Text());
      }
      ShowReviewInfo();
      // The tree and the progress bar come back however the reading ends.
      struct Loading {
        TFormMain_Altrovo* f;
        explicit Loading(TFormMain_Altrovo* form) : f(form) {
          // A second click in the tree would otherwise arrive through the pumped messages in the
          // middle of this load.
          f->TreeView_Review_TreeList->SetEnabled(false);
          f->ProgressBar_LoadDB->SetVisible(true);
          f->ProgressBar_LoadDB->SetStyle(fw::TProgressBarStyle::pbstMarquee);
          f->Repaint();
        }
        ~Loading() {
          f->ProgressBar_LoadDB->SetStyle(fw::TProgressBarStyle::pbstNormal);
          f->ProgressBar_LoadDB->SetVisible(false);
          f->TreeView_Review_TreeList->SetEnabled(true);
        }
      } loading(this);
      // The window gets its messages while the file is read, at a person's pace: each
      // pump costs the marquee's timer and paints, and at a scan's pace the pumps took a
      // fifth of a large result's load.
      struct Pace {
        // The member initializer runs before the constructor body, so the former hook is already
        // set aside when the body tests it. Without a former hook none is installed, and the file
        // is read without pumping.
        std::function<void()> saved = std::move(ProcessMessagesHook);
        Pace() {
          if (saved) ProcessMessagesHook = ThrottledPump([] { fw::Application().ProcessMessages(); }, kLoadPumpMs);
        }
        // Puts the former hook back, also when a read throws. Both helper objects live inside the
        // try block, so the hook and the tree are restored before the handler below shows its
        // message.
        ~Pace() { ProcessMessagesHook = std::move(saved); }
      } pace;
      DataModule_IW_DB->ReadRegChanges(path, ReviewRegChanges);
      DataModule_IW_DB->ReadFileChanges(path, ReviewFileChanges);
    } catch (const std::exception& e) {
      // The person is told in plain words; the engine's text goes to the debug log.
      record.Failure = UnreadableReason(path);
      UnicodeString error = ErrorText(e);
      if (error.empty()) error = u"unknown error";
      LogMessage(u"");
      LogMessage(u"Could not read the result file " + path + u": " + error);
      LogMessage(u"");
      if (record.Node) record.Node->SetText(UnreadableCaption(path));
      ShowUnreadableResult(record);
      return;
    }
    // Reached only when the summary and both lists were read without an error, so a loaded mark
    // always stands for a complete result.
    MarkReviewLoaded(index);
    // The node still carries the caption for unreadable files from the earlier attempt; it now
    // gets the stored name.
    if (failedBefore && record.Node) record.Node->SetText(ReviewInfoRecord.ProtocolName);
  }
  // The level is tested before the caption: an analysis may itself be named "Files", and its top
  // node must still show the summary.
  if (node->Level() == 0) {
    ShowReviewInfo();
    return;
  }
  const NodeAction* action = ActionOf(node->Text());
  if (!action) return;
  if (action->Registry) {
    Fill2Grid(*Tabulon_ReviewRegistry, ReviewRegChanges, action->Filter);
    ShowReviewRegistryGrid();
    // The export takes its rows from ReviewRegChanges, which at this point belongs to the selected
    // result.
    Button_SaveReg->SetEnabled(true);
  } else {
    Fill2Grid(*Tabulon_ReviewFiles, ReviewFileChanges, action->Filter);
    ShowReviewFilesGrid();
  }
}

void TFormMain_Altrovo::ShowUnreadableResult(const TIWReviewRecord& record) {
  // The message's own loop may activate the window: the tree stays as it is meanwhile.
  TIWBusy::Scope busy;
  // Nothing of an earlier result may pass for this one's.
  MarkReviewLoaded(-1);
  ReviewRegChanges.clear();
  ReviewFileChanges.clear();
  InitInfoRecord(ReviewInfoRecord);
  Tabulon_ReviewRegistry->ClearRows();
  Tabulon_ReviewFiles->ClearRows();
  Memo_ReviewInfo->Lines().Clear();
  ShowReviewInfo();
  Button_SaveReg->SetEnabled(false);
  // The system's reason for a file it does not let us open may hold line breaks.
  UnicodeString reason = record.Failure;
  for (char16_t& c : reason)
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xFFFD) c = u'?';
  fw::Application().MessageBox(u"The saved analysis " + fw::ExtractFileName(record.FilePath) +
                                   u" cannot be read:\r\n" + reason,
                               u"Altrovo", MB_ICONERROR | MB_OK);
}

void TFormMain_Altrovo::ShowReviewRegistryGrid() {
  // The others are hidden before this one is shown, so that two controls aligned to fill the panel
  // are never visible together.
  Tabulon_ReviewFiles->SetVisible(false);
  Memo_ReviewInfo->SetVisible(false);
  Tabulon_ReviewRegistry->SetVisible(true);
}

void TFormMain_Altrovo::ShowReviewFilesGrid() {
  Tabulon_ReviewRegistry->SetVisible(false);
  Memo_ReviewInfo->SetVisible(false);
  Tabulon_ReviewFiles->SetVisible(true);
}

void TFormMain_Altrovo::ShowReviewInfo() {
  Tabulon_ReviewRegistry->SetVisible(false);
  Tabulon_ReviewFiles->SetVisible(false);
  Memo_ReviewInfo->SetVisible(true);
}

void TFormMain_Altrovo::Button_ExportRegClick(fw::TObject*) {
  auto list = std::make_unique<wexkit::TWideStringList>();
  list->SetSaveUnicode(true);
  UnicodeString proposed;
  if (fw::TTreeNode* node = TreeView_Review_TreeList->Selected()) {
    // The exact caption picks both the rows and the file suffix. The table is needed only for
    // registry nodes, since the button is off for every other kind of node.
    for (const ExportChoice& c : kExportChoices)
      if (node->Text() == c.Caption) {
        Fill2StringList(false, *list, ReviewRegChanges, c.Filter);
        // The name of an analysis is free text and may hold characters that a file name must not.
        // For a name that needs no change, such as "Setup 2", the Added Registry node proposes
        // "Setup 2 - Added Registry.reg".
        proposed = MakeValidFileName(ReviewInfoRecord.ProtocolName) + c.Suffix;
        break;
      }
  }
  fw::TSaveDialog dialog(nullptr);
  dialog.Title = u"Save to...";
  dialog.DefaultExt = u"reg";
  dialog.Filter = u"Registry file *.reg|*.reg";
  dialog.FilterIndex = 1;
  dialog.InitialDir = u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
  dialog.FileName = proposed;
  // The list is complete before the dialog opens, so messages handled while it is open do not
  // affect what is written. Cancelling writes nothing.
  if (dialog.Execute(Handle())) list->SaveToFile(dialog.FileName);
}

// ---- "Settings" and "Help" --------------------------------------------------------------------

void TFormMain_Altrovo::SaveSettingsNow() {
  // Over a file that could not be read at start-up the save keeps what the file holds and
  // lays only this change over it: the page then shows what is stored.
  const bool unread = SettingsUnread();
  // The question is asked before the save, because the save itself deals with the unread file. A
  // save that fails leaves the page as it is.
  if (SaveSettings(IWSettings.SettingsFile) && unread) ShowSettings();
}

void TFormMain_Altrovo::ShowSettings() {
  CheckBox_Settings_RegScanEnabled->SetChecked(IWSettings.DoRegistryScan);
  CheckBox_Settings_ScanWhichRegSections_SetAll->SetChecked(IWSettings.ScanAllSections);
  ShowRegSections();
  CheckBox_Settings_FolderScanEnabled->SetChecked(IWSettings.DoFileScan);
  CheckBox_Settings_ScanWhichFiles_SetAllDrives->SetChecked(IWSettings.ScanAllHardDrives);
  ShowScanFolders();
}

void TFormMain_Altrovo::ShowRegSections() {
  fw::TListBox* list = ListBox_Settings_ScanWhichRegSections;
  // Cleared first because SetSelected only adds marks here; without it, root keys that are no
  // longer in the settings would stay selected.
  list->ClearSelection();
  for (int i = 0; i < IWSettings.RegKeys2Scan->Count(); ++i) {
    const UnicodeString line = IWSettings.RegKeys2Scan->Get(i);
    // Names in the settings that the list does not offer find no match and are simply not shown.
    for (int j = 0; j < list->Count(); ++j)
      if (list->Item(j) == line) list->SetSelected(j, true);
  }
}

void TFormMain_Altrovo::ShowScanFolders() {
  fw::TStrings& items = ListBox_Settings_ScanWhichFolders->Items();
  // The list is rebuilt from the settings each time, which also drops its selection; callers
  // change Folders2Scan first and then call this.
  items.Clear();
  for (int i = 0; i < IWSettings.Folders2Scan->Count(); ++i) items.Add(IWSettings.Folders2Scan->Get(i));
}

// The position of the name in RootKeyNames is its bit number. For the name at index 2 the mask is
// 1 << 2 = 4: setting it turns 10 into 14, clearing it turns 14 back into 10. An unknown name
// changes nothing. The casts are needed because the bit operations are done in a wider integer
// type than Byte.
void TFormMain_Altrovo::SetRegSectionBit(const UnicodeString& name, bool selected) {
  for (int bit = 0; bit < RootKeyCount; ++bit) {
    if (name != RootKeyNames[static_cast<std::size_t>(bit)]) continue;
    if (selected)
      IWSettings.RegSections = static_cast<Byte>(IWSettings.RegSections | (1u << bit));
    else
      IWSettings.RegSections = static_cast<Byte>(IWSettings.RegSections & ~(1u << bit));
  }
}

void TFormMain_Altrovo::CheckBox_Settings_RegScanEnabledClick(fw::TObject*) {
  IWSettings.DoRegistryScan = CheckBox_Settings_RegScanEnabled->Checked();
  SaveSettingsNow();
}

void TFormMain_Altrovo::CheckBox_Settings_ScanWhichRegSections_SetAllClick(fw::TObject*) {
  const bool all = CheckBox_Settings_ScanWhichRegSections_SetAll->Checked();
  IWSettings.ScanAllSections = all;
  fw::TListBox* list = ListBox_Settings_ScanWhichRegSections;
  // The list is changed along with the set, so that the page shows at once what the box has
  // chosen.
  for (int i = 0; i < list->Count(); ++i) list->SetSelected(i, all);
  // 14 is 2 + 4 + 8, the bits 1 to 3 in the numbering of SetRegSectionBit; bit 0 stays clear. If
  // RootKeyNames is reordered, this number has to change with it.
  IWSettings.RegSections = all ? 14 : 0;
  // Brings the list of names in line with the new set before it is saved; both describe the same
  // choice.
  RegSectionsToList();
  SaveSettingsNow();
}

void TFormMain_Altrovo::ListBox_Settings_ScanWhichRegSectionsClick(fw::TObject*) {
  fw::TListBox* list = ListBox_Settings_ScanWhichRegSections;
  // The set is built anew from the selection, starting at zero, so bits of root keys that the list
  // does not offer are dropped as well.
  IWSettings.RegSections = 0;
  bool anyUnselected = false;
  for (int i = 0; i < list->Count(); ++i) {
    const bool selected = list->Selected(i);
    SetRegSectionBit(list->Item(i), selected);
    anyUnselected = anyUnselected || !selected;
  }
  RegSectionsToList();
  if (anyUnselected) {
    // One unselected entry is enough to make "All Sections" untrue, so the box and its setting are
    // cleared together.
    CheckBox_Settings_ScanWhichRegSections_SetAll->SetChecked(false);
    IWSettings.ScanAllSections = false;
  }
  SaveSettingsNow();
}

void TFormMain_Altrovo::CheckBox_Settings_FolderScanEnabledClick(fw::TObject*) {
  IWSettings.DoFileScan = CheckBox_Settings_FolderScanEnabled->Checked();
  SaveSettingsNow();
}

void TFormMain_Altrovo::CheckBox_Settings_ScanWhichFiles_SetAllDrivesClick(fw::TObject*) {
  IWSettings.ScanAllHardDrives = CheckBox_Settings_ScanWhichFiles_SetAllDrives->Checked();
  // Emptied in both directions: ticking replaces the folders with the fixed drives, and unticking
  // leaves an empty list to be filled by hand.
  IWSettings.Folders2Scan->Clear();
  if (IWSettings.ScanAllHardDrives) {
    fw::TStringList drives;
    GetFixedDrives(drives);
    for (int i = 0; i < drives.Count(); ++i) IWSettings.Folders2Scan->Add(drives.Get(i));
  }
  ShowScanFolders();
  SaveSettingsNow();
}

void TFormMain_Altrovo::Button_Settings_ScanWhichFolders_AddClick(fw::TObject*) {
  using wexvis::TOptionsDirectory;
  wexvis::TWexvisBrowseForFolderDialog* d = WexvisBrowseForFolderDialog_SettingsFiles_AddFolder;
  // The dialog object is reused, so the folder chosen last time is removed before it opens again.
  d->Directory.clear();
  d->SetOptions({TOptionsDirectory::odOnlyDirectory, TOptionsDirectory::odNoBelowDomain,
                 TOptionsDirectory::odStatusAvailable, TOptionsDirectory::odNewDialogStyle,
                 TOptionsDirectory::odUsageHint, TOptionsDirectory::odNoNewButtonFolder, TOptionsDirectory::odValidate});
  d->Position = wexvis::TWexvisFolderPos::fpFormCenter;
  d->SetRootDirectory(wexvis::TFromDirectory::fdMyComputer);
  d->Title = u"Select the folder which should be added:";
  d->StatusText = u"StatusText";
  if (!d->Execute(Handle())) return;
  // A place without a file-system folder (the computer itself, a virtual folder, whose
  // name is a class identifier) has nothing to scan.
  if (d->Directory.empty() || !fw::os::DirectoryExists(d->Directory)) return;
  // Added as the dialog returns it. ScanFolderList appends a missing trailing delimiter later and
  // writes it back into the list it scans.
  IWSettings.Folders2Scan->Add(d->Directory);
  ShowScanFolders();
  SaveSettingsNow();
}

void TFormMain_Altrovo::Button_Settings_ScanWhichFolders_DeleteClick(fw::TObject*) {
  const int index = ListBox_Settings_ScanWhichFolders->ItemIndex();
  if (index < 0) return;
  // Copied before anything changes, as the list box is rebuilt below and its index would no longer
  // mean the same entry.
  const UnicodeString selected = ListBox_Settings_ScanWhichFolders->Items().Get(index);
  // With a drive or folder taken out, the list no longer stands for all hard drives, so the
  // setting and its box are cleared along with it.
  IWSettings.ScanAllHardDrives = false;
  CheckBox_Settings_ScanWhichFiles_SetAllDrives->SetChecked(false);
  for (int i = 0; i < IWSettings.Folders2Scan->Count(); ++i)
    if (IWSettings.Folders2Scan->Get(i) == selected) {
      IWSettings.Folders2Scan->Delete(i);
      break;
    }
  ShowScanFolders();
  SaveSettingsNow();
}

void TFormMain_Altrovo::Button_Help_StartHelpLocalClick(fw::TObject*) { ShowHelpContents(); }

void TFormMain_Altrovo::OpenWebsite() { ShellOpen(kWebsite); }

void TFormMain_Altrovo::Button_Help_VisitWebsiteClick(fw::TObject*) { OpenWebsite(); }

void TFormMain_Altrovo::Button_Help_SendFeedbackClick(fw::TObject*) {
  // The part after the question mark fills in the subject line in the mail program.
  ShellOpen(UnicodeString(u"mailto:") + kSupportMail + u"?subject=Altrovo");
}

// ---- the grid query -----------------------------------------------------------------------------

void TFormMain_Altrovo::WndProc(fw::TMessage& message) {
  // WM_COPYDATA carries the asking window in WParam and the data block in LParam. Blocks with
  // another dwData fall through to the form's normal handling below.
  if (message.Msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(message.LParam);
    if (data && data->dwData == kGridRowsQuery) {
      // The block's length is counted in bytes and the name in UTF-16 units, so 26 bytes are a
      // name of 13 characters. The length is given explicitly, so the name needs no terminating
      // zero.
      AnswerGridQuery(reinterpret_cast<void*>(message.WParam),
                      UnicodeString(static_cast<const char16_t*>(data->lpData), data->cbData / sizeof(char16_t)));
      message.Result = TRUE;
      return;
    }
  }
  static const UINT postedQuery = RegisterWindowMessageW(kGridRowsQueryMessage);
  // The number is registered once and is the same in each program that registers the same text.
  // Zero means the registration failed; without that test every WM_NULL, whose number is 0, would
  // be taken for a query.
  if (postedQuery != 0 && message.Msg == postedQuery) {
    AnswerGridQuery(reinterpret_cast<void*>(message.WParam), UnicodeString());
    return;
  }
  fw::TForm::WndProc(message);
}

void TFormMain_Altrovo::AnswerGridQuery(void* answerWindow, const UnicodeString& name) {
  tabulon::TTabulon* grid = nullptr;
  // Searched by component name, so the names given in the Build methods are part of what the
  // asking side relies on. A name that matches no grid still gets an answer, with no bytes in it.
  for (tabulon::TTabulon* g : {Tabulon_Registry, Tabulon_Files, Tabulon_ReviewRegistry, Tabulon_ReviewFiles})
    if (g->Name() == name) grid = g;
  UnicodeString text;
  if (grid) {
    // Columns are collected in the order in which they stand on the screen, without the hidden
    // ones, but kept as indices, because the cell texts are asked for by column index and not by
    // position.
    std::vector<int> shown;
    for (tabulon::TTabulonCustomColumn* c : grid->Columns().PositionList())
      if (c->Visible()) shown.push_back(grid->Columns().IndexOf(c));
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (i) text += u'\t';
      text += grid->Columns()[shown[i]]->Header().Caption();
    }
    // The text is one header line followed by one line per row, with tabs between cells and no
    // line break at the end. Two columns A and B with the rows 1, 2 and 3, 4 give
    // "A\tB\n1\t2\n3\t4".
    for (int row = 0; row < grid->GetRowCount(); ++row) {
      text += u'\n';
      for (std::size_t i = 0; i < shown.size(); ++i) {
        if (i) text += u'\t';
        text += grid->CellText(shown[i], row);
      }
    }
  }
  // The size is given in bytes again: the 11 characters of such a text make 22. The block only
  // points into the local string, which works because SendMessage returns after the receiver has
  // handled it; WM_COPYDATA must not be posted.
  COPYDATASTRUCT answer{kGridRowsQuery, static_cast<DWORD>(text.size() * sizeof(char16_t)), text.data()};
  SendMessageW(static_cast<HWND>(answerWindow), WM_COPYDATA, reinterpret_cast<WPARAM>(Handle()),
               reinterpret_cast<LPARAM>(&answer));
}

}  // namespace altrovo
