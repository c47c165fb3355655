#include "crashreport/intercept/ErrvaneOptions.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace {

#include "crashreport/intercept/ErrvaneOptionsTexts.inc"

// Texts in the stream are masked byte by byte with this constant.
constexpr std::uint8_t kTextMask = 0x5A;
// A text longer than this cannot come from a real options block: the stream is damaged.
constexpr std::uint32_t kMaxStreamText = 16u << 20;

const char* const kSenderAddress = "errvane.reporter@localhost";

class TWriter {
 public:
  void U8(std::uint8_t v) { s_ += static_cast<char>(v); }
  void Bool(bool v) { U8(v ? 1 : 0); }
  void U16(std::uint16_t v) { U8(static_cast<std::uint8_t>(v)); U8(static_cast<std::uint8_t>(v >> 8)); }
  void I32(std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  void Text(std::string t) {
    // A text whose only CR LF ends it loses that line break.
    if (t.size() > 1 && t.find("\r\n") == t.size() - 2) t.resize(t.size() - 2);
    I32(static_cast<std::int32_t>(t.size()));
    for (char c : t) U8(static_cast<std::uint8_t>(c) ^ kTextMask);
  }
  void Bytes(const std::uint8_t* p, std::size_t n) { s_.append(reinterpret_cast<const char*>(p), n); }
  std::string Take() { return std::move(s_); }

 private:
  std::string s_;
};

class TReader {
 public:
  explicit TReader(const std::string& s) : s_(s) {}
  std::uint8_t U8() {
    Need(1);
    return static_cast<std::uint8_t>(s_[pos_++]);
  }
  bool Bool() { return U8() != 0; }
  std::uint16_t U16() {
    std::uint16_t lo = U8();
    return static_cast<std::uint16_t>(lo | U8() << 8);
  }
  std::int32_t I32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(U8()) << (8 * i);
    return static_cast<std::int32_t>(v);
  }
  std::string Text() {
    std::int32_t n = I32();
    if (n < 0 || static_cast<std::uint32_t>(n) > kMaxStreamText) Damaged();
    Need(static_cast<std::size_t>(n));
    std::string t = s_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    for (char& c : t) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ kTextMask);
    return t;
  }
  std::size_t Pos() const { return pos_; }
  void Bytes(std::uint8_t* p, std::size_t n) {
    Need(n);
    std::memcpy(p, s_.data() + pos_, n);
    pos_ += n;
  }

 private:
  void Need(std::size_t n) {
    if (n > s_.size() - pos_) Damaged();
  }
  [[noreturn]] static void Damaged() { throw fw::EReadError(u"Options stream read error"); }
  const std::string& s_;
  std::size_t pos_ = 0;
};

// The older layouts numbered the shown report items differently: the bits become a text
// of "0"/"1", runs of new items are inserted where they now stand, and the first 48
// characters are read back.
void ConvertShownItems(std::array<std::uint8_t, 6>& items, std::uint16_t v) {
  std::string bits;
  for (int k = 0; k < 48; ++k) bits += ((items[k / 8] >> (k % 8)) & 1) ? '1' : '0';
  struct Ins {
    const char* Text;
    std::size_t At;
  };
  static const Ins kBefore500[] = {{"11", 5}, {"1", 10}, {"1111", 13}, {"1111", 23}, {"111111", 31}, {"1111111", 42}};
  static const Ins kBefore6000[] = {{"1", 6}, {"1", 10}, {"1111", 13}, {"1111", 23}, {"111", 34}, {"1", 41}, {"1", 48}};
  auto apply = [&](const auto& list) {
    for (const Ins& i : list) bits.insert(std::min(i.At - 1, bits.size()), i.Text);
  };
  if (v < 500) apply(kBefore500);
  else apply(kBefore6000);
  items.fill(0);
  for (int k = 0; k < 48; ++k)
    if (bits[static_cast<std::size_t>(k)] == '1') items[k / 8] |= static_cast<std::uint8_t>(1 << (k % 8));
}

