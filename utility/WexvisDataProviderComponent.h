// A data provider that a form can hold: a component with a tree of items in its root list,
// named contexts, and the listeners it tells about every change. Consumers name it in form
// streams (their published Provider); its items and the names of its contexts are its own
// values there ("Items", "Contexts"). When it goes away it tells its consumers first, which
// then drop it. Portable.
#pragma once

#include <utility>
#include <vector>

#include "framework/rtl/Components.h"
#include "utility/WexvisDataProvider.h"

namespace wexvis {

class TWexvisDataProviderComponent : public fw::TComponent,
                                     public IWexvisDataProvider,
                                     public IInterfaceComponentReference {
 public:
  explicit TWexvisDataProviderComponent(fw::TComponent* owner);
  ~TWexvisDataProviderComponent() override;

  // The component owns itself: references count nothing (AddRef and Release answer -1).
  // Beside its own interfaces it answers for its root list (IWexvisDataItems,
  // IWexvisDataItemsIDLookup) and its contexts (IWexvisDataContextList).
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override;
  std::int32_t AddRef() override { return -1; }
  std::int32_t Release() override { return -1; }

  // IWexvisDataProvider
  void AddListener(IWexvisDataProviderListener* listener) override;
  void RemoveListener(IWexvisDataProviderListener* listener) override;
  TIntf<IWexvisDataItems> TopLevelItems() override { return rootRef_; }
  void NotifyChanging(std::uint8_t reason, IInterface* source) override;
  void NotifyChanged(std::uint8_t reason, IInterface* source) override;
  std::vector<TWexvisConsumerExtensionClass> ExtensionClasses() override { return extensionClasses_; }
  void PushConsumer(IWexvisDataConsumer* consumer) override { consumers_.emplace_back(consumer); }
  TIntf<IWexvisDataConsumer> TopConsumer() override;
  void PopConsumer() override;
  void PushContext(IWexvisDataContext* context) override { contextStack_.emplace_back(context); }
  TIntf<IWexvisDataContext> TopContext() override;
  void PopContext() override;
  // IInterfaceComponentReference
  fw::TComponent* GetComponent() override { return this; }

  // The root list of items.
  TWexvisDataItemsList& Items() { return *root_; }
  // Appends a context of that name to the root contexts (told to the listeners); a name
  // already there raises EWexvisDataContexts.
  TIntf<IWexvisDataContext> AddContext(const UnicodeString& name);
  TWexvisDataContexts& Contexts() { return *contexts_; }
  // Makes the root contexts those of the names, in that order: a context of a name given
  // stays the same object, the others are deleted (told to the listeners), new names are
  // added. Names equal but for case raise EWexvisDataContexts before anything changes.
  void SetContextNames(const std::vector<UnicodeString>& names);
  // Classes of consumer extensions every consumer of this provider carries.
  void SetExtensionClasses(std::vector<TWexvisConsumerExtensionClass> classes) {
    extensionClasses_ = std::move(classes);
  }

  // "Items": the root list's items as item lists write them; "Contexts": the names of the
  // root contexts, a list of strings. Each is written when it differs from the ancestor's
  // (without one, when not empty). Items read replace what the provider held; contexts
  // read are set by SetContextNames.
  void DefineProperties(fw::TFiler& filer) override;
  // A form's read that made the provider keep its old items and contexts aside: Loaded
  // tells the listeners they went (the old items as deleted, the contexts not read
  // deleted), keeping the objects; ReadCommitted (every Loaded passed) frees them;
  // EndLoading (the read failed, in a value or in any Loaded, this one's too) puts them
  // back, the same objects, and its consumers back on their contexts and selections.
  void Loaded() override;
  void EndLoading() override;
  void ReadCommitted() override;

 private:
  // Resolves the image-list names the items read left waiting (FindImageList).
  void ResolvePendingImageLists(fw::TReader& reader);
  // Whether the value is the mark a reader kept of Items or Contexts to put back after a
  // failed read (read then): the provider put its own back already (EndLoading).
  bool PutBackMarker(fw::TReader& reader);
  // Frees items taken out of the list, each told to the listeners as a removed one.
  void FreeItemsTaken(std::vector<TWexvisBaseDataItem*>& old);
  void CheckContextNames(const std::vector<UnicodeString>& names);
  // Once a form's read made every component and before any loads: a consumer whose
  // context read waits for the host to load may not name one that Loaded deletes (the
  // read did not name it), or its host's Loaded would fail after the provider let go of
  // its old items and contexts.
  void CheckPendingContexts();
  void DeleteContextsNotNamed(const std::vector<UnicodeString>& names);
  void ArrangeContextNames(const std::vector<UnicodeString>& names);
  // While a form is read: the items and contexts there before the read, kept to be put
  // back when it fails (EndLoading) or let go when it is whole (Loaded), and the context
  // names read, whose others Loaded deletes.
  std::vector<TWexvisBaseDataItem*> itemsAside_;
  bool itemsKept_ = false;
  std::vector<TIntf<IWexvisDataContext>> contextsAside_;
  bool contextsKept_ = false;
  std::vector<UnicodeString> contextNamesRead_;
  // The consumers whose selection was one of the items kept aside or an item below one,
  // and that item.
  std::vector<std::pair<IWexvisDataProviderListener*, IWexvisDataItem*>> selections_;
  // The consumers on a context the read deleted (named again but for case, or not read),
  // and that one.
  std::vector<std::pair<IWexvisDataProviderListener*, TIntf<IWexvisDataContext>>> rebound_;
  TWexvisDataItemsList* root_ = nullptr;
  TIntf<IWexvisDataItems> rootRef_;
  TWexvisDataContexts* contexts_ = nullptr;
  TIntf<IWexvisDataContextList> contextsRef_;
  std::vector<IWexvisDataProviderListener*> listeners_;
  std::vector<TIntf<IWexvisDataConsumer>> consumers_;
  std::vector<TIntf<IWexvisDataContext>> contextStack_;
  std::vector<TWexvisConsumerExtensionClass> extensionClasses_;
};

// Registers the component's stream class ("TWexvisDataProviderComponent"); once.
void WexvisRegisterProviderComponent();

}  // namespace wexvis
