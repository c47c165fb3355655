#include <gtest/gtest.h>

#include <vector>

#include "utility/WexkitStartup.h"
#include "utility/WexkitUnitVersioning.h"

using namespace wexkit;

namespace {

const TUnitVersionRecord recordA = {u"$URL: a $", u"$Revision: 1 $", u"$Date: x $", u"Wexkit\\source\\common", u"",
                                    nullptr};
const TUnitVersionRecord recordB = {u"$URL: b $", u"$Revision: 2 $", u"$Date: y $", u"Wexkit\\source\\windows",
                                    nullptr, nullptr};

TModuleInstance Module(int n) { return reinterpret_cast<TModuleInstance>(static_cast<std::uintptr_t>(0x10000 * n)); }

class RecordingProvider : public TUnitVersioningProvider {
 public:
  explicit RecordingProvider(std::vector<TModuleInstance>& log) : log_(log) {}
  void ModuleUnitVersionsWithdrawn(TModuleInstance instance) override { log_.push_back(instance); }

 private:
  std::vector<TModuleInstance>& log_;
};

}  // namespace

// A record holds its six fields as addresses of the pointer size.
static_assert(sizeof(TUnitVersionRecord) == 6 * sizeof(void*));

TEST(UnitVersioning, RegistersEachRecordOncePerModule) {
  TUnitVersioningClient client;
  client.AddUnitVersion(Module(1), &recordA);
  client.AddUnitVersion(Module(1), &recordA);
  client.AddUnitVersion(Module(1), &recordB);
  client.AddUnitVersion(Module(2), &recordA);
  TUnitVersioning* registry = client.ProcessUnitVersioning();
  ASSERT_NE(registry, nullptr);
  EXPECT_TRUE(client.OwnsRegistry());
  ASSERT_EQ(registry->ModuleCount(), 2);
  EXPECT_EQ(registry->Modules(0).Instance(), Module(1));
  ASSERT_EQ(registry->Modules(0).Count(), 2);
  EXPECT_EQ(registry->Modules(0).Items(0).Info(), &recordA);
  EXPECT_EQ(registry->Modules(0).Items(1).Info(), &recordB);
  EXPECT_EQ(registry->Modules(1).Count(), 1);
  client.Finalize();
}

TEST(UnitVersioning, WithdrawingTellsProvidersEvenWithoutEntries) {
  TUnitVersioningClient client;
  std::vector<TModuleInstance> log;
  TUnitVersioning* registry = client.ProcessUnitVersioning();
  registry->RegisterProvider(std::make_unique<RecordingProvider>(log));
  registry->RegisterProvider(std::make_unique<RecordingProvider>(log));
  client.AddUnitVersion(Module(1), &recordA);
  client.AddUnitVersion(Module(2), &recordB);

  client.RemoveModuleUnitVersions(Module(3));
  EXPECT_EQ(registry->ModuleCount(), 2);
  EXPECT_EQ(log, (std::vector<TModuleInstance>{Module(3), Module(3)}));

  client.RemoveModuleUnitVersions(Module(1));
  ASSERT_EQ(registry->ModuleCount(), 1);
  EXPECT_EQ(registry->Modules(0).Instance(), Module(2));
  EXPECT_EQ(registry->FindModule(Module(1)), nullptr);
  EXPECT_EQ(log.size(), 4u);
  client.Finalize();
}

TEST(UnitVersioning, NothingHappensAfterFinalization) {
  TUnitVersioningClient client;
  client.AddUnitVersion(Module(1), &recordA);
  client.Finalize();
  EXPECT_EQ(client.ProcessUnitVersioning(), nullptr);
  client.AddUnitVersion(Module(1), &recordB);
  client.RemoveModuleUnitVersions(Module(1));
  EXPECT_EQ(client.ProcessUnitVersioning(), nullptr);
  client.Finalize();
}

#ifdef _WIN32
// Two clients stand for two modules of one process: they meet through the named block.
TEST(UnitVersioning, ModulesOfOneProcessShareOneRegistry) {
  TUnitVersioningClient first;
  TUnitVersioningClient second;
  TUnitVersioning* registry = first.ProcessUnitVersioning();
  EXPECT_TRUE(first.OwnsRegistry());
  EXPECT_EQ(second.ProcessUnitVersioning(), registry);
  EXPECT_FALSE(second.OwnsRegistry());
  second.AddUnitVersion(Module(2), &recordB);
  EXPECT_NE(registry->FindModule(Module(2)), nullptr);

  // The owner leaves first: the other module does not use the freed registry but makes
  // one of its own.
  first.Finalize();
  TUnitVersioning* again = second.ProcessUnitVersioning();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(second.OwnsRegistry());
  EXPECT_EQ(again->ModuleCount(), 0);
  TUnitVersioningClient third;
  EXPECT_EQ(third.ProcessUnitVersioning(), again);
  third.Finalize();
  second.Finalize();
}
#else
TEST(UnitVersioning, WithoutSharedObjectsEachModuleKeepsItsOwn) {
  TUnitVersioningClient first;
  TUnitVersioningClient second;
  EXPECT_NE(first.ProcessUnitVersioning(), second.ProcessUnitVersioning());
  EXPECT_TRUE(second.OwnsRegistry());
}
#endif

TEST(WexkitStartup, RegistersEveryUnitAndWithdrawsAtShutDown) {
  InitializeWexkitUnits();
  InitializeWexkitUnits();  // once only
  int count = 0;
  const TWexkitUnit* units = WexkitUnits(count);
  TUnitVersioning* registry = ProcessUnitVersioning();
  ASSERT_NE(registry, nullptr);
  const TUnitVersioningModule* module = registry->FindModule(ThisModuleInstance());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->Count(), count);
  for (int i = 0; i < count; ++i) {
    // Each unit starts and shuts down once: it is listed once.
    for (int j = 0; j < i; ++j) EXPECT_NE(std::u16string(units[i].Name), units[j].Name) << i;
    EXPECT_EQ(module->IndexOfInfo(&units[i].Version), i);
    EXPECT_EQ(std::u16string(units[i].Version.SourceLocation).rfind(u"$URL: ", 0), 0u);
  }
  FinalizeWexkitUnits();
  EXPECT_EQ(ProcessUnitVersioning(), nullptr);
}
