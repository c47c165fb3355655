#include "utility/WexvisDataProviderComponent.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/os/Os.h"
#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"
#include "utility/WexvisDataConsumer.h"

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
  for (TWexvisBaseDataItem* item : itemsAside_) root_->FreeTakenItem(item);
  itemsAside_.clear();
  contextsAside_.clear();
  rebound_.clear();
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

namespace {

// Whether the two lists hold contexts of the same names in the same order.
bool SameContextNames(TWexvisDataContexts& own, TWexvisDataContexts& theirs) {
  const int count = own.ContextCount();
  if (count != theirs.ContextCount()) return false;
  for (int i = 0; i < count; ++i)
    if (own.ContextAt(i)->ContextName() != theirs.ContextAt(i)->ContextName()) return false;
  return true;
}

}  // namespace

void TWexvisDataProviderComponent::SetContextNames(const std::vector<UnicodeString>& names) {
  CheckContextNames(names);
  // A context the list names again stays the same object: consumers bound to it keep
  // a context the provider has.
  DeleteContextsNotNamed(names);
  ArrangeContextNames(names);
}

void TWexvisDataProviderComponent::CheckContextNames(const std::vector<UnicodeString>& names) {
  // Checked first: a list the provider cannot hold changes nothing. Sorted, names equal
  // but for case stand side by side.
  std::vector<const UnicodeString*> sorted;
  sorted.reserve(names.size());
  for (const UnicodeString& name : names) sorted.push_back(&name);
  std::sort(sorted.begin(), sorted.end(),
            [](const UnicodeString* a, const UnicodeString* b) { return fw::os::CompareText(*a, *b, true) < 0; });
  for (std::size_t i = 1; i < sorted.size(); ++i)
    if (fw::os::CompareText(*sorted[i - 1], *sorted[i], true) == 0)
      throw EWexvisDataContexts(u"A context with that name already exists");
}

void TWexvisDataProviderComponent::DeleteContextsNotNamed(const std::vector<UnicodeString>& names) {
  const std::unordered_set<UnicodeString> named(names.begin(), names.end());
  for (int i = contexts_->ContextCount() - 1; i >= 0; --i)
    if (!named.contains(contexts_->ContextAt(i)->ContextName())) contexts_->DeleteContextAt(i);
}

void TWexvisDataProviderComponent::ArrangeContextNames(const std::vector<UnicodeString>& names) {
  std::unordered_map<UnicodeString, TIntf<IWexvisDataContext>> held;
  for (int i = 0; i < contexts_->ContextCount(); ++i) {
    TIntf<IWexvisDataContext> context = contexts_->ContextAt(i);
    held.emplace(context->ContextName(), context);
  }
  std::vector<TIntf<IWexvisDataContext>> order;
  order.reserve(names.size());
  for (const UnicodeString& name : names) {
    auto at = held.find(name);
    order.push_back(at != held.end() ? at->second : AddContext(name));
  }
  contexts_->ArrangeContexts(order);
}

