// The consumer side of the data-provider framework: the object a control holds to show a
// provider's items (TWexvisDataConsumer), the base of its extensions, the two extensions
// the library carries (item selection and the view list that flattens the item tree into
// rows) and the read-only strings view of those rows. Portable: a host control learns of
// changes through the consumer's events and its HostInvalidate hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/rtl/StringLists.h"
#include "utility/WexvisDataProvider.h"
#include "utility/WexvisViewList.h"

namespace wexvis {

// Why a consumer changes (OnBeforeChange, OnAfterChange).
enum TWexvisConsumerChangeReason : std::uint8_t {
  ccrProvider = 0,  // the provider was set or cleared
  ccrData = 1,      // the provider's data changed
  ccrView = 2,      // what the view shows changed
  ccrContext = 3,   // the context changed
  ccrSetting = 4,   // another setting changed (the view list's LevelIndent)
};

// Attribute 3 makes a consumer carry a view list.
constexpr std::int32_t kConsumerAttrViewList = 3;

class TWexvisDataConsumer;

// Base of consumer extensions: created for a consumer, it attaches itself and is owned
// by it. Every hook does nothing unless a descendant says otherwise.
class TWexvisDataConsumerAggregatedObject : public TAggregatedPersistentEx {
 public:
  TWexvisDataConsumer& Consumer() const;
  IWexvisDataConsumer* DataConsumer() const;
  bool AwaitsProvider() const { return awaitsProvider_; }

  virtual void ProviderWillChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source);
  virtual void ProviderDidChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source);
  virtual void CompleteAfterLoad() {}
  // Raises EReadError when CompleteAfterLoad would fail with the consumer's provider on
  // context (what it kept names nothing there).
  virtual void CheckAfterLoad(IWexvisDataContext* context) { (void)context; }
  // The read that made the extension wait failed: what it kept for after loading goes.
  virtual void DropAfterLoad() {}
  virtual bool SurvivesProviderChange() { return false; }
  virtual bool SurvivesContextChange() { return true; }
  virtual void ViewChangedBy(TWexvisDataConsumerAggregatedObject* extension) { (void)extension; }
  virtual void ItemChosen(IWexvisDataItem* item) { (void)item; }
  virtual void ServerReportsItem(IWexvisDataConsumerServer* server, IWexvisDataItem* item);
  virtual void BeforeProviderSwitch() {}
  virtual void AfterProviderSwitch() {}
  virtual void BeforeContextSwitch() {}
  virtual void AfterContextSwitch() {}

  // AwaitsProvider becomes whether the consumer has no provider; the consumer completes
  // the change.
  void ReportChange(std::uint8_t reason);
  // Every other extension is told, then the consumer completes a view change.
  void ReportViewChange();
  void MarkAwaitingProvider();
  // The list whose items the view starts with: the selected item's sub-items when an item
  // is selected, else the provider's root list.
  TIntf<IWexvisDataItems> ViewRoot();

 protected:
  explicit TWexvisDataConsumerAggregatedObject(TWexvisDataConsumer* consumer);

 private:
  friend class TWexvisDataConsumer;
  bool awaitsProvider_ = false;
};

// The class descriptor of a consumer extension class T.
template <class T>
TWexvisConsumerExtensionClass ConsumerExtensionClass() {
  static const TWexvisConsumerExtensionClassInfo info{
      T::kClassName,
      [](TWexvisDataConsumer* consumer) -> TWexvisDataConsumerAggregatedObject* {
        return TAggregatedPersistentEx::CreateExtension<T>(consumer);
      },
      [](const TWexvisDataConsumerAggregatedObject* ext) { return dynamic_cast<const T*>(ext) != nullptr; }};
  return &info;
}

