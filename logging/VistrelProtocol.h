// The abstract protocol: shared options, connection state, level filter, reconnecting,
// the backlog that holds packets back until an important one arrives, error reporting, and
// the switch between delivery on the caller's thread and delivery through a scheduler
// thread of the protocol's own. Subclasses supply only the transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "logging/VistrelOptions.h"
#include "logging/VistrelPackets.h"
#include "logging/VistrelUtils.h"

namespace vistrel {

class TVistrelScheduler;
class TVistrelProtocol;

// A transport failure: the underlying message, the protocol's name and its options as text.
class EVistrelProtocolError : public EVistrelError {
 public:
  EVistrelProtocolError(UnicodeString message, UnicodeString protocolName, UnicodeString protocolOptions)
      : EVistrelError(std::move(message)),
        ProtocolName(std::move(protocolName)),
        ProtocolOptions(std::move(protocolOptions)) {}
  UnicodeString ProtocolName;
  UnicodeString ProtocolOptions;
};

// A first-in first-out list of packet references within a byte budget; each node counts
// 12 bytes on top of the packet's ByteSize. Packets pushed out by the budget, and those
// cleared, go to the drop callback, which by default releases them.
class TVistrelPacketQueue {
 public:
  static constexpr std::int64_t kNodeSize = 12;
  using DropCallback = std::function<void(TVistrelPacket*)>;

  TVistrelPacketQueue();
  ~TVistrelPacketQueue();
  TVistrelPacketQueue(const TVistrelPacketQueue&) = delete;
  TVistrelPacketQueue& operator=(const TVistrelPacketQueue&) = delete;

  // The caller has already taken the reference that the queue now holds.
  void Push(TVistrelPacket* packet);
  // The oldest packet, or null; the caller owns the reference.
  TVistrelPacket* Pop();
  void Clear();
  void SetLimit(std::int64_t limit);
  void SetDropCallback(DropCallback callback) { onDrop_ = std::move(callback); }

  int Count() const { return static_cast<int>(packets_.size()); }
  std::int64_t Size() const { return size_; }
  std::int64_t Limit() const { return limit_; }

 private:
  void Trim();
  std::deque<TVistrelPacket*> packets_;
  std::int64_t size_ = 0;
  std::int64_t limit_ = 0;
  DropCallback onDrop_;
};

// Reference-counted state carried by a dispatch command: what the protocol is to dispatch
// its content to.
class TVistrelDispatchState {
 public:
  TVistrelDispatchState() = default;
  virtual ~TVistrelDispatchState() = default;
  TVistrelDispatchState(const TVistrelDispatchState&) = delete;
  TVistrelDispatchState& operator=(const TVistrelDispatchState&) = delete;
  static void AddRef(TVistrelDispatchState* state);
  static void Release(TVistrelDispatchState* state);

 private:
  std::atomic<std::int32_t> refCount_{1};
};

// Dispatch into a stream that the caller keeps alive until the dispatch has run.
class TVistrelStreamDispatch : public TVistrelDispatchState {
 public:
  explicit TVistrelStreamDispatch(fw::TStream& stream) : Stream(stream) {}
  fw::TStream& Stream;
};

// Dispatch to another protocol that the caller keeps alive until the dispatch has run.
class TVistrelProtocolDispatch : public TVistrelDispatchState {
 public:
  explicit TVistrelProtocolDispatch(TVistrelProtocol& target) : Target(target) {}
  TVistrelProtocol& Target;
};

class TVistrelProtocol {
 public:
  using ErrorHandler = std::function<void(TVistrelProtocol& protocol, EVistrelProtocolError& error)>;

  TVistrelProtocol();
  virtual ~TVistrelProtocol();
  TVistrelProtocol(const TVistrelProtocol&) = delete;
  TVistrelProtocol& operator=(const TVistrelProtocol&) = delete;

