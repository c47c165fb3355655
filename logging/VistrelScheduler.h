// Asynchronous delivery: a protocol's connect, write, disconnect and dispatch requests
// wrapped in commands and executed in order by one thread of the protocol's own, within a
// byte budget. A full queue makes the logging thread wait (throttling), or discards the
// oldest queued writes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "logging/VistrelPackets.h"

namespace vistrel {

class TVistrelProtocol;
class TVistrelDispatchState;

enum class TVistrelCommandKind : std::uint8_t { Connect = 0, WritePacket = 1, Disconnect = 2, Dispatch = 3 };

// One request. Reference counted; its payload (the packet of a write, the state of a
// dispatch) is released exactly once, together with the command, when the last reference
// goes.
class TVistrelSchedulerCommand {
 public:
  // Takes over one reference of the packet or the state.
  explicit TVistrelSchedulerCommand(TVistrelCommandKind kind, TVistrelPacket* packet = nullptr,
                                    TVistrelDispatchState* state = nullptr)
      : Kind(kind), Packet(packet), State(state) {}
  TVistrelSchedulerCommand(const TVistrelSchedulerCommand&) = delete;
  TVistrelSchedulerCommand& operator=(const TVistrelSchedulerCommand&) = delete;

  static void AddRef(TVistrelSchedulerCommand* command);
  static void Release(TVistrelSchedulerCommand* command);
  // The payload packet's ByteSize for a write; 0 otherwise.
  std::int64_t Size() const;

  const TVistrelCommandKind Kind;
  TVistrelPacket* const Packet;
  TVistrelDispatchState* const State;

 private:
  ~TVistrelSchedulerCommand();
  std::atomic<std::int32_t> refCount_{1};
};

// First-in first-out list of command references; each node counts 12 bytes.
class TVistrelSchedulerQueue {
 public:
  static constexpr std::int64_t kNodeSize = 12;
  ~TVistrelSchedulerQueue() { Clear(); }
  void Push(TVistrelSchedulerCommand* command);
  TVistrelSchedulerCommand* Pop();
  // Releases every queued command.
  void Clear();
  // Discards the oldest packet writes until at least bytes are freed; other commands stay.
  void MakeRoom(std::int64_t bytes);
  bool Empty() const { return commands_.empty(); }
  int Count() const { return static_cast<int>(commands_.size()); }
  std::int64_t Size() const { return size_; }

 private:
  std::deque<TVistrelSchedulerCommand*> commands_;
  std::int64_t size_ = 0;
};

class TVistrelScheduler {
 public:
  static constexpr int kBatchSize = 16;

  explicit TVistrelScheduler(TVistrelProtocol& protocol);
  // Stops the thread (executing what is queued) first.
  ~TVistrelScheduler();
  TVistrelScheduler(const TVistrelScheduler&) = delete;
  TVistrelScheduler& operator=(const TVistrelScheduler&) = delete;

  void SetThreshold(std::int64_t bytes) { threshold_ = bytes; }
  void SetThrottle(bool throttle) { throttle_ = throttle; }

  void Start();
  // Queues the command, taking a reference of its own; false when refused (not started,
  // stopped, or bigger than the budget): the caller's reference is then the only one.
  bool Schedule(TVistrelSchedulerCommand* command);
  void ClearQueue();
  // Lets the thread execute everything queued and waits until it has ended.
  void Stop();

  // While the thread runs an error handler, producers do not wait for space: the handler
  // may log, and a producer waiting for space may hold the locks the handler needs.
  void BeginCallback();
  void EndCallback();
  // True on any scheduler's thread.
  static bool OnSchedulerThread();

  bool StopRequested();
  // Producers waiting for queue space.
  int WaitingProducers();
  int QueuedCount();
  std::int64_t QueuedSize();

 private:
  void Execute();
  int TakeBatch();
  bool RunBatch(int count);

  TVistrelProtocol& protocol_;
  // The one lock of the logging client that is not re-entrant: the waits on the two
  // events need a plain mutex, and nothing run under it calls back into the scheduler.
  std::mutex lock_;
  std::condition_variable space_;
  std::condition_variable items_;
  TVistrelSchedulerQueue queue_;
  TVistrelSchedulerCommand* batch_[kBatchSize] = {};
  std::int64_t threshold_ = 2097152;
  bool throttle_ = true;
  bool started_ = false;
  bool stopped_ = false;
  int callbacks_ = 0;
  int waitingProducers_ = 0;
  std::thread thread_;
};

}  // namespace vistrel
