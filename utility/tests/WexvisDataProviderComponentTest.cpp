// The provider component: its items and context names through a form stream, consumers
// that let go of it when it goes away, and damaged streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/rtl/Filer.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/tests/DamagedStream.h"
#include "framework/rtl/tests/RefusingComponent.h"
#include "utility/WexvisDataConsumer.h"
#include "utility/WexvisDataProviderComponent.h"

using namespace wexvis;

namespace {

const fw::TPersistentClass kHolderClass{u"TTestProviderHolder", &fw::kComponentClass};

class ProviderComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    WexvisDataProviderInit();
    WexvisRegisterProviderComponent();
    fw::RegisterStreamClassOf<fw::TComponent>(&kHolderClass, {});
  }
};

// The stream of root, written against ancestor where one is given.
std::string Write(fw::TComponent* root, fw::TComponent* ancestor = nullptr) {
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, root, ancestor);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

// Reads bytes over root (made like the written root's ancestor); the root read.
fw::TComponent* ReadOver(const std::string& bytes, fw::TComponent* root) {
  fw::TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  ms.SetPosition(0);
  return fw::StreamReadComponent(ms, root);
}

fw::TComponent* Read(const std::string& bytes, fw::TComponent* owner) {
  fw::TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  ms.SetPosition(0);
  return fw::StreamReadComponent(ms, nullptr, owner);
}

// An item of that ID appended to list.
TWexvisBaseDataItem* AddItem(TWexvisDataItemsList& list, const char16_t* id) {
  auto* item = TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(static_cast<IWexvisDataItems*>(&list));
  item->SetID(id);
  list.StoreItem(item);
  return item;
}

// A provider named Data in a root of its own, with two contexts and two items.
TWexvisDataProviderComponent* MakeProvider(fw::TComponent& root) {
  root.SetName(u"Module");
  auto* provider = new TWexvisDataProviderComponent(&root);
  provider->SetName(u"Data");
  provider->AddContext(u"First");
  provider->AddContext(u"Second");
  for (const char16_t* id : {u"ONE", u"TWO"}) AddItem(provider->Items(), id);
  return provider;
}

}  // namespace

TEST_F(ProviderComponent, ItsItemsAndContextsComeBackThroughAFormStream) {
  fw::TComponent root(nullptr);
  MakeProvider(root);
  const std::string bytes = Write(&root);
  fw::TComponent owner(nullptr);
  fw::TComponent* read = Read(bytes, &owner);
  auto* provider = dynamic_cast<TWexvisDataProviderComponent*>(read->FindComponent(u"Data"));
  ASSERT_NE(provider, nullptr);
  ASSERT_EQ(provider->Contexts().ContextCount(), 2);
  EXPECT_EQ(provider->Contexts().ContextAt(0)->ContextName(), u"First");
  EXPECT_EQ(provider->Contexts().ContextAt(1)->ContextName(), u"Second");
  ASSERT_EQ(provider->Items().ItemTotal(), 2);
  EXPECT_EQ(provider->Items().ItemAt(1)->ReadID(), u"TWO");
  // The component behind the provider is the component itself.
  auto reference = Supports<IInterfaceComponentReference>(static_cast<IWexvisDataProvider*>(provider));
  ASSERT_TRUE(reference);
  EXPECT_EQ(reference->GetComponent(), provider);
  EXPECT_EQ(Write(read), bytes);
}

// The names of a provider's root contexts, in order.
std::vector<UnicodeString> Names(TWexvisDataProviderComponent& provider) {
  std::vector<UnicodeString> names;
  for (int i = 0; i < provider.Contexts().ContextCount(); ++i)
    names.push_back(provider.Contexts().ContextAt(i)->ContextName());
  return names;
}

