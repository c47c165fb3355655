/*
 * Writes the log as text laid out by a pattern, leaving the file handling to the file protocol it
 * extends. ApplyOptions passes the pattern and the indent setting to the formatter's parser.
 */
#include "logging/VistrelTextProtocol.h"

#include "framework/rtl/StrUtils.h"

namespace vistrel {

// Shuts down here because the overrides of this class no longer apply once the base destructor
// runs.
TVistrelTextProtocol::~TVistrelTextProtocol() { ShutdownProtocol(); }

void TVistrelTextProtocol::DescribeOptions(TVistrelConnectionsBuilder& b) {
  TVistrelFileProtocol::DescribeOptions(b);
  b.AddOption(u"indent", indent_);
  b.AddOption(u"pattern", std::u16string_view(pattern_));
}

void TVistrelTextProtocol::ApplyOptions() {
  TVistrelFileProtocol::ApplyOptions();
  pattern_ = Options().ReadText(u"pattern", TVistrelTextFormatter::kDefaultPattern);
  indent_ = Options().ReadBool(u"indent", false);
  TVistrelPatternParser& parser = TextFormatter().Parser();
  parser.SetPattern(pattern_);
  parser.SetIndent(indent_);
}

bool TVistrelTextProtocol::AcceptsOption(std::u16string_view name) const {
  // Refused before the base class is asked, so its answer cannot matter.
  if (fw::SameText(name, u"encrypt") || fw::SameText(name, u"key")) return false;
  if (fw::SameText(name, u"pattern") || fw::SameText(name, u"indent")) return true;
  return TVistrelFileProtocol::AcceptsOption(name);
}

TVistrelFormatter& TVistrelTextProtocol::Formatter() {
  // Created on first use and then kept, so the parser settings last.
  if (!formatter_) formatter_ = std::make_unique<TVistrelTextFormatter>();
  return *formatter_;
}

std::int64_t TVistrelTextProtocol::StartFileContent(fw::TStream& stream, std::int64_t size) {
  // Only an empty file gets the UTF-8 byte order mark. The result is the resulting size: 0 becomes
  // 3, while 500 stays 500.
  if (size != 0) return size;
  stream.WriteBuffer("\xEF\xBB\xBF", 3);
  return 3;
}

}  // namespace vistrel
