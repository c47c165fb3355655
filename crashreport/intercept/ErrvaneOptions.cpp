/*
 * Holds one module's crash-reporting settings: their defaults, their setters, copying between
 * modules, a binary stream layout and the names of the report files. A setter stores its value and
 * calls Changed, which publishes the whole set through SaveShared when no update is open and the
 * options belong to the running module. Bulk work (SetDefaults, Assign, LoadFromStream) opens a
 * TUpdateScope first, so its many steps end in a single publish. SaveToStream writes the newest
 * layout, while LoadFromStream also reads older ones, told apart by a version number that the
 * caller supplies because the stream holds none. The two must keep exactly the same field order,
 * since nothing in the stream names a field.
 */
#include "crashreport/intercept/ErrvaneOptions.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "crashreport/intercept/ErrvaneModules.h"
#include "framework/rtl/FileStreams.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace {

#include "crashreport/intercept/ErrvaneOptionsTexts.inc"

// Texts in the stream are masked byte by byte with this constant.
constexpr std::uint8_t kTextMask = 0x5A;
// A text longer than this cannot come from a real options block: the stream is damaged.
constexpr std::uint32_t kMaxStreamText = 16u << 20;

const char* const kSenderAddress = "errvane.reporter@localhost";

// Builds the stream in memory. Numbers go out low byte first whatever the machine's own order, so
// the layout does not depend on the processor.
class TWriter {
 public:
  void U8(std::uint8_t v) { s_ += static_cast<char>(v); }
  void Bool(bool v) { U8(v ? 1 : 0); }
  void U16(std::uint16_t v) { U8(static_cast<std::uint8_t>(v)); U8(static_cast<std::uint8_t>(v >> 8)); }
  void I32(std::int32_t v) {
    // Shifting is done on the unsigned form, so a negative value yields its plain two's-complement
    // bytes.
    auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  // Writes a four-byte length and then the masked bytes. "a\r\n" is stored as "a", but
  // "a\r\nb\r\n" keeps both breaks, because the first break found is not the last. The size test
  // matters for one-character texts: there size() - 2 wraps to npos, which is also what a failed
  // find returns.
  void Text(std::string t) {
    // A text whose only CR LF ends it loses that line break.
    if (t.size() > 1 && t.find("\r\n") == t.size() - 2) t.resize(t.size() - 2);
    // The length is taken after the trim and counts bytes, which is what TReader::Text expects.
    I32(static_cast<std::int32_t>(t.size()));
    for (char c : t) U8(static_cast<std::uint8_t>(c) ^ kTextMask);
  }
  void Bytes(const std::uint8_t* p, std::size_t n) { s_.append(reinterpret_cast<const char*>(p), n); }
  // Moves the buffer out, so the writer is finished after this call.
  std::string Take() { return std::move(s_); }

 private:
  std::string s_;
};

// Reads back what TWriter wrote. The read methods all pass through Need before touching the data,
// so a stream that ends early raises EReadError instead of reading past the end.
class TReader {
 public:
  explicit TReader(const std::string& s) : s_(s) {}
  std::uint8_t U8() {
    Need(1);
    return static_cast<std::uint8_t>(s_[pos_++]);
  }
  bool Bool() { return U8() != 0; }
  std::uint16_t U16() {
    // The low byte is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated. Bytes 0x90 0x1F give 0x1F90, which is 8080.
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
    // The sign is tested before the cast, and the limit before anything is allocated, so a damaged
    // length cannot ask for a huge string.
    if (n < 0 || static_cast<std::uint32_t>(n) > kMaxStreamText) Damaged();
    Need(static_cast<std::size_t>(n));
    std::string t = s_.substr(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    // XOR with the same constant undoes itself, so masking and unmasking are one operation.
    for (char& c : t) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ kTextMask);
    return t;
  }
  // The number of bytes consumed so far; LoadFromStream returns it so that a caller can find what
  // follows the options.
  std::size_t Pos() const { return pos_; }
  void Bytes(std::uint8_t* p, std::size_t n) {
    Need(n);
    std::memcpy(p, s_.data() + pos_, n);
    pos_ += n;
  }

