#include "logging/Vistrel.h"

#include <chrono>
#include <type_traits>
#include <utility>

#include "logging/VistrelFileProtocol.h"
#include "logging/VistrelMemoryProtocol.h"
#include "logging/VistrelPipeProtocol.h"
#include "logging/VistrelScheduler.h"
#include "logging/VistrelTcpProtocol.h"
#include "logging/VistrelTextProtocol.h"
#include "logging/VistrelWinSock2.h"

namespace vistrel {

void InitializeVistrel() {
  TVistrelProtocolFactory::RegisterProtocol(u"file", &TVistrelProtocol::New<TVistrelFileProtocol>);
  TVistrelProtocolFactory::RegisterProtocol(u"mem", &TVistrelProtocol::New<TVistrelMemoryProtocol>);
  TVistrelProtocolFactory::RegisterProtocol(u"pipe", &TVistrelProtocol::New<TVistrelPipeProtocol>);
  TVistrelProtocolFactory::RegisterProtocol(u"tcp", &TVistrelProtocol::New<TVistrelTcpProtocol>);
  TVistrelProtocolFactory::RegisterProtocol(u"text", &TVistrelProtocol::New<TVistrelTextProtocol>);
}

void FinalizeVistrel() { TVistrelProtocolFactory::ClearRegistry(); }

// ---- Session -------------------------------------------------------------------------

namespace {
std::atomic<std::uint64_t> sessionSerials{0};
}  // namespace

TVistrelSession::TVistrelSession(TVistrel* parent, UnicodeString name)
    : parent_(parent), name_(std::move(name)), serial_(++sessionSerials) {
  if (!parent_) throw EVistrelError(u"AParent argument is not assigned");
}

UnicodeString TVistrelSession::Name() {
  std::lock_guard<std::recursive_mutex> guard(nameLock_);
  return name_;
}

void TVistrelSession::SetName(UnicodeString name) {
  std::lock_guard<std::recursive_mutex> guard(nameLock_);
  name_ = std::move(name);
  nameVersion_.fetch_add(1, std::memory_order_release);
}

void TVistrelSession::CopyNameTo(UnicodeString& target) {
  std::lock_guard<std::recursive_mutex> guard(nameLock_);
  target.assign(name_);
}

void TVistrelSession::LogMessage(std::u16string_view title) {
  if (!parent_->Enabled() || !Active() || Level() > TVistrelLevel::Message ||
      parent_->Level() > TVistrelLevel::Message)
    return;
  SendEntry(TVistrelLevel::Message, title, TVistrelViewerId::Title, TVistrelLogEntryType::Message, Color, nullptr);
}

namespace {
// An entry that no protocol kept, kept by its thread for the next call: its strings keep
// their memory, so that a log call that is written at once allocates nothing.
//
// MinGW's run-time runs the destructors of thread_local objects after the thread's emulated
// storage is freed: such a destructor reads freed memory at thread exit and, finding a stale
// pointer there, calls into the heap. Its compiler also registers the destructors of every
// thread_local object of a translation unit as soon as any one of them with a dynamic
// initialiser is first used, so an object this file never touches on Windows still has its
// destructor run there once another file's thread_local shares the unit. Windows builds
// therefore keep no spare entry and allocate one per call, and there the slot has no
// destructor at all; elsewhere the slot frees its entry when the thread ends.
#ifdef _WIN32
constexpr bool kKeepSpareEntry = false;
#else
constexpr bool kKeepSpareEntry = true;
#endif
struct SpareEntrySlot {
  // Owned; no reference but this one is left.
  TVistrelLogEntry* Entry = nullptr;
  // Whose name, in which version, the entry holds.
  std::uint64_t NameOf = 0;
  std::uint32_t NameVersion = 0;
#ifndef _WIN32
  ~SpareEntrySlot() { TVistrelPacket::Release(Entry); }
#endif
};
static_assert(kKeepSpareEntry || std::is_trivially_destructible_v<SpareEntrySlot>,
              "where no spare entry is kept, its thread_local slot must have no destructor");
thread_local SpareEntrySlot spare;
// A title longer than this is not worth keeping the memory for.
constexpr std::size_t kSpareTitleLimit = 65536;
}  // namespace

void TVistrelSession::SendEntry(TVistrelLevel level, std::u16string_view title, TVistrelViewerId viewer,
                                TVistrelLogEntryType type, std::uint32_t color, fw::TStream* data) {
  TVistrelLogEntry* entry;
  bool nameHeld = false;
  if (kKeepSpareEntry && spare.Entry) {
    entry = std::exchange(spare.Entry, nullptr);
    nameHeld = spare.NameOf == serial_ && spare.NameVersion == nameVersion_.load(std::memory_order_acquire);
    entry->Recycle(type, viewer);
  } else {
    entry = new TVistrelLogEntry(type, viewer);
  }
  // One reading of the clock gives the local timestamp and the UTC instant.
  const std::int64_t utc = UtcMillisecondsNow();
  entry->UtcTime = utc;
  entry->Timestamp = LocalDateTimeOf(utc);
  entry->Level = level;
  entry->Title.assign(title);
  entry->Color = StoredColor(color);
  std::uint32_t nameVersion = spare.NameVersion;
  if (!nameHeld) {
    std::lock_guard<std::recursive_mutex> guard(nameLock_);
    nameVersion = nameVersion_.load(std::memory_order_relaxed);
    entry->SessionName.assign(name_);
  }
  if (data) entry->SetData(data);
  try {
    parent_->DeliverPacket(entry);
  } catch (...) {
    TVistrelPacket::Release(entry);
    throw;
  }
  // Only this call holds it still: nothing else can take a reference any more.
  if (kKeepSpareEntry && entry->RefCount() == 1 && !spare.Entry && entry->Title.capacity() <= kSpareTitleLimit) {
    spare.Entry = entry;
    // A handler may have changed the entry's session name; it is copied again then.
    spare.NameOf = parent_->HandlesEntries() ? 0 : serial_;
    spare.NameVersion = nameVersion;
  } else
    TVistrelPacket::Release(entry);
}

// ---- Session manager -----------------------------------------------------------------

void TVistrelSessionManager::Register(TVistrelSession* session, bool store) {
  if (!session) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  session->SetActive(Defaults.Active);
  session->Color = Defaults.Color;
  session->SetLevel(Defaults.Level);
  sessions_.emplace_back(session);
  if (store) {
    index_.Put(session->Name(), session);
    session->stored_ = true;
  }
}

TVistrelSession* TVistrelSessionManager::Find(std::u16string_view name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return index_.Get(name);
}

int TVistrelSessionManager::Count() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<int>(sessions_.size());
}