bool TextAbsent(int i, std::uint16_t v) {
  auto in = [i](std::initializer_list<int> l) {
    for (int x : l)
      if (x == i) return true;
    return false;
  };
  if (i == 20 && v < 420) return true;
  if (i == 19 && v < 421) return true;
  if (v < 450 && (in({9, 10, 15, 16, 22, 23, 24, 41, 47, 48, 68, 81}) || i >= 110)) return true;
  if (v < 500 && (in({25, 42, 131, 144, 145}) || (i >= 72 && i <= 77) || (i >= 84 && i <= 91) ||
                  (i >= 98 && i <= 104)))
    return true;
  if (v < 6000 && (in({2, 21, 41, 43, 83, 113}) || (i >= 11 && i <= 14) || (i >= 26 && i <= 36) ||
                   (i >= 51 && i <= 60) || (i >= 105 && i <= 109) || (i >= 117 && i <= 122) ||
                   (i >= 133 && i <= 140) || (i >= 146 && i <= 157)))
    return true;
  if (v >= 500 && v < 6000 && (i == 17 || i == 18)) return true;
  return false;
}

// Publishes once when the scope ends, also when an exception leaves it.
struct TUpdateScope {
  TErrvaneModuleOptions& o;
  explicit TUpdateScope(TErrvaneModuleOptions& options) : o(options) { o.BeginUpdate(); }
  ~TUpdateScope() {
    o.EndUpdate();
    try {
      o.Changed();
    } catch (...) {
    }
  }
};

}  // namespace

const char* DefaultOptionText(int index) {
  return index >= 0 && index < kOptionTextCount ? kDefaultTexts[index] : "";
}

const std::string& DefaultWebPageLayout() {
  static const std::string kLayout =
      "<html>\r\n  <head>\r\n  </head>\r\n  <body TopMargin=10 LeftMargin=10>\r\n"
      "    <table width=\"100%\" border=\"0\">\r\n      <tr>\r\n        <td nowrap>\r\n"
      "          <font face=\"Lucida Console, Courier\" size=\"2\">\r\n            <%HTML_TAG%>\r\n"
      "          </font>\r\n        </td>\r\n      </tr>\r\n    </table>\r\n  </body>\r\n</html>";
  return kLayout;
}

// ---- Filters -------------------------------------------------------------------------------

void TErrvaneExceptionsFilters::Add(const TErrvaneExceptionFilter& filter) {
  items_.push_back(filter);
  owner_->Changed();
}

void TErrvaneExceptionsFilters::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
  owner_->Changed();
}

void TErrvaneExceptionsFilters::Clear() {
  items_.clear();
  owner_->Changed();
}

void TErrvaneExceptionsFilters::CopyFrom(const TErrvaneExceptionsFilters& other) {
  if (&other == this) return;
  items_ = other.items_;
  owner_->Changed();
}

// ---- Options -------------------------------------------------------------------------------

TErrvaneModuleOptions::TErrvaneModuleOptions(const std::string& moduleName)
    : OwnerModuleName(moduleName), OwnerModuleHandle(moduleName.empty() ? 0 : ModuleHandleOfName(moduleName)) {
  SetDefaults();
  UpdateCount = 0;
}

TErrvaneModuleOptions::~TErrvaneModuleOptions() { BeginUpdate(); }

void TErrvaneModuleOptions::Changed() {
  if (UpdateCount > 0) return;
  if (IsRunningModule && IsRunningModule(*this)) SaveShared();
}

void TErrvaneModuleOptions::SetEnabled(bool value) {
  Enabled = value;
  Changed();
}

void TErrvaneModuleOptions::SetHangDetection(bool value) {
  HangDetection = value;
  Changed();
}

void TErrvaneModuleOptions::SetText(int index, const std::string& text) {
  if (index < 0 || index >= kOptionTextCount) return;
  Texts[static_cast<std::size_t>(index)] = text;
  Changed();
}

std::string TErrvaneModuleOptions::GetExpandedText(int index) const {
  if (index < 0 || index >= kOptionTextCount) return {};
  return ExpandVariables(Texts[static_cast<std::size_t>(index)]);
}

void TErrvaneModuleOptions::SetOutputFolder(const std::string& folder) {
  OutputFolder = folder;
  Changed();
}

