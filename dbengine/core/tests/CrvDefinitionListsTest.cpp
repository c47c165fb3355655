/*
 * Checks the lists of field, index and constraint definitions that make up a table's schema. A
 * list is filled by Add, copied by Assign and stored by SaveToStream as a count followed by its
 * items, which LoadFromStream reads back. Field lists also work out the record layout, and index
 * lists find an index that suits a set of fields. Each change gives a list a new stamp, by which a
 * copy can tell that its source has moved on. The last test loads damaged streams of all three
 * kinds.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvStreams.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "framework/rtl/StringLists.h"

namespace crv::testing::definition_lists {

using namespace crv;
using crv::testing::Bytes;
using crv::testing::DescribeIndexes;
using crv::testing::ExpectCrvError;
using crv::testing::Raised;
using crv::testing::ReadAll;
using crv::testing::WriteBytes;

namespace {

// The list keeps the definition. The returned pointer lets a caller set more, such as a default
// value, as long as the item stays in the list.
TCrvFieldDef* AddField(TCrvFieldDefs& defs, const char* name, TCrvAdvancedFieldType type, Int32 size = 0) {
  TCrvFieldDef* f = defs.Add();
  f->Name = name;
  f->SetDataType(type, size);
  return f;
}

// The name follows from the id, so id 1 becomes "I1"; one test below relies on that for its
// duplicate. SetColumnCount comes first because GetColumn returns existing columns to be
// overwritten.
TCrvIndexDef* AddIndex(TCrvIndexDefs& defs, Int32 id, std::initializer_list<TCrvIndexColumn> columns) {
  TCrvIndexDef* d = defs.Add();
  d->ObjectID = id;
  d->Name = "I" + std::to_string(id);
  d->SetColumnCount(static_cast<Int32>(columns.size()));
  Int32 i = 0;
  for (const auto& c : columns) *d->GetColumn(i++) = c;
  return d;
}

std::unique_ptr<fw::TStringList> Strings(std::initializer_list<const char16_t*> items) {
  auto l = std::make_unique<fw::TStringList>();
  for (auto* s : items) l->Add(s);
  return l;
}

// Gives the exact stored bytes, so tests can compare them or damage single positions.
template <typename T>
Bytes Saved(const T& list) {
  TCrvMemoryStream s;
  list.SaveToStream(s);
  return ReadAll(s);
}

// Writing leaves the position at the end, so it is set back to 0 before loading. Empty input skips
// the write and loads from an empty stream.
template <typename T>
void Load(T& list, const Bytes& bytes) {
  TCrvMemoryStream s;
  if (!bytes.empty()) WriteBytes(s, bytes);
  s.SetPosition(0);
  list.LoadFromStream(s);
}

}  // namespace

TEST(CrvFieldDefs, RecordLayoutHasTheNullBitmapThenPackedFields) {
  TCrvFieldDefs defs;
  AddField(defs, "A", adtInteger);
  AddField(defs, "B", adtBlob);
  AddField(defs, "C", adtInteger);
  // Three fields need one bitmap byte, so A starts at 1 and, with 4 bytes, B starts at 5. The blob
  // takes 10 bytes in memory and 6 on disk, which puts C at 15 and at 11. Its 4 bytes end the
  // records at 19 and 15.
  defs.CalculateMemoryOffsets();
  EXPECT_EQ(defs.GetItem(0)->MemoryOffset, 1);
  EXPECT_EQ(defs.GetItem(1)->MemoryOffset, 5);
  EXPECT_EQ(defs.GetItem(2)->MemoryOffset, 15);
  EXPECT_EQ(defs.GetItem(0)->DiskOffset, 1);
  EXPECT_EQ(defs.GetItem(1)->DiskOffset, 5);
  EXPECT_EQ(defs.GetItem(2)->DiskOffset, 11);
  EXPECT_EQ(defs.GetMemoryRecordSize(), 19);
  EXPECT_EQ(defs.GetDiskRecordSize(), 15);

  // Nine fields need nine null bits and thus a second bitmap byte, which moves the first field
  // from offset 1 to 2.
  TCrvFieldDefs nine;
  for (int i = 0; i < 9; ++i) AddField(nine, ("F" + std::to_string(i)).c_str(), adtByte);
  nine.CalculateMemoryOffsets();
  EXPECT_EQ(nine.GetNullBitmapSize(), 2);
  EXPECT_EQ(nine.GetItem(0)->MemoryOffset, 2);
  EXPECT_EQ(nine.GetItem(0)->DiskOffset, 2);
}

TEST(CrvFieldDefs, NamesAreFoundInAnyCase) {
  TCrvFieldDefs defs;
  AddField(defs, "Name", adtString, 10);
  EXPECT_EQ(defs.IndexOfName(u"NAME"), 0);
  EXPECT_EQ(defs.IndexOfName(u"name"), 0);
  // A name or id that is not in the list gives null, not an error.
  EXPECT_EQ(defs.FindByName(u"other"), nullptr);
  defs.GetItem(0)->ObjectID = 12;
  EXPECT_EQ(defs.IndexOfObjectID(12), 0);
  EXPECT_EQ(defs.FindByObjectID(13), nullptr);
}

// Names equal once upper-cased are duplicates, in plain ASCII and in the 8-bit code page;
// names that only share a beginning, or differ in a letter, are not.
TEST(CrvFieldDefs, AssignComparesNamesUpperCased) {
  struct TCase {
    const char* First;
    const char* Second;
    bool Duplicate;
  };
  // The cases with \xC4 and \xE4, and with \xC9 and \xE9, are upper and lower case of one accented
  // letter. They count as equal, while an accented letter and the plain one do not.
  const TCase cases[] = {
      {"Id", "iD", true},          {"ID", "ID2", false},     {"ID2", "ID", false},
      {"a_b", "A_B", true},        {"a_b", "a-b", false},    {"\xC4X", "\xE4x", true},
      {"\xC4X", "AX", false},      {"x\xE9", "X\xC9", true}, {"", "A", false},
      {"ZETA", "zeta", true},      {"ZETA", "ZETB", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " / " + c.Second);
    TCrvFieldDefs source;
    // Add does not look at names, so the source can hold both; it is Assign that compares them.
    AddField(source, c.First, adtInteger);
    AddField(source, c.Second, adtInteger);
    TCrvFieldDefs copy;
    if (c.Duplicate) {
      try {
        copy.Assign(source);
        ADD_FAILURE() << "no error";
      } catch (const ECrvException& e) {
        EXPECT_EQ(e.NativeError, 10424);
      }
      // The first definition was copied before the second was refused, and it stays in the copy.
      EXPECT_EQ(copy.GetCount(), 1);
    } else {
      copy.Assign(source);
      ASSERT_EQ(copy.GetCount(), 2);
      // Upper case is used for the comparison only, and the copied name keeps its spelling.
      EXPECT_EQ(copy.GetItem(1)->Name, c.Second);
    }
  }
}

TEST(CrvFieldDefs, AssignRefusesADuplicateNameAfterCopyingTheFirst) {
  TCrvFieldDefs source;
  AddField(source, "A", adtInteger);
  AddField(source, "B", adtInteger);
  AddField(source, "a", adtInteger);
  TCrvFieldDefs copy;
  // The message shows the later name in its own spelling, "a", and not the "A" it collides with.
  ExpectCrvError([&] { copy.Assign(source); }, 10424, u"Duplicate field name a - Native error: 10424");
  EXPECT_EQ(copy.GetCount(), 2);

  TCrvFieldDefs ok;
  // Removing the duplicate makes the same source assignable, so nothing else in it stood in the
  // way.
  source.Delete(2);
  ok.Assign(source);
  ok.GetItem(0)->Name = "Renamed";  // copies are independent
  EXPECT_EQ(source.GetItem(0)->Name, "A");

  TCrvMetaObjectDefs base;
  // The base list cannot create items itself. A derived list has to supply this method, and
  // calling it on the base raises an error that names the method and the class.
  ExpectCrvError([&] { base.InternalAddCreated(); }, 30339,
                 u"The method 'InternalAddCreated' not overrided in class 'TCrvMetaObjectDefs' - Native error: 30339");
}

TEST(CrvFieldDefs, StreamRoundTripAndDamagedCounts) {
  TCrvFieldDefs defs;
  AddField(defs, "Id", adtAutoInc);
  AddField(defs, "Text", adtWideString, 30)->DefaultValue.SetAsWideString(u"none");
  const Bytes bytes = Saved(defs);
  // The stream starts with a four-byte count, lowest byte first.
  EXPECT_EQ(bytes[0], 2);
  TCrvFieldDefs back;
  Load(back, bytes);
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.StreamCount, 2);
  // Thirty wide characters and a terminating one take 31 * 2 = 62 bytes.
  EXPECT_EQ(back.GetItem(1)->MemoryDataSize, 62);
  EXPECT_EQ(back.GetItem(1)->DefaultValue.GetAsWideString(), u"none");
  Bytes huge = bytes;
  // Byte 3 is the highest byte of the count, so the stream now claims 0x7F000002 items. Such a
  // count has to be refused with an error and not followed.
  huge[3] = 0x7F;
  EXPECT_EQ(Raised([&] { TCrvFieldDefs d; Load(d, huge); }).NativeError, 10160);
}

// Every change of a list takes a new stamp (a copy made at a stamp is known to be a copy of
// the list while the stamp stays); reading the list keeps it.
TEST(CrvFieldDefs, EveryChangeOfTheListTakesANewStamp) {
  TCrvFieldDefs other;
  AddField(other, "X", adtInteger);
  const Bytes stored = Saved(other);
  struct TCase {
    const char* What;
    std::function<void(TCrvFieldDefs&)> Do;
    bool Changes;
  };
  // Each case runs on a fresh list with the fields A and B, so the indexes 0 and 1 are valid in
  // all of them. Working out the layout counts as a change because it writes the offsets into the
  // definitions.
  const std::vector<TCase> cases = {
      {"add", [](TCrvFieldDefs& d) { d.Add(); }, true},
      {"add item", [](TCrvFieldDefs& d) { d.AddItem(std::make_unique<TCrvFieldDef>()); }, true},
      {"delete", [](TCrvFieldDefs& d) { d.Delete(1); }, true},
      {"insert", [](TCrvFieldDefs& d) { d.Insert(0, std::make_unique<TCrvFieldDef>()); }, true},
      {"move", [](TCrvFieldDefs& d) { d.Move(0, 1); }, true},
      {"set item", [](TCrvFieldDefs& d) { d.SetItem(0, std::make_unique<TCrvFieldDef>()); }, true},
      {"clear", [](TCrvFieldDefs& d) { d.Clear(); }, true},
      {"assign", [&](TCrvFieldDefs& d) { d.Assign(other); }, true},
      {"load", [&](TCrvFieldDefs& d) { Load(d, stored); }, true},
      {"layout", [](TCrvFieldDefs& d) { d.CalculateMemoryOffsets(); }, true},
      {"told", [](TCrvFieldDefs& d) { d.Changed(); }, true},
      {"assign itself", [](TCrvFieldDefs& d) { d.Assign(d); }, false},
      {"look-ups", [](TCrvFieldDefs& d) { (void)d.IndexOfName(u"B"); (void)d.GetMemoryRecordSize(); (void)Saved(d); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TCrvFieldDefs defs;
    AddField(defs, "A", adtInteger);
    AddField(defs, "B", adtString, 10);
    // Taken after the two fields are added, since adding them changes the stamp as well.
    const std::uint64_t before = defs.Stamp();
    c.Do(defs);
    EXPECT_EQ(defs.Stamp() != before, c.Changes);
    // Assigning or loading takes over the content but not the identity: the stamp still differs
    // from that of the other list.
    EXPECT_NE(defs.Stamp(), other.Stamp());
  }
  // A new list never takes the stamp of another one.
  TCrvFieldDefs a, b;
  EXPECT_NE(a.Stamp(), b.Stamp());
}

TEST(CrvIndexDefs, TemporaryDefinitionsAreNeverWritten) {
  TCrvIndexDefs defs;
  AddIndex(defs, 1, {{u"A", false, false, 20}});
  AddIndex(defs, 2, {{u"B", false, false, 20}})->Temporary = true;
  AddIndex(defs, 3, {{u"C", false, false, 20}});
  const Bytes bytes = Saved(defs);
  // The temporary definition is left out of the count as well as of the items. Were it counted, a
  // reader would expect one definition more than was written.
  EXPECT_EQ(bytes[0], 2);
  TCrvIndexDefs back;
  Load(back, bytes);
  ASSERT_EQ(back.GetCount(), 2);
  // Definition 3 moves up to position 1, so after loading a definition is recognised by its id and
  // not by its old position.
  EXPECT_EQ(back.GetItem(1)->ObjectID, 3);
}

// A list copied into again, as a cursor's copy is at every open of its table, holds what
// a new copy holds, whatever it held before: every field of every definition and column,
// no definition of before left over, a new stamp, and the same error for a name twice.
TEST(CrvIndexDefs, AssignReusingGivesWhatAssignGives) {
  auto list = [](std::initializer_list<std::pair<Int32, std::initializer_list<TCrvIndexColumn>>> items) {
    auto defs = std::make_unique<TCrvIndexDefs>();
    for (const auto& [id, columns] : items) AddIndex(*defs, id, columns);
    return defs;
  };
  // The sources differ in the number of definitions and of columns, from an empty list to three
  // definitions, one of them without columns. Going from one to another makes the target grow,
  // shrink and reuse items of another shape.
  std::vector<std::unique_ptr<TCrvIndexDefs>> sources;
  sources.push_back(list({}));
  sources.push_back(list({{1, {{u"A", false, false, 20}}}}));
  sources.push_back(list({{1, {{u"ALPHA", true, true, 7}, {u"B", false, false, 20}}}, {2, {{u"C", false, true, 4}}}}));
  sources.push_back(list({{9, {{u"Z", false, false, 20}, {u"Y", true, false, 8}, {u"X", false, true, 3}}},
                          {8, {}},
                          {7, {{u"W", false, false, 1}}}}));
  // Every stored and session field set.
  {
    // This is the definition with id 8. Giving its fields distinct values shows up any field that
    // a reused item fails to copy or to reset.
    TCrvIndexDef* d = sources.back()->GetItem(1);
    d->IndexKind = 3;
    d->Unique = d->Primary = d->Temporary = true;
    d->RootPage = 41;
    d->TemporarySessionID = 5;
    d->ChangeStamp = 77;
    d->Name = "a name longer than any small-string buffer holds";
  }
  // Each target is copied into from every source in turn, after holding each other one.
  for (std::size_t before = 0; before < sources.size(); ++before)
    for (std::size_t after = 0; after < sources.size(); ++after) {
      SCOPED_TRACE(std::to_string(before) + " then " + std::to_string(after));
      TCrvIndexDefs target;
      target.Assign(*sources[before]);
      // The stamp is read after the first copy. Copying the same source a second time must still
      // change it.
      const std::uint64_t stamp = target.Stamp();
      target.AssignReusing(*sources[after]);
      // A plain Assign into an empty list has nothing left over from before, so it serves as the
      // measure for the reused target.
      TCrvIndexDefs fresh;
      fresh.Assign(*sources[after]);
      EXPECT_EQ(DescribeIndexes(target), DescribeIndexes(fresh));
      EXPECT_EQ(DescribeIndexes(target), DescribeIndexes(*sources[after]));
      EXPECT_NE(target.Stamp(), stamp);
      // The copy is the target's own.
      if (target.GetCount() > 0) {
        // Changing the target must not reach the source, which would happen if the two shared a
        // definition.
        target.GetItem(0)->Name = "changed";
        EXPECT_NE(sources[after]->GetItem(0)->Name, "changed");
      }
    }
  TCrvIndexDefs twice;
  AddIndex(twice, 1, {{u"A", false, false, 20}});
  // The second name becomes "i1", equal to the first definition's "I1" once both are upper-cased.
  AddIndex(twice, 2, {{u"B", false, false, 20}})->Name = "i1";
  TCrvIndexDefs target;
  target.Assign(*sources[2]);
  ExpectCrvError([&] { target.AssignReusing(twice); }, 10424, u"Duplicate field name i1 - Native error: 10424");
  // The target held two definitions before the call. After the error just the first new one is
  // left, as with Assign, and no old definition remains behind it.
  EXPECT_EQ(target.GetCount(), 1);
}

TEST(CrvIndexDefs, FindIndexForFields) {
  TCrvFieldDefs fields;
  AddField(fields, "A", adtString, 10);
  AddField(fields, "N", adtInteger);
  TCrvIndexDefs defs;
  // The two flags of a column are descending and ignoring case. Index 10 has A ascending without
  // case and then N, and its field name is in lower case to show that names match in any case.
  AddIndex(defs, 10, {{u"a", false, true, 20}, {u"N", false, false, 20}});
  AddIndex(defs, 11, {{u"A", true, false, 20}});
  AddIndex(defs, 12, {{u"N", false, false, 20}})->Temporary = true;
  // A temporary index is offered to its own session alone: session 5 finds index 12 and session 6
  // does not.
  defs.GetItem(2)->TemporarySessionID = 5;

  struct Case {
    // The three lists run in parallel, one entry per field. An empty order or option, or an order
    // word that is not known, puts no condition on the column.
    std::initializer_list<const char16_t*> names, orders, options;
    Int32 session, expected;
  } cases[] = {
      {{u"A"}, {u""}, {u""}, 0, 10},                        // either direction and case
      {{u"A"}, {u"DESC"}, {u""}, 0, 11},                    // only a descending one
      {{u"A"}, {u"ASC"}, {u"CASE"}, 0, -1},                 // 10 ignores case, 11 is descending
      {{u"A"}, {u"x"}, {u"CASE"}, 0, 11},
      {{u"A", u"N"}, {u"ASC", u"ASC"}, {u"NO_CASE", u""}, 0, 10},
      {{u"N"}, {u""}, {u"CASE"}, 5, 12},                    // CASE means nothing for numbers
      {{u"N"}, {u""}, {u""}, 6, -1},                        // another session's temporary index
      {{u"N"}, {u""}, {u"NO_CASE"}, 5, -1},
  };
  for (const auto& c : cases) {
    auto names = Strings(c.names), orders = Strings(c.orders), options = Strings(c.options);
    // The first index in list order that fits is returned. The leading columns are enough, so A
    // alone finds index 10, but N alone does not, because it is second there. NO_CASE needs a
    // column that ignores case, which the number column of index 12 does not.
    EXPECT_EQ(defs.FindIndexForFields(names.get(), orders.get(), options.get(), fields, c.session), c.expected)
        << fw::ToUtf8((*names)[0]) << " " << fw::ToUtf8((*orders)[0]) << " " << fw::ToUtf8((*options)[0]);
  }
  auto names = Strings({u"A"}), none = Strings({}), unknown = Strings({u"Z"});
  // Each missing list has an error number of its own. The names list is passed for orders and
  // options too, since here only its presence and its length of one matter.
  EXPECT_EQ(Raised([&] { defs.FindIndexForFields(nullptr, names.get(), names.get(), fields, 0); }).NativeError, 10389);
  EXPECT_EQ(Raised([&] { defs.FindIndexForFields(names.get(), nullptr, names.get(), fields, 0); }).NativeError, 10390);
  EXPECT_EQ(Raised([&] { defs.FindIndexForFields(names.get(), names.get(), nullptr, fields, 0); }).NativeError, 10391);
  // Orders and options must have as many entries as names, and a field that is not in the field
  // list is refused as well.
  EXPECT_EQ(Raised([&] { defs.FindIndexForFields(names.get(), none.get(), names.get(), fields, 0); }).NativeError, 10276);
  EXPECT_EQ(Raised([&] { defs.FindIndexForFields(names.get(), names.get(), none.get(), fields, 0); }).NativeError, 10277);
  EXPECT_EQ(Raised([&] { defs.FindIndexForFields(unknown.get(), names.get(), names.get(), fields, 0); }).NativeError, 10195);
}

TEST(CrvConstraintDefs, StreamWritesTypeBytesAndReadsByThem) {
  TCrvConstraintDefs defs;
  defs.AddNotNull()->TargetName = "F";
  defs.AddPrimaryKey()->Columns = {{"F", 1}};
  const Bytes bytes = Saved(defs);
  // The same two definitions are saved one by one, so the expected bytes are built without using
  // the list's own writing.
  TCrvConstraintDefNotNull n;
  n.TargetName = "F";
  TCrvConstraintDefPrimary p;
  p.Columns = {{"F", 1}};
  // Four bytes of count, then the type byte 3 of the NOT NULL. Each definition's own bytes follow
  // its type byte, and the primary key has type 0.
  Bytes expected = {2, 0, 0, 0, 3};
  TCrvMemoryStream s;
  n.SaveToStream(s);
  const Bytes nb = ReadAll(s);
  expected.insert(expected.end(), nb.begin(), nb.end());
  expected.push_back(0);
  TCrvMemoryStream s2;
  p.SaveToStream(s2);
  const Bytes pb = ReadAll(s2);
  expected.insert(expected.end(), pb.begin(), pb.end());
  EXPECT_EQ(bytes, expected);

  TCrvConstraintDefs back;
  Load(back, bytes);
  ASSERT_EQ(back.GetCount(), 2);
  // The type byte decides which class is created on loading, so the class is checked and not just
  // the count.
  EXPECT_NE(dynamic_cast<TCrvConstraintDefNotNull*>(back.GetItem(0)), nullptr);
  EXPECT_NE(dynamic_cast<TCrvConstraintDefPrimary*>(back.GetItem(1)), nullptr);

  Bytes unknown = bytes;
  // Position 4 is the first type byte, right after the count.
  unknown[4] = 1;
  ExpectCrvError([&] { TCrvConstraintDefs d; Load(d, unknown); }, 30316,
                 u"Unknown Constraint Type: '1' - Native error: 30316");

  TCrvConstraintDefs copy;
  copy.Assign(back);
  EXPECT_EQ(copy.GetItem(1)->ConstraintType, ctPrimaryKey);
  // Assign chooses the class of the copy by ConstraintType and not by the class of the source, so
  // the changed number is refused although the object is a NOT NULL.
  back.GetItem(0)->ConstraintType = 1;
  ExpectCrvError([&] { copy.Assign(back); }, 30035, u"Not implemented yet - Native error: 30035");
}

TEST(CrvDefinitionLists, SeededMutationsOfStoredSchemasLoadSafely) {
  TCrvFieldDefs fields;
  AddField(fields, "Id", adtInteger)->DefaultValue.SetAsInteger(1);
  AddField(fields, "Name", adtString, 40)->DefaultValue.SetAsAnsiString("x");
  AddField(fields, "Data", adtBlob);
  TCrvIndexDefs indexes;
  AddIndex(indexes, 1, {{u"Id", false, false, 20}, {u"Name", true, true, 8}});
  TCrvConstraintDefs constraints;
  constraints.AddNotNull()->TargetName = "Id";
  constraints.AddCheck()->MaxValue.SetAsInteger(9);
  constraints.AddUnique()->Columns = {{"Name", 2}};
  // The order matters: the index drawn below selects both the seed and the list type that loads
  // it.
  const Bytes seeds[3] = {Saved(fields), Saved(indexes), Saved(constraints)};
  // A fixed seed gives the same damaged streams in every run, so a failure can be repeated.
  std::mt19937 rng(1234567);
  for (int round = 0; round < 3000; ++round) {
    const int which = static_cast<int>(rng() % 3);
    Bytes b = seeds[which];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // One to four bytes are overwritten anywhere in the stream, which can hit counts, lengths,
    // types and values alike.
    for (int e = 0; e < edits; ++e) b[rng() % b.size()] = static_cast<Byte>(rng());
    // About one stream in five is also cut to a shorter length, possibly to nothing, to reach the
    // end of data at any point of the loading.
    if (rng() % 5 == 0) b.resize(rng() % b.size());
    try {
      if (which == 0) {
        TCrvFieldDefs d;
        Load(d, b);
        // Damaged sizes can survive the loading, so the layout is worked out from them too.
        d.CalculateMemoryOffsets();
      } else if (which == 1) {
        TCrvIndexDefs d;
        Load(d, b);
      } else {
        TCrvConstraintDefs d;
        Load(d, b);
      }
    } catch (const ECrvException&) {
    }
  }
}

}  // namespace crv::testing::definition_lists
