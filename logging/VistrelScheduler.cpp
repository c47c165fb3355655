/*
 * Runs a protocol's requests on one background thread. Producers hand commands to Schedule, which
 * keeps the queue near its byte budget by waiting or by dropping old writes. Execute takes them
 * out in batches of up to 16 and runs each one with the lock released, so producers can go on
 * queueing meanwhile. The queue, flags and counters are shared under lock_, while batch_ is
 * touched by the thread alone. Start must come before Schedule, and a stopped scheduler cannot be
 * started again, because neither flag is ever reset.
 */
#include "logging/VistrelScheduler.h"

#include "logging/VistrelProtocol.h"

namespace vistrel {

namespace {
// Set by Execute and kept per thread, so Schedule can recognise a scheduler thread without any
// locking.
thread_local bool onSchedulerThread = false;
}

// ---- Commands ------------------------------------------------------------------------

TVistrelSchedulerCommand::~TVistrelSchedulerCommand() {
  TVistrelPacket::Release(Packet);
  TVistrelDispatchState::Release(State);
}

void TVistrelSchedulerCommand::AddRef(TVistrelSchedulerCommand* command) {
  if (command) command->refCount_.fetch_add(1, std::memory_order_relaxed);
}

void TVistrelSchedulerCommand::Release(TVistrelSchedulerCommand* command) {
  // The acquire-release order makes the thread that deletes the command see everything other
  // holders did before letting go.
  if (command && command->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete command;
}

std::int64_t TVistrelSchedulerCommand::Size() const {
  // Push adds this amount and Pop subtracts it, so the queue's total balances only while a queued
  // packet keeps its size.
  return Kind == TVistrelCommandKind::WritePacket && Packet ? Packet->ByteSize() : 0;
}

// ---- Queue ---------------------------------------------------------------------------

void TVistrelSchedulerQueue::Push(TVistrelSchedulerCommand* command) {
  commands_.push_back(command);
  size_ += command->Size() + kNodeSize;
}

TVistrelSchedulerCommand* TVistrelSchedulerQueue::Pop() {
  if (commands_.empty()) return nullptr;
  TVistrelSchedulerCommand* c = commands_.front();
  commands_.pop_front();
  size_ -= c->Size() + kNodeSize;
  if (commands_.empty()) size_ = 0;
  return c;
}

void TVistrelSchedulerQueue::Clear() {
  while (TVistrelSchedulerCommand* c = Pop()) TVistrelSchedulerCommand::Release(c);
}

void TVistrelSchedulerQueue::MakeRoom(std::int64_t bytes) {
  std::int64_t freed = 0;
  // Walks from the oldest command and stops once enough is freed. Asked for 100 bytes, with writes
  // of 40 and 60 bytes in front, it frees 52, then 124 in all, because each node's 12 bytes count
  // too.
  for (auto it = commands_.begin(); it != commands_.end() && freed < bytes;) {
    TVistrelSchedulerCommand* c = *it;
    if (c->Kind != TVistrelCommandKind::WritePacket) {
      ++it;
      continue;
    }
    it = commands_.erase(it);
    // Taken before the Release below, which may delete the command.
    std::int64_t amount = c->Size() + kNodeSize;
    size_ -= amount;
    freed += amount;
    TVistrelSchedulerCommand::Release(c);
  }
  if (commands_.empty()) size_ = 0;
}

// ---- Scheduler -----------------------------------------------------------------------

TVistrelScheduler::TVistrelScheduler(TVistrelProtocol& protocol) : protocol_(protocol) {}

TVistrelScheduler::~TVistrelScheduler() {
  Stop();
  queue_.Clear();
}

void TVistrelScheduler::Start() {
  std::lock_guard<std::mutex> guard(lock_);
  if (started_) return;
  thread_ = std::thread([this] { Execute(); });
  // Set only after the thread exists: if creating it throws, the scheduler still counts as not
  // started.
  started_ = true;
}

bool TVistrelScheduler::Schedule(TVistrelSchedulerCommand* command) {
  std::unique_lock<std::mutex> guard(lock_);
  if (!started_ || stopped_) return false;
  const std::int64_t size = command->Size();
  if (size > threshold_) return false;
  // This is the queue's own reference. It is taken before the wait and must be given back if the
  // command is refused after it.
  TVistrelSchedulerCommand::AddRef(command);
  // The scheduler's own thread must never wait for itself to make room.
  const bool mayWait = throttle_ && !onSchedulerThread;
  // Once the protocol has failed, producers no longer wait for space but drop the oldest writes
  // instead.
  if (!mayWait || protocol_.Failed()) {
    if (queue_.Size() + size > threshold_) queue_.MakeRoom(size);
  } else if (queue_.Size() + size > threshold_) {
    ++waitingProducers_;
    // Waiting releases the lock. When a callback ends the wait, the command is queued even though
    // it exceeds the budget.
    space_.wait(guard, [&] { return queue_.Size() + size <= threshold_ || callbacks_ > 0 || stopped_; });
    --waitingProducers_;
    // Stopped while waiting: the thread may already have ended, and a command queued now
    // would never run although it was accepted.
    if (stopped_) {
      TVistrelSchedulerCommand::Release(command);
      return false;
    }
  }
  // The thread waits only on an empty queue: only the first command wakes it.
  const bool wasEmpty = queue_.Empty();
  queue_.Push(command);
  if (wasEmpty) items_.notify_one();
  return true;
}

void TVistrelScheduler::ClearQueue() {
  std::lock_guard<std::mutex> guard(lock_);
  queue_.Clear();
  // Waiting producers must be woken here, since the space did not come from TakeBatch.
  space_.notify_all();
}

void TVistrelScheduler::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!started_) return;
    stopped_ = true;
    items_.notify_all();
    space_.notify_all();
  }
  // Joins outside the lock, because the thread needs lock_ to drain the queue and finish.
  if (thread_.joinable()) thread_.join();
}

