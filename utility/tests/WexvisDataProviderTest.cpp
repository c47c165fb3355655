/*
 * Tests data items, their extensions, item lists, contexts and view rows against small
 * hand-written doubles. The fake provider keeps consumers and contexts in plain vectors and
 * records notifications in order, so a test pushes a context, acts, pops it and then compares the
 * recorded notes. The DataItems fixture runs items inside a fake list, ItemTree builds the real
 * list class into a small fixed tree, and ViewRows derives from ItemTree to show that same tree as
 * rows. The count of destroyed test items is static and runs on across tests, so a test reads it
 * first and compares differences. One Windows test redirects the program's import of the system
 * GUID function while it runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "utility/WexvisDataProvider.h"
#include "utility/WexvisViewList.h"

#ifdef _WIN32
#include <cstring>

#include "framework/vcl/Win.h"
#endif

using namespace wexvis;

namespace {

// A plain reference count for the test doubles, which free themselves at 0.
template <class Self>
struct Counted {
  // Starts at 0, so the first TIntf that takes the pointer brings it to 1. A double has to be
  // wrapped in a TIntf once, or nothing frees it.
  int count = 0;
  std::int32_t Add() { return ++count; }
  std::int32_t Drop(Self* self) {
    // The new count is copied to a local because the counter is a member of the object being
    // deleted; reading it after the delete would touch freed memory.
    int n = --count;
    if (n == 0) delete self;
    return n;
  }
};

// One recorded notification: changed is false for the call before a change and true for the call
// after it, so a complete change leaves a false entry followed by a true one.
struct Note {
  bool changed;
  std::uint8_t reason;
  // Not counted. The tests compare it as an address, so an entry may name an object that has since
  // been freed.
  IInterface* source;
};

class FakeContext;

// Stands in for a provider. Its stacks, notes and failure switches are public so that a test can
// inspect or set them directly.
class FakeProvider final : public IWexvisDataProvider, public IInterfaceComponentReference {
 public:
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    // The two base interfaces are separate subobjects, so the cast picks the right one, and
    // IInterface is answered through the provider base to give one identity pointer. The component
    // reference is answered just while a component is set, which is how a test turns the
    // provider's name on and off.
    if (iid == IWexvisDataProvider::IID || iid == IInterface::IID) *obj = static_cast<IWexvisDataProvider*>(this);
    else if (iid == IInterfaceComponentReference::IID && component) *obj = static_cast<IInterfaceComponentReference*>(this);
    else return kENoInterface;
    // The caller receives a counted reference, so the count goes up before the pointer is used.
    AddRef();
    return kSOk;
  }
  std::int32_t AddRef() override { return rc.Add(); }
  std::int32_t Release() override { return rc.Drop(this); }
  // Listeners are ignored here: the tests read the notes vector instead of subscribing.
  void AddListener(IWexvisDataProviderListener*) override {}
  void RemoveListener(IWexvisDataProviderListener*) override {}
  TIntf<IWexvisDataItems> TopLevelItems() override { return top; }
  void NotifyChanging(std::uint8_t reason, IInterface* source) override { notes.push_back({false, reason, source}); }
  void NotifyChanged(std::uint8_t reason, IInterface* source) override { notes.push_back({true, reason, source}); }
  std::vector<TWexvisConsumerExtensionClass> ExtensionClasses() override { return {}; }
  void PushConsumer(IWexvisDataConsumer* c) override { consumers.emplace_back(c); }
  // An empty stack answers a null interface, which stands for "no current consumer".
  TIntf<IWexvisDataConsumer> TopConsumer() override { return consumers.empty() ? nullptr : consumers.back(); }
  void PopConsumer() override { consumers.pop_back(); }
  void PushContext(IWexvisDataContext* c) override {
    // Thrown before the vector is touched, so a failed push leaves the context stack as it was.
    if (failPushContext) throw std::runtime_error("push");
    contexts.emplace_back(c);
  }
  TIntf<IWexvisDataContext> TopContext() override { return contexts.empty() ? nullptr : contexts.back(); }
  void PopContext() override {
    // Thrown before the removal, so after a failed pop the context is still on top.
    if (failPopContext) throw std::runtime_error("pop");
    contexts.pop_back();
  }
  fw::TComponent* GetComponent() override { return component; }

  Counted<FakeProvider> rc;
  std::vector<Note> notes;
  // Counted references: a consumer or context pushed from a temporary TIntf stays alive for as
  // long as it is on its stack.
  std::vector<TIntf<IWexvisDataConsumer>> consumers;
  std::vector<TIntf<IWexvisDataContext>> contexts;
  // Not counted and not owned; the test that sets it keeps the component alive and clears it
  // again.
  fw::TComponent* component = nullptr;
  // Not counted. ItemTree points it at its root list in SetUp and clears it in TearDown, before
  // the list is released.
  IWexvisDataItems* top = nullptr;
  bool failPushContext = false;
  bool failPopContext = false;
};

// An item list; a list that does not hold transient items owns its items.
class FakeList final : public IWexvisDataItems, public IWexvisDataItemsPainter {
 public:
  FakeList(FakeProvider* provider, bool transient, IWexvisDataItem* parent = nullptr)
      : provider_(provider), transient_(transient), parent_(parent) {}
  ~FakeList() {
    // Deleted directly and not through Release, because for an item of such a list Release answers
    // -1 and frees nothing.
    for (auto* item : owned) delete item;
  }
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    // The painter interface is answered just while paints is set, so one list class can play both
    // a list that paints and one a search has to pass by.
    if (iid == IWexvisDataItems::IID || iid == IInterface::IID) *obj = static_cast<IWexvisDataItems*>(this);
    else if (iid == IWexvisDataItemsPainter::IID && paints) *obj = static_cast<IWexvisDataItemsPainter*>(this);
    else return kENoInterface;
    AddRef();
    return kSOk;
  }
  std::int32_t AddRef() override { return rc.Add(); }
  std::int32_t Release() override { return rc.Drop(this); }
  int ItemTotal() override { return int(owned.size()); }
  // The checked at() turns a bad index into an exception. A negative index becomes a huge unsigned
  // value and is refused the same way.
  TIntf<IWexvisDataItem> ItemAt(int i) override { return TIntf<IWexvisDataItem>(owned.at(std::size_t(i))); }
  TIntf<IWexvisDataItem> ItemByPath(const UnicodeString&) override { return {}; }
  TIntf<IWexvisDataItem> ItemByIndexPath(const std::vector<int>&) override { return {}; }
  TIntf<IWexvisDataItem> ParentItem() override { return parent_; }
  TIntf<IWexvisDataProvider> OwningProvider() override { return provider_; }
  void* Implementer() override { return this; }
  bool HoldsTransientItems() override { return transient_; }
  void ForgetContext(IWexvisDataContext* c) override {
    // Hands the call to the items, which is what carries a forgotten context down a tree of nested
    // lists.
    for (auto* item : owned) item->ForgetContext(c);
  }
  // Defined further down, because it creates a TestItem and needs that class complete.
  TWexvisBaseDataItem* Add();
  void DrawItemAt(fw::TCanvas&, const fw::TRect&, TWexvisDrawState, int) override {}
  fw::TSize MeasureItemAt(fw::TCanvas&, int) override { return {}; }
  void DrawOneItem(fw::TCanvas&, const fw::TRect&, TWexvisDrawState, IWexvisDataItem*) override {}
  fw::TSize MeasureOneItem(fw::TCanvas&, IWexvisDataItem*) override { return {}; }
  fw::TSize TypicalItemSize(fw::TCanvas&) override { return {}; }

  Counted<FakeList> rc;
  std::vector<TWexvisBaseDataItem*> owned;
  bool paints = false;

 private:
  TIntf<IWexvisDataProvider> provider_;
  bool transient_;
  IWexvisDataItem* parent_;  // not counted: the parent item holds this list
};

class TestItem : public TWexvisBaseDataItem {
 public:
  explicit TestItem(IWexvisDataItems* list) : TWexvisBaseDataItem(list) {}
  ~TestItem() override { ++destroyed; }
  // Not reset between tests, so its absolute value means nothing; compare it with a value read
  // earlier in the same test.
  static inline int destroyed = 0;
};

// The item enters the owning vector after it has been created. If creation throws, the list is
// unchanged, which the GUID test relies on when it still counts one item after a failed Add.
TWexvisBaseDataItem* FakeList::Add() {
  auto* item = TExtensibleInterfacedPersistent::Create<TestItem>(this);
  owned.push_back(item);
  return item;
}

// Exists to answer one question, which context lies above; it reports no contexts of its own and
// finds none by path.
class FakeContextList final : public IWexvisDataContextList {
 public:
  explicit FakeContextList(IWexvisDataContext* ancestor) : ancestor_(ancestor) {}
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    if (iid != IWexvisDataContextList::IID && iid != IInterface::IID) return kENoInterface;
    *obj = static_cast<IWexvisDataContextList*>(this);
    AddRef();
    return kSOk;
  }
  std::int32_t AddRef() override { return rc.Add(); }
  std::int32_t Release() override { return rc.Drop(this); }
  TIntf<IWexvisDataProvider> OwningProvider() override { return {}; }
  TIntf<IWexvisDataContext> AncestorContext() override { return ancestor_; }
  int ContextCount() override { return 0; }
  TIntf<IWexvisDataContext> ContextAt(int) override { return {}; }
  TIntf<IWexvisDataContext> ContextByPath(const UnicodeString&) override { return {}; }
  int IndexOfContext(IWexvisDataContext*) override { return -1; }
  Counted<FakeContextList> rc;

 private:
  // Not counted, so a test has to hold the ancestor in a reference of its own for as long as it
  // may be asked for.
  IWexvisDataContext* ancestor_;
};

// Gets a private list that knows the ancestor. In these doubles the way from a context to the one
// above it leads through OwningContexts and then AncestorContext, so a chain B over A is built by
// passing A to B's constructor.
class FakeContext final : public IWexvisDataContext {
 public:
  explicit FakeContext(IWexvisDataContext* ancestor) : list_(new FakeContextList(ancestor)) {}
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    if (iid != IWexvisDataContext::IID && iid != IInterface::IID) return kENoInterface;
    *obj = static_cast<IWexvisDataContext*>(this);
    AddRef();
    return kSOk;
  }
  std::int32_t AddRef() override { return rc.Add(); }
  std::int32_t Release() override { return rc.Drop(this); }
  void* Implementer() override { return this; }
  TIntf<IWexvisDataContextList> OwningContexts() override { return list_; }
  // The same answer for each fake context, so a name cannot tell two of them apart; lookups in
  // these tests have to go by the object.
  UnicodeString ContextName() override { return u"c"; }
  bool CanDelete() override { return true; }
  Counted<FakeContext> rc;

 private:
  TIntf<IWexvisDataContextList> list_;
};

// Takes a freshly created double straight into a counted reference, with the type deduced from the
// pointer.
template <class T>
TIntf<T> Make(T* p) { return TIntf<T>(p); }

class DataItems : public ::testing::Test {
 protected:
  // Declared before the list because the list is built from it. Members are destroyed in reverse
  // order, so the fixture lets go of the list first.
  TIntf<FakeProvider> provider = Make(new FakeProvider);
  TIntf<FakeList> list = Make(new FakeList(provider.Get(), false));
};

}  // namespace

// A GUID has 16 bytes written as two digits each, hence 32 characters. Lower-case digits would
// fail the range check, and a repeated ID would leave the set smaller than 200.
TEST_F(DataItems, NewIdsAre32UpperHexDigitsAndDistinct) {
  std::set<UnicodeString> ids;
  for (int i = 0; i < 200; ++i) {
    UnicodeString id = list->Add()->ReadID();
    ASSERT_EQ(id.size(), 32u);
    for (char16_t c : id) ASSERT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
}

#ifdef _WIN32
namespace {

// Points this program's import of a function at a replacement and answers the old
// target (nullptr when the program does not import it).
void* ReplaceImport(const char* dll, const char* function, void* replacement) {
  // A null name gives the module of the running program itself, so the search covers the
  // executable's own import table and not those of loaded DLLs.
  auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  // The DOS header at the module's base holds the offset of the NT headers; the addresses stored
  // in them are relative to that base, so the base is added each time.
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The descriptor array has no count; an entry whose Name is 0 ends it.
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
    // DLL names are compared without regard to case. A descriptor with no separate name table is
    // skipped, because in a loaded module its address table holds addresses and no longer the
    // names.
    if (lstrcmpiA(reinterpret_cast<const char*>(base + imp->Name), dll) != 0 || !imp->OriginalFirstThunk) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    // The two tables run in parallel: entry i of names tells which function the address in entry i
    // of slots belongs to, so both pointers advance together.
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // A function imported by number has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0) continue;
      DWORD old;
      // The address table may lie in a read-only page, so the page is made writable for the one
      // write and then gets its former protection back.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
      void* previous = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
      // The old address goes back to the caller, who passes it in a second call to undo the
      // replacement.
      return previous;
    }
  }
  return nullptr;
}

int guidCalls = 0;
HRESULT guidResult = S_OK;
// Has the signature of CoCreateGuid, so it can sit in that import slot. The value is chosen so
// that its bytes count up in memory: the first three fields are little-endian on Windows, so
// 0x04030201 is stored as 01 02 03 04 and 0x0605 as 05 06. It fills the GUID even when the result
// reports failure.
HRESULT WINAPI KnownGuid(GUID* guid) {
  ++guidCalls;
  *guid = GUID{0x04030201, 0x0605, 0x0807, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xF0}};
  return guidResult;
}

}  // namespace

// Item IDs are the system's GUIDs (so that no two processes hand out the same), written
// as the GUID's bytes in memory order.
TEST_F(DataItems, NewIdIsTheSystemsGuidInMemoryOrder) {
  // Null means that this program does not import the function, in which case the rest of the test
  // would prove nothing.
  void* system = ReplaceImport("ole32.dll", "CoCreateGuid", reinterpret_cast<void*>(&KnownGuid));
  ASSERT_NE(system, nullptr) << "the library does not ask the system for GUIDs";
  // Restores the import from a destructor, so it also happens when a failed assertion or an
  // exception leaves the test early. Later tests would otherwise all get the same ID.
  struct Restore {
    void* target;
    ~Restore() { ReplaceImport("ole32.dll", "CoCreateGuid", target); }
  } restore{system};
  guidCalls = 0;
  guidResult = S_OK;
  EXPECT_EQ(list->Add()->ReadID(), u"0102030405060708090A0B0C0D0E0FF0");
  // One item asks the system for one GUID.
  EXPECT_EQ(guidCalls, 1);
  guidResult = E_FAIL;  // no GUID, no item
  EXPECT_THROW(list->Add(), EWexvisDataProvider);
  // The failed Add left nothing behind: the item created before it is still the sole one.
  EXPECT_EQ(list->ItemTotal(), 1);
}
#endif

// Each round makes one release more than it takes references. An item of an owning list answers -1
// and lives on, since its list decides when it goes.
TEST_F(DataItems, OwnedItemSurvivesReleasesAndKeepsContextStackBalanced) {
  TWexvisBaseDataItem* item = list->Add();
  int before = TestItem::destroyed;
  for (int i = 0; i < 5; ++i) {
    TIntf<IWexvisDataItem> ref(item);
    EXPECT_EQ(item->Release(), -1);
  }
  EXPECT_EQ(TestItem::destroyed, before);
  EXPECT_TRUE(provider->contexts.empty());
  // The index is the item's position in its list, and this is the first one added.
  EXPECT_EQ(item->IndexInList(), 0);
}

TEST_F(DataItems, TransientItemLivesByCountAndHoldsItsList) {
  // The true argument makes the list hold transient items, so an item created for it lives by its
  // reference count.
  TIntf<FakeList> transient = Make(new FakeList(provider.Get(), true));
  int before = TestItem::destroyed;
  {
    TIntf<IWexvisDataItem> item(TExtensibleInterfacedPersistent::Create<TestItem>(transient.Get()));
    EXPECT_EQ(transient->rc.count, 2);  // ours and the item's
    TIntf<IWexvisDataItem> second = item;
    EXPECT_EQ(TestItem::destroyed, before);
    // Created for the list but not stored in it, so it has no position there.
    EXPECT_EQ(item->IndexInList(), -1);
  }
  // The item goes with the last of its two references and gives back its own reference to the
  // list, which brings the list's count from 2 to 1.
  EXPECT_EQ(TestItem::destroyed, before + 1);
  EXPECT_EQ(transient->rc.count, 1);
  EXPECT_TRUE(provider->contexts.empty());
}

TEST_F(DataItems, ExtensionsAnswerForTheItemAndOnlyOncePerClass) {
  TWexvisBaseDataItem* item = list->Add();
  auto* text = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemTextImpl>(item);
  TAggregatedPersistentEx::CreateExtension<TWexvisDataItemImageImpl>(item);

  auto asText = Supports<IWexvisDataItemText>(static_cast<IWexvisDataItem*>(item));
  ASSERT_TRUE(asText);
  // From an extension the item and its other extensions are reached.
  auto backToItem = Supports<IWexvisDataItem>(asText);
  EXPECT_EQ(backToItem.Get(), static_cast<IWexvisDataItem*>(item));
  EXPECT_TRUE(Supports<IWexvisDataItemImage>(asText));
  // Two interface pointers of one item may differ in address, so identity is asked through
  // SameObject and not by comparing them.
  EXPECT_TRUE(SameObject(asText.Get(), backToItem.Get()));

  // Written as try and catch because the message is checked as well as the type.
  try {
    TAggregatedPersistentEx::CreateExtension<TWexvisDataItemTextImpl>(item);
    FAIL();
  } catch (const EWexvisException& e) {
    EXPECT_EQ(e.Message(), u"Implementation of that class already exists");
  }
  // An attached descendant counts as an implementation of its base class too.
  TWexvisBaseDataItem* other = list->Add();
  TAggregatedPersistentEx::CreateExtension<TWexvisDataItemBlockableTextImpl>(other);
  EXPECT_THROW(TAggregatedPersistentEx::CreateExtension<TWexvisDataItemTextImpl>(other), EWexvisException);
  // The refused extension was not left half attached: the blockable text is still the only one.
  EXPECT_EQ(other->Extensions().size(), 1u);
  // References obtained through the extension are dropped before it is removed, so that none is
  // left pointing at it.
  asText.Reset();
  backToItem.Reset();
  item->RemoveExtension(text);
  EXPECT_FALSE(Supports<IWexvisDataItemText>(static_cast<IWexvisDataItem*>(item)));
  EXPECT_EQ(item->Extensions().size(), 1u);
}

// The context text extension implements IWexvisDataContextValues, the image extension does not. An
// extension passes other queries on to its item, as the step from image to text shows, but not
// this one: the image would then present the text's context values as its own.
TEST_F(DataItems, ContextValuesAreNeverForwardedToTheItem) {
  TWexvisBaseDataItem* plain = list->Add();
  TAggregatedPersistentEx::CreateExtension<TWexvisDataItemContextTextImpl>(plain);
  TAggregatedPersistentEx::CreateExtension<TWexvisDataItemImageImpl>(plain);
  auto image = Supports<IWexvisDataItemImage>(static_cast<IWexvisDataItem*>(plain));
  EXPECT_FALSE(Supports<IWexvisDataContextValues>(image));  // the item would have answered
  EXPECT_TRUE(Supports<IWexvisDataContextValues>(static_cast<IWexvisDataItem*>(plain)));
  auto text = Supports<IWexvisDataItemText>(image);
  EXPECT_TRUE(Supports<IWexvisDataContextValues>(text));  // it implements them itself
}

TEST_F(DataItems, SettersNotifyAroundRealChangesOnly) {
  TWexvisBaseDataItem* item = list->Add();
  auto* text = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemBlockableTextImpl>(item);
  auto* image = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemImageImpl>(item);
  text->SetText(u"a");
  text->SetText(u"a");
  text->SetReadOnly(true);
  image->SetImageIndex(0);  // the default: no change
  image->SetSelectedIndex(3);
  image->SetAlignment(TAlignment::taCenter);
  // Four real changes with two notes each: the first text, read-only, selected index 3 and the
  // alignment. Setting the same text again and setting the default image index add nothing.
  ASSERT_EQ(provider->notes.size(), 8u);
  for (std::size_t i = 0; i < provider->notes.size(); ++i) {
    // Even positions hold the note before a change and odd ones the note after it.
    EXPECT_EQ(provider->notes[i].changed, i % 2 == 1);
    EXPECT_EQ(provider->notes[i].reason, crItemChanged);
    // The inner cast chooses the IWexvisDataItem base before going to IInterface, because the
    // comparison needs the very subobject address the item reported.
    EXPECT_EQ(provider->notes[i].source, static_cast<IInterface*>(static_cast<IWexvisDataItem*>(item)));
  }
  EXPECT_FALSE(text->CanEditText());
  EXPECT_EQ(image->GetSelectedIndex(), 3);
}

TEST(DataItemWithoutProvider, ChangesWithoutNotificationsAndLivesByCount) {
  // Neither a list nor, through one, a provider: nobody to tell, nobody owning the item.
  TIntf<IWexvisDataItem> item(TExtensibleInterfacedPersistent::Create<TestItem>(nullptr));
  // Gives access to the class's own methods; the item still belongs to the counted reference
  // above.
  auto* impl = static_cast<TWexvisBaseDataItem*>(item.Get());
  auto* text = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemContextTextImpl>(impl);
  text->SetText(u"x");
  EXPECT_EQ(text->GetText(), u"x");
  // With no context current there is no value of its own to speak of, and the text counts as
  // inherited.
  EXPECT_TRUE(text->IsInherited());
  // Without a provider component the path starts with "Unknown".
  EXPECT_EQ(impl->GetNamePath(), u"Unknown: Item[" + impl->ID() + u"]");
  EXPECT_EQ(item->IndexInList(), -1);

  // The second stage: a list is there but has no provider, so the setters still have nobody to
  // notify and must work all the same.
  TIntf<FakeList> providerless = Make(new FakeList(nullptr, false));
  auto* owned = providerless->Add();
  auto* image = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemImageImpl>(owned);
  image->SetImageIndex(4);
  EXPECT_EQ(image->GetImageIndex(), 4);
  // Whether an item is owned depends on its list and not on the provider, so Release still answers
  // -1.
  EXPECT_EQ(owned->Release(), -1);
}

TEST_F(DataItems, ContextTextFollowsAncestorsAndReverts) {
  TIntf<FakeContext> a = Make(new FakeContext(nullptr));
  TIntf<FakeContext> b = Make(new FakeContext(a.Get()));
  TWexvisBaseDataItem* item = list->Add();
  auto* text = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemContextTextImpl>(item);
  // Set with no context current, so this is the base text that is read when no context supplies
  // one.
  text->SetText(u"plain");
  provider->PushContext(a.Get());
  text->SetText(u"in A");
  // A now has a text of its own for this item.
  EXPECT_FALSE(item->IsInherited());
  provider->PushContext(b.Get());
  // B has no text of its own, so the value comes from its ancestor A.
  EXPECT_EQ(text->GetText(), u"in A");
  EXPECT_TRUE(item->IsInherited());
  std::size_t notes = provider->notes.size();
  text->SetText(u"in A");  // what B already reads: nothing stored
  EXPECT_EQ(provider->notes.size(), notes);
  provider->PopContext();
  // With B popped, A is current again. Reverting drops A's text, and the base text shows through.
  item->RevertToInherited();
  EXPECT_EQ(text->GetText(), u"plain");
  // One pair of notes for the revert; the refused SetText before it added none.
  EXPECT_EQ(provider->notes.size(), notes + 2);
  provider->PopContext();

  // A context going away takes its texts with it.
  provider->PushContext(b.Get());
  text->SetText(u"in B");
  provider->PopContext();
  list->ForgetContext(b.Get());
  // Zero also confirms that the revert above had removed A's text rather than hidden it.
  EXPECT_EQ(text->ContextTextCount(), 0u);
}

TEST_F(DataItems, NamePathUsesTheProviderComponent) {
  // A local object that the provider points to without counting. The pointer is set back to null
  // further down, which tests the fallback name and also ends the link before the component is
  // destroyed.
  fw::TComponent component(nullptr);
  component.SetName(u"Provider1");
  provider->component = &component;
  TWexvisBaseDataItem* item = list->Add();
  item->SetID(u"ABC");
  EXPECT_EQ(item->GetNamePath(), u"Provider1: Item[ABC]");
  EXPECT_EQ(item->GetOwner(), &component);
  provider->component = nullptr;
  EXPECT_EQ(item->GetNamePath(), u"Unknown: Item[ABC]");
}

TEST_F(DataItems, SubItemTreeAncestryListSearchAndForgetContext) {
  TWexvisBaseDataItem* root = list->Add();
  // Builds one level by hand: the fake list learns its parent item, and the sub-items extension
  // then lets that item answer for the list. Both links are needed, the first for walking up and
  // the second for walking down.
  TIntf<FakeList> children = Make(new FakeList(provider.Get(), false, root));
  TAggregatedPersistentEx::CreateExtension<TWexvisBaseDataItemSubItems>(root, children.Get());
  TWexvisBaseDataItem* child = children->Add();
  TIntf<FakeList> grandChildren = Make(new FakeList(provider.Get(), false, child));
  TAggregatedPersistentEx::CreateExtension<TWexvisBaseDataItemSubItems>(child, grandChildren.Get());
  TWexvisBaseDataItem* grandChild = grandChildren->Add();

  // Asking an item for IWexvisDataItems yields its child list itself, not a wrapper around it.
  auto sub = Supports<IWexvisDataItems>(static_cast<IWexvisDataItem*>(root));
  EXPECT_EQ(sub.Get(), static_cast<IWexvisDataItems*>(children.Get()));
  // With true as second argument a direct parent counts; with false any depth does. An item is not
  // its own ancestor either way it is asked here.
  EXPECT_TRUE(root->IsAncestorOf(child, true));
  EXPECT_FALSE(root->IsAncestorOf(grandChild, true));
  EXPECT_TRUE(root->IsAncestorOf(grandChild, false));
  EXPECT_FALSE(grandChild->IsAncestorOf(root, false));
  EXPECT_FALSE(child->IsAncestorOf(child, false));

  TIntf<IWexvisDataItemsPainter> painter;
  EXPECT_FALSE(FindItemsPainter(grandChild, painter));
  list->paints = true;  // only the root list paints: found from the grandchild upwards
  EXPECT_TRUE(FindItemsPainter(grandChild, painter));
  EXPECT_EQ(painter.Get(), static_cast<IWexvisDataItemsPainter*>(list.Get()));
  painter.Reset();

  TIntf<FakeContext> ctx = Make(new FakeContext(nullptr));
  auto* deepText = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemContextTextImpl>(grandChild);
  provider->PushContext(ctx.Get());
  deepText->SetText(u"deep");
  provider->PopContext();
  // Called on the top item although the text sits two levels below, so the call has to pass
  // through both sub-lists to reach it.
  root->ForgetContext(ctx.Get());
  EXPECT_EQ(deepText->ContextTextCount(), 0u);
}

namespace {
// A consumer with one fixed verdict for whatever item it is asked about.
class Verdict final : public IWexvisDataConsumer, public IWexvisDataConsumerVisibility {
 public:
  explicit Verdict(TWexvisVisibility v) : v_(v) {}
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    if (iid == IWexvisDataConsumerVisibility::IID) *obj = static_cast<IWexvisDataConsumerVisibility*>(this);
    else if (iid == IWexvisDataConsumer::IID || iid == IInterface::IID) *obj = static_cast<IWexvisDataConsumer*>(this);
    else return kENoInterface;
    AddRef();
    return kSOk;
  }
  std::int32_t AddRef() override { return rc.Add(); }
  std::int32_t Release() override { return rc.Drop(this); }
  TWexvisVisibility ItemVerdict(IWexvisDataItem*) override { return v_; }
  fw::TComponent* HostComponent() override { return nullptr; }
  bool AttributePresent(std::int32_t) override { return false; }
  Counted<Verdict> rc;

 private:
  TWexvisVisibility v_;
};

// An item extension that states the item's own wish about being shown.
class OwnWish final : public TWexvisDataItemAggregatedObject, public IWexvisDataItemVisibility {
 public:
  OwnWish(TWexvisBaseDataItem* item, TWexvisVisibility v) : TWexvisDataItemAggregatedObject(item), v_(v) {}
  // Both base classes declare these three methods, so they are overridden here to send calls made
  // through the visibility interface to the aggregated object's implementation.
  std::int32_t QueryInterface(const TGUID& iid, void** obj) override {
    return TWexvisDataItemAggregatedObject::QueryInterface(iid, obj);
  }
  std::int32_t AddRef() override { return TAggregatedPersistent::AddRef(); }
  std::int32_t Release() override { return TAggregatedPersistent::Release(); }
  bool GetInterface(const TGUID& iid, void** obj) override {
    // The IID is compared first, so for any other interface nothing is handed out and the answer
    // is false.
    return iid == IWexvisDataItemVisibility::IID && Hand(static_cast<IWexvisDataItemVisibility*>(this), obj);
  }
  TWexvisVisibility OwnVisibility() override { return v_; }

 private:
  TWexvisVisibility v_;
};
}  // namespace

TEST_F(DataItems, VisibilityConsumerVerdictThenItemWish) {
  EXPECT_EQ(ItemVisibility(nullptr), vUnknown);
  // A consumer's decision comes first, so vShown beats the item's vHidden. The item's wish counts
  // when there is no consumer or it answers vUndecided. With neither, the result is vUnknown
  // without a consumer and vUndecided with an undecided one.
  struct Case {
    int consumer;  // -1: no consumer
    int own;       // -1: the item states nothing
    TWexvisVisibility expected;
  } cases[] = {{-1, -1, vUnknown}, {-1, vHidden, vHidden}, {vShown, vHidden, vShown},
               {vHidden, vShown, vHidden}, {vUndecided, vHidden, vHidden}, {vUndecided, -1, vUndecided}};
  for (const Case& c : cases) {
    // A new item for each case, because an extension class can be attached to an item only once.
    TWexvisBaseDataItem* item = list->Add();
    if (c.own >= 0) TAggregatedPersistentEx::CreateExtension<OwnWish>(item, TWexvisVisibility(c.own));
    // The temporary reference ends with this statement; from then on the provider's stack keeps
    // the consumer alive.
    if (c.consumer >= 0) provider->PushConsumer(Make(new Verdict(TWexvisVisibility(c.consumer))).Get());
    EXPECT_EQ(ItemVisibility(item), c.expected) << c.consumer << " " << c.own;
    // Leaves the stack empty, so the next case does not inherit this verdict.
    if (c.consumer >= 0) provider->PopConsumer();
  }
}

TEST_F(DataItems, PushingConsumerAndContextUndoesHalfDoneWork) {
  TIntf<Verdict> consumer = Make(new Verdict(vShown));
  TIntf<FakeContext> ctx = Make(new FakeContext(nullptr));
  PushConsumerAndContext(provider.Get(), consumer.Get(), ctx.Get());
  EXPECT_EQ(provider->contexts.size(), 1u);
  PopConsumerAndContext(provider.Get());
  EXPECT_TRUE(provider->consumers.empty());
  EXPECT_TRUE(provider->contexts.empty());

  provider->failPushContext = true;
  EXPECT_THROW(PushConsumerAndContext(provider.Get(), consumer.Get(), ctx.Get()), std::runtime_error);
  // The consumer had been pushed when the context push threw, and it was taken off again. Callers
  // can rely on both being pushed or neither.
  EXPECT_TRUE(provider->consumers.empty());

  // A failing context pop puts the consumer back.
  provider->failPushContext = false;
  PushConsumerAndContext(provider.Get(), consumer.Get(), ctx.Get());
  provider->failPopContext = true;
  EXPECT_THROW(PopConsumerAndContext(provider.Get()), std::runtime_error);
  EXPECT_EQ(provider->TopConsumer().Get(), static_cast<IWexvisDataConsumer*>(consumer.Get()));
  provider->failPopContext = false;
  PopConsumerAndContext(provider.Get());
}

namespace {

// Refuses deletion, to show how removing a single item differs from clearing the whole list.
class Undeletable : public TestItem {
 public:
  using TestItem::TestItem;
  bool CanDelete() override { return false; }
};

class Management final : public TWexvisBaseDataItemsListManagement {
 public:
  explicit Management(TExtensibleInterfacedPersistent* list) : TWexvisBaseDataItemsListManagement(list) {}
  TIntf<IWexvisDataItem> NewItem() override {
    // DataItems() is the inherited method that gives the list being managed; inside this class it
    // hides the fixture class of the same name.
    return AppendItem(TExtensibleInterfacedPersistent::Create<TestItem>(DataItems()));
  }
};

// root list: A (children X, Y (child Z)), B
class ItemTree : public ::testing::Test {
 protected:
  void SetUp() override {
    rootObj = TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(
        static_cast<IWexvisDataProvider*>(provider.Get()));
    // The one counted reference the fixture holds on the list. rootObj points to the same object
    // without counting and is valid while root is.
    root = TIntf<IWexvisDataItems>(rootObj);
    provider->top = root.Get();
    a = Add(rootObj, u"A");
    b = Add(rootObj, u"B");
    aList = SubList(a);
    x = Add(aList, u"X");
    y = Add(aList, u"Y");
    z = Add(SubList(y), u"Z");
  }
  void TearDown() override { provider->top = nullptr; }
  static TWexvisBaseDataItem* Add(TWexvisDataItemsList* list, const char16_t* id) {
    // Creating an item for a list does not store it there; StoreItem does, and the list owns it
    // from then on. The ID is set first, so the item enters the list under its final name.
    TWexvisBaseDataItem* item = TExtensibleInterfacedPersistent::Create<TestItem>(static_cast<IWexvisDataItems*>(list));
    item->SetID(id);
    list->StoreItem(item);
    return item;
  }
  // Creating a list with a parent item also attaches it to that item, so the returned pointer is a
  // plain view of a list the parent keeps.
  static TWexvisDataItemsList* SubList(TWexvisBaseDataItem* parent) {
    return TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(static_cast<IWexvisDataItem*>(parent));
  }
  // Maps "no item" to "-", so found and missing results can both be compared as text.
  static UnicodeString Id(const TIntf<IWexvisDataItem>& item) { return item ? item->ReadID() : u"-"; }

  TIntf<FakeProvider> provider = Make(new FakeProvider);
  TWexvisDataItemsList* rootObj = nullptr;
  TIntf<IWexvisDataItems> root;
  // Owned by their lists: once a test removes an item, its pointer here and those of its
  // descendants must not be used.
  TWexvisBaseDataItem *a, *b, *x, *y, *z;
  TWexvisDataItemsList* aList;
};

}  // namespace

TEST_F(ItemTree, PathsIndexPathsAndIdLookups) {
  // Steps match without regard to case and either slash separates them. A step that names nothing
  // is passed over, so "A/nope/X" still finds X within A, but an item without sub-items ends the
  // search. From A's list, both "../B" and the leading slash of "/B" reach the root list.
  struct Case {
    IWexvisDataItems* from;
    const char16_t* path;
    const char16_t* expected;
  } cases[] = {
      {root.Get(), u"A/Y/Z", u"Z"}, {root.Get(), u"a\\y\\z", u"Z"}, {root.Get(), u"A/nope/X", u"X"},
      {root.Get(), u"B/X", u"-"},   // B has no sub-items
      {root.Get(), u"..", u"-"},    {aList, u"../B", u"B"}, {aList, u"/B", u"B"}, {aList, u"Y", u"Y"},
      {root.Get(), u"", u"-"},
  };
  for (const Case& c : cases) EXPECT_EQ(Id(c.from->ItemByPath(c.path)), c.expected) << int(&c - cases);

  EXPECT_EQ(Id(root->ItemByIndexPath({0, 1, 0})), u"Z");
  EXPECT_EQ(Id(root->ItemByIndexPath({1})), u"B");
  EXPECT_EQ(Id(root->ItemByIndexPath({1, 0})), u"-");  // B has no children to walk into
  EXPECT_EQ(Id(root->ItemByIndexPath({})), u"-");
  // An index outside a list is an error, unlike the step into an item without children above,
  // which merely finds nothing.
  EXPECT_THROW(root->ItemByIndexPath({0, 5}), EWexvisDataItems);

  auto lookup = Supports<IWexvisDataItemsIDLookup>(root);
  // The second argument decides whether sub-lists are searched; Z lies two levels down and is
  // found with true.
  EXPECT_EQ(Id(lookup->FindItemByID(u"Z", false)), u"-");
  EXPECT_EQ(Id(lookup->FindItemByID(u"z", true)), u"Z");
  EXPECT_TRUE(a->IsAncestorOf(z, false));
  EXPECT_EQ(Id(aList->ParentItem()), u"A");
  EXPECT_EQ(z->IndexInList(), 0);
  EXPECT_EQ(y->IndexInList(), 1);
}

TEST_F(ItemTree, IdLookupsFollowRenamesMovesAndEqualIds) {
  auto lookup = Supports<IWexvisDataItemsIDLookup>(root);
  // Returns a plain pointer after its temporary reference is gone, which works because the list
  // and not the reference keeps the item.
  auto found = [&](const char16_t* id) { return lookup->FindItemByID(id, false).Get(); };
  auto as = [](TWexvisBaseDataItem* item) { return static_cast<IWexvisDataItem*>(item); };
  EXPECT_EQ(found(u"b"), as(b));
  b->SetID(u"B2");  // renamed after the list answered
  EXPECT_EQ(found(u"B"), nullptr);
  EXPECT_EQ(found(u"b2"), as(b));
  TWexvisBaseDataItem* twin = Add(rootObj, u"a");
  EXPECT_EQ(found(u"A"), as(twin));  // of two equal IDs the later answers
  // Moves the twin from last place to the front. A now comes later in the list, so the answer
  // changes although no ID did.
  rootObj->ShiftItem(2, 0);
  EXPECT_EQ(found(u"A"), as(a));
  // Drops the twin, now first; A must still be found at its new position.
  rootObj->DropItemAt(0);
  EXPECT_EQ(found(u"A"), as(a));
  EXPECT_EQ(found(u"Z"), nullptr);
  // A path-like ID among the items: the path rules hold as before.
  TWexvisBaseDataItem* odd = Add(rootObj, u"q/r");
  EXPECT_EQ(found(u"A/Y"), as(y));
  EXPECT_EQ(found(u"b2"), as(b));
  EXPECT_EQ(found(u"Q/R"), nullptr);  // a path: "Q" names no item, "R" neither
  odd->SetID(u"Q");
  EXPECT_EQ(found(u"q"), as(odd));
}

TEST_F(ItemTree, EditingNotifiesAndFreesWhatItRemoves) {
  int destroyed = TestItem::destroyed;
  // Attaching this extension is what makes the list answer the editing interface asked for next.
  auto* editing = TAggregatedPersistentEx::CreateExtension<Management>(rootObj);
  auto edit = Supports<IWexvisDataItemsEditing>(root);
  ASSERT_TRUE(edit);
  TIntf<IWexvisDataItem> added = edit->NewItem();
  ASSERT_EQ(provider->notes.size(), 2u);
  // Before the insertion the note names the list, since the item is not in it yet; afterwards it
  // names the new item.
  EXPECT_EQ(provider->notes[0].source, static_cast<IInterface*>(root.Get()));
  EXPECT_EQ(provider->notes[1].source, static_cast<IInterface*>(added.Get()));
  EXPECT_EQ(provider->notes[1].reason, crItemAdded);
  EXPECT_EQ(root->ItemTotal(), 3);

  provider->notes.clear();
  edit->RemoveGivenItem(added);
  // The call clears the caller's reference, so the caller is not left holding an item that has
  // been removed.
  EXPECT_FALSE(added);
  EXPECT_EQ(root->ItemTotal(), 2);
  ASSERT_EQ(provider->notes.size(), 2u);
  // No source after a removal, because the item it would name is gone.
  EXPECT_EQ(provider->notes[1].source, nullptr);
  EXPECT_EQ(provider->notes[1].reason, crItemDeleted);

  // Removing A frees its whole subtree.
  edit->RemoveAt(0);
  // One for the item added and removed above, four for A, X, Y and Z.
  EXPECT_EQ(TestItem::destroyed, destroyed + 1 + 4);
  try {
    edit->RemoveAt(7);
    FAIL();
  } catch (const EWexvisDataItems& e) {
    // The message quotes the index that was asked for, not the highest valid one, which is 0 here.
    EXPECT_EQ(e.Message(), u"Listenindex überschreitet das Maximum (7)");
  }
  auto* fixed = TExtensibleInterfacedPersistent::Create<Undeletable>(root.Get());
  editing->AppendItem(fixed);
  try {
    // Index 1 is the undeletable item, since B is the one item left before it.
    edit->RemoveAt(1);
    FAIL();
  } catch (const EWexvisDataItems& e) {
    EXPECT_EQ(e.Message(), u"Item cannot be deleted");
  }
  provider->notes.clear();
  // Empties the list even though it holds an item that RemoveAt refused, and sends a single pair
  // of notes for the whole operation.
  edit->RemoveAll();
  EXPECT_EQ(root->ItemTotal(), 0);
  ASSERT_EQ(provider->notes.size(), 2u);
  EXPECT_EQ(provider->notes[0].reason, crListChanged);
}

TEST_F(ItemTree, AnItemStillReferencedIsNotFreed) {
  int destroyed = TestItem::destroyed;
  // A list's own items are not counted by their users; a pin (held while the item is
  // read or told about) is what keeps one.
  {
    b->PinReference();
    try {
      rootObj->DropItemAt(1);
      FAIL() << "a referenced item was freed";
    } catch (const fw::EInvalidPointer& e) {
      EXPECT_EQ(e.Message(), u"Ungültige Zeigeroperation");
    }
    // The refused removal changed nothing: B keeps its place and is still alive.
    EXPECT_EQ(root->ItemTotal(), 2);
    EXPECT_EQ(Id(root->ItemAt(1)), u"B");
    EXPECT_EQ(TestItem::destroyed, destroyed);
    b->UnpinReference();
  }
  rootObj->DropItemAt(1);  // no reference left
  EXPECT_EQ(root->ItemTotal(), 1);
  EXPECT_EQ(TestItem::destroyed, destroyed + 1);
}

TEST_F(ItemTree, SubListHeldElsewhereForgetsItsDeletedParent) {
  // A counted reference to A's sub-list, which therefore outlives A.
  TIntf<IWexvisDataItems> kept(static_cast<IWexvisDataItems*>(aList));
  rootObj->DropItemAt(0);  // A goes; its list, still held here, keeps X and Y
  // The parent link is cleared when A goes; otherwise it would point to a freed item.
  EXPECT_FALSE(kept->ParentItem());
  EXPECT_EQ(kept->ItemTotal(), 2);
  EXPECT_EQ(Id(kept->ItemAt(1)->OwningList()->ItemAt(0)), u"X");
}

TEST(DataContexts, NamesPathsDeletionAndContextTexts) {
  TIntf<FakeProvider> provider = Make(new FakeProvider);
  auto* rootObj = TExtensibleInterfacedPersistent::Create<TWexvisDataContexts>(
      static_cast<IWexvisDataProvider*>(provider.Get()), nullptr);
  TIntf<IWexvisDataContextList> rootList(rootObj);
  TIntf<IWexvisDataContext> a(TExtensibleInterfacedPersistent::Create<TWexvisManagedDataContext>(rootObj, u"A"));
  rootObj->AddContext(a.Get());
  rootObj->AddContext(a.Get());  // already there: nothing happens
  EXPECT_EQ(rootObj->ContextCount(), 1);
  // The note before adding has no source, and the one after names the context. Adding the same
  // context a second time produced none.
  ASSERT_EQ(provider->notes.size(), 2u);
  EXPECT_EQ(provider->notes[0].reason, crContextAdded);
  EXPECT_EQ(provider->notes[0].source, nullptr);
  EXPECT_EQ(provider->notes[1].source, static_cast<IInterface*>(a.Get()));

  // A name taken in the list cannot be given again, in any case.
  EXPECT_THROW(TExtensibleInterfacedPersistent::Create<TWexvisDataContext>(rootObj, u"a"), EWexvisDataContexts);
  TIntf<IWexvisDataContext> fixed(TExtensibleInterfacedPersistent::Create<TWexvisFixedDataContext>(rootObj, u"F"));
  rootObj->AddContext(fixed.Get());
  try {
    // Names are compared without regard to case, so "f" collides with the "F" just added.
    Supports<IWexvisDataContextRenaming>(a)->RenameContext(u"f");
    FAIL();
  } catch (const EWexvisDataContexts& e) {
    EXPECT_EQ(e.Message(), u"A context with that name already exists");
  }
  // A context has to be created for a list; null is refused.
  EXPECT_THROW(TExtensibleInterfacedPersistent::Create<TWexvisDataContext>(nullptr, u"x"), EWexvisDataContexts);

  // The second argument makes A the ancestor of this list, which is what lets a path climb with
  // ".." and a text in A be read from B.
  auto* subObj = TExtensibleInterfacedPersistent::Create<TWexvisDataContexts>(
      static_cast<IWexvisDataProvider*>(provider.Get()), a.Get());
  TIntf<IWexvisDataContextList> subList(subObj);
  TIntf<IWexvisDataContext> b(TExtensibleInterfacedPersistent::Create<TWexvisDataContext>(subObj, u"B"));
  subObj->AddContext(b.Get());
  EXPECT_EQ(subList->ContextByPath(u"../f").Get(), fixed.Get());
  EXPECT_EQ(subList->ContextByPath(u"b").Get(), b.Get());
  EXPECT_FALSE(subList->ContextByPath(u"C"));
  // Nothing lies above the root list, so a path that starts by going up finds nothing, even though
  // A exists.
  EXPECT_FALSE(rootList->ContextByPath(u"..\\A"));

  // A text set in A is read while B is current.
  TIntf<FakeList> items = Make(new FakeList(provider.Get(), false));
  auto* text = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemContextTextImpl>(items->Add());
  text->SetText(u"plain");
  provider->PushContext(a.Get());
  text->SetText(u"in A");
  provider->PushContext(b.Get());
  EXPECT_EQ(text->GetText(), u"in A");
  provider->PopContext();
  provider->PopContext();

  provider->notes.clear();
  rootObj->RemoveContext(fixed.Get());  // cannot be deleted: stays, no error
  EXPECT_EQ(rootObj->ContextCount(), 2);
  subObj->DeleteContextAt(0);
  EXPECT_EQ(subObj->ContextCount(), 0);
  ASSERT_EQ(provider->notes.size(), 2u);
  EXPECT_EQ(provider->notes[0].reason, crContextDeleted);
  EXPECT_EQ(provider->notes[0].source, static_cast<IInterface*>(b.Get()));
  // After the deletion the note names the list's ancestor A, while the note before it names the
  // deleted context.
  EXPECT_EQ(provider->notes[1].source, static_cast<IInterface*>(a.Get()));

  // Contexts held elsewhere outlive their list without a dangling back-link.
  subList.Reset();
  EXPECT_FALSE(b->OwningContexts());
  rootObj->ClearContexts();
}

namespace {

// An extension of a context list that counts the instances alive.
class ContextsExtension : public TAggregatedPersistentEx {
 public:
  static int alive;
  explicit ContextsExtension(TExtensibleInterfacedPersistent* extended) : TAggregatedPersistentEx(extended) { ++alive; }
  ~ContextsExtension() override { --alive; }
};
int ContextsExtension::alive = 0;

// A plain function, because the class record stores a function pointer and CreateExtension is a
// template that needs the type named.
TAggregatedPersistentEx* NewContextsExtension(TExtensibleInterfacedPersistent* extended) {
  return TAggregatedPersistentEx::CreateExtension<ContextsExtension>(extended);
}

}  // namespace

TEST(DataContexts, AListMadeWithAnExtensionClassOwnsAnInstanceOfIt) {
  TIntf<FakeProvider> provider = Make(new FakeProvider);
  // A class described at run time: the record carries the name, the extension base class and, set
  // on the next line, the function that makes an instance. The list calls that function while it
  // is being created.
  TWexvisClass extensionClass{{u"TContextsExtension", AggregatedPersistentExClass()}};
  extensionClass.NewExtension = &NewContextsExtension;
  {
    auto* object = TExtensibleInterfacedPersistent::Create<TWexvisDataContexts>(
        static_cast<IWexvisDataProvider*>(provider.Get()), nullptr, &extensionClass);
    TIntf<IWexvisDataContextList> list(object);
    ASSERT_EQ(object->Extensions().size(), 1u);
    EXPECT_NE(dynamic_cast<ContextsExtension*>(object->Extensions()[0]), nullptr);
    EXPECT_EQ(ContextsExtension::alive, 1);
    EXPECT_EQ(object->RefCount(), 1);  // only the reference held here
  }
  EXPECT_EQ(ContextsExtension::alive, 0);  // went with its list

  // Has neither a base class nor a function to make an instance, so creating the list fails with
  // an exception.
  TWexvisClass noExtension{{u"TNotAnExtension", nullptr}};
  EXPECT_THROW(TExtensibleInterfacedPersistent::Create<TWexvisDataContexts>(
                   static_cast<IWexvisDataProvider*>(provider.Get()), nullptr, &noExtension),
               EWexvisException);
}

namespace {

// The tree of ItemTree, shown as rows: A (X, Y (Z)), B.
class ViewRows : public ItemTree {
 protected:
  void SetUp() override {
    // Must run first, because it fills the root list that the rows read. The callback fetches root
    // at each call and keeps no copy.
    ItemTree::SetUp();
    rows.ViewRoot = [this] { return root; };
    rows.OnViewChange = [this] { ++viewChanges; };
  }
  // Flattens the rows into ID and level, so a test can compare the whole visible tree at once.
  std::vector<std::pair<UnicodeString, int>> Shown() const {
    std::vector<std::pair<UnicodeString, int>> out;
    for (int i = 0; i < rows.RowCount(); ++i) out.emplace_back(rows.Row(i).ReadID, rows.RowLevel(i));
    return out;
  }
  using Shape = std::vector<std::pair<UnicodeString, int>>;
  // A member of the derived fixture, so it is destroyed before the tree held by ItemTree.
  TWexvisViewListRows rows;
  int viewChanges = 0;
};

constexpr std::uint32_t kExp = TWexvisViewListRows::kExpanded, kSub = TWexvisViewListRows::kHasSubList,
                        kKids = TWexvisViewListRows::kHasChildren;

}  // namespace

TEST_F(ViewRows, ExpandDepthDecidesHowMuchOfTheTreeIsListed) {
  // A depth of -1 opens the whole tree, while 0 lists the top level alone.
  rows.AutoExpandDepth = -1;
  rows.Rebuild();
  EXPECT_EQ(Shown(), (Shape{{u"A", 0}, {u"X", 1}, {u"Y", 1}, {u"Z", 2}, {u"B", 0}}));
  EXPECT_EQ(rows.Row(0).Flags, kExp | kSub | kKids);
  // The level is part of the flags: Y at level 1 carries a 1 beside the state bits, while A at
  // level 0 adds nothing.
  EXPECT_EQ(rows.Row(2).Flags, 1u | kExp | kSub | kKids);
  EXPECT_EQ(rows.Row(4).Flags, 0u);
  EXPECT_EQ(viewChanges, 1);

  rows.AutoExpandDepth = 0;
  rows.Rebuild();
  EXPECT_EQ(Shown(), (Shape{{u"A", 0}, {u"B", 0}}));
  EXPECT_FALSE(rows.RowExpanded(0));
  // Collapsed is not the same as childless: the row still knows that it can be opened.
  EXPECT_TRUE(rows.RowHasChildren(0));
}

TEST_F(ViewRows, TogglingShowsDirectChildrenAndHidesAllDescendants) {
  rows.Rebuild();
  rows.ToggleRow(0);
  EXPECT_EQ(Shown(), (Shape{{u"A", 0}, {u"X", 1}, {u"Y", 1}, {u"B", 0}}));
  rows.ToggleRow(2);
  EXPECT_EQ(Shown(), (Shape{{u"A", 0}, {u"X", 1}, {u"Y", 1}, {u"Z", 2}, {u"B", 0}}));
  rows.ToggleRow(1);  // X has no children: nothing
  // Closing A also removes Z, which is two levels down and was opened through Y.
  rows.ToggleRow(0);
  EXPECT_EQ(Shown(), (Shape{{u"A", 0}, {u"B", 0}}));
  EXPECT_FALSE(rows.RowExpanded(0));
  // One change for the rebuild and one for each toggle that had an effect; the toggle on X is not
  // reported.
  EXPECT_EQ(viewChanges, 1 + 3);
}

TEST_F(ViewRows, DeletingTheOnlyChildRowClearsTheParentsExpandState) {
  rows.AutoExpandDepth = -1;
  rows.Rebuild();
  rows.DeleteRow(3);  // Z, the only child of Y
  // Without a child row Y loses the expanded and has-children bits but keeps the sub-list bit,
  // since deleting a row does not take the list from the item.
  EXPECT_EQ(rows.Row(2).Flags, 1u | kSub);
  rows.DeleteRow(1);  // X: Y still follows at the same level, A keeps its state
  EXPECT_EQ(rows.Row(0).Flags, kExp | kSub | kKids);
  rows.DeleteRow(0);  // A with its remaining child
  EXPECT_EQ(Shown(), (Shape{{u"B", 0}}));
}

TEST_F(ViewRows, NavigationBetweenRowsAndItems) {
  rows.AutoExpandDepth = -1;
  rows.Rebuild();
  // The rows are 0 A, 1 X, 2 Y, 3 Z, 4 B. Parent and sibling queries answer -1 where there is
  // none.
  EXPECT_EQ(rows.RowParentIndex(3), 2);
  EXPECT_EQ(rows.RowParentIndex(4), -1);
  EXPECT_EQ(rows.RowNextSiblingIndex(1), 2);
  EXPECT_EQ(rows.RowNextSiblingIndex(2), -1);
  EXPECT_EQ(rows.RowNextSiblingIndex(0), 4);
  // A parent index of -1 means the top level, whose second row is B in row 4 because A's
  // descendants lie between.
  EXPECT_EQ(rows.ChildRowIndex(-1, 1), 4);
  EXPECT_EQ(rows.ChildRowIndex(0, 1), 2);
  EXPECT_EQ(rows.ChildRowIndex(0, 2), -1);
  EXPECT_EQ(rows.ChildRowIndex(4, 0), -1);  // the last row: nothing after it
  // A position among siblings and not a row index: Y is second within A and B second at the top,
  // so both answer 1.
  EXPECT_EQ(rows.ChildPositionOfID(u"y"), 1);
  EXPECT_EQ(rows.ChildPositionOfID(u"B"), 1);
  EXPECT_EQ(rows.ChildPositionOfID(u"nope"), -1);
  EXPECT_EQ(rows.RowOfItem(z), 3);
  EXPECT_EQ(rows.RowItem(3).Get(), static_cast<IWexvisDataItem*>(z));
  EXPECT_EQ(rows.RowItem(4).Get(), static_cast<IWexvisDataItem*>(b));
  EXPECT_THROW(rows.RowItem(5), EWexvisDataConsumer);

  // A top-level row has no levels above it and so needs no mask word.
  EXPECT_TRUE(rows.RowBranchMask(0).empty());
  EXPECT_EQ(rows.RowBranchMask(3), (std::vector<std::uint32_t>{1u}));  // A goes on to B; Y is last
}

TEST_F(ViewRows, HiddenItemsGetNoRowsAndDeepRowsGetTwoMaskWords) {
  // No consumer is pushed, so the items' own wishes decide: X gets no row, and A's vShown changes
  // nothing.
  TAggregatedPersistentEx::CreateExtension<OwnWish>(x, vHidden);
  TAggregatedPersistentEx::CreateExtension<OwnWish>(a, vShown);
  rows.AutoExpandDepth = -1;
  rows.Rebuild();
  EXPECT_EQ(Shown(), (Shape{{u"A", 0}, {u"Y", 1}, {u"Z", 2}, {u"B", 0}}));

  // A chain 34 levels deep under Z.
  TWexvisBaseDataItem* deepest = z;
  // Adds 32 items, each the only child of the one before, at levels 3 to 34.
  for (int level = 3; level <= 34; ++level) deepest = Add(SubList(deepest), u"D");
  rows.Rebuild();
  int row = rows.RowCount() - 2;  // the deepest, just before B
  ASSERT_EQ(rows.RowLevel(row), 34);
  // A mask holds one bit per level above the row. Level 33 needs 33 bits, one more than a 32-bit
  // word, so a second word appears. Only A has a later sibling, hence bit 0 alone.
  EXPECT_EQ(rows.RowBranchMask(row - 1).size(), 2u);  // level 33
  EXPECT_EQ(rows.RowBranchMask(row - 1)[0], 1u);
  EXPECT_EQ(rows.RowBranchMask(row - 1)[1], 0u);
}

TEST_F(ViewRows, ItemsTheProviderAddsOrDeletesFollowTheExpandRules) {
  rows.Rebuild();  // A, B: both collapsed
  TWexvisBaseDataItem* w = Add(aList, u"W");
  rows.ItemAdded(w);
  EXPECT_EQ(Shown(), (Shape{{u"A", 0}, {u"B", 0}}));  // left as it is

  rows.ExpandsNewItems = true;
  TWexvisBaseDataItem* v = Add(aList, u"V");
  // Opening A lists its current children, so W, which was added without a row, appears together
  // with V.
  rows.ItemAdded(v);
  EXPECT_EQ(Shown(), (Shape{{u"A", 0}, {u"X", 1}, {u"Y", 1}, {u"W", 1}, {u"V", 1}, {u"B", 0}}));

  rows.ToggleRow(2);  // Y shows Z
  TWexvisBaseDataItem* u = Add(aList, u"U");
  rows.ItemAdded(u);  // an expanded parent: after its last descendant
  // The rows are A, X, Y, Z, W, V and then U at 6: the new row follows V and comes before B.
  EXPECT_EQ(rows.RowOfItem(u), 6);
  EXPECT_EQ(rows.RowLevel(6), 1);

  TWexvisBaseDataItem* top = Add(rootObj, u"T");
  rows.ItemAdded(top);
  EXPECT_EQ(rows.RowOfItem(top), rows.RowCount() - 1);

  // Under Z, whose row exists but was never expanded: Z becomes expandable and opens.
  TWexvisBaseDataItem* deep = Add(SubList(z), u"Q");
  rows.ItemAdded(deep);
  EXPECT_EQ(rows.RowOfItem(deep), rows.RowOfItem(z) + 1);

  int changes = viewChanges;
  // Called while the item still exists. Y's row and those of its descendants go together and count
  // as one change.
  rows.ItemDeleting(y);
  EXPECT_EQ(rows.RowOfItem(y), -1);
  EXPECT_EQ(rows.RowOfItem(z), -1);
  EXPECT_EQ(viewChanges, changes + 1);
}