  virtual UnicodeString ProtocolName() const = 0;
  // Appends this protocol's options to the builder (the common ones first).
  virtual void DescribeOptions(TVistrelConnectionsBuilder& builder);
  // Reads the options from the option table.
  virtual void ApplyOptions();
  virtual bool AcceptsOption(std::u16string_view name) const;
  virtual void OpenTransport() = 0;
  // Reopens after a failure; true when connected.
  virtual bool ReopenTransport();
  virtual void CloseTransport() = 0;
  virtual void SendPacket(TVistrelPacket* packet) = 0;
  virtual void RunDispatch(TVistrelDispatchState* state);

  // Called by the client; each takes the protocol lock.
  void Connect();
  void Disconnect();
  void WritePacket(TVistrelPacket* packet);
  // Asks the protocol to hand its content to the state's target (the memory protocol does).
  void Dispatch(TVistrelDispatchState* state);

  void SetErrorHandler(ErrorHandler handler);
  // Sends a log header with this protocol's host and application names.
  void SendLogHeader();
  // Parses the options text into the option table and applies it; once per protocol.
  void InitializeOptions(std::u16string_view optionsText);
  UnicodeString DescribeOptionsText();

  TVistrelLookupTable& Options() { return options_; }
  const TVistrelLookupTable& Options() const { return options_; }
  bool Connected() const { return connected_.load(); }
  bool Failed() const { return failed_.load(); }
  TVistrelLevel Level() const { return level_; }
  const UnicodeString& Caption() const { return caption_; }
  bool AsyncEnabled() const { return asyncEnabled_; }
  bool BacklogEnabled() const { return backlogEnabled_; }
  const TVistrelPacketQueue& Backlog() const { return backlog_; }
  // The scheduler thread while asynchronous delivery runs, else null.
  TVistrelScheduler* Scheduler() const { return scheduler_.get(); }
  void SetAppName(UnicodeString name) { appName_ = std::move(name); }
  void SetHostName(UnicodeString name) { hostName_ = std::move(name); }
  const UnicodeString& AppName() const { return appName_; }
  const UnicodeString& HostName() const { return hostName_; }

  // The synchronous operations, as the scheduler thread runs them (without the protocol lock).
  void ExecuteConnect();
  void ExecuteWrite(TVistrelPacket* packet);
  void ExecuteDisconnect();
  void ExecuteDispatch(TVistrelDispatchState* state);

  // Creates a protocol of class T holding its default options.
  template <class T>
  static std::unique_ptr<TVistrelProtocol> New() {
    std::unique_ptr<TVistrelProtocol> p = std::make_unique<T>();
    p->ApplyOptions();
    return p;
  }

 protected:
  // Every concrete protocol calls this from its destructor, while its transport still exists.
  void ShutdownProtocol();
  // True when the transport has been opened before since the last Connect: a backlog flush
  // or a reconnect then continues what the earlier opening started.
  bool Reopening() const { return openedSinceConnect_; }

  std::recursive_mutex lock_;

 private:
  void Forward(TVistrelPacket* packet);
  void WriteOne(TVistrelPacket* packet, bool disconnect);
  void TryReconnect();
  void Reset();
  void ReportError(const UnicodeString& message);
  template <class F>
  void Guarded(F&& step);

  TVistrelLookupTable options_;
  bool optionsInitialized_ = false;

  TVistrelLevel level_ = TVistrelLevel::Debug;
  UnicodeString caption_;
  bool reconnect_ = false;
  std::int32_t reconnectInterval_ = 0;
  std::uint32_t lastResetTick_ = 0;
  bool backlogEnabled_ = false;
  std::int64_t backlogQueue_ = 0;
  TVistrelLevel backlogFlushOn_ = TVistrelLevel::Error;
  bool backlogKeepOpen_ = false;
  bool keepOpen_ = true;
  bool asyncEnabled_ = false;
  bool asyncThrottle_ = true;
  std::int64_t asyncQueue_ = 0;
  bool asyncClearOnDisconnect_ = false;

  std::atomic<bool> connected_{false};
  std::atomic<bool> failed_{false};
  bool openedSinceConnect_ = false;

  std::recursive_mutex errorLock_;
  ErrorHandler onError_;
  TVistrelPacketQueue backlog_;
  std::unique_ptr<TVistrelScheduler> scheduler_;
  UnicodeString appName_;
  UnicodeString hostName_;
};

}  // namespace vistrel