void TWexvisDataProviderComponent::DefineProperties(fw::TFiler& filer) {
  fw::TComponent::DefineProperties(filer);
  // Against an ancestor, like every other value: written only where they differ from
  // the ancestor's, so that a descendant read over a form made like the ancestor leaves
  // the items and contexts its consumers hold as they are.
  auto* ancestor = dynamic_cast<TWexvisDataProviderComponent*>(filer.Ancestor);
  auto* writer = dynamic_cast<fw::TWriter*>(&filer);
  const bool reading = dynamic_cast<fw::TReader*>(&filer) != nullptr;
  bool itemsDiffer = root_->ItemTotal() > 0;
  bool contextsDiffer = contexts_->ContextCount() > 0;
  if (filer.Ancestor) {
    contextsDiffer = !ancestor || !SameContextNames(*contexts_, *ancestor->contexts_);
    itemsDiffer = !ancestor || !writer;
    if (!itemsDiffer) {
      TStreamedComparison how(*writer);
      try {
        itemsDiffer = !root_->ItemsAlike(*ancestor->root_, how);
      } catch (const fw::EWriteError&) {
        itemsDiffer = true;  // the write itself says what is wrong
      }
    }
  }
  filer.DefineProperty(
      u"Items",
      [this](fw::TReader& r) {
        // What a failed form read puts back (see the writer below): the provider put its
        // own items back already, the same objects.
        if (PutBackMarker(r)) return;
        const bool inForm = ComponentState().Contains(fw::TComponentStateFlag::csLoading);
        // The list changes as a whole: a consumer that selected an item finds the one of
        // its ID again among those read, and its rows are made again.
        auto* const list = static_cast<IWexvisDataItems*>(root_);
        NotifyChanging(crListChanged, list);
        // The old items stay aside until the whole value is read: a value that fails
        // part-way leaves them as they were, and the listeners told of the change.
        std::vector<TWexvisBaseDataItem*> old = root_->TakeItems();
        const std::uint64_t pending = TWexvisCustomDataItemsImages::PendingReads();
        try {
          root_->ReadItems(r);
          // An image list the stream makes after the provider is not there yet: its name
          // waits, and is resolved (or refused) once the form's read made every component.
          if (TWexvisCustomDataItemsImages::PendingReads() != pending)
            r.ResolveLater(this, [this](fw::TReader& form) { ResolvePendingImageLists(form); });
        } catch (...) {
          root_->RestoreItems(std::move(old));
          NotifyChanged(crListChanged, list);
          throw;
        }
        // Within a form's read the items there before stay aside until the whole form is
        // read (Loaded frees them), so that a read failing later puts back the very objects
        // (EndLoading); those of an earlier value of the same read go now.
        if (inForm && !itemsKept_) {
          itemsAside_ = std::move(old);
          itemsKept_ = true;
          // A consumer keeps its selection on an old item until Loaded tells it went.
          selections_.clear();
          for (IWexvisDataProviderListener* listener : listeners_)
            if (auto* consumer = dynamic_cast<TWexvisDataConsumer*>(listener))
              if (auto* select = consumer->Extension<TWexvisDataConsumerItemSelect>())
                if (TIntf<IWexvisDataItem> item = select->GetSelectedItem()) {
                  // A sub-item of an old item goes with it, and comes back with it: its
                  // top-level item is looked for.
                  TIntf<IWexvisDataItem> top = item;
                  for (IWexvisDataItems* up = top->OwningList(); up;) {
                    TIntf<IWexvisDataItem> parent = up->ParentItem();
                    if (!parent) break;
                    top = parent;
                    up = top->OwningList();
                  }
                  for (TWexvisBaseDataItem* kept : itemsAside_)
                    if (SameObject(top.Get(), static_cast<IWexvisDataItem*>(kept))) {
                      selections_.emplace_back(listener, top == item ? static_cast<IWexvisDataItem*>(kept) : item.Get());
                      break;
                    }
                }
          NotifyChanged(crListChanged, list);
          return;
        }
        FreeItemsTaken(old);
        NotifyChanged(crListChanged, list);
      },
      // A reader keeps a value it is about to read to put back when the read fails: the
      // provider keeps its own items and contexts for that, and gives only a mark.
      [this, reading](fw::TWriter& w) {
        if (reading) w.WriteValue(fw::TValueType::vaNil);
        else root_->WriteItems(w);
      },
      itemsDiffer);
  filer.DefineProperty(
      u"Contexts",
      [this](fw::TReader& r) {
        if (PutBackMarker(r)) return;
        std::vector<UnicodeString> names;
        r.ReadListBegin();
        while (!r.EndOfList()) names.push_back(r.ReadString());
        r.ReadListEnd();
        if (!ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
          SetContextNames(names);
          return;
        }
        // Within a form's read the contexts not named stay until the whole form is read
        // (Loaded deletes them): a read failing later leaves the consumers on theirs.
        CheckContextNames(names);
        if (!contextsKept_) {
          contextsAside_.clear();
          for (int i = 0; i < contexts_->ContextCount(); ++i) contextsAside_.push_back(contexts_->ContextAt(i));
          contextsKept_ = true;
        }
        // One not named that a name read gives again but for case goes now: the two
        // cannot stand side by side.
        for (int i = contexts_->ContextCount() - 1; i >= 0; --i) {
          const UnicodeString held = contexts_->ContextAt(i)->ContextName();
          if (std::find(names.begin(), names.end(), held) != names.end()) continue;
          for (const UnicodeString& name : names)
            if (fw::os::CompareText(name, held, true) == 0) {
              // Its consumers go back to it when the read fails.
              TIntf<IWexvisDataContext> context = contexts_->ContextAt(i);
              for (IWexvisDataProviderListener* listener : listeners_)
                if (auto* consumer = dynamic_cast<TWexvisDataConsumer*>(listener))
                  if (consumer->CurrentContext() == context) rebound_.emplace_back(listener, context);
              contexts_->DeleteContextAt(i);
              break;
            }
        }
        ArrangeContextNames(names);
        contextNamesRead_ = std::move(names);
        r.ResolveLater(this, [this](fw::TReader&) { CheckPendingContexts(); });
      },
      [this, reading](fw::TWriter& w) {
        if (reading) {
          w.WriteValue(fw::TValueType::vaNil);
          return;
        }
        w.WriteListBegin();
        for (int i = 0; i < contexts_->ContextCount(); ++i) w.WriteString(contexts_->ContextAt(i)->ContextName());
        w.WriteListEnd();
      },
      contextsDiffer);
}