 private:
  void Need(std::size_t n) {
    // Compares with what is left instead of adding n to pos_, which could overflow. pos_ never
    // passes the size, so the subtraction cannot wrap.
    if (n > s_.size() - pos_) Damaged();
  }
  [[noreturn]] static void Damaged() { throw fw::EReadError(u"Options stream read error"); }
  // A reference, not a copy: the string must outlive the reader.
  const std::string& s_;
  std::size_t pos_ = 0;
};

// The older layouts numbered the shown report items differently: the bits become a text
// of "0"/"1", runs of new items are inserted where they now stand, and the first 48
// characters are read back.
void ConvertShownItems(std::array<std::uint8_t, 6>& items, std::uint16_t v) {
  std::string bits;
  // Item k is bit k % 8 of byte k / 8, so the text lists the items in ascending order.
  for (int k = 0; k < 48; ++k) bits += ((items[k / 8] >> (k % 8)) & 1) ? '1' : '0';
  struct Ins {
    const char* Text;
    // A position counted from 1 in the text as already lengthened by the entries before it, so the
    // entries must stay in ascending order. With {"11", 5} the new items take indexes 4 and 5 and
    // old item 4 becomes item 6.
    std::size_t At;
  };
  // These runs add 24 characters within the first 48, so old items 0 to 23 are the ones that
  // survive the cut.
  static const Ins kBefore500[] = {{"11", 5}, {"1", 10}, {"1111", 13}, {"1111", 23}, {"111111", 31}, {"1111111", 42}};
  static const Ins kBefore6000[] = {{"1", 6}, {"1", 10}, {"1111", 13}, {"1111", 23}, {"111", 34}, {"1", 41}, {"1", 48}};
  auto apply = [&](const auto& list) {
    // Turns the position into an index from 0; the min keeps insert from throwing if a position
    // were ever past the end.
    for (const Ins& i : list) bits.insert(std::min(i.At - 1, bits.size()), i.Text);
  };
  if (v < 500) apply(kBefore500);
  else apply(kBefore6000);
  // Cleared first because the loop below sets bits and never clears one.
  items.fill(0);
  for (int k = 0; k < 48; ++k)
    if (bits[static_cast<std::size_t>(k)] == '1') items[k / 8] |= static_cast<std::uint8_t>(1 << (k % 8));
}

// Tells whether a stream of version v lacks text i. LoadFromStream then reads nothing for it and
// keeps the current text, so one wrong index here shifts everything read afterwards. The tests add
// up: text 25 is missing below 500 and present from 500 on, while text 20 is missing below 420 and
// present from there on.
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
  // These two are present in layouts below 500 and again from 6000, but not in between.
  if (v >= 500 && v < 6000 && (i == 17 || i == 18)) return true;
  return false;
}

// Publishes once when the scope ends, also when an exception leaves it.
struct TUpdateScope {
  TErrvaneModuleOptions& o;
  explicit TUpdateScope(TErrvaneModuleOptions& options) : o(options) { o.BeginUpdate(); }
  // EndUpdate has to come first, because Changed returns at once while an update is open.
  // Exceptions from publishing are swallowed: one leaving a destructor would end the process, and
  // this may already run during the unwinding of another.
  ~TUpdateScope() {
    o.EndUpdate();
    try {
      o.Changed();
    } catch (...) {
    }
  }
};

}  // namespace

// Gives an empty text for an index out of range, never null.
const char* DefaultOptionText(int index) {
  return index >= 0 && index < kOptionTextCount ? kDefaultTexts[index] : "";
}

const std::string& DefaultWebPageLayout() {
  // Built on the first call and kept, so the returned reference stays good and options created
  // during static initialisation can already use it.
  static const std::string kLayout =
      "<html>\r\n  <head>\r\n  </head>\r\n  <body TopMargin=10 LeftMargin=10>\r\n"
      "    <table width=\"100%\" border=\"0\">\r\n      <tr>\r\n        <td nowrap>\r\n"
      "          <font face=\"Lucida Console, Courier\" size=\"2\">\r\n            <%HTML_TAG%>\r\n"
      "          </font>\r\n        </td>\r\n      </tr>\r\n    </table>\r\n  </body>\r\n</html>";
  return kLayout;
}

// ---- Filters -------------------------------------------------------------------------------

void TErrvaneExceptionsFilters::Add(const TErrvaneExceptionFilter& filter) {
  // The list reports its edits to the options object that owns it, so adding a filter publishes
  // just as a setter does, unless an update is open.
  items_.push_back(filter);
  owner_->Changed();
}

void TErrvaneExceptionsFilters::Delete(int index) {
  // An index out of range is ignored and publishes nothing.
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
  // The filters alone are copied; owner_ keeps pointing to this list's own options object.
  items_ = other.items_;
  owner_->Changed();
}