// A descendant of a module with the provider Data (contexts First and Second, items ONE
// and TWO) is written against its ancestor and read over a module made like
// the ancestor whose consumers are bound to the provider's contexts. Every context the
// descendant still has stays the object the consumers hold, in the descendant's order;
// items the descendant left alone stay the same objects. Before, the provider dropped
// and remade its contexts on every read: a consumer bound to Second held a context the
// provider no longer had (IndexOfContext -1).
TEST_F(ProviderComponent, ADescendantReadOverItsAncestorKeepsTheContextsItsConsumersHold) {
  struct TCase {
    const char* Name;
    std::function<void(TWexvisDataProviderComponent&)> Change;
    std::vector<UnicodeString> Contexts;
    bool ItemsChanged;
  };
  const TCase cases[] = {
      {"nothing of the provider's", [](TWexvisDataProviderComponent& p) { p.Tag = 7; }, {u"First", u"Second"}, false},
      {"a context added", [](TWexvisDataProviderComponent& p) { p.AddContext(u"Third"); },
       {u"First", u"Second", u"Third"}, false},
      {"the first context deleted",
       [](TWexvisDataProviderComponent& p) { p.Contexts().DeleteContextAt(0); }, {u"Second"}, false},
      {"the contexts reordered",
       [](TWexvisDataProviderComponent& p) { p.SetContextNames({u"Second", u"Zero", u"First"}); },
       {u"Second", u"Zero", u"First"}, false},
      {"every context deleted", [](TWexvisDataProviderComponent& p) { p.SetContextNames({}); }, {}, false},
      {"every item dropped",
       [](TWexvisDataProviderComponent& p) {
         while (p.Items().ItemTotal() > 0) p.Items().DropItemAt(0);
       },
       {u"First", u"Second"}, true},
      {"an item added", [](TWexvisDataProviderComponent& p) { AddItem(p.Items(), u"THREE"); },
       {u"First", u"Second"}, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
    MakeProvider(ancestor);
    TWexvisDataProviderComponent* changed = MakeProvider(descendant);
    test.Change(*changed);
    const std::string bytes = Write(&descendant, &ancestor);
    const std::vector<UnicodeString> inherited{u"First", u"Second"};
    EXPECT_EQ(bytes.find("Contexts") != std::string::npos, test.Contexts != inherited);
    EXPECT_EQ(bytes.find("\x05Items") != std::string::npos, test.ItemsChanged);

    TWexvisDataProviderComponent* provider = MakeProvider(target);
    fw::TComponent host(nullptr);
    TWexvisDataConsumer onFirst(&host, {}), onSecond(&host, {});
    onFirst.SetProvider(provider);
    onFirst.SetContext(u"First");
    onSecond.SetProvider(provider);
    onSecond.SetContext(u"Second");
    const TIntf<IWexvisDataContext> first = onFirst.CurrentContext(), second = onSecond.CurrentContext();
    // Only compared, never held: the provider owns its items, which count no references.
    IWexvisDataItem* const one = provider->Items().ItemAt(0).Get();
    ASSERT_EQ(ReadOver(bytes, &target), &target);

    EXPECT_EQ(Names(*provider), test.Contexts);
    for (const TWexvisDataConsumer* consumer : {&onFirst, &onSecond}) {
      const TIntf<IWexvisDataContext>& held = consumer == &onFirst ? first : second;
      const auto at = std::find(test.Contexts.begin(), test.Contexts.end(), held->ContextName());
      if (at == test.Contexts.end()) continue;  // the descendant deleted it
      EXPECT_EQ(const_cast<TWexvisDataConsumer*>(consumer)->CurrentContext().Get(), held.Get());
      EXPECT_EQ(provider->Contexts().IndexOfContext(held.Get()), int(at - test.Contexts.begin()))
          << fw::ToUtf8(held->ContextName());
    }
    ASSERT_EQ(provider->Items().ItemTotal(), changed->Items().ItemTotal());
    for (int i = 0; i < changed->Items().ItemTotal(); ++i)
      EXPECT_EQ(provider->Items().ItemAt(i)->ReadID(), changed->Items().ItemAt(i)->ReadID());
    if (!test.ItemsChanged) {
      EXPECT_EQ(provider->Items().ItemAt(0).Get(), one);
    }
  }
}

// A descendant that changed the provider's items replaces them when read over a module
// made like its ancestor: a consumer there that selected one of the items lets go of it
// as of a removed item (before, it kept the freed item, which it then read), and takes
// the item read of the same ID when there is one (before, its selection was gone, so an
// inherited consumer whose selection the descendant left alone read back without it).
TEST_F(ProviderComponent, ItemsReplacedByADescendantAreLetGoOfByTheirConsumers) {
  fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
  MakeProvider(ancestor);
  TWexvisDataProviderComponent* changed = MakeProvider(descendant);
  changed->Items().DropItemAt(0);
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, &descendant, &ancestor);
  ms.SetPosition(0);

  TWexvisDataProviderComponent* provider = MakeProvider(target);
  provider->SetExtensionClasses({ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()});
  fw::TComponent host(nullptr);
  TWexvisDataConsumer onGone(&host, {}), onKept(&host, {});
  onGone.SetProvider(provider);
  onKept.SetProvider(provider);
  auto* gone = onGone.Extension<TWexvisDataConsumerItemSelect>();
  auto* kept = onKept.Extension<TWexvisDataConsumerItemSelect>();
  ASSERT_TRUE(gone && kept);
  gone->SetItem(u"ONE");
  kept->SetItem(u"TWO");
  ASSERT_EQ(fw::StreamReadComponent(ms, &target), &target);
  ASSERT_EQ(provider->Items().ItemTotal(), 1);
  EXPECT_EQ(provider->Items().ItemAt(0)->ReadID(), u"TWO");
  EXPECT_EQ(gone->Item(), u"");
  EXPECT_EQ(gone->GetSelectedItem().Get(), nullptr);
  EXPECT_EQ(kept->Item(), u"TWO");
  EXPECT_EQ(kept->GetSelectedItem().Get(), provider->Items().ItemAt(0).Get());
}

// Setting the context names checks them all first: two names equal but for case change
// nothing.
TEST_F(ProviderComponent, ContextNamesEqualButForCaseChangeNothing) {
  fw::TComponent root(nullptr);
  TWexvisDataProviderComponent* provider = MakeProvider(root);
  const TIntf<IWexvisDataContext> second = provider->Contexts().ContextAt(1);
  EXPECT_THROW(provider->SetContextNames({u"Second", u"Third", u"THIRD"}), EWexvisDataContexts);
  EXPECT_EQ(Names(*provider), (std::vector<UnicodeString>{u"First", u"Second"}));
  EXPECT_EQ(provider->Contexts().ContextAt(1).Get(), second.Get());
}

TEST_F(ProviderComponent, AConsumerLetsGoOfAProviderThatGoesAway) {
  fw::TComponent root(nullptr);
  TWexvisDataProviderComponent* provider = MakeProvider(root);
  fw::TComponent host(nullptr);
  TWexvisDataConsumer consumer(&host, {});
  consumer.SetProvider(provider);
  consumer.SetContext(u"Second");
  EXPECT_EQ(consumer.Context(), u"Second");
  delete provider;
  EXPECT_EQ(consumer.Provider().Get(), nullptr);
  EXPECT_EQ(consumer.Context(), u"");
}

TEST_F(ProviderComponent, DamagedStreamsRaiseReadErrorAndLeaveNothing) {
  fw::TComponent root(nullptr);
  MakeProvider(root);
  const std::string good = Write(&root);
  // Two contexts of one name.
  std::string twice = good;
  const std::size_t at = twice.find("\x06Second");
  ASSERT_NE(at, std::string::npos);
  twice.replace(at, 7, "\x05" "First");
  {
    fw::TComponent owner(nullptr);
    EXPECT_THROW(Read(twice, &owner), fw::EReadError);
    EXPECT_EQ(owner.ComponentCount(), 0);
  }
  std::mt19937 random(142);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  int rounds = 0, failures = 0;
  for (; rounds < 200 || std::chrono::steady_clock::now() < until; ++rounds) {
    const std::string bytes = fw::testing::DamagedFormStream(good, random);
    fw::TComponent owner(nullptr);
    try {
      Read(bytes, &owner);
    } catch (const fw::EReadError&) {
      ++failures;
      ASSERT_EQ(owner.ComponentCount(), 0);
    }
  }
  EXPECT_GT(failures, rounds / 4);
}

