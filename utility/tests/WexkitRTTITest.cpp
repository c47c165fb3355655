#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "utility/WexkitRTTI.h"

using namespace wexkit;

namespace {

constexpr int none = -1;

// A description of a case: its kind, the one it is built over (an enumeration's base
// type, a set's element type: an index into the case's descriptions, or none) and its
// reference count.
struct TypeSpec {
  const char* Name;
  TWexkitTypeKind Kind;
  int Over;
  int RefCount;
  bool Listed = true;  // an unlisted one belongs to the test, as a static description would
};

struct RemovalCase {
  const char* Title;
  std::vector<TypeSpec> Types;
  std::vector<int> Listing;       // in this order, repeats included
  std::vector<int> Removals;      // removed in this order
  std::vector<std::string> Left;  // "name:references" of the entries left, in list order
};

std::string NameOf(const TWexkitTypeDescription* d) {
  const std::u16string& name = d->NameBlock->front();
  return std::string(name.begin(), name.end());
}

std::vector<std::string> Entries(fw::TThreadList& list) {
  std::vector<std::string> entries;
  fw::TList* items = list.LockList();
  for (int i = 0; i < items->Count(); ++i) {
    const auto* d = static_cast<const TWexkitTypeDescription*>(items->Get(i));
    entries.push_back(NameOf(d) + ":" + std::to_string(d->RefCount));
  }
  list.UnlockList();
  return entries;
}

}  // namespace

// Which descriptions a removal frees shows in the entries left; that it frees them, and
// nothing twice, the sanitizers of the native build check (a description neither freed
// nor listed is a leak at exit).
TEST(WexkitRTTI, RemovingTypeDescriptions) {
  using enum TWexkitTypeKind;
  const RemovalCase cases[] = {
      {"a description of its own", {{"D", tkOther, none, 1}}, {0}, {0}, {}},
      {"an enumeration of its own values does not remove itself twice", {{"E", tkEnumeration, 0, 1}}, {0}, {0}, {}},
      {"a base shared by two enumerations stays while one of them holds it",
       {{"B", tkEnumeration, 0, 2}, {"E1", tkEnumeration, 0, 1}, {"E2", tkEnumeration, 0, 1}},
       {0, 1, 2},
       {1},
       {"B:1", "E2:1"}},
      {"a base shared by two enumerations goes with the second",
       {{"B", tkEnumeration, 0, 2}, {"E1", tkEnumeration, 0, 1}, {"E2", tkEnumeration, 0, 1}},
       {0, 1, 2},
       {2, 1},
       {}},
      {"a shared description removed directly only loses a reference",
       {{"B", tkEnumeration, 0, 2}, {"E1", tkEnumeration, 0, 1}},
       {0, 1},
       {0},
       {"B:1", "E1:1"}},
      {"a set over an enumeration over a base takes both with it",
       {{"B", tkEnumeration, 0, 1}, {"E", tkEnumeration, 0, 1}, {"S", tkSet, 1, 1}},
       {0, 1, 2},
       {2},
       {}},
      {"the same, listed the other way round",
       {{"B", tkEnumeration, 0, 1}, {"E", tkEnumeration, 0, 1}, {"S", tkSet, 1, 1}},
       {2, 1, 0},
       {2},
       {}},
      {"the same, with the base listed between the others",
       {{"B", tkEnumeration, 0, 1}, {"E", tkEnumeration, 0, 1}, {"S", tkSet, 1, 1}, {"X", tkOther, none, 1}},
       {1, 3, 0, 2},
       {2},
       {"X:1"}},
      {"a set over an enumeration whose base is held elsewhere too",
       {{"B", tkEnumeration, 0, 2}, {"E", tkEnumeration, 0, 1}, {"S", tkSet, 1, 1}},
       {0, 1, 2},
       {2},
       {"B:1"}},
      {"a description listed twice has one entry and goes with one removal",
       {{"D", tkOther, none, 1}, {"X", tkOther, none, 1}},
       {0, 1, 0},
       {0},
       {"X:1"}},
      {"removing it again finds no entry and does nothing",
       {{"D", tkOther, none, 1}, {"X", tkOther, none, 1}},
       {0, 1, 0},
       {0, 0},
       {"X:1"}},
      {"a listed description with two references goes with the second removal",
       {{"D", tkOther, none, 2}},
       {0, 0},
       {0, 0},
       {}},
      {"a base that is not listed is left alone",
       {{"U", tkEnumeration, 0, 1, false}, {"E", tkEnumeration, 0, 1}, {"S", tkSet, 0, 1}},
       {1, 2},
       {1, 2, 0},
       {}},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.Title);
    fw::TThreadList list;
    std::vector<TWexkitTypeDescription*> types;
    std::vector<std::unique_ptr<TWexkitTypeDescription>> unlisted;
    for (const TypeSpec& spec : c.Types) {
      auto* d = new TWexkitTypeDescription;
      d->Kind = spec.Kind;
      d->RefCount = spec.RefCount;
      d->NameBlock = std::make_unique<std::vector<fw::UnicodeString>>();
      d->NameBlock->push_back(fw::UnicodeString(spec.Name, spec.Name + std::char_traits<char>::length(spec.Name)));
      types.push_back(d);
      if (!spec.Listed) unlisted.emplace_back(d);
    }
    for (std::size_t i = 0; i < c.Types.size(); ++i) {
      TWexkitTypeDescription* over =
          c.Types[i].Over == none ? nullptr : types[static_cast<std::size_t>(c.Types[i].Over)];
      (c.Types[i].Kind == tkSet ? types[i]->ElementType : types[i]->BaseType) = over;
    }
    for (int i : c.Listing) list.Add(types[static_cast<std::size_t>(i)]);
    for (int i : c.Removals) RemoveTypeDescription(list, types[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Entries(list), c.Left);
    for (const auto& u : unlisted) EXPECT_EQ(u->RefCount, 1);
    // What is left goes as the unit's shut-down removes it.
    RemoveTypeDescriptions(list);
    EXPECT_TRUE(Entries(list).empty());
  }
}
