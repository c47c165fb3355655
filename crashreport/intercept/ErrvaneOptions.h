// The reporter's whole configuration of one module: switches, numbers, bit sets, the 158
// customisable texts, the exception filters, and the versioned options stream in which
// they travel (inside a module's embedded data block and between the modules of one
// process).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/SysUtils.h"

namespace errvane {

constexpr int kOptionTextCount = 158;
// The layout of options exchanged between the modules of one process.
constexpr std::uint16_t kCurrentOptionsLayout = 6104;

struct TErrvaneExceptionFilter {
  std::uint8_t FilterEnabled = 1;
  std::string ExceptionClass;
  std::string MessageText;
  std::uint8_t ExceptionKind = 0, DialogChoice = 0, HandlerChoice = 0, ActionChoice = 0;
};

class TErrvaneModuleOptions;

class TErrvaneExceptionsFilters {
 public:
  explicit TErrvaneExceptionsFilters(TErrvaneModuleOptions* owner) : owner_(owner) {}
  void Add(const TErrvaneExceptionFilter& filter);
  void Delete(int index);
  void Clear();
  void CopyFrom(const TErrvaneExceptionsFilters& other);
  int Count() const { return static_cast<int>(items_.size()); }
  const TErrvaneExceptionFilter& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }

 private:
  TErrvaneModuleOptions* owner_;
  std::vector<TErrvaneExceptionFilter> items_;
};

class TErrvaneModuleOptions {
 public:
  explicit TErrvaneModuleOptions(const std::string& moduleName);
  virtual ~TErrvaneModuleOptions();
  TErrvaneModuleOptions(const TErrvaneModuleOptions&) = delete;
  TErrvaneModuleOptions& operator=(const TErrvaneModuleOptions&) = delete;

  virtual void SetEnabled(bool value);
  virtual void SetHangDetection(bool value);
  // Copies every option but Enabled and the owner's name and handle; raises
  // fw::EConvertError for a null source.
  virtual void Assign(const TErrvaneModuleOptions* source);
  virtual void SetDefaults();
  virtual std::string SaveToStream() const;
  virtual void SaveToFile(const std::string& fileName) const;
  // Reads a stream of layout `version`. Damaged or short data raises fw::EReadError; the
  // options keep what was read before the damage. Returns the bytes the options took.
  virtual std::size_t LoadFromStream(const std::string& data, std::uint16_t version);
  virtual void LoadFromFile(const std::string& fileName, std::uint16_t version);
  virtual void SaveShared() {}
  virtual void LoadShared() {}

  void BeginUpdate() { ++UpdateCount; }
  void EndUpdate() { --UpdateCount; }
  // Signals a change (SaveShared for the running module's own options) unless updating.
  void Changed();
  // Called by Changed for the running module's own options (set by the module registry).
  std::function<bool(const TErrvaneModuleOptions&)> IsRunningModule;

  void SetText(int index, const std::string& text);
  const std::string& Text(int index) const { return Texts.at(static_cast<std::size_t>(index)); }
  std::string GetExpandedText(int index) const;
  void SetOutputFolder(const std::string& folder);
  void SetReportsToKeep(std::int32_t value);
  void SetTerminateAction(std::uint8_t value);
  void SetStoredTerminateAction(std::uint8_t value);
  void SetDialogKind(std::uint8_t value);
  void SetSendOptions(std::uint16_t value);

  // Where a file goes: into OutputFolder (or the folder of fileName) unless OutputFolder is
  // itself a ".qvr" file.
  std::string GetOutputFileName(const std::string& fileName) const;
  // The report log file of a module (the owner module when empty): its name with the
  // extension ".qvr", placed by GetOutputFileName; with LogSections bit 3 the computer name
  // joins the name ("Tool_PC1.qvr").
  std::string GetLogFileName(const std::string& moduleFileName) const;

  std::int32_t UpdateCount = 0;
  std::string SenderAddress, MailServer, MailServerUser, MailServerPassword;
  std::uint16_t MailServerPort = 25;
  std::string ProxyServer, ProxyUser, ProxyUserPassword;
  std::uint16_t ProxyServerPort = 8080;
  std::string TrackerLogin, TrackerLoginPassword, TrackerAssignee, TrackerProjectName, TrackerCategoryName,
      TrackerTrialAccount, ArchivePassword;
  std::string BuildStartCommand, BuildSuccessCommand, BuildFailureCommand;
  std::uint8_t BuildSwitches = 0x01;
  std::uint8_t TerminateAction = 2;
  std::uint8_t ActiveTerminateAction = 0;
  bool HangDetection = false;
  std::int32_t HangTimeoutSecs = 60;
  std::string OwnerModuleName;
  // The handle of the owner module when it is loaded, 0 otherwise.
  std::uintptr_t OwnerModuleHandle = 0;
  std::array<std::uint8_t, 6> ShownReportItems{};
  std::uint8_t DialogKind = 2;
  TErrvaneExceptionsFilters Filters{this};
  std::array<std::string, kOptionTextCount> Texts;
  std::string TextsLanguage;
  bool LogActive = false, HandlingActive = true, AppendReports = false, KeepLogFile = true;
  std::uint8_t LogSections = 0x30;
  std::uint16_t SendOptions = 0x0051;
  std::uint8_t FirstDetailsTab = 0;
  std::int32_t ReportsToKeep = 32;
  std::int32_t ErrorsBeforeTerminate = 3;
  std::string OutputFolder, MailRecipients, MailSubject, MailBody;
  std::uint8_t MailMode = 0, WebMode = 0;
  std::string ExtraFiles;
  std::uint16_t DialogFlags = 0x018F;
  std::int32_t AutoCloseSeconds = 0;
  std::string SupportLink, WebPageLayout;
  std::uint8_t AutoCrashAction = 2;
  std::int32_t AutoCrashCount = 10, AutoCrashPeriodMinutes = 1;
  std::uint8_t StackOptions = 0x0F;
  std::uint16_t RuntimeSwitches = 0x0058;
  std::uint8_t LeakSwitches = 0x1E;
  std::string WebAddress;
  std::int32_t WebServerPort = 0;
  std::string WebLoginPassword, WebLogin;
  std::string ReproduceSteps;
  bool Enabled = true;

 private:
  void CopyOptions(const TErrvaneModuleOptions& s);
};

const char* DefaultOptionText(int index);
const std::string& DefaultWebPageLayout();

}  // namespace errvane
