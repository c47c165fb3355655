// Text lines from log entries: the pattern parser that splits a pattern such as
// "[%timestamp%] %level%: %title%" into tokens, the tokens, and the text formatter.
//
// Variable syntax: "%" name [ "," width ] [ "{" options "}" ] "%". A negative width
// left-aligns the value in that many characters, a positive one right-aligns it; longer
// values are not cut.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logging/VistrelFormatter.h"
#include "logging/VistrelPackets.h"
#include "logging/VistrelUtils.h"

namespace vistrel {

class TVistrelToken {
 public:
  TVistrelToken(UnicodeString options, UnicodeString text, int width)
      : Options(std::move(options)), Text(std::move(text)), Width(width) {}
  virtual ~TVistrelToken() = default;
  // Appends the token's value for the entry.
  virtual void Expand(const TVistrelLogEntry& entry, TVistrelStringBuilder& out) const = 0;
  virtual bool IndentCapable() const { return false; }

  UnicodeString Options;
  UnicodeString Text;
  int Width;
};

class TVistrelLiteralToken : public TVistrelToken {
 public:
  using TVistrelToken::TVistrelToken;
  void Expand(const TVistrelLogEntry& entry, TVistrelStringBuilder& out) const override;
};

// The variable tokens.
#define VISTREL_TOKEN(Name)                                                                \
  class Name : public TVistrelToken {                                                      \
   public:                                                                                 \
    using TVistrelToken::TVistrelToken;                                                    \
    void Expand(const TVistrelLogEntry& entry, TVistrelStringBuilder& out) const override; \
  };
VISTREL_TOKEN(TVistrelAppNameToken)
VISTREL_TOKEN(TVistrelSessionToken)
VISTREL_TOKEN(TVistrelHostNameToken)
VISTREL_TOKEN(TVistrelTimestampToken)
VISTREL_TOKEN(TVistrelLevelToken)
VISTREL_TOKEN(TVistrelColorToken)
VISTREL_TOKEN(TVistrelLogEntryTypeToken)
VISTREL_TOKEN(TVistrelViewerIdToken)
VISTREL_TOKEN(TVistrelThreadIdToken)
VISTREL_TOKEN(TVistrelProcessIdToken)
#undef VISTREL_TOKEN

class TVistrelTitleToken : public TVistrelToken {
 public:
  using TVistrelToken::TVistrelToken;
  void Expand(const TVistrelLogEntry& entry, TVistrelStringBuilder& out) const override;
  bool IndentCapable() const override { return true; }
};

class TVistrelTokenFactory {
 public:
  // A token for one piece of a pattern: a variable, or a literal.
  static std::unique_ptr<TVistrelToken> GetToken(const UnicodeString& piece);
};

class TVistrelPatternParser {
 public:
  TVistrelPatternParser() : builder_(256) {}
  void SetPattern(std::u16string_view pattern);
  const UnicodeString& Pattern() const { return pattern_; }
  void SetIndent(bool indent) { indent_ = indent; }
  bool Indent() const { return indent_; }
  int IndentLevel() const { return indentLevel_; }
  // The line for the entry, without line end; valid until the next call.
  std::u16string_view Expand(const TVistrelLogEntry& entry);
  int TokenCount() const { return static_cast<int>(tokens_.size()); }

 private:
  UnicodeString pattern_;
  std::vector<std::unique_ptr<TVistrelToken>> tokens_;
  TVistrelStringBuilder builder_;
  TVistrelStringBuilder value_{64};
  bool indent_ = false;
  int indentLevel_ = 0;
};

class TVistrelTextFormatter : public TVistrelFormatter {
 public:
  static constexpr char16_t kDefaultPattern[] = u"[%timestamp%] %level%: %title%";
  TVistrelTextFormatter() { parser_.SetPattern(kDefaultPattern); }
  std::int64_t Prepare(TVistrelPacket* packet) override;
  void Emit(fw::TStream& target) override;
  TVistrelPatternParser& Parser() { return parser_; }
  const std::string& Line() const { return line_; }

 private:
  TVistrelPatternParser parser_;
  std::string line_;
};

}  // namespace vistrel
