/*
 * Holds the item trees and context lists of a data provider and moves them to and from component
 * streams. Objects gain abilities through extensions: an interface an object lacks is looked for
 * among its extensions, and an item reaches its sub-list in the same way. Setters and list
 * management tell the provider before and after a change, while the reading code stores values
 * directly. Lists own their items and lend them out, so the reference count, the pin and
 * BeforeDestruction together decide when an item may be deleted. Streaming goes by class
 * descriptors: what the class registry does not give back under its own name is left out when
 * writing, and a descriptor without a factory cannot be made when reading.
 */
#include "utility/WexvisDataProvider.h"

#include <climits>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "framework/os/Os.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"

namespace wexvis {

// Compares identity rather than addresses. With multiple inheritance two interface pointers into
// one object can differ, so both are asked for IInterface, and the two answers are compared. Two
// nulls count as the same object, one null does not. An aggregated object that passes the query to
// its controller compares equal to that controller.
bool SameObject(IInterface* a, IInterface* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  TIntf<IInterface> ia = Supports<IInterface>(a);
  TIntf<IInterface> ib = Supports<IInterface>(b);
  return ia && ia == ib;
}

// ---- TExtensibleInterfacedPersistent

TExtensibleInterfacedPersistent::~TExtensibleInterfacedPersistent() { ClearExtensions(); }

// Takes back one count directly instead of through Release, so that a count reaching zero here
// does not delete the new object. The descendants in this code do their own work first and call
// this last: references handed out and dropped during that work must not meet a zero count.
void TExtensibleInterfacedPersistent::AfterConstruction() {
  InitExtensions();
  --refCount_;
}

std::int32_t TExtensibleInterfacedPersistent::QueryInterface(const TGUID& iid, void** obj) {
  *obj = nullptr;
  // Extensions take part in the answer, because GetInterface searches them after the object's own
  // interfaces.
  return GetInterface(iid, obj) ? kSOk : kENoInterface;
}

// Refuses destruction while references are out. A plain delete does not run this check by itself,
// so DropItemAt and FreeTakenItem call it before they delete; the destructor of
// TWexvisDataItemsList deletes its items without it.
void TExtensibleInterfacedPersistent::BeforeDestruction() {
  if (refCount_ != 0) throw fw::EInvalidPointer(u"Ungültige Zeigeroperation");
}

std::int32_t TExtensibleInterfacedPersistent::AddRef() { return ++refCount_; }

std::int32_t TExtensibleInterfacedPersistent::Release() {
  // The count is copied first: after delete this the member can no longer be read for the return
  // value.
  std::int32_t n = --refCount_;
  if (n == 0) delete this;
  return n;
}

bool TExtensibleInterfacedPersistent::OwnInterface(const TGUID& iid, void** obj) {
  if (iid == IInterface::IID) return Hand(static_cast<IInterface*>(this), obj);
  return false;
}

// The object's own interfaces win over those of extensions, and among extensions the one attached
// last wins, since the search runs from the end. A concealed extension is passed over, and so is
// an empty slot, which exists while RemoveExtension or ClearExtensions is destroying its
// extension.
bool TExtensibleInterfacedPersistent::GetInterface(const TGUID& iid, void** obj) {
  if (OwnInterface(iid, obj)) return true;
  for (int i = int(extensions_.size()) - 1; i >= 0; --i) {
    TAggregatedPersistentEx* ext = extensions_[i];
    if (!ext || ext->IsConcealed()) continue;
    if (ext->GetInterface(iid, obj)) return true;
  }
  return false;
}


// Deletes an extension that is attached here; one that is not found is neither deleted nor
// reported.
void TExtensibleInterfacedPersistent::RemoveExtension(TAggregatedPersistentEx* extension) {
  for (std::size_t i = 0; i < extensions_.size(); ++i) {
    if (extensions_[i] == extension) {
      extensions_[i] = nullptr;  // the extension's destructor then finds nothing to detach
      delete extension;
      extensions_.erase(extensions_.begin() + std::ptrdiff_t(i));
      return;
    }
  }
}

// Destroys the extensions from the last attached to the first. The list is looked at afresh in
// each round because a destructor may shorten it, and the slot is emptied before the delete so
// that DetachExtension, called from that destructor, does not find the extension again.
void TExtensibleInterfacedPersistent::ClearExtensions() {
  while (!extensions_.empty()) {
    TAggregatedPersistentEx* ext = extensions_.back();
    extensions_.back() = nullptr;
    delete ext;
    // An extension's destructor may itself have removed entries; drop empty tail slots.
    while (!extensions_.empty() && extensions_.back() == nullptr) extensions_.pop_back();
  }
}

// The counterpart for an extension that is deleted directly: its destructor calls this, so the
// entry is only taken out. Deleting here would destroy the extension twice.
void TExtensibleInterfacedPersistent::DetachExtension(TAggregatedPersistentEx* extension) {
  for (std::size_t i = 0; i < extensions_.size(); ++i) {
    if (extensions_[i] == extension) {
      extensions_.erase(extensions_.begin() + std::ptrdiff_t(i));
      return;
    }
  }
}

// ---- TAggregatedPersistent

std::int32_t TAggregatedPersistent::QueryInterface(const TGUID& iid, void** obj) {
  // An aggregated object has no identity or count of its own. Queries and references go to the
  // controller, so holding an interface of an extension keeps the whole object alive, not the
  // extension alone.
  return controller_->QueryInterface(iid, obj);
}
std::int32_t TAggregatedPersistent::AddRef() { return controller_->AddRef(); }
std::int32_t TAggregatedPersistent::Release() { return controller_->Release(); }

// Relies on the extended object still existing: extensions have to go before the object they
// belong to, which is why ~TExtensibleInterfacedPersistent clears them.
TAggregatedPersistentEx::~TAggregatedPersistentEx() { extended_->DetachExtension(this); }

// ---- item extensions

TWexvisDataItemAggregatedObject::TWexvisDataItemAggregatedObject(TWexvisBaseDataItem* item)
    : TAggregatedPersistentEx(item) {}

TWexvisBaseDataItem* TWexvisDataItemAggregatedObject::Item() const {
  return static_cast<TWexvisBaseDataItem*>(ExtendedObject());
}
IWexvisDataItem* TWexvisDataItemAggregatedObject::DataItem() const { return Item(); }

std::int32_t TWexvisDataItemAggregatedObject::QueryInterface(const TGUID& iid, void** obj) {
  *obj = nullptr;
  // The extension answers for itself before the item is asked. Asked first, the item would give
  // the interface of whichever extension it finds first from the end, which may be a different
  // one.
  if (GetInterface(iid, obj)) return kSOk;
  // Context values belong to each extension; the item must not answer for them.
  if (IsExtensionOnlyInterface(iid)) return kENoInterface;
  return TAggregatedPersistent::QueryInterface(iid, obj);
}

bool TWexvisBaseDataItemTextImpl::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataItemText::IID) return Hand(static_cast<IWexvisDataItemText*>(this), obj);
  return false;
}

// An equal text returns before any notification, so assigning the same value does not make
// listeners work. Otherwise the provider hears of the change while the old text still stands, and
// again once the new one is in place.
void TWexvisDataItemTextImpl::SetText(const UnicodeString& value) {
  if (value == text_) return;
  Item()->NotifyChanging();
  text_ = value;
  Item()->NotifyChanged();
}

bool TWexvisDataItemContextTextImpl::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataContextValues::IID) return Hand(static_cast<IWexvisDataContextValues*>(this), obj);
  return TWexvisDataItemTextImpl::GetInterface(iid, obj);
}

// The context that counts is the one on top of the provider's stack at the moment of the call, so
// the same item can give different texts inside and outside a PushContext.
TIntf<IWexvisDataContext> TWexvisDataItemContextTextImpl::CurrentContext() {
  TIntf<IWexvisDataProvider> provider = Item()->Provider();
  return provider ? provider->TopContext() : TIntf<IWexvisDataContext>();
}

int TWexvisDataItemContextTextImpl::IndexOfContext(IWexvisDataContext* context) const {
  for (std::size_t i = 0; i < contextTexts_.size(); ++i)
    if (contextTexts_[i].first == context) return int(i);
  return -1;
}

// Looks for the text from the current context outwards: when the context has no entry, the
// ancestor context of its owning list is tried, and so on up to a root list, after which the text
// without context is used. With "Hello" stored for a context and nothing for one in a list below
// it, both give "Hello"; a context outside that line gives the base text.
UnicodeString TWexvisDataItemContextTextImpl::GetText() {
  TIntf<IWexvisDataContext> context = CurrentContext();
  while (context) {
    int i = IndexOfContext(context.Get());
    if (i >= 0) return contextTexts_[std::size_t(i)].second;
    TIntf<IWexvisDataContextList> list = context->OwningContexts();
    context = list ? list->AncestorContext() : TIntf<IWexvisDataContext>();
  }
  return TWexvisDataItemTextImpl::GetText();
}

// Stores the text for the current context, or as the base text when there is no context.
void TWexvisDataItemContextTextImpl::SetText(const UnicodeString& value) {
  TIntf<IWexvisDataContext> context = CurrentContext();
  if (!context) {
    TWexvisDataItemTextImpl::SetText(value);
    return;
  }
  // The comparison uses the text as seen, inherited or not. Setting a context to the very text it
  // inherits therefore stores no entry, and the context goes on following its ancestor when that
  // text changes later.
  if (value == GetText()) return;
  Item()->NotifyChanging();
  int i = IndexOfContext(context.Get());
  if (i >= 0)
    contextTexts_[std::size_t(i)].second = value;
  else
    contextTexts_.emplace_back(context.Get(), value);
  Item()->NotifyChanged();
}

// Removes the current context's own entry, so that GetText finds the ancestor's text again.
// Without a context, or without an entry for it, nothing happens and no notification goes out.
void TWexvisDataItemContextTextImpl::RevertToInherited() {
  TIntf<IWexvisDataContext> context = CurrentContext();
  int i = context ? IndexOfContext(context.Get()) : -1;
  if (i < 0) return;
  Item()->NotifyChanging();
  contextTexts_.erase(contextTexts_.begin() + i);
  Item()->NotifyChanged();
}

// Without a current context the answer is true, as there is no context entry that could be
// reverted.
bool TWexvisDataItemContextTextImpl::IsInherited() {
  TIntf<IWexvisDataContext> context = CurrentContext();
  return !context || IndexOfContext(context.Get()) < 0;
}

// Drops the text kept for a context without notifying the provider, unlike RevertToInherited. The
// entry has to go with the context, since entries are found by comparing context pointers.
void TWexvisDataItemContextTextImpl::ForgetContext(IWexvisDataContext* context) {
  int i = IndexOfContext(context);
  if (i >= 0) contextTexts_.erase(contextTexts_.begin() + i);
}