namespace {

// A provider Data whose first item A carries every value an item writes: a blockable
// text (read-only), an image extension, and sub-items (X with a text) whose list holds
// image lists; a second item B. The image lists are components of the root standing in
// for lists, named through the writer as every reference is.
TWexvisDataProviderComponent* MakeRichProvider(fw::TComponent& root) {
  root.SetName(u"Module");
  for (const char16_t* name : {u"Icons", u"Hot", u"Other"}) (new fw::TComponent(&root))->SetName(name);
  auto* provider = new TWexvisDataProviderComponent(&root);
  provider->SetName(u"Data");
  const auto add = AddItem;
  TWexvisBaseDataItem* a = add(provider->Items(), u"A");
  auto* text = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemBlockableTextImpl>(a);
  text->SetText(u"alpha");
  text->SetReadOnly(true);
  auto* image = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemImageImpl>(a);
  image->SetAlignment(TAlignment::taCenter);
  image->SetImageIndex(3);
  image->SetSelectedIndex(4);
  auto* sub = TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(static_cast<IWexvisDataItem*>(a));
  TAggregatedPersistentEx::CreateExtension<TWexvisDataItemTextImpl>(add(*sub, u"X"))->SetText(u"ex");
  auto* lists = TAggregatedPersistentEx::CreateExtension<TWexvisCustomDataItemsImages>(sub);
  auto asList = [&root](const char16_t* name) { return reinterpret_cast<fw::TCustomImageList*>(root.FindComponent(name)); };
  lists->SetImages(asList(u"Icons"));
  lists->SetHotImages(asList(u"Hot"));
  TAggregatedPersistentEx::CreateExtension<TWexvisDataItemTextImpl>(add(provider->Items(), u"B"))->SetText(u"beta");
  return provider;
}

TWexvisBaseDataItem* ItemAt(IWexvisDataItems& list, int index) {
  return static_cast<TWexvisBaseDataItem*>(list.ItemAt(index)->Implementer());
}

TWexvisDataItemsList& SubItemsOf(TWexvisBaseDataItem* item) {
  return *static_cast<TWexvisDataItemsList*>(
      item->FindExtension<TWexvisBaseDataItemSubItems>()->SubList()->Implementer());
}

// The provider's items as written alone (no ancestor).
std::string ItemsBytes(TWexvisDataProviderComponent& provider) {
  fw::TMemoryStream ms;
  fw::TWriter writer(ms);
  writer.Root = provider.Owner();
  provider.Items().WriteItems(writer);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

}  // namespace

// Against an ancestor, the provider's items are compared value by value: a descendant that
// changes any one value an item writes (of the item, of one of its extensions, of its
// sub-items or of their list's extensions) writes the items, and reads back with that
// value over a module made like the ancestor; one that changes nothing writes none.
TEST_F(ProviderComponent, EachValueAnItemWritesIsComparedWithTheAncestors) {
  TWexvisCustomDataItemsImages::ImageListName = [](fw::TWriter& writer, fw::TCustomImageList* list) {
    return writer.ComponentReference(reinterpret_cast<fw::TComponent*>(list));
  };
  TWexvisCustomDataItemsImages::FindImageList = [](fw::TReader& reader, const UnicodeString& name) {
    return reinterpret_cast<fw::TCustomImageList*>(reader.FindComponentReference(name));
  };
  struct Unhook {
    ~Unhook() {
      TWexvisCustomDataItemsImages::ImageListName = nullptr;
      TWexvisCustomDataItemsImages::FindImageList = nullptr;
    }
  } unhook;
  using P = TWexvisDataProviderComponent;
  auto a = [](P& p) { return ItemAt(p.Items(), 0); };
  auto text = [&a](P& p) { return a(p)->FindExtension<TWexvisDataItemBlockableTextImpl>(); };
  auto image = [&a](P& p) { return a(p)->FindExtension<TWexvisDataItemImageImpl>(); };
  auto lists = [&a](P& p) { return SubItemsOf(a(p)).FindExtension<TWexvisCustomDataItemsImages>(); };
  auto x = [&a](P& p) { return ItemAt(SubItemsOf(a(p)), 0); };
  auto component = [](P& p, const char16_t* name) {
    return reinterpret_cast<fw::TCustomImageList*>(p.Owner()->FindComponent(name));
  };
  struct TCase {
    const char* Name;
    std::function<void(P&)> Change;
    bool Written;
  };
  const TCase cases[] = {
      {"nothing", [](P&) {}, false},
      {"nothing but a value set to what it was", [&](P& p) { text(p)->SetText(u"alpha"); }, false},
      {"an item's ID", [&](P& p) { a(p)->SetID(u"A2"); }, true},
      {"a text", [&](P& p) { text(p)->SetText(u"alpha!"); }, true},
      {"a text emptied", [&](P& p) { text(p)->SetText(u""); }, true},
      {"read-only", [&](P& p) { text(p)->SetReadOnly(false); }, true},
      {"an alignment", [&](P& p) { image(p)->SetAlignment(TAlignment::taLeftJustify); }, true},
      {"an image index", [&](P& p) { image(p)->SetImageIndex(0); }, true},
      {"a selected index", [&](P& p) { image(p)->SetSelectedIndex(5); }, true},
      {"an extension removed", [&](P& p) { a(p)->RemoveExtension(image(p)); }, true},
      {"an extension of another class",
       [&](P& p) {
         a(p)->RemoveExtension(text(p));
         TAggregatedPersistentEx::CreateExtension<TWexvisDataItemContextTextImpl>(a(p))->SetText(u"alpha");
       },
       true},
      {"the extensions in another order",
       [&](P& p) {
         a(p)->RemoveExtension(text(p));
         auto* again = TAggregatedPersistentEx::CreateExtension<TWexvisDataItemBlockableTextImpl>(a(p));
         again->SetText(u"alpha");
         again->SetReadOnly(true);
       },
       true},
      {"a sub-item's ID", [&](P& p) { x(p)->SetID(u"Y"); }, true},
      {"a sub-item's text", [&](P& p) { x(p)->FindExtension<TWexvisDataItemTextImpl>()->SetText(u"why"); }, true},
      {"a sub-item added", [&](P& p) { AddItem(SubItemsOf(a(p)), u"Z"); }, true},
      {"sub-items given to an item",
       [&](P& p) {
         TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(
             static_cast<IWexvisDataItem*>(ItemAt(p.Items(), 1)));
       },
       true},
      {"the sub-items' image list", [&](P& p) { lists(p)->SetImages(component(p, u"Other")); }, true},
      {"the sub-items' hot image list", [&](P& p) { lists(p)->SetHotImages(nullptr); }, true},
      {"the sub-items' disabled image list", [&](P& p) { lists(p)->SetDisabledImages(component(p, u"Hot")); }, true},
      {"the sub-items' image lists removed", [&](P& p) { SubItemsOf(a(p)).RemoveExtension(lists(p)); }, true},
      {"an item removed", [](P& p) { p.Items().DropItemAt(1); }, true},
      {"the items in another order", [](P& p) { p.Items().ShiftItem(1, 0); }, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
    MakeRichProvider(ancestor);
    P* changed = MakeRichProvider(descendant);
    test.Change(*changed);
    const std::string bytes = Write(&descendant, &ancestor);
    EXPECT_EQ(bytes.find("\x05Items") != std::string::npos, test.Written);
    P* provider = MakeRichProvider(target);
    ASSERT_EQ(ReadOver(bytes, &target), &target);
    EXPECT_EQ(ItemsBytes(*provider), ItemsBytes(*changed));
  }
}

// A consumer on a context the provider deletes, or replaces by contexts read, does not keep
// it: it goes to the provider's first context at that moment (none when no context is
// left), as binding the provider would put it, and is told of the change. Before, it kept the deleted context (its
// name, and IndexOfContext -1 on the provider).
TEST_F(ProviderComponent, AConsumerDoesNotKeepAContextItsProviderDeleted) {
  using P = TWexvisDataProviderComponent;
  struct TCase {
    const char* Name;
    std::function<void(P&)> Change;
    UnicodeString Then;  // the consumer's context afterwards
  };
  const TCase cases[] = {
      {"deleted", [](P& p) { p.Contexts().DeleteContextAt(1); }, u"First"},
      {"removed", [](P& p) { p.Contexts().RemoveContext(p.Contexts().ContextAt(1).Get()); }, u"First"},
      {"replaced", [](P& p) { p.SetContextNames({u"Third", u"First"}); }, u"First"},
      {"every one deleted", [](P& p) { p.SetContextNames({}); }, u""},
      {"another one deleted", [](P& p) { p.Contexts().DeleteContextAt(0); }, u"Second"},
      {"read from a descendant that deleted it",
       [](P& p) {
         fw::TComponent ancestor(nullptr), descendant(nullptr);
         MakeProvider(ancestor);
         MakeProvider(descendant)->SetContextNames({u"Zero", u"First"});
         fw::TMemoryStream ms;
         fw::StreamWriteComponent(ms, &descendant, &ancestor);
         ms.SetPosition(0);
         fw::StreamReadComponent(ms, p.Owner());
       },
       // Deleted once the whole form is read, the contexts read already there.
       u"Zero"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fw::TComponent root(nullptr), host(nullptr);
    P* provider = MakeProvider(root);
    TWexvisDataConsumer consumer(&host, {});
    consumer.SetProvider(provider);
    consumer.SetContext(u"Second");
    int contextChanges = 0;
    consumer.OnAfterChange = [&](TWexvisDataConsumer*, std::uint8_t reason) { contextChanges += reason == ccrContext; };
    test.Change(*provider);
    EXPECT_EQ(consumer.Context(), test.Then);
    if (test.Then.empty()) {
      EXPECT_EQ(consumer.CurrentContext().Get(), nullptr);
    } else {
      EXPECT_GE(provider->Contexts().IndexOfContext(consumer.CurrentContext().Get()), 0);
    }
    EXPECT_EQ(contextChanges > 0, test.Then != u"Second");
  }
}

// A read whose provider items fail part-way (an item of a class nobody knows after two
// good ones) leaves the provider's items as they were, the same objects, and a consumer
// that selected one still has it. Before, the items were dropped and the two read kept.
TEST_F(ProviderComponent, ItemsThatFailPartWayLeaveTheOldItems) {
  fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
  MakeProvider(ancestor);
  TWexvisDataProviderComponent* changed = MakeProvider(descendant);
  static_cast<TWexvisBaseDataItem*>(changed->Items().ItemAt(0)->Implementer())->SetID(u"NEW");
  AddItem(changed->Items(), u"THREE");
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, &descendant, &ancestor);
  std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
  const std::size_t at = bytes.rfind("TWexvisBaseDataItem");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 18] = 'X';

  TWexvisDataProviderComponent* provider = MakeProvider(target);
  provider->SetExtensionClasses({ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()});
  fw::TComponent host(nullptr);
  TWexvisDataConsumer consumer(&host, {});
  consumer.SetProvider(provider);
  auto* select = consumer.Extension<TWexvisDataConsumerItemSelect>();
  ASSERT_NE(select, nullptr);
  select->SetItem(u"TWO");
  IWexvisDataItem* const one = provider->Items().ItemAt(0).Get();
  IWexvisDataItem* const two = provider->Items().ItemAt(1).Get();
  fw::TMemoryStream damaged;
  damaged.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  damaged.SetPosition(0);
  EXPECT_THROW(fw::StreamReadComponent(damaged, &target), fw::EReadError);
  ASSERT_EQ(provider->Items().ItemTotal(), 2);
  EXPECT_EQ(provider->Items().ItemAt(0).Get(), one);
  EXPECT_EQ(provider->Items().ItemAt(1).Get(), two);
  EXPECT_EQ(select->GetSelectedItem().Get(), two);
  // A good read afterwards replaces them as ever.
  ms.SetPosition(0);
  ASSERT_EQ(fw::StreamReadComponent(ms, &target), &target);
  EXPECT_EQ(ItemsBytes(*provider), ItemsBytes(*changed));
  EXPECT_EQ(select->Item(), u"TWO");
}

// What a consumer keeps while its host is read (a context name, an item to select, the
// extension that waits for a provider) goes when the read fails (the host drops it from
// EndLoading): the provider bound afterwards gives its first context and no selection.
TEST_F(ProviderComponent, AConsumerDropsWhatAFailedReadLeftPending) {
  fw::TComponent root(nullptr), host(nullptr);
  TWexvisDataProviderComponent* provider = MakeProvider(root);
  provider->SetExtensionClasses({ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()});
  TWexvisDataConsumer consumer(&host, {});
  host.BeginLoading();
  consumer.SetContext(u"Second");
  auto* select = TAggregatedPersistentEx::CreateExtension<TWexvisDataConsumerItemSelect>(&consumer);
  select->SetItem(u"TWO");
  ASSERT_EQ(consumer.PendingContext(), u"Second");
  ASSERT_TRUE(consumer.ExtensionsPending());
  host.EndLoading();
  consumer.DropPendingState();
  EXPECT_EQ(consumer.PendingContext(), u"");
  EXPECT_FALSE(consumer.ExtensionsPending());
  // Unbound, the extension that only waited for a provider went.
  EXPECT_EQ(consumer.Extension<TWexvisDataConsumerItemSelect>(), nullptr);
  consumer.SetProvider(provider);
  EXPECT_EQ(consumer.Context(), u"First");
  ASSERT_NE(consumer.Extension<TWexvisDataConsumerItemSelect>(), nullptr);
  EXPECT_EQ(consumer.Extension<TWexvisDataConsumerItemSelect>()->Item(), u"");
}

namespace {

// Image lists named as every reference is (the components of the root stand in for lists),
// for as long as it lives.
struct ImageListHooks {
  ImageListHooks() {
    TWexvisCustomDataItemsImages::ImageListName = [](fw::TWriter& writer, fw::TCustomImageList* list) {
      return writer.ComponentReference(reinterpret_cast<fw::TComponent*>(list));
    };
    TWexvisCustomDataItemsImages::FindImageList = [](fw::TReader& reader, const UnicodeString& name) {
      return reinterpret_cast<fw::TCustomImageList*>(reader.FindComponentReference(name));
    };
  }
  ~ImageListHooks() {
    TWexvisCustomDataItemsImages::ImageListName = nullptr;
    TWexvisCustomDataItemsImages::FindImageList = nullptr;
  }
};

}  // namespace

// An image list that the stream holds after the provider (made by the read after the
// provider's items) is the items' list once the read is done, at every depth of sub-items;
// a name that nothing in the read or the form stands for fails the read as every other
// reference does. Before, the name stayed pending and the list unbound.
TEST_F(ProviderComponent, AnImageListStreamedAfterTheProviderIsBoundWhenTheReadIsDone) {
  ImageListHooks hooks;
  fw::TComponent root(nullptr);
  TWexvisDataProviderComponent* provider = MakeProvider(root);
  // Sub-items three deep below ONE, each list with its own image lists.
  TWexvisBaseDataItem* item = ItemAt(provider->Items(), 0);
  std::vector<TWexvisCustomDataItemsImages*> made;
  for (const char16_t* id : {u"X", u"Y", u"Z"}) {
    auto* sub = TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(static_cast<IWexvisDataItem*>(item));
    made.push_back(TAggregatedPersistentEx::CreateExtension<TWexvisCustomDataItemsImages>(sub));
    item = AddItem(*sub, id);
  }
  for (const char16_t* name : {u"Icons", u"Hot"}) (new fw::TComponent(&root))->SetName(name);
  auto asList = [](fw::TComponent& in, const char16_t* name) {
    return reinterpret_cast<fw::TCustomImageList*>(in.FindComponent(name));
  };
  made[0]->SetImages(asList(root, u"Icons"));
  made[1]->SetHotImages(asList(root, u"Hot"));
  made[2]->SetDisabledImages(asList(root, u"Icons"));
  made[2]->SetImages(asList(root, u"Hot"));
  const std::string bytes = Write(&root);
  const std::size_t listsAt = bytes.find("TTestProviderHolder\x05Icons");
  ASSERT_LT(bytes.find("Data"), listsAt);  // the lists come after the provider

  fw::TComponent owner(nullptr);
  fw::TComponent* read = Read(bytes, &owner);
  auto* again = dynamic_cast<TWexvisDataProviderComponent*>(read->FindComponent(u"Data"));
  ASSERT_NE(again, nullptr);
  std::vector<TWexvisCustomDataItemsImages*> lists;
  for (TWexvisBaseDataItem* at = ItemAt(again->Items(), 0); lists.size() < 3; at = ItemAt(SubItemsOf(at), 0))
    lists.push_back(SubItemsOf(at).FindExtension<TWexvisCustomDataItemsImages>());
  for (auto* l : lists) ASSERT_NE(l, nullptr);
  EXPECT_EQ(lists[0]->GetImages(), asList(*read, u"Icons"));
  EXPECT_EQ(lists[1]->GetHotImages(), asList(*read, u"Hot"));
  EXPECT_EQ(lists[2]->GetDisabledImages(), asList(*read, u"Icons"));
  EXPECT_EQ(lists[2]->GetImages(), asList(*read, u"Hot"));
  for (auto* l : lists)
    for (int which = 0; which < 3; ++which) EXPECT_EQ(l->PendingName(which), u"");
  EXPECT_NE(asList(*read, u"Icons"), nullptr);

  // A name nobody stands for: the read fails and leaves nothing.
  std::string unknown = bytes;
  const std::size_t at = unknown.find("\x05Icons");
  ASSERT_NE(at, std::string::npos);
  ASSERT_LT(at, listsAt);
  unknown[at + 5] = 'z';
  fw::TComponent none(nullptr);
  EXPECT_THROW(Read(unknown, &none), fw::EReadError);
  EXPECT_EQ(none.ComponentCount(), 0);
}

// A read that fails in a component after the provider (a later provider's item of a class
// nobody knows) leaves the provider as it was although its own values were read whole:
// the same item objects, the same contexts, and its consumer keeps its context and its
// selection. A second read, a good one, then applies as ever.
TEST_F(ProviderComponent, AReadFailingAfterTheProviderLeavesItsItemsContextsAndConsumers) {
  auto make = [](fw::TComponent& root) {
    TWexvisDataProviderComponent* provider = MakeProvider(root);
    auto* later = new TWexvisDataProviderComponent(&root);
    later->SetName(u"Later");
    AddItem(later->Items(), u"L");
    return provider;
  };
  fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
  make(ancestor);
  TWexvisDataProviderComponent* changed = make(descendant);
  ItemAt(changed->Items(), 0)->SetID(u"NEW");
  AddItem(changed->Items(), u"THREE");
  changed->SetContextNames({u"First", u"Third"});
  AddItem(static_cast<TWexvisDataProviderComponent*>(descendant.FindComponent(u"Later"))->Items(), u"M");
  std::string bytes = Write(&descendant, &ancestor);
  const std::size_t at = bytes.rfind("TWexvisBaseDataItem");
  ASSERT_NE(at, std::string::npos);
  ASSERT_GT(at, bytes.find("Later"));
  std::string damaged = bytes;
  damaged[at + 18] = 'X';

  TWexvisDataProviderComponent* provider = make(target);
  provider->SetExtensionClasses({ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()});
  fw::TComponent host(nullptr);
  TWexvisDataConsumer consumer(&host, {});
  consumer.SetProvider(provider);
  consumer.SetContext(u"Second");
  auto* select = consumer.Extension<TWexvisDataConsumerItemSelect>();
  ASSERT_NE(select, nullptr);
  select->SetItem(u"TWO");
  const std::string before = ItemsBytes(*provider);
  IWexvisDataItem* const one = provider->Items().ItemAt(0).Get();
  IWexvisDataItem* const two = provider->Items().ItemAt(1).Get();
  IWexvisDataContext* const first = provider->Contexts().ContextAt(0).Get();
  IWexvisDataContext* const second = provider->Contexts().ContextAt(1).Get();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fw::TMemoryStream bad;
    bad.WriteBuffer(damaged.data(), fw::Int64(damaged.size()));
    bad.SetPosition(0);
    EXPECT_THROW(fw::StreamReadComponent(bad, &target), fw::EReadError);
    EXPECT_EQ(ItemsBytes(*provider), before);
    ASSERT_EQ(provider->Items().ItemTotal(), 2);
    EXPECT_EQ(provider->Items().ItemAt(0).Get(), one);
    EXPECT_EQ(provider->Items().ItemAt(1).Get(), two);
    ASSERT_EQ(provider->Contexts().ContextCount(), 2);
    EXPECT_EQ(provider->Contexts().ContextAt(0).Get(), first);
    EXPECT_EQ(provider->Contexts().ContextAt(1).Get(), second);
    EXPECT_EQ(consumer.CurrentContext().Get(), second);
    EXPECT_EQ(select->GetSelectedItem().Get(), two);
  }
  ASSERT_EQ(ReadOver(bytes, &target), &target);
  EXPECT_EQ(ItemsBytes(*provider), ItemsBytes(*changed));
  EXPECT_EQ(consumer.Context(), u"First");
}