void TWexvisDataProviderComponent::CheckPendingContexts() {
  if (!contextsKept_) return;
  const std::unordered_set<UnicodeString> named(contextNamesRead_.begin(), contextNamesRead_.end());
  for (IWexvisDataProviderListener* listener : listeners_) {
    auto* consumer = dynamic_cast<TWexvisDataConsumer*>(listener);
    if (!consumer || consumer->PendingContext().empty()) continue;
    // Up to its root context, which Loaded keeps only when the read named it. One the
    // provider lacks altogether the consumer itself refuses.
    TIntf<IWexvisDataContext> context = contexts_->ContextByPath(consumer->PendingContext());
    for (int depth = 0; context && depth < 4096; ++depth) {
      TIntf<IWexvisDataContextList> list = context->OwningContexts();
      TIntf<IWexvisDataContext> ancestor = list ? list->AncestorContext() : TIntf<IWexvisDataContext>();
      if (!ancestor) break;
      context = ancestor;
    }
    if (context && !named.contains(context->ContextName()))
      throw fw::EReadError(fw::Format(u"Provider has no context named \"%s\"", {consumer->PendingContext()}));
  }
}

bool TWexvisDataProviderComponent::PutBackMarker(fw::TReader& reader) {
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading) || reader.NextValue() != fw::TValueType::vaNil)
    return false;
  reader.ReadValue();
  return true;
}

void TWexvisDataProviderComponent::FreeItemsTaken(std::vector<TWexvisBaseDataItem*>& old) {
  // Each old item goes as a removed one does, told to the listeners: a consumer lets go
  // of a selection or a row it held instead of keeping an item that is gone.
  while (!old.empty()) {
    TWexvisBaseDataItem* gone = old.back();
    old.pop_back();
    try {
      NotifyChanging(crItemDeleted, static_cast<IWexvisDataItem*>(gone));
    } catch (...) {
      root_->FreeTakenItem(gone);
      for (TWexvisBaseDataItem* rest : old) root_->FreeTakenItem(rest);
      old.clear();
      throw;
    }
    root_->FreeTakenItem(gone);
    NotifyChanged(crItemDeleted, nullptr);
  }
}

void TWexvisDataProviderComponent::Loaded() {
  fw::TComponent::Loaded();
  // The provider's values are read whole: the listeners learn that what the read replaced
  // went. The objects stay until the whole read stands (ReadCommitted): a listener that
  // raises here, or a later component's Loaded, fails the read, and EndLoading puts them
  // back.
  if (itemsKept_ && !itemsAside_.empty()) {
    auto* const list = static_cast<IWexvisDataItems*>(root_);
    NotifyChanging(crListChanged, list);
    for (auto it = itemsAside_.rbegin(); it != itemsAside_.rend(); ++it) {
      NotifyChanging(crItemDeleted, static_cast<IWexvisDataItem*>(*it));
      NotifyChanged(crItemDeleted, nullptr);
    }
    // One still referenced could not be freed once the read stands: the read fails now.
    for (TWexvisBaseDataItem* item : itemsAside_)
      if (item->RefCount() != 0) throw fw::EInvalidPointer(u"Ungültige Zeigeroperation");
    NotifyChanged(crListChanged, list);
  }
  if (contextsKept_) {
    const std::unordered_set<UnicodeString> named(contextNamesRead_.begin(), contextNamesRead_.end());
    for (int i = contexts_->ContextCount() - 1; i >= 0; --i) {
      TIntf<IWexvisDataContext> context = contexts_->ContextAt(i);
      if (named.contains(context->ContextName())) continue;
      // Its consumers go back to it when the read fails.
      for (IWexvisDataProviderListener* listener : listeners_)
        if (auto* consumer = dynamic_cast<TWexvisDataConsumer*>(listener))
          if (consumer->CurrentContext() == context) rebound_.emplace_back(listener, context);
      contexts_->DeleteContextAt(i);
    }
  }
}