// ---- Client --------------------------------------------------------------------------

namespace {
// An error raised while the error event runs on the same thread (a handler that logs into
// a failing protocol) is dropped instead of recursing without end.
thread_local int errorDepth = 0;
}  // namespace

TVistrel::TVistrel(UnicodeString appName) : appName_(std::move(appName)), hostName_(LocalComputerName()) {}

TVistrel::~TVistrel() {
  std::lock_guard<std::recursive_timed_mutex> guard(connectionsLock_);
  DisconnectAll();
  FreeProtocols();
}

bool TVistrel::LockConnections(std::unique_lock<std::recursive_timed_mutex>& guard) {
  // A scheduler thread logs only from an error handler. The thread holding the lock may be
  // waiting for that very scheduler (stopping it, or for queue space), so it never waits
  // long: the entry is dropped instead.
  if (TVistrelScheduler::OnSchedulerThread()) return guard.try_lock_for(std::chrono::milliseconds(100));
  guard.lock();
  return true;
}

TVistrelSession* TVistrel::AddSession(UnicodeString name, bool store) {
  auto session = std::make_unique<TVistrelSession>(this, std::move(name));
  TVistrelSession* s = session.release();
  sessions_.Register(s, store);
  return s;
}

UnicodeString TVistrel::AppName() {
  std::lock_guard<std::recursive_timed_mutex> guard(connectionsLock_);
  return appName_;
}

void TVistrel::SetAppName(UnicodeString name) {
  std::lock_guard<std::recursive_timed_mutex> guard(connectionsLock_);
  appName_ = std::move(name);
}

UnicodeString TVistrel::Connections() {
  std::lock_guard<std::recursive_timed_mutex> guard(connectionsLock_);
  return connections_;
}

int TVistrel::ProtocolCount() {
  std::lock_guard<std::recursive_timed_mutex> guard(connectionsLock_);
  return static_cast<int>(protocols_.size());
}

TVistrelProtocol* TVistrel::Protocol(int index) {
  std::lock_guard<std::recursive_timed_mutex> guard(connectionsLock_);
  return index >= 0 && index < static_cast<int>(protocols_.size()) ? protocols_[index].get() : nullptr;
}

void TVistrel::SetOnFilter(FilterHandler h) {
  std::lock_guard<std::recursive_mutex> guard(eventsLock_);
  onFilter_ = std::move(h);
  hasFilter_ = static_cast<bool>(onFilter_);
}

void TVistrel::SetOnError(ErrorHandler h) {
  std::lock_guard<std::recursive_mutex> guard(eventsLock_);
  onError_ = std::move(h);
}

void TVistrel::SetOnLogEntry(LogEntryHandler h) {
  std::lock_guard<std::recursive_mutex> guard(eventsLock_);
  onLogEntry_ = std::move(h);
  hasLogEntry_ = static_cast<bool>(onLogEntry_);
}