// A descendant stream cut at every byte, or with any one byte changed: each read that fails
// leaves the provider's items and contexts the same objects in the same order, and its
// consumer on its context with its selection; a context renamed only in case counts too.
TEST_F(ProviderComponent, AReadFailingAtAnyByteLeavesTheProviderAndItsConsumerAsTheyWere) {
  auto make = [](fw::TComponent& root) {
    TWexvisDataProviderComponent* provider = MakeProvider(root);
    auto* later = new TWexvisDataProviderComponent(&root);
    later->SetName(u"Later");
    AddItem(later->Items(), u"L");
    return provider;
  };
  fw::TComponent ancestor(nullptr), descendant(nullptr);
  make(ancestor);
  TWexvisDataProviderComponent* changed = make(descendant);
  ItemAt(changed->Items(), 1)->SetID(u"two");
  AddItem(changed->Items(), u"THREE");
  changed->SetContextNames({u"SECOND", u"Zero"});
  AddItem(static_cast<TWexvisDataProviderComponent*>(descendant.FindComponent(u"Later"))->Items(), u"M");
  const std::string good = Write(&descendant, &ancestor);

  std::unique_ptr<fw::TComponent> target, host;
  TWexvisDataProviderComponent* provider = nullptr;
  std::unique_ptr<TWexvisDataConsumer> consumer;
  std::vector<IWexvisDataItem*> items;
  std::vector<IWexvisDataContext*> contexts;
  auto fresh = [&] {
    consumer.reset();
    host = std::make_unique<fw::TComponent>(nullptr);
    target = std::make_unique<fw::TComponent>(nullptr);
    provider = make(*target);
    provider->SetExtensionClasses({ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()});
    consumer = std::make_unique<TWexvisDataConsumer>(host.get(), std::vector<std::int32_t>{});
    consumer->SetProvider(provider);
    consumer->SetContext(u"Second");
    consumer->Extension<TWexvisDataConsumerItemSelect>()->SetItem(u"TWO");
    items = {provider->Items().ItemAt(0).Get(), provider->Items().ItemAt(1).Get()};
    contexts = {provider->Contexts().ContextAt(0).Get(), provider->Contexts().ContextAt(1).Get()};
  };
  auto check = [&](const std::string& bytes, std::size_t at) {
    fw::TMemoryStream stream;
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
    stream.SetPosition(0);
    try {
      fw::StreamReadComponent(stream, target.get());
    } catch (const fw::EReadError&) {
      SCOPED_TRACE(at);
      ASSERT_EQ(provider->Items().ItemTotal(), 2);
      EXPECT_EQ(provider->Items().ItemAt(0).Get(), items[0]);
      EXPECT_EQ(provider->Items().ItemAt(1).Get(), items[1]);
      ASSERT_EQ(provider->Contexts().ContextCount(), 2);
      EXPECT_EQ(provider->Contexts().ContextAt(0).Get(), contexts[0]);
      EXPECT_EQ(provider->Contexts().ContextAt(1).Get(), contexts[1]);
      EXPECT_EQ(consumer->CurrentContext().Get(), contexts[1]);
      EXPECT_EQ(consumer->Extension<TWexvisDataConsumerItemSelect>()->GetSelectedItem().Get(), items[1]);
      return;
    }
    fresh();
  };
  fresh();
  for (std::size_t at = 0; at < good.size(); ++at) {
    check(good.substr(0, at), at);
    std::string changedByte = good;
    changedByte[at] = char(changedByte[at] ^ 0x5A);
    check(changedByte, at);
  }
  // The whole one reads: the context named again but for case and the one read first.
  check(good, good.size());
  consumer.reset();
}

