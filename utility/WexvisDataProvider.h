// The extensible base object of the data-provider framework, its extension objects, the
// base data item with its text and image extensions, and the framework's helper routines.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/rtl/Filer.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/SysUtils.h"
#include "utility/WexvisDataProviderIntf.h"
#include "utility/WexvisTypes.h"

namespace wexvis {

class EWexvisDataProvider : public EWexvisException { public: using EWexvisException::EWexvisException; };
class EWexvisDataConsumer : public EWexvisDataProvider { public: using EWexvisDataProvider::EWexvisDataProvider; };
class EWexvisDataItems : public EWexvisDataProvider { public: using EWexvisDataProvider::EWexvisDataProvider; };
class EWexvisDataContexts : public EWexvisDataProvider { public: using EWexvisDataProvider::EWexvisDataProvider; };

class TAggregatedPersistentEx;
class TExtensibleInterfacedPersistent;
class TWexvisBaseDataItem;
class TWexvisBaseDataItems;

// A streamable class of the framework as the class registry holds it, with the way to
// make one for what it is read into: an extension for its extended object, an item for
// its list, a list for its parent item.
struct TWexvisClass : fw::TPersistentClass {
  TAggregatedPersistentEx* (*NewExtension)(TExtensibleInterfacedPersistent* extended) = nullptr;
  TWexvisBaseDataItem* (*NewItem)(IWexvisDataItems* list) = nullptr;
  TWexvisBaseDataItems* (*NewList)(IWexvisDataItem* parent) = nullptr;
};
// The roots of the three kinds of streamed classes.
const TWexvisClass* AggregatedPersistentExClass();
const TWexvisClass* BaseDataItemClass();
const TWexvisClass* BaseDataItemsClass();

// Reaches a writer's current property path (the prefix of property names), which nested
// objects are written without.
class THackWriter {
 public:
  static UnicodeString GetPropPath(const fw::TWriter& writer) { return writer.PropPath; }
  // Writes only when the value differs.
  static void SetPropPath(fw::TWriter& writer, const UnicodeString& path) {
    if (writer.PropPath != path) writer.PropPath = path;
  }
};

// Compares what objects write to a form stream without writing either, value by value,
// stopping at the first difference: the descendant's side names references as the form
// writer does, the ancestor's side as a writer of the ancestor's root would.
class TStreamedComparison {
 public:
  explicit TStreamedComparison(fw::TWriter& writer) : writer_(writer) {}
  // The writer that writes the descendant.
  fw::TWriter& Own() { return writer_; }
  // A writer of the ancestor's root that is never written to (made on first use).
  fw::TWriter& Theirs();

 private:
  fw::TWriter& writer_;
  std::unique_ptr<fw::TMemoryStream> unused_;
  std::unique_ptr<fw::TWriter> theirs_;
};

// A new GUID from the system, as its 16 bytes in memory order: CoCreateGuid on Windows;
// elsewhere a random (version 4) GUID drawn afresh from the system's entropy source.
void CreateSystemGuid(std::uint8_t (&bytes)[16]);

// Start-up and shut-down of the framework's streaming: registers and withdraws its
// streamable classes with the class registry.
void WexvisDataProviderInit();
void WexvisDataProviderDone();

// An object reached through interfaces whose further capabilities are extension objects
// that answer interface queries on its behalf. It lives by its reference count; create it
// with Create<T>(...), which runs InitExtensions with the count held at 1 so that
// references handed out meanwhile cannot destroy it.
class TExtensibleInterfacedPersistent : public fw::TPersistent, public IInterface {
 public:
  template <class T, class... A>
  static T* Create(A&&... args) {
    T* obj = new T(std::forward<A>(args)...);
    try {
      static_cast<TExtensibleInterfacedPersistent*>(obj)->AfterConstruction();
    } catch (...) {
      auto* base = static_cast<TExtensibleInterfacedPersistent*>(obj);
      base->refCount_ = 0;
      delete base;
      throw;
    }
    return obj;
  }

  std::int32_t QueryInterface(const TGUID& iid, void** obj) override;
  std::int32_t AddRef() override;
  std::int32_t Release() override;

