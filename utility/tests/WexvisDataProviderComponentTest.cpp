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

std::string Write(fw::TComponent* root) {
  fw::TMemoryStream ms;
  fw::StreamWriteComponent(ms, root);
  return std::string(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
}

fw::TComponent* Read(const std::string& bytes, fw::TComponent* owner) {
  fw::TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), fw::Int64(bytes.size()));
  ms.SetPosition(0);
  return fw::StreamReadComponent(ms, nullptr, owner);
}

// A provider named Data in a root of its own, with two contexts and two items.
TWexvisDataProviderComponent* MakeProvider(fw::TComponent& root) {
  root.SetName(u"Module");
  auto* provider = new TWexvisDataProviderComponent(&root);
  provider->SetName(u"Data");
  provider->AddContext(u"First");
  provider->AddContext(u"Second");
  for (const char16_t* id : {u"ONE", u"TWO"}) {
    auto* item = TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(
        static_cast<IWexvisDataItems*>(&provider->Items()));
    item->SetID(id);
    provider->Items().StoreItem(item);
  }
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
      {"an item added", [](TWexvisDataProviderComponent& p) {
         auto* item = TExtensibleInterfacedPersistent::Create<TWexvisBaseDataItem>(
             static_cast<IWexvisDataItems*>(&p.Items()));
         item->SetID(u"THREE");
         p.Items().StoreItem(item);
       }, {u"First", u"Second"}, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    fw::TComponent ancestor(nullptr), descendant(nullptr), target(nullptr);
    MakeProvider(ancestor);
    TWexvisDataProviderComponent* changed = MakeProvider(descendant);
    test.Change(*changed);
    fw::TMemoryStream ms;
    fw::StreamWriteComponent(ms, &descendant, &ancestor);
    const std::string bytes(static_cast<const char*>(ms.Memory()), std::size_t(ms.GetSize()));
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
    ms.SetPosition(0);
    ASSERT_EQ(fw::StreamReadComponent(ms, &target), &target);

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
