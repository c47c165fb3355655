#include "utility/WexvisDataProviderComponent.h"

#include <algorithm>
#include <mutex>

#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"

namespace wexvis {

TWexvisDataProviderComponent::TWexvisDataProviderComponent(fw::TComponent* owner) : fw::TComponent(owner) {
  root_ = TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(static_cast<IWexvisDataProvider*>(this));
  rootRef_ = TIntf<IWexvisDataItems>(root_);
  contexts_ =
      TExtensibleInterfacedPersistent::Create<TWexvisDataContexts>(static_cast<IWexvisDataProvider*>(this), nullptr);
  contextsRef_ = TIntf<IWexvisDataContextList>(contexts_);
}

TWexvisDataProviderComponent::~TWexvisDataProviderComponent() {
  // Consumers let go of a provider that goes away; none may reach it afterwards.
  try {
    NotifyChanging(crProviderGone, static_cast<IWexvisDataProvider*>(this));
  } catch (...) {
  }
  listeners_.clear();
  consumers_.clear();
  contextStack_.clear();
  // The lists and contexts hold counted references back to this provider's interfaces,
  // which count nothing: dropping them frees them.
  contexts_->ClearContexts();
  contextsRef_.Reset();
  rootRef_.Reset();
}

std::int32_t TWexvisDataProviderComponent::QueryInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataProvider::IID || iid == IInterface::IID) {
    *obj = static_cast<IWexvisDataProvider*>(this);
    return kSOk;
  }
  if (iid == IInterfaceComponentReference::IID) {
    *obj = static_cast<IInterfaceComponentReference*>(this);
    return kSOk;
  }
  if ((iid == IWexvisDataItems::IID || iid == IWexvisDataItemsIDLookup::IID) && rootRef_)
    return rootRef_->QueryInterface(iid, obj);
  if (iid == IWexvisDataContextList::IID && contextsRef_) return contextsRef_->QueryInterface(iid, obj);
  *obj = nullptr;
  return kENoInterface;
}

void TWexvisDataProviderComponent::AddListener(IWexvisDataProviderListener* listener) {
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
    listeners_.push_back(listener);
}

void TWexvisDataProviderComponent::RemoveListener(IWexvisDataProviderListener* listener) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void TWexvisDataProviderComponent::NotifyChanging(std::uint8_t reason, IInterface* source) {
  // A copy: a listener may leave (a consumer drops a provider that goes away).
  const auto listeners = listeners_;
  for (IWexvisDataProviderListener* l : listeners)
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
      l->ProviderWillChange(this, reason, source);
}

void TWexvisDataProviderComponent::NotifyChanged(std::uint8_t reason, IInterface* source) {
  const auto listeners = listeners_;
  for (IWexvisDataProviderListener* l : listeners)
    if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
      l->ProviderDidChange(this, reason, source);
}

TIntf<IWexvisDataConsumer> TWexvisDataProviderComponent::TopConsumer() {
  return consumers_.empty() ? TIntf<IWexvisDataConsumer>() : consumers_.back();
}

void TWexvisDataProviderComponent::PopConsumer() {
  if (!consumers_.empty()) consumers_.pop_back();
}

TIntf<IWexvisDataContext> TWexvisDataProviderComponent::TopContext() {
  return contextStack_.empty() ? TIntf<IWexvisDataContext>() : contextStack_.back();
}

void TWexvisDataProviderComponent::PopContext() {
  if (!contextStack_.empty()) contextStack_.pop_back();
}

TIntf<IWexvisDataContext> TWexvisDataProviderComponent::AddContext(const UnicodeString& name) {
  auto* context = TExtensibleInterfacedPersistent::Create<TWexvisDataContext>(contexts_, name);
  TIntf<IWexvisDataContext> ref(context);
  contexts_->AddContext(context);
  return ref;
}

void TWexvisDataProviderComponent::DefineProperties(fw::TFiler& filer) {
  fw::TComponent::DefineProperties(filer);
  filer.DefineProperty(
      u"Items",
      [this](fw::TReader& r) {
        while (root_->ItemTotal() > 0) root_->DropItemAt(root_->ItemTotal() - 1);
        root_->ReadItems(r);
      },
      [this](fw::TWriter& w) { root_->WriteItems(w); }, root_->ItemTotal() > 0);
  filer.DefineProperty(
      u"Contexts",
      [this](fw::TReader& r) {
        std::vector<UnicodeString> names;
        r.ReadListBegin();
        while (!r.EndOfList()) names.push_back(r.ReadString());
        r.ReadListEnd();
        contexts_->ClearContexts();
        for (const UnicodeString& name : names) AddContext(name);
      },
      [this](fw::TWriter& w) {
        w.WriteListBegin();
        for (int i = 0; i < contexts_->ContextCount(); ++i) w.WriteString(contexts_->ContextAt(i)->ContextName());
        w.WriteListEnd();
      },
      contexts_->ContextCount() > 0);
}

namespace {
const fw::TPersistentClass kProviderComponentClass{u"TWexvisDataProviderComponent", &fw::kComponentClass};
}

void WexvisRegisterProviderComponent() {
  static std::once_flag once;
  std::call_once(once, [] {
    fw::RegisterStreamClassOf<TWexvisDataProviderComponent>(&kProviderComponentClass, {});
  });
}

}  // namespace wexvis