void TWexvisDataItemBlockableTextImpl::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  Item()->NotifyChanging();
  readOnly_ = value;
  Item()->NotifyChanged();
}

bool TWexvisBaseDataItemImageImpl::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataItemImage::IID) return Hand(static_cast<IWexvisDataItemImage*>(this), obj);
  return false;
}

// The common setter of the image properties: an equal value changes nothing and is not reported,
// otherwise the assignment stands between the two notifications.
template <class V>
void TWexvisDataItemImageImpl::Change(V& field, V value) {
  if (field == value) return;
  Item()->NotifyChanging();
  field = value;
  Item()->NotifyChanged();
}
void TWexvisDataItemImageImpl::SetAlignment(TAlignment value) { Change(alignment_, value); }
void TWexvisDataItemImageImpl::SetImageIndex(int value) { Change(imageIndex_, value); }
void TWexvisDataItemImageImpl::SetSelectedIndex(int value) { Change(selectedIndex_, value); }

// Lets an item answer for the interfaces of its sub-list, and through the list's own lookup for
// those of the list's extensions too. The Supports calls that descend from an item to its
// sub-items depend on this; an item without a sub-list answers no.
bool TWexvisBaseDataItemSubItems::GetInterface(const TGUID& iid, void** obj) {
  return subList_ && subList_->QueryInterface(iid, obj) == kSOk;
}

// ---- TWexvisBaseDataItem

namespace {

// Pushes the provider's default context for the lifetime of the guard.
class DefaultContextScope {
 public:
  // The provider is kept as a plain pointer, so the caller must hold a reference for longer than
  // the guard lives. A null provider makes both ends do nothing.
  explicit DefaultContextScope(IWexvisDataProvider* provider) : provider_(provider) {
    if (provider_) provider_->PushContext(nullptr);
  }
  ~DefaultContextScope() {
    if (provider_) provider_->PopContext();
  }
  DefaultContextScope(const DefaultContextScope&) = delete;
  DefaultContextScope& operator=(const DefaultContextScope&) = delete;

 private:
  IWexvisDataProvider* provider_;
};

}  // namespace

// Only a list of transient items is held by a counted reference, because such a list does not keep
// its items and has to outlive the last one in use. A list that owns its items is not held this
// way, which would tie list and item to each other.
TWexvisBaseDataItem::TWexvisBaseDataItem(IWexvisDataItems* owningList) : owningList_(owningList) {
  if (owningList_ && owningList_->HoldsTransientItems()) listReference_ = TIntf<IWexvisDataItems>(owningList_);
}

// The ID exists before the base step ends construction, so a finished item has one even when no
// stream or caller sets it.
void TWexvisBaseDataItem::AfterConstruction() {
  AssignNewID();
  TExtensibleInterfacedPersistent::AfterConstruction();
}

namespace detail_provider {
// One counter for the IDs of all items, whichever list they are in. A change of one ID outdates
// the ID index of each list, which costs a rebuild on its next lookup but needs no link from the
// item to the index.
std::atomic<std::uint64_t> itemIDGeneration{0};
}  // namespace detail_provider

std::uint64_t TWexvisBaseDataItem::IDGeneration() { return detail_provider::itemIDGeneration.load(); }
void TWexvisBaseDataItem::IDsChanged() { ++detail_provider::itemIDGeneration; }

void TWexvisBaseDataItem::SetID(const UnicodeString& id) {
  id_ = id;
  IDsChanged();
}

// Writes 16 bytes as 32 upper-case hexadecimal digits, high half first: the byte 0x3F becomes
// "3F". Such an ID has no path separator and passes PlainID, so a list of items with these IDs can
// be searched through the index.
void TWexvisBaseDataItem::AssignNewID() {
  std::uint8_t bytes[16];
  CreateSystemGuid(bytes);
  static const char16_t digits[] = u"0123456789ABCDEF";
  UnicodeString id;
  id.reserve(32);
  for (std::uint8_t b : bytes) {
    id += digits[b >> 4];
    id += digits[b & 15];
  }
  id_ = std::move(id);
  IDsChanged();
}

bool TWexvisBaseDataItem::OwnInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataItem::IID) return Hand(static_cast<IWexvisDataItem*>(this), obj);
  return TExtensibleInterfacedPersistent::OwnInterface(iid, obj);
}

TIntf<IWexvisDataProvider> TWexvisBaseDataItem::Provider() {
  return owningList_ ? owningList_->OwningProvider() : TIntf<IWexvisDataProvider>();
}

// Tells whether references to this item are counted at all. An item without a list and one of a
// transient list live by their count; one in another list lives as long as that list keeps it, and
// AddRef and Release then answer -1 and change nothing.
bool TWexvisBaseDataItem::Counts() { return !owningList_ || owningList_->HoldsTransientItems(); }

std::int32_t TWexvisBaseDataItem::AddRef() {
  // An item without a list has no provider to hold a context on, and nobody owns it.
  if (!owningList_) return TExtensibleInterfacedPersistent::AddRef();
  // The provider reference is declared before the guard and so destroyed after it, which keeps the
  // provider there for the pop. The question whether the item counts is asked inside the guard,
  // under the default context.
  TIntf<IWexvisDataProvider> provider = owningList_->OwningProvider();
  DefaultContextScope scope(provider.Get());
  return Counts() ? TExtensibleInterfacedPersistent::AddRef() : -1;
}

std::int32_t TWexvisBaseDataItem::Release() {
  if (!owningList_) return TExtensibleInterfacedPersistent::Release();
  TIntf<IWexvisDataProvider> provider = owningList_->OwningProvider();
  DefaultContextScope scope(provider.Get());
  // This may delete the item. The guard and the provider reference that are cleaned up afterwards
  // are locals and touch no member.
  return Counts() ? TExtensibleInterfacedPersistent::Release() : -1;
}

// Finds the position by comparing the objects in the list. It answers -1 for an item without a
// list and also for one that was made for a list but is not stored in it yet.
int TWexvisBaseDataItem::IndexInList() {
  if (!owningList_) return -1;
  for (int i = owningList_->ItemTotal() - 1; i >= 0; --i) {
    TIntf<IWexvisDataItem> item = owningList_->ItemAt(i);
    if (item.Get() == static_cast<IWexvisDataItem*>(this)) return i;
  }
  return -1;
}

// Walks from the given item's parent up to the root and looks for this item. With directOnly the
// parent alone is compared. An item is not its own ancestor, and null has none.
bool TWexvisBaseDataItem::IsAncestorOf(IWexvisDataItem* item, bool directOnly) {
  if (!item) return false;
  IWexvisDataItem* self = this;
  IWexvisDataItems* list = item->OwningList();
  TIntf<IWexvisDataItem> parent = list ? list->ParentItem() : TIntf<IWexvisDataItem>();
  if (parent.Get() == self || directOnly) return parent.Get() == self;
  while (parent) {
    if (parent.Get() == self) return true;
    IWexvisDataItems* up = parent->OwningList();
    parent = up ? up->ParentItem() : TIntf<IWexvisDataItem>();
  }
  return false;
}

// Passes the news to the item's extensions and then down into its sub-list, whose items do the
// same, so the whole branch drops what it kept for the context.
void TWexvisBaseDataItem::ForgetContext(IWexvisDataContext* context) {
  for (std::size_t i = 0; i < Extensions().size(); ++i) {
    if (auto* ext = dynamic_cast<TWexvisDataItemAggregatedObject*>(Extensions()[i])) ext->ForgetContext(context);
  }
  if (auto* sub = FindExtension<TWexvisBaseDataItemSubItems>())
    if (sub->SubList()) sub->SubList()->ForgetContext(context);
}

void TWexvisBaseDataItem::RevertToInherited() {
  for (std::size_t i = 0; i < Extensions().size(); ++i) {
    void* out = nullptr;
    // The extensions are asked one by one. A query to the item would return just one of them, and
    // the others would keep their values for the context. Adopt takes over the reference that
    // GetInterface gave, so it is released once.
    if (Extensions()[i] && Extensions()[i]->GetInterface(IWexvisDataContextValues::IID, &out)) {
      auto values = TIntf<IWexvisDataContextValues>::Adopt(static_cast<IWexvisDataContextValues*>(out));
      values->RevertToInherited();
    }
  }
}

// One extension with its own value for the current context is enough to make the answer false. An
// item without extensions that keep context values counts as inherited.
bool TWexvisBaseDataItem::IsInherited() {
  for (std::size_t i = 0; i < Extensions().size(); ++i) {
    void* out = nullptr;
    if (Extensions()[i] && Extensions()[i]->GetInterface(IWexvisDataContextValues::IID, &out)) {
      auto values = TIntf<IWexvisDataContextValues>::Adopt(static_cast<IWexvisDataContextValues*>(out));
      if (!values->IsInherited()) return false;
    }
  }
  return true;
}

fw::TComponent* TWexvisBaseDataItem::GetOwner() {
  TIntf<IWexvisDataProvider> provider = Provider();
  if (!provider) return nullptr;
  TIntf<IInterfaceComponentReference> ref = Supports<IInterfaceComponentReference>(provider);
  return ref ? ref->GetComponent() : nullptr;
}

// Builds a readable place for messages: with an owner named Provider1 and the ID A1 it gives
// "Provider1: Item[A1]", and "Unknown: Item[A1]" when the item has no provider or the provider
// names no component.
UnicodeString TWexvisBaseDataItem::GetNamePath() {
  fw::TComponent* owner = GetOwner();
  return (owner ? owner->Name() : UnicodeString(u"Unknown")) + u": Item[" + id_ + u"]";
}

// An item that is in no provider's list (yet) has nobody to tell about its changes.
void TWexvisBaseDataItem::NotifyChanging() {
  if (TIntf<IWexvisDataProvider> provider = Provider())
    provider->NotifyChanging(crItemChanged, static_cast<IWexvisDataItem*>(this));
}
void TWexvisBaseDataItem::NotifyChanged() {
  if (TIntf<IWexvisDataProvider> provider = Provider())
    provider->NotifyChanged(crItemChanged, static_cast<IWexvisDataItem*>(this));
}

// ---- item lists

TWexvisBaseDataItemSubItems::~TWexvisBaseDataItemSubItems() {
  // The parent item is going away: its list forgets it before letting go of the list.
  if (auto* list = dynamic_cast<TWexvisBaseDataItems*>(subList_.Get())) {
    // The links are cleared only if they still lead to this extension. The list can outlive it
    // through other references and would otherwise keep a pointer to a parent that is gone.
    if (list->parentExtension_ == this) {
      list->parentExtension_ = nullptr;
      list->parentLink_ = nullptr;
    }
  }
}

