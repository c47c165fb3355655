// A filtered table in index order on a database file, whose matching rows lie gaps of
// every length apart (one row, around the stretch of index entries a pass copies first,
// around a whole leaf copy, and across leaves): stepping forward and backward lands on each
// matching row in key order, and a row that starts or stops matching between two steps
// (changed through another data set) is seen at the next step.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"

namespace crv::testing {
namespace {

using fw::Variant;

struct CrvFilteredScanPass : TCrvOpenDatabaseLayer {
  std::map<int, int> Model;  // K -> V

  // Keys 0, 2, 4 ...; the rows with V = 1 lie the given numbers of rows apart, in turn.
  void Fill(const std::vector<int>& gaps, int rows) {
    auto t = NewTable(u"Pass");
    t->AdvFieldDefs().Add(u"ID", adtInteger, 0, true);
    t->AdvFieldDefs().Add(u"K", adtInteger, 0, false);
    t->AdvFieldDefs().Add(u"V", adtInteger, 0, false);
    t->CreateTable();
    t->AddIndex(u"BYK", u"K", {});
    t->Open();
    std::size_t g = 0;
    int nextMatch = 0;
    // Appended from the top key down, so that storage order is not index order.
    std::vector<int> v(static_cast<std::size_t>(rows), 0);
    for (int i = 0; i < rows; ++i) {
      if (i == nextMatch) {
        v[static_cast<std::size_t>(i)] = 1;
        nextMatch += gaps[g++ % gaps.size()];
      }
    }
    // In one commit: a commit per row was most of the case's time.
    Db->StartTransaction();
    for (int i = rows - 1; i >= 0; --i) {
      t->AppendRecord({i, i * 2, v[static_cast<std::size_t>(i)]});
      Model[i * 2] = v[static_cast<std::size_t>(i)];
    }
    Db->Commit();
  }

  std::unique_ptr<TCrvTable> Reader() {
    auto r = NewTable(u"Pass");
    r->SetIndexName(u"BYK");
    r->SetFilterText(u"V = 1");
    r->SetFiltered(true);
    r->Open();
    return r;
  }

  std::vector<int> Expected(bool forward) const {
    std::vector<int> keys;
    for (const auto& [k, v] : Model)
      if (v == 1) keys.push_back(k);
    if (!forward) std::reverse(keys.begin(), keys.end());
    return keys;
  }
};

TEST_F(CrvFilteredScanPass, StepsBothWaysOverGapsOfEveryLength) {
  Fill({1, 2, 3, 15, 16, 17, 18, 63, 64, 65, 66, 200, 700}, 4000);
  auto r = Reader();
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    std::vector<int> keys;
    if (forward) {
      for (r->First(); !r->Eof(); r->Next()) keys.push_back(r->FieldByName(u"K")->AsInteger());
    } else {
      for (r->Last(); !r->Bof(); r->Prior()) keys.push_back(r->FieldByName(u"K")->AsInteger());
    }
    EXPECT_EQ(keys, Expected(forward));
  }
}

TEST_F(CrvFilteredScanPass, ARowChangedBetweenStepsIsSeenAtTheNext) {
  Fill({17, 40, 5}, 1500);
  auto r = Reader();
  auto writer = NewTable(u"Pass");
  writer->Open();
  auto setV = [&](int k, int v) {
    ASSERT_TRUE(writer->Locate(u"K", Variant(static_cast<fw::Int32>(k)), fw::TLocateOptions{}));
    writer->Edit();
    writer->FieldByName(u"V")->SetAsInteger(v);
    writer->Post();
    Model[k] = v;
  };
  std::vector<int> keys;
  int step = 0;
  for (r->First(); !r->Eof(); r->Next(), ++step) {
    const int k = r->FieldByName(u"K")->AsInteger();
    keys.push_back(k);
    // Every second step a row a few entries ahead starts to match (inside the stretch the
    // pass would have copied); every third the next matching row stops matching.
    if (step % 2 == 0 && Model.count(k + 6) && Model[k + 6] == 0) setV(k + 6, 1);
    if (step % 3 == 0) {
      auto it = Model.upper_bound(k);
      while (it != Model.end() && it->second == 0) ++it;
      if (it != Model.end()) setV(it->first, 0);
    }
  }
  // Only rows above the current one change: the keys reached are those matching at the end.
  EXPECT_EQ(keys, Expected(true));
}

}  // namespace
}  // namespace crv::testing