void TErrvaneModuleOptions::SetReportsToKeep(std::int32_t value) {
  ReportsToKeep = value == 0 ? 1 : value;
  Changed();
}

void TErrvaneModuleOptions::SetTerminateAction(std::uint8_t value) {
  TerminateAction = ActiveTerminateAction = value;
  Changed();
}

void TErrvaneModuleOptions::SetStoredTerminateAction(std::uint8_t value) {
  TerminateAction = value;
  if (ActiveTerminateAction != 0) ActiveTerminateAction = value;
  Changed();
}

void TErrvaneModuleOptions::SetDialogKind(std::uint8_t value) {
  DialogKind = value;
  Changed();
}

void TErrvaneModuleOptions::SetSendOptions(std::uint16_t value) {
  SendOptions = value;
  Changed();
}

void TErrvaneModuleOptions::SetDefaults() {
  TUpdateScope scope(*this);
  SenderAddress = kSenderAddress;
  MailServer.clear(); MailServerUser.clear(); MailServerPassword.clear();
  MailServerPort = 25;
  ProxyServer.clear(); ProxyUser.clear(); ProxyUserPassword.clear();
  ProxyServerPort = 8080;
  TrackerLogin.clear(); TrackerLoginPassword.clear(); TrackerAssignee.clear(); TrackerProjectName.clear();
  TrackerCategoryName.clear(); TrackerTrialAccount.clear(); ArchivePassword.clear();
  BuildStartCommand.clear(); BuildSuccessCommand.clear(); BuildFailureCommand.clear();
  BuildSwitches = 0x01;
  TerminateAction = 2;
  HangDetection = false;
  HangTimeoutSecs = 60;
  ShownReportItems.fill(0xFF);
  DialogKind = 2;
  Filters.Clear();
  for (int i = 0; i < kOptionTextCount; ++i) Texts[static_cast<std::size_t>(i)] = kDefaultTexts[i];
  TextsLanguage = "English";
  LogActive = false; HandlingActive = true; AppendReports = false; KeepLogFile = true;
  LogSections = 0x30;
  SendOptions = 0x0051;
  FirstDetailsTab = 0;
  ReportsToKeep = 32;
  ErrorsBeforeTerminate = 3;
  OutputFolder.clear(); MailRecipients.clear(); MailSubject.clear(); MailBody.clear();
  MailMode = 0; WebMode = 0;
  ExtraFiles.clear();
  DialogFlags = 0x018F;
  AutoCloseSeconds = 0;
  SupportLink.clear();
  WebPageLayout = DefaultWebPageLayout();
  AutoCrashAction = 2; AutoCrashCount = 10; AutoCrashPeriodMinutes = 1;
  StackOptions = 0x0F;
  RuntimeSwitches = 0x0058;
  LeakSwitches = 0x1E;
  WebAddress.clear(); WebServerPort = 0; WebLoginPassword.clear(); WebLogin.clear();
  ReproduceSteps.clear();
  Enabled = true;
}

