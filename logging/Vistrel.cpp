#include "logging/Vistrel.h"

#include <chrono>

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

TVistrelSession::TVistrelSession(TVistrel* parent, UnicodeString name) : parent_(parent), name_(std::move(name)) {
  if (!parent_) throw EVistrelError(u"AParent argument is not assigned");
}

UnicodeString TVistrelSession::Name() {
  std::lock_guard<std::recursive_mutex> guard(nameLock_);
  return name_;
}

void TVistrelSession::SetName(UnicodeString name) {
  std::lock_guard<std::recursive_mutex> guard(nameLock_);
  name_ = std::move(name);
}

void TVistrelSession::LogMessage(std::u16string_view title) {
  if (!parent_->Enabled() || !Active() || Level() > TVistrelLevel::Message ||
      parent_->Level() > TVistrelLevel::Message)
    return;
  SendEntry(TVistrelLevel::Message, title, TVistrelViewerId::Title, TVistrelLogEntryType::Message, Color, nullptr);
}

void TVistrelSession::SendEntry(TVistrelLevel level, std::u16string_view title, TVistrelViewerId viewer,
                                TVistrelLogEntryType type, std::uint32_t color, fw::TStream* data) {
  auto* entry = new TVistrelLogEntry(type, viewer);
  TVistrelPacketRef ref(entry);
  entry->Timestamp = NowLocal();
  entry->Level = level;
  entry->Title = UnicodeString(title);
  entry->Color = StoredColor(color);
  entry->SessionName = Name();
  if (data) entry->SetData(data);
  parent_->DeliverPacket(entry);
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
}

void TVistrel::SetOnError(ErrorHandler h) {
  std::lock_guard<std::recursive_mutex> guard(eventsLock_);
  onError_ = std::move(h);
}

void TVistrel::SetOnLogEntry(LogEntryHandler h) {
  std::lock_guard<std::recursive_mutex> guard(eventsLock_);
  onLogEntry_ = std::move(h);
}

bool TVistrel::DoFilter(TVistrelPacket& packet) {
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
    {
      std::unique_lock<std::recursive_timed_mutex> guard(connectionsLock_, std::defer_lock);
      if (!LockConnections(guard)) return;
      entry->AppName = appName_;
    }
    entry->HostName = hostName_;
    if (DoFilter(*entry)) return;
    {
      std::unique_lock<std::recursive_timed_mutex> guard(connectionsLock_, std::defer_lock);
      if (!LockConnections(guard)) return;
      for (std::size_t i = 0; i < protocols_.size(); ++i) {
        try {
          protocols_[i]->WritePacket(entry);
        } catch (const std::exception& e) {
          HandleError(e);
        }
      }
    }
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
