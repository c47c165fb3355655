// The provider component: its items and context names through a form stream, consumers
// that let go of it when it goes away, and damaged streams.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/rtl/Filer.h"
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