  // Looks iid up in the object's own table, then in its extensions from the last to the
  // first (concealed ones skipped). On success *obj holds a counted reference.
  virtual bool GetInterface(const TGUID& iid, void** obj);
  // True when the extension's class is registered under its name.
  virtual bool CanStreamExtension(TAggregatedPersistentEx* extension);
  // The object's streamable class; none for a class that is not streamed.
  virtual const TWexvisClass* ClassInfo() const { return nullptr; }
  // Writes the object's properties as name/value pairs: its published ones, then its
  // defined ones (DefineProperties).
  virtual void WriteProperties(fw::TWriter& writer);
  // Reads the property of that name (a published one, or a defined one through the
  // reader); false for a name the object does not know.
  virtual bool ReadProperty(const UnicodeString& name, fw::TReader& reader);
  // Reads properties up to the end of the current list (EReadError for unknown names).
  void ReadProperties(fw::TReader& reader);
  // Defines "Extensions", stored when an extension can be streamed: so the object's
  // values reach any form stream that holds it, not only the lists' own entries.
  void DefineProperties(fw::TFiler& filer) override;
  // Whether DefineProperties defines a property of that name.
  bool DefinesProperty(const UnicodeString& name);
  // The value of "Extensions": a collection of the streamable extensions with their
  // class names.
  void WriteExtensions(fw::TWriter& writer);
  void ReadExtensions(fw::TReader& reader);
  // Whether WriteExtensions of this object and of other (the ancestor's) write the same:
  // the same streamable extensions in the same order, each alike (StreamsAlike).
  bool ExtensionsAlike(TExtensibleInterfacedPersistent& other, TStreamedComparison& how);

  // Attaches an extension; one of the same class or a descendant may not be attached yet.
  template <class T>
  void AddExtension(T* extension) {
    if (IndexOfExtensionClass<T>() >= 0)
      throw EWexvisException(u"Implementation of that class already exists");
    extensions_.push_back(extension);
  }
  // Frees the extension when it is attached.
  void RemoveExtension(TAggregatedPersistentEx* extension);
  template <class T>
  int IndexOfExtensionClass() const {
    for (int i = int(extensions_.size()) - 1; i >= 0; --i)
      if (extensions_[i] && dynamic_cast<T*>(extensions_[i])) return i;
    return -1;
  }
  template <class T>
  T* FindExtension() const {
    int i = IndexOfExtensionClass<T>();
    return i < 0 ? nullptr : static_cast<T*>(extensions_[i]);
  }
  void ClearExtensions();
  const std::vector<TAggregatedPersistentEx*>& Extensions() const { return extensions_; }
  // Raise and lower the count without ever destroying the object.
  void PinReference() { ++refCount_; }
  void UnpinReference() { --refCount_; }
  std::int32_t RefCount() const { return refCount_; }
  // Called by whoever frees the object other than through its last Release: an object
  // still referenced may not go (EInvalidPointer), as the references would dangle.
  virtual void BeforeDestruction();

 protected:
  TExtensibleInterfacedPersistent() = default;
  ~TExtensibleInterfacedPersistent() override;
  // Descendants attach their standard extensions here.
  virtual void InitExtensions() {}
  virtual void AfterConstruction();
  // The object's own interface table.
  virtual bool OwnInterface(const TGUID& iid, void** obj);
  // Hands out this object as interface I with a counted reference.
  template <class I>
  bool Hand(I* self, void** obj) {
    *obj = self;
    self->AddRef();
    return true;
  }

 private:
  friend class TAggregatedPersistentEx;
  void DetachExtension(TAggregatedPersistentEx* extension);

  std::atomic<std::int32_t> refCount_{1};
  std::vector<TAggregatedPersistentEx*> extensions_;
};

// An object whose interfaces are part of a controlling object: reference counting and
// queries go to the controller, held without a counted reference.
class TAggregatedPersistent : public fw::TPersistent, public IInterface {
 public:
  explicit TAggregatedPersistent(IInterface* controller) : controller_(controller) {}
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override;
  std::int32_t AddRef() override;
  std::int32_t Release() override;
  // Answers from the object's own table only.
  virtual bool GetInterface(const TGUID& iid, void** obj) {
    (void)iid;
    (void)obj;
    return false;
  }
  IInterface* ControllingObject() const { return controller_; }
  virtual const TWexvisClass* ClassInfo() const { return nullptr; }
  virtual void WriteProperties(fw::TWriter& writer) { (void)writer; }
  virtual bool ReadProperty(const UnicodeString& name, fw::TReader& reader) {
    (void)name;
    (void)reader;
    return false;
  }
  // Whether WriteProperties of this object and of other (of the same class, the
  // ancestor's) write the same. A class that writes values compares each of them here;
  // one that does not say compares the bytes both write.
  virtual bool StreamsAlike(TAggregatedPersistent& other, TStreamedComparison& how);

