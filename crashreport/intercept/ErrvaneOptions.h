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

  // One setter per option: each stores its value and signals the change (Changed), so that a
  // change of the running module's own options reaches the other modules of the process.
  void SetText(int index, const std::string& text);
  const std::string& Text(int index) const { return Texts.at(static_cast<std::size_t>(index)); }
  std::string GetExpandedText(int index) const;
  void SetOutputFolder(const std::string& folder);
  // 0 is stored as 1.
  void SetReportsToKeep(std::int32_t value);
  // Stores the action as both the stored and the active terminate action.
  void SetTerminateAction(std::uint8_t value);
  // Stores the action; the active one follows only while it is non-zero.
  void SetStoredTerminateAction(std::uint8_t value);
  void SetDialogKind(std::uint8_t value);
  void SetSendOptions(std::uint16_t value);
  void SetSenderAddress(const std::string& value);
  void SetMailServer(const std::string& value);
  void SetMailServerUser(const std::string& value);
  void SetMailServerPassword(const std::string& value);
  void SetMailServerPort(std::uint16_t value);
  void SetProxyServer(const std::string& value);
  void SetProxyUser(const std::string& value);
  void SetProxyUserPassword(const std::string& value);
  void SetProxyServerPort(std::uint16_t value);
  void SetTrackerLogin(const std::string& value);
  void SetTrackerLoginPassword(const std::string& value);
  void SetTrackerAssignee(const std::string& value);
  void SetTrackerProjectName(const std::string& value);
  void SetTrackerCategoryName(const std::string& value);
  void SetTrackerTrialAccount(const std::string& value);
  void SetArchivePassword(const std::string& value);
  void SetBuildStartCommand(const std::string& value);
  void SetBuildSuccessCommand(const std::string& value);
  void SetBuildFailureCommand(const std::string& value);
  void SetBuildSwitches(std::uint8_t value);
  void SetHangTimeoutSecs(std::int32_t value);
  void SetOwnerModuleName(const std::string& value);
  void SetOwnerModuleHandle(std::uintptr_t value);
  void SetShownReportItems(const std::array<std::uint8_t, 6>& value);
  void SetTextsLanguage(const std::string& value);
  void SetLogActive(bool value);
  void SetHandlingActive(bool value);
  void SetAppendReports(bool value);
  void SetKeepLogFile(bool value);
  void SetLogSections(std::uint8_t value);
  void SetFirstDetailsTab(std::uint8_t value);
  void SetErrorsBeforeTerminate(std::int32_t value);
  void SetMailRecipients(const std::string& value);
  void SetMailSubject(const std::string& value);
  void SetMailBody(const std::string& value);
  void SetMailMode(std::uint8_t value);
  void SetWebMode(std::uint8_t value);
  void SetExtraFiles(const std::string& value);
  void SetDialogFlags(std::uint16_t value);
  void SetAutoCloseSeconds(std::int32_t value);
  void SetSupportLink(const std::string& value);
  void SetWebPageLayout(const std::string& value);
  void SetAutoCrashAction(std::uint8_t value);
  void SetAutoCrashCount(std::int32_t value);
  void SetAutoCrashPeriodMinutes(std::int32_t value);
  void SetStackOptions(std::uint8_t value);
  void SetRuntimeSwitches(std::uint16_t value);
  void SetWebAddress(const std::string& value);
  void SetWebServerPort(std::int32_t value);
  void SetWebLoginPassword(const std::string& value);
  void SetWebLogin(const std::string& value);
  void SetReproduceSteps(const std::string& value);

  // Where a file goes: into OutputFolder (or the folder of fileName) unless OutputFolder is
  // itself a ".qvr" file.
  std::string GetOutputFileName(const std::string& fileName) const;
  // The report log file of a module (the owner module when empty): its name with the
  // extension ".qvr", placed by GetOutputFileName; with LogSections bit 3 the computer name
  // joins the name ("Tool_PC1.qvr").
  std::string GetLogFileName(const std::string& moduleFileName) const;

  std::int32_t UpdateCount = 0;

 private:
  std::string senderAddress_;
  std::string mailServer_;
  std::string mailServerUser_;
  std::string mailServerPassword_;
  std::uint16_t mailServerPort_ = 25;
  std::string proxyServer_;
  std::string proxyUser_;
  std::string proxyUserPassword_;
  std::uint16_t proxyServerPort_ = 8080;
  std::string trackerLogin_;
  std::string trackerLoginPassword_;
  std::string trackerAssignee_;
  std::string trackerProjectName_;
  std::string trackerCategoryName_;
  std::string trackerTrialAccount_;
  std::string archivePassword_;
  std::string buildStartCommand_;
  std::string buildSuccessCommand_;
  std::string buildFailureCommand_;
  std::uint8_t buildSwitches_ = 0x01;
  std::uint8_t terminateAction_ = 2;
  std::uint8_t activeTerminateAction_ = 0;
  bool hangDetection_ = false;
  std::int32_t hangTimeoutSecs_ = 60;
  std::string ownerModuleName_;
  std::uintptr_t ownerModuleHandle_ = 0;
  std::array<std::uint8_t, 6> shownReportItems_{};
  std::uint8_t dialogKind_ = 2;
  std::array<std::string, kOptionTextCount> texts_;
  std::string textsLanguage_;
  bool logActive_ = false;
  bool handlingActive_ = true;
  bool appendReports_ = false;
  bool keepLogFile_ = true;
  std::uint8_t logSections_ = 0x30;
  std::uint16_t sendOptions_ = 0x0051;
  std::uint8_t firstDetailsTab_ = 0;
  std::int32_t reportsToKeep_ = 32;
  std::int32_t errorsBeforeTerminate_ = 3;
  std::string outputFolder_;
  std::string mailRecipients_;
  std::string mailSubject_;
  std::string mailBody_;
  std::uint8_t mailMode_ = 0;
  std::uint8_t webMode_ = 0;
  std::string extraFiles_;
  std::uint16_t dialogFlags_ = 0x018F;
  std::int32_t autoCloseSeconds_ = 0;
  std::string supportLink_;
  std::string webPageLayout_;
  std::uint8_t autoCrashAction_ = 2;
  std::int32_t autoCrashCount_ = 10;
  std::int32_t autoCrashPeriodMinutes_ = 1;
  std::uint8_t stackOptions_ = 0x0F;
  std::uint16_t runtimeSwitches_ = 0x0058;
  std::string webAddress_;
  std::int32_t webServerPort_ = 0;
  std::string webLoginPassword_;
  std::string webLogin_;
  std::string reproduceSteps_;
  bool enabled_ = true;
 public:
  // The options, read-only: every change goes through a setter above.
  const std::string& SenderAddress = senderAddress_;
  const std::string& MailServer = mailServer_;
  const std::string& MailServerUser = mailServerUser_;
  const std::string& MailServerPassword = mailServerPassword_;
  const std::uint16_t& MailServerPort = mailServerPort_;
  const std::string& ProxyServer = proxyServer_;
  const std::string& ProxyUser = proxyUser_;
  const std::string& ProxyUserPassword = proxyUserPassword_;
  const std::uint16_t& ProxyServerPort = proxyServerPort_;
  const std::string& TrackerLogin = trackerLogin_;
  const std::string& TrackerLoginPassword = trackerLoginPassword_;
  const std::string& TrackerAssignee = trackerAssignee_;
  const std::string& TrackerProjectName = trackerProjectName_;
  const std::string& TrackerCategoryName = trackerCategoryName_;
  const std::string& TrackerTrialAccount = trackerTrialAccount_;
  const std::string& ArchivePassword = archivePassword_;
  const std::string& BuildStartCommand = buildStartCommand_;
  const std::string& BuildSuccessCommand = buildSuccessCommand_;
  const std::string& BuildFailureCommand = buildFailureCommand_;
  const std::uint8_t& BuildSwitches = buildSwitches_;
  const std::uint8_t& TerminateAction = terminateAction_;
  const std::uint8_t& ActiveTerminateAction = activeTerminateAction_;
  const bool& HangDetection = hangDetection_;
  const std::int32_t& HangTimeoutSecs = hangTimeoutSecs_;
  const std::string& OwnerModuleName = ownerModuleName_;
  const std::uintptr_t& OwnerModuleHandle = ownerModuleHandle_;
  const std::array<std::uint8_t, 6>& ShownReportItems = shownReportItems_;
  const std::uint8_t& DialogKind = dialogKind_;
  const std::array<std::string, kOptionTextCount>& Texts = texts_;
  TErrvaneExceptionsFilters Filters{this};
  const std::string& TextsLanguage = textsLanguage_;
  const bool& LogActive = logActive_;
  const bool& HandlingActive = handlingActive_;
  const bool& AppendReports = appendReports_;
  const bool& KeepLogFile = keepLogFile_;
  const std::uint8_t& LogSections = logSections_;
  const std::uint16_t& SendOptions = sendOptions_;
  const std::uint8_t& FirstDetailsTab = firstDetailsTab_;
  const std::int32_t& ReportsToKeep = reportsToKeep_;
  const std::int32_t& ErrorsBeforeTerminate = errorsBeforeTerminate_;
  const std::string& OutputFolder = outputFolder_;
  const std::string& MailRecipients = mailRecipients_;
  const std::string& MailSubject = mailSubject_;
  const std::string& MailBody = mailBody_;
  const std::uint8_t& MailMode = mailMode_;
  const std::uint8_t& WebMode = webMode_;
  const std::string& ExtraFiles = extraFiles_;
  const std::uint16_t& DialogFlags = dialogFlags_;
  const std::int32_t& AutoCloseSeconds = autoCloseSeconds_;
  const std::string& SupportLink = supportLink_;
  const std::string& WebPageLayout = webPageLayout_;
  const std::uint8_t& AutoCrashAction = autoCrashAction_;
  const std::int32_t& AutoCrashCount = autoCrashCount_;
  const std::int32_t& AutoCrashPeriodMinutes = autoCrashPeriodMinutes_;
  const std::uint8_t& StackOptions = stackOptions_;
  const std::uint16_t& RuntimeSwitches = runtimeSwitches_;
  const std::string& WebAddress = webAddress_;
  const std::int32_t& WebServerPort = webServerPort_;
  const std::string& WebLoginPassword = webLoginPassword_;
  const std::string& WebLogin = webLogin_;
  const std::string& ReproduceSteps = reproduceSteps_;
  const bool& Enabled = enabled_;
  // Carried, streamed and copied, with no setter of its own: the leak tracker reads its
  // switches from the module's embedded data block instead.
  std::uint8_t LeakSwitches = 0x1E;

 private:
  void CopyOptions(const TErrvaneModuleOptions& s);
};

const char* DefaultOptionText(int index);
const std::string& DefaultWebPageLayout();

}  // namespace errvane
