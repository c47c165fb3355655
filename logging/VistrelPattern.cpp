#include "logging/VistrelPattern.h"

#include <cstdio>
#include <functional>

namespace vistrel {

namespace {
constexpr char16_t kDefaultTimestampFormat[] = u"yyyy-mm-dd hh:nn:ss.zzz";

void AppendNumber(TVistrelStringBuilder& out, unsigned long long v, int digits = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llu", digits, v);
  for (const char* p = buf; *p; ++p) out.Append(static_cast<char16_t>(*p));
}

constexpr std::u16string_view kShortMonths[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr std::u16string_view kLongMonths[] = {u"January", u"February", u"March",     u"April",
                                               u"May",     u"June",     u"July",      u"August",
                                               u"September", u"October", u"November", u"December"};
constexpr std::u16string_view kShortDays[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
constexpr std::u16string_view kLongDays[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                             u"Thursday", u"Friday", u"Saturday"};

void FormatDateTimeInto(std::u16string_view f, fw::TDateTime t, TVistrelStringBuilder& out) {
  const TDateTimeParts p = DecodeDateTime(t);
  const fw::TFormatSettings fs = fw::TFormatSettings::Invariant();
  // A 12-hour clock is used when the format holds an am/pm marker anywhere.
  const UnicodeString lower = LowerCaseAscii(f);
  const bool twelve = lower.find(u"am/pm") != UnicodeString::npos || lower.find(u"a/p") != UnicodeString::npos;
  bool lastWasHour = false;
  std::size_t i = 0;
  while (i < f.size()) {
    const char16_t c = f[i];
    const char16_t lc = LowerAscii(c);
    std::size_t run = 1;
    while (i + run < f.size() && LowerAscii(f[i + run]) == lc) ++run;
    if (c == u'"' || c == u'\'') {
      std::size_t end = f.find(c, i + 1);
      if (end == std::u16string_view::npos) throw fw::EConvertError(u"Invalid date-time format");
      out.Append(f.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (SameTextAscii(f.substr(i, 5), u"am/pm")) {
      out.Append(p.Hour < 12 ? u"am" : u"pm");
      i += 5;
      continue;
    }
    if (SameTextAscii(f.substr(i, 3), u"a/p")) {
      out.Append(p.Hour < 12 ? u'a' : u'p');
      i += 3;
      continue;
    }
    switch (lc) {
      case u'y':
        if (run <= 2)
          AppendNumber(out, static_cast<unsigned>(p.Year % 100), 2);
        else
          AppendNumber(out, static_cast<unsigned>(p.Year), 4);
        break;
      case u'm':
        if (lastWasHour && run <= 2) {
          AppendNumber(out, static_cast<unsigned>(p.Minute), static_cast<int>(run));
        } else if (run <= 2) {
          AppendNumber(out, static_cast<unsigned>(p.Month), static_cast<int>(run));
        } else {
          out.Append(run == 3 ? kShortMonths[p.Month - 1] : kLongMonths[p.Month - 1]);
        }
        break;
      case u'd': {
        const int dow = DayOfTheWeek(t) % 7;  // 0 Sunday
        if (run <= 2)
          AppendNumber(out, static_cast<unsigned>(p.Day), static_cast<int>(run));
        else if (run == 3)
          out.Append(kShortDays[dow]);
        else
          out.Append(kLongDays[dow]);
        break;
      }
      case u'h': {
        int h = p.Hour;
        if (twelve) h = h % 12 == 0 ? 12 : h % 12;
        AppendNumber(out, static_cast<unsigned>(h), run >= 2 ? 2 : 1);
        break;
      }
      case u'n': AppendNumber(out, static_cast<unsigned>(p.Minute), run >= 2 ? 2 : 1); break;
      case u's': AppendNumber(out, static_cast<unsigned>(p.Second), run >= 2 ? 2 : 1); break;
      case u'z': AppendNumber(out, static_cast<unsigned>(p.Millisecond), run >= 3 ? 3 : 1); break;
      case u'/': out.Append(fs.DateSeparator); run = 1; break;
      case u':': out.Append(fs.TimeSeparator); run = 1; break;
      default: out.Append(f.substr(i, run)); break;
    }
    if (lc != u' ' && lc != u':' && lc != u'.' && lc != u'/') lastWasHour = lc == u'h';
    i += run;
  }
}

void AppendPadded(TVistrelStringBuilder& out, std::u16string_view value, int width) {
  const std::size_t w = static_cast<std::size_t>(width < 0 ? -width : width);
  const std::size_t pad = value.size() < w ? w - value.size() : 0;
  if (width > 0)
    for (std::size_t i = 0; i < pad; ++i) out.Append(u' ');
  out.Append(value);
  if (width < 0)
    for (std::size_t i = 0; i < pad; ++i) out.Append(u' ');
}

int WidthOf(const UnicodeString& text) {
  UnicodeString t = Trim(text);
  if (t.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  if (t[0] == u'-' || t[0] == u'+') {
    negative = t[0] == u'-';
    i = 1;
  }
  if (i == t.size()) return 0;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return 0;
    v = v * 10 + (t[i] - u'0');
    if (v > INT32_MAX) return 0;
  }
  return static_cast<int>(negative ? -v : v);
}
}  // namespace

UnicodeString FormatDateTimeText(std::u16string_view format, fw::TDateTime t) {
  TVistrelStringBuilder b(64);
  FormatDateTimeInto(format, t, b);
  return b.Text();
}

// ---- Tokens --------------------------------------------------------------------------

void TVistrelLiteralToken::Expand(const TVistrelLogEntry&, TVistrelStringBuilder& out) const { out.Append(Text); }
void TVistrelAppNameToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const { out.Append(e.AppName); }
void TVistrelSessionToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const {
  out.Append(e.SessionName);
}
void TVistrelHostNameToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const {
  out.Append(e.HostName);
}
void TVistrelTitleToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const { out.Append(e.Title); }

void TVistrelTimestampToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const {
  if (!Options.empty()) {
    const std::size_t mark = out.Length();
    try {
      FormatDateTimeInto(Options, e.Timestamp, out);
      return;
    } catch (const fw::EConvertError&) {
      // Fall back to the default format, dropping what the failed one wrote.
      TVistrelStringBuilder keep(mark + 1);
      keep.Append(out.View().substr(0, mark));
      out.Reset();
      out.Append(keep.View());
    }
  }
  FormatDateTimeInto(kDefaultTimestampFormat, e.Timestamp, out);
}

void TVistrelLevelToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const {
  out.Append(LevelName(e.Level));
}

void TVistrelColorToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const {
  if (e.Color == kDefaultColor) {
    out.Append(u"<default>");
    return;
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "$%.2X%.2X%.2X", e.Color & 0xFF, (e.Color >> 8) & 0xFF, (e.Color >> 16) & 0xFF);
  for (const char* p = buf; *p; ++p) out.Append(static_cast<char16_t>(*p));
}

void TVistrelLogEntryTypeToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const {
  out.Append(LogEntryTypeName(e.LogEntryType));
}

void TVistrelViewerIdToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const {
  out.Append(ViewerIdName(e.ViewerId));
}

void TVistrelThreadIdToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const {
  AppendNumber(out, e.ThreadId);
}

void TVistrelProcessIdToken::Expand(const TVistrelLogEntry& e, TVistrelStringBuilder& out) const {
  AppendNumber(out, e.ProcessId);
}

std::unique_ptr<TVistrelToken> TVistrelTokenFactory::GetToken(const UnicodeString& piece) {
  using Maker = std::unique_ptr<TVistrelToken> (*)(UnicodeString, UnicodeString, int);
  struct Variable {
    std::u16string_view Name;
    Maker Make;
  };
  auto make = []<class T>(T*) -> Maker {
    return [](UnicodeString o, UnicodeString t, int w) -> std::unique_ptr<TVistrelToken> {
      return std::make_unique<T>(std::move(o), std::move(t), w);
    };
  };
  static const Variable kVariables[] = {
      {u"%appname%", make(static_cast<TVistrelAppNameToken*>(nullptr))},
      {u"%session%", make(static_cast<TVistrelSessionToken*>(nullptr))},
      {u"%hostname%", make(static_cast<TVistrelHostNameToken*>(nullptr))},
      {u"%title%", make(static_cast<TVistrelTitleToken*>(nullptr))},
      {u"%timestamp%", make(static_cast<TVistrelTimestampToken*>(nullptr))},
      {u"%level%", make(static_cast<TVistrelLevelToken*>(nullptr))},
      {u"%color%", make(static_cast<TVistrelColorToken*>(nullptr))},
      {u"%logentrytype%", make(static_cast<TVistrelLogEntryTypeToken*>(nullptr))},
      {u"%viewerid%", make(static_cast<TVistrelViewerIdToken*>(nullptr))},
      {u"%thread%", make(static_cast<TVistrelThreadIdToken*>(nullptr))},
      {u"%process%", make(static_cast<TVistrelProcessIdToken*>(nullptr))},
  };
  if (piece.size() > 2 && piece.front() == u'%' && piece.back() == u'%') {
    UnicodeString rest = piece;
    UnicodeString options;
    const std::size_t open = rest.find(u'{');
    if (rest[rest.size() - 2] == u'}' && open != UnicodeString::npos && open < rest.size() - 2) {
      options = rest.substr(open + 1, rest.size() - 2 - open - 1);
      rest.erase(open, rest.size() - 1 - open);
    }
    UnicodeString widthText;
    const std::size_t comma = rest.find(u',');
    if (comma != UnicodeString::npos) {
      widthText = rest.substr(comma + 1, rest.size() - 1 - comma - 1);
      rest.erase(comma, rest.size() - 1 - comma);
    }
    for (const Variable& v : kVariables)
      if (SameTextAscii(rest, v.Name)) return v.Make(options, piece, WidthOf(widthText));
  }
  return std::make_unique<TVistrelLiteralToken>(UnicodeString(), piece, 0);
}

// ---- Parser --------------------------------------------------------------------------

void TVistrelPatternParser::SetPattern(std::u16string_view pattern) {
  pattern_ = Trim(pattern);
  indentLevel_ = 0;
  tokens_.clear();
  std::size_t pos = 0;
  const std::size_t n = pattern_.size();
  while (pos < n) {
    std::size_t end;
    if (pattern_[pos] != u'%') {
      end = pattern_.find(u'%', pos);
      if (end == UnicodeString::npos) end = n;
    } else {
      end = pattern_.find(u'%', pos + 1);
      end = end == UnicodeString::npos ? n : end + 1;
    }
    tokens_.push_back(TVistrelTokenFactory::GetToken(pattern_.substr(pos, end - pos)));
    pos = end;
  }
}

std::u16string_view TVistrelPatternParser::Expand(const TVistrelLogEntry& entry) {
  if (tokens_.empty()) return {};
  builder_.Reset();
  if (entry.LogEntryType == TVistrelLogEntryType::LeaveMethod && indentLevel_ > 0) --indentLevel_;
  for (const auto& token : tokens_) {
    if (indent_ && token->IndentCapable())
      for (int i = 0; i < indentLevel_; ++i) builder_.Append(u"   ");
    if (token->Width == 0) {
      token->Expand(entry, builder_);
    } else {
      value_.Reset();
      token->Expand(entry, value_);
      AppendPadded(builder_, value_.View(), token->Width);
    }
  }
  if (entry.LogEntryType == TVistrelLogEntryType::EnterMethod) ++indentLevel_;
  return builder_.View();
}

// ---- Text formatter ------------------------------------------------------------------

std::int64_t TVistrelTextFormatter::Prepare(TVistrelPacket* packet) {
  line_.clear();
  if (packet->PacketKind() != TVistrelPacketKind::LogEntry) return 0;
  line_ = fw::ToUtf8(parser_.Expand(*static_cast<TVistrelLogEntry*>(packet)));
  line_ += "\r\n";
  return static_cast<std::int64_t>(line_.size());
}

void TVistrelTextFormatter::Emit(fw::TStream& target) {
  if (!line_.empty()) target.WriteBuffer(line_.data(), static_cast<fw::Int64>(line_.size()));
}

}  // namespace vistrel
