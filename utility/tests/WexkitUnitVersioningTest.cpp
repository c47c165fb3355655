#include <gtest/gtest.h>

#include <string>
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

// The unit a registered record stands for: its source file's name, without folder and
// extension ("$URL: utility/WexkitBase.h $" is WexkitBase).
std::u16string UnitOfRecord(const TUnitVersionRecord* record) {
  const std::u16string location = record->SourceLocation;
  const std::size_t slash = location.rfind(u'/');
  const std::size_t dot = location.rfind(u'.');
  if (slash == std::u16string::npos || dot == std::u16string::npos || dot < slash) return location;
  return location.substr(slash + 1, dot - slash - 1);
}

// After start-up the registry lists exactly the library's units that this program has,
// each once, in start-up order; after shut-down the registry is gone.
TEST(WexkitStartup, RegistersExactlyTheLibrarysUnitsAndWithdrawsAtShutDown) {
  const std::vector<std::u16string> expected = {
      u"WexkitBase",        u"WexkitWin32",   u"WexkitStringConversions", u"WexkitStreams",
      u"WexkitWideStrings", u"WexkitSynch",
#ifdef _WIN32
      u"WexkitSysUtils",
#endif
      u"WexkitUnitVersioning", u"WexkitAnsiStrings", u"WexkitStrings", u"WexkitUnicode",
#ifdef _WIN32
      u"WexkitSysInfo",     u"WexkitFileUtils", u"WexkitShell",             u"WexkitRegistry",
#endif
  };
  InitializeWexkitUnits();
  InitializeWexkitUnits();  // once only
  int count = 0;
  const TWexkitUnit* units = WexkitUnits(count);
  std::vector<std::u16string> names;
  for (int i = 0; i < count; ++i) names.push_back(units[i].Name);
  EXPECT_EQ(names, expected);

  TUnitVersioning* registry = ProcessUnitVersioning();
  ASSERT_NE(registry, nullptr);
  const TUnitVersioningModule* module = registry->FindModule(ThisModuleInstance());
  ASSERT_NE(module, nullptr);
  std::vector<std::u16string> registered;
  for (int i = 0; i < module->Count(); ++i) {
    const TUnitVersionRecord* record = module->Items(i).Info();
    registered.push_back(UnitOfRecord(record));
    EXPECT_EQ(std::u16string(record->SourceLocation).rfind(u"$URL: ", 0), 0u) << i;
    EXPECT_EQ(std::u16string(record->Revision).rfind(u"$Revision: ", 0), 0u) << i;
    EXPECT_EQ(std::u16string(record->Date).rfind(u"$Date: ", 0), 0u) << i;
    const std::u16string logPath = record->LogPath;
    EXPECT_TRUE(logPath == u"Wexkit\\source\\common" || logPath == u"Wexkit\\source\\windows") << i;
  }
  EXPECT_EQ(registered, expected);
  for (int i = 0; i < count; ++i) EXPECT_EQ(module->IndexOfInfo(&units[i].Version), i);
  FinalizeWexkitUnits();
  EXPECT_EQ(ProcessUnitVersioning(), nullptr);
}

namespace {

// Units of a table of the test's own: each notes its start, and at its stop how many
// records of the module the registry still lists.
std::vector<std::string> unitEvents;
TUnitVersioningClient* unitRegistry = nullptr;
TModuleInstance unitModule = nullptr;

int RecordsLeft() {
  TUnitVersioning* registry = unitRegistry->ProcessUnitVersioning();
  const TUnitVersioningModule* module = registry ? registry->FindModule(unitModule) : nullptr;
  return module ? module->Count() : 0;
}
template <int N>
void StartTestUnit() {
  unitEvents.push_back("start " + std::to_string(N) + ", listed " + std::to_string(RecordsLeft()));
}
template <int N>
void StopTestUnit() {
  unitEvents.push_back("stop " + std::to_string(N) + ", listed " + std::to_string(RecordsLeft()));
}

}  // namespace

// Start-up runs the table in order, each unit's work before its registration; shut-down
// runs it backwards, each unit's work after the module's records are withdrawn.
TEST(WexkitStartup, UnitsStopInTheReverseOrderOfTheirStart) {
  const TWexkitUnit table[] = {
      {u"First", recordA, StartTestUnit<0>, StopTestUnit<0>},
      {u"Second", recordB, nullptr, StopTestUnit<1>},
      {u"Third", {u"$URL: c $", u"$Revision: 3 $", u"$Date: z $", u"Wexkit\\source\\common", u"", nullptr},
       StartTestUnit<2>, StopTestUnit<2>},
  };
  TUnitVersioningClient client;
  unitRegistry = &client;
  unitModule = Module(7);
  unitEvents.clear();
  StartUnits(table, 3, client, unitModule);
  EXPECT_EQ(RecordsLeft(), 3);
  StopUnits(table, 3, client, unitModule);
  const std::vector<std::string> expected = {"start 0, listed 0", "start 2, listed 2", "stop 2, listed 0",
                                             "stop 1, listed 0", "stop 0, listed 0"};
  EXPECT_EQ(unitEvents, expected);
  client.Finalize();
  unitRegistry = nullptr;
}