 protected:
  template <class I>
  bool Hand(I* self, void** obj) {
    *obj = self;
    self->AddRef();
    return true;
  }

 private:
  IInterface* controller_;
};

// An extension of a TExtensibleInterfacedPersistent. Create it with
// CreateExtension<T>(object, ...): it attaches itself to the object, which then owns it;
// destroying it detaches it.
class TAggregatedPersistentEx : public TAggregatedPersistent {
 public:
  template <class T, class Owner, class... A>
  static T* CreateExtension(Owner* extended, A&&... args) {
    std::unique_ptr<T> ext(new T(extended, std::forward<A>(args)...));
    extended->template AddExtension<T>(ext.get());
    return ext.release();
  }
  ~TAggregatedPersistentEx() override;
  TExtensibleInterfacedPersistent* ExtendedObject() const { return extended_; }
  // A concealed extension is skipped when interfaces are looked up.
  virtual bool IsConcealed() { return false; }

 protected:
  explicit TAggregatedPersistentEx(TExtensibleInterfacedPersistent* extended)
      : TAggregatedPersistent(static_cast<IInterface*>(extended)), extended_(extended) {}

 private:
  TExtensibleInterfacedPersistent* extended_;
};

class TWexvisBaseDataItem;

// Base of an item's extensions: it answers queries from its own table and forwards every
// other query to the item, except IWexvisDataContextValues, which an extension only
// answers for itself.
class TWexvisDataItemAggregatedObject : public TAggregatedPersistentEx {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override;
  TWexvisBaseDataItem* Item() const;
  IWexvisDataItem* DataItem() const;
  virtual void ForgetContext(IWexvisDataContext* context) { (void)context; }

 protected:
  explicit TWexvisDataItemAggregatedObject(TWexvisBaseDataItem* item);
};

// Base of an item list's extensions.
class TWexvisDataItemsAggregatedObject : public TAggregatedPersistentEx {
 public:
  virtual void ForgetContext(IWexvisDataContext* context) { (void)context; }

 protected:
  using TAggregatedPersistentEx::TAggregatedPersistentEx;
};

// A data item. Items of a list that holds its items are owned by that list and ignore
// reference counting; items of a list of transient items, and items of no list at all,
// live by their count.
class TWexvisBaseDataItem : public TExtensibleInterfacedPersistent, public IWexvisDataItem {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TExtensibleInterfacedPersistent::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override;
  std::int32_t Release() override;

  IWexvisDataItems* OwningList() override { return owningList_; }
  int IndexInList() override;
  void* Implementer() override { return this; }
  UnicodeString ReadID() override { return id_; }
  void ForgetContext(IWexvisDataContext* context) override;
  bool IsAncestorOf(IWexvisDataItem* item, bool directOnly) override;
  bool CanDelete() override { return true; }

  const UnicodeString& ID() const { return id_; }
  void SetID(const UnicodeString& id);
  // A new ID from the system's GUID creation: the GUID's 16 bytes in memory order, two
  // upper-case hexadecimal digits each.
  virtual void AssignNewID();
  // Counts the changes of any item's ID in the process (lists that index their items by
  // ID compare it). An item class that answers ReadID from elsewhere calls IDsChanged
  // whenever that answer changes.
  static std::uint64_t IDGeneration();
  static void IDsChanged();
  void RevertToInherited();
  bool IsInherited();
  // The component behind the provider of the item's list, or none.
  fw::TComponent* GetOwner();
  UnicodeString GetNamePath();
  // The provider of the item's list, or none.
  TIntf<IWexvisDataProvider> Provider();
  // Tells the provider (when there is one) around a change of the item's properties.
  void NotifyChanging();
  void NotifyChanged();

  explicit TWexvisBaseDataItem(IWexvisDataItems* owningList);
  const TWexvisClass* ClassInfo() const override;
  // "ID", then the defined "Extensions" and, with a sub-item list, "SubItems".
  void WriteProperties(fw::TWriter& writer) override;
  bool ReadProperty(const UnicodeString& name, fw::TReader& reader) override;
  void DefineProperties(fw::TFiler& filer) override;
  // The value of "SubItems": the sub-item list with its class name.
  void WriteSubItems(fw::TWriter& writer);
  void ReadSubItems(fw::TReader& reader);
  // Whether WriteProperties of this item and of other write the same: the class, the ID,
  // the extensions and the sub-items. A class that writes more compares that too.
  virtual bool StreamsAlike(TWexvisBaseDataItem& other, TStreamedComparison& how);