// A sub-list takes its provider from the list that holds its parent item. A list without a parent
// starts with none here.
TWexvisBaseDataItems::TWexvisBaseDataItems(IWexvisDataItem* parent) : parentLink_(parent) {
  IWexvisDataItems* parentList = parent ? parent->OwningList() : nullptr;
  if (parentList) ownerProvider_ = parentList->OwningProvider();
}

void TWexvisBaseDataItems::AfterConstruction() {
  if (parentLink_) {
    // A parent of the framework's own item class receives the list through an extension and owns
    // it from then on. That happens here and not in the constructor because attaching hands out
    // this list as an object, which must be complete.
    if (auto* parentObject = dynamic_cast<TWexvisBaseDataItem*>(parentLink_)) {
      // The extension holds this list as long as the parent lives; a counted reference
      // back to the parent would keep both alive forever.
      parentExtension_ =
          TAggregatedPersistentEx::CreateExtension<TWexvisBaseDataItemSubItems>(parentObject, this);
    } else {
      // A parent implemented some other way gets no extension. If its list holds transient items,
      // this list keeps the parent alive with a counted reference, since nothing else might.
      IWexvisDataItems* parentList = parentLink_->OwningList();
      if (parentList && parentList->HoldsTransientItems()) parentReference_ = TIntf<IWexvisDataItem>(parentLink_);
    }
  }
  TExtensibleInterfacedPersistent::AfterConstruction();
}

TWexvisBaseDataItems::~TWexvisBaseDataItems() = default;

bool TWexvisBaseDataItems::OwnInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataItems::IID) return Hand(static_cast<IWexvisDataItems*>(this), obj);
  if (iid == IWexvisDataItemsIDLookup::IID) return Hand(static_cast<IWexvisDataItemsIDLookup*>(this), obj);
  return TExtensibleInterfacedPersistent::OwnInterface(iid, obj);
}

void TWexvisBaseDataItems::IndexError(int index) {
  throw EWexvisDataItems(fw::Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
}

// Walks a path of IDs separated by / or \. For "A/B" the item A is looked up here, its sub-items
// become the current list, and B found there is the result. The last of several equal IDs wins, as
// the scan runs from the end. An empty path, or one that ends in "..", gives none.
TIntf<IWexvisDataItem> TWexvisBaseDataItems::ItemByPath(const UnicodeString& path) {
  TIntf<IWexvisDataItems> list(static_cast<IWexvisDataItems*>(this));
  UnicodeString rest = path;
  while (list && !rest.empty()) {
    std::size_t sep = rest.find_first_of(u"/\\");
    UnicodeString segment = rest.substr(0, sep);
    rest = sep == UnicodeString::npos ? UnicodeString() : rest.substr(sep + 1);
    if (segment == u"..") {
      // From the sub-items of a parent this returns to the list that holds the parent, so "A/../B"
      // finds B beside A. Going up from a root list ends the search without result.
      TIntf<IWexvisDataItem> parent = list->ParentItem();
      if (!parent) return {};
      list = TIntf<IWexvisDataItems>(parent->OwningList());
      continue;
    }
    // An empty segment, such as the one before a leading separator, jumps to the provider's top
    // list when the walk is below the root. In a root list it is compared like an ordinary ID.
    if (segment.empty() && list->ParentItem()) {
      TIntf<IWexvisDataProvider> provider = list->OwningProvider();
      list = provider ? provider->TopLevelItems() : TIntf<IWexvisDataItems>();
      continue;
    }
    TIntf<IWexvisDataItem> match;
    for (int i = list->ItemTotal() - 1; i >= 0 && !match; --i) {
      TIntf<IWexvisDataItem> item = list->ItemAt(i);
      if (item && fw::os::CompareText(item->ReadID(), segment, true) == 0) match = item;
    }
    // As the current list stays the same, "X/A" gives A when X does not exist: a result does not
    // prove that each segment matched.
    if (!match) continue;  // an unknown segment is skipped
    if (rest.empty()) return match;
    // Becomes none for an item without sub-items, which ends the loop although segments are left.
    list = Supports<IWexvisDataItems>(match);
  }
  return {};
}

// Follows positions instead of IDs, counted from 0: {2, 0} is the first sub-item of the third
// item. An empty vector gives none, and a position outside a list is left to ItemAt, which for
// TWexvisDataItemsList raises an error.
TIntf<IWexvisDataItem> TWexvisBaseDataItems::ItemByIndexPath(const std::vector<int>& indexes) {
  TIntf<IWexvisDataItems> list(static_cast<IWexvisDataItems*>(this));
  TIntf<IWexvisDataItem> item;
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    // An item in the middle of the path without sub-items ends the walk without result.
    if (!list) return {};
    item = list->ItemAt(indexes[k]);
    list = Supports<IWexvisDataItems>(item);
  }
  return item;
}

// Tries the ID as a path from this list first and searches deeper only if asked to. A match in
// this list therefore comes before one further down; below it, the branches are searched from the
// last item to the first, each completely before the next.
TIntf<IWexvisDataItem> TWexvisBaseDataItems::FindItemByID(const UnicodeString& id, bool recursive) {
  TIntf<IWexvisDataItem> found = ItemByPath(id);
  if (found || !recursive) return found;
  for (int i = ItemTotal() - 1; i >= 0; --i) {
    auto sub = Supports<IWexvisDataItemsIDLookup>(ItemAt(i));
    if (!sub) continue;
    found = sub->FindItemByID(id, true);
    if (found) return found;
  }
  return {};
}

// Lists and items call each other here, so one call on a root list reaches the extensions of the
// whole tree.
void TWexvisBaseDataItems::ForgetContext(IWexvisDataContext* context) {
  for (std::size_t i = 0; i < Extensions().size(); ++i)
    if (auto* ext = dynamic_cast<TWexvisDataItemsAggregatedObject*>(Extensions()[i])) ext->ForgetContext(context);
  for (int i = 0; i < ItemTotal(); ++i) ItemAt(i)->ForgetContext(context);
}

// Takes an item out of the list before deleting it, so that a destructor looking at the list does
// not meet an item half destroyed. References still out do not stop this, unlike in DropItemAt.
TWexvisDataItemsList::~TWexvisDataItemsList() {
  while (!itemObjects_.empty()) {
    TWexvisBaseDataItem* item = itemObjects_.back();
    itemObjects_.pop_back();
    ItemsMoved();
    delete item;
  }
}

// The reference returned passes through the item's AddRef, which pushes and pops a context on the
// provider. Loops that only need the object use ItemObject for that reason.
TIntf<IWexvisDataItem> TWexvisDataItemsList::ItemAt(int index) {
  if (index < 0 || index >= ItemTotal()) IndexError(index);
  return TIntf<IWexvisDataItem>(itemObjects_[std::size_t(index)]);
}

// Makes the list the owner of the item, without a check for duplicates and without telling the
// provider; AppendItem adds both.
void TWexvisDataItemsList::StoreItem(TWexvisBaseDataItem* item) {
  itemObjects_.push_back(item);
  ItemsMoved();
}

void TWexvisDataItemsList::DropItemAt(int index) {
  if (index < 0 || index >= ItemTotal()) IndexError(index);
  TWexvisBaseDataItem* item = itemObjects_[std::size_t(index)];
  item->BeforeDestruction();  // one still referenced stays in the list
  itemObjects_.erase(itemObjects_.begin() + index);
  ItemsMoved();
  delete item;
}

// Empties the list and hands the items over undeleted. They are the caller's now: RestoreItems
// puts them back, FreeTakenItem deletes one of them.
std::vector<TWexvisBaseDataItem*> TWexvisDataItemsList::TakeItems() {
  std::vector<TWexvisBaseDataItem*> taken;
  taken.swap(itemObjects_);
  ItemsMoved();
  return taken;
}

// Items that entered the list since TakeItems are deleted first, then the given ones return in
// their old order. Deleting goes through DropItemAt, so it raises an error if one of the newer
// items is still referenced.
void TWexvisDataItemsList::RestoreItems(std::vector<TWexvisBaseDataItem*> items) {
  while (!itemObjects_.empty()) DropItemAt(ItemTotal() - 1);
  itemObjects_ = std::move(items);
  ItemsMoved();
}

void TWexvisDataItemsList::FreeTakenItem(TWexvisBaseDataItem* item) {
  item->BeforeDestruction();
  delete item;
}

// The new index is the place the item has afterwards, counted without it. In A, B, C, D moving 0
// to 2 gives B, C, A, D, and moving 3 to 1 gives A, D, B, C. Both indexes are checked before the
// list is touched.
void TWexvisDataItemsList::ShiftItem(int oldIndex, int newIndex) {
  if (oldIndex < 0 || oldIndex >= ItemTotal()) IndexError(oldIndex);
  if (newIndex < 0 || newIndex >= ItemTotal()) IndexError(newIndex);
  TWexvisBaseDataItem* item = itemObjects_[std::size_t(oldIndex)];
  itemObjects_.erase(itemObjects_.begin() + oldIndex);
  itemObjects_.insert(itemObjects_.begin() + newIndex, item);
  ItemsMoved();
}

namespace detail_provider {

// An ID of ASCII letters and digits only: one path segment, and for such IDs the
// case-insensitive comparison of the user's locale is the ASCII one.
bool PlainID(const UnicodeString& id) {
  // An empty ID is not plain, so one item with an empty ID is enough to have its list scanned
  // instead of indexed.
  if (id.empty()) return false;
  for (char16_t c : id)
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return false;
  return true;
}

// Makes the key under which IDs differing only in case meet: "ab12" and "AB12" both become "AB12".
// Characters other than a to z stay as they are, which is enough for IDs that passed PlainID.
UnicodeString FoldID(const UnicodeString& id) {
  UnicodeString key(id);
  for (char16_t& c : key)
    if (c >= u'a' && c <= u'z') c = char16_t(c - (u'a' - u'A'));
  return key;
}

}  // namespace detail_provider

// The index holds positions and IDs, so it is outdated both when items of this list moved and when
// an ID changed anywhere.
bool TWexvisDataItemsList::IDIndexCurrent() const {
  return indexedItemsStamp_ == itemsStamp_ && indexedIDGeneration_ == TWexvisBaseDataItem::IDGeneration();
}

void TWexvisDataItemsList::BuildIDIndex() {
  idIndex_.clear();
  // The stamps are taken before the IDs are read: a change that happens during the build leaves
  // the index marked as old. They also stand for a list that turns out unusable, so it is not
  // examined again on each search but only after the next change.
  indexedItemsStamp_ = itemsStamp_;
  indexedIDGeneration_ = TWexvisBaseDataItem::IDGeneration();
  idIndexUsable_ = true;
  for (std::size_t i = 0; i < itemObjects_.size(); ++i) {
    const UnicodeString id = itemObjects_[i]->ReadID();
    if (!detail_provider::PlainID(id)) {
      // A path-like or non-ASCII ID compares by the locale's rules: such a list is scanned.
      idIndexUsable_ = false;
      idIndex_.clear();
      return;
    }
    idIndex_[detail_provider::FoldID(id)] = int(i);  // the last one wins, as in the scan from the end
  }
}

