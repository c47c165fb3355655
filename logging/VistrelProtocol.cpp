/*
 * Carries packets from callers to a transport, filtering, holding back and reconnecting on the
 * way. The public operations take lock_ and either do the work at once or queue it as a command
 * for the scheduler thread. A write passes through Forward, which fills or flushes the backlog,
 * and WriteOne, which opens the transport when needed. Failures caught by Guarded reset the
 * connection and reach ReportError, which throws for synchronous protocols and calls the handler
 * for asynchronous ones. Options must be applied before Connect, since they choose between these
 * paths.
 */
#include "logging/VistrelProtocol.h"

#include <new>

#include "framework/rtl/StrUtils.h"
#include "framework/os/Os.h"
#include "logging/VistrelScheduler.h"

namespace vistrel {

// ---- Packet queue --------------------------------------------------------------------

TVistrelPacketQueue::TVistrelPacketQueue() : onDrop_([](TVistrelPacket* p) { TVistrelPacket::Release(p); }) {}

TVistrelPacketQueue::~TVistrelPacketQueue() { Clear(); }

// Trimming after the append means the new packet counts too. With a limit of 100 and packets of
// ByteSize 40, each costs 52; the second brings the total to 104, so the oldest is dropped and 52
// remains. A packet that alone exceeds the limit is dropped at once.
void TVistrelPacketQueue::Push(TVistrelPacket* packet) {
  packets_.push_back(packet);
  size_ += packet->ByteSize() + kNodeSize;
  Trim();
}

TVistrelPacket* TVistrelPacketQueue::Pop() {
  if (packets_.empty()) return nullptr;
  TVistrelPacket* p = packets_.front();
  packets_.pop_front();
  // Subtracts what Push added, so a packet's ByteSize must not change while it is queued.
  size_ -= p->ByteSize() + kNodeSize;
  if (packets_.empty()) size_ = 0;
  return p;
}

void TVistrelPacketQueue::Clear() {
  while (TVistrelPacket* p = Pop()) onDrop_(p);
}

void TVistrelPacketQueue::SetLimit(std::int64_t limit) {
  limit_ = limit;
  Trim();
}

void TVistrelPacketQueue::Trim() {
  while (size_ > limit_) {
    TVistrelPacket* p = Pop();
    if (!p) break;
    onDrop_(p);
  }
}

// ---- Dispatch state ------------------------------------------------------------------

void TVistrelDispatchState::AddRef(TVistrelDispatchState* state) {
  if (state) state->refCount_.fetch_add(1, std::memory_order_relaxed);
}

void TVistrelDispatchState::Release(TVistrelDispatchState* state) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes other threads' earlier writes to the state visible before it is
  // deleted.
  if (state && state->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete state;
}

// ---- Protocol ------------------------------------------------------------------------

TVistrelProtocol::TVistrelProtocol() = default;

// Cannot close the transport itself: by now the subclass part is gone and CloseTransport is pure
// virtual here.
TVistrelProtocol::~TVistrelProtocol() = default;

// Runs inside destructors, so no exception from disconnecting may escape.
void TVistrelProtocol::ShutdownProtocol() {
  options_.Clear();
  try {
    Disconnect();
  } catch (...) {
  }
}

void TVistrelProtocol::DescribeOptions(TVistrelConnectionsBuilder& b) {
  b.AddOption(u"async.enabled", asyncEnabled_);
  b.AddOption(u"async.clearondisconnect", asyncClearOnDisconnect_);
  // The queue sizes are held in bytes and described in units of 1024, so 2097152 is written as
  // 2048.
  b.AddOption(u"async.queue", asyncQueue_ / 1024);
  b.AddOption(u"async.throttle", asyncThrottle_);
  b.AddOption(u"backlog.enabled", backlogEnabled_);
  b.AddOption(u"backlog.flushon", backlogFlushOn_);
  b.AddOption(u"backlog.keepopen", backlogKeepOpen_);
  b.AddOption(u"backlog.queue", backlogQueue_ / 1024);
  b.AddOption(u"level", level_);
  b.AddOption(u"reconnect", reconnect_);
  b.AddOption(u"reconnect.interval", reconnectInterval_);
  b.AddOption(u"caption", std::u16string_view(caption_));
}

UnicodeString TVistrelProtocol::DescribeOptionsText() {
  TVistrelConnectionsBuilder b;
  DescribeOptions(b);
  return b.Result();
}

void TVistrelProtocol::ApplyOptions() {
  level_ = options_.ReadLevel(u"level", TVistrelLevel::Debug);
  caption_ = options_.ReadText(u"caption", ProtocolName());
  reconnect_ = options_.ReadBool(u"reconnect", false);
  reconnectInterval_ = options_.ReadSpan(u"reconnect.interval", 0);
  backlogEnabled_ = options_.ReadBool(u"backlog.enabled", false);
  backlogQueue_ = options_.ReadSize(u"backlog.queue", 2048);
  backlogFlushOn_ = options_.ReadLevel(u"backlog.flushon", TVistrelLevel::Error);
  backlogKeepOpen_ = options_.ReadBool(u"backlog.keepopen", false);
  asyncEnabled_ = options_.ReadBool(u"async.enabled", false);
  asyncThrottle_ = options_.ReadBool(u"async.throttle", true);
  asyncQueue_ = options_.ReadSize(u"async.queue", 2048);
  asyncClearOnDisconnect_ = options_.ReadBool(u"async.clearondisconnect", false);
  backlog_.SetLimit(backlogQueue_);
  // Without a backlog the transport stays open between writes. With one, it is opened for each
  // flush and closed after it, unless backlog.keepopen is set.
  keepOpen_ = !backlogEnabled_ || backlogKeepOpen_;
}

bool TVistrelProtocol::AcceptsOption(std::u16string_view name) const {
  static constexpr std::u16string_view kCommon[] = {
      u"level",           u"caption",        u"reconnect",     u"reconnect.interval",
      u"backlog.enabled", u"backlog.queue",  u"backlog.flushon", u"backlog.keepopen",
      u"async.enabled",   u"async.throttle", u"async.queue",   u"async.clearondisconnect"};
  for (std::u16string_view n : kCommon)
    if (fw::SameText(n, name)) return true;
  return false;
}

bool TVistrelProtocol::ReopenTransport() {
  OpenTransport();
  return true;
}

void TVistrelProtocol::RunDispatch(TVistrelDispatchState*) {}

void TVistrelProtocol::InitializeOptions(std::u16string_view optionsText) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The flag is set before parsing, so a later call returns here even if the first one threw.
  if (optionsInitialized_) return;
  optionsInitialized_ = true;
  try {
    TVistrelOptionsParser::ParseOptions(ProtocolName(), optionsText,
                                        [this](const UnicodeString& protocol, const UnicodeString& key,
                                               const UnicodeString& value) {
                                          if (key == u"backlog") {
                                            options_.Put(key, value);
                                            // The short form sets two options: a size above zero
                                            // enables the backlog and becomes its queue size,
                                            // while zero disables it. PutIfAbsent leaves values
                                            // alone that were already given under the full names.
                                            const bool on = options_.ReadSize(u"backlog", 0) > 0;
                                            options_.PutIfAbsent(u"backlog.enabled", on ? u"true" : u"false");
                                            options_.PutIfAbsent(u"backlog.queue", on ? value : u"0");
                                          } else if (key == u"flushon") {
                                            options_.Put(key, value);
                                            options_.PutIfAbsent(u"backlog.flushon", value);
                                          } else if (key == u"keepopen") {
                                            options_.Put(key, value);
                                            options_.PutIfAbsent(u"backlog.keepopen", value);
                                          } else if (!AcceptsOption(key)) {
                                            throw EVistrelError(u"Option \"" + key + u"\" not available for protocol \"" +
                                                                protocol + u"\"");
                                          } else {
                                            options_.Put(key, value);
                                          }
                                        });
  } catch (...) {
    // A parse that fails midway leaves no partial option table behind.
    options_.Clear();
    throw;
  }
  ApplyOptions();
}

