// A small data provider for tests of consumers and the controls that host them: a tree of
// items with texts in owned lists, optional named contexts, and listeners that it tells
// about every change. Close() lets go of the lists and contexts (they hold counted
// references back to the provider).
#pragma once

#include <stdexcept>
#include <vector>

#include "utility/WexvisDataConsumer.h"
#include "utility/WexvisDataProvider.h"

namespace wexvis::test {

// Reads of the test provider's data: every ItemAt of its lists and every ReadID of its
// items, so that a test can tell how much of the tree a consumer walks.
inline long long itemReads = 0;

class TextItem : public TWexvisBaseDataItem {
 public:
  explicit TextItem(IWexvisDataItems* list) : TWexvisBaseDataItem(list) {}
  UnicodeString ReadID() override {
    ++itemReads;
    return TWexvisBaseDataItem::ReadID();
  }
};

class CountedList : public TWexvisDataItemsList {
 public:
  using TWexvisDataItemsList::TWexvisDataItemsList;
  TIntf<IWexvisDataItem> ItemAt(int index) override {
    ++itemReads;
    return TWexvisDataItemsList::ItemAt(index);
  }
};

class ListEditing final : public TWexvisBaseDataItemsListManagement {
 public:
  explicit ListEditing(TExtensibleInterfacedPersistent* list) : TWexvisBaseDataItemsListManagement(list) {}
  TIntf<IWexvisDataItem> NewItem() override {
    return AppendItem(TExtensibleInterfacedPersistent::Create<TextItem>(DataItems()));
  }
};

class TreeProvider final : public IWexvisDataProvider, public IInterfaceComponentReference {
 public:
  TreeProvider() {
    root_ = TExtensibleInterfacedPersistent::Create<CountedList>(static_cast<IWexvisDataProvider*>(this));
    rootRef_ = TIntf<IWexvisDataItems>(root_);
  }
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    if (iid == IWexvisDataProvider::IID || iid == IInterface::IID) {
      *obj = static_cast<IWexvisDataProvider*>(this);
      AddRef();
      return kSOk;
    }
    if (iid == IInterfaceComponentReference::IID && component) {
      *obj = static_cast<IInterfaceComponentReference*>(this);
      AddRef();
      return kSOk;
    }
    // The root list answers for the provider's items and ID lookups, the root contexts
    // for its context list.
    if ((iid == IWexvisDataItems::IID || iid == IWexvisDataItemsIDLookup::IID) && rootRef_)
      return rootRef_->QueryInterface(iid, obj);
    if (iid == IWexvisDataContextList::IID && contexts_) return contexts_->QueryInterface(iid, obj);
    *obj = nullptr;
    return kENoInterface;
  }
  std::int32_t AddRef() override { return ++count_; }
  std::int32_t Release() override {
    int n = --count_;
    if (n == 0) delete this;
    return n;
  }
  void AddListener(IWexvisDataProviderListener* l) override { listeners.push_back(l); }
  void RemoveListener(IWexvisDataProviderListener* l) override {
    for (std::size_t i = 0; i < listeners.size(); ++i)
      if (listeners[i] == l) {
        listeners.erase(listeners.begin() + std::ptrdiff_t(i));
        return;
      }
  }
  TIntf<IWexvisDataItems> TopLevelItems() override { return rootRef_; }
  void NotifyChanging(std::uint8_t reason, IInterface* source) override {
    auto copy = listeners;
    for (auto* l : copy) l->ProviderWillChange(this, reason, source);
  }
  void NotifyChanged(std::uint8_t reason, IInterface* source) override {
    auto copy = listeners;
    for (auto* l : copy) l->ProviderDidChange(this, reason, source);
  }
  std::vector<TWexvisConsumerExtensionClass> ExtensionClasses() override {
    if (failExtensionClasses) throw std::runtime_error("extension classes");
    return extensionClasses;
  }
  void PushConsumer(IWexvisDataConsumer* c) override { consumers.emplace_back(c); }
  TIntf<IWexvisDataConsumer> TopConsumer() override { return consumers.empty() ? nullptr : consumers.back(); }
  void PopConsumer() override { consumers.pop_back(); }
  void PushContext(IWexvisDataContext* c) override { contextStack.emplace_back(c); }
  TIntf<IWexvisDataContext> TopContext() override { return contextStack.empty() ? nullptr : contextStack.back(); }
  void PopContext() override { contextStack.pop_back(); }
  fw::TComponent* GetComponent() override { return component; }

  TWexvisDataItemsList* Root() const { return root_; }
  // An item with a text at the end of list (nullptr: the root list), told to listeners.
  TWexvisBaseDataItem* Add(TWexvisDataItemsList* list, const UnicodeString& id, const UnicodeString& text) {
    if (!list) list = root_;
    auto* item = TExtensibleInterfacedPersistent::Create<TextItem>(static_cast<IWexvisDataItems*>(list));
    item->SetID(id);
    TAggregatedPersistentEx::CreateExtension<TWexvisDataItemTextImpl>(item)->SetText(text);
    NotifyChanging(crItemAdded, static_cast<IWexvisDataItems*>(list));
    list->StoreItem(item);
    NotifyChanged(crItemAdded, static_cast<IWexvisDataItem*>(item));
    return item;
  }
  // The sub-item list of an item, made on first use.
  TWexvisDataItemsList* Children(TWexvisBaseDataItem* parent) {
    if (auto* sub = parent->FindExtension<TWexvisBaseDataItemSubItems>())
      return static_cast<TWexvisDataItemsList*>(sub->SubList().Get());
    return TExtensibleInterfacedPersistent::Create<CountedList>(static_cast<IWexvisDataItem*>(parent));
  }
  void Delete(TWexvisBaseDataItem* item) {
    auto* list = static_cast<TWexvisDataItemsList*>(item->OwningList());
    int index = list->IndexOfObject(item);
    NotifyChanging(crItemDeleted, static_cast<IWexvisDataItem*>(item));
    list->DropItemAt(index);
    NotifyChanged(crItemDeleted, nullptr);
  }
  TWexvisDataContexts* Contexts() {
    if (!contexts_) {
      contexts_ = TExtensibleInterfacedPersistent::Create<TWexvisDataContexts>(static_cast<IWexvisDataProvider*>(this),
                                                                                nullptr);
      contextsRef_ = TIntf<IWexvisDataContextList>(contexts_);
    }
    return contexts_;
  }
  TIntf<IWexvisDataContext> AddContext(const UnicodeString& name) {
    auto* context = TExtensibleInterfacedPersistent::Create<TWexvisDataContext>(Contexts(), name);
    TIntf<IWexvisDataContext> ref(context);
    Contexts()->AddContext(context);
    return ref;
  }
  void Close() {
    if (contexts_) contexts_->ClearContexts();
    contextsRef_.Reset();
    contexts_ = nullptr;
    rootRef_.Reset();
    root_ = nullptr;
  }

  std::vector<IWexvisDataProviderListener*> listeners;
  std::vector<TIntf<IWexvisDataConsumer>> consumers;
  std::vector<TIntf<IWexvisDataContext>> contextStack;
  std::vector<TWexvisConsumerExtensionClass> extensionClasses;
  fw::TComponent* component = nullptr;
  bool failExtensionClasses = false;

 private:
  int count_ = 0;
  TWexvisDataItemsList* root_ = nullptr;
  TIntf<IWexvisDataItems> rootRef_;
  TWexvisDataContexts* contexts_ = nullptr;
  TIntf<IWexvisDataContextList> contextsRef_;
};

}  // namespace wexvis::test