 protected:
  void AfterConstruction() override;
  bool OwnInterface(const TGUID& iid, void** obj) override;

 private:
  bool Counts();
  IWexvisDataItems* owningList_;
  TIntf<IWexvisDataItems> listReference_;
  UnicodeString id_;
};

class TWexvisBaseDataItemTextImpl : public TWexvisDataItemAggregatedObject, public IWexvisDataItemText {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TWexvisDataItemAggregatedObject::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  bool GetInterface(const TGUID& iid, void** obj) override;

 protected:
  using TWexvisDataItemAggregatedObject::TWexvisDataItemAggregatedObject;
};

class TWexvisDataItemTextImpl : public TWexvisBaseDataItemTextImpl {
 public:
  explicit TWexvisDataItemTextImpl(TWexvisBaseDataItem* item) : TWexvisBaseDataItemTextImpl(item) {}
  UnicodeString GetText() override { return text_; }
  void SetText(const UnicodeString& value) override;
  bool CanEditText() override { return true; }
  const TWexvisClass* ClassInfo() const override;
  // "Text" (the plain text) when not empty.
  void WriteProperties(fw::TWriter& writer) override;
  bool ReadProperty(const UnicodeString& name, fw::TReader& reader) override;
  bool StreamsAlike(TAggregatedPersistent& other, TStreamedComparison& how) override;

 private:
  UnicodeString text_;
};

// Keeps a text per context; reading follows the ancestor contexts to the nearest one that
// has a text, else the plain text.
class TWexvisDataItemContextTextImpl : public TWexvisDataItemTextImpl, public IWexvisDataContextValues {
 public:
  explicit TWexvisDataItemContextTextImpl(TWexvisBaseDataItem* item) : TWexvisDataItemTextImpl(item) {}
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TWexvisDataItemTextImpl::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  bool GetInterface(const TGUID& iid, void** obj) override;
  UnicodeString GetText() override;
  void SetText(const UnicodeString& value) override;
  void RevertToInherited() override;
  bool IsInherited() override;
  // Drops the text kept for a context that is going away, so that a later context at the
  // same address does not inherit it.
  void ForgetContext(IWexvisDataContext* context) override;
  std::size_t ContextTextCount() const { return contextTexts_.size(); }
  const TWexvisClass* ClassInfo() const override;

 private:
  TIntf<IWexvisDataContext> CurrentContext();
  int IndexOfContext(IWexvisDataContext* context) const;
  std::vector<std::pair<IWexvisDataContext*, UnicodeString>> contextTexts_;
};

class TWexvisDataItemBlockableTextImpl : public TWexvisDataItemContextTextImpl {
 public:
  explicit TWexvisDataItemBlockableTextImpl(TWexvisBaseDataItem* item) : TWexvisDataItemContextTextImpl(item) {}
  bool CanEditText() override { return !readOnly_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  const TWexvisClass* ClassInfo() const override;
  void WriteProperties(fw::TWriter& writer) override;
  bool ReadProperty(const UnicodeString& name, fw::TReader& reader) override;
  bool StreamsAlike(TAggregatedPersistent& other, TStreamedComparison& how) override;

 private:
  bool readOnly_ = false;
};

class TWexvisBaseDataItemImageImpl : public TWexvisDataItemAggregatedObject, public IWexvisDataItemImage {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TWexvisDataItemAggregatedObject::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  bool GetInterface(const TGUID& iid, void** obj) override;

 protected:
  using TWexvisDataItemAggregatedObject::TWexvisDataItemAggregatedObject;
};

class TWexvisDataItemImageImpl : public TWexvisBaseDataItemImageImpl {
 public:
  explicit TWexvisDataItemImageImpl(TWexvisBaseDataItem* item) : TWexvisBaseDataItemImageImpl(item) {}
  TAlignment GetAlignment() override { return alignment_; }
  void SetAlignment(TAlignment value) override;
  int GetImageIndex() override { return imageIndex_; }
  void SetImageIndex(int value) override;
  int GetSelectedIndex() override { return selectedIndex_; }
  void SetSelectedIndex(int value) override;
  const TWexvisClass* ClassInfo() const override;
  // The values that differ from the defaults (taLeftJustify, 0, 0).
  void WriteProperties(fw::TWriter& writer) override;
  bool ReadProperty(const UnicodeString& name, fw::TReader& reader) override;
  bool StreamsAlike(TAggregatedPersistent& other, TStreamedComparison& how) override;