// Binds a host control to a provider and one of its contexts. Its host owns it: the
// consumer does not count references (AddRef and Release answer -1).
class TWexvisDataConsumer : public TExtensibleInterfacedPersistent,
                            public IWexvisDataConsumer,
                            public IWexvisDataProviderListener,
                            public IWexvisDataConsumerClientLink,
                            public IWexvisDataConsumerProviderAccess {
 public:
  using TChangeEvent = std::function<void(TWexvisDataConsumer* sender, std::uint8_t reason)>;
  using TExtensionEvent =
      std::function<void(TWexvisDataConsumer* sender, TWexvisDataConsumerAggregatedObject* extension)>;
  using TBeforeExtensionEvent =
      std::function<void(TWexvisDataConsumer* sender, TWexvisConsumerExtensionClass& extensionClass)>;
  using TProviderEvent = std::function<void(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source)>;

  // Made with new (never through Create<>): the host owns it and deletes it.
  TWexvisDataConsumer(fw::TComponent* host, const std::vector<std::int32_t>& attributes);
  ~TWexvisDataConsumer() override;

  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TExtensibleInterfacedPersistent::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override { return -1; }
  std::int32_t Release() override { return -1; }

  // IWexvisDataConsumer
  fw::TComponent* HostComponent() override { return host_; }
  bool AttributePresent(std::int32_t attribute) override;
  // IWexvisDataProviderListener
  void ProviderWillChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) override;
  void ProviderDidChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) override;
  TIntf<IWexvisDataConsumer> ListeningConsumer() override { return TIntf<IWexvisDataConsumer>(this); }
  // IWexvisDataConsumerClientLink
  void ServerReportsItem(IWexvisDataConsumerServer* server, IWexvisDataItem* item) override;
  void ServerLinked(IWexvisDataConsumerServer* server) override;
  void ServerUnlinked(IWexvisDataConsumerServer* server) override;
  // IWexvisDataConsumerProviderAccess
  TIntf<IWexvisDataProvider> CurrentProvider() override { return provider_; }

  const TIntf<IWexvisDataProvider>& Provider() const { return provider_; }
  void SetProvider(IWexvisDataProvider* value) { AssignProvider(value); }
  virtual void AssignProvider(IWexvisDataProvider* value);
  virtual TIntf<IWexvisDataContext> CurrentContext() { return context_; }
  virtual void AssignContext(IWexvisDataContext* context);
  // The current context's name, or empty.
  UnicodeString Context();
  // Selects a context by name (a path); see the messages in the source.
  void SetContext(const UnicodeString& name);
  // Whether a form stream should store Context: a provider with contexts is bound and
  // the current one is not its first.
  bool StoresContext();
  const UnicodeString& PendingContext() const { return pendingContext_; }
  bool ExtensionsPending() const { return extensionsPending_; }
  // Applies a context name and completes extensions that waited for a provider while
  // the host was loading.
  virtual void ApplyPendingState();
  // Drops what a read of the host kept for after loading (a context name, items to
  // select, extensions waiting for a provider): the host calls it when the read failed,
  // so that a later read or provider does not apply what the failed one left.
  void DropPendingState();
  // Once the form that reader reads has made every component and set its references, and
  // before any has loaded, looks up what ApplyPendingState will apply (the context named,
  // the items to select): one the provider lacks fails the read then, while a provider
  // read before can still put its old items and contexts back. Applied in the host's
  // Loaded only, after the provider's, it left them replaced by a read that failed.
  void CheckPendingStateWhenRead(fw::TReader& reader);
  void CheckPendingState();
  const TWexvisClass* ClassInfo() const override;
  // "Context" when StoresContext, then "Extensions".
  void WriteProperties(fw::TWriter& writer) override;
  bool ReadProperty(const UnicodeString& name, fw::TReader& reader) override;

  // Bracket every read of the provider's data; without a provider they do nothing.
  void BeginAccess();
  void EndAccess();
  // BeginAccess for a scope; EndAccess also when the scope is left by an exception.
  class TAccess {
   public:
    explicit TAccess(TWexvisDataConsumer& consumer) : consumer_(consumer) { consumer_.BeginAccess(); }
    ~TAccess() { consumer_.EndAccess(); }
    TAccess(const TAccess&) = delete;
    TAccess& operator=(const TAccess&) = delete;

   private:
    TWexvisDataConsumer& consumer_;
  };

  // The attached extension of class T, or none.
  template <class T>
  T* Extension() const {
    return FindExtension<T>();
  }
  // Tells every extension but source that the view changed, then completes a view change
  // (also when an extension fails).
  void BroadcastViewChange(TWexvisDataConsumerAggregatedObject* source);

  virtual void AnnounceChange(std::uint8_t reason);
  virtual void CompleteChange(std::uint8_t reason);

  TChangeEvent OnBeforeChange;
  TChangeEvent OnAfterChange;
  TExtensionEvent OnAfterCreateExtension;
  TBeforeExtensionEvent OnBeforeCreateExtension;
  TProviderEvent OnProviderWillChange;
  TProviderEvent OnProviderDidChange;
  // Asks the host control to repaint (a control sets it); called by CompleteChange.
  std::function<void()> HostInvalidate;

 protected:
  bool OwnInterface(const TGUID& iid, void** obj) override;
  virtual void ExtensionAdded(TWexvisDataConsumerAggregatedObject* extension);
  virtual void RefreshExtensions();

 private:
  friend class TWexvisDataConsumerAggregatedObject;
  bool HostLoading() const;
  // The provider's context of that name (a path), none for an empty name.
  TIntf<IWexvisDataContext> ContextNamed(const UnicodeString& name);
  // The provider's first root context, or none.
  TIntf<IWexvisDataContext> FirstContext();
  // Whether the context is still one of the provider's: in its list, and that list the
  // provider's root list or the sub-contexts of one it holds.
  bool ProviderHolds(IWexvisDataContext* context);
  bool PendingExtensionsApply() const;
  void CompletePendingExtensions();
  // False while a consumer that had a provider switches to another one: its extensions
  // are told even when a context read waits for the host to load.
  bool contextWaitsForSwitch_ = true;
  void TellExtensionsBefore(bool provider);
  void TellExtensionsAfter(bool provider);
  TWexvisDataConsumerAggregatedObject* CreateExtensionOfClass(TWexvisConsumerExtensionClass cls);
  std::vector<TWexvisDataConsumerAggregatedObject*> ExtensionSnapshot() const;
  bool StillAttached(TWexvisDataConsumerAggregatedObject* extension) const;

  fw::TComponent* host_;
  std::vector<TIntf<IWexvisDataConsumerServer>> serverLinks_;
  TIntf<IWexvisDataProvider> provider_;
  TIntf<IWexvisDataContext> context_;
  std::vector<std::int32_t> attributes_;
  UnicodeString pendingContext_;
  bool extensionsPending_ = false;
  // The providers BeginAccess pushed onto, so that EndAccess pops the same one even when
  // the provider changed in between.
  std::vector<TIntf<IWexvisDataProvider>> accessStack_;
};