void TVistrelScheduler::BeginCallback() {
  std::lock_guard<std::mutex> guard(lock_);
  ++callbacks_;
  space_.notify_all();
}

void TVistrelScheduler::EndCallback() {
  std::lock_guard<std::mutex> guard(lock_);
  // No wake-up is needed: a lower count can only make producers wait, never let them go on.
  --callbacks_;
}

bool TVistrelScheduler::OnSchedulerThread() { return onSchedulerThread; }

bool TVistrelScheduler::StopRequested() {
  std::lock_guard<std::mutex> guard(lock_);
  return stopped_;
}

int TVistrelScheduler::WaitingProducers() {
  std::lock_guard<std::mutex> guard(lock_);
  return waitingProducers_;
}

int TVistrelScheduler::QueuedCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.Count();
}

std::int64_t TVistrelScheduler::QueuedSize() {
  std::lock_guard<std::mutex> guard(lock_);
  return queue_.Size();
}

void TVistrelScheduler::Execute() {
  onSchedulerThread = true;
  for (;;) {
    int n = TakeBatch();
    // An empty batch means stopped and nothing left, so commands queued before the stop still get
    // their turn.
    if (n == 0) break;
    if (RunBatch(n)) break;
  }
}

int TVistrelScheduler::TakeBatch() {
  std::unique_lock<std::mutex> guard(lock_);
  items_.wait(guard, [&] { return !queue_.Empty() || stopped_; });
  int n = 0;
  while (n < kBatchSize)
    if (TVistrelSchedulerCommand* c = queue_.Pop())
      batch_[n++] = c;
    else
      break;
  if (waitingProducers_ > 0) space_.notify_all();
  return n;
}

bool TVistrelScheduler::RunBatch(int count) {
  for (int i = 0; i < count; ++i) {
    bool wasStopped;
    {
      // Sampled before the command runs. If the stop arrives while a command is failing, the next
      // command is still tried before the rest is given up.
      std::lock_guard<std::mutex> guard(lock_);
      wasStopped = stopped_;
    }
    TVistrelSchedulerCommand* c = batch_[i];
    batch_[i] = nullptr;
    try {
      switch (c->Kind) {
        case TVistrelCommandKind::Connect: protocol_.ExecuteConnect(); break;
        case TVistrelCommandKind::WritePacket: protocol_.ExecuteWrite(c->Packet); break;
        case TVistrelCommandKind::Disconnect: protocol_.ExecuteDisconnect(); break;
        case TVistrelCommandKind::Dispatch: protocol_.ExecuteDispatch(c->State); break;
      }
    } catch (...) {
      // The protocol reports its own failures; whatever escapes it (a failing error
      // handler) must not end the thread.
    }
    TVistrelSchedulerCommand::Release(c);
    // Stopping with a failed protocol abandons the remaining work instead of failing on each
    // command in turn. With 10 commands in the batch and i at 3, the queue is cleared and entries
    // 4 to 9 are released.
    if (wasStopped && protocol_.Failed()) {
      ClearQueue();
      for (int j = i + 1; j < count; ++j) {
        TVistrelSchedulerCommand::Release(batch_[j]);
        batch_[j] = nullptr;
      }
      return true;
    }
  }
  return false;
}

}  // namespace vistrel
