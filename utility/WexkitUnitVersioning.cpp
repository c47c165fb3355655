/*
 * Keeps lists of unit version records, grouped by module, and lets the modules of a process find
 * one common registry. A client reaches the registry through ProcessUnitVersioning, which looks
 * for its address in the shared block and creates the registry when none is there. Adding and
 * removing records both take that path. Finalize ends it: the creating client withdraws the
 * address before it frees the registry, and from then on the client hands out none.
 */
#include "utility/WexkitUnitVersioning.h"

namespace wexkit {

int TUnitVersioningModule::IndexOfInfo(const TUnitVersionRecord* info) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->Info() == info) return static_cast<int>(i);
  return -1;
}

void TUnitVersioningModule::Add(const TUnitVersionRecord* info) {
  if (IndexOfInfo(info) < 0) items_.push_back(std::make_unique<TUnitVersion>(info));
}

TUnitVersioningModule* TUnitVersioning::FindModule(TModuleInstance instance) const {
  for (const auto& m : modules_)
    if (m->Instance() == instance) return m.get();
  return nullptr;
}

// The module's entry is made with its first record. Entries are held by pointer, so one already
// found stays where it is when the list grows.
void TUnitVersioning::Add(TModuleInstance instance, const TUnitVersionRecord* info) {
  TUnitVersioningModule* module = FindModule(instance);
  if (!module) {
    modules_.push_back(std::make_unique<TUnitVersioningModule>(instance));
    module = modules_.back().get();
  }
  module->Add(info);
}

void TUnitVersioning::UnregisterModule(TModuleInstance instance) {
  for (size_t i = modules_.size(); i-- > 0;) {
    if (modules_[i]->Instance() == instance) {
      modules_.erase(modules_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  // Providers are told even when no entry matched the instance.
  for (const auto& p : providers_) p->ModuleUnitVersionsWithdrawn(instance);
}

void TUnitVersioning::RegisterProvider(std::unique_ptr<TUnitVersioningProvider> provider) {
  providers_.push_back(std::move(provider));
}

TUnitVersioningClient::~TUnitVersioningClient() { Finalize(); }

namespace {

// Holds the share's lock for a scope, so that an exception or an early return releases it too.
class ShareLock {
 public:
  explicit ShareLock(TUnitVersioningShare& share) : share_(share) { share_.Lock(); }
  ~ShareLock() { share_.Unlock(); }
  ShareLock(const ShareLock&) = delete;
  ShareLock& operator=(const ShareLock&) = delete;

 private:
  TUnitVersioningShare& share_;
};

}  // namespace

TUnitVersioning* TUnitVersioningClient::ProcessUnitVersioning() {
  if (finalized_) return nullptr;
  if (!share_) share_ = NewUnitVersioningShare();
  if (!share_) {
    // No meeting point of modules here: a registry of this module's own.
    if (!registry_) {
      registry_ = new TUnitVersioning;
      owned_ = true;
    }
    return registry_;
  }
  // The lock spans both the look at the address and its publication; otherwise two modules could
  // each find it empty and each create a registry.
  ShareLock lock(*share_);
  // Read again each time: the module that made the registry may have left with it.
  if (registry_ && blockOpen_) registry_ = static_cast<TUnitVersioning*>(share_->ReadAddress());
  if (!registry_) {
    if (!blockOpen_) blockOpen_ = share_->OpenBlock();
    if (blockOpen_) registry_ = static_cast<TUnitVersioning*>(share_->ReadAddress());
    if (!registry_) {
      // Reached when the address is empty or the block would not open. In the second case nothing
      // is published and the registry stays private to this client.
      registry_ = new TUnitVersioning;
      owned_ = true;
      if (blockOpen_) share_->WriteAddress(registry_);
    }
  }
  return registry_;
}

void TUnitVersioningClient::AddUnitVersion(TModuleInstance instance, const TUnitVersionRecord* info) {
  if (TUnitVersioning* registry = ProcessUnitVersioning()) registry->Add(instance, info);
}

void TUnitVersioningClient::RemoveModuleUnitVersions(TModuleInstance instance) {
  if (TUnitVersioning* registry = ProcessUnitVersioning()) registry->UnregisterModule(instance);
}

void TUnitVersioningClient::Finalize() {
  if (finalized_) return;
  // Set before the work, so a second call, such as the destructor's after an explicit Finalize,
  // returns at once.
  finalized_ = true;
  bool closed = true;
  if (share_ && blockOpen_) {
    try {
      ShareLock lock(*share_);
      // Other modules must not find the address of a registry that is about to go.
      if (owned_ && share_->ReadAddress() == registry_) share_->WriteAddress(nullptr);
      share_->CloseBlock();
    } catch (...) {
      closed = false;
    }
    blockOpen_ = false;
  }
  // If locking or closing threw, the address may still be in the block, so the registry is left
  // allocated rather than leave other modules a dangling pointer.
  if (owned_ && closed) delete registry_;
  registry_ = nullptr;
  owned_ = false;
  share_.reset();
}

TUnitVersioningClient& ModuleUnitVersioning() {
  static TUnitVersioningClient client;
  return client;
}

}  // namespace wexkit