void TVistrelProtocol::SetErrorHandler(ErrorHandler handler) {
  std::lock_guard<std::recursive_mutex> guard(errorLock_);
  onError_ = std::move(handler);
}

void TVistrelProtocol::SendLogHeader() {
  auto* header = new TVistrelLogHeader(hostName_, appName_);
  // Takes over the reference from new, so the header is released even when SendPacket throws.
  TVistrelPacketRef ref(header);
  SendPacket(header);
}

// ---- Error reporting -----------------------------------------------------------------

void TVistrelProtocol::ReportError(const UnicodeString& message) {
  failed_ = true;
  EVistrelProtocolError error(message, ProtocolName(), DescribeOptionsText());
  // Synchronous callers get the failure as an exception and the handler is not used.
  if (!asyncEnabled_) throw error;
  ErrorHandler handler;
  {
    std::lock_guard<std::recursive_mutex> guard(errorLock_);
    // Works on a copy so that errorLock_ is not held while the handler runs.
    handler = onError_;
  }
  if (!handler) return;
  if (scheduler_ && TVistrelScheduler::OnSchedulerThread()) {
    scheduler_->BeginCallback();
    // Swallowing the handler's exceptions ensures that EndCallback always follows BeginCallback.
    try {
      handler(*this, error);
    } catch (...) {
    }
    scheduler_->EndCallback();
  } else {
    try {
      handler(*this, error);
    } catch (...) {
    }
  }
}