// Selects one item by ID; the view then starts below it.
class TWexvisDataConsumerItemSelect : public TWexvisDataConsumerAggregatedObject,
                                      public IWexvisDataConsumerSelection {
 public:
  static constexpr const char16_t* kClassName = u"TWexvisDataConsumerItemSelect";
  explicit TWexvisDataConsumerItemSelect(TWexvisDataConsumer* consumer)
      : TWexvisDataConsumerAggregatedObject(consumer) {}
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override { return TAggregatedPersistent::QueryInterface(iid, obj); }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  bool GetInterface(const TGUID& iid, void** obj) override;

  TIntf<IWexvisDataItem> GetSelectedItem() override { return selectedItem_; }
  void SetSelectedItem(IWexvisDataItem* item) override;
  // The selected item's ID, or empty.
  UnicodeString Item();
  void SetItem(const UnicodeString& id);
  const UnicodeString& PendingItemID() const { return pendingItemID_; }

  void CompleteAfterLoad() override;
  void CheckAfterLoad(IWexvisDataContext* context) override;
  void DropAfterLoad() override { pendingItemID_.clear(); }
  void ProviderWillChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) override;
  void ProviderDidChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) override;
  const TWexvisClass* ClassInfo() const override;
  // "Item": the selected item's ID, when one is selected.
  void WriteProperties(fw::TWriter& writer) override;
  bool ReadProperty(const UnicodeString& name, fw::TReader& reader) override;
  bool StreamsAlike(TAggregatedPersistent& other, TStreamedComparison& how) override;

 private:
  // The ID written: the selected item's, else one waiting to be selected.
  UnicodeString WrittenID();
  TIntf<IWexvisDataItem> selectedItem_;
  UnicodeString pendingItemID_;
  // The selected item's ID while the provider's list changes as a whole.
  UnicodeString keptItemID_;
};

// The rows of the view: the provider's item tree flattened, kept in step with the
// provider's notifications.
class TWexvisCustomDataConsumerViewList : public TWexvisDataConsumerAggregatedObject, public IWexvisDataConsumerRows {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override { return TAggregatedPersistent::QueryInterface(iid, obj); }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  bool GetInterface(const TGUID& iid, void** obj) override;