// Answers a flat search for a plain ID from the index and leaves other searches to the base class.
// Both ways must give the same item, hence the folding of case and the rule that the last of equal
// IDs wins.
TIntf<IWexvisDataItem> TWexvisDataItemsList::FindItemByID(const UnicodeString& id, bool recursive) {
  if (!recursive && detail_provider::PlainID(id)) {
    if (!IDIndexCurrent()) BuildIDIndex();
    if (idIndexUsable_) {
      const auto it = idIndex_.find(detail_provider::FoldID(id));
      // No scan is needed here: a usable index covers each item of the list, so an ID that is
      // absent from it is absent from the list.
      if (it == idIndex_.end()) return {};
      TIntf<IWexvisDataItem> item(itemObjects_[std::size_t(it->second)]);
      // The item is asked for its ID again, because ReadID may give something else than at the
      // time of the build without IDsChanged having been called. The stamp set below makes the
      // next search build the index anew.
      if (detail_provider::FoldID(item->ReadID()) == it->first) return item;
      indexedItemsStamp_ = UINT64_MAX;  // an ID changed behind the index: scan this time
    }
  }
  return TWexvisBaseDataItems::FindItemByID(id, recursive);
}

int TWexvisDataItemsList::IndexOfObject(const TWexvisBaseDataItem* item) const {
  for (int i = int(itemObjects_.size()) - 1; i >= 0; --i)
    if (itemObjects_[std::size_t(i)] == item) return i;
  return -1;
}

TWexvisBaseDataItems* TWexvisDataItemsListExtension::List() const {
  auto* list = dynamic_cast<TWexvisBaseDataItems*>(ExtendedObject());
  if (!list) throw fw::EInvalidCast(u"Ungültige Typumwandlung");
  return list;
}

bool TWexvisBaseDataItemsManagement::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataItemsEditing::IID) return Hand(static_cast<IWexvisDataItemsEditing*>(this), obj);
  return false;
}

// Narrower than List: the management works on stored item objects, which only TWexvisDataItemsList
// has. Attached to another kind of list, it raises an error at the first use.
TWexvisDataItemsList& TWexvisBaseDataItemsListManagement::OwnList() const {
  auto* list = dynamic_cast<TWexvisDataItemsList*>(ExtendedObject());
  if (!list) throw fw::EInvalidCast(u"Ungültige Typumwandlung");
  return *list;
}

namespace {
void Notify(IWexvisDataItems* list, bool changed, std::uint8_t reason, IInterface* source) {
  // A list that belongs to no provider has nobody to tell.
  TIntf<IWexvisDataProvider> provider = list->OwningProvider();
  if (!provider) return;
  if (changed)
    provider->NotifyChanged(reason, source);
  else
    provider->NotifyChanging(reason, source);
}
}  // namespace

TIntf<IWexvisDataItem> TWexvisBaseDataItemsListManagement::AppendItem(IWexvisDataItem* item) {
  TWexvisDataItemsList& list = OwnList();
  // An item is bound to its list when it is made. One of another list, or one that is not the
  // framework's own object, is refused before anything is announced.
  auto* object = dynamic_cast<TWexvisBaseDataItem*>(item);
  if (!object || object->OwningList() != static_cast<IWexvisDataItems*>(&list))
    throw EWexvisDataItems(u"The item was not made for this list");
  // An item that is already stored is returned as it is, so the list does not own it twice and no
  // second notification goes out.
  if (list.IndexOfObject(object) >= 0) return TIntf<IWexvisDataItem>(item);
  // Before the change the source is the list, as the item is not part of it yet; afterwards the
  // source is the new item.
  Notify(&list, false, crItemAdded, static_cast<IWexvisDataItems*>(&list));
  list.StoreItem(object);
  Notify(&list, true, crItemAdded, item);
  return TIntf<IWexvisDataItem>(item);
}

// Sends one pair of notifications for the whole list instead of one per item, and does not ask
// CanDelete. Items are dropped from the end, which spares moving the rest; one still referenced
// raises an error with the earlier ones in place.
void TWexvisBaseDataItemsListManagement::RemoveAll() {
  TWexvisDataItemsList& list = OwnList();
  Notify(&list, false, crListChanged, static_cast<IWexvisDataItems*>(&list));
  while (list.ItemTotal() > 0) list.DropItemAt(list.ItemTotal() - 1);
  Notify(&list, true, crListChanged, static_cast<IWexvisDataItems*>(&list));
}

void TWexvisBaseDataItemsListManagement::RemoveAt(int index) {
  TWexvisDataItemsList& list = OwnList();
  TIntf<IWexvisDataItem> item = list.ItemAt(index);
  if (!item->CanDelete()) throw EWexvisDataItems(u"Item cannot be deleted");
  Notify(&list, false, crItemDeleted, item.Get());
  // The reference has to be gone before DropItemAt, which refuses to delete an item that is still
  // counted. After the deletion there is no item left to name, so the second notification carries
  // null.
  item.Reset();
  list.DropItemAt(index);
  Notify(&list, true, crItemDeleted, nullptr);
}

// Deletes the item the caller holds and clears the caller's reference with it. If CanDelete
// refuses, the error comes before the reference is cleared, so the caller still has the item.
void TWexvisBaseDataItemsListManagement::RemoveGivenItem(TIntf<IWexvisDataItem>& item) {
  if (!item) return;
  if (!item->CanDelete()) throw EWexvisDataItems(u"Item cannot be deleted");
  TWexvisDataItemsList& list = OwnList();
  auto* object = dynamic_cast<TWexvisBaseDataItem*>(item.Get());
  // The caller's reference is given up first so that the count read next shows whether somebody
  // else still holds the item; in that case it stays in the list.
  item.Reset();
  // Only an item of this very list is freed here; nothing else belongs to it.
  if (!object || object->RefCount() != 0 || list.IndexOfObject(object) < 0) return;
  // During the notification listeners take and drop references. The pin keeps the count above zero
  // meanwhile, so the last of them does not delete the item, and it is taken off again because
  // DropItemAt demands a count of zero.
  object->PinReference();
  {
    TIntf<IWexvisDataItem> fresh(static_cast<IWexvisDataItem*>(object));
    Notify(&list, false, crItemDeleted, fresh.Get());
  }
  object->UnpinReference();
  // The position is looked up after the listeners have run, as they may have moved items.
  list.DropItemAt(list.IndexOfObject(object));
  Notify(&list, true, crItemDeleted, nullptr);
}

bool TWexvisBaseDataItemsImagesImpl::GetInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataItemsImageLists::IID) return Hand(static_cast<IWexvisDataItemsImageLists*>(this), obj);
  return false;
}

void TWexvisCustomDataItemsImages::Replace(fw::TCustomImageList*& field, fw::TCustomImageList* value) {
  if (field == value) return;
  // The address of the field tells which of the three lists is meant: 0 images_, 1 hotImages_, 2
  // the remaining one, in the order of kImageListProps. A name waiting to be resolved is dropped,
  // because the list given now replaces it.
  pending_[&field == &images_ ? 0 : &field == &hotImages_ ? 1 : 2].clear();
  IWexvisDataItems* list = DataItems();
  Notify(list, false, crListChanged, list);
  field = value;
  Notify(list, true, crListChanged, list);
}

// ---- contexts

bool TWexvisBaseDataContexts::OwnInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataContextList::IID) return Hand(static_cast<IWexvisDataContextList*>(this), obj);
  return TExtensibleInterfacedPersistent::OwnInterface(iid, obj);
}

void TWexvisBaseDataContexts::Notify(bool changed, std::uint8_t reason, IInterface* source) {
  if (!listProvider_) return;
  if (changed)
    listProvider_->NotifyChanged(reason, source);
  else
    listProvider_->NotifyChanging(reason, source);
}

// Resolves the first segment here and passes the rest on. ".." goes to the list that holds the
// ancestor context and gives none in a root list; an empty segment in a list with an ancestor
// starts again at the provider's own contexts. Names are compared without regard to case, from the
// last to the first.
TIntf<IWexvisDataContext> TWexvisBaseDataContexts::ContextByPath(const UnicodeString& path) {
  std::size_t sep = path.find_first_of(u"/\\");
  UnicodeString segment = path.substr(0, sep);
  UnicodeString rest = sep == UnicodeString::npos ? UnicodeString() : path.substr(sep + 1);
  if (segment == u"..") {
    if (!listAncestor_) return {};
    TIntf<IWexvisDataContextList> up = listAncestor_->OwningContexts();
    return up ? up->ContextByPath(rest) : TIntf<IWexvisDataContext>();
  }
  if (segment.empty() && listAncestor_) {
    auto rootContexts = Supports<IWexvisDataContextList>(listProvider_);
    return rootContexts ? rootContexts->ContextByPath(rest) : TIntf<IWexvisDataContext>();
  }
  for (int i = ContextCount() - 1; i >= 0; --i) {
    TIntf<IWexvisDataContext> context = ContextAt(i);
    if (!context || fw::os::CompareText(context->ContextName(), segment, true) != 0) continue;
    if (rest.empty()) return context;
    // The rest goes to the list that holds the match; every step shortens the path.
    TIntf<IWexvisDataContextList> holder = context->OwningContexts();
    return holder ? holder->ContextByPath(rest) : TIntf<IWexvisDataContext>();
  }
  return {};
}

int TWexvisBaseDataContexts::IndexOfContext(IWexvisDataContext* context) {
  for (int i = ContextCount() - 1; i >= 0; --i)
    if (ContextAt(i).Get() == context) return i;
  return -1;
}

// The references go while the base part with members_ still exists: a context that dies now takes
// itself out of members_ through its list pointer.
TWexvisDataContexts::~TWexvisDataContexts() { contextRefs_.clear(); }

void TWexvisBaseDataContexts::AfterConstruction() {
  // The extension is made after the constructor has finished because it receives the list as a
  // complete object. A class without a factory raises an error and the list is not finished.
  if (extensionClass_) {
    if (!extensionClass_->NewExtension) throw EWexvisException(u"Invalid class type");
    extensionClass_->NewExtension(this);  // attaches itself; the list owns it
  }
  TExtensibleInterfacedPersistent::AfterConstruction();
}

TWexvisBaseDataContexts::~TWexvisBaseDataContexts() {
  // Contexts may outlive their list through references held elsewhere. Clearing their list pointer
  // keeps OwningContexts and their destructor from reaching into a list that is gone.
  for (TWexvisBaseDataContext* context : members_) context->owningContexts_ = nullptr;
}

