// Shared helpers of the logging tests: a scripted protocol that records what reaches its
// transport, a scratch folder, and file reading.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/os/Os.h"
#include "logging/Vistrel.h"

namespace vistrel::test {

// What a scripted protocol's transport saw.
struct TransportLog {
  std::mutex lock;
  std::vector<std::string> events;  // "open", "close", "send:<title>"
  int opens = 0;
  int closes = 0;
  std::atomic<bool> failOpen{false};
  std::atomic<bool> failSend{false};
  // Called inside SendPacket (to stall a transport).
  std::function<void()> onSend;

  void Add(std::string e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  std::vector<std::string> Sends() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> r;
    for (auto& e : events)
      if (e.rfind("send:", 0) == 0) r.push_back(e.substr(5));
    return r;
  }
};

// The scripted protocol, registered as "scripted"; every instance reports to Log().
class TScriptedProtocol : public TVistrelProtocol {
 public:
  ~TScriptedProtocol() override { ShutdownProtocol(); }
  static TransportLog*& Log() {
    static TransportLog* log = nullptr;
    return log;
  }
  UnicodeString ProtocolName() const override { return u"scripted"; }
  void OpenTransport() override {
    TransportLog* log = Log();
    if (log->failOpen) throw EVistrelError(u"open failed");
    ++log->opens;
    log->Add("open");
  }
  void CloseTransport() override {
    TransportLog* log = Log();
    ++log->closes;
    log->Add("close");
  }
  void SendPacket(TVistrelPacket* packet) override {
    TransportLog* log = Log();
    if (log->onSend) log->onSend();
    if (log->failSend) throw EVistrelError(u"send failed");
    std::string title;
    if (packet->PacketKind() == TVistrelPacketKind::LogEntry)
      title = fw::ToUtf8(static_cast<TVistrelLogEntry*>(packet)->Title);
    log->Add("send:" + title);
  }
};

// Registers the protocols once for the whole test program.
class VistrelEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    InitializeVistrel();
    TVistrelProtocolFactory::RegisterProtocol(u"scripted", &TVistrelProtocol::New<TScriptedProtocol>);
  }
  void TearDown() override { FinalizeVistrel(); }
};

// A fixture with a transport log for the scripted protocol.
// The log stays installed until the fixture is destroyed, after the members of derived
// fixtures (clients that still close their protocols).
class ScriptedTest : public ::testing::Test {
 protected:
  ScriptedTest() { TScriptedProtocol::Log() = &log_; }
  ~ScriptedTest() override { TScriptedProtocol::Log() = nullptr; }
  TransportLog log_;
};

// A clock the test moves by hand, installed for the logging client while it lives. It
// starts at the UTC time given (literal fields) and at a tick count just before the 32-bit
// counter wraps.
class TestClock : public TVistrelClock {
 public:
  TestClock(fw::Word year, fw::Word month, fw::Word day, fw::Word hour, fw::Word minute, fw::Word second,
            fw::Word ms = 0);
  ~TestClock() override;
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;
  std::int64_t UtcMilliseconds() override { return utc_.load(); }
  std::uint32_t TickCount() override { return ticks_.load(); }
  // Moves both the time and the tick count on.
  void Advance(std::int64_t ms);
  void SetUtc(fw::Word year, fw::Word month, fw::Word day, fw::Word hour, fw::Word minute, fw::Word second,
              fw::Word ms = 0);

 private:
  std::atomic<std::int64_t> utc_{0};
  std::atomic<std::uint32_t> ticks_{0xFFFFF000u};
  TVistrelClock* previous_;
};

// Local time of a zone with daylight saving, whatever zone the machine is in: Central
// European Time, UTC+1, and UTC+2 from the last Sunday of March to the last Sunday of
// October ("CET-1CEST,M3.5.0,M10.5.0/3"). Natively it is set for the object's lifetime;
// Windows programs take the zone from their environment (CTest sets TZ for the test run,
// and Wine follows it), so there it is checked and a wrong zone fails the test.
class PinnedZone {
 public:
  PinnedZone();
  ~PinnedZone();
  PinnedZone(const PinnedZone&) = delete;
  PinnedZone& operator=(const PinnedZone&) = delete;

 private:
  bool hadZone_ = false;
  std::string oldZone_;
};

// A packet that counts its own end: a test can wait until a queue let go of it.
class ReleaseCounter {
 public:
  void Released();
  // True once count packets were released (false after 10 s).
  bool WaitFor(int count);

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int released_ = 0;
};
// An entry as MakeEntry builds it that tells counter when it is freed.
TVistrelLogEntry* MakeCountedEntry(std::u16string_view title, ReleaseCounter& counter);

// Waits until the condition holds (false after 10 s).
bool WaitUntil(const std::function<bool()>& condition);

// A fresh empty folder under the temporary folder, removed with its files afterwards.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  // The folder with a trailing delimiter.
  const UnicodeString& Path() const { return path_; }
  UnicodeString operator/(std::u16string_view name) const { return path_ + UnicodeString(name); }
  // Names of the entries, sorted.
  std::vector<std::string> Names() const;

 private:
  UnicodeString path_;
};

std::string ReadFileBytes(const UnicodeString& path);
void WriteFileBytes(const UnicodeString& path, const std::string& bytes);
std::string Hex(const std::string& bytes);
std::string FromHex(const std::string& hex);

// An entry as a session would build it, with fixed ids and time.
TVistrelLogEntry* MakeEntry(std::u16string_view title, TVistrelLevel level = TVistrelLevel::Message);

// Writes such an entry through p; a protocol error passes to the caller.
void Write(TVistrelProtocol& p, std::u16string_view title, TVistrelLevel level = TVistrelLevel::Message);
// The same, returning the message of the protocol error raised ("" when none).
std::string WriteError(TVistrelProtocol& p, std::u16string_view title, TVistrelLevel level = TVistrelLevel::Message);

// The packets of a binary log (after the magic): kind and title of each log entry.
struct ParsedPacket {
  int kind = 0;
  std::string appName, sessionName, title, hostName, data;
  std::int32_t type = 0, viewer = 0;
  std::uint32_t processId = 0, threadId = 0, color = 0;
  double timestamp = 0;
  std::string headerText;
};
// Parses packets back to back; false when the bytes do not parse exactly.
bool ParsePackets(const std::string& bytes, std::vector<ParsedPacket>& out);

}  // namespace vistrel::test
