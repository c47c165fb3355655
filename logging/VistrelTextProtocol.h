// The protocol "text": the file protocol writing UTF-8 lines built from a pattern, with a
// byte-order mark in place of the binary magic.
#pragma once

#include "logging/VistrelFileProtocol.h"
#include "logging/VistrelPattern.h"

namespace vistrel {

class TVistrelTextProtocol : public TVistrelFileProtocol {
 public:
  ~TVistrelTextProtocol() override;
  UnicodeString ProtocolName() const override { return u"text"; }
  void DescribeOptions(TVistrelConnectionsBuilder& builder) override;
  void ApplyOptions() override;
  bool AcceptsOption(std::u16string_view name) const override;
  TVistrelFormatter& Formatter() override;
  UnicodeString StandardFileName() const override { return u"log.txt"; }
  std::int64_t StartFileContent(fw::TStream& stream, std::int64_t size) override;

  TVistrelTextFormatter& TextFormatter() { return static_cast<TVistrelTextFormatter&>(Formatter()); }

 private:
  UnicodeString pattern_;
  bool indent_ = false;
};

}  // namespace vistrel