TIntf<IWexvisDataContext> TWexvisDataContexts::ContextAt(int index) {
  if (index < 0 || index >= ContextCount())
    throw EWexvisDataContexts(fw::Format(u"Listenindex überschreitet das Maximum (%d)", {index}));
  return contextRefs_[std::size_t(index)];
}

void TWexvisDataContexts::AddContext(IWexvisDataContext* context) {
  // The name is looked up the way ContextByPath reads it, so "Main" and "main" collide. Adding a
  // context that is already in the list does nothing, while another one of the same name raises an
  // error; both are settled before the first notification.
  TIntf<IWexvisDataContext> match = ContextByPath(context->ContextName());
  if (match) {
    if (match.Get() == context) return;
    throw EWexvisDataContexts(u"A context with that name already exists");
  }
  Notify(false, crContextAdded, AncestorContext().Get());
  contextRefs_.emplace_back(context);
  Notify(true, crContextAdded, context);
}

// An index outside the list and a context that may not be deleted are passed over silently, where
// ContextAt raises an error.
void TWexvisDataContexts::DeleteContextAt(int index) {
  if (index < 0 || index >= ContextCount()) return;
  TIntf<IWexvisDataContext> context = contextRefs_[std::size_t(index)];
  if (!context->CanDelete()) return;
  // The ancestor is found beforehand because dropping the reference below may destroy the context.
  // It becomes the source of the second notification, when the deleted context can no longer be
  // named.
  TIntf<IWexvisDataContextList> holder = context->OwningContexts();
  TIntf<IWexvisDataContext> ancestor = holder ? holder->AncestorContext() : TIntf<IWexvisDataContext>();
  Notify(false, crContextDeleted, context.Get());
  contextRefs_.erase(contextRefs_.begin() + index);
  context.Reset();
  Notify(true, crContextDeleted, ancestor.Get());
}

void TWexvisDataContexts::RemoveContext(IWexvisDataContext* context) {
  int index = IndexOfContext(context);
  if (index >= 0) DeleteContextAt(index);
}

// Empties the list without notifications and without asking CanDelete, unlike DeleteContextAt.
void TWexvisDataContexts::ClearContexts() { contextRefs_.clear(); }

// Puts the given contexts first and keeps the rest in their old order behind them: A, B, C
// arranged with C, A becomes C, A, B. The check works on a local map, so when a given context is
// unknown or named twice the list stays unchanged. The provider is not told.
void TWexvisDataContexts::ArrangeContexts(const std::vector<TIntf<IWexvisDataContext>>& first) {
  std::unordered_map<IWexvisDataContext*, bool> placed;
  for (const TIntf<IWexvisDataContext>& c : contextRefs_) placed.emplace(c.Get(), false);
  for (const TIntf<IWexvisDataContext>& c : first) {
    auto at = placed.find(c.Get());
    if (at == placed.end() || at->second) return;  // not one of the list's, or twice
    at->second = true;
  }
  std::vector<TIntf<IWexvisDataContext>> arranged(first);
  for (const TIntf<IWexvisDataContext>& c : contextRefs_)
    if (!placed[c.Get()]) arranged.push_back(c);
  contextRefs_ = std::move(arranged);
}

// A context cannot exist without a list, and the list knows it through members_ from now on,
// before AddContext makes it visible. The name is only remembered here and applied in
// AfterConstruction.
TWexvisBaseDataContext::TWexvisBaseDataContext(TWexvisBaseDataContexts* list, const UnicodeString& name)
    : owningContexts_(list), initialName_(name) {
  if (!list) throw EWexvisDataContexts(u"Cannot create a context without a context list owner");
  list->members_.push_back(this);
}

TWexvisBaseDataContext::~TWexvisBaseDataContext() {
  // The pointer is null when the list went first; there is no entry to take out then.
  if (!owningContexts_) return;
  auto& members = owningContexts_->members_;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i] == this) {
      members.erase(members.begin() + std::ptrdiff_t(i));
      break;
    }
  }
}

void TWexvisBaseDataContext::AfterConstruction() {
  // Applied after the constructor because ApplyName calls virtual methods such as ContextName,
  // which inside a base constructor would not reach the descendant. A name already taken in the
  // list raises an error here.
  ApplyName(initialName_);
  initialName_.clear();
  TExtensibleInterfacedPersistent::AfterConstruction();
}

bool TWexvisBaseDataContext::OwnInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataContext::IID) return Hand(static_cast<IWexvisDataContext*>(this), obj);
  return TExtensibleInterfacedPersistent::OwnInterface(iid, obj);
}

TIntf<IWexvisDataContextList> TWexvisBaseDataContext::OwningContexts() {
  return TIntf<IWexvisDataContextList>(owningContexts_);
}

void TWexvisBaseDataContext::ApplyName(const UnicodeString& name) {
  if (name == ContextName()) return;
  if (owningContexts_) {
    TIntf<IWexvisDataContext> match = owningContexts_->ContextByPath(name);
    // Finding this very context is no conflict, which allows a change of case only: renaming
    // "main" to "Main" finds itself and goes through.
    if (match && match.Get() != static_cast<IWexvisDataContext*>(this))
      throw EWexvisDataContexts(u"A context with that name already exists");
  }
  StoreName(name);
}

bool TWexvisManagedDataContext::OwnInterface(const TGUID& iid, void** obj) {
  if (iid == IWexvisDataContextRenaming::IID) return Hand(static_cast<IWexvisDataContextRenaming*>(this), obj);
  return TWexvisDataContext::OwnInterface(iid, obj);
}

// ---- helpers

bool FindListInterface(IWexvisDataItem* item, const TGUID& iid, TIntf<IInterface>& out) {
  // Asks the list that holds the item first and then the lists further up, so the nearest list
  // offering the interface decides for the items below it. The result is cleared at the start and
  // stays empty when the answer is false.
  out.Reset();
  TIntf<IWexvisDataItem> current(item);
  while (current) {
    IWexvisDataItems* list = current->OwningList();
    if (!list) return false;
    void* obj = nullptr;
    if (list->QueryInterface(iid, &obj) == kSOk) {
      out = TIntf<IInterface>::Adopt(static_cast<IInterface*>(obj));
      return true;
    }
    current = list->ParentItem();
  }
  return false;
}

bool FindItemsPainter(IWexvisDataItem* item, TIntf<IWexvisDataItemsPainter>& painter) {
  painter.Reset();
  TIntf<IInterface> found;
  if (!FindListInterface(item, IWexvisDataItemsPainter::IID, found)) return false;
  // The query handed out an IWexvisDataItemsPainter; keep that reference.
  painter = TIntf<IWexvisDataItemsPainter>(static_cast<IWexvisDataItemsPainter*>(found.Get()));
  return true;
}

// Pushes both or neither: when the context cannot be pushed, the consumer is taken off again
// before the error goes on, so the caller has nothing to pop.
void PushConsumerAndContext(IWexvisDataProvider* provider, IWexvisDataConsumer* consumer,
                            IWexvisDataContext* context) {
  provider->PushConsumer(consumer);
  try {
    provider->PushContext(context);
  } catch (...) {
    provider->PopConsumer();
    throw;
  }
}

// The consumer is remembered before it is popped, so that a failing PopContext can put it back and
// leave both stacks as deep as they were.
void PopConsumerAndContext(IWexvisDataProvider* provider) {
  TIntf<IWexvisDataConsumer> consumer = provider->TopConsumer();
  provider->PopConsumer();
  try {
    provider->PopContext();
  } catch (...) {
    provider->PushConsumer(consumer.Get());
    throw;
  }
}

// The consumer on top of the provider's stack decides first. Its verdict stands unless it is
// vUndecided or vUnknown; then the item's own visibility counts, if it offers one. The same item
// can thus be visible to one consumer and hidden from another. Null gives vUnknown.
TWexvisVisibility ItemVisibility(IWexvisDataItem* item) {
  if (!item) return vUnknown;
  TWexvisVisibility result = vUnknown;
  IWexvisDataItems* list = item->OwningList();
  TIntf<IWexvisDataProvider> provider = list ? list->OwningProvider() : TIntf<IWexvisDataProvider>();
  if (provider) {
    TIntf<IWexvisDataConsumer> consumer = provider->TopConsumer();
    if (auto verdict = Supports<IWexvisDataConsumerVisibility>(consumer)) result = verdict->ItemVerdict(item);
  }
  if (result == vUndecided || result == vUnknown) {
    if (auto own = Supports<IWexvisDataItemVisibility>(static_cast<IInterface*>(item))) result = own->OwnVisibility();
  }
  return result;
}

}  // namespace wexvis

// ---- streaming and registration

namespace wexvis {

namespace {

const UnicodeString kClassNameProp = u"ClassName";

// Property names of nested objects are written without the outer object's path; the
// path comes back also when writing fails.
class PathScope {
 public:
  explicit PathScope(fw::TWriter& writer) : writer_(writer), saved_(THackWriter::GetPropPath(writer)) {
    THackWriter::SetPropPath(writer_, UnicodeString());
  }
  ~PathScope() { THackWriter::SetPropPath(writer_, saved_); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  fw::TWriter& writer_;
  UnicodeString saved_;
};

// Holds the object's count up while it is read, so that references handed out meanwhile
// cannot destroy it.
class PinScope {
 public:
  explicit PinScope(TExtensibleInterfacedPersistent* object) : object_(object) { object_->PinReference(); }
  ~PinScope() { object_->UnpinReference(); }
  PinScope(const PinScope&) = delete;
  PinScope& operator=(const PinScope&) = delete;

