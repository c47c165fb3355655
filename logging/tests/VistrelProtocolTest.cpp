// The protocol base (level filter, backlog, reconnect, error reporting, asynchronous
// delivery) and the scheduler, over the scripted protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "VistrelTestSupport.h"
#include "logging/VistrelScheduler.h"

namespace vistrel {
namespace {

using test::MakeEntry;
using test::ScriptedTest;
using test::WriteError;
using Strings = std::vector<std::string>;

std::unique_ptr<TVistrelProtocol> Scripted(std::u16string_view options) {
  return TVistrelProtocolFactory::CreateProtocol(u"scripted", options);
}

// Returns the message of a failed Connect, or an empty string on success. It also checks that the
// exception names the protocol and carries its full option description.
std::string ConnectError(TVistrelProtocol& p) {
  try {
    p.Connect();
  } catch (const EVistrelProtocolError& error) {
    EXPECT_EQ(error.ProtocolName, u"scripted");
    EXPECT_EQ(error.ProtocolOptions, p.DescribeOptionsText());
    return fw::ToUtf8(error.Message());
  }
  return "";
}

// A gate that a stalled transport waits at (10 s at most, so that a failing test still
// ends).
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  bool reached = false;
  void Wait() {
    std::unique_lock<std::mutex> l(m);
    reached = true;
    cv.notify_all();
    // The predicate lets a Wait that comes after Open pass at once, and covers spurious wake-ups.
    cv.wait_for(l, std::chrono::seconds(10), [&] { return open; });
  }
  void WaitReached() {
    bool wasReached;
    {
      std::unique_lock<std::mutex> l(m);
      wasReached = cv.wait_for(l, std::chrono::seconds(10), [&] { return reached; });
    }
    ASSERT_TRUE(wasReached);  // never while holding the lock
  }
  void Open() {
    std::lock_guard<std::mutex> l(m);
    open = true;
    cv.notify_all();
  }
  // Makes the transport's first send wait here until Open.
  void HoldFirstSend(test::TransportLog& log) {
    // The flag lives in the stored function, so later sends run through without waiting. The hook
    // runs before the transport decides whether a send fails, which lets a test set failSend while
    // the send is stalled.
    log.onSend = [this, first = true]() mutable {
      if (first) {
        first = false;
        Wait();
      }
    };
  }
};

using VistrelProtocolBase = ScriptedTest;

TEST_F(VistrelProtocolBase, SynchronousConnectWriteDisconnect) {
  auto p = Scripted(u"");
  EXPECT_EQ(WriteError(*p, u"early"), "");  // not connected: dropped without a report
  p->Connect();
  // The second Connect and the second Disconnect do nothing: the events show one open and one
  // close.
  p->Connect();
  EXPECT_TRUE(p->Connected());
  WriteError(*p, u"a");
  WriteError(*p, u"b");
  p->Disconnect();
  p->Disconnect();
  EXPECT_EQ(log_.Events(), (Strings{"open", "send:a", "send:b", "close"}));
}

TEST_F(VistrelProtocolBase, LevelFiltersBeforeAnythingElse) {
  auto p = Scripted(u"level=error, backlog.enabled=true");
  p->Connect();
  WriteError(*p, u"msg");
  // The filtered message isn't held back either; otherwise the error below would flush it along
  // with itself.
  EXPECT_EQ(p->Backlog().Count(), 0);
  WriteError(*p, u"err", TVistrelLevel::Error);
  EXPECT_EQ(log_.Sends(), (Strings{"err"}));
}

TEST_F(VistrelProtocolBase, FailedOpenReportsOncePerConnect) {
  auto p = Scripted(u"");
  log_.failOpen = true;
  EXPECT_EQ(ConnectError(*p), "open failed");
  EXPECT_FALSE(p->Connected());
  EXPECT_TRUE(p->Failed());
  // A repeated Connect tries again and reports again, whereas the write after it is dropped
  // silently, because reconnect is off.
  EXPECT_EQ(ConnectError(*p), "open failed");
  EXPECT_EQ(WriteError(*p, u"lost"), "");
  log_.failOpen = false;
  EXPECT_EQ(ConnectError(*p), "");
  EXPECT_FALSE(p->Failed());
}

TEST_F(VistrelProtocolBase, BacklogHoldsBackUntilFlushLevel) {
  auto p = Scripted(u"backlog.enabled=true");
  p->Connect();  // the backlog opens the transport only when it writes
  EXPECT_TRUE(log_.Events().empty());
  WriteError(*p, u"m1");
  WriteError(*p, u"w1", TVistrelLevel::Warning);
  WriteError(*p, u"u1", TVistrelLevel::Unknown);
  EXPECT_EQ(p->Backlog().Count(), 3);
  EXPECT_TRUE(log_.Events().empty());
  WriteError(*p, u"e1", TVistrelLevel::Error);
  // The error reaches the default flush level, so the held-back entries go out first, in their
  // order, followed by the error. Without backlog.keepopen the transport is opened for the flush
  // and closed after it.
  EXPECT_EQ(log_.Events(), (Strings{"open", "send:m1", "send:w1", "send:u1", "send:e1", "close"}));
  EXPECT_FALSE(p->Connected());
  // Unknown (6) is held back even though it is above the flush level.
  WriteError(*p, u"u2", TVistrelLevel::Unknown);
  WriteError(*p, u"m2");
  p->Disconnect();  // drops the held-back entries
  EXPECT_EQ(p->Backlog().Count(), 0);
  EXPECT_EQ(log_.Sends().size(), 4u);
}

TEST_F(VistrelProtocolBase, BacklogKeepOpenWritesThroughTheOpenTransport) {
  auto p = Scripted(u"backlog.enabled=true, backlog.keepopen=true, backlog.flushon=warning");
  p->Connect();
  WriteError(*p, u"m1");
  WriteError(*p, u"w1", TVistrelLevel::Warning);
  WriteError(*p, u"w2", TVistrelLevel::Warning);
  // The first warning flushes m1 ahead of itself; the second finds an empty backlog and goes out
  // through the same open transport.
  EXPECT_EQ(log_.Events(), (Strings{"open", "send:m1", "send:w1", "send:w2"}));
}

TEST_F(VistrelProtocolBase, BacklogLimitDropsOldestAndOversizedPackets) {
  // Each entry below takes 48 + 2 + 12 = 62 bytes of the budget.
  auto p = Scripted(u"backlog.enabled=true, backlog.queue=1");
  p->Connect();
  for (int i = 10; i < 40; ++i) WriteError(*p, fw::U("m" + std::to_string(i)));
  EXPECT_EQ(p->Backlog().Count(), 1024 / 62);
  EXPECT_LE(p->Backlog().Size(), 1024);
  WriteError(*p, u"e", TVistrelLevel::Error);
  Strings sends = log_.Sends();
  ASSERT_EQ(sends.size(), 1024u / 62 + 1);
  // 1024 / 62 = 16 entries fit, so the oldest one left is m24 (40 - 16); with the error that makes
  // 17 sends.
  EXPECT_EQ(sends.front(), "m" + std::to_string(40 - 1024 / 62));
  EXPECT_EQ(sends.back(), "e");

  // At 2000 characters this entry exceeds the whole 1024-byte budget, so it isn't kept, and only
  // the reference held by ref remains.
  TVistrelLogEntry* big = MakeEntry(UnicodeString(2000, u'x'));
  TVistrelPacketRef ref(big);
  p->WritePacket(big);
  EXPECT_EQ(p->Backlog().Count(), 0);
  EXPECT_EQ(big->RefCount(), 1);
}

TEST_F(VistrelProtocolBase, SendFailureResetsAndDropsTheBacklog) {
  auto p = Scripted(u"backlog.enabled=true, backlog.keepopen=true");
  p->Connect();
  WriteError(*p, u"m1");
  log_.failSend = true;
  EXPECT_EQ(WriteError(*p, u"e1", TVistrelLevel::Error), "send failed");
  EXPECT_FALSE(p->Connected());
  EXPECT_TRUE(p->Failed());
  EXPECT_EQ(p->Backlog().Count(), 0);
  // The flush fails at its first send, so neither m1 nor e1 is recorded, and both are gone with
  // the backlog instead of being kept for a retry.
  EXPECT_EQ(log_.Events(), (Strings{"open", "close"}));
}

TEST_F(VistrelProtocolBase, ReconnectWaitsForTheInterval) {
  test::TestClock clock(2014, 5, 28, 9, 15, 0);  // its tick count wraps meanwhile
  auto p = Scripted(u"reconnect=true, reconnect.interval=10");
  p->Connect();
  log_.failSend = true;
  EXPECT_EQ(WriteError(*p, u"a"), "send failed");
  log_.failSend = false;
  // The interval is given in seconds and runs from the reset: at 9,999 ms the write is dropped, at
  // 10,000 ms it reopens the transport.
  clock.Advance(9999);
  EXPECT_EQ(WriteError(*p, u"b"), "");  // within 10 s of the reset: dropped, no attempt
  EXPECT_EQ(log_.opens, 1);
  EXPECT_TRUE(log_.Sends().empty());
  clock.Advance(1);
  EXPECT_EQ(WriteError(*p, u"c"), "");  // 10 s later: reopened
  EXPECT_EQ(log_.opens, 2);
  EXPECT_TRUE(p->Connected());
  EXPECT_EQ(log_.Sends(), (Strings{"c"}));
  // Only the events are cleared, so that the second half sees the sends of q alone.
  log_.events.clear();

  // Without an interval, each write on a failed connection may try to reopen at once.
  auto q = Scripted(u"reconnect=true");
  q->Connect();
  log_.failSend = true;
  WriteError(*q, u"c");
  log_.failSend = false;
  log_.failOpen = true;
  EXPECT_EQ(WriteError(*q, u"d"), "");  // the reconnect fails quietly
  EXPECT_TRUE(q->Failed());
  log_.failOpen = false;
  EXPECT_EQ(WriteError(*q, u"e"), "");
  EXPECT_TRUE(q->Connected());
  EXPECT_FALSE(q->Failed());
  EXPECT_EQ(log_.Sends(), (Strings{"e"}));
}

TEST_F(VistrelProtocolBase, AsynchronousDeliveryRunsOnItsOwnThread) {
  auto p = Scripted(u"async.enabled=true");
  WriteError(*p, u"before");  // no scheduler yet: ignored
  // Set on the scheduler thread and read after Disconnect, which waits for that thread to end, so
  // it needs no lock.
  std::thread::id sender;
  log_.onSend = [&] { sender = std::this_thread::get_id(); };
  p->Connect();
  for (int i = 0; i < 200; ++i) WriteError(*p, fw::U("m" + std::to_string(i)));
  p->Disconnect();
  Strings sends = log_.Sends();
  // Disconnect runs what is still queued before it returns, so all 200 writes arrive, in order.
  ASSERT_EQ(sends.size(), 200u);
  EXPECT_EQ(sends.front(), "m0");
  EXPECT_EQ(sends.back(), "m199");
  EXPECT_NE(sender, std::this_thread::get_id());
  EXPECT_EQ(log_.Events().back(), "close");
  // A later connect starts a new scheduler.
  p->Connect();
  WriteError(*p, u"again");
  p->Disconnect();
  EXPECT_EQ(log_.Sends().back(), "again");
}

TEST_F(VistrelProtocolBase, AsynchronousClearOnDisconnectDropsQueuedPackets) {
  Gate gate;
  auto p = Scripted(u"async.enabled=true, async.clearondisconnect=true");
  log_.onSend = [&] { gate.Wait(); };
  p->Connect();
  // This write occupies the scheduler in its send, so the ten that follow stay in the queue.
  WriteError(*p, u"first");
  gate.WaitReached();
  test::ReleaseCounter cleared;
  for (int i = 0; i < 10; ++i) {
    TVistrelLogEntry* e = test::MakeCountedEntry(u"queued", cleared);
    // ref gives up the test's reference at the end of each round, leaving the queue as the owner;
    // the counter therefore reaches 10 only when the queue lets go.
    TVistrelPacketRef ref(e);
    p->WritePacket(e);
  }
  // The stalled send goes on once the disconnect has let go of the queued entries.
  std::thread opener([&] {
    EXPECT_TRUE(cleared.WaitFor(10));
    gate.Open();
  });
  p->Disconnect();
  opener.join();
  // The send already under way is completed; the option affects queued packets only.
  EXPECT_EQ(log_.Sends(), (Strings{"first"}));
}

// A failure while the scheduler stops discards the commands still queued, the disconnect
// among them; the disconnect still drops the entries held back meanwhile.
TEST_F(VistrelProtocolBase, AsynchronousDisconnectAfterAFailureWhileStopping) {
  Gate gate;
  auto p = Scripted(u"async.enabled=true, backlog.enabled=true");
  gate.HoldFirstSend(log_);
  p->Connect();
  WriteError(*p, u"e0", TVistrelLevel::Error);  // opens, then stalls in its send, which fails
  gate.WaitReached();
  // Set while the send is stalled, so it is this send that fails once the gate opens.
  log_.failSend = true;
  WriteError(*p, u"m1");  // held back once it runs, while the scheduler stops
  // Fetched before Disconnect starts, so that the other thread can watch the stop request through
  // the pointer.
  TVistrelScheduler* scheduler = p->Scheduler();
  ASSERT_NE(scheduler, nullptr);
  // The stalled send fails once the disconnect has asked the scheduler to stop.
  std::thread opener([&] {
    EXPECT_TRUE(test::WaitUntil([&] { return scheduler->StopRequested(); }));
    gate.Open();
  });
  p->Disconnect();
  opener.join();
  EXPECT_TRUE(p->Failed());
  EXPECT_EQ(p->Backlog().Count(), 0);
  // The failed send leaves no record, and the transport is closed by the reset.
  EXPECT_EQ(log_.Events(), (Strings{"open", "close"}));
}

TEST_F(VistrelProtocolBase, AsynchronousErrorsGoToTheHandlerOnTheSchedulerThread) {
  auto p = Scripted(u"async.enabled=true");
  // Filled by the handler on the scheduler thread and read only after Disconnect has ended that
  // thread.
  std::vector<std::string> errors;
  std::thread::id handlerThread;
  p->SetErrorHandler([&](TVistrelProtocol& proto, EVistrelProtocolError& e) {
    EXPECT_EQ(&proto, p.get());
    errors.push_back(fw::ToUtf8(e.Message()));
    handlerThread = std::this_thread::get_id();
  });
  log_.failOpen = true;
  p->Connect();  // no exception here
  p->Disconnect();
  ASSERT_EQ(errors, (Strings{"open failed"}));
  EXPECT_NE(handlerThread, std::this_thread::get_id());
}

// ---- Scheduler -----------------------------------------------------------------------

TVistrelSchedulerCommand* WriteCommand(std::u16string_view title) {
  TVistrelLogEntry* e = MakeEntry(title);
  return new TVistrelSchedulerCommand(TVistrelCommandKind::WritePacket, e);
}

// Gives up the caller's reference whether or not the command was queued; a queued command stays
// alive through the scheduler's own reference.
bool ScheduleAndRelease(TVistrelScheduler& s, TVistrelSchedulerCommand* c) {
  bool queued = s.Schedule(c);
  TVistrelSchedulerCommand::Release(c);
  return queued;
}

using VistrelScheduler = ScriptedTest;

TEST_F(VistrelScheduler, RefusesWhenNotStartedStoppedOrTooLarge) {
  auto p = Scripted(u"");
  p->Connect();
  TVistrelLogEntry* e = MakeEntry(u"x");
  TVistrelPacketRef ref(e);
  // Each command takes over one packet reference, so one is added per command while ref keeps its
  // own.
  auto command = [&] {
    TVistrelPacket::AddRef(e);
    return new TVistrelSchedulerCommand(TVistrelCommandKind::WritePacket, e);
  };
  TVistrelScheduler s(*p);
  EXPECT_FALSE(ScheduleAndRelease(s, command()));
  EXPECT_EQ(e->RefCount(), 1);  // the payload was released exactly once
  s.SetThreshold(40);
  s.Start();
  // A command larger than the whole threshold is refused outright, even with an empty queue, since
  // waiting could never make room for it.
  EXPECT_FALSE(ScheduleAndRelease(s, command()));  // 49 bytes > 40
  EXPECT_EQ(e->RefCount(), 1);
  s.SetThreshold(2097152);
  // Stop runs the accepted command before it returns, so the count is back to 1 without further
  // waiting.
  EXPECT_TRUE(ScheduleAndRelease(s, command()));
  s.Stop();
  EXPECT_EQ(e->RefCount(), 1);
  EXPECT_FALSE(ScheduleAndRelease(s, command()));
  EXPECT_EQ(e->RefCount(), 1);
  EXPECT_EQ(log_.Sends(), (Strings{"x"}));
}

TEST_F(VistrelScheduler, StopExecutesEverythingQueued) {
  auto p = Scripted(u"");
  p->Connect();
  TVistrelScheduler s(*p);
  s.Start();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(ScheduleAndRelease(s, WriteCommand(fw::U("w" + std::to_string(i)))));
  s.Stop();
  EXPECT_EQ(log_.Sends().size(), 100u);
  EXPECT_EQ(s.QueuedCount(), 0);
}

// Unlike an undisturbed Stop, which runs the whole queue, a failing command makes the scheduler
// throw the remaining ones away.
TEST_F(VistrelScheduler, FailureDuringStopDiscardsTheRest) {
  auto p = Scripted(u"");
  p->Connect();
  Gate gate;
  int sends = 0;
  log_.onSend = [&] {
    if (sends++ == 0) gate.Wait();
    // The count has already been raised here, so the tenth send is the one that fails, and w0 to
    // w8 make up the nine recorded sends.
    if (sends == 10) log_.failSend = true;
  };
  TVistrelScheduler s(*p);
  s.Start();
  for (int i = 0; i < 100; ++i) ScheduleAndRelease(s, WriteCommand(fw::U("w" + std::to_string(i))));
  gate.WaitReached();
  // Stop blocks until the queue is finished, so it needs its own thread. The gate opens only after
  // the stop request is visible, which places the failure inside the stop.
  std::thread stopper([&] { s.Stop(); });
  while (!s.StopRequested()) std::this_thread::yield();
  gate.Open();
  stopper.join();
  EXPECT_EQ(log_.Sends().size(), 9u);
  EXPECT_EQ(s.QueuedCount(), 0);
}

TEST_F(VistrelScheduler, ThrottlingBlocksTheProducerUntilTheNextBatch) {
  auto p = Scripted(u"");
  p->Connect();
  Gate gate;
  gate.HoldFirstSend(log_);
  TVistrelScheduler s(*p);
  // Three writes take 186 bytes; a fourth would make 248 and has to wait. The stalled w0 has
  // already left the queue and doesn't count.
  s.SetThreshold(200);  // three 62-byte writes
  s.SetThrottle(true);
  s.Start();
  ASSERT_TRUE(ScheduleAndRelease(s, WriteCommand(u"w0")));
  gate.WaitReached();
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(ScheduleAndRelease(s, WriteCommand(fw::U("w" + std::to_string(i)))));
  auto blocked = std::async(std::launch::async, [&] { return ScheduleAndRelease(s, WriteCommand(u"w4")); });
  // Waiting for the producer to be registered first makes the next check meaningful: the call is
  // really blocked, not merely late to start.
  EXPECT_TRUE(test::WaitUntil([&] { return s.WaitingProducers() == 1; }));
  EXPECT_EQ(blocked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Once the stalled send ends, the scheduler takes the queued writes as its next batch, which
  // makes room for w4.
  gate.Open();
  EXPECT_TRUE(blocked.get());
  s.Stop();
  EXPECT_EQ(log_.Sends(), (Strings{"w0", "w1", "w2", "w3", "w4"}));
}

// Throttling is on without being set here, so the fourth write blocks as in the test above, but
// this time Stop releases it.
TEST_F(VistrelScheduler, AProducerWaitingForSpaceIsRefusedOnceStopped) {
  auto p = Scripted(u"");
  p->Connect();
  Gate gate;
  gate.HoldFirstSend(log_);
  TVistrelScheduler s(*p);
  s.SetThreshold(200);  // three 62-byte writes
  s.Start();
  ASSERT_TRUE(ScheduleAndRelease(s, WriteCommand(u"w0")));
  gate.WaitReached();
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(ScheduleAndRelease(s, WriteCommand(fw::U("w" + std::to_string(i)))));
  auto blocked = std::async(std::launch::async, [&] { return ScheduleAndRelease(s, WriteCommand(u"w4")); });
  EXPECT_TRUE(test::WaitUntil([&] { return s.WaitingProducers() == 1; }));
  EXPECT_EQ(blocked.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  std::thread stopper([&] { s.Stop(); });
  // Comes before the gate opens: the refusal is caused by the stop alone, while the queue is still
  // full.
  EXPECT_FALSE(blocked.get());
  gate.Open();
  stopper.join();
  // Writes accepted before the stop are still sent; just the waiting one is lost.
  EXPECT_EQ(log_.Sends(), (Strings{"w0", "w1", "w2", "w3"}));
}

// Without throttling, Schedule doesn't block: it drops the oldest queued writes to make room.
// Connect and Disconnect commands are kept, so the order of connection changes survives a burst.
TEST_F(VistrelScheduler, WithoutThrottlingABurstKeepsTheNewestWrites) {
  auto p = Scripted(u"");
  p->Connect();
  Gate gate;
  gate.HoldFirstSend(log_);
  TVistrelScheduler s(*p);
  s.SetThreshold(220);  // the two commands and three 63-byte writes
  s.SetThrottle(false);
  s.Start();
  ScheduleAndRelease(s, WriteCommand(u"w0"));
  gate.WaitReached();
  ASSERT_TRUE(ScheduleAndRelease(s, new TVistrelSchedulerCommand(TVistrelCommandKind::Disconnect)));
  ASSERT_TRUE(ScheduleAndRelease(s, new TVistrelSchedulerCommand(TVistrelCommandKind::Connect)));
  // Each call returns true even though most of these writes are later pushed out. Four of them
  // would take 252 bytes, so only the last three, w28 to w30, remain of the 21.
  for (int i = 10; i <= 30; ++i) ASSERT_TRUE(ScheduleAndRelease(s, WriteCommand(fw::U("w" + std::to_string(i)))));
  EXPECT_LE(s.QueuedSize(), 220);
  gate.Open();
  s.Stop();
  // The first open comes from the Connect above; the close and second open come from the two
  // queued commands, which ran ahead of the writes.
  EXPECT_EQ(log_.Events(), (Strings{"open", "send:w0", "close", "open", "send:w28", "send:w29", "send:w30"}));
}

TEST_F(VistrelScheduler, CommandPayloadIsReleasedExactlyOnce) {
  TVistrelLogEntry* e = MakeEntry(u"x");
  TVistrelPacketRef ref(e);
  TVistrelPacket::AddRef(e);
  auto* c = new TVistrelSchedulerCommand(TVistrelCommandKind::WritePacket, e);
  // References to the command and to its packet are counted separately: sharing the command leaves
  // the packet's count alone, and only the last release of the command frees its hold on the
  // packet.
  TVistrelSchedulerCommand::AddRef(c);
  TVistrelSchedulerCommand::Release(c);
  EXPECT_EQ(e->RefCount(), 2);  // the command still holds its packet
  TVistrelSchedulerCommand::Release(c);
  EXPECT_EQ(e->RefCount(), 1);

  // Counts destructions in an outside variable, because the state itself is gone by the time the
  // test looks.
  struct State : TVistrelDispatchState {
    explicit State(int* d) : destroyed(d) {}
    ~State() override { ++*destroyed; }
    int* destroyed;
  };
  int destroyed = 0;
  // The command takes over the state's first reference, so the test must not release the state
  // itself.
  auto* d = new TVistrelSchedulerCommand(TVistrelCommandKind::Dispatch, nullptr, new State(&destroyed));
  TVistrelSchedulerCommand::AddRef(d);
  TVistrelSchedulerCommand::Release(d);
  EXPECT_EQ(destroyed, 0);
  TVistrelSchedulerCommand::Release(d);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace vistrel
