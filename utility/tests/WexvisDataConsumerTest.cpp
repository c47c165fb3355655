/*
 * Drives a data consumer against a small provider tree and checks what a host would see: the rows,
 * the change events and the errors. Binding a provider registers a listener, chooses a context,
 * creates the extensions and builds the rows; after that the provider's notifications keep the
 * rows current. Names set while the host is loading are parked and applied on binding, so hooks,
 * offered extension classes and parked names have to be in place before SetProvider. Rows are read
 * through a string view over the consumer, and the teardown checks that nothing was left open in
 * the provider.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "framework/rtl/Components.h"
#include "framework/rtl/StrUtils.h"
#include "utility/WexvisDataConsumer.h"
#include "utility/tests/TestProvider.h"

using namespace wexvis;
using wexvis::test::TreeProvider;

namespace {

// Provider tree: A (X, Y (Z)), B; a host component and a consumer with a view list.
class Consumer : public ::testing::Test {
 protected:
  // Items are added with a name and a text: the name serves to select an item, the text is what
  // its row shows. Fully expanded, the tree reads alpha, ex, why, zed, beta.
  void SetUp() override {
    provider = TIntf<TreeProvider>(new TreeProvider);
    a = provider->Add(nullptr, u"A", u"alpha");
    b = provider->Add(nullptr, u"B", u"beta");
    x = provider->Add(provider->Children(a), u"X", u"ex");
    y = provider->Add(provider->Children(a), u"Y", u"why");
    z = provider->Add(provider->Children(y), u"Z", u"zed");
    consumer = std::make_unique<TWexvisDataConsumer>(&host, std::vector<std::int32_t>{1, 3, 3});
    consumer->OnBeforeChange = [this](TWexvisDataConsumer*, std::uint8_t r) { before.push_back(r); };
    consumer->OnAfterChange = [this](TWexvisDataConsumer*, std::uint8_t r) { after.push_back(r); };
    consumer->HostInvalidate = [this] { ++invalidated; };
  }
  void TearDown() override {
    // The consumer goes first, while the provider is still there to take its listener back; what
    // remains in the provider's lists after that was left behind by the consumer.
    consumer.reset();
    // Every read of the provider was bracketed and every bracket closed.
    EXPECT_TRUE(provider->consumers.empty());
    EXPECT_TRUE(provider->contextStack.empty());
    EXPECT_TRUE(provider->listeners.empty());
    provider->Close();
  }
  TWexvisDataConsumerViewList* ViewList() { return consumer->Extension<TWexvisDataConsumerViewList>(); }
  // Builds a fresh string view for each call, so the result shows the consumer's present rows and
  // not those from before a change.
  std::vector<UnicodeString> Rows() {
    std::vector<UnicodeString> out;
    TWexvisConsumerStrings strings(consumer.get());
    for (int i = 0; i < strings.Count(); ++i) out.push_back(strings[i]);
    return out;
  }
  // Has to run before SetProvider, since the hook fires as extensions are created. It acts on an
  // extension that offers the rows interface and passes over others; a depth of -1 opens all
  // levels.
  void ExpandAll() {
    consumer->OnAfterCreateExtension = [](TWexvisDataConsumer*, TWexvisDataConsumerAggregatedObject* ext) {
      if (auto rows = Supports<IWexvisDataConsumerRows>(static_cast<IInterface*>(ext))) {
        rows->SetExpandsNewItems(true);
        rows->SetAutoExpandDepth(-1);
      }
    };
  }

  fw::TComponent host{nullptr};
  TIntf<TreeProvider> provider;
  TWexvisBaseDataItem *a, *b, *x, *y, *z;
  std::unique_ptr<TWexvisDataConsumer> consumer;
  std::vector<int> before, after;
  int invalidated = 0;
};

using Strings = std::vector<UnicodeString>;

}  // namespace

TEST_F(Consumer, AttributesAreKeptOnceAndTheConsumerIsNotCounted) {
  EXPECT_TRUE(consumer->AttributePresent(3));
  EXPECT_TRUE(consumer->AttributePresent(1));
  EXPECT_FALSE(consumer->AttributePresent(2));
  // -1 marks an object without reference counting: its life is the unique_ptr's alone, and an
  // interface taken from it, as below, does not keep it alive.
  EXPECT_EQ(consumer->AddRef(), -1);
  EXPECT_EQ(consumer->Release(), -1);
  auto asConsumer = Supports<IWexvisDataConsumer>(static_cast<IInterface*>(static_cast<IWexvisDataConsumer*>(consumer.get())));
  ASSERT_TRUE(asConsumer);
  EXPECT_EQ(asConsumer->HostComponent(), &host);
}

TEST_F(Consumer, BindingShowsTheTreeAndUnbindingEmptiesTheView) {
  ExpandAll();
  consumer->SetProvider(provider.Get());
  ASSERT_NE(ViewList(), nullptr);
  EXPECT_EQ(Rows(), (Strings{u"alpha", u"ex", u"why", u"zed", u"beta"}));
  EXPECT_EQ(provider->listeners.size(), 1u);
  // The provider change encloses the changes it sets off, so its reason is first in one record and
  // last in the other; the entries between are left open.
  EXPECT_EQ(before.front(), ccrProvider);
  EXPECT_EQ(after.back(), ccrProvider);
  EXPECT_GT(invalidated, 0);

  before.clear();
  after.clear();
  consumer->SetProvider(nullptr);
  EXPECT_EQ(before, (std::vector<int>{ccrProvider}));
  EXPECT_EQ(after.back(), ccrProvider);
  EXPECT_TRUE(provider->listeners.empty());
  EXPECT_EQ(Rows(), Strings{});
  ASSERT_NE(ViewList(), nullptr);  // the view list survives, empty
  EXPECT_EQ(ViewList()->RowCount(), 0);
}

TEST_F(Consumer, RowsFollowTheProvidersAdditionsAndDeletions) {
  ExpandAll();
  consumer->SetProvider(provider.Get());
  provider->Add(provider->Children(x), u"W", u"double-u");  // under a childless item: expanded
  provider->Add(nullptr, u"C", u"gamma");
  EXPECT_EQ(Rows(), (Strings{u"alpha", u"ex", u"double-u", u"why", u"zed", u"beta", u"gamma"}));
  provider->Delete(y);
  EXPECT_EQ(Rows(), (Strings{u"alpha", u"ex", u"double-u", u"beta", u"gamma"}));
  // Row 2 is double-u: alpha is at level 0, ex at 1 and its new child at 2.
  EXPECT_EQ(ViewList()->RowLevel(2), 2);

  // A list cleared as a whole leaves no rows of the items that went with it.
  auto* editing = TAggregatedPersistentEx::CreateExtension<wexvis::test::ListEditing>(provider->Children(a));
  editing->RemoveAll();
  EXPECT_EQ(Rows(), (Strings{u"alpha", u"beta", u"gamma"}));
}

TEST_F(Consumer, NewItemsUnderACollapsedParentStayHiddenWithoutExpandsNewItems) {
  consumer->SetProvider(provider.Get());  // depth 0: top level only
  EXPECT_EQ(Rows(), (Strings{u"alpha", u"beta"}));
  provider->Add(provider->Children(a), u"V", u"vee");
  EXPECT_EQ(Rows(), (Strings{u"alpha", u"beta"}));
  // Opening alpha shows the child added while it was closed, but not zed, whose parent why is
  // still collapsed.
  ViewList()->ToggleRow(0);
  EXPECT_EQ(Rows(), (Strings{u"alpha", u"ex", u"why", u"vee", u"beta"}));
}

TEST_F(Consumer, ContextsFirstSelectedThenByNameWithErrors) {
  auto first = provider->AddContext(u"First");
  auto second = provider->AddContext(u"Second");
  consumer->SetProvider(provider.Get());
  // Binding chose the first context by itself. StoresContext stays false for that choice and turns
  // true once a name has been set on purpose.
  EXPECT_EQ(consumer->Context(), u"First");
  EXPECT_FALSE(consumer->StoresContext());

  after.clear();
  consumer->SetContext(u"second");  // paths compare without regard to case
  EXPECT_EQ(consumer->Context(), u"Second");
  EXPECT_TRUE(consumer->StoresContext());
  EXPECT_EQ(after.back(), ccrContext);

  try {
    consumer->SetContext(u"Third");
    FAIL();
  } catch (const EWexvisDataConsumer& e) {
    EXPECT_EQ(e.Message(), u"Provider has no context named \"Third\"");
  }
  EXPECT_EQ(consumer->Context(), u"Second");

  TIntf<TreeProvider> other(new TreeProvider);
  auto foreign = other->AddContext(u"Foreign");
  // A context object is accepted only from the bound provider, even though this one is valid in
  // its own.
  EXPECT_THROW(consumer->AssignContext(foreign.Get()), EWexvisDataConsumer);
  other->Close();

  // An empty name is no lookup: it deselects the context and does not raise the error an unknown
  // name would.
  consumer->SetContext(u"");
  EXPECT_EQ(consumer->Context(), u"");

  consumer->SetProvider(nullptr);
  try {
    consumer->SetContext(u"First");
    FAIL();
  } catch (const EWexvisDataConsumer& e) {
    EXPECT_EQ(e.Message(), u"You must specify a provider before setting the context");
  }
}

TEST_F(Consumer, ProviderWithoutContextsRefusesAName) {
  consumer->SetProvider(provider.Get());
  EXPECT_EQ(consumer->Context(), u"");
  try {
    consumer->SetContext(u"Any");
    FAIL();
  } catch (const EWexvisDataConsumer& e) {
    EXPECT_EQ(e.Message(), u"Provider does not support contexts");
  }
}

TEST_F(Consumer, ContextReadWhileLoadingIsAppliedWhenTheProviderComes) {
  provider->AddContext(u"First");
  provider->AddContext(u"Second");
  host.BeginLoading();
  // With no provider bound this call would fail, but during loading the name is parked in
  // PendingContext. It then beats the automatic choice of First and is cleared once applied.
  consumer->SetContext(u"Second");
  EXPECT_EQ(consumer->PendingContext(), u"Second");
  host.Loaded();
  consumer->SetProvider(provider.Get());
  EXPECT_EQ(consumer->Context(), u"Second");
  EXPECT_EQ(consumer->PendingContext(), u"");
}

TEST_F(Consumer, UnknownPendingContextFailsAfterACompleteSwitch) {
  provider->AddContext(u"First");
  host.BeginLoading();
  consumer->SetContext(u"Gone");
  host.Loaded();
  EXPECT_THROW(consumer->SetProvider(provider.Get()), EWexvisDataConsumer);
  // The switch still finished: bound, first context, view built, host told.
  EXPECT_EQ(consumer->Provider().Get(), static_cast<IWexvisDataProvider*>(provider.Get()));
  EXPECT_EQ(consumer->Context(), u"First");
  EXPECT_EQ(after.back(), ccrProvider);
  EXPECT_EQ(Rows(), (Strings{u"alpha", u"beta"}));
}

TEST_F(Consumer, ProviderGoingAwayUnbindsTheConsumer) {
  consumer->SetProvider(provider.Get());
  // The consumer takes itself off the listener list in response to this call, so the provider has
  // to cope with the list shrinking during a notification.
  provider->NotifyChanging(crProviderGone, nullptr);
  EXPECT_FALSE(consumer->Provider());
  EXPECT_TRUE(provider->listeners.empty());
}

TEST_F(Consumer, DataAndViewNotificationsReachTheHost) {
  std::vector<int> did;
  consumer->OnProviderDidChange = [&](IWexvisDataProvider*, std::uint8_t r, IInterface*) { did.push_back(r); };
  consumer->SetProvider(provider.Get());
  after.clear();
  provider->NotifyChanged(crItemChanged, static_cast<IWexvisDataItem*>(a));
  // An item change comes to the host as exactly one ccrData, while a view change need only end in
  // ccrView. The provider's own reason codes pass unchanged to OnProviderDidChange.
  EXPECT_EQ(after, (std::vector<int>{ccrData}));
  after.clear();
  provider->NotifyChanged(crViewChanged, nullptr);
  EXPECT_EQ(after.back(), ccrView);
  EXPECT_EQ(did, (std::vector<int>{crItemChanged, crViewChanged}));
}

TEST_F(Consumer, LevelIndentChangeIsASettingChange) {
  consumer->SetProvider(provider.Get());
  EXPECT_EQ(ViewList()->GetLevelIndent(), 16);
  after.clear();
  ViewList()->SetLevelIndent(16);
  // Setting the value already in force is no change and raises no event.
  EXPECT_TRUE(after.empty());
  ViewList()->SetLevelIndent(20);
  EXPECT_EQ(after, (std::vector<int>{ccrSetting}));
}

TEST_F(Consumer, ItemSelectionStartsTheViewBelowTheItem) {
  provider->extensionClasses = {ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()};
  ExpandAll();
  consumer->SetProvider(provider.Get());
  auto* select = consumer->Extension<TWexvisDataConsumerItemSelect>();
  ASSERT_NE(select, nullptr);
  // Names match without regard to case, and Item then gives the item's own spelling. The rows
  // start with its children, so alpha itself is missing.
  select->SetItem(u"a");
  EXPECT_EQ(select->Item(), u"A");
  EXPECT_EQ(Rows(), (Strings{u"ex", u"why", u"zed"}));
  select->SetItem(u"Z");  // an item without sub-items: nothing to show
  EXPECT_EQ(Rows(), Strings{});

  try {
    select->SetItem(u"nope");
    FAIL();
  } catch (const EWexvisDataConsumer& e) {
    EXPECT_EQ(e.Message(), u"Item not found in the selected context");
  }
  // Deleting an ancestor of the selected item drops the selection.
  provider->Delete(y);
  EXPECT_EQ(select->Item(), u"");
  select->SetItem(u"");
}

TEST_F(Consumer, ItemReadWhileLoadingWaitsForTheProvider) {
  std::vector<TWexvisConsumerExtensionClass> classes{ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()};
  auto* select = TAggregatedPersistentEx::CreateExtension<TWexvisDataConsumerItemSelect>(consumer.get());
  try {
    select->SetItem(u"A");
    FAIL();
  } catch (const EWexvisDataConsumer& e) {
    EXPECT_EQ(e.Message(), u"You must specify a provider before setting the item");
  }
  host.BeginLoading();
  // Outside loading SetItem failed for want of a provider; now the name is parked. AwaitsProvider
  // marks the extension, and that mark is what carries it over the switch.
  select->SetItem(u"Y");
  EXPECT_TRUE(select->AwaitsProvider());
  EXPECT_TRUE(consumer->ExtensionsPending());
  host.Loaded();
  ExpandAll();
  consumer->SetProvider(provider.Get());
  ASSERT_EQ(consumer->Extension<TWexvisDataConsumerItemSelect>(), select);  // it awaited the provider: kept
  EXPECT_EQ(select->Item(), u"Y");
  EXPECT_FALSE(consumer->ExtensionsPending());
  EXPECT_EQ(Rows(), (Strings{u"zed"}));
  // Once applied, a later switch treats it like any extension that does not survive.
  consumer->SetProvider(nullptr);
  EXPECT_EQ(consumer->Extension<TWexvisDataConsumerItemSelect>(), nullptr);
}

TEST_F(Consumer, ExtensionClassesCanBeChangedOrRefusedByTheHost) {
  provider->extensionClasses = {ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()};
  // The class arrives by reference, so the hook can swap it or refuse it with null. Refusing one
  // leaves the others, here the view list, to be created.
  consumer->OnBeforeCreateExtension = [](TWexvisDataConsumer*, TWexvisConsumerExtensionClass& cls) {
    if (cls == ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()) cls = nullptr;
  };
  consumer->SetProvider(provider.Get());
  EXPECT_EQ(consumer->Extension<TWexvisDataConsumerItemSelect>(), nullptr);
  EXPECT_NE(ViewList(), nullptr);
}

TEST_F(Consumer, FailingExtensionClassesStillCloseTheBracket) {
  provider->failExtensionClasses = true;
  // The provider's exception reaches the caller, yet the consumer has closed its bracket and still
  // sent the after event, so a host that began an update in the before event can end it.
  EXPECT_THROW(consumer->SetProvider(provider.Get()), std::runtime_error);
  EXPECT_TRUE(provider->consumers.empty());
  EXPECT_TRUE(provider->contextStack.empty());
  EXPECT_EQ(after.back(), ccrProvider);
  provider->failExtensionClasses = false;
  consumer->SetProvider(nullptr);
}

TEST_F(Consumer, StringsAreReadOnlyAndCheckTheirIndex) {
  consumer->SetProvider(provider.Get());
  TWexvisConsumerStrings strings(consumer.get());
  EXPECT_EQ(strings.Count(), 2);
  // Two rows make 0 and 1 the valid indexes, so these are the nearest misses on both sides.
  EXPECT_THROW(strings[-1], fw::EStringListError);
  EXPECT_THROW(strings[2], fw::EStringListError);
  // The editing calls are ignored without an error, and the count stays at 2.
  strings.Clear();
  strings.Delete(0);
  strings.Insert(0, u"x");
  EXPECT_EQ(strings.Count(), 2);
  try {
    strings[5];
  } catch (const fw::EStringListError& e) {
    EXPECT_EQ(e.Message(), u"Listenindex überschreitet das Maximum (5)");
  }
}

// A view reaches the item of each row it shows by the row's ID: what that costs must not
// grow with the number of rows, or a list of many thousand rows stops answering.
TEST(ConsumerCost, ReachingARowsItemCostsTheSameAtAnyRowCount) {
  struct Cost {
    long long reads;
    std::uint64_t walked;
    bool operator==(const Cost&) const = default;
  };
  auto cost = [](int children) {
    fw::TComponent host{nullptr};
    TIntf<TreeProvider> provider(new TreeProvider);
    TWexvisBaseDataItem* top = provider->Add(nullptr, u"T", u"top");
    TWexvisDataItemsList* list = provider->Children(top);
    // Row 0 is top, the rows from 1 to children hold item 0 onward, and row children + 1 is last;
    // a child in row 51 therefore shows item 50.
    for (int i = 0; i < children; ++i) provider->Add(list, u"I" + fw::IntToStr(i), u"item " + fw::IntToStr(i));
    provider->Add(nullptr, u"U", u"last");
    Cost cost{};
    {
      TWexvisDataConsumer consumer(&host, {1, kConsumerAttrViewList});
      consumer.OnAfterCreateExtension = [](TWexvisDataConsumer*, TWexvisDataConsumerAggregatedObject* ext) {
        if (auto rows = Supports<IWexvisDataConsumerRows>(static_cast<IInterface*>(ext))) rows->SetAutoExpandDepth(-1);
      };
      consumer.SetProvider(provider.Get());
      TWexvisConsumerStrings strings(&consumer);
      EXPECT_EQ(strings.Count(), children + 2);
      auto& rows = consumer.Extension<TWexvisDataConsumerViewList>()->Rows();
      EXPECT_EQ(strings[children / 2], u"item " + fw::IntToStr(children / 2 - 1));  // the first reach may prepare
      // itemReads is shared by the runs and is set to zero here, while RowsWalked is a running
      // total, so its start is noted and subtracted at the end.
      test::itemReads = 0;
      const std::uint64_t walked = rows.RowsWalked();
      // A screen of rows in the middle, at the end of the children, and the top-level rows.
      for (int row : {children / 2 + 1, children / 2 + 2, children / 2 + 3, children, children + 1, 0})
        EXPECT_EQ(strings[row], row == 0               ? UnicodeString(u"top")
                                : row == children + 1 ? UnicodeString(u"last")
                                                       : u"item " + fw::IntToStr(row - 1));
      EXPECT_EQ(rows.RowParentIndex(children), 0);
      EXPECT_EQ(rows.RowParentIndex(children + 1), -1);
      cost = {test::itemReads, rows.RowsWalked() - walked};
      consumer.SetProvider(nullptr);
    }
    provider->Close();
    return cost;
  };
  const Cost small = cost(100), large = cost(20000);
  EXPECT_EQ(small, large);
  // Six rows are reached, so at most 24 reads are allowed; no walked rows means that an item is
  // found from its row without stepping through others.
  EXPECT_LE(small.reads, 6 * 4);  // a few reads per row
  EXPECT_EQ(small.walked, 0u);
}