 private:
  TExtensibleInterfacedPersistent* object_;
};

[[noreturn]] void ReadError(const char16_t* message) { throw fw::EReadError(message); }

// The class named after "ClassName" at the start of an entry, which must be one of the
// framework's own classes descending from root.
const TWexvisClass* ReadEntryClass(fw::TReader& reader, const TWexvisClass* root) {
  if (fw::os::CompareText(reader.ReadPropName(), kClassNameProp, true) != 0) ReadError(u"Missing ClassName property");
  const fw::TPersistentClass* cls = fw::FindClass(reader.ReadString());
  // The check against root also carries the cast below: descriptors that descend from the
  // framework's roots are TWexvisClass objects, other registered classes need not be.
  if (!fw::InheritsFrom(cls, root)) ReadError(u"Invalid class type");
  return static_cast<const TWexvisClass*>(cls);
}

// Whether the class is the one the registry gives for its name. Every item of a list is
// asked about, mostly of one class: the last answer stands while the registry is unchanged.
bool Registered(const TWexvisClass* cls) {
  // Null is answered before the cache is looked at, so it cannot match the initial empty entry.
  // The cache belongs to the thread, which spares a lock, and the generation number outdates it
  // when a class is registered or removed.
  if (!cls) return false;
  thread_local const TWexvisClass* lastClass = nullptr;
  thread_local std::uint64_t lastGeneration = 0;
  thread_local bool lastAnswer = false;
  const std::uint64_t generation = fw::ClassRegistryGeneration();
  if (cls != lastClass || generation != lastGeneration) {
    lastAnswer = fw::GetClass(cls->Name) == cls;
    lastClass = cls;
    lastGeneration = generation;
  }
  return lastAnswer;
}

// Whether two streamed classes are written under the same name.
bool SameClassName(const TWexvisClass* a, const TWexvisClass* b) {
  return a == b || UnicodeString(a->Name) == UnicodeString(b->Name);
}

int ReadIntProperty(fw::TReader& reader) {
  fw::Int64 v = reader.ReadInteger();
  // The stream holds 64-bit integers. A value that does not fit into 32 bits, such as 2147483648,
  // raises an error instead of being cut to a wrong number.
  if (v < INT32_MIN || v > INT32_MAX) ReadError(u"Ungültiger Eigenschaftswert");
  return int(v);
}

// Factories for extensions named in a stream. The stream may name an extension of the wrong kind,
// for example a list extension inside an item, so the type of the extended object is checked
// before the extension is made and attached.
template <class T>
TAggregatedPersistentEx* NewItemExtension(TExtensibleInterfacedPersistent* extended) {
  auto* item = dynamic_cast<TWexvisBaseDataItem*>(extended);
  if (!item) ReadError(u"Invalid class type");
  return TAggregatedPersistentEx::CreateExtension<T>(item);
}
template <class T>
TAggregatedPersistentEx* NewListExtension(TExtensibleInterfacedPersistent* extended) {
  if (!dynamic_cast<TWexvisBaseDataItems*>(extended)) ReadError(u"Invalid class type");
  return TAggregatedPersistentEx::CreateExtension<T>(extended);
}

// The descriptors form the inheritance tree that InheritsFrom walks, with the factories behind the
// name and parent: extension, item, list, in this order. A class without the factory that fits can
// serve as a base, but an entry naming it fails with a read error.
const TWexvisClass kExtensibleClass{{u"TExtensibleInterfacedPersistent", nullptr}};
const TWexvisClass kAggregatedExClass{{u"TAggregatedPersistentEx", nullptr}};
const TWexvisClass kItemExtensionClass{{u"TWexvisDataItemAggregatedObject", &kAggregatedExClass}};
const TWexvisClass kListExtensionClass{{u"TWexvisDataItemsAggregatedObject", &kAggregatedExClass}};
const TWexvisClass kBaseItemClass{{u"TWexvisBaseDataItem", &kExtensibleClass},
                                  nullptr,
                                  [](IWexvisDataItems* list) -> TWexvisBaseDataItem* {
                                    return TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(list);
                                  }};
const TWexvisClass kBaseItemsClass{{u"TWexvisBaseDataItems", &kExtensibleClass}};
const TWexvisClass kItemsListClass{{u"TWexvisDataItemsList", &kBaseItemsClass},
                                   nullptr,
                                   nullptr,
                                   [](IWexvisDataItem* parent) -> TWexvisBaseDataItems* {
                                     return TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(parent);
                                   }};
const TWexvisClass kBaseTextClass{{u"TWexvisBaseDataItemTextImpl", &kItemExtensionClass}};
const TWexvisClass kTextClass{{u"TWexvisDataItemTextImpl", &kBaseTextClass},
                              &NewItemExtension<TWexvisDataItemTextImpl>};
const TWexvisClass kContextTextClass{{u"TWexvisDataItemContextTextImpl", &kTextClass},
                                     &NewItemExtension<TWexvisDataItemContextTextImpl>};
const TWexvisClass kBlockableTextClass{{u"TWexvisDataItemBlockableTextImpl", &kContextTextClass},
                                       &NewItemExtension<TWexvisDataItemBlockableTextImpl>};
const TWexvisClass kBaseImageClass{{u"TWexvisBaseDataItemImageImpl", &kItemExtensionClass}};
const TWexvisClass kImageClass{{u"TWexvisDataItemImageImpl", &kBaseImageClass},
                               &NewItemExtension<TWexvisDataItemImageImpl>};
const TWexvisClass kBaseManagementClass{{u"TWexvisBaseDataItemsManagement", &kListExtensionClass}};
const TWexvisClass kListManagementClass{{u"TWexvisBaseDataItemsListManagement", &kBaseManagementClass},
                                        &NewListExtension<TWexvisBaseDataItemsListManagement>};
const TWexvisClass kBaseImagesClass{{u"TWexvisBaseDataItemsImagesImpl", &kListExtensionClass}};
const TWexvisClass kImagesClass{{u"TWexvisCustomDataItemsImages", &kBaseImagesClass},
                                &NewListExtension<TWexvisCustomDataItemsImages>};
// Registered by name only: nothing in a stream makes them.
const TWexvisClass kContextsClass{{u"TWexvisDataContexts", &kExtensibleClass}};
const TWexvisClass kContextClass{{u"TWexvisDataContext", &kExtensibleClass}};
const TWexvisClass kManagedContextClass{{u"TWexvisManagedDataContext", &kContextClass}};
const TWexvisClass kFixedContextClass{{u"TWexvisFixedDataContext", &kContextClass}};

}  // namespace

const TWexvisClass* AggregatedPersistentExClass() { return &kAggregatedExClass; }
const TWexvisClass* BaseDataItemClass() { return &kBaseItemClass; }
const TWexvisClass* BaseDataItemsClass() { return &kBaseItemsClass; }

// ClassInfo is the key of streaming: its name is written as ClassName and its address is what the
// registry must return. A descendant that does not override it is written under the name of the
// class it inherits from and read back as that class.
const TWexvisClass* TWexvisBaseDataItem::ClassInfo() const { return &kBaseItemClass; }
const TWexvisClass* TWexvisDataItemsList::ClassInfo() const { return &kItemsListClass; }
const TWexvisClass* TWexvisDataItemTextImpl::ClassInfo() const { return &kTextClass; }
const TWexvisClass* TWexvisDataItemContextTextImpl::ClassInfo() const { return &kContextTextClass; }
const TWexvisClass* TWexvisDataItemBlockableTextImpl::ClassInfo() const { return &kBlockableTextClass; }
const TWexvisClass* TWexvisDataItemImageImpl::ClassInfo() const { return &kImageClass; }
const TWexvisClass* TWexvisBaseDataItemsListManagement::ClassInfo() const { return &kListManagementClass; }
const TWexvisClass* TWexvisCustomDataItemsImages::ClassInfo() const { return &kImagesClass; }

// Until this has run, Registered answers no for these classes, and writing leaves their items and
// extensions out without an error. The abstract bases are not registered, since no entry names
// them. WexvisDataProviderDone must take back the same list.
void WexvisDataProviderInit() {
  for (const TWexvisClass* c : {&kItemsListClass, &kImagesClass, &kListManagementClass, &kBaseItemClass, &kTextClass,
                                &kImageClass, &kContextTextClass, &kBlockableTextClass, &kContextsClass, &kContextClass,
                                &kManagedContextClass, &kFixedContextClass})
    fw::RegisterClass(c);
}

void WexvisDataProviderDone() {
  for (const TWexvisClass* c : {&kItemsListClass, &kImagesClass, &kListManagementClass, &kBaseItemClass, &kTextClass,
                                &kImageClass, &kContextTextClass, &kBlockableTextClass, &kContextsClass, &kContextClass,
                                &kManagedContextClass, &kFixedContextClass})
    fw::UnRegisterClass(c);
}

// -- comparing what is written

fw::TWriter& TStreamedComparison::Theirs() {
  if (!theirs_) {
    unused_ = std::make_unique<fw::TMemoryStream>();
    theirs_ = std::make_unique<fw::TWriter>(*unused_);
    theirs_->Root = writer_.RootAncestor;
  }
  return *theirs_;
}

// The general comparison: both objects are written to memory and the bytes compared, each against
// its own root so that references get the names valid there. Classes with plain values override it
// with a direct comparison, which gives the same answer without writing.
bool TAggregatedPersistent::StreamsAlike(TAggregatedPersistent& other, TStreamedComparison& how) {
  auto bytesOf = [](TAggregatedPersistent& object, fw::TComponent* root) {
    fw::TMemoryStream ms;
    fw::TWriter w(ms);
    w.Root = root;
    object.WriteProperties(w);
    return std::string(static_cast<const char*>(ms.Memory()), static_cast<std::size_t>(ms.GetSize()));
  };
  return bytesOf(*this, how.Own().Root) == bytesOf(other, how.Own().RootAncestor);
}

// -- extensible objects

bool TExtensibleInterfacedPersistent::CanStreamExtension(TAggregatedPersistentEx* extension) {
  return extension && Registered(extension->ClassInfo());
}

void TExtensibleInterfacedPersistent::WriteProperties(fw::TWriter& writer) { DefineProperties(writer); }

// Checks the name before reading, since the value of an unknown name must stay in the stream
// untouched. False lets the caller try another way or report the name.
bool TExtensibleInterfacedPersistent::ReadProperty(const UnicodeString& name, fw::TReader& reader) {
  if (!DefinesProperty(name)) return false;
  reader.ReadProperty(*this, name);
  return true;
}

void TExtensibleInterfacedPersistent::DefineProperties(fw::TFiler& filer) {
  fw::TPersistent::DefineProperties(filer);
  bool any = false;
  // Without an ancestor one extension that can be streamed is enough to write the property. With
  // an ancestor this is replaced by the comparison below: an object that has lost the extensions
  // its ancestor has still differs and writes an empty collection.
  for (TAggregatedPersistentEx* ext : extensions_) any = any || (ext && CanStreamExtension(ext));
  // Against an object of the ancestor (a consumer of a control the descendant inherits),
  // like every other value: written only when they differ from the ancestor's.
  auto* ancestor = dynamic_cast<TExtensibleInterfacedPersistent*>(filer.Ancestor);
  auto* writer = dynamic_cast<fw::TWriter*>(&filer);
  if (ancestor && writer) {
    TStreamedComparison how(*writer);
    try {
      any = !ExtensionsAlike(*ancestor, how);
    } catch (const fw::EWriteError&) {
      any = true;  // the write itself says what is wrong
    }
  }
  filer.DefineProperty(
      u"Extensions", [this](fw::TReader& r) { ReadExtensions(r); }, [this](fw::TWriter& w) { WriteExtensions(w); },
      any);
}

namespace {

// Collects the names an object defines, reading and writing nothing.
class TDefinedNames : public fw::TFiler {
 public:
  // Keeps a reference to the name, so the string must live as long as the filer, as it does in
  // DefinesProperty.
  explicit TDefinedNames(const UnicodeString& name) : name_(name) {}
  void DefineProperty(const UnicodeString& name, const TReaderProc&, const TWriterProc&, bool) override {
    found = found || fw::os::CompareText(name, name_, true) == 0;
  }
  void DefineBinaryProperty(const UnicodeString& name, const TStreamProc&, const TStreamProc&, bool) override {
    found = found || fw::os::CompareText(name, name_, true) == 0;
  }
  bool found = false;