void TErrvaneModuleOptions::CopyOptions(const TErrvaneModuleOptions& s) {
  Filters.CopyFrom(s.Filters);
  Texts = s.Texts;
  TextsLanguage = s.TextsLanguage;
  LogActive = s.LogActive; KeepLogFile = s.KeepLogFile;
  SetHangDetection(s.HangDetection);
  HangTimeoutSecs = s.HangTimeoutSecs;
  SenderAddress = s.SenderAddress; MailServer = s.MailServer; MailServerPort = s.MailServerPort;
  MailServerUser = s.MailServerUser; MailServerPassword = s.MailServerPassword;
  FirstDetailsTab = s.FirstDetailsTab; HandlingActive = s.HandlingActive; AppendReports = s.AppendReports;
  TerminateAction = s.TerminateAction; ActiveTerminateAction = s.ActiveTerminateAction;
  LogSections = s.LogSections; ReportsToKeep = s.ReportsToKeep; ErrorsBeforeTerminate = s.ErrorsBeforeTerminate;
  OutputFolder = s.OutputFolder; MailRecipients = s.MailRecipients; MailSubject = s.MailSubject; MailBody = s.MailBody;
  MailMode = s.MailMode; ShownReportItems = s.ShownReportItems; WebMode = s.WebMode; WebAddress = s.WebAddress;
  WebLogin = s.WebLogin; WebLoginPassword = s.WebLoginPassword; WebServerPort = s.WebServerPort;
  SendOptions = s.SendOptions; ExtraFiles = s.ExtraFiles; DialogFlags = s.DialogFlags;
  AutoCloseSeconds = s.AutoCloseSeconds; SupportLink = s.SupportLink; WebPageLayout = s.WebPageLayout;
  StackOptions = s.StackOptions; RuntimeSwitches = s.RuntimeSwitches; AutoCrashAction = s.AutoCrashAction;
  AutoCrashCount = s.AutoCrashCount; AutoCrashPeriodMinutes = s.AutoCrashPeriodMinutes;
  ProxyServer = s.ProxyServer; ProxyUser = s.ProxyUser; ProxyUserPassword = s.ProxyUserPassword;
  ProxyServerPort = s.ProxyServerPort;
  TrackerLogin = s.TrackerLogin; TrackerLoginPassword = s.TrackerLoginPassword; TrackerAssignee = s.TrackerAssignee;
  TrackerProjectName = s.TrackerProjectName; TrackerCategoryName = s.TrackerCategoryName;
  TrackerTrialAccount = s.TrackerTrialAccount; ArchivePassword = s.ArchivePassword;
  BuildStartCommand = s.BuildStartCommand; BuildSuccessCommand = s.BuildSuccessCommand;
  BuildFailureCommand = s.BuildFailureCommand; BuildSwitches = s.BuildSwitches;
  DialogKind = s.DialogKind; LeakSwitches = s.LeakSwitches; ReproduceSteps = s.ReproduceSteps;
}

void TErrvaneModuleOptions::Assign(const TErrvaneModuleOptions* source) {
  if (!source) throw fw::EConvertError(u"Impossible to assign nil as TErrvaneModuleOptions.");
  if (source == this) return;
  TUpdateScope scope(*this);
  CopyOptions(*source);
}

std::string TErrvaneModuleOptions::SaveToStream() const {
  TWriter w;
  w.Bool(LogActive); w.Bool(HandlingActive); w.U8(LogSections); w.Bool(AppendReports); w.Bool(KeepLogFile);
  w.U8(FirstDetailsTab); w.Bool(HangDetection); w.I32(HangTimeoutSecs);
  w.Text(SenderAddress); w.Text(MailServer); w.U16(MailServerPort); w.Text(MailServerUser);
  w.Text(MailServerPassword); w.U8(TerminateAction); w.I32(ReportsToKeep); w.I32(ErrorsBeforeTerminate);
  w.Text(MailRecipients); w.Text(MailSubject); w.U8(MailMode); w.Bytes(ShownReportItems.data(), 6);
  w.Text(OutputFolder); w.U8(WebMode); w.Text(WebAddress); w.Text(WebLogin); w.Text(WebLoginPassword);
  w.I32(WebServerPort); w.Text(ExtraFiles); w.U16(SendOptions); w.U16(DialogFlags); w.I32(AutoCloseSeconds);
  w.Text(SupportLink); w.Text(WebPageLayout); w.U8(StackOptions); w.U16(RuntimeSwitches); w.U8(LeakSwitches);
  w.U8(AutoCrashAction); w.I32(AutoCrashCount); w.I32(AutoCrashPeriodMinutes); w.U8(BuildSwitches);
  w.U8(DialogKind); w.Text(ProxyServer); w.Text(ProxyUser); w.Text(ProxyUserPassword); w.U16(ProxyServerPort);
  w.Text(TrackerLogin); w.Text(TrackerLoginPassword); w.Text(TrackerAssignee); w.Text(TrackerProjectName);
  w.Text(TrackerCategoryName); w.Text(TrackerTrialAccount); w.Text(ArchivePassword);
  w.I32(Filters.Count());
  for (int i = 0; i < Filters.Count(); ++i) {
    const TErrvaneExceptionFilter& f = Filters.Items(i);
    w.U8(f.FilterEnabled); w.Text(f.ExceptionClass); w.Text(f.MessageText);
    w.U8(f.ExceptionKind); w.U8(f.DialogChoice); w.U8(f.HandlerChoice); w.U8(f.ActionChoice);
  }
  w.Text(MailBody);
  for (const std::string& t : Texts) w.Text(t);
  w.Text(TextsLanguage);
  return w.Take();
}

