/*
 * Holds packets in a queue until a dispatch drains them. ApplyOptions sets the byte limit and
 * chooses the formatter, OpenTransport builds the queue with that limit, SendPacket fills it, and
 * RunDispatch empties it into a stream or another protocol. Options therefore have to be applied
 * before the transport opens.
 */
#include "logging/VistrelMemoryProtocol.h"

#include "framework/rtl/StrUtils.h"

namespace vistrel {

// Shut down here, while this class's overrides and members still exist; virtual calls made from
// the base destructor would no longer reach them.
TVistrelMemoryProtocol::~TVistrelMemoryProtocol() { ShutdownProtocol(); }

void TVistrelMemoryProtocol::DescribeOptions(TVistrelConnectionsBuilder& b) {
  TVistrelProtocol::DescribeOptions(b);
  // Written in kilobytes because ReadSize takes a bare number as kilobytes: 2097152 bytes go out
  // as 2048.
  b.AddOption(u"maxsize", maxSize_ / 1024);
  b.AddOption(u"astext", asText_);
  b.AddOption(u"indent", indent_);
  b.AddOption(u"pattern", std::u16string_view(pattern_));
}

void TVistrelMemoryProtocol::ApplyOptions() {
  TVistrelProtocol::ApplyOptions();
  maxSize_ = Options().ReadSize(u"maxsize", 2048);
  asText_ = Options().ReadBool(u"astext", false);
  pattern_ = Options().ReadText(u"pattern", TVistrelTextFormatter::kDefaultPattern);
  indent_ = Options().ReadBool(u"indent", false);
  if (asText_) {
    auto text = std::make_unique<TVistrelTextFormatter>();
    text->Parser().SetPattern(pattern_);
    text->Parser().SetIndent(indent_);
    formatter_ = std::move(text);
  } else {
    formatter_ = std::make_unique<TVistrelBinaryFormatter>();
  }
}

bool TVistrelMemoryProtocol::AcceptsOption(std::u16string_view name) const {
  for (std::u16string_view n : {u"maxsize", u"astext", u"pattern", u"indent"})
    if (fw::SameText(n, name)) return true;
  return TVistrelProtocol::AcceptsOption(name);
}

void TVistrelMemoryProtocol::OpenTransport() {
  queue_ = std::make_unique<TVistrelPacketQueue>();
  queue_->SetLimit(maxSize_);
}

void TVistrelMemoryProtocol::CloseTransport() {
  if (queue_) queue_->Clear();
  queue_.reset();
}

void TVistrelMemoryProtocol::SendPacket(TVistrelPacket* packet) {
  // This reference belongs to the queue; RunDispatch passes it to a TVistrelPacketRef after Pop.
  TVistrelPacket::AddRef(packet);
  queue_->Push(packet);
}

void TVistrelMemoryProtocol::RunDispatch(TVistrelDispatchState* state) {
  if (!queue_ || !state) return;
  if (auto* s = dynamic_cast<TVistrelStreamDispatch*>(state)) {
    if (asText_)
      s->Stream.WriteBuffer("\xEF\xBB\xBF", 3);
    else
      s->Stream.WriteBuffer("VTLF", 4);
    while (TVistrelPacket* p = queue_->Pop()) {
      // Declared before the lock so that it is destroyed after it: releasing first could delete
      // the packet while its mutex is still held.
      TVistrelPacketRef ref(p);
      TVistrelPacketLock lock(p);
      formatter_->Format(p, s->Stream);
    }
  } else if (auto* t = dynamic_cast<TVistrelProtocolDispatch*>(state)) {
    while (TVistrelPacket* p = queue_->Pop()) {
      TVistrelPacketRef ref(p);
      t->Target.WritePacket(p);
    }
  }
}

}  // namespace vistrel