// A descendant that reorders many items, read over a module made like its ancestor whose
// list consumer shows them: the rows end in the descendant's order, and making them costs
// in proportion to the items. Before, each old item let go of after the read was looked
// for among the rows by its ID (one row of the new items has it), so that a read of 10,000
// items stepped over fifty million rows.
TEST_F(ProviderComponent, ManyItemsReorderedByADescendantCostTheirRowsInProportion) {
  auto make = [](fw::TComponent& root, int count, bool reversed) {
    root.SetName(u"Module");
    auto* provider = new TWexvisDataProviderComponent(&root);
    provider->SetName(u"Data");
    for (int i = 0; i < count; ++i) AddItem(provider->Items(), (u"I" + fw::IntToStr(reversed ? count - 1 - i : i)).c_str());
    return provider;
  };
  for (int count : {200, 2000}) {
    SCOPED_TRACE(count);
    fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr), host(nullptr);
    make(ancestor, count, false);
    TWexvisDataProviderComponent* changed = make(descendant, count, true);
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant, &ancestor);
    TWexvisDataProviderComponent* provider = make(target, count, false);
    TWexvisDataConsumer shown(&host, {1, kConsumerAttrViewList}), selecting(&host, {});
    shown.SetProvider(provider);
    selecting.SetProvider(provider);
    auto* select = TAggregatedPersistentEx::CreateExtension<TWexvisDataConsumerItemSelect>(&selecting);
    select->SetItem(u"I5");
    TWexvisViewListRows& rows = shown.Extension<TWexvisDataConsumerViewList>()->Rows();
    ASSERT_EQ(rows.RowCount(), count);
    const std::uint64_t walked = rows.RowsWalked();
    ms.SetPosition(0);
    ASSERT_EQ(fw::StreamReadComponent(ms, &target), &target);
    EXPECT_LE(rows.RowsWalked() - walked, std::uint64_t(2 * count));
    ASSERT_EQ(rows.RowCount(), count);
    for (int i : {0, count / 2, count - 1}) {
      EXPECT_EQ(rows.Row(i).ReadID, changed->Items().ItemAt(i)->ReadID());
      EXPECT_EQ(provider->Items().ItemAt(i)->ReadID(), changed->Items().ItemAt(i)->ReadID());
    }
    EXPECT_EQ(select->GetSelectedItem().Get(), provider->Items().FindItemByID(u"I5", false).Get());
    shown.SetProvider(nullptr);
    selecting.SetProvider(nullptr);
  }
}

