#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utility/WexkitCharsets.h"
#include "utility/WexkitMath.h"
#include "utility/WexkitRTTI.h"
#include "utility/WexkitStartup.h"
#include "utility/WexkitUnitVersioning.h"

using namespace wexkit;

namespace {

const TUnitVersionRecord recordA = {u"$URL: a $", u"$Revision: 1 $", u"$Date: x $", u"Wexkit\\source\\common", u"",
                                    nullptr};
const TUnitVersionRecord recordB = {u"$URL: b $", u"$Revision: 2 $", u"$Date: y $", u"Wexkit\\source\\windows", nullptr,
                                    nullptr};
const TUnitVersionRecord recordC = {u"$URL: c $", u"$Revision: 3 $", u"$Date: z $", u"Wexkit\\source\\common", u"",
                                    nullptr};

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

namespace {

// The library's units in the order of their start-up, each with whether it is Windows
// code (built only there). The first thirteen only register.
struct LibraryUnit {
  const char16_t* Name;
  bool WindowsOnly;
};
const LibraryUnit libraryUnits[] = {
    {u"WexkitResources", false},
    {u"WexkitWin32", false},
    {u"WexkitStringConversions", false},
    {u"Wexkit8087", false},
    {u"WexkitStreams", false},
    {u"WexkitLogic", false},
    {u"WexkitDateTime", false},
    {u"WexkitSecurity", false},
    {u"WexkitConsole", false},
    {u"WexkitIniFiles", false},
    {u"WexkitWideStrings", false},
    {u"WexkitSynch", false},
    {u"WexkitMime", false},
    {u"WexkitMath", false},
    {u"WexkitCharsets", false},
    {u"WexkitShell", true},
    {u"WexkitFileUtils", true},
    {u"WexkitSysUtils", true},
    {u"WexkitAnsiStrings", false},
    {u"Snmp", false},
    {u"WexkitSysInfo", true},
    {u"WexkitUnicode", false},
    {u"WexkitBase", false},
    {u"WexkitStrings", false},
    {u"WexkitRegistry", true},
    {u"WexkitUnitVersioning", false},
    {u"WexkitRTTI", false},
};

std::vector<std::u16string> UnitsOfThisBuild() {
  std::vector<std::u16string> names;
  for (const LibraryUnit& unit : libraryUnits) {
#ifndef _WIN32
    if (unit.WindowsOnly) continue;
#endif
    names.push_back(unit.Name);
  }
  return names;
}

// "$Revision: 3721 $" -> 3721; 0 when the text is not of that form.
int RevisionOf(const std::u16string& text) {
  const std::u16string head = u"$Revision: ";
  if (text.rfind(head, 0) != 0 || text.size() < head.size() + 3 || text.substr(text.size() - 2) != u" $") return 0;
  int n = 0;
  for (std::size_t i = head.size(); i < text.size() - 2; ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    n = n * 10 + (text[i] - u'0');
  }
  return n;
}

}  // namespace

static_assert(std::size(libraryUnits) == 27);

// After start-up the registry lists exactly the library's units that this build has,
// each once with its own record, in start-up order; shut-down does each unit's own work
// and leaves no registry.
TEST(WexkitStartup, RegistersExactlyTheLibrarysUnitsAndWithdrawsAtShutDown) {
  const std::vector<std::u16string> expected = UnitsOfThisBuild();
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
    const int revision = RevisionOf(record->Revision);
    EXPECT_TRUE(revision >= 3599 && revision <= 3865) << i;
    EXPECT_EQ(std::u16string(record->Date).rfind(u"$Date: ", 0), 0u) << i;
    const std::u16string logPath = record->LogPath;
    EXPECT_TRUE(logPath == u"Wexkit\\source\\common" || logPath == u"Wexkit\\source\\windows") << i;
    EXPECT_TRUE(record->Extra == nullptr || *record->Extra == u'\0') << i;
    EXPECT_EQ(record->Data, nullptr) << i;
  }
  EXPECT_EQ(registered, expected);
  for (int i = 0; i < count; ++i) EXPECT_EQ(module->IndexOfInfo(units[i].Version), i);