bool TVistrel::DoFilter(TVistrelPacket& packet) {
  if (!hasFilter_.load(std::memory_order_acquire)) return false;
  FilterHandler h;
  {
    std::lock_guard<std::recursive_mutex> guard(eventsLock_);
    h = onFilter_;
  }
  bool cancel = false;
  if (h) h(*this, packet, cancel);
  return cancel;
}

void TVistrel::DoError(const fw::Exception& error) {
  ErrorHandler h;
  {
    std::lock_guard<std::recursive_mutex> guard(eventsLock_);
    h = onError_;
  }
  if (h) h(*this, error);
}

void TVistrel::DoLogEntry(TVistrelLogEntry& entry) {
  if (!hasLogEntry_.load(std::memory_order_acquire)) return;
  LogEntryHandler h;
  {
    std::lock_guard<std::recursive_mutex> guard(eventsLock_);
    h = onLogEntry_;
  }
  if (h) h(*this, entry);
}

void TVistrel::HandleError(const std::exception& e) {
  if (errorDepth > 0) return;
  ++errorDepth;
  try {
    if (auto* fe = dynamic_cast<const fw::Exception*>(&e))
      DoError(*fe);
    else
      DoError(EVistrelError(fw::FromUtf8(e.what())));
  } catch (...) {
  }
  --errorDepth;
}

void TVistrel::DeliverPacket(TVistrelLogEntry* entry) {
  try {
    if (AsyncInUse()) TVistrelPacket::SetGuarded(entry, true);
    std::unique_lock<std::recursive_timed_mutex> guard(connectionsLock_, std::defer_lock);
    if (!LockConnections(guard)) return;
    entry->AppName = appName_;
    entry->HostName = hostName_;
    // A filter handler runs outside the lock. Without one the entry goes on under the same
    // lock (the client's own DoFilter then keeps it at once).
    if (hasFilter_.load(std::memory_order_acquire)) {
      guard.unlock();
      if (DoFilter(*entry)) return;
      if (!LockConnections(guard)) return;
    } else if (DoFilter(*entry)) {
      return;
    }
    for (std::size_t i = 0; i < protocols_.size(); ++i) {
      try {
        protocols_[i]->WritePacket(entry);
      } catch (const std::exception& e) {
        HandleError(e);
      }
    }
    guard.unlock();
    DoLogEntry(*entry);
  } catch (const std::exception& e) {
    HandleError(e);
  }
}

void TVistrel::ConnectAll() {
  for (std::size_t i = 0; i < protocols_.size(); ++i) {
    try {
      protocols_[i]->Connect();
    } catch (const std::exception& e) {
      HandleError(e);
    }
  }
}

void TVistrel::DisconnectAll() {
  for (std::size_t i = 0; i < protocols_.size(); ++i) {
    try {
      protocols_[i]->Disconnect();
    } catch (const std::exception& e) {
      HandleError(e);
    }
  }
}

void TVistrel::FreeProtocols() {
  // Taken out of the list first: a handler running meanwhile sees no half-freed protocol.
  std::vector<std::unique_ptr<TVistrelProtocol>> old;
  old.swap(protocols_);
  old.clear();
}

void TVistrel::AttachProtocol(const UnicodeString& name, const UnicodeString& options) {
  std::unique_ptr<TVistrelProtocol> p = TVistrelProtocolFactory::CreateProtocol(name, options);
  p->SetErrorHandler([this](TVistrelProtocol&, EVistrelProtocolError& e) { HandleError(e); });
  if (p->AsyncEnabled()) asyncInUse_ = true;
  p->SetAppName(appName_);
  p->SetHostName(hostName_);
  protocols_.push_back(std::move(p));
}

void TVistrel::SetConnections(std::u16string_view text) {
  std::lock_guard<std::recursive_timed_mutex> guard(connectionsLock_);
  DisconnectAll();
  asyncInUse_ = false;
  FreeProtocols();
  connections_.clear();
  try {
    UnicodeString expanded = variables_.ExpandVariables(text);
    TVistrelConnectionsParser::ParseConnections(
        expanded, [this](const UnicodeString& name, const UnicodeString& options) { AttachProtocol(name, options); });
  } catch (const std::exception& e) {
    FreeProtocols();
    asyncInUse_ = false;
    throw EVistrelInvalidConnectionsError(ExceptionMessage(e));
  }
  connections_ = UnicodeString(text);
  if (Enabled()) ConnectAll();
}

void TVistrel::SetEnabled(bool enabled) {
  std::lock_guard<std::recursive_timed_mutex> guard(connectionsLock_);
  if (enabled == Enabled()) return;
  if (enabled) {
    enabled_ = true;
    ConnectAll();
  } else {
    enabled_ = false;
    DisconnectAll();
  }
}

}  // namespace vistrel