using fw::testing::kRefusingClass;
using fw::testing::TRefusingComponent;

// A read that fails in a Loaded, the provider's own (a consumer that raises while told
// that the old items or contexts went, at each of those notices in turn) or a later
// component's, leaves the provider as it was: the same item and context objects in the
// same order, and its consumers on their contexts with their selections, the very items
// (one whose item the descendant kept under its ID, one whose item it dropped). Before,
// the provider kept the read's items and dropped the contexts not read. A good read
// afterwards applies as ever.
TEST_F(ProviderComponent, AReadFailingInALoadedLeavesTheProviderAndItsConsumersAsTheyWere) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  auto make = [](fw::TComponent& root) {
    TWexvisDataProviderComponent* provider = MakeProvider(root);
    (new TRefusingComponent(&root))->SetName(u"Later");
    return provider;
  };
  fw::TComponent ancestor(nullptr), descendant(nullptr);
  make(ancestor);
  TWexvisDataProviderComponent* changed = make(descendant);
  ItemAt(changed->Items(), 0)->SetID(u"NEW");
  AddItem(changed->Items(), u"THREE");
  changed->SetContextNames({u"First", u"Third"});
  const std::string bytes = Write(&descendant, &ancestor);

  struct TConsumer {
    std::unique_ptr<TWexvisDataConsumer> Consumer;
    int Notices = 0;  // told while the provider's Loaded runs
  };
  fw::TComponent host(nullptr);
  for (int refuseAt = -1;; ++refuseAt) {
    // -1: a later component's Loaded refuses; else the consumer raises at that notice.
    SCOPED_TRACE(refuseAt);
    fw::TComponent target(nullptr);
    TWexvisDataProviderComponent* provider = make(target);
    provider->SetExtensionClasses({ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()});
    int told = 0;
    TConsumer consumers[2];
    const char16_t* contexts[2] = {u"Second", u"First"};
    const char16_t* selected[2] = {u"TWO", u"ONE"};
    for (int i = 0; i < 2; ++i) {
      consumers[i].Consumer = std::make_unique<TWexvisDataConsumer>(&host, std::vector<std::int32_t>{});
      TWexvisDataConsumer& c = *consumers[i].Consumer;
      c.SetProvider(provider);
      c.SetContext(contexts[i]);
      c.Extension<TWexvisDataConsumerItemSelect>()->SetItem(selected[i]);
      c.OnProviderWillChange = [&, provider](IWexvisDataProvider*, std::uint8_t, IInterface*) {
        if (provider->ComponentState().Contains(fw::TComponentStateFlag::csLoading)) return;
        if (told++ == refuseAt) throw EWexvisDataConsumer(u"refused");
      };
    }
    const std::string before = ItemsBytes(*provider);
    IWexvisDataItem* const items[2] = {provider->Items().ItemAt(0).Get(), provider->Items().ItemAt(1).Get()};
    IWexvisDataContext* const held[2] = {provider->Contexts().ContextAt(0).Get(),
                                         provider->Contexts().ContextAt(1).Get()};
    TRefusingComponent::Refuse = refuseAt < 0;
    fw::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
    stream.SetPosition(0);
    bool failed = false;
    try {
      fw::StreamReadComponent(stream, &target);
    } catch (const fw::EReadError&) {
      failed = true;
    }
    TRefusingComponent::Refuse = false;
    for (auto& c : consumers) c.Consumer->OnProviderWillChange = nullptr;
    if (!failed) {
      // Past the last notice: the read stands.
      ASSERT_GT(refuseAt, 0);
      EXPECT_EQ(ItemsBytes(*provider), ItemsBytes(*changed));
      EXPECT_EQ(consumers[0].Consumer->Context(), u"First");
      EXPECT_EQ(consumers[0].Consumer->Extension<TWexvisDataConsumerItemSelect>()->Item(), u"TWO");
      EXPECT_EQ(consumers[1].Consumer->Extension<TWexvisDataConsumerItemSelect>()->Item(), u"");
      break;
    }
    EXPECT_EQ(ItemsBytes(*provider), before);
    ASSERT_EQ(provider->Items().ItemTotal(), 2);
    ASSERT_EQ(provider->Contexts().ContextCount(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(provider->Items().ItemAt(i).Get(), items[i]);
      EXPECT_EQ(provider->Contexts().ContextAt(i).Get(), held[i]);
    }
    EXPECT_EQ(consumers[0].Consumer->CurrentContext().Get(), held[1]);
    EXPECT_EQ(consumers[1].Consumer->CurrentContext().Get(), held[0]);
    EXPECT_EQ(consumers[0].Consumer->Extension<TWexvisDataConsumerItemSelect>()->GetSelectedItem().Get(), items[1]);
    EXPECT_EQ(consumers[1].Consumer->Extension<TWexvisDataConsumerItemSelect>()->GetSelectedItem().Get(), items[0]);
    // A good read then applies.
    stream.SetPosition(0);
    ASSERT_EQ(fw::StreamReadComponent(stream, &target), &target);
    EXPECT_EQ(ItemsBytes(*provider), ItemsBytes(*changed));
    EXPECT_EQ(consumers[0].Consumer->Extension<TWexvisDataConsumerItemSelect>()->Item(), u"TWO");
    ASSERT_LT(refuseAt, 100);
  }
}

