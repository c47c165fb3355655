// The main window: the "Analyze", "Review", "Settings" and "Help" pages, built in code
// from tables; the program's start-up (FormCreate); the status text and F1 help; the two
// commands with their busy state; the review tree and grids; the settings and help pages.
// Windows only.
//
// While a command, a save or a review load runs, the window is busy: activation does not
// rebuild the review tree, the settings page, the review tree and the commands are
// disabled, and closing the window cancels the command and closes once it has ended.
//
// The window answers one query from other processes (a test drives it so): WM_COPYDATA
// with kGridRowsQuery and a grid's component name; the answer is sent back by WM_COPYDATA
// to the window in wParam: the shown columns' captions, then every row's shown cells,
// cells separated by tabs, rows by line feeds. The query may also be posted, as the
// registered message kGridRowsQueryMessage with the answer's window in wParam (and no
// grid: the answer is empty): then it is answered in its turn among the messages posted
// to the window, from the message loop or from a running command's message pump, so that
// a query posted right behind a click is answered inside the command that the click
// started.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/Unit_IWCommands.h"
#include "framework/vcl/Forms.h"

namespace fw {
class TButton;
class TCheckBox;
class TLabel;
class TListBox;
class TMemo;
class TPageControl;
class TPanel;
class TProgressBar;
class TRichEdit;
class TSplitter;
class TStatusBar;
class TTabSheet;
class TTreeNode;
class TTreeView;
}  // namespace fw

namespace tabulon {
class TTabulon;
}

namespace wexvis {
class TWexvisBrowseForFolderDialog;
class TWexvisGradientHeaderPanel;
class TWexvisLabel;
class TWexvisListBox;
class TWexvisPoweredByWexkit;
class TWexvisPoweredByWexvis;
}  // namespace wexvis

namespace altrovo {

class TIWResultNameReader;

inline constexpr std::uintptr_t kGridRowsQuery = 0x414C5452;  // "ALTR"
inline constexpr const wchar_t* kGridRowsQueryMessage = L"AltrovoGridRowsQuery";

class TFormMain_Altrovo : public fw::TForm, public TIWCommandHost {
 public:
  explicit TFormMain_Altrovo(fw::TComponent* owner);
  ~TFormMain_Altrovo() override;

  // ---- start-up and the window ----
  void FormCreate(fw::TObject* sender);
  void FormActivate(fw::TObject* sender);
  void FormClose(fw::TObject* sender, fw::TCloseAction& action);
  void FormCloseQuery(fw::TObject* sender, bool& canClose);
  void FormKeyUp(fw::TObject* sender, fw::Word& key, fw::TShiftState shift);
  void StatusText(const fw::UnicodeString& text) override;
  // Opens the help file's table of contents.
  void ShowHelpContents();

  // ---- "Analyze" ----
  void Button_MakeSnapshotClick(fw::TObject* sender);
  void Button_AnalyseChangesClick(fw::TObject* sender);
  void Button_ProgressCancelClick(fw::TObject* sender);
  void ListBox_ChooseRegistryClick(fw::TObject* sender);
  void ListBox_ChooseFilesClick(fw::TObject* sender);
  void SetBusyUI() override;
  void SetIdleUI() override;
  void ShowRegistryGrid();
  void ShowFilesGrid();

  // ---- "Review" ----
  void RefreshReviewTree(const fw::UnicodeString& folder);
  void TreeView_Review_TreeListChange(fw::TObject* sender, fw::TTreeNode* node);
  void Button_ExportRegClick(fw::TObject* sender);
  void ShowReviewRegistryGrid();
  void ShowReviewFilesGrid();
  void ShowReviewInfo();
  static fw::TTreeNode* GetRootNode(fw::TTreeNode* node);
  int FindReviewIndex(fw::TTreeNode* rootNode) const;
  void MarkReviewLoaded(int index);

  // ---- "Settings" and "Help" ----
  void CheckBox_Settings_RegScanEnabledClick(fw::TObject* sender);
  void CheckBox_Settings_ScanWhichRegSections_SetAllClick(fw::TObject* sender);
  void ListBox_Settings_ScanWhichRegSectionsClick(fw::TObject* sender);
  void CheckBox_Settings_FolderScanEnabledClick(fw::TObject* sender);
  void CheckBox_Settings_ScanWhichFiles_SetAllDrivesClick(fw::TObject* sender);
  void Button_Settings_ScanWhichFolders_AddClick(fw::TObject* sender);
  void Button_Settings_ScanWhichFolders_DeleteClick(fw::TObject* sender);
  void Button_Help_StartHelpLocalClick(fw::TObject* sender);
  void Button_Help_VisitWebsiteClick(fw::TObject* sender);
  void Button_Help_SendFeedbackClick(fw::TObject* sender);
  void ShowSettings();
  void ShowRegSections();
  void ShowScanFolders();
  static void SetRegSectionBit(const fw::UnicodeString& name, bool selected);
  void OpenWebsite();

  // ---- controls ----
  fw::TPageControl* PageControl_Main = nullptr;
  fw::TTabSheet* TabSheet_Analyze = nullptr;
  fw::TTabSheet* TabSheet_Review = nullptr;
  fw::TTabSheet* TabSheet_Settings = nullptr;
  fw::TTabSheet* TabSheet_Help = nullptr;

