// The protocol "mem": keeps the most recent packets in memory within a byte budget. A
// dispatch writes them into a stream (as a binary log or as text lines) or hands them to
// another protocol, and forgets them.
#pragma once

#include <memory>

#include "logging/VistrelFormatter.h"
#include "logging/VistrelPattern.h"
#include "logging/VistrelProtocol.h"

namespace vistrel {

class TVistrelMemoryProtocol : public TVistrelProtocol {
 public:
  ~TVistrelMemoryProtocol() override;
  UnicodeString ProtocolName() const override { return u"mem"; }
  void DescribeOptions(TVistrelConnectionsBuilder& builder) override;
  void ApplyOptions() override;
  bool AcceptsOption(std::u16string_view name) const override;
  void OpenTransport() override;
  void CloseTransport() override;
  void SendPacket(TVistrelPacket* packet) override;
  void RunDispatch(TVistrelDispatchState* state) override;

  // The packets kept (0 while not connected).
  int KeptCount() const { return queue_ ? queue_->Count() : 0; }
  std::int64_t KeptSize() const { return queue_ ? queue_->Size() : 0; }

 private:
  std::int64_t maxSize_ = 0;
  bool asText_ = false;
  bool indent_ = false;
  UnicodeString pattern_;
  std::unique_ptr<TVistrelFormatter> formatter_;
  std::unique_ptr<TVistrelPacketQueue> queue_;
};

}  // namespace vistrel
