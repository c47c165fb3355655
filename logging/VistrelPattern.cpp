/*
 * Compiles a pattern into a list of tokens once and expands that list for each log entry. GetToken
 * decides whether a piece is a variable or literal text, and Expand joins the token outputs while
 * tracking method nesting. The text formatter's Prepare turns the result into a UTF-8 line and
 * Emit writes it. The parser reuses its buffers and carries the nesting level from entry to entry,
 * so entries have to come one at a time and in log order.
 */
#include "logging/VistrelPattern.h"

#include <cstdio>
#include <functional>

#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

namespace vistrel {

namespace {
constexpr char16_t kDefaultTimestampFormat[] = u"yyyy-mm-dd hh:nn:ss.zzz";

// The separators that "/" and ":" stand for in timestamp formats: the user's, read once
// (the framework's settings as they stand at start-up), as every other date the program
// writes uses them.
const fw::TFormatSettings& TimestampSettings() {
  static const fw::TFormatSettings settings = fw::TFormatSettings::Create();
  return settings;
}

void AppendNumber(TVistrelStringBuilder& out, unsigned long long v) {
  // A 64-bit number has at most 20 digits, so it fits with its terminator.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu", v);
  for (const char* p = buf; *p; ++p) out.Append(static_cast<char16_t>(*p));
}

void AppendPadded(TVistrelStringBuilder& out, std::u16string_view value, int width) {
  // The sign picks the side: "ab" at width 5 becomes three blanks and "ab", at -5 "ab" and three
  // blanks. A value longer than the width is not cut.
  const std::size_t w = static_cast<std::size_t>(width < 0 ? -width : width);
  const std::size_t pad = value.size() < w ? w - value.size() : 0;
  if (width > 0)
    for (std::size_t i = 0; i < pad; ++i) out.Append(u' ');
  out.Append(value);
  if (width < 0)
    for (std::size_t i = 0; i < pad; ++i) out.Append(u' ');
}

// Missing or unreadable widths become 0, which Expand takes as no padding.
int WidthOf(const UnicodeString& text) { return fw::StrToIntDef(fw::Trim(text), 0); }
}  // namespace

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
  out.Append(fw::FormatDateTime(Options.empty() ? std::u16string_view(kDefaultTimestampFormat) : Options, e.Timestamp,
                                TimestampSettings()));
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
  // Red is in the low byte, so the bytes are printed lowest first: 0x00112233 becomes "$332211".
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
  // The pointer argument only carries the token type and is never read. The inner lambda captures
  // nothing, so it converts to the plain function pointer that the table stores.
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
  // The length test keeps "%" and "%%" out, so both end as literal text.
  if (piece.size() > 2 && piece.front() == u'%' && piece.back() == u'%') {
    UnicodeString rest = piece;
    UnicodeString options;
    const std::size_t open = rest.find(u'{');
    // Options have to stand directly before the closing "%". They are removed before the width is
    // looked for, so a comma inside the braces is not taken for one. "%timestamp,10{hh:nn}%"
    // yields options "hh:nn" and leaves "%timestamp,10%"; the width "10" comes off next, leaving
    // "%timestamp%".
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
      if (fw::SameText(rest, v.Name)) return v.Make(options, piece, WidthOf(widthText));
  }
  // An unknown name such as "%foo%" lands here and is printed as written, percent signs included.
  return std::make_unique<TVistrelLiteralToken>(UnicodeString(), piece, 0);
}

// ---- Parser --------------------------------------------------------------------------

void TVistrelPatternParser::SetPattern(std::u16string_view pattern) {
  pattern_ = fw::Trim(pattern);
  // A new pattern starts at the outermost level, whatever methods were open before.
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
      // The search starts after the opening "%", which would otherwise find itself. "a%level%b"
      // splits into "a", "%level%" and "b"; in "50% done" the unclosed "% done" runs to the end
      // and becomes literal text.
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
  // Leaving lowers the level before the line is built and entering raises it afterwards, so both
  // lines of a method stand at the same depth. The test against 0 absorbs a leave without a
  // matching enter.
  if (entry.LogEntryType == TVistrelLogEntryType::LeaveMethod && indentLevel_ > 0) --indentLevel_;
  for (const auto& token : tokens_) {
    // The indentation goes straight into the line, ahead of the token, so it does not count
    // towards the token's width.
    if (indent_ && token->IndentCapable())
      for (int i = 0; i < indentLevel_; ++i) builder_.Append(u"   ");
    if (token->Width == 0) {
      token->Expand(entry, builder_);
    } else {
      // Padding needs the length of the value, so it is expanded into a buffer of its own first.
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
  // Cleared first, so that after a packet of another kind Emit writes nothing instead of the
  // previous line.
  line_.clear();
  if (packet->PacketKind() != TVistrelPacketKind::LogEntry) return 0;
  // The view points into the parser's buffer and is converted at once, before another Expand can
  // overwrite it. The kind test above makes the cast valid.
  line_ = fw::ToUtf8(parser_.Expand(*static_cast<TVistrelLogEntry*>(packet)));
  line_ += "\r\n";
  return static_cast<std::int64_t>(line_.size());
}

void TVistrelTextFormatter::Emit(fw::TStream& target) {
  if (!line_.empty()) target.WriteBuffer(line_.data(), static_cast<fw::Int64>(line_.size()));
}

}  // namespace vistrel
