// The logging client: one object per application that owns the protocols its connection
// string describes and the sessions through which the application logs.
//
//   TVistrel log(u"DebugLog");
//   log.SetConnections(u"file(filename=\"C:\\...\\AltrovoLog.vtl\", maxparts=5, rotate=daily)");
//   log.SetEnabled(true);
//   TVistrelSession* s = log.AddSession(u"DebugLog", false);
//   s->Color = 0xFF0000;
//   s->LogMessage(u"Started");
//
// A delivery failure never reaches the code that logs: it goes to the client's error event.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "logging/VistrelOptions.h"
#include "logging/VistrelPackets.h"
#include "logging/VistrelProtocol.h"
#include "logging/VistrelUtils.h"

namespace vistrel {

class TVistrel;
class TVistrelSession;

// Unit start-up: registers the protocols "file", "mem", "pipe", "tcp" and "text".
// Unit shut-down: empties the registry. Both are idempotent.
void InitializeVistrel();
void FinalizeVistrel();

class TVistrelSession {
 public:
  // parent is required: "AParent argument is not assigned" otherwise.
  TVistrelSession(TVistrel* parent, UnicodeString name);
  TVistrelSession(const TVistrelSession&) = delete;
  TVistrelSession& operator=(const TVistrelSession&) = delete;

  // Logs one Message entry when the client is enabled, the session is active and both the
  // session's and the client's level let Message through; otherwise does nothing (no lock,
  // no allocation).
  void LogMessage(std::u16string_view title);
  // Builds an entry, stamps it and hands it to the client.
  void SendEntry(TVistrelLevel level, std::u16string_view title, TVistrelViewerId viewer, TVistrelLogEntryType type,
                 std::uint32_t color, fw::TStream* data);

  UnicodeString Name();
  void SetName(UnicodeString name);
  // Copies the name into target (reusing its memory).
  void CopyNameTo(UnicodeString& target);
  TVistrel* Parent() const { return parent_; }
  TVistrelLevel Level() const { return level_.load(std::memory_order_relaxed); }
  void SetLevel(TVistrelLevel level) { level_.store(level, std::memory_order_relaxed); }
  bool Active() const { return active_.load(std::memory_order_relaxed); }
  void SetActive(bool active) { active_.store(active, std::memory_order_relaxed); }
  bool Stored() const { return stored_; }

  std::uint32_t Color = kDefaultColor;

 private:
  friend class TVistrelSessionManager;
  TVistrel* parent_;
  std::recursive_mutex nameLock_;
  UnicodeString name_;
  // Counts the renamings: an entry that already holds the current name need not copy it.
  std::atomic<std::uint32_t> nameVersion_{0};
  // Unique in the process (an address may come back for another session).
  const std::uint64_t serial_;
  std::atomic<TVistrelLevel> level_{TVistrelLevel::Debug};
  std::atomic<bool> active_{true};
  bool stored_ = false;
};

struct TVistrelSessionDefaults {
  bool Active = true;
  TVistrelLevel Level = TVistrelLevel::Debug;
  std::uint32_t Color = kDefaultColor;
};

// Owns the sessions in the order added; stored sessions are also found by name
// (case-insensitive).
class TVistrelSessionManager {
 public:
  TVistrelSessionManager() : index_(false) {}
  // Takes ownership; ignored for no session.
  void Register(TVistrelSession* session, bool store);
  TVistrelSession* Find(std::u16string_view name);
  int Count();
  TVistrelSessionDefaults Defaults;

 private:
  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TVistrelSession>> sessions_;
  TVistrelObjectHash<TVistrelSession> index_;
};

class TVistrel {
 public:
  using FilterHandler = std::function<void(TVistrel& sender, TVistrelPacket& packet, bool& cancel)>;
  using ErrorHandler = std::function<void(TVistrel& sender, const fw::Exception& error)>;
  using LogEntryHandler = std::function<void(TVistrel& sender, TVistrelLogEntry& entry)>;

  explicit TVistrel(UnicodeString appName);
  virtual ~TVistrel();
  TVistrel(const TVistrel&) = delete;
  TVistrel& operator=(const TVistrel&) = delete;

  TVistrelSession* AddSession(UnicodeString name, bool store);
  // Replaces every protocol by those of the text; EVistrelInvalidConnectionsError when the
  // text does not parse (the client is then left without protocols).
  void SetConnections(std::u16string_view text);
  UnicodeString Connections();
  void SetEnabled(bool enabled);
  bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
  TVistrelLevel Level() const { return level_; }
  UnicodeString AppName();
  void SetAppName(UnicodeString name);
  const UnicodeString& HostName() const { return hostName_; }
  TVistrelSessionManager& Sessions() { return sessions_; }
  TVistrelProtocolVariables& Variables() { return variables_; }
  bool AsyncInUse() const { return asyncInUse_.load(); }
  // True while a filter or log-entry handler is set: it may change the entries it sees.
  bool HandlesEntries() const { return hasFilter_.load() || hasLogEntry_.load(); }

  // The protocols, in connection-string order. Hold no reference across SetConnections.
  int ProtocolCount();
  TVistrelProtocol* Protocol(int index);

  void SetOnFilter(FilterHandler h);
  void SetOnError(ErrorHandler h);
  void SetOnLogEntry(LogEntryHandler h);

  // Hands an entry to every protocol (the caller keeps its reference).
  void DeliverPacket(TVistrelLogEntry* entry);

 protected:
  // True when the packet is to be dropped.
  virtual bool DoFilter(TVistrelPacket& packet);
  virtual void DoError(const fw::Exception& error);
  virtual void DoLogEntry(TVistrelLogEntry& entry);

 private:
  void AttachProtocol(const UnicodeString& name, const UnicodeString& options);
  void ConnectAll();
  void DisconnectAll();
  void FreeProtocols();
  void HandleError(const std::exception& e);
  bool LockConnections(std::unique_lock<std::recursive_timed_mutex>& guard);

  UnicodeString appName_;
  UnicodeString hostName_;
  UnicodeString connections_;
  // Whether a handler is assigned, readable without the events lock: a log call with no
  // handler takes no lock for it.
  std::atomic<bool> hasFilter_{false};
  std::atomic<bool> hasLogEntry_{false};
  std::atomic<bool> enabled_{false};
  TVistrelLevel level_ = TVistrelLevel::Debug;
  std::vector<std::unique_ptr<TVistrelProtocol>> protocols_;
  TVistrelSessionManager sessions_;
  TVistrelProtocolVariables variables_;
  std::atomic<bool> asyncInUse_{false};
  std::recursive_timed_mutex connectionsLock_;
  std::recursive_mutex eventsLock_;
  FilterHandler onFilter_;
  ErrorHandler onError_;
  LogEntryHandler onLogEntry_;
};

}  // namespace vistrel
