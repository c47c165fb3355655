// Joins give exactly the pairs a plain nested loop over both tables gives, whatever reads
// the inner side: an index on its key (ascending, descending, of two columns, without
// regard to case) or none. The tables span several index leaves and record pages, with
// runs of equal keys, NULL keys, and keys that only one side has; the outer side is
// filtered and joined on its primary key as well. Rows changed and deleted through another
// data set (or another session of a shared file) between two runs of the same prepared
// query are seen by the next run. In an enciphered database file, in a shared file and in
// MEMORY tables; the inner table carries a compressed BLOB column. Each case runs as many of
// the statements as its time allows, at least two, starting at one that changes from run
// to run, so that runs together take every statement to every store and index.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvTable.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "framework/db/Fields.h"
#include "framework/os/tests/RoundBudget.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/SysUtils.h"

namespace crv::testing {
namespace {

using TJoinPairs = std::vector<std::string>;

// One row of either table; K may be NULL. T is the key as text, its case varying on the
// inner side.
struct TJoinRow {
  int Id;
  std::optional<int> K;
  std::string T;
  int W;  // outer: filter column; inner: value column V
};

constexpr int kJoinInnerRows = 1600;
constexpr int kJoinOuterRows = 320;
constexpr int kJoinKeys = 200;

std::vector<TJoinRow> JoinInnerRows() {
  std::vector<TJoinRow> rows;
  for (int id = 1; id <= kJoinInnerRows; ++id) {
    std::optional<int> k = (id * 37) % kJoinKeys;
    if (*k % 7 == 3) *k += 1;  // these keys only the outer side has
    if (id % 53 == 0) k.reset();
    const std::string t = k ? (id % 2 ? "k" : "K") + std::to_string(*k) : "";
    rows.push_back({id, k, t, id % 5});
  }
  return rows;
}

std::vector<TJoinRow> JoinOuterRows() {
  std::vector<TJoinRow> rows;
  for (int id = 1; id <= kJoinOuterRows; ++id) {
    std::optional<int> k = (id * 11) % (kJoinKeys + 60);  // some beyond the inner keys, repeated
    if (id % 41 == 0) k.reset();
    rows.push_back({id, k, k ? "k" + std::to_string(*k) : "", id % 4});
  }
  return rows;
}

std::string JoinPair(int outer, std::optional<int> inner) {
  return std::to_string(outer) + "|" + (inner ? std::to_string(*inner) : "null");
}

// The text of a row's memo: long enough to be compressed.
std::string JoinMemo(const TJoinRow& r) {
  return (r.W % 2 ? "short " : "long ") + std::to_string(r.Id) + std::string(200, static_cast<char>('a' + r.Id % 26));
}

// The nested loop: every outer row that keep accepts, with every inner row that match
// pairs with it; with outerJoin an outer row without a partner once with NULL.
TJoinPairs NestedLoop(const std::vector<TJoinRow>& outer, const std::vector<TJoinRow>& inner,
                      const std::function<bool(const TJoinRow&)>& keep,
                      const std::function<bool(const TJoinRow&, const TJoinRow&)>& match, bool outerJoin,
                      bool withMemo) {
  TJoinPairs rows;
  for (const TJoinRow& o : outer) {
    if (!keep(o)) continue;
    bool any = false;
    for (const TJoinRow& i : inner)
      if (match(o, i)) {
        rows.push_back(JoinPair(o.Id, i.Id) + (withMemo ? "|" + JoinMemo(i) : ""));
        any = true;
      }
    if (!any && outerJoin) rows.push_back(JoinPair(o.Id, std::nullopt) + (withMemo ? "|null" : ""));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct TJoinStatement {
  const char16_t* Sql;
  std::function<bool(const TJoinRow&)> Keep;
  std::function<bool(const TJoinRow&, const TJoinRow&)> Match;
  bool OuterJoin;
  bool WithMemo = false;  // the inner row's memo as a third column
};

const std::vector<TJoinStatement>& JoinStatements() {
  auto all = [](const TJoinRow&) { return true; };
  auto sameKey = [](const TJoinRow& o, const TJoinRow& i) { return o.K && i.K && *o.K == *i.K; };
  static const std::vector<TJoinStatement> list = {
      {u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K", all, sameKey, false},
      {u"SELECT o.ID, i.ID FROM otr o LEFT OUTER JOIN inr i ON i.K = o.K WHERE o.W = 1",
       [](const TJoinRow& o) { return o.W == 1; }, sameKey, true},
      {u"SELECT o.ID, i.ID FROM inr i RIGHT JOIN otr o ON o.K = i.K WHERE o.W <> 2",
       [](const TJoinRow& o) { return o.W != 2; }, sameKey, true},
      // The outer side on its primary key, filtered, as a report of one region's orders.
      {u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.ID WHERE o.W = 3",
       [](const TJoinRow& o) { return o.W == 3; },
       [](const TJoinRow& o, const TJoinRow& i) { return i.K && *i.K == o.Id; }, false},
      {u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.K = o.K AND i.W > 2", all,
       [](const TJoinRow& o, const TJoinRow& i) { return o.K && i.K && *o.K == *i.K && i.W > 2; }, false},
      // The inner side's zlib-compressed BLOB column comes along.
      {u"SELECT o.ID, i.ID, i.M FROM otr o JOIN inr i ON i.K = o.ID WHERE o.W = 1",
       [](const TJoinRow& o) { return o.W == 1; }, [](const TJoinRow& o, const TJoinRow& i) { return i.K && *i.K == o.Id; },
       false, true},
      // Text keys compare with their case.
      {u"SELECT o.ID, i.ID FROM otr o JOIN inr i ON i.T = o.T", all,
       [](const TJoinRow& o, const TJoinRow& i) { return o.K && i.K && o.T == i.T; }, false},
  };
  return list;
}

// How the inner table is indexed besides its primary key.
struct TInnerIndexing {
  const char* Name;
  const char16_t* Fields;  // empty: no further index
  fw::TIndexOptions Options;
};

const std::vector<TInnerIndexing>& InnerIndexings() {
  static const std::vector<TInnerIndexing> list = {
      {"none", u"", {}},
      {"ascending", u"K", {}},
      {"descending", u"K", {fw::TIndexOption::ixDescending}},
      {"two columns", u"K;ID", {}},
      {"text without case", u"T", {fw::TIndexOption::ixCaseInsensitive}},
  };
  return list;
}

enum class TJoinStore { File, Memory, SharedFile };

struct CrvJoinModel : TCrvComponentLayer, ::testing::WithParamInterface<std::tuple<int, int>> {
  std::unique_ptr<TCrvDatabase> A, B;  // B: another session's view of a shared file
  UnicodeString NameA, NameB, SessionA, SessionB;
  std::vector<TJoinRow> Inner = JoinInnerRows(), Outer = JoinOuterRows();

  void Open(TJoinStore store) {
    if (store == TJoinStore::SharedFile) {
      std::tie(A, B) = OpenSharedFile();
      NameA = A->GetDatabaseName();
      NameB = B->GetDatabaseName();
      SessionA = u"Alpha";
      SessionB = u"Beta";
    } else {
      NameA = NameB = OpenStore(store == TJoinStore::Memory, A);
    }
  }

  void TearDown() override {
    if (NameA == u"MEMORY")
      for (const char16_t* name : {u"inr", u"otr"}) {
        TCrvTable t(nullptr);
        t.SetDatabaseName(NameA);
        t.SetTableName(name);
        t.DeleteTable();
      }
    A.reset();
    B.reset();
    TCrvComponentLayer::TearDown();
  }

  std::unique_ptr<TCrvTable> Table(const UnicodeString& db, const UnicodeString& session, const char16_t* name) {
    auto t = std::make_unique<TCrvTable>(nullptr);
    if (!session.empty()) t->SetSessionName(session);
    t->SetDatabaseName(db);
    t->SetTableName(name);
    return t;
  }

  void Create(const char16_t* name, const std::vector<TJoinRow>& rows, const TInnerIndexing* indexing) {
    auto t = Table(NameA, SessionA, name);
    t->AdvFieldDefs().Add(u"ID", adtInteger, 0, true);
    t->AdvFieldDefs().Add(u"K", adtInteger);
    t->AdvFieldDefs().Add(u"T", adtString, 12);
    t->AdvFieldDefs().Add(u"W", adtInteger);
    t->AdvFieldDefs().Add(u"M", adtMemo, 0, false, 1, 6);
    t->AdvIndexDefs().Add(UnicodeString(name) + u"_PK", u"ID", fw::TIndexOptions{fw::TIndexOption::ixPrimary});
    if (indexing && *indexing->Fields)
      t->AdvIndexDefs().Add(UnicodeString(name) + u"_K", indexing->Fields, indexing->Options);
    t->CreateTable();
    t->Open();
    // The rows go into a file in one commit: a commit per row was most of the case's time.
    if (A) A->StartTransaction();
    // Stored out of key order, so that rows of one key lie on many record pages.
    for (const TJoinRow& r : rows) {
      t->Append();
      t->FieldByName(u"ID")->SetAsInteger(r.Id);
      if (r.K) t->FieldByName(u"K")->SetAsInteger(*r.K);
      if (r.K) t->FieldByName(u"T")->SetAsString(fw::FromUtf8(r.T));
      t->FieldByName(u"W")->SetAsInteger(r.W);
      t->FieldByName(u"M")->SetAsString(fw::FromUtf8(JoinMemo(r)));
      t->Post();
    }
    if (A) A->Commit();
  }

  static TJoinPairs Result(TCrvQuery& q) {
    TJoinPairs rows;
    q.Open();
    for (; !q.Eof(); q.Next()) {
      fw::TField* o = q.Fields()->Fields(0);
      fw::TField* i = q.Fields()->Fields(1);
      std::string row = JoinPair(o->AsInteger(), i->IsNull() ? std::nullopt : std::optional<int>(i->AsInteger()));
      if (q.FieldCount() > 2) {
        fw::TField* m = q.Fields()->Fields(2);
        row += "|" + (m->IsNull() ? std::string("null") : fw::ToUtf8(m->AsString()));
      }
      rows.push_back(row);
    }
    q.Close();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The statements from the first one on, each through a query prepared once and run
  // again after the change that ChangeInner makes through another data set: as many as the
  // rounds allow.
  void CheckStatements(const char* label, std::size_t first, fw::os::testing::TRoundBudget& rounds) {
    std::vector<std::unique_ptr<TCrvQuery>> queries;
    std::vector<std::size_t> taken;
    while (rounds.Next()) {
      taken.push_back((first + static_cast<std::size_t>(rounds.Round())) % JoinStatements().size());
      const TJoinStatement& s = JoinStatements()[taken.back()];
      auto q = std::make_unique<TCrvQuery>(nullptr);
      if (!SessionA.empty()) q->SetSessionName(SessionA);
      q->SetDatabaseName(NameA);
      q->SetSQLText(s.Sql);
      q->Prepare();
      SCOPED_TRACE(std::string(label) + ": " + fw::ToUtf8(s.Sql));
      EXPECT_EQ(Result(*q), NestedLoop(Outer, Inner, s.Keep, s.Match, s.OuterJoin, s.WithMemo));
      queries.push_back(std::move(q));
    }
    ChangeInner();
    for (std::size_t n = 0; n < queries.size(); ++n) {
      const TJoinStatement& s = JoinStatements()[taken[n]];
      SCOPED_TRACE(std::string(label) + ", after changes: " + fw::ToUtf8(s.Sql));
      EXPECT_EQ(Result(*queries[n]), NestedLoop(Outer, Inner, s.Keep, s.Match, s.OuterJoin, s.WithMemo));
    }
  }

  // Through a table of the other session where there is one: every ninth inner row
  // deleted, every eleventh moved to the next key (or to NULL), the model alike.
  void ChangeInner() {
    auto t = Table(NameB, SessionB, u"inr");
    t->Open();
    // The changes go into a file in one commit, as the rows did.
    TCrvDatabase* db = B ? B.get() : A.get();
    if (db) db->StartTransaction();
    std::vector<TJoinRow> kept;
    for (t->First(); !t->Eof();) {
      const int id = t->FieldByName(u"ID")->AsInteger();
      auto row = std::find_if(Inner.begin(), Inner.end(), [&](const TJoinRow& r) { return r.Id == id; });
      ASSERT_NE(row, Inner.end());
      TJoinRow r = *row;
      if (r.Id % 9 == 0) {
        t->Delete();  // on to the next row
        continue;
      }
      if (r.Id % 11 == 0) {
        r.K = r.Id % 22 == 0 ? std::nullopt : std::optional<int>(r.K ? *r.K + 1 : 5);
        r.T = r.K ? "k" + std::to_string(*r.K) : "";
        t->Edit();
        if (r.K) {
          t->FieldByName(u"K")->SetAsInteger(*r.K);
          t->FieldByName(u"T")->SetAsString(fw::FromUtf8(r.T));
        } else {
          t->FieldByName(u"K")->Clear();
          t->FieldByName(u"T")->Clear();
        }
        t->Post();
      }
      kept.push_back(r);
      t->Next();
    }
    if (db) db->Commit();
    t->Close();
    ASSERT_EQ(kept.size(), Inner.size() - Inner.size() / 9);
    Inner = kept;
  }
};

TEST_P(CrvJoinModel, TheInnerSidesIndexGivesTheNestedLoopsRows) {
  // The time counts from the start: on a loaded machine the tables' rows take most of it,
  // and the floor's two statements still meet every index kind in every store.
  fw::os::testing::TRoundBudget rounds(std::chrono::seconds(3), 2, static_cast<int>(JoinStatements().size()));
  const auto seed = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  SCOPED_TRACE("seed " + std::to_string(seed));
  const TJoinStore store = static_cast<TJoinStore>(std::get<0>(GetParam()));
  const TInnerIndexing& indexing = InnerIndexings()[static_cast<std::size_t>(std::get<1>(GetParam()))];
  const std::string label = std::string(store == TJoinStore::File     ? "file"
                                        : store == TJoinStore::Memory ? "MEMORY"
                                                                      : "shared file") +
                            ", inner index " + indexing.Name;
  Open(store);
  Create(u"inr", Inner, &indexing);
  Create(u"otr", Outer, nullptr);
  CheckStatements(label.c_str(), seed % JoinStatements().size(), rounds);
}

INSTANTIATE_TEST_SUITE_P(StoresAndIndexes, CrvJoinModel,
                         ::testing::Combine(::testing::Range(0, 3),
                                            ::testing::Range(0, static_cast<int>(InnerIndexings().size()))));

}  // namespace
}  // namespace crv::testing