 private:
  const UnicodeString& name_;
};

}  // namespace

// Runs DefineProperties with a filer that only compares names, so a property added there by a
// descendant is recognised without a second list of names to maintain.
bool TExtensibleInterfacedPersistent::DefinesProperty(const UnicodeString& name) {
  TDefinedNames names(name);
  DefineProperties(names);
  return names.found;
}

// Reads up to the end mark but leaves the mark itself to the caller. A name that nobody accepts
// raises an error, because the reader cannot tell what its value was meant for.
void TExtensibleInterfacedPersistent::ReadProperties(fw::TReader& reader) {
  while (!reader.EndOfList()) {
    UnicodeString name = reader.ReadPropName();
    if (!ReadProperty(name, reader)) throw fw::EReadError(u"Eigenschaft " + name + u" existiert nicht");
  }
}

void TExtensibleInterfacedPersistent::WriteExtensions(fw::TWriter& writer) {
  PathScope path(writer);
  // Each extension is written against the ancestor's extension of its class, so that it
  // can write a value it cleared that the ancestor's holds.
  auto* const ancestor = dynamic_cast<TExtensibleInterfacedPersistent*>(writer.Ancestor);
  fw::TPersistent* const savedAncestor = writer.Ancestor;
  writer.WriteCollectionBegin();
  // Loops over a copy, so that an extension attached or removed while another is being written
  // does not invalidate the loop.
  for (TAggregatedPersistentEx* ext : std::vector<TAggregatedPersistentEx*>(extensions_)) {
    if (!ext || !CanStreamExtension(ext)) continue;
    writer.WriteListBegin();
    writer.WritePropName(kClassNameProp);
    writer.WriteString(ext->ClassInfo()->Name);
    TAggregatedPersistentEx* like = nullptr;
    if (ancestor)
      for (TAggregatedPersistentEx* e : ancestor->extensions_)
        if (e && e->ClassInfo() == ext->ClassInfo()) like = e;
    // Becomes null when the ancestor has no extension of this class; the extension then writes its
    // values as if there were no ancestor. The writer's own ancestor is put back after each
    // extension and also on an exception, as later properties are compared with it.
    writer.Ancestor = like;
    try {
      ext->WriteProperties(writer);
    } catch (...) {
      writer.Ancestor = savedAncestor;
      throw;
    }
    writer.Ancestor = savedAncestor;
    writer.WriteListEnd();
  }
  writer.WriteListEnd();
}

// Walks both lists side by side and steps over entries that would not be written. Text and Image
// on one side equal Text, an unregistered extension and Image on the other if the values agree,
// but Image before Text differs from Text before Image, since the stream would have another order.
bool TExtensibleInterfacedPersistent::ExtensionsAlike(TExtensibleInterfacedPersistent& other,
                                                      TStreamedComparison& how) {
  const std::vector<TAggregatedPersistentEx*>& theirs = other.extensions_;
  std::size_t j = 0;
  for (TAggregatedPersistentEx* ext : extensions_) {
    if (!ext || !CanStreamExtension(ext)) continue;
    while (j < theirs.size() && (!theirs[j] || !other.CanStreamExtension(theirs[j]))) ++j;
    if (j == theirs.size() || !SameClassName(ext->ClassInfo(), theirs[j]->ClassInfo()) ||
        !ext->StreamsAlike(*theirs[j], how))
      return false;
    ++j;
  }
  while (j < theirs.size() && (!theirs[j] || !other.CanStreamExtension(theirs[j]))) ++j;
  // Extensions left over on the other side make the two differ; trailing ones that cannot be
  // streamed were skipped just before.
  return j == theirs.size();
}

void TExtensibleInterfacedPersistent::ReadExtensions(fw::TReader& reader) {
  PinScope pin(this);
  if (reader.NextValue() != fw::TValueType::vaCollection) ReadError(u"Expected collection");
  reader.ReadCollectionBegin();
  while (!reader.EndOfList()) {
    reader.ReadListBegin();
    const TWexvisClass* cls = ReadEntryClass(reader, &kAggregatedExClass);
    TAggregatedPersistentEx* ext = nullptr;
    // An extension of the same class that already exists receives the values, for example one made
    // together with the object, so it is not doubled. Two entries of one class therefore end in
    // the same extension, the later value winning, and extensions the stream does not name stay as
    // they are.
    for (TAggregatedPersistentEx* e : extensions_)
      if (e && e->ClassInfo() == cls) ext = e;
    if (!ext) {
      if (!cls->NewExtension) ReadError(u"Invalid class type");
      ext = cls->NewExtension(this);
    }
    while (!reader.EndOfList()) {
      UnicodeString name = reader.ReadPropName();
      if (!ext->ReadProperty(name, reader)) throw fw::EReadError(u"Eigenschaft " + name + u" existiert nicht");
    }
    reader.ReadListEnd();
  }
  reader.ReadListEnd();
}

// -- items

void TWexvisBaseDataItem::WriteProperties(fw::TWriter& writer) {
  writer.WritePropName(u"ID");
  writer.WriteString(id_);
  DefineProperties(writer);
}

bool TWexvisBaseDataItem::ReadProperty(const UnicodeString& name, fw::TReader& reader) {
  if (fw::os::CompareText(name, u"ID", true) == 0) {
    id_ = reader.ReadString();
    // The ID is set without SetID here, so the index of the list has to be outdated by hand. The
    // item is already in its list while being read.
    IDsChanged();
    return true;
  }
  return TExtensibleInterfacedPersistent::ReadProperty(name, reader);
}

void TWexvisBaseDataItem::DefineProperties(fw::TFiler& filer) {
  TExtensibleInterfacedPersistent::DefineProperties(filer);
  auto* sub = FindExtension<TWexvisBaseDataItemSubItems>();
  auto* list = sub ? dynamic_cast<TWexvisBaseDataItems*>(sub->SubList().Get()) : nullptr;
  // Written only for a sub-list that has a class descriptor; without one there would be no
  // ClassName from which to make it again.
  filer.DefineProperty(
      u"SubItems", [this](fw::TReader& r) { ReadSubItems(r); }, [this](fw::TWriter& w) { WriteSubItems(w); },
      list && list->ClassInfo());
}

void TWexvisBaseDataItem::WriteSubItems(fw::TWriter& writer) {
  auto* sub = FindExtension<TWexvisBaseDataItemSubItems>();
  auto* list = sub ? dynamic_cast<TWexvisBaseDataItems*>(sub->SubList().Get()) : nullptr;
  if (!list || !list->ClassInfo()) return;
  PathScope path(writer);
  // The property is a collection with exactly one entry, the list itself, and ReadSubItems expects
  // just that. The first list end closes the entry, the second the collection.
  writer.WriteCollectionBegin();
  writer.WriteListBegin();
  writer.WritePropName(kClassNameProp);
  writer.WriteString(list->ClassInfo()->Name);
  list->WriteProperties(writer);
  writer.WriteListEnd();
  writer.WriteListEnd();
}

// The inexpensive tests come first, class name and ID, then the extensions, and last the sub-lists
// with the whole branch below. Two items without a streamable sub-list agree on that point, one
// with and one without differ.
bool TWexvisBaseDataItem::StreamsAlike(TWexvisBaseDataItem& other, TStreamedComparison& how) {
  if (!SameClassName(ClassInfo(), other.ClassInfo()) || id_ != other.id_ || !ExtensionsAlike(other, how)) return false;
  auto subList = [](TWexvisBaseDataItem& item) -> TWexvisBaseDataItems* {
    auto* sub = item.FindExtension<TWexvisBaseDataItemSubItems>();
    auto* list = sub ? dynamic_cast<TWexvisBaseDataItems*>(sub->SubList().Get()) : nullptr;
    return list && list->ClassInfo() ? list : nullptr;
  };
  TWexvisBaseDataItems* own = subList(*this);
  TWexvisBaseDataItems* theirs = subList(other);
  if (!own || !theirs) return own == theirs;
  return SameClassName(own->ClassInfo(), theirs->ClassInfo()) && own->StreamsAlike(*theirs, how);
}

void TWexvisBaseDataItem::ReadSubItems(fw::TReader& reader) {
  PinScope pin(this);
  if (reader.NextValue() != fw::TValueType::vaCollection) ReadError(u"Expected collection");
  reader.ReadCollectionBegin();
  reader.ReadListBegin();
  const TWexvisClass* cls = ReadEntryClass(reader, &kBaseItemsClass);
  TWexvisBaseDataItems* list = nullptr;
  if (auto* sub = FindExtension<TWexvisBaseDataItemSubItems>()) {
    list = dynamic_cast<TWexvisBaseDataItems*>(sub->SubList().Get());
    // An existing sub-list of the class named in the stream is kept and read into. Another one is
    // removed with its extension before the new list attaches itself, so the item does not end up
    // with two.
    if (!list || list->ClassInfo() != cls) {
      RemoveExtension(sub);  // a list of another class goes
      list = nullptr;
    }
  }
  if (!list) {
    if (!cls->NewList) ReadError(u"Invalid class type");
    list = cls->NewList(this);  // attaches itself to this item
  }
  list->ReadProperties(reader);
  reader.ReadListEnd();
  reader.ReadListEnd();
}

// -- lists

bool TWexvisBaseDataItems::CanStreamItem(IWexvisDataItem* item) {
  auto* object = dynamic_cast<TWexvisBaseDataItem*>(item);
  return object && Registered(object->ClassInfo()) && fw::InheritsFrom(object->ClassInfo(), &kBaseItemClass);
}

void TWexvisBaseDataItems::DefineProperties(fw::TFiler& filer) {
  // Items are defined before the extensions and written even for an empty list.
  filer.DefineProperty(
      u"Items", [this](fw::TReader& r) { ReadItems(r); }, [this](fw::TWriter& w) { WriteItems(w); }, true);
  TExtensibleInterfacedPersistent::DefineProperties(filer);
}

void TWexvisBaseDataItems::WriteItems(fw::TWriter& writer) {
  PathScope path(writer);
  writer.WriteCollectionBegin();
  // A list that owns its items gives them without a counted reference (for which an item
  // tells its provider).
  auto* const owning = dynamic_cast<TWexvisDataItemsList*>(this);
  for (int i = 0; i < ItemTotal(); ++i) {
    TIntf<IWexvisDataItem> item;
    // For a list that does not own its items, the local reference keeps the item alive until the
    // end of the round; the plain pointer alone would not.
    IWexvisDataItem* at = owning ? owning->ItemObject(i) : (item = ItemAt(i)).Get();
    if (!CanStreamItem(at)) continue;
    auto* object = dynamic_cast<TWexvisBaseDataItem*>(at);
    writer.WriteListBegin();
    writer.WritePropName(kClassNameProp);
    writer.WriteString(object->ClassInfo()->Name);
    object->WriteProperties(writer);
    writer.WriteListEnd();
  }
  writer.WriteListEnd();
}

// Compares the items pairwise in stream order. Each side has its own index, as the items stepped
// over can differ: three items with an unregistered one in the middle can equal a list of two.
bool TWexvisBaseDataItems::ItemsAlike(TWexvisBaseDataItems& other, TStreamedComparison& how) {
  const int ownTotal = ItemTotal(), theirTotal = other.ItemTotal();
  // Each side's next streamable item from index i on, or none. A list that owns its items
  // gives them without a counted reference (for which an item tells its provider); one of
  // transient items is held by hold.
  auto next = [](TWexvisBaseDataItems& list, int total, int& i, TIntf<IWexvisDataItem>& hold) -> TWexvisBaseDataItem* {
    auto* const owning = dynamic_cast<TWexvisDataItemsList*>(&list);
    for (; i < total; ++i) {
      IWexvisDataItem* at = owning ? owning->ItemObject(i) : (hold = list.ItemAt(i)).Get();
      if (list.CanStreamItem(at)) return dynamic_cast<TWexvisBaseDataItem*>(at);
    }
    return nullptr;
  };
  int i = 0, j = 0;
  for (;;) {
    TIntf<IWexvisDataItem> ownHold, theirHold;
    TWexvisBaseDataItem* own = next(*this, ownTotal, i, ownHold);
    TWexvisBaseDataItem* theirs = next(other, theirTotal, j, theirHold);
    // Both sides null means both ended together, which makes them alike; one item left on either
    // side makes them differ.
    if (!own || !theirs) return own == theirs;
    if (!own->StreamsAlike(*theirs, how)) return false;
    ++i;
    ++j;
  }
}

bool TWexvisBaseDataItems::StreamsAlike(TWexvisBaseDataItems& other, TStreamedComparison& how) {
  return ItemsAlike(other, how) && ExtensionsAlike(other, how);
}

// Adds the items read to those already in the list: nothing is cleared beforehand and no
// notification is sent, which leaves both to the caller.
void TWexvisBaseDataItems::ReadItems(fw::TReader& reader) {
  PinScope pin(this);
  if (reader.NextValue() != fw::TValueType::vaCollection) ReadError(u"Expected collection");
  reader.ReadCollectionBegin();
  while (!reader.EndOfList()) {
    reader.ReadListBegin();
    const TWexvisClass* cls = ReadEntryClass(reader, &kBaseItemClass);
    if (!cls->NewItem) ReadError(u"Invalid class type");
    TWexvisBaseDataItem* item = cls->NewItem(this);
    try {
      // The item is stored before its properties are read. If storing fails nobody owns it and it
      // is deleted here; once stored it belongs to the list, so an error in its properties leaves
      // it there for the list to free.
      StoreItem(item);
    } catch (...) {
      delete item;
      throw;
    }
    item->ReadProperties(reader);
    reader.ReadListEnd();
  }
  reader.ReadListEnd();
}

// -- extension values

void TWexvisDataItemTextImpl::WriteProperties(fw::TWriter& writer) {
  if (text_.empty()) return;
  writer.WritePropName(u"Text");
  writer.WriteString(text_);
}

bool TWexvisDataItemTextImpl::StreamsAlike(TAggregatedPersistent& other, TStreamedComparison&) {
  auto* theirs = dynamic_cast<TWexvisDataItemTextImpl*>(&other);
  return theirs && text_ == theirs->text_;
}

bool TWexvisDataItemTextImpl::ReadProperty(const UnicodeString& name, fw::TReader& reader) {
  if (fw::os::CompareText(name, u"Text", true) != 0) return false;
  text_ = reader.ReadString();
  return true;
}

// ReadOnly is written only when set, as false is what a reader assumes without it.
void TWexvisDataItemBlockableTextImpl::WriteProperties(fw::TWriter& writer) {
  TWexvisDataItemContextTextImpl::WriteProperties(writer);
  if (!readOnly_) return;
  writer.WritePropName(u"ReadOnly");
  writer.WriteBoolean(true);
}

bool TWexvisDataItemBlockableTextImpl::StreamsAlike(TAggregatedPersistent& other, TStreamedComparison& how) {
  auto* theirs = dynamic_cast<TWexvisDataItemBlockableTextImpl*>(&other);
  return theirs && readOnly_ == theirs->readOnly_ && TWexvisDataItemContextTextImpl::StreamsAlike(other, how);
}

bool TWexvisDataItemBlockableTextImpl::ReadProperty(const UnicodeString& name, fw::TReader& reader) {
  if (fw::os::CompareText(name, u"ReadOnly", true) != 0) return TWexvisDataItemContextTextImpl::ReadProperty(name, reader);
  readOnly_ = reader.ReadBoolean();
  return true;
}

namespace {
const char16_t* const kImageListProps[] = {u"Images", u"HotImages", u"DisabledImages"};
}

// The name to write for one of the three lists. Without a list the name still waiting to be
// resolved is used, so writing again before ResolvePending does not lose the reference.
UnicodeString TWexvisCustomDataItemsImages::WrittenName(int which, fw::TWriter& writer) {
  fw::TCustomImageList* list = Field(which);
  // A list the hook gives no name is not written (the form writer's hook refuses one that
  // no reader could find again, an unnamed one among them).
  return list ? (ImageListName ? ImageListName(writer, list) : UnicodeString()) : pending_[which];
}

void TWexvisCustomDataItemsImages::WriteProperties(fw::TWriter& writer) {
  TWexvisBaseDataItemsImagesImpl::WriteProperties(writer);
  for (int i = 0; i < 3; ++i) {
    UnicodeString name = WrittenName(i, writer);
    if (name.empty()) continue;
    writer.WritePropName(kImageListProps[i]);
    writer.WriteIdent(name);
  }
}

// Compares names rather than pointers: a form and its ancestor each have their own image list
// component, and the lists count as alike when both would be written under the same name.
bool TWexvisCustomDataItemsImages::StreamsAlike(TAggregatedPersistent& other, TStreamedComparison& how) {
  auto* theirs = dynamic_cast<TWexvisCustomDataItemsImages*>(&other);
  if (!theirs) return false;
  for (int i = 0; i < 3; ++i)
    if (WrittenName(i, how.Own()) != theirs->WrittenName(i, how.Theirs())) return false;
  return true;
}

bool TWexvisCustomDataItemsImages::ReadProperty(const UnicodeString& name, fw::TReader& reader) {
  for (int i = 0; i < 3; ++i) {
    if (fw::os::CompareText(name, kImageListProps[i], true) != 0) continue;
    UnicodeString ident = reader.ReadIdent();
    // The list may not be known yet, for instance when its component comes later in the stream.
    // Then the property is set to none and the name kept for ResolvePending.
    fw::TCustomImageList* list = reader.Root && FindImageList ? FindImageList(reader, ident) : nullptr;
    // Has to come before the name is stored, because Replace clears the waiting name when it
    // changes the field.
    Replace(Field(i), list);
    if (!list) {
      pending_[i] = ident;
      ++pendingReads_;
    }
    return true;
  }
  return TWexvisBaseDataItemsImagesImpl::ReadProperty(name, reader);
}

// Looks up the names kept by ReadProperty once the components can be found. Replace clears each
// name as it sets the list. A name that still leads nowhere raises a read error, and lists
// resolved before it stay set; without the lookup hook the names go on waiting.
void TWexvisCustomDataItemsImages::ResolvePending(fw::TReader& reader) {
  if (!FindImageList) return;
  for (int i = 0; i < 3; ++i) {
    if (pending_[i].empty()) continue;
    fw::TCustomImageList* list = FindImageList(reader, pending_[i]);
    if (!list) throw fw::EReadError(u"Ungültige Komponentenreferenz " + pending_[i]);
    Replace(Field(i), list);
  }
}

namespace {
// The position in this table is the numeric value of TAlignment, both when writing and when
// reading, so the order must follow the enumeration.
const char16_t* const kAlignmentNames[] = {u"taLeftJustify", u"taRightJustify", u"taCenter"};
}

// Leaves out the values taken as defaults: left alignment and index 0. An image at index 0
// therefore does not appear in the stream, and reading depends on a new extension starting with
// the same values.
void TWexvisDataItemImageImpl::WriteProperties(fw::TWriter& writer) {
  if (alignment_ != TAlignment::taLeftJustify) {
    writer.WritePropName(u"Alignment");
    writer.WriteIdent(kAlignmentNames[int(alignment_)]);
  }
  if (imageIndex_ != 0) {
    writer.WritePropName(u"ImageIndex");
    writer.WriteInteger(imageIndex_);
  }
  if (selectedIndex_ != 0) {
    writer.WritePropName(u"SelectedIndex");
    writer.WriteInteger(selectedIndex_);
  }
}

bool TWexvisDataItemImageImpl::StreamsAlike(TAggregatedPersistent& other, TStreamedComparison&) {
  auto* theirs = dynamic_cast<TWexvisDataItemImageImpl*>(&other);
  return theirs && alignment_ == theirs->alignment_ && imageIndex_ == theirs->imageIndex_ &&
         selectedIndex_ == theirs->selectedIndex_;
}

bool TWexvisDataItemImageImpl::ReadProperty(const UnicodeString& name, fw::TReader& reader) {
  if (fw::os::CompareText(name, u"Alignment", true) == 0) {
    UnicodeString ident = reader.ReadIdent();
    for (int i = 0; i < 3; ++i)
      if (fw::os::CompareText(ident, kAlignmentNames[i], true) == 0) {
        alignment_ = TAlignment(i);
        return true;
      }
    // An unknown alignment name is an error and not a false return, since false would mean that
    // the property itself does not exist.
    ReadError(u"Ungültiger Eigenschaftswert");
  }
  if (fw::os::CompareText(name, u"ImageIndex", true) == 0) {
    imageIndex_ = ReadIntProperty(reader);
    return true;
  }
  if (fw::os::CompareText(name, u"SelectedIndex", true) == 0) {
    selectedIndex_ = ReadIntProperty(reader);
    return true;
  }
  return false;
}

// Makes an item for this list with an empty text extension and appends it. The extension is
// attached before AppendItem, so listeners told of the new item can already ask it for its text.
TIntf<IWexvisDataItem> TWexvisBaseDataItemsListManagement::NewItem() {
  auto* item = TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(DataItems());
  TAggregatedPersistentEx::CreateExtension<TWexvisDataItemTextImpl>(item);
  try {
    return AppendItem(item);
  } catch (...) {
    delete item;
    throw;
  }
}

}  // namespace wexvis