 private:
  template <class V>
  void Change(V& field, V value);
  TAlignment alignment_ = TAlignment::taLeftJustify;
  int imageIndex_ = 0;
  int selectedIndex_ = 0;
};

// Gives an item its sub-item list: queries it cannot answer go to that list, so the item
// offers the IWexvisDataItems of its children.
class TWexvisBaseDataItemSubItems : public TWexvisDataItemAggregatedObject {
 public:
  TWexvisBaseDataItemSubItems(TWexvisBaseDataItem* item, IWexvisDataItems* subList)
      : TWexvisDataItemAggregatedObject(item), subList_(subList) {}
  ~TWexvisBaseDataItemSubItems() override;
  bool GetInterface(const TGUID& iid, void** obj) override;
  const TIntf<IWexvisDataItems>& SubList() const { return subList_; }

 private:
  TIntf<IWexvisDataItems> subList_;
};

class TWexvisBaseDataItems;

// An item list. Created for a provider (a root list) or for a parent item, to which it
// attaches a sub-item extension that keeps the list alive as long as the item is.
class TWexvisBaseDataItems : public TExtensibleInterfacedPersistent,
                             public IWexvisDataItems,
                             public IWexvisDataItemsIDLookup {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TExtensibleInterfacedPersistent::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override { return TExtensibleInterfacedPersistent::AddRef(); }
  std::int32_t Release() override { return TExtensibleInterfacedPersistent::Release(); }

  // IWexvisDataItems
  TIntf<IWexvisDataItem> ItemByPath(const UnicodeString& path) override;
  TIntf<IWexvisDataItem> ItemByIndexPath(const std::vector<int>& indexes) override;
  TIntf<IWexvisDataItem> ParentItem() override { return TIntf<IWexvisDataItem>(parentLink_); }
  TIntf<IWexvisDataProvider> OwningProvider() override { return ownerProvider_; }
  void* Implementer() override { return this; }
  bool HoldsTransientItems() override { return true; }
  void ForgetContext(IWexvisDataContext* context) override;
  // IWexvisDataItemsIDLookup
  TIntf<IWexvisDataItem> FindItemByID(const UnicodeString& id, bool recursive) override;

  virtual void StoreItem(TWexvisBaseDataItem* item) = 0;
  virtual void DropItemAt(int index) = 0;
  virtual void ShiftItem(int oldIndex, int newIndex) = 0;
  // An item is written when its class is registered under its name and is an item class.
  virtual bool CanStreamItem(IWexvisDataItem* item);
  // Defines "Items" (always stored), then "Extensions".
  void DefineProperties(fw::TFiler& filer) override;
  // The value of "Items": the streamable items with their class names.
  void WriteItems(fw::TWriter& writer);
  void ReadItems(fw::TReader& reader);
  // Whether WriteItems of this list and of other write the same: the same streamable
  // items in the same order, each alike (StreamsAlike).
  bool ItemsAlike(TWexvisBaseDataItems& other, TStreamedComparison& how);
  // Whether WriteProperties of this list and of other write the same ("Items" and
  // "Extensions").
  virtual bool StreamsAlike(TWexvisBaseDataItems& other, TStreamedComparison& how);
  TWexvisBaseDataItemSubItems* ParentExtension() const { return parentExtension_; }

 protected:
  explicit TWexvisBaseDataItems(IWexvisDataProvider* provider) : ownerProvider_(provider) {}
  // A list of sub-items of parent (which must be in a list).
  explicit TWexvisBaseDataItems(IWexvisDataItem* parent);
  ~TWexvisBaseDataItems() override;
  void AfterConstruction() override;
  bool OwnInterface(const TGUID& iid, void** obj) override;
  [[noreturn]] static void IndexError(int index);

 private:
  friend class TWexvisBaseDataItemSubItems;
  TIntf<IWexvisDataProvider> ownerProvider_;
  IWexvisDataItem* parentLink_ = nullptr;
  TIntf<IWexvisDataItem> parentReference_;
  TWexvisBaseDataItemSubItems* parentExtension_ = nullptr;
};

// A list that owns its items: deleting an entry frees the item.
class TWexvisDataItemsList : public TWexvisBaseDataItems {
 public:
  explicit TWexvisDataItemsList(IWexvisDataProvider* provider) : TWexvisBaseDataItems(provider) {}
  explicit TWexvisDataItemsList(IWexvisDataItem* parent) : TWexvisBaseDataItems(parent) {}
  const TWexvisClass* ClassInfo() const override;
  int ItemTotal() override { return int(itemObjects_.size()); }
  TIntf<IWexvisDataItem> ItemAt(int index) override;
  bool HoldsTransientItems() override { return false; }
  void StoreItem(TWexvisBaseDataItem* item) override;
  void DropItemAt(int index) override;
  void ShiftItem(int oldIndex, int newIndex) override;
  int IndexOfObject(const TWexvisBaseDataItem* item) const;
  // The item object at index (0 .. ItemTotal() - 1), owned by the list.
  TWexvisBaseDataItem* ItemObject(int index) const { return itemObjects_[std::size_t(index)]; }
  // Takes every item out of the list at once, unfreed and untold (the list is empty
  // then); RestoreItems puts such items back in place of what the list holds (freed),
  // FreeTakenItem frees one for good. For a provider that reads its items anew and keeps
  // the old ones until the read is whole.
  std::vector<TWexvisBaseDataItem*> TakeItems();
  void RestoreItems(std::vector<TWexvisBaseDataItem*> items);
  void FreeTakenItem(TWexvisBaseDataItem* item);
  // The same answers as the scan of the base class; an ID of plain letters and digits is
  // looked up in an index of the list's IDs, so that a consumer that reaches each shown
  // row by its ID pays for the rows it shows, not for the whole list.
  TIntf<IWexvisDataItem> FindItemByID(const UnicodeString& id, bool recursive) override;