void TWexvisDataProviderComponent::ReadCommitted() {
  fw::TComponent::ReadCommitted();
  // The read stands: what it replaced goes, the listeners told already (Loaded).
  selections_.clear();
  rebound_.clear();
  contextsAside_.clear();
  contextsKept_ = false;
  contextNamesRead_.clear();
  itemsKept_ = false;
  std::vector<TWexvisBaseDataItem*> old = std::move(itemsAside_);
  itemsAside_.clear();
  for (TWexvisBaseDataItem* item : old) {
    try {
      root_->FreeTakenItem(item);
    } catch (const fw::Exception&) {
      // Referenced since Loaded checked: the last reference's release frees it.
    }
  }
}

void TWexvisDataProviderComponent::EndLoading() {
  fw::TComponent::EndLoading();
  // The form's read failed: the items and contexts there before come back, the same
  // objects, and the consumers to them. Whatever a listener raises meanwhile, all of it
  // comes back: the read's own error is the one reported.
  auto guarded = [](const auto& step) {
    try {
      step();
    } catch (const fw::Exception&) {
    }
  };
  if (itemsKept_) {
    itemsKept_ = false;
    auto* const list = static_cast<IWexvisDataItems*>(root_);
    guarded([&] { NotifyChanging(crListChanged, list); });
    std::vector<TWexvisBaseDataItem*> read = root_->TakeItems();
    root_->RestoreItems(std::move(itemsAside_));
    itemsAside_.clear();
    // The items read go as deleted ones do: a consumer lets go of one it selected or shows.
    while (!read.empty()) {
      TWexvisBaseDataItem* gone = read.back();
      read.pop_back();
      guarded([&] { NotifyChanging(crItemDeleted, static_cast<IWexvisDataItem*>(gone)); });
      try {
        root_->FreeTakenItem(gone);
      } catch (const fw::Exception&) {
        // Still referenced: the last reference's release frees it.
      }
      guarded([&] { NotifyChanged(crItemDeleted, nullptr); });
    }
    // A consumer that Loaded moved off its old item goes back to the very object.
    std::vector<std::pair<IWexvisDataProviderListener*, IWexvisDataItem*>> selections = std::move(selections_);
    selections_.clear();
    for (const auto& [listener, item] : selections)
      if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
        if (auto* consumer = dynamic_cast<TWexvisDataConsumer*>(listener))
          if (auto* select = consumer->Extension<TWexvisDataConsumerItemSelect>())
            guarded([&] { select->SetSelectedItem(item); });
    guarded([&] { NotifyChanged(crListChanged, list); });
  }
  if (contextsKept_) {
    contextsKept_ = false;
    contextNamesRead_.clear();
    std::vector<TIntf<IWexvisDataContext>> before = std::move(contextsAside_);
    contextsAside_.clear();
    for (int i = contexts_->ContextCount() - 1; i >= 0; --i)
      if (std::find(before.begin(), before.end(), contexts_->ContextAt(i)) == before.end())
        guarded([&] { contexts_->DeleteContextAt(i); });
    // One the read deleted comes back, the same object.
    for (const TIntf<IWexvisDataContext>& context : before)
      if (contexts_->IndexOfContext(context.Get()) < 0) guarded([&] { contexts_->AddContext(context.Get()); });
    contexts_->ArrangeContexts(before);
    std::vector<std::pair<IWexvisDataProviderListener*, TIntf<IWexvisDataContext>>> rebound = std::move(rebound_);
    rebound_.clear();
    for (const auto& [listener, context] : rebound)
      if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end())
        if (auto* consumer = dynamic_cast<TWexvisDataConsumer*>(listener))
          guarded([&] { consumer->AssignContext(context.Get()); });
  }
  selections_.clear();
  rebound_.clear();
}

void TWexvisDataProviderComponent::ResolvePendingImageLists(fw::TReader& reader) {
  // Every item list below the root, sub-items of sub-items too.
  std::vector<TWexvisBaseDataItems*> lists{root_};
  while (!lists.empty()) {
    TWexvisBaseDataItems* list = lists.back();
    lists.pop_back();
    if (auto* images = list->FindExtension<TWexvisCustomDataItemsImages>()) images->ResolvePending(reader);
    for (int i = 0; i < list->ItemTotal(); ++i) {
      TIntf<IWexvisDataItem> item = list->ItemAt(i);
      auto* object = dynamic_cast<TWexvisBaseDataItem*>(item.Get());
      auto* sub = object ? object->FindExtension<TWexvisBaseDataItemSubItems>() : nullptr;
      if (auto* subList = sub ? dynamic_cast<TWexvisBaseDataItems*>(sub->SubList().Get()) : nullptr)
        lists.push_back(subList);
    }
  }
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