std::size_t TErrvaneModuleOptions::LoadFromStream(const std::string& data, std::uint16_t v) {
  TUpdateScope scope(*this);
  TReader r(data);
  LogActive = r.Bool();
  HandlingActive = r.Bool();
  LogSections = r.U8();
  if (v < 500) {
    std::uint8_t b = r.U8();
    if (v < 450) b ^= 1;
    if (b == 0) SetDialogKind(0);
  }
  AppendReports = r.Bool();
  if (v >= 450 && v < 500) {
    const int bitsInTurn[3] = {2, 4, 0};
    for (int bit : bitsInTurn) {
      if (r.U8()) SetSendOptions(static_cast<std::uint16_t>(SendOptions | (1u << bit)));
      else SetSendOptions(static_cast<std::uint16_t>(SendOptions & ~(1u << bit)));
    }
  }
  if (v > 400) {
    KeepLogFile = r.Bool();
    FirstDetailsTab = r.U8();
    if (v < 6000 && FirstDetailsTab == 3) FirstDetailsTab = 5;
  }
  if (v > 402 && v < 500) {
    if (r.U8()) DialogFlags |= 1u << 6;
    else DialogFlags &= static_cast<std::uint16_t>(~(1u << 6));
  }
  std::string setAside;
  if (v >= 420) {
    HangDetection = r.Bool();
    HangTimeoutSecs = r.I32();
    if (v < 422) HangTimeoutSecs /= 1000;
    if (v < 6000) setAside = r.Text();
    if (v >= 450) SenderAddress = r.Text();
    MailServer = r.Text();
  }
  if (v >= 450) MailServerPort = r.U16();
  if (v > 420) {
    MailServerUser = r.Text();
    MailServerPassword = r.Text();
    TerminateAction = r.U8();
  }
  if (v < 6000 && r.U8() == 0) SetStoredTerminateAction(0);
  ReportsToKeep = r.I32();
  ErrorsBeforeTerminate = r.I32();
  MailRecipients = r.Text();
  MailSubject = r.Text();
  MailMode = r.U8();
  if (v < 450 && MailMode != 0) MailMode = MailServer.empty() ? 1 : 2;
  ShownReportItems.fill(0);
  r.Bytes(ShownReportItems.data(), v < 500 ? 4 : v < 6000 ? 5 : 6);
  if (v < 6000) ConvertShownItems(ShownReportItems, v);
  if (v < 450) r.U8();
  OutputFolder = r.Text();
  if (v >= 500) {
    WebMode = r.U8();
    WebAddress = r.Text();
    WebLogin = r.Text();
    WebLoginPassword = r.Text();
    WebServerPort = r.I32();
    ExtraFiles = r.Text();
    SendOptions = r.U16();
    if (v < 6000) SendOptions &= static_cast<std::uint16_t>(~(1u << 9));
    if (v < 6000) DialogFlags = r.U8();
    else DialogFlags = r.U16();
    AutoCloseSeconds = r.I32();
    SupportLink = r.Text();
    WebPageLayout = r.Text();
    StackOptions = r.U8();
    if (v < 6000) StackOptions |= 1u << 4;
    if (v < 6000) {
      RuntimeSwitches = r.U8();
    } else {
      RuntimeSwitches = r.U16();
      LeakSwitches = r.U8();
    }
    AutoCrashAction = r.U8();
    AutoCrashCount = r.I32();
    AutoCrashPeriodMinutes = r.I32();
    if (v > 5999) {
      BuildSwitches = r.U8();
      DialogKind = r.U8();
      ProxyServer = r.Text();
      ProxyUser = r.Text();
      ProxyUserPassword = r.Text();
      ProxyServerPort = r.U16();
      TrackerLogin = r.Text();
      TrackerLoginPassword = r.Text();
      TrackerAssignee = r.Text();
      TrackerProjectName = r.Text();
      TrackerCategoryName = r.Text();
      TrackerTrialAccount = r.Text();
      ArchivePassword = r.Text();
    }
  }
  Filters.Clear();
  std::int32_t count = r.I32();
  // Every filter takes at least 9 bytes: a count beyond what is left is damage.
  if (count < 0 || static_cast<std::size_t>(count) > data.size() / 9) throw fw::EReadError(u"Options stream read error");
  for (std::int32_t i = 0; i < count; ++i) {
    TErrvaneExceptionFilter f;
    if (v < 6000) {
      f.FilterEnabled = 1;
      f.ExceptionClass = r.Text();
      f.MessageText = r.Text();
      f.ExceptionKind = 2;
      f.DialogChoice = f.MessageText.empty() ? 0 : 2;
    } else {
      f.FilterEnabled = r.U8();
      f.ExceptionClass = r.Text();
      f.MessageText = r.Text();
      f.ExceptionKind = r.U8();
      f.DialogChoice = r.U8();
      f.HandlerChoice = r.U8();
      f.ActionChoice = r.U8();
    }
    Filters.Add(f);
  }
  MailBody = r.Text();
  for (int i = 0; i < kOptionTextCount; ++i) {
    if (i == 68 && v < 6000) r.Text();
    if (TextAbsent(i, v)) continue;
    Texts[static_cast<std::size_t>(i)] = r.Text();
  }
  if (v > 5999) TextsLanguage = r.Text();
  if (!setAside.empty()) SetText(156, setAside);
  return r.Pos();
}