// Runs one step; a failure resets the protocol and is reported.
template <class F>
void TVistrelProtocol::Guarded(F&& step) {
  // The message is saved first because Reset may throw an exception of its own, which is ignored
  // in favour of the original failure. By the time the error is reported, the protocol is already
  // disconnected.
  UnicodeString message;
  try {
    step();
    return;
  } catch (const std::exception& e) {
    message = ExceptionMessage(e);
  }
  try {
    Reset();
  } catch (...) {
  }
  ReportError(message);
}

// ---- Synchronous operations ----------------------------------------------------------

void TVistrelProtocol::Reset() {
  // A destructor records the time, so the reconnect interval also starts when CloseTransport
  // throws.
  struct RecordTick {
    std::uint32_t& tick;
    ~RecordTick() { tick = TickCountNow(); }
  } record{lastResetTick_};
  backlog_.Clear();
  // Cleared before closing, so a failing close still leaves the protocol marked as disconnected.
  connected_ = false;
  CloseTransport();
}

void TVistrelProtocol::TryReconnect() {
  // Unsigned subtraction stays correct when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
  // 32. An interval of 0 allows an attempt on every write.
  if (reconnectInterval_ != 0 &&
      TickCountNow() - lastResetTick_ < static_cast<std::uint32_t>(reconnectInterval_))
    return;
  try {
    if (ReopenTransport()) {
      connected_ = true;
      openedSinceConnect_ = true;
    }
  } catch (...) {
  }
  failed_ = !connected_;
  if (!connected_) {
    try {
      Reset();
    } catch (...) {
    }
  }
}

void TVistrelProtocol::WriteOne(TVistrelPacket* packet, bool disconnect) {
  if (!connected_) {
    // A transport meant to stay open is only missing after a failure or disconnect, so this is a
    // reconnect and fails quietly. Otherwise opening is the normal start of a write, and its
    // exception reaches Guarded.
    if (keepOpen_) {
      TryReconnect();
    } else {
      OpenTransport();
      connected_ = true;
      failed_ = false;
      openedSinceConnect_ = true;
    }
  }
  // The packet is skipped without an error when the reconnect failed or was not yet due.
  if (!connected_) return;
  {
    TVistrelPacketLock packetLock(packet);
    SendPacket(packet);
  }
  if (disconnect) {
    connected_ = false;
    CloseTransport();
  }
}

void TVistrelProtocol::Forward(TVistrelPacket* packet) {
  // After a lost connection with reconnecting off, packets are discarded here, before they could
  // enter the backlog.
  if (!connected_ && !reconnect_ && keepOpen_) return;
  Guarded([&] {
    if (backlogEnabled_) {
      // With the default threshold Error, a Debug packet is only stored, while an Error packet
      // first sends everything held, oldest first, and then itself. Packets of level Unknown are
      // stored whatever the threshold.
      if (packet->Level < backlogFlushOn_ || packet->Level == TVistrelLevel::Unknown) {
        TVistrelPacket::AddRef(packet);
        backlog_.Push(packet);
        return;
      }
      while (TVistrelPacket* held = backlog_.Pop()) {
        TVistrelPacketRef ref(held);
        // Passing false keeps the transport open for the rest of the flush; the triggering packet
        // below closes it if needed.
        WriteOne(held, false);
      }
    }
    WriteOne(packet, !keepOpen_);
  });
}