  // The units' own state until shut-down: the complex-number formats, the character-set
  // table, the list of built type descriptions (one listed now must be freed by it).
  EXPECT_EQ(ComplexRectangularFormat(), u"%g + %gi");
  EXPECT_EQ(ComplexPolarFormat(), u"%g e^%gi");
  EXPECT_EQ(WexkitCharsetTable().Count(), 288);
  fw::TThreadList* typeDescriptions = WexkitTypeDescriptions();
  ASSERT_NE(typeDescriptions, nullptr);
  auto* built = new TWexkitTypeDescription;
  built->NameBlock = std::make_unique<std::vector<fw::UnicodeString>>(1, u"TBuilt");
  typeDescriptions->Add(built);

  FinalizeWexkitUnits();
  EXPECT_EQ(ProcessUnitVersioning(), nullptr);
  EXPECT_TRUE(ComplexRectangularFormat().empty());
  EXPECT_TRUE(ComplexPolarFormat().empty());
  EXPECT_EQ(WexkitCharsetTable().Count(), 0);
  EXPECT_EQ(WexkitTypeDescriptions(), nullptr);
}

namespace {

// Stands in for each unit of the library's table: notes its name at start and at stop.
std::vector<std::u16string> runnerEvents;
const TWexkitUnit* runnerTable = nullptr;
template <int N>
void NoteStart() {
  runnerEvents.push_back(std::u16string(u"start ") + runnerTable[N].Name);
}
template <int N>
void NoteStop() {
  runnerEvents.push_back(std::u16string(u"stop ") + runnerTable[N].Name);
}
template <int... N>
void GiveNotes(std::vector<TWexkitUnit>& table, std::integer_sequence<int, N...>) {
  ((table[N].StartUp = NoteStart<N>, table[N].ShutDown = NoteStop<N>), ...);
}

}  // namespace

// The library's own table through the runner, each unit's work replaced by a note: every
// unit starts in the table's order and stops in the reverse one, its record registered
// once at start and the module's records withdrawn at its stop.
TEST(WexkitStartup, LibraryUnitsStopInTheReverseOrderOfTheirStart) {
  int count = 0;
  const TWexkitUnit* units = WexkitUnits(count);
  ASSERT_LE(count, 27);
  std::vector<TWexkitUnit> table(units, units + count);
  table.resize(27, TWexkitUnit{u"", nullptr, nullptr, nullptr});
  GiveNotes(table, std::make_integer_sequence<int, 27>{});
  table.resize(static_cast<std::size_t>(count));
  runnerTable = table.data();
  runnerEvents.clear();

  TUnitVersioningClient client;
  std::vector<TModuleInstance> withdrawn;
  client.ProcessUnitVersioning()->RegisterProvider(std::make_unique<RecordingProvider>(withdrawn));
  StartUnits(table.data(), count, client, Module(9));
  const TUnitVersioningModule* module = client.ProcessUnitVersioning()->FindModule(Module(9));
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->Count(), count);
  StopUnits(table.data(), count, client, Module(9));
  EXPECT_EQ(client.ProcessUnitVersioning()->FindModule(Module(9)), nullptr);
  EXPECT_EQ(withdrawn, std::vector<TModuleInstance>(static_cast<std::size_t>(count), Module(9)));

  std::vector<std::u16string> expected;
  const std::vector<std::u16string> names = UnitsOfThisBuild();
  for (const std::u16string& name : names) expected.push_back(u"start " + name);
  for (auto it = names.rbegin(); it != names.rend(); ++it) expected.push_back(u"stop " + *it);
  EXPECT_EQ(runnerEvents, expected);
  client.Finalize();
  runnerTable = nullptr;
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
      {u"First", &recordA, StartTestUnit<0>, StopTestUnit<0>},
      {u"Second", &recordB, nullptr, StopTestUnit<1>},
      {u"Third", &recordC, StartTestUnit<2>, StopTestUnit<2>},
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