  fw::TPanel* Panel_Analyse_Left = nullptr;
  fw::TButton* Button_MakeSnapshot = nullptr;
  fw::TButton* Button_AnalyseChanges = nullptr;
  fw::TListBox* ListBox_ChooseRegistry = nullptr;
  fw::TListBox* ListBox_ChooseFiles = nullptr;
  tabulon::TTabulon* Tabulon_Registry = nullptr;
  tabulon::TTabulon* Tabulon_Files = nullptr;
  fw::TPanel* Panel_Status = nullptr;
  fw::TStatusBar* StatusBar_Analyse = nullptr;
  fw::TProgressBar* ProgressBar_Analyse = nullptr;
  fw::TButton* Button_ProgressCancel = nullptr;

  fw::TPanel* Panel_Review_Treeview = nullptr;
  fw::TTreeView* TreeView_Review_TreeList = nullptr;
  fw::TPanel* Panel_Review_ExportButton = nullptr;
  fw::TButton* Button_SaveReg = nullptr;
  fw::TSplitter* Splitter_Review_Treeview_Grid = nullptr;
  fw::TPanel* Panel_Review_Grid = nullptr;
  tabulon::TTabulon* Tabulon_ReviewRegistry = nullptr;
  tabulon::TTabulon* Tabulon_ReviewFiles = nullptr;
  fw::TMemo* Memo_ReviewInfo = nullptr;
  fw::TProgressBar* ProgressBar_LoadDB = nullptr;

  fw::TPanel* Panel_Settings_Registry = nullptr;
  fw::TLabel* Label_Settings_ScanWhichRegSections = nullptr;
  fw::TCheckBox* CheckBox_Settings_RegScanEnabled = nullptr;
  fw::TCheckBox* CheckBox_Settings_ScanWhichRegSections_SetAll = nullptr;
  fw::TListBox* ListBox_Settings_ScanWhichRegSections = nullptr;
  fw::TPanel* Panel_Settings_Files = nullptr;
  fw::TCheckBox* CheckBox_Settings_FolderScanEnabled = nullptr;
  fw::TCheckBox* CheckBox_Settings_ScanWhichFiles_SetAllDrives = nullptr;
  fw::TButton* Button_Settings_ScanWhichFolders_Add = nullptr;
  fw::TButton* Button_Settings_ScanWhichFolders_Delete = nullptr;
  wexvis::TWexvisListBox* ListBox_Settings_ScanWhichFolders = nullptr;
  wexvis::TWexvisBrowseForFolderDialog* WexvisBrowseForFolderDialog_SettingsFiles_AddFolder = nullptr;

  wexvis::TWexvisGradientHeaderPanel* WexvisGradientHeaderPanel_HelpButtons = nullptr;
  fw::TButton* Button_Help_StartHelpLocal = nullptr;
  fw::TButton* Button_Help_VisitWebsite = nullptr;
  fw::TButton* Button_Help_SendFeedback = nullptr;
  fw::TPageControl* PageControl_Help = nullptr;
  fw::TTabSheet* TabSheet_About = nullptr;
  fw::TTabSheet* TabSheet_Readme = nullptr;
  fw::TTabSheet* TabSheet_License = nullptr;
  fw::TLabel* Label_About_ProgNameVersion = nullptr;
  fw::TLabel* Label_About_Notice = nullptr;
  wexvis::TWexvisLabel* WexvisLabel_About_ProgWebsite = nullptr;
  wexvis::TWexvisLabel* WexvisLabel_About_ProgeMailContact = nullptr;
  wexvis::TWexvisPoweredByWexkit* WexvisPoweredByWexkit1 = nullptr;
  wexvis::TWexvisPoweredByWexvis* WexvisPoweredByWexvis1 = nullptr;
  fw::TRichEdit* RichEdit_Readme = nullptr;
  fw::TRichEdit* RichEdit_License = nullptr;

 protected:
  void WndProc(fw::TMessage& message) override;

 private:
  void BuildAnalyzePage();
  void BuildReviewPage();
  void BuildSettingsPage();
  void BuildHelpPage();
  void LayOut();
  void LoadDocument(fw::TRichEdit* edit, const fw::UnicodeString& fileName, const fw::UnicodeString& missingNotice);
  // The window's side of the commands.
  bool ConfirmOverwrite(const fw::UnicodeString& caption, const fw::UnicodeString& text) override;
  void ClearAnalysisView() override;
  void ShowSaveDialog() override;
  void AnalysisShown() override;
  // Enables or disables what may not run beside a command, a save or a review load.
  void SetBusyControls(bool busy);
  // Closes the window when a close was asked for while it was busy.
  void CloseIfPending();
  void AnswerGridQuery(void* answerWindow, const fw::UnicodeString& gridName);
  void SaveSettingsNow();
  // A result file that cannot be read: the review shows nothing and says why.
  void ShowUnreadableResult(const TIWReviewRecord& record);

  std::unique_ptr<TIWCommands> commands_;
  std::unique_ptr<TIWResultNameReader> nameReader_;
  std::uint64_t reviewFingerprint_ = 0;
  bool reviewBuilt_ = false;
  bool rebuildingTree_ = false;
  bool closePending_ = false;
  bool startupComplete_ = false;
  // Whether the settings file's folder exists, so that settings changes are stored.
  bool settingsStored_ = false;
  // Whether the Databases folder exists: without it no analysis is made, saved or
  // reviewed.
  bool resultsFolderReady_ = false;
};

extern TFormMain_Altrovo* FormMain_Altrovo;

// Points the exception reporter's output (its report log and report files) at a folder,
// given as 8-bit text in the system code page. The program sets it to the running
// reporter's options before the main window is made; it stays empty where no reporter
// is linked in.
extern std::function<void(const fw::AnsiString&)> SetErrorReportFolder;

}  // namespace altrovo
