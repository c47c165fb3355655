// The client and its sessions.
#include <gtest/gtest.h>

#include <thread>

#include "VistrelTestSupport.h"
#include "framework/rtl/DateUtils.h"

namespace vistrel {
namespace {

using test::ScriptedTest;
using Strings = std::vector<std::string>;

// Fixture with one client whose log entry and error events are recorded as UTF-8 text, so that
// tests can compare plain string lists. GoogleTest builds a new fixture for each test, so the
// lists start empty and no session or connection is carried over.
class VistrelClient : public ScriptedTest {
 protected:
  void SetUp() override {
    client_.SetOnLogEntry([this](TVistrel&, TVistrelLogEntry& e) { entries_.push_back(fw::ToUtf8(e.Title)); });
    client_.SetOnError([this](TVistrel&, const fw::Exception& e) { errors_.push_back(fw::ToUtf8(e.Message())); });
  }
  TVistrel client_{u"DebugLog"};
  Strings entries_;
  Strings errors_;
};

TEST_F(VistrelClient, StartsDisabledWithoutProtocols) {
  EXPECT_FALSE(client_.Enabled());
  EXPECT_EQ(client_.ProtocolCount(), 0);
  EXPECT_EQ(client_.Level(), TVistrelLevel::Debug);
  EXPECT_EQ(client_.AppName(), u"DebugLog");
  EXPECT_LE(client_.HostName().size(), 15u);
}

// Four conditions decide whether a message gets through: client enabled, session active, session
// level not above Message, and nothing else. The recorded events and the scripted protocol must
// agree, which shows that both see the same entries in the same order.
TEST_F(VistrelClient, LogsOnlyWhenEnabledActiveAndAtMessageLevel) {
  client_.SetConnections(u"scripted()");
  // The pointer belongs to the client: tests use it but do not delete it. False means that the
  // session is not stored for lookup by name; it logs all the same.
  TVistrelSession* s = client_.AddSession(u"DebugLog", false);
  s->LogMessage(u"disabled");
  client_.SetEnabled(true);
  s->LogMessage(u"one");
  s->SetActive(false);
  s->LogMessage(u"inactive");
  s->SetActive(true);
  // The session's level is a lower bound: LogMessage logs at Message, which is below Warning, so
  // the next call yields nothing.
  s->SetLevel(TVistrelLevel::Warning);
  s->LogMessage(u"too low");
  s->SetLevel(TVistrelLevel::Message);
  // An empty title is still an entry and must not be mistaken for nothing to log.
  s->LogMessage(u"");
  s->LogMessage(u"two");
  EXPECT_EQ(entries_, (Strings{"one", "", "two"}));
  EXPECT_EQ(log_.Sends(), (Strings{"one", "", "two"}));
}

TEST_F(VistrelClient, EntriesCarryTheSessionAndClientFacts) {
  client_.SetConnections(u"mem()");
  client_.SetEnabled(true);
  TVistrelSession* s = client_.AddSession(u"DebugLog", false);
  EXPECT_EQ(s->Color, kDefaultColor);
  s->Color = 0xFF0000;
  std::vector<TVistrelLogEntry*> seen;
  // The checks run inside the handler, while the call to LogMessage is still in progress. That is
  // why the current process and thread ids can be compared with those in the entry.
  client_.SetOnLogEntry([&](TVistrel&, TVistrelLogEntry& e) {
    EXPECT_EQ(e.Level, TVistrelLevel::Message);
    EXPECT_EQ(e.LogEntryType, TVistrelLogEntryType::Message);
    EXPECT_EQ(e.ViewerId, TVistrelViewerId::Title);
    EXPECT_EQ(e.Color, 0x00FF0000u);
    EXPECT_EQ(e.SessionName, u"DebugLog");
    EXPECT_EQ(e.AppName, u"DebugLog");
    EXPECT_EQ(e.HostName, client_.HostName());
    EXPECT_EQ(e.ProcessId, fw::os::GetCurrentProcessId());
    EXPECT_EQ(e.ThreadId, fw::os::GetCurrentThreadId());
    EXPECT_FALSE(e.HasData());
    EXPECT_GT(e.RefCount(), 1);  // the memory protocol keeps a reference
    // Only the number of pointers is used afterwards; nothing keeps an entry alive for this list,
    // so the pointers must not be followed later.
    seen.push_back(&e);
  });
  s->LogMessage(u"x");
  // Without this count the test would pass even if the handler, and with it all the checks above,
  // had not run.
  EXPECT_EQ(seen.size(), 1u);
  s->Color = kDefaultColor;
  client_.SetOnLogEntry([&](TVistrel&, TVistrelLogEntry& e) { EXPECT_EQ(e.Color, kDefaultColor); });
  s->LogMessage(u"y");
}

// An entry names the session it came from, also after a renaming and when two sessions
// take turns on one thread; a handler that changes an entry changes that entry only.
TEST(VistrelClientSessions, EntriesNameTheirSessionAsItIsNow) {
  test::ScratchFolder dir;
  TVistrel client(u"DebugLog");
  client.SetConnections(u"file(filename=\"" + dir / u"log.vtl" + u"\")");
  client.SetEnabled(true);
  TVistrelSession* a = client.AddSession(u"First", false);
  TVistrelSession* b = client.AddSession(u"Second", false);
  a->LogMessage(u"1");
  a->LogMessage(u"2");
  b->LogMessage(u"3");
  a->LogMessage(u"4");
  // The name changes after four entries are written. Entries 1, 2 and 4 must keep "First" in the
  // file while entry 5 has "Renamed".
  a->SetName(u"Renamed");
  a->LogMessage(u"5");
  b->LogMessage(u"6");
  // The cast holds because this test sends nothing but log entries. Entry 7 gets the changed name,
  // and entry 8 from the same session must read "Second" again, so the change may not leak into
  // the session or into a reused entry.
  client.SetOnFilter([](TVistrel&, TVistrelPacket& p, bool&) {
    static_cast<TVistrelLogEntry&>(p).SessionName = u"Filtered";
  });
  b->LogMessage(u"7");
  client.SetOnFilter(nullptr);
  b->LogMessage(u"8");
  // Disabling closes the protocol, so the file is complete before it is read back.
  client.SetEnabled(false);
  const std::string bytes = test::ReadFileBytes(dir / u"log.vtl");
  std::vector<test::ParsedPacket> packets;
  // ParsePackets expects packets only, so the four bytes that open the file are skipped.
  ASSERT_TRUE(test::ParsePackets(bytes.substr(4), packets));
  Strings names;
  for (const auto& p : packets) names.push_back(p.sessionName);
  EXPECT_EQ(names, (Strings{"First", "First", "Second", "First", "Renamed", "Second", "Filtered", "Second"}));
}

// Entries carry the local time of the call, by the zone's rules of that moment (summer and
// winter time, and the hour skipped when summer time begins).
TEST_F(VistrelClient, EntriesAreStampedWithTheLocalTime) {
  test::PinnedZone zone;
  // The clock is set in UTC and the pinned zone turns it into local time: 10:20:30.250 becomes
  // 12:20:30.250 in July (two hours ahead) and 11:20:30.250 in January (one hour ahead).
  test::TestClock clock(2014, 7, 15, 10, 20, 30, 250);
  client_.SetConnections(u"scripted()");
  client_.SetEnabled(true);
  TVistrelSession* s = client_.AddSession(u"DebugLog", false);
  std::vector<fw::TDateTime> stamps;
  client_.SetOnLogEntry([&](TVistrel&, TVistrelLogEntry& e) { stamps.push_back(e.Timestamp); });
  s->LogMessage(u"summer");
  clock.SetUtc(2014, 1, 15, 10, 20, 30, 250);
  s->LogMessage(u"winter");
  clock.SetUtc(2014, 3, 30, 0, 59, 59, 999);
  s->LogMessage(u"last of winter time");
  // One millisecond takes UTC from 00:59:59.999 to 01:00:00.000, where local time jumps from
  // 01:59:59.999 to 03:00:00.000. An offset remembered from the entry before would give 02:00
  // here.
  clock.Advance(1);
  s->LogMessage(u"first of summer time");
  ASSERT_EQ(stamps.size(), 4u);
  EXPECT_EQ(stamps[0], fw::EncodeDateTime(2014, 7, 15, 12, 20, 30, 250));
  EXPECT_EQ(stamps[1], fw::EncodeDateTime(2014, 1, 15, 11, 20, 30, 250));
  EXPECT_EQ(stamps[2], fw::EncodeDateTime(2014, 3, 30, 1, 59, 59, 999));
  EXPECT_EQ(stamps[3], fw::EncodeDateTime(2014, 3, 30, 3, 0, 0, 0));
}

// The session list counts every session, but Find sees only stored ones and ignores case. Adding
// "MAIN" after "Main" makes the name lead to the newer session, while the older one stays in the
// count of three.
TEST_F(VistrelClient, SessionsAreOwnedAndOptionallyStoredByName) {
  TVistrelSession* a = client_.AddSession(u"Main", true);
  TVistrelSession* b = client_.AddSession(u"Hidden", false);
  TVistrelSession* c = client_.AddSession(u"MAIN", true);
  EXPECT_EQ(client_.Sessions().Count(), 3);
  EXPECT_TRUE(a->Stored());
  EXPECT_FALSE(b->Stored());
  EXPECT_EQ(client_.Sessions().Find(u"main"), c);
  EXPECT_EQ(client_.Sessions().Find(u"Hidden"), nullptr);
  // A session cannot exist without a client, so the constructor itself has to throw. FAIL reports
  // the case where it returns normally.
  try {
    TVistrelSession orphan(nullptr, u"x");
    FAIL();
  } catch (const EVistrelError& e) {
    EXPECT_EQ(e.Message(), u"AParent argument is not assigned");
  }
}

TEST_F(VistrelClient, SetConnectionsReplacesProtocols) {
  client_.SetConnections(u"scripted(), mem()");
  EXPECT_EQ(client_.ProtocolCount(), 2);
  EXPECT_EQ(client_.Connections(), u"scripted(), mem()");
  EXPECT_EQ(client_.Protocol(0)->AppName(), u"DebugLog");
  EXPECT_EQ(log_.opens, 0);  // disabled: created, not connected
  client_.SetEnabled(true);
  // Enabling an enabled client does nothing, so the count of opens stays at one.
  client_.SetEnabled(true);
  EXPECT_EQ(log_.opens, 1);
  client_.SetConnections(u"scripted(caption=second)");  // while enabled: old closed, new connected
  EXPECT_EQ(log_.Events(), (Strings{"open", "close", "open"}));
  EXPECT_EQ(client_.Protocol(0)->Caption(), u"second");
  client_.SetEnabled(false);
  client_.SetEnabled(false);
  // One close comes from replacing the connections and one from the first disabling; the second
  // disabling adds none.
  EXPECT_EQ(log_.closes, 2);
  client_.SetConnections(u"  ");
  EXPECT_EQ(client_.ProtocolCount(), 0);
  EXPECT_EQ(client_.Connections(), u"  ");  // stored as passed in
  client_.SetConnections(u"scripted()");
  client_.SetConnections(u"");
  EXPECT_EQ(client_.ProtocolCount(), 0);
  EXPECT_EQ(client_.Connections(), u"");
}

// A bad connections string is an error for the caller, yet it still takes the earlier protocols
// away: the old one is closed, the text is emptied and the client stays enabled with nothing to
// write to.
TEST_F(VistrelClient, InvalidConnectionsLeaveNoProtocols) {
  client_.SetConnections(u"scripted()");
  client_.SetEnabled(true);
  try {
    client_.SetConnections(u"scripted(), file");
    FAIL();
  } catch (const EVistrelInvalidConnectionsError& e) {
    // Positions count from one. The text has 16 characters, so the missing bracket is reported at
    // 17, just past its end.
    EXPECT_EQ(e.Message(), u"Missing \"(\" at position 17");
  }
  EXPECT_EQ(client_.ProtocolCount(), 0);
  EXPECT_EQ(client_.Connections(), u"");
  EXPECT_TRUE(client_.Enabled());
  // There is no second "open": the valid scripted() ahead of the faulty part is not connected
  // either.
  EXPECT_EQ(log_.Events(), (Strings{"open", "close"}));
  EXPECT_THROW(client_.SetConnections(u"foo()"), EVistrelInvalidConnectionsError);
  EXPECT_THROW(client_.SetConnections(u"file(port=1)"), EVistrelInvalidConnectionsError);
}

TEST_F(VistrelClient, FilterCancelsBeforeProtocolsAndEvent) {
  client_.SetConnections(u"scripted()");
  client_.SetEnabled(true);
  // The flag is assigned for each packet, true for "secret" and false for the rest. A cancelled
  // entry reaches neither the protocol nor the log entry event.
  client_.SetOnFilter([](TVistrel&, TVistrelPacket& p, bool& cancel) {
    cancel = static_cast<TVistrelLogEntry&>(p).Title == u"secret";
  });
  TVistrelSession* s = client_.AddSession(u"S", false);
  s->LogMessage(u"secret");
  s->LogMessage(u"public");
  EXPECT_EQ(entries_, (Strings{"public"}));
  EXPECT_EQ(log_.Sends(), (Strings{"public"}));
}

TEST_F(VistrelClient, AFailingProtocolDoesNotStopTheNext) {
  test::ScratchFolder dir;
  // The first protocol opens its file for every entry (backlog flushing at Message) and
  // fails each time, since the folder does not exist.
  client_.SetConnections(u"file(filename=\"" + (dir / u"missing") + static_cast<char16_t>(fw::os::PathDelimiter()) +
                         u"x.vtl\", backlog.enabled=true, backlog.flushon=message), scripted()");
  client_.SetEnabled(true);
  TVistrelSession* s = client_.AddSession(u"S", false);
  s->LogMessage(u"a");
  s->LogMessage(u"b");
  EXPECT_EQ(log_.Sends(), (Strings{"a", "b"}));
  EXPECT_EQ(entries_, (Strings{"a", "b"}));
  // There is exactly one error per entry. Enabling added none, because with a backlog the file is
  // not opened until a flush.
  ASSERT_EQ(errors_.size(), 2u);
  EXPECT_FALSE(errors_[0].empty());
}

TEST_F(VistrelClient, ConnectErrorsGoToTheErrorEvent) {
  log_.failOpen = true;
  client_.SetConnections(u"scripted()");
  client_.SetEnabled(true);
  EXPECT_EQ(errors_, (Strings{"open failed"}));
  // A failed connect does not switch the client off.
  EXPECT_TRUE(client_.Enabled());
  TVistrel quiet(u"q");  // without a handler the error is dropped
  quiet.SetConnections(u"scripted()");
  EXPECT_NO_THROW(quiet.SetEnabled(true));
}

// Handlers may log from inside an event. "ping" reaches the protocol before its event runs, so the
// nested "pong" lands after it, and an error raised while the error handler is running does not
// call the handler again.
TEST_F(VistrelClient, HandlersThatLogReenterTheClient) {
  client_.SetConnections(u"scripted(backlog.enabled=true, backlog.flushon=message)");
  client_.SetEnabled(true);
  TVistrelSession* s = client_.AddSession(u"S", false);
  TVistrelSession* errorLog = client_.AddSession(u"Errors", false);
  int handled = 0;
  client_.SetOnError([&](TVistrel&, const fw::Exception& e) {
    ++handled;
    errorLog->LogMessage(u"error: " + e.Message());  // fails too: dropped, no recursion
  });
  client_.SetOnLogEntry([&](TVistrel&, TVistrelLogEntry& e) {
    if (e.Title == u"ping") s->LogMessage(u"pong");
  });
  s->LogMessage(u"ping");
  EXPECT_EQ(log_.Sends(), (Strings{"ping", "pong"}));
  // Flushing at Message makes the protocol open anew for each entry, so failing opens from here on
  // makes the next message fail although earlier ones went through.
  log_.failOpen = true;
  s->LogMessage(u"x");
  EXPECT_EQ(handled, 1);
}

TEST_F(VistrelClient, ConcurrentLoggingKeepsEveryEntry) {
  client_.SetConnections(u"scripted()");
  client_.SetEnabled(true);
  TVistrelSession* s = client_.AddSession(u"S", false);
  // The fixture's handler appends to a plain vector, so it is taken out before several threads log
  // at once.
  client_.SetOnLogEntry(nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Titles have the form "2:17", the thread's digit and then its running number, so that the
      // entries can be sorted out again afterwards.
      for (int i = 0; i < 250; ++i) s->LogMessage(fw::U(std::to_string(t) + ":" + std::to_string(i)));
    });
  for (auto& th : threads) th.join();
  Strings sends = log_.Sends();
  ASSERT_EQ(sends.size(), 1000u);
  // Each thread's entries stay in call order.
  std::vector<int> next(4, 0);
  for (const std::string& e : sends) {
    // One character is enough for the thread because there are only four. The number starts at
    // index 2, after the colon, and must be the next one expected from that thread; entries of
    // different threads may interleave freely.
    int t = e[0] - '0';
    EXPECT_EQ(e.substr(2), std::to_string(next[t]++));
  }
}

TEST_F(VistrelClient, AsynchronousClientDeliversEverythingByDisable) {
  client_.SetConnections(u"scripted(async.enabled=true)");
  EXPECT_TRUE(client_.AsyncInUse());
  client_.SetEnabled(true);
  TVistrelSession* s = client_.AddSession(u"S", false);
  for (int i = 0; i < 500; ++i) s->LogMessage(fw::U(std::to_string(i)));
  // Disabling waits until the queued entries are written, so the result can be read straight
  // afterwards without any further waiting.
  client_.SetEnabled(false);
  Strings sends = log_.Sends();
  ASSERT_EQ(sends.size(), 500u);
  EXPECT_EQ(sends.back(), "499");
  client_.SetConnections(u"scripted()");
  EXPECT_FALSE(client_.AsyncInUse());
}

TEST_F(VistrelClient, AsynchronousErrorHandlerMayLog) {
  // The handler runs on the scheduler thread and logs back into the client.
  client_.SetConnections(u"scripted(async.enabled=true, async.queue=1, reconnect=true)");
  TVistrelSession* s = client_.AddSession(u"S", false);
  client_.SetOnLogEntry(nullptr);  // entries are now also logged from the scheduler thread
  // Atomic because the scheduler thread increments it while the test's own thread reads it.
  std::atomic<int> handled{0};
  client_.SetOnError([&](TVistrel&, const fw::Exception&) {
    ++handled;
    s->LogMessage(u"from handler");
  });
  // Set before enabling, so that sends fail from the first entry on.
  log_.failSend = true;
  client_.SetEnabled(true);
  for (int i = 0; i < 200; ++i) s->LogMessage(u"m");
  // Disabling has to return even while the handler is logging into the same client; a deadlock
  // between the two would hang the test here. The number of errors is left open, with at least one
  // required.
  client_.SetEnabled(false);
  EXPECT_GT(handled.load(), 0);
}

}  // namespace
}  // namespace vistrel