void TErrvaneModuleOptions::SaveToFile(const std::string& fileName) const {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) throw fw::EFCreateError(fw::FromUtf8("Cannot create file \"" + fileName + "\""));
  std::string data = SaveToStream();
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw fw::EWriteError(u"Stream write error");
}

void TErrvaneModuleOptions::LoadFromFile(const std::string& fileName, std::uint16_t version) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw fw::EFOpenError(fw::FromUtf8("Cannot open file \"" + fileName + "\""));
  std::ostringstream all;
  all << in.rdbuf();
  LoadFromStream(all.str(), version);
}

std::string TErrvaneModuleOptions::GetOutputFileName(const std::string& fileName) const {
  std::string lower = OutputFolder;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".qvr") == 0) return OutputFolder;
  std::size_t cut = fileName.find_last_of("\\/");
  std::string folder = !OutputFolder.empty() ? OutputFolder : (cut == std::string::npos ? "" : fileName.substr(0, cut));
  folder = IncludeTrailingBackslash(folder);
  std::string result = folder + (cut == std::string::npos ? fileName : fileName.substr(cut + 1));
  // The folders are made, and a place that cannot be written gives way to the per-user
  // library folder; either may fail, the name then stays.
  std::size_t last = result.find_last_of("\\/");
  if (last != std::string::npos) ForceFolders(result.substr(0, last));
  MakeAccessibleFileName(result, true, false);
  return result;
}

std::string TErrvaneModuleOptions::GetLogFileName(const std::string& moduleFileName) const {
  std::string name = moduleFileName.empty() ? StripVsHost(OwnerModuleName) : moduleFileName;
  auto extensionAt = [](const std::string& s) {
    std::size_t dot = s.find_last_of('.');
    std::size_t sep = s.find_last_of("\\/:");
    return dot != std::string::npos && (sep == std::string::npos || dot > sep) ? dot : s.size();
  };
  name = name.substr(0, extensionAt(name)) + ".qvr";
  std::string result = GetOutputFileName(name);
  if (LogSections & 0x08) {
    std::string computer = GetComputerNameText();
    for (char& c : computer)
      if (std::strchr("\"*/:<>?\\|", c)) c = '_';
    std::size_t dot = extensionAt(result);
    result = result.substr(0, dot) + "_" + computer + result.substr(dot);
  }
  return result;
}

}  // namespace errvane