 protected:
  ~TWexvisDataItemsList() override;

 private:
  void ItemsMoved() { ++itemsStamp_; }
  bool IDIndexCurrent() const;
  void BuildIDIndex();

  std::vector<TWexvisBaseDataItem*> itemObjects_;
  // Upper-cased ID -> index of the last item with that ID. Usable only when every ID of
  // the list is plain; rebuilt when items came, went or moved, or an ID changed.
  std::unordered_map<UnicodeString, int> idIndex_;
  std::uint64_t itemsStamp_ = 0;
  std::uint64_t indexedItemsStamp_ = UINT64_MAX;
  std::uint64_t indexedIDGeneration_ = 0;
  bool idIndexUsable_ = false;
};

// Base of an item list's extensions that reach their list as the class.
class TWexvisDataItemsListExtension : public TWexvisDataItemsAggregatedObject {
 public:
  // The extended list; EInvalidCast-like error when it is no item list.
  TWexvisBaseDataItems* List() const;
  IWexvisDataItems* DataItems() const { return List(); }

 protected:
  using TWexvisDataItemsAggregatedObject::TWexvisDataItemsAggregatedObject;
};

class TWexvisBaseDataItemsManagement : public TWexvisDataItemsListExtension, public IWexvisDataItemsEditing {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override { return TAggregatedPersistent::QueryInterface(iid, obj); }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  bool GetInterface(const TGUID& iid, void** obj) override;

 protected:
  using TWexvisDataItemsListExtension::TWexvisDataItemsListExtension;
};

// Editing of a TWexvisDataItemsList; NewItem is left to the provider's own lists.
class TWexvisBaseDataItemsListManagement : public TWexvisBaseDataItemsManagement {
 public:
  explicit TWexvisBaseDataItemsListManagement(TExtensibleInterfacedPersistent* list)
      : TWexvisBaseDataItemsManagement(list) {}
  const TWexvisClass* ClassInfo() const override;
  // A plain item with a text, appended.
  TIntf<IWexvisDataItem> NewItem() override;
  TIntf<IWexvisDataItem> AppendItem(IWexvisDataItem* item) override;
  void RemoveAll() override;
  void RemoveAt(int index) override;
  void RemoveGivenItem(TIntf<IWexvisDataItem>& item) override;

 protected:
  using TWexvisBaseDataItemsManagement::TWexvisBaseDataItemsManagement;
  TWexvisDataItemsList& OwnList() const;
};

// Holds the image lists of a list's items.
class TWexvisBaseDataItemsImagesImpl : public TWexvisDataItemsListExtension, public IWexvisDataItemsImageLists {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override { return TAggregatedPersistent::QueryInterface(iid, obj); }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  bool GetInterface(const TGUID& iid, void** obj) override;

