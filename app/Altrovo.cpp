// The program block: starts the units in their fixed order, creates the main window, the
// result module and the save dialog, runs the message loop until the main window closes,
// then frees the windows and shuts the units down in the reverse order.
#include "framework/vcl/Win.h"

#include "app/DataModule_IW_DB_Unit1.h"
#include "app/Unit_FormMain_Altrovo.h"
#include "app/Unit_Form_Altrovo_SaveDB.h"
#include "app/Unit_IWGlobal.h"
#include "app/VistrelUserLog.h"
#include "app/WinSystem.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneLeaks.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/storage/CrvWindowUserInterface.h"
#include "framework/vcl/Application.h"
#include "logging/Vistrel.h"
#include "utility/WexkitStartup.h"
#include "utility/WexvisStartup.h"

namespace {

// The library units, then the application's own; shut down in the reverse order however
// the program ends.
struct ProgramUnits {
  ProgramUnits() {
    wexkit::InitializeWexkitUnits();
    wexvis::InitializeWexvisUnits();
    vistrel::InitializeVistrel();
    altrovo::InitWinSystem();
    altrovo::InitIWGlobal();
    crv::CrvSessionsInitialize();
  }
  ~ProgramUnits() {
    // The program is ending: a damaged engine store found while it is freed changes
    // nothing the user could act on, and must not stop the units after it from closing.
    try {
      crv::CrvSessionsFinalize();
    } catch (...) {
    }
    altrovo::DoneDebugLog();
    altrovo::DoneIWGlobal();
    altrovo::DoneWinSystem();
    vistrel::FinalizeVistrel();
    wexvis::FinalizeWexvisUnits();
    wexkit::FinalizeWexkitUnits();
  }
  ProgramUnits(const ProgramUnits&) = delete;
  ProgramUnits& operator=(const ProgramUnits&) = delete;
};

}  // namespace

// The exception reporter starts before every other unit, so that a crash anywhere after
// this leaves its report in the report log file (it shuts itself down at process exit).
// The main window's start-up points its output folder at the settings file's folder.
void StartErrorReporter() { errvane::StartReporter(); }

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // A snapshot keeps hundreds of thousands of small records: they come from the block pool,
  // whose helper thread takes the fresh pages' faults off the scanning thread. Started
  // first, while nothing else runs.
  errvane::UseBlockPool();
  StartErrorReporter();
  altrovo::SetErrorReportFolder = [](const fw::AnsiString& folder) {
    // Without the embedded data block the reporter stays inactive and has no options.
    if (errvane::ReporterFlags().Active) errvane::CurrentErrvaneOptions().SetOutputFolder(folder);
  };
  ProgramUnits units;
  // The engine's windows: its wait window and password dialog.
  crv::TCrvWindowUserInterface engineWindows;
  crv::TCrvUserInterfaceScope engineScope(engineWindows);

  fw::TApplication& app = fw::Application();
  app.Initialize();
  // A settings file that cannot be read or written is told in a message box (from the
  // first read at start-up on), so that a change that could not be stored is not lost
  // without a word.
  altrovo::ErrorMessageHook = [](const fw::UnicodeString& caption, const fw::UnicodeString& text) {
    fw::Application().MessageBox(text, caption, MB_ICONERROR | MB_SETFOREGROUND | MB_OK);
  };
  app.MainFormOnTaskBar = true;
  app.CreateForm<altrovo::TFormMain_Altrovo>();
  altrovo::DataModule_IW_DB = app.CreateForm<altrovo::TDataModule_IW_DB>();
  altrovo::Form_Altrovo_SaveDB = app.CreateForm<altrovo::TForm_Altrovo_SaveDB>(altrovo::DataModule_IW_DB);
  altrovo::Form_Altrovo_SaveDB->OnStatusText = [](const fw::UnicodeString& text) {
    if (altrovo::FormMain_Altrovo) altrovo::FormMain_Altrovo->StatusText(text);
  };
  app.Run();
  altrovo::ProcessMessagesHook = nullptr;
  altrovo::ErrorMessageHook = nullptr;
  app.DestroyComponents();
  altrovo::Form_Altrovo_SaveDB = nullptr;
  altrovo::DataModule_IW_DB = nullptr;
  return 0;
}