void TVistrelProtocol::ExecuteConnect() {
  if (connected_) return;
  // Reset even when opening is left to the first write, so that write counts as a first opening
  // for Reopening().
  openedSinceConnect_ = false;
  if (!keepOpen_) return;
  Guarded([&] {
    OpenTransport();
    connected_ = true;
    failed_ = false;
    openedSinceConnect_ = true;
  });
}

void TVistrelProtocol::ExecuteWrite(TVistrelPacket* packet) { Forward(packet); }

void TVistrelProtocol::ExecuteDisconnect() {
  if (!connected_) {
    // Entries may be held without an open transport, and must not leak into the next connection.
    backlog_.Clear();
    return;
  }
  try {
    Reset();
  } catch (const std::exception& e) {
    ReportError(ExceptionMessage(e));
  }
}

void TVistrelProtocol::ExecuteDispatch(TVistrelDispatchState* state) {
  if (!connected_) return;
  try {
    RunDispatch(state);
  } catch (const std::exception& e) {
    // Unlike a failed write, a failed dispatch does not reset the connection.
    ReportError(ExceptionMessage(e));
  }
}

// ---- Public operations ---------------------------------------------------------------

void TVistrelProtocol::Connect() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!asyncEnabled_) {
    ExecuteConnect();
    return;
  }
  // An existing scheduler means Connect has already been called, so a repeated call does nothing.
  if (scheduler_) return;
  scheduler_ = std::make_unique<TVistrelScheduler>(*this);
  scheduler_->SetThreshold(asyncQueue_);
  scheduler_->SetThrottle(asyncThrottle_);
  scheduler_->Start();
  auto* command = new TVistrelSchedulerCommand(TVistrelCommandKind::Connect);
  scheduler_->Schedule(command);
  TVistrelSchedulerCommand::Release(command);
}

void TVistrelProtocol::Disconnect() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!asyncEnabled_) {
    ExecuteDisconnect();
    return;
  }
  if (!scheduler_) return;
  // Must come before the disconnect command is queued, or that command would be cleared too.
  if (asyncClearOnDisconnect_) scheduler_->ClearQueue();
  auto* command = new TVistrelSchedulerCommand(TVistrelCommandKind::Disconnect);
  scheduler_->Schedule(command);
  TVistrelSchedulerCommand::Release(command);
  scheduler_->Stop();
  scheduler_.reset();
  // A failure while the thread was stopping discards what was still queued, this
  // disconnect among them; the thread has ended, so what it skipped is done here: the
  // transport is closed and held-back entries do not survive into the next connection.
  if (connected_ || backlog_.Count() > 0) ExecuteDisconnect();
}

void TVistrelProtocol::WritePacket(TVistrelPacket* packet) {
  // The level filter comes first, so rejected packets cost neither the lock nor a command.
  if (!packet || packet->Level < level_) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!asyncEnabled_) {
    Forward(packet);
    return;
  }
  // In asynchronous mode, packets written before Connect or after Disconnect are dropped.
  if (!scheduler_) return;
  // This reference belongs to the command, so the packet stays alive after the caller releases its
  // own.
  TVistrelPacket::AddRef(packet);
  auto* command = new TVistrelSchedulerCommand(TVistrelCommandKind::WritePacket, packet);
  scheduler_->Schedule(command);
  TVistrelSchedulerCommand::Release(command);
}

void TVistrelProtocol::Dispatch(TVistrelDispatchState* state) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!asyncEnabled_) {
    ExecuteDispatch(state);
    return;
  }
  if (!scheduler_) return;
  // The queued command needs its own reference, since the caller may release the state before the
  // scheduler thread runs it.
  TVistrelDispatchState::AddRef(state);
  auto* command = new TVistrelSchedulerCommand(TVistrelCommandKind::Dispatch, nullptr, state);
  scheduler_->Schedule(command);
  TVistrelSchedulerCommand::Release(command);
}

}  // namespace vistrel
