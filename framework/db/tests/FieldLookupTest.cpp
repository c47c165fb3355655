// Finding a data set's field by name: case-insensitive for ASCII letters only, the first
// field in list order among equal names, and the answer follows every change of the list
// (fields added, removed, moved, renamed, the list cleared). Short and long lists are both
// checked: a long list is looked up through a hash of the names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/db/DataSet.h"
#include "framework/db/tests/ExpectDatabaseError.h"
#include "framework/db/tests/MemDataSet.h"

using namespace fw;
using fw::testing::ExpectDatabaseError;
using fw::testing::TMemDataSet;

namespace {

UnicodeString Name(int i) {
  const std::string s = "Field_" + std::to_string(i);
  return UnicodeString(s.begin(), s.end());
}

struct LookupFixture {
  TComponent owner{nullptr};
  TMemDataSet* ds = new TMemDataSet(&owner);
  std::vector<TField*> fields;

  explicit LookupFixture(int count) {
    ds->SetName(u"L");
    for (int i = 0; i < count; ++i) {
      auto* f = new TIntegerField(&owner);
      f->SetFieldName(Name(i));
      f->SetDataSet(ds);
      fields.push_back(f);
    }
  }
};

class FieldLookup : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(FieldLookup, FindsEveryFieldWhateverTheCaseOfAsciiLetters) {
  LookupFixture f(GetParam());
  for (int i = 0; i < GetParam(); ++i) {
    SCOPED_TRACE(i);
    UnicodeString upper = Name(i), lower = Name(i);
    for (auto& c : upper) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
    for (auto& c : lower) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    EXPECT_EQ(f.ds->FindField(Name(i)), f.fields[i]);
    EXPECT_EQ(f.ds->FindField(upper), f.fields[i]);
    EXPECT_EQ(f.ds->FieldByName(lower), f.fields[i]);
  }
  EXPECT_EQ(f.ds->FindField(u""), nullptr);
  EXPECT_EQ(f.ds->FindField(u"Field_"), nullptr);
  EXPECT_EQ(f.ds->FindField(Name(0) + u" "), nullptr);
  EXPECT_EQ(f.ds->FindField(Name(GetParam())), nullptr);
  ExpectDatabaseError([&] { (void)f.ds->FieldByName(u"nope"); }, u"L: Field 'nope' not found");
}

TEST_P(FieldLookup, OnlyAsciiLettersFold) {
  LookupFixture f(GetParam());
  f.fields[1]->SetFieldName(u"\u00c4rger");  // A with diaeresis
  f.fields[2]->SetFieldName(u"x@[`{");      // the neighbours of the letter ranges stay apart
  EXPECT_EQ(f.ds->FindField(u"\u00c4RGER"), f.fields[1]);
  EXPECT_EQ(f.ds->FindField(u"\u00e4rger"), nullptr);
  EXPECT_EQ(f.ds->FindField(u"X@[`{"), f.fields[2]);
  EXPECT_EQ(f.ds->FindField(u"X`{@["), nullptr);
  EXPECT_EQ(f.ds->FindField(u"x@{`["), nullptr);
}

TEST_P(FieldLookup, FollowsRenamesRemovalsMovesAndClearing) {
  LookupFixture f(GetParam());
  const UnicodeString first = Name(0);
  EXPECT_EQ(f.ds->FindField(first), f.fields[0]);
  f.fields[0]->SetFieldName(u"Renamed");
  EXPECT_EQ(f.ds->FindField(first), nullptr);
  EXPECT_EQ(f.ds->FindField(u"RENAMED"), f.fields[0]);

  // Two fields of one name: the first in list order is found, also after a move.
  f.fields[2]->SetFieldName(u"renamed");
  EXPECT_EQ(f.ds->FindField(u"Renamed"), f.fields[0]);
  f.ds->Fields()->SetFieldIndex(f.fields[2], 0);
  EXPECT_EQ(f.ds->FindField(u"Renamed"), f.fields[2]);
  f.fields[2]->SetDataSet(nullptr);
  EXPECT_EQ(f.ds->FindField(u"Renamed"), f.fields[0]);
  EXPECT_EQ(f.ds->FindField(Name(2)), nullptr);

  // A field renamed while out of the list is found by its new name once back.
  f.fields[2]->SetFieldName(u"Back");
  f.fields[2]->SetDataSet(f.ds);
  EXPECT_EQ(f.ds->FindField(u"back"), f.fields[2]);

  // A field freed leaves the list.
  delete f.fields[1];
  EXPECT_EQ(f.ds->FindField(Name(1)), nullptr);
  EXPECT_EQ(f.ds->FindField(u"back"), f.fields[2]);

  f.ds->Fields()->Clear();
  EXPECT_EQ(f.ds->FindField(u"back"), nullptr);
  EXPECT_EQ(f.ds->FindField(u"Renamed"), nullptr);
}

TEST_P(FieldLookup, DuplicateNamesAreRefusedWhateverTheCase) {
  LookupFixture f(GetParam());
  auto* extra = new TIntegerField(&f.owner);
  UnicodeString name = Name(GetParam() - 1);
  for (auto& c : name) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  extra->SetFieldName(name);
  const UnicodeString message = u"L: Duplicate field name '" + name + u"'";
  ExpectDatabaseError([&] { extra->SetDataSet(f.ds); }, message.c_str());
  EXPECT_EQ(extra->DataSet(), nullptr);
  EXPECT_EQ(f.ds->FindField(name), f.fields.back());
}

// Whether a field is what its own name finds: the same answer as the lookup by name gives,
// through every change that makes names equal or different again.
TEST_P(FieldLookup, AFieldIsFoundByItsOwnNameExactlyWhenTheLookupFindsIt) {
  LookupFixture f(GetParam());
  TFields& list = *f.ds->Fields();
  auto* outsider = new TIntegerField(&f.owner);
  outsider->SetFieldName(Name(0));
  auto expectAgreement = [&](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(list.IsFoundByOwnName(nullptr));
    EXPECT_FALSE(list.IsFoundByOwnName(outsider));  // same name as a field of the list
    for (std::size_t i = 0; i < f.fields.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(list.IsFoundByOwnName(f.fields[i]), list.FindField(f.fields[i]->FieldName()) == f.fields[i]);
    }
  };
  struct TStep {
    const char* Name;
    void (*Apply)(LookupFixture&);
    int Shadowed;  // the field its own name no longer finds (-1: none)
  };
  const TStep steps[] = {
      {"distinct names", [](LookupFixture&) {}, -1},
      {"second field takes the first's name in other case",
       [](LookupFixture& x) { x.fields[1]->SetFieldName(u"FIELD_0"); }, 1},
      {"moved before it", [](LookupFixture& x) { x.ds->Fields()->SetFieldIndex(x.fields[1], 0); }, 0},
      {"renamed apart again", [](LookupFixture& x) { x.fields[1]->SetFieldName(u"Other"); }, -1},
      {"last field takes the first one's name", [](LookupFixture& x) { x.fields.back()->SetFieldName(u"field_0"); },
       static_cast<int>(f.fields.size()) - 1},
      {"the first one leaves the list", [](LookupFixture& x) { x.fields[0]->SetDataSet(nullptr); }, 0},
  };
  for (const TStep& step : steps) {
    step.Apply(f);
    expectAgreement(step.Name);
    for (std::size_t i = 0; i < f.fields.size(); ++i)
      EXPECT_EQ(list.IsFoundByOwnName(f.fields[i]), static_cast<int>(i) != step.Shadowed) << step.Name << " " << i;
  }
}

// Short lists are walked, long ones hashed; 200 names also make the hash's probe chains long.
INSTANTIATE_TEST_SUITE_P(Counts, FieldLookup, ::testing::Values(3, 5, 6, 7, 40, 200));
