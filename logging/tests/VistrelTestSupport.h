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