// ---- Options -------------------------------------------------------------------------------

TErrvaneModuleOptions::TErrvaneModuleOptions(const std::string& moduleName)
    : ownerModuleName_(moduleName), ownerModuleHandle_(moduleName.empty() ? 0 : ModuleHandleOfName(moduleName)) {
  SetDefaults();
  // Leaves no update open, so the next setter call gets as far as the publishing test in Changed.
  UpdateCount = 0;
}

// Opens an update that is never ended, so a Changed call during destruction does not publish an
// object that is being taken apart.
TErrvaneModuleOptions::~TErrvaneModuleOptions() { BeginUpdate(); }

// The single gate to publishing. While an update is open it does nothing and remembers nothing, so
// whoever ends the update must call Changed again, as TUpdateScope does.
void TErrvaneModuleOptions::Changed() {
  if (UpdateCount > 0) return;
  // IsRunningModule may be unset, and then nothing is published. Options loaded or edited for some
  // other module stay private to their object.
  if (IsRunningModule && IsRunningModule(*this)) SaveShared();
}

// The pattern of the setters below: store, then Changed. The old value is not compared, so setting
// an equal value publishes again; group several calls in one update to publish once.
void TErrvaneModuleOptions::SetEnabled(bool value) {
  enabled_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetHangDetection(bool value) {
  hangDetection_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetText(int index, const std::string& text) {
  if (index < 0 || index >= kOptionTextCount) return;
  texts_[static_cast<std::size_t>(index)] = text;
  Changed();
}

std::string TErrvaneModuleOptions::GetExpandedText(int index) const {
  if (index < 0 || index >= kOptionTextCount) return {};
  // Expansion happens on each call and the stored text keeps its variables, so the result follows
  // their current values.
  return ExpandVariables(texts_[static_cast<std::size_t>(index)]);
}

void TErrvaneModuleOptions::SetOutputFolder(const std::string& folder) {
  outputFolder_ = folder;
  Changed();
}

void TErrvaneModuleOptions::SetReportsToKeep(std::int32_t value) {
  // Zero is stored as 1; negative values pass through unchanged.
  reportsToKeep_ = value == 0 ? 1 : value;
  Changed();
}

// Sets the stored action and the one in force together, unlike SetStoredTerminateAction.
void TErrvaneModuleOptions::SetTerminateAction(std::uint8_t value) {
  terminateAction_ = activeTerminateAction_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetStoredTerminateAction(std::uint8_t value) {
  terminateAction_ = value;
  // An action in force of 0 stays 0. With 2 stored and 0 in force, a call with 1 gives 1 and 0;
  // with 2 in force it gives 1 and 1.
  if (activeTerminateAction_ != 0) activeTerminateAction_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetDialogKind(std::uint8_t value) {
  dialogKind_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetSendOptions(std::uint16_t value) {
  sendOptions_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetSenderAddress(const std::string& value) {
  senderAddress_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetMailServer(const std::string& value) {
  mailServer_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetMailServerUser(const std::string& value) {
  mailServerUser_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetMailServerPassword(const std::string& value) {
  mailServerPassword_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetMailServerPort(std::uint16_t value) {
  mailServerPort_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetProxyServer(const std::string& value) {
  proxyServer_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetProxyUser(const std::string& value) {
  proxyUser_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetProxyUserPassword(const std::string& value) {
  proxyUserPassword_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetProxyServerPort(std::uint16_t value) {
  proxyServerPort_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetTrackerLogin(const std::string& value) {
  trackerLogin_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetTrackerLoginPassword(const std::string& value) {
  trackerLoginPassword_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetTrackerAssignee(const std::string& value) {
  trackerAssignee_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetTrackerProjectName(const std::string& value) {
  trackerProjectName_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetTrackerCategoryName(const std::string& value) {
  trackerCategoryName_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetTrackerTrialAccount(const std::string& value) {
  trackerTrialAccount_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetArchivePassword(const std::string& value) {
  archivePassword_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetBuildStartCommand(const std::string& value) {
  buildStartCommand_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetBuildSuccessCommand(const std::string& value) {
  buildSuccessCommand_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetBuildFailureCommand(const std::string& value) {
  buildFailureCommand_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetBuildSwitches(std::uint8_t value) {
  buildSwitches_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetHangTimeoutSecs(std::int32_t value) {
  hangTimeoutSecs_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetOwnerModuleName(const std::string& value) {
  ownerModuleName_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetOwnerModuleHandle(std::uintptr_t value) {
  ownerModuleHandle_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetShownReportItems(const std::array<std::uint8_t, 6>& value) {
  shownReportItems_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetTextsLanguage(const std::string& value) {
  textsLanguage_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetLogActive(bool value) {
  logActive_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetHandlingActive(bool value) {
  handlingActive_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetAppendReports(bool value) {
  appendReports_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetKeepLogFile(bool value) {
  keepLogFile_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetLogSections(std::uint8_t value) {
  logSections_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetFirstDetailsTab(std::uint8_t value) {
  firstDetailsTab_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetErrorsBeforeTerminate(std::int32_t value) {
  errorsBeforeTerminate_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetMailRecipients(const std::string& value) {
  mailRecipients_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetMailSubject(const std::string& value) {
  mailSubject_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetMailBody(const std::string& value) {
  mailBody_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetMailMode(std::uint8_t value) {
  mailMode_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetWebMode(std::uint8_t value) {
  webMode_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetExtraFiles(const std::string& value) {
  extraFiles_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetDialogFlags(std::uint16_t value) {
  dialogFlags_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetAutoCloseSeconds(std::int32_t value) {
  autoCloseSeconds_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetSupportLink(const std::string& value) {
  supportLink_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetWebPageLayout(const std::string& value) {
  webPageLayout_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetAutoCrashAction(std::uint8_t value) {
  autoCrashAction_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetAutoCrashCount(std::int32_t value) {
  autoCrashCount_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetAutoCrashPeriodMinutes(std::int32_t value) {
  autoCrashPeriodMinutes_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetStackOptions(std::uint8_t value) {
  stackOptions_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetRuntimeSwitches(std::uint16_t value) {
  runtimeSwitches_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetWebAddress(const std::string& value) {
  webAddress_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetWebServerPort(std::int32_t value) {
  webServerPort_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetWebLoginPassword(const std::string& value) {
  webLoginPassword_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetWebLogin(const std::string& value) {
  webLogin_ = value;
  Changed();
}

void TErrvaneModuleOptions::SetReproduceSteps(const std::string& value) {
  reproduceSteps_ = value;
  Changed();
}

// Assigns the fields directly under one update scope, which also holds back the Changed call made
// by Filters.Clear. The owner module's name and handle are left alone.
void TErrvaneModuleOptions::SetDefaults() {
  TUpdateScope scope(*this);
  senderAddress_ = kSenderAddress;
  mailServer_.clear(); mailServerUser_.clear(); mailServerPassword_.clear();
  mailServerPort_ = 25;
  proxyServer_.clear(); proxyUser_.clear(); proxyUserPassword_.clear();
  proxyServerPort_ = 8080;
  trackerLogin_.clear(); trackerLoginPassword_.clear(); trackerAssignee_.clear(); trackerProjectName_.clear();
  trackerCategoryName_.clear(); trackerTrialAccount_.clear(); archivePassword_.clear();
  buildStartCommand_.clear(); buildSuccessCommand_.clear(); buildFailureCommand_.clear();
  buildSwitches_ = 0x01;
  terminateAction_ = 2;
  hangDetection_ = false;
  hangTimeoutSecs_ = 60;
  // All 48 report items are shown.
  shownReportItems_.fill(0xFF);
  dialogKind_ = 2;
  Filters.Clear();
  for (int i = 0; i < kOptionTextCount; ++i) texts_[static_cast<std::size_t>(i)] = kDefaultTexts[i];
  textsLanguage_ = "English";
  logActive_ = false; handlingActive_ = true; appendReports_ = false; keepLogFile_ = true;
  // Bits 4 and 5. Bit 3 is clear, so by default GetLogFileName adds no computer name.
  logSections_ = 0x30;
  // Bits 0, 4 and 6; LoadFromStream edits bits 0, 2 and 4 one at a time for versions 450 to 499.
  sendOptions_ = 0x0051;
  firstDetailsTab_ = 0;
  reportsToKeep_ = 32;
  errorsBeforeTerminate_ = 3;
  outputFolder_.clear(); mailRecipients_.clear(); mailSubject_.clear(); mailBody_.clear();
  mailMode_ = 0; webMode_ = 0;
  extraFiles_.clear();
  // Bits 0 to 3, 7 and 8. Bit 6 is clear here and may be set by streams of versions 403 to 499.
  dialogFlags_ = 0x018F;
  autoCloseSeconds_ = 0;
  supportLink_.clear();
  webPageLayout_ = DefaultWebPageLayout();
  autoCrashAction_ = 2; autoCrashCount_ = 10; autoCrashPeriodMinutes_ = 1;
  stackOptions_ = 0x0F;
  runtimeSwitches_ = 0x0058;
  LeakSwitches = 0x1E;
  webAddress_.clear(); webServerPort_ = 0; webLoginPassword_.clear(); webLogin_.clear();
  reproduceSteps_.clear();
  enabled_ = true;
}

// Opens no update scope itself: Filters.CopyFrom and SetHangDetection call Changed, so without the
// scope in Assign a half-copied set could be published. The target keeps its own module name,
// module handle and enabled flag. A new option must be added here by hand.
void TErrvaneModuleOptions::CopyOptions(const TErrvaneModuleOptions& s) {
  Filters.CopyFrom(s.Filters);
  texts_ = s.Texts;
  textsLanguage_ = s.TextsLanguage;
  logActive_ = s.LogActive; keepLogFile_ = s.KeepLogFile;
  SetHangDetection(s.HangDetection);
  hangTimeoutSecs_ = s.HangTimeoutSecs;
  senderAddress_ = s.SenderAddress; mailServer_ = s.MailServer; mailServerPort_ = s.MailServerPort;
  mailServerUser_ = s.MailServerUser; mailServerPassword_ = s.MailServerPassword;
  firstDetailsTab_ = s.FirstDetailsTab; handlingActive_ = s.HandlingActive; appendReports_ = s.AppendReports;
  terminateAction_ = s.TerminateAction; activeTerminateAction_ = s.ActiveTerminateAction;
  logSections_ = s.LogSections; reportsToKeep_ = s.ReportsToKeep; errorsBeforeTerminate_ = s.ErrorsBeforeTerminate;
  outputFolder_ = s.OutputFolder; mailRecipients_ = s.MailRecipients; mailSubject_ = s.MailSubject; mailBody_ = s.MailBody;
  mailMode_ = s.MailMode; shownReportItems_ = s.ShownReportItems; webMode_ = s.WebMode; webAddress_ = s.WebAddress;
  webLogin_ = s.WebLogin; webLoginPassword_ = s.WebLoginPassword; webServerPort_ = s.WebServerPort;
  sendOptions_ = s.SendOptions; extraFiles_ = s.ExtraFiles; dialogFlags_ = s.DialogFlags;
  autoCloseSeconds_ = s.AutoCloseSeconds; supportLink_ = s.SupportLink; webPageLayout_ = s.WebPageLayout;
  stackOptions_ = s.StackOptions; runtimeSwitches_ = s.RuntimeSwitches; autoCrashAction_ = s.AutoCrashAction;
  autoCrashCount_ = s.AutoCrashCount; autoCrashPeriodMinutes_ = s.AutoCrashPeriodMinutes;
  proxyServer_ = s.ProxyServer; proxyUser_ = s.ProxyUser; proxyUserPassword_ = s.ProxyUserPassword;
  proxyServerPort_ = s.ProxyServerPort;
  trackerLogin_ = s.TrackerLogin; trackerLoginPassword_ = s.TrackerLoginPassword; trackerAssignee_ = s.TrackerAssignee;
  trackerProjectName_ = s.TrackerProjectName; trackerCategoryName_ = s.TrackerCategoryName;
  trackerTrialAccount_ = s.TrackerTrialAccount; archivePassword_ = s.ArchivePassword;
  buildStartCommand_ = s.BuildStartCommand; buildSuccessCommand_ = s.BuildSuccessCommand;
  buildFailureCommand_ = s.BuildFailureCommand; buildSwitches_ = s.BuildSwitches;
  dialogKind_ = s.DialogKind; LeakSwitches = s.LeakSwitches; reproduceSteps_ = s.ReproduceSteps;
}

void TErrvaneModuleOptions::Assign(const TErrvaneModuleOptions* source) {
  // Thrown before the scope opens, so a null source changes and publishes nothing.
  if (!source) throw fw::EConvertError(u"Impossible to assign nil as TErrvaneModuleOptions.");
  if (source == this) return;
  TUpdateScope scope(*this);
  CopyOptions(*source);
}

// Writes the layout that LoadFromStream reads for version 6000 and up; a field added, dropped or
// moved here needs the same change there, under a new version test. The enabled flag, the
// reproduce steps, the action in force and the owner module are not written, so this layout does
// not carry them from one object to another.
std::string TErrvaneModuleOptions::SaveToStream() const {
  TWriter w;
  w.Bool(logActive_); w.Bool(handlingActive_); w.U8(logSections_); w.Bool(appendReports_); w.Bool(keepLogFile_);
  w.U8(firstDetailsTab_); w.Bool(hangDetection_); w.I32(hangTimeoutSecs_);
  w.Text(senderAddress_); w.Text(mailServer_); w.U16(mailServerPort_); w.Text(mailServerUser_);
  w.Text(mailServerPassword_); w.U8(terminateAction_); w.I32(reportsToKeep_); w.I32(errorsBeforeTerminate_);
  w.Text(mailRecipients_); w.Text(mailSubject_); w.U8(mailMode_); w.Bytes(shownReportItems_.data(), 6);
  w.Text(outputFolder_); w.U8(webMode_); w.Text(webAddress_); w.Text(webLogin_); w.Text(webLoginPassword_);
  w.I32(webServerPort_); w.Text(extraFiles_); w.U16(sendOptions_); w.U16(dialogFlags_); w.I32(autoCloseSeconds_);
  w.Text(supportLink_); w.Text(webPageLayout_); w.U8(stackOptions_); w.U16(runtimeSwitches_); w.U8(LeakSwitches);
  w.U8(autoCrashAction_); w.I32(autoCrashCount_); w.I32(autoCrashPeriodMinutes_); w.U8(buildSwitches_);
  w.U8(dialogKind_); w.Text(proxyServer_); w.Text(proxyUser_); w.Text(proxyUserPassword_); w.U16(proxyServerPort_);
  w.Text(trackerLogin_); w.Text(trackerLoginPassword_); w.Text(trackerAssignee_); w.Text(trackerProjectName_);
  w.Text(trackerCategoryName_); w.Text(trackerTrialAccount_); w.Text(archivePassword_);
  // The count goes first because nothing marks the end of the filters.
  w.I32(Filters.Count());
  for (int i = 0; i < Filters.Count(); ++i) {
    const TErrvaneExceptionFilter& f = Filters.Items(i);
    w.U8(f.FilterEnabled); w.Text(f.ExceptionClass); w.Text(f.MessageText);
    w.U8(f.ExceptionKind); w.U8(f.DialogChoice); w.U8(f.HandlerChoice); w.U8(f.ActionChoice);
  }
  w.Text(mailBody_);
  // Written without a count, so the number of texts and their order are part of the layout.
  for (const std::string& t : texts_) w.Text(t);
  w.Text(textsLanguage_);
  return w.Take();
}

// Reads a stream of version v and returns the bytes consumed. An option the version lacks mostly
// keeps its current value, so call SetDefaults first where defaults are wanted. A damaged stream
// throws part-way and the fields read until then stay changed; a caller that needs the old values
// must keep a copy.
std::size_t TErrvaneModuleOptions::LoadFromStream(const std::string& data, std::uint16_t v) {
  TUpdateScope scope(*this);
  TReader r(data);
  logActive_ = r.Bool();
  handlingActive_ = r.Bool();
  logSections_ = r.U8();
  if (v < 500) {
    std::uint8_t b = r.U8();
    // Below 450 the byte had the opposite sense: a stored 1 becomes 0 and selects dialog kind 0. A
    // non-zero result leaves the kind as it is.
    if (v < 450) b ^= 1;
    if (b == 0) SetDialogKind(0);
  }
  appendReports_ = r.Bool();
  if (v >= 450 && v < 500) {
    // Three flag bytes stand for bits 2, 4 and 0, in that order. Starting from 0x0051, the bytes
    // 1, 0, 1 give 0x0055, then 0x0045, and again 0x0045.
    const int bitsInTurn[3] = {2, 4, 0};
    for (int bit : bitsInTurn) {
      if (r.U8()) SetSendOptions(static_cast<std::uint16_t>(sendOptions_ | (1u << bit)));
      else SetSendOptions(static_cast<std::uint16_t>(sendOptions_ & ~(1u << bit)));
    }
  }
  if (v > 400) {
    keepLogFile_ = r.Bool();
    firstDetailsTab_ = r.U8();
    // The tab numbered 3 in older layouts is number 5 now.
    if (v < 6000 && firstDetailsTab_ == 3) firstDetailsTab_ = 5;
  }
  if (v > 402 && v < 500) {
    if (r.U8()) dialogFlags_ |= 1u << 6;
    else dialogFlags_ &= static_cast<std::uint16_t>(~(1u << 6));
  }
  std::string setAside;
  if (v >= 420) {
    hangDetection_ = r.Bool();
    hangTimeoutSecs_ = r.I32();
    // Layouts 420 and 421 held milliseconds: 60000 becomes 60, and the division drops any
    // remainder.
    if (v < 422) hangTimeoutSecs_ /= 1000;
    // This text stood here in older layouts but now belongs at index 156. TextAbsent reports 156
    // as absent below 6000, so the loop further down does not read it, and it is stored after that
    // loop.
    if (v < 6000) setAside = r.Text();
    if (v >= 450) senderAddress_ = r.Text();
    mailServer_ = r.Text();
  }
  if (v >= 450) mailServerPort_ = r.U16();
  if (v > 420) {
    mailServerUser_ = r.Text();
    mailServerPassword_ = r.Text();
    terminateAction_ = r.U8();
  }
  // The version test comes first so that the byte is consumed in older layouts alone. A zero there
  // overrides the action just read and also resets the one in force.
  if (v < 6000 && r.U8() == 0) SetStoredTerminateAction(0);
  reportsToKeep_ = r.I32();
  errorsBeforeTerminate_ = r.I32();
  mailRecipients_ = r.Text();
  mailSubject_ = r.Text();
  mailMode_ = r.U8();
  // Older layouts knew just on and off for mail. On becomes 2 when a mail server is set and 1 when
  // not, so this must follow the reading of the server.
  if (v < 450 && mailMode_ != 0) mailMode_ = mailServer_.empty() ? 1 : 2;
  // Older streams fill just 4 or 5 of the 6 bytes; the rest must be zero before ConvertShownItems
  // spreads the bits.
  shownReportItems_.fill(0);
  r.Bytes(shownReportItems_.data(), v < 500 ? 4 : v < 6000 ? 5 : 6);
  if (v < 6000) ConvertShownItems(shownReportItems_, v);
  // A byte with no present counterpart, read to keep the position right.
  if (v < 450) r.U8();
  outputFolder_ = r.Text();
  if (v >= 500) {
    webMode_ = r.U8();
    webAddress_ = r.Text();
    webLogin_ = r.Text();
    webLoginPassword_ = r.Text();
    webServerPort_ = r.I32();
    extraFiles_ = r.Text();
    sendOptions_ = r.U16();
    if (v < 6000) sendOptions_ &= static_cast<std::uint16_t>(~(1u << 9));
    // The older field is one byte wide, so bits 8 and above end up clear.
    if (v < 6000) dialogFlags_ = r.U8();
    else dialogFlags_ = r.U16();
    autoCloseSeconds_ = r.I32();
    supportLink_ = r.Text();
    webPageLayout_ = r.Text();
    stackOptions_ = r.U8();
    if (v < 6000) stackOptions_ |= 1u << 4;
    // The older layout has one byte here and no leak switches, so LeakSwitches keeps its current
    // value.
    if (v < 6000) {
      runtimeSwitches_ = r.U8();
    } else {
      runtimeSwitches_ = r.U16();
      LeakSwitches = r.U8();
    }
    autoCrashAction_ = r.U8();
    autoCrashCount_ = r.I32();
    autoCrashPeriodMinutes_ = r.I32();
    if (v > 5999) {
      buildSwitches_ = r.U8();
      dialogKind_ = r.U8();
      proxyServer_ = r.Text();
      proxyUser_ = r.Text();
      proxyUserPassword_ = r.Text();
      proxyServerPort_ = r.U16();
      trackerLogin_ = r.Text();
      trackerLoginPassword_ = r.Text();
      trackerAssignee_ = r.Text();
      trackerProjectName_ = r.Text();
      trackerCategoryName_ = r.Text();
      trackerTrialAccount_ = r.Text();
      archivePassword_ = r.Text();
    }
  }
  Filters.Clear();
  std::int32_t count = r.I32();
  // Every filter takes at least 9 bytes: a count beyond what is left is damage.
  if (count < 0 || static_cast<std::size_t>(count) > data.size() / 9) throw fw::EReadError(u"Options stream read error");
  for (std::int32_t i = 0; i < count; ++i) {
    TErrvaneExceptionFilter f;
    // Older filters hold two texts and nothing else. The other choices are filled in: enabled,
    // kind 2, and a dialog choice of 0 without a message text or 2 with one.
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
    // Add calls Changed for each filter; the scope at the top keeps a partly loaded list from
    // being published.
    Filters.Add(f);
  }
  mailBody_ = r.Text();
  for (int i = 0; i < kOptionTextCount; ++i) {
    // Older layouts carry one extra text just before number 68; it is read and dropped so that the
    // following texts keep their places.
    if (i == 68 && v < 6000) r.Text();
    if (TextAbsent(i, v)) continue;
    texts_[static_cast<std::size_t>(i)] = r.Text();
  }
  if (v > 5999) textsLanguage_ = r.Text();
  // An empty text set aside leaves the current one in place.
  if (!setAside.empty()) SetText(156, setAside);
  return r.Pos();
}

// The file is the bare stream without a version number, so whoever loads it must know which layout
// it has.
void TErrvaneModuleOptions::SaveToFile(const std::string& fileName) const {
  fw::TFileStream out(fw::os::AnsiToWide(fileName), fw::fmCreate);
  std::string data = SaveToStream();
  out.WriteBuffer(data.data(), static_cast<fw::Int64>(data.size()));
}

void TErrvaneModuleOptions::LoadFromFile(const std::string& fileName, std::uint16_t version) {
  // Nobody may write the file while it is read.
  fw::TFileStream in(fw::os::AnsiToWide(fileName), fw::fmOpenRead | fw::fmShareDenyWrite);
  fw::Int64 size = in.GetSize();
  // Checked before the buffer is allocated: files above 64 MB, or a negative size, are refused.
  if (size < 0 || static_cast<std::uint64_t>(size) > (64u << 20))
    throw fw::EReadError(u"Stream read error");
  std::string all(static_cast<std::size_t>(size), '\0');
  in.ReadBuffer(all.data(), size);
  // The returned position is not used, so bytes after the options are ignored.
  LoadFromStream(all, version);
}

// Places a file in the output folder, or in the file's own folder when none is set. With "D:\Logs"
// set, "C:\App\tool.qvr" becomes "D:\Logs\tool.qvr".
std::string TErrvaneModuleOptions::GetOutputFileName(const std::string& fileName) const {
  std::string lower = outputFolder_;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An output folder ending in ".qvr", in any letter case, is taken as a complete file name and
  // returned as written, with no folder made. The size test keeps size() - 4 from wrapping.
  if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".qvr") == 0) return outputFolder_;
  std::size_t cut = fileName.find_last_of("\\/");
  std::string folder = !outputFolder_.empty() ? outputFolder_ : (cut == std::string::npos ? "" : fileName.substr(0, cut));
  folder = IncludeTrailingBackslash(folder);
  std::string result = folder + (cut == std::string::npos ? fileName : fileName.substr(cut + 1));
  // The folders are made, and a place that cannot be written gives way to the per-user
  // library folder; either may fail, the name then stays.
  std::size_t last = result.find_last_of("\\/");
  if (last != std::string::npos) ForceFolders(result.substr(0, last));
  MakeAccessibleFileName(result, true, false);
  return result;
}

// Swaps the module's extension for ".qvr", lets GetOutputFileName choose the place, then adds the
// computer name if asked. An empty argument stands for the owner module.
std::string TErrvaneModuleOptions::GetLogFileName(const std::string& moduleFileName) const {
  std::string name = moduleFileName.empty() ? StripVsHost(ownerModuleName_) : moduleFileName;
  auto extensionAt = [](const std::string& s) {
    std::size_t dot = s.find_last_of('.');
    // A dot counts as the start of an extension when it comes after the last separator:
    // "C:\v1.2\tool" has none, so the end of the text is returned and ".qvr" is appended there.
    std::size_t sep = s.find_last_of("\\/:");
    return dot != std::string::npos && (sep == std::string::npos || dot > sep) ? dot : s.size();
  };
  name = name.substr(0, extensionAt(name)) + ".qvr";
  std::string result = GetOutputFileName(name);
  // With bit 3 set, "tool.qvr" on a computer named PC1 becomes "tool_PC1.qvr". Characters that
  // Windows forbids in file names are replaced first.
  if (logSections_ & 0x08) {
    std::string computer = GetComputerNameText();
    for (char& c : computer)
      if (std::strchr("\"*/:<>?\\|", c)) c = '_';
    // Searched afresh in the result, since GetOutputFileName may have returned a quite different
    // path.
    std::size_t dot = extensionAt(result);
    result = result.substr(0, dot) + "_" + computer + result.substr(dot);
  }
  return result;
}

}  // namespace errvane