// A form read that fails in a later component's Loaded gives a consumer back the sub-item
// it selected, the very object, also when the descendant dropped that sub-item's ID (the
// provider's Loaded told the consumer its old item went, and no item of that ID was read).
// Before, only a selected top-level item came back; a sub-item's consumer was left with
// none. A good read afterwards selects nothing (the ID is gone).
TEST_F(ProviderComponent, AFailedReadGivesBackASelectedSubItemEvenWhenItsIDWasDropped) {
  fw::RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {});
  auto make = [](fw::TComponent& root) {
    TWexvisDataProviderComponent* provider = MakeProvider(root);
    auto* one = ItemAt(provider->Items(), 0);
    auto* sub = TExtensibleInterfacedPersistent::Create<TWexvisDataItemsList>(static_cast<IWexvisDataItem*>(one));
    AddItem(*sub, u"X");
    (new TRefusingComponent(&root))->SetName(u"Later");
    return provider;
  };
  fw::TComponent ancestor(nullptr), descendant(nullptr);
  make(ancestor);
  TWexvisDataProviderComponent* changed = make(descendant);
  ItemAt(SubItemsOf(ItemAt(changed->Items(), 0)), 0)->SetID(u"Y");
  const std::string bytes = Write(&descendant, &ancestor);
  auto read = [&bytes](fw::TComponent& target) {
    fw::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
    stream.SetPosition(0);
    fw::StreamReadComponent(stream, &target);
  };

  fw::TComponent host(nullptr);
  {
    fw::TComponent target(nullptr);
    TWexvisDataProviderComponent* provider = make(target);
    provider->SetExtensionClasses({ConsumerExtensionClass<TWexvisDataConsumerItemSelect>()});
    TWexvisDataConsumer consumer(&host, std::vector<std::int32_t>{});
    consumer.SetProvider(provider);
    IWexvisDataItem* const x = SubItemsOf(ItemAt(provider->Items(), 0)).ItemAt(0).Get();
    consumer.Extension<TWexvisDataConsumerItemSelect>()->SetSelectedItem(x);
    TRefusingComponent::Refuse = true;
    EXPECT_THROW(read(target), fw::EReadError);
    TRefusingComponent::Refuse = false;
    EXPECT_EQ(consumer.Extension<TWexvisDataConsumerItemSelect>()->GetSelectedItem().Get(), x);
    EXPECT_EQ(SubItemsOf(ItemAt(provider->Items(), 0)).ItemAt(0).Get(), x);
    read(target);
    EXPECT_EQ(ItemAt(SubItemsOf(ItemAt(provider->Items(), 0)), 0)->ReadID(), u"Y");
    EXPECT_FALSE(consumer.Extension<TWexvisDataConsumerItemSelect>()->GetSelectedItem());
    consumer.SetProvider(nullptr);
  }
}