  int GetAutoExpandDepth() override { return rows_.AutoExpandDepth; }
  void SetAutoExpandDepth(int value) override { rows_.AutoExpandDepth = value; }
  bool GetExpandsNewItems() override { return rows_.ExpandsNewItems; }
  void SetExpandsNewItems(bool value) override { rows_.ExpandsNewItems = value; }
  int GetLevelIndent() override { return levelIndent_; }
  void SetLevelIndent(int value) override;
  void Rebuild() override;
  void RevealItem(IWexvisDataItem* item) override;
  void ToggleRow(int row) override;
  int RowOfItem(IWexvisDataItem* item) override { return rows_.RowOfItem(item); }
  int RowOfID(const UnicodeString& id) override { return rows_.RowOfID(id); }
  int ChildPositionOfItem(IWexvisDataItem* item) override { return item ? rows_.ChildPositionOfID(item->ReadID()) : -1; }
  int ChildPositionOfID(const UnicodeString& id) override { return rows_.ChildPositionOfID(id); }
  TIntf<IWexvisDataItem> RowItem(int row) override;
  int RowLevel(int row) override { return rows_.RowLevel(row); }
  bool RowExpanded(int row) override { return rows_.RowExpanded(row); }
  bool RowHasChildren(int row) override { return rows_.RowHasChildren(row); }
  TIntf<IWexvisDataItem> RowParent(int row) override { return ItemOrNone(rows_.RowParentIndex(row)); }
  int RowParentIndex(int row) override { return rows_.RowParentIndex(row); }
  TIntf<IWexvisDataItem> RowNextSibling(int row) override { return ItemOrNone(rows_.RowNextSiblingIndex(row)); }
  int RowNextSiblingIndex(int row) override { return rows_.RowNextSiblingIndex(row); }
  TIntf<IWexvisDataItem> ChildRowItem(IWexvisDataItem* parent, int position) override {
    return ItemOrNone(ChildRowIndex(parent, position));
  }
  TIntf<IWexvisDataItem> ChildRowItem(int parentRow, int position) override {
    return ItemOrNone(rows_.ChildRowIndex(parentRow, position));
  }
  int ChildRowIndex(IWexvisDataItem* parent, int position) override;
  int ChildRowIndex(int parentRow, int position) override { return rows_.ChildRowIndex(parentRow, position); }
  std::vector<std::uint32_t> RowBranchMask(int row) override { return rows_.RowBranchMask(row); }
  int RowCount() override { return rows_.RowCount(); }

  bool SurvivesProviderChange() override { return true; }
  void BeforeProviderSwitch() override {
    rows_.ClearRows();
    listChanging_ = false;  // the news of its end would come from the provider left
  }
  void AfterProviderSwitch() override { Rebuild(); }
  void AfterContextSwitch() override { Rebuild(); }
  void ViewChangedBy(TWexvisDataConsumerAggregatedObject* extension) override;
  void ProviderWillChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) override;
  void ProviderDidChange(IWexvisDataProvider* provider, std::uint8_t reason, IInterface* source) override;

  // The row engine itself, for hosts that need more than the interface.
  TWexvisViewListRows& Rows() { return rows_; }

 protected:
  explicit TWexvisCustomDataConsumerViewList(TWexvisDataConsumer* consumer);

 private:
  TIntf<IWexvisDataItem> ItemOrNone(int row) { return row < 0 ? TIntf<IWexvisDataItem>() : RowItem(row); }
  TWexvisViewListRows rows_;
  int levelIndent_ = 16;
  bool rebuilding_ = false;
  // Between the news that the provider's list changes as a whole and the news that it
  // did: the rows are made again at its end, so the items removed meanwhile (the old
  // items of a list read anew, already out of it) are not looked for among them.
  bool listChanging_ = false;
};

class TWexvisDataConsumerViewList : public TWexvisCustomDataConsumerViewList {
 public:
  static constexpr const char16_t* kClassName = u"TWexvisDataConsumerViewList";
  explicit TWexvisDataConsumerViewList(TWexvisDataConsumer* consumer) : TWexvisCustomDataConsumerViewList(consumer) {}
};

// Start-up and shut-down: the consumer classes in the class registry.
void WexvisDataConsumerInit();
void WexvisDataConsumerDone();

// The view list's rows as a read-only string list (the text of each row's item).
class TWexvisConsumerStrings : public fw::TStrings {
 public:
  explicit TWexvisConsumerStrings(TWexvisDataConsumer* consumer) : consumer_(consumer) {}
  UnicodeString Get(int index) const override;
  int GetCount() const override;
  void Clear() override {}
  void Delete(int) override {}
  void Insert(int, const UnicodeString&) override {}
  TWexvisDataConsumer* SourceConsumer() const { return consumer_; }

 private:
  TWexvisDataConsumer* consumer_;
};

}  // namespace wexvis