 protected:
  using TWexvisDataItemsListExtension::TWexvisDataItemsListExtension;
};

// Stores the three image lists (not owned); replacing one is a change of the whole list.
class TWexvisCustomDataItemsImages : public TWexvisBaseDataItemsImagesImpl {
 public:
  explicit TWexvisCustomDataItemsImages(TExtensibleInterfacedPersistent* list) : TWexvisBaseDataItemsImagesImpl(list) {}
  fw::TCustomImageList* GetDisabledImages() override { return disabledImages_; }
  void SetDisabledImages(fw::TCustomImageList* value) override { Replace(disabledImages_, value); }
  fw::TCustomImageList* GetHotImages() override { return hotImages_; }
  void SetHotImages(fw::TCustomImageList* value) override { Replace(hotImages_, value); }
  fw::TCustomImageList* GetImages() override { return images_; }
  void SetImages(fw::TCustomImageList* value) override { Replace(images_, value); }
  const TWexvisClass* ClassInfo() const override;
  // The three references by component name ("Images", "HotImages", "DisabledImages"), as
  // identifiers; read back, a name is looked up among the reader's Root's components. A
  // name not found there is kept (and written again) until a list is set.
  void WriteProperties(fw::TWriter& writer) override;
  bool ReadProperty(const UnicodeString& name, fw::TReader& reader) override;
  bool StreamsAlike(TAggregatedPersistent& other, TStreamedComparison& how) override;
  const UnicodeString& PendingName(int which) const { return pending_[which]; }
  // Sets each list still waiting under a name to the one the reader finds under it now
  // (once the read made every component); a name the reader cannot resolve raises
  // EReadError as every other reference does. Without FindImageList names stay waiting.
  void ResolvePending(fw::TReader& reader);
  // Counts the names read that waited for their list: a reader of items asks whether
  // any did, to resolve them once the read is done.
  static std::uint64_t PendingReads() { return pendingReads_; }

  // Image lists are components of the windowing layer: the names of lists and the lists
  // of names are reached through these, which that layer sets at start-up.
  static inline UnicodeString (*ImageListName)(fw::TWriter& writer, fw::TCustomImageList* list) = nullptr;
  static inline fw::TCustomImageList* (*FindImageList)(fw::TReader& reader, const UnicodeString& name) = nullptr;

 private:
  void Replace(fw::TCustomImageList*& field, fw::TCustomImageList* value);
  fw::TCustomImageList*& Field(int which) { return which == 0 ? images_ : which == 1 ? hotImages_ : disabledImages_; }
  // The name written for one of the three lists (empty: none is written).
  UnicodeString WrittenName(int which, fw::TWriter& writer);
  UnicodeString pending_[3];
  static inline thread_local std::uint64_t pendingReads_ = 0;
  fw::TCustomImageList* disabledImages_ = nullptr;
  fw::TCustomImageList* hotImages_ = nullptr;
  fw::TCustomImageList* images_ = nullptr;
};

class TWexvisBaseDataContext;

// A list of named contexts: the provider's root contexts, or the sub-contexts of an
// ancestor context.
class TWexvisBaseDataContexts : public TExtensibleInterfacedPersistent, public IWexvisDataContextList {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TExtensibleInterfacedPersistent::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override { return TExtensibleInterfacedPersistent::AddRef(); }
  std::int32_t Release() override { return TExtensibleInterfacedPersistent::Release(); }

  TIntf<IWexvisDataProvider> OwningProvider() override { return listProvider_; }
  TIntf<IWexvisDataContext> AncestorContext() override { return listAncestor_; }
  TIntf<IWexvisDataContext> ContextByPath(const UnicodeString& path) override;
  int IndexOfContext(IWexvisDataContext* context) override;

  virtual void AddContext(IWexvisDataContext* context) = 0;
  virtual void DeleteContextAt(int index) = 0;
  virtual void RemoveContext(IWexvisDataContext* context) = 0;
  virtual void ClearContexts() = 0;

 protected:
  // A list made with an extension class (its NewExtension) gets an instance of it,
  // attached before the list's standard extensions.
  TWexvisBaseDataContexts(IWexvisDataProvider* provider, IWexvisDataContext* ancestor,
                          const TWexvisClass* extensionClass = nullptr)
      : listProvider_(provider), listAncestor_(ancestor), extensionClass_(extensionClass) {}
  ~TWexvisBaseDataContexts() override;
  void AfterConstruction() override;
  bool OwnInterface(const TGUID& iid, void** obj) override;
  void Notify(bool changed, std::uint8_t reason, IInterface* source);

