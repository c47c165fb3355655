// Stepping through a filtered table in index order on a database file while another data
// set of the same table deletes, inserts and changes rows between the steps: every step
// lands on the next row in key order that the filter lets through, as a model of the table
// says, whether or not the table changed since the step before.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/rtl/SysUtils.h"

namespace crv::testing {
namespace {

using fw::Variant;

// The order comes from the index by its name, or from the indexed field's name (the cursor
// then also keeps a key of its current record for the steps that search from it).
struct CrvFilteredIndexStep : TCrvOpenDatabaseLayer, ::testing::WithParamInterface<bool> {
  std::unique_ptr<TCrvTable> NewTable() { return TCrvOpenDatabaseLayer::NewTable(u"Steps"); }
  void SetOrder(TCrvTable& t) {
    if (GetParam())
      t.SetIndexFieldNames(u"K");
    else
      t.SetIndexName(u"BYK");
  }
};

// The next key above after (or the first key when there is none) whose value is 1.
int ExpectedNext(const std::map<int, int>& model, const int* after) {
  auto it = after ? model.upper_bound(*after) : model.begin();
  for (; it != model.end(); ++it)
    if (it->second == 1) return it->first;
  return -1;
}

TEST_P(CrvFilteredIndexStep, StepsFollowTheModelAcrossChangesOfAnotherDataSet) {
  constexpr int kRows = 3000;  // the index spans many leaves
  std::mt19937 random(20261212);
  std::vector<int> order(kRows);
  for (int i = 0; i < kRows; ++i) order[static_cast<std::size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), random);

  std::map<int, int> model;  // K -> V; keys are multiples of 3 with room between them
  {
    auto t = NewTable();
    t->AdvFieldDefs().Add(u"ID", adtInteger, 0, true);
    t->AdvFieldDefs().Add(u"K", adtInteger, 0, false);
    t->AdvFieldDefs().Add(u"V", adtInteger, 0, false);
    t->CreateTable();
    t->AddIndex(u"BYK", u"K", {});
    t->Open();
    // The rows go in with one commit: a commit per row was most of the case's time.
    Db->StartTransaction();
    for (int i = 0; i < kRows; ++i) {
      const int k = order[static_cast<std::size_t>(i)] * 3;
      const int v = random() % 4 == 0 ? 1 : 0;
      t->AppendRecord({i, k, v});
      model[k] = v;
    }
    Db->Commit();
  }
  auto reader = NewTable();
  SetOrder(*reader);
  reader->SetFilterText(u"V = 1");
  reader->SetFiltered(true);
  reader->Open();
  auto writer = NewTable();
  writer->Open();
  int nextID = kRows;

  auto locateK = [&](int k) {
    return writer->Locate(u"K", Variant(static_cast<fw::Int32>(k)), fw::TLocateOptions{});
  };

  reader->First();
  int step = 0;
  int expected = ExpectedNext(model, nullptr);
  for (;;) {
    if (expected < 0) {
      EXPECT_TRUE(reader->Eof()) << "step " << step;
      break;
    }
    ASSERT_FALSE(reader->Eof()) << "step " << step << ", expected key " << expected;
    const int current = reader->FieldByName(u"K")->AsInteger();
    ASSERT_EQ(current, expected) << "step " << step;
    ++step;
    // A change between two steps, of one of six kinds, most of the time.
    const int next = ExpectedNext(model, &current);
    switch (step % 9) {
      case 1:  // the next row the step would reach goes away
        if (next >= 0) {
          ASSERT_TRUE(locateK(next));
          writer->Delete();
          model.erase(next);
        }
        break;
      case 3: {  // a row between the current and the next one starts to match
        auto it = model.upper_bound(current);
        if (it != model.end() && it->second == 0) {
          ASSERT_TRUE(locateK(it->first));
          writer->Edit();
          writer->FieldByName(u"V")->SetAsInteger(1);
          writer->Post();
          it->second = 1;
        }
        break;
      }
      case 2: {  // the row before the current one goes away: the entries behind it move
        auto it = model.lower_bound(current);
        if (it != model.begin()) {
          --it;
          ASSERT_TRUE(locateK(it->first));
          writer->Delete();
          model.erase(it);
        }
        break;
      }
      case 4:
      case 6:  // a new row right before the current one: the entries behind it move
        if (current > 0 && model.find(current - 1) == model.end()) {
          writer->AppendRecord({nextID++, current - 1, step % 2});
          model[current - 1] = step % 2;
        }
        break;
      case 5:  // a new matching row right after the current one
        writer->AppendRecord({nextID++, current + 1, 1});
        model[current + 1] = 1;
        break;
      case 7:  // the next row stops matching
        if (next >= 0) {
          ASSERT_TRUE(locateK(next));
          writer->Edit();
          writer->FieldByName(u"V")->SetAsInteger(0);
          writer->Post();
          model[next] = 0;
        }
        break;
      default:
        break;
    }
    reader->Next();
    expected = ExpectedNext(model, &current);
  }
  EXPECT_GT(step, 500);

  // Backwards from the end over the table as it is now.
  std::vector<int> backward;
  for (reader->Last(); !reader->Bof(); reader->Prior()) backward.push_back(reader->FieldByName(u"K")->AsInteger());
  std::vector<int> want;
  for (auto it = model.rbegin(); it != model.rend(); ++it)
    if (it->second == 1) want.push_back(it->first);
  EXPECT_EQ(backward, want);
  // Forwards again with no change between the steps: every step comes from what the last
  // search found.
  std::vector<int> forward;
  for (reader->First(); !reader->Eof(); reader->Next()) forward.push_back(reader->FieldByName(u"K")->AsInteger());
  std::reverse(want.begin(), want.end());
  EXPECT_EQ(forward, want);
}

INSTANTIATE_TEST_SUITE_P(Order, CrvFilteredIndexStep, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("ByFieldNames") : std::string("ByIndexName");
                         });

}  // namespace
}  // namespace crv::testing