 private:
  friend class TWexvisBaseDataContext;
  // Every context made for this list (in it or not), told when the list goes away.
  std::vector<TWexvisBaseDataContext*> members_;
  TIntf<IWexvisDataProvider> listProvider_;
  TIntf<IWexvisDataContext> listAncestor_;
  const TWexvisClass* extensionClass_;
};

class TWexvisDataContexts : public TWexvisBaseDataContexts {
 public:
  TWexvisDataContexts(IWexvisDataProvider* provider, IWexvisDataContext* ancestor,
                      const TWexvisClass* extensionClass = nullptr)
      : TWexvisBaseDataContexts(provider, ancestor, extensionClass) {}
  void AddContext(IWexvisDataContext* context) override;
  void DeleteContextAt(int index) override;
  void RemoveContext(IWexvisDataContext* context) override;
  void ClearContexts() override;
  int ContextCount() override { return int(contextRefs_.size()); }
  TIntf<IWexvisDataContext> ContextAt(int index) override;
  // Puts the contexts named first in that order (each one of the list's own, each once),
  // the others after them as they were; the same objects.
  void ArrangeContexts(const std::vector<TIntf<IWexvisDataContext>>& first);

 protected:
  ~TWexvisDataContexts() override;

 private:
  std::vector<TIntf<IWexvisDataContext>> contextRefs_;
};

// A named context. Its list is held without a counted reference; a list that goes away
// first leaves its contexts without one.
class TWexvisBaseDataContext : public TExtensibleInterfacedPersistent, public IWexvisDataContext {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TExtensibleInterfacedPersistent::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override { return TExtensibleInterfacedPersistent::AddRef(); }
  std::int32_t Release() override { return TExtensibleInterfacedPersistent::Release(); }

  void* Implementer() override { return this; }
  TIntf<IWexvisDataContextList> OwningContexts() override;
  bool CanDelete() override { return true; }
  bool CanStream() { return !CanDelete(); }
  // Renames the context; another context of the list with that name is an error.
  virtual void ApplyName(const UnicodeString& name);

 protected:
  TWexvisBaseDataContext(TWexvisBaseDataContexts* list, const UnicodeString& name);
  ~TWexvisBaseDataContext() override;
  void AfterConstruction() override;
  bool OwnInterface(const TGUID& iid, void** obj) override;
  virtual void StoreName(const UnicodeString& name) = 0;

 private:
  friend class TWexvisBaseDataContexts;
  TWexvisBaseDataContexts* owningContexts_;
  UnicodeString initialName_;
};

class TWexvisDataContext : public TWexvisBaseDataContext {
 public:
  TWexvisDataContext(TWexvisBaseDataContexts* list, const UnicodeString& name) : TWexvisBaseDataContext(list, name) {}
  UnicodeString ContextName() override { return name_; }

 protected:
  void StoreName(const UnicodeString& name) override { name_ = name; }

 private:
  UnicodeString name_;
};

class TWexvisManagedDataContext : public TWexvisDataContext, public IWexvisDataContextRenaming {
 public:
  TWexvisManagedDataContext(TWexvisBaseDataContexts* list, const UnicodeString& name) : TWexvisDataContext(list, name) {}
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override { return TWexvisDataContext::QueryInterface(iid, obj); }
  std::int32_t AddRef() override { return TWexvisDataContext::AddRef(); }
  std::int32_t Release() override { return TWexvisDataContext::Release(); }
  void RenameContext(const UnicodeString& name) override { ApplyName(name); }

 protected:
  bool OwnInterface(const TGUID& iid, void** obj) override;
};

class TWexvisFixedDataContext : public TWexvisDataContext {
 public:
  using TWexvisDataContext::TWexvisDataContext;
  bool CanDelete() override { return false; }
};

// Helper routines.
// Asks the item's list for iid, then the list holding the item's parent, and so on up.
bool FindListInterface(IWexvisDataItem* item, const TGUID& iid, TIntf<IInterface>& out);
bool FindItemsPainter(IWexvisDataItem* item, TIntf<IWexvisDataItemsPainter>& painter);
inline TWexvisDrawState HostStateToDrawState(std::uint32_t ownerDrawState) { return ownerDrawState; }
void PushConsumerAndContext(IWexvisDataProvider* provider, IWexvisDataConsumer* consumer,
                            IWexvisDataContext* context);
void PopConsumerAndContext(IWexvisDataProvider* provider);
inline bool IsExtensionOnlyInterface(const TGUID& iid) { return iid == IWexvisDataContextValues::IID; }
TWexvisVisibility ItemVisibility(IWexvisDataItem* item);

}  // namespace wexvis
