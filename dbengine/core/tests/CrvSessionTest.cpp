/*
 * Tests how a session keeps its named objects: it owns them, replaces an earlier one by ID or,
 * lacking an ID, by name, and frees what is replaced or deleted. A minimal subclass makes the
 * abstract session usable, and a counting object shows when destructors run.
 */
#include <gtest/gtest.h>

#include "dbengine/core/CrvSession.h"

using namespace crv;

namespace {

// The abstract operations belong to the storage engines; these tests need none of them.
class TBareSession : public TCrvBaseSession {
 public:
  bool GetConnected() override { return false; }
  void SetConnected(bool) override {}
  bool GetRepairMode() override { return false; }
  void SetRepairMode(bool) override {}
  void CreateDatabase() override {}
  void GetTableNames(fw::TStrings&) override {}
  bool TableExists(const UnicodeString&) override { return false; }
  // The transaction methods only switch the flag; no data is involved.
  void StartTransaction() override { InTransaction = true; }
  void Commit(bool) override { InTransaction = false; }
  void Rollback() override { InTransaction = false; }
  void FlushBuffers() override {}
};

// Counts destructions, to see that replaced objects are freed.
int destroyed = 0;
class TCountedObject : public TCrvSessionNamedObject {
 public:
  TCountedObject(Int32 id, const char* name) : TCrvSessionNamedObject(id) { Name = name; }
  ~TCountedObject() override { ++destroyed; }
};

}  // namespace

TEST(CrvSession, NewSessionIsUnconnectedAndOutsideATransaction) {
  TBareSession s;
  EXPECT_EQ(s.SessionID, -1);
  EXPECT_FALSE(s.InTransaction);
  EXPECT_EQ(s.NamedObjectCount(), 0);
}

// The second value for ID 12 removes the first and goes to the end, so 13 moves to index 0 and the
// new 12 is at index 1.
TEST(CrvSession, SequenceValueReplacesTheOneWithTheSameID) {
  TBareSession s;
  s.SetNamedObject(std::make_unique<TCrvSessionNamedObjectSequenceValue>(12, 5));
  s.SetNamedObject(std::make_unique<TCrvSessionNamedObjectSequenceValue>(13, 1));
  s.SetNamedObject(std::make_unique<TCrvSessionNamedObjectSequenceValue>(12, 6));
  ASSERT_EQ(s.NamedObjectCount(), 2);
  auto* v = dynamic_cast<TCrvSessionNamedObjectSequenceValue*>(s.FindNamedObjectByID(12));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Value, 6);
  EXPECT_EQ(s.NamedObject(1), v);  // the new one is appended
}

TEST(CrvSession, ObjectWithoutIDReplacesTheSameNameInAnyCase) {
  // The counter is shared by the tests of this file, so each test that reads it starts by setting
  // it to 0.
  destroyed = 0;
  {
    TBareSession s;
    s.SetNamedObject(std::make_unique<TCountedObject>(-1, "Sequence_A"));
    s.SetNamedObject(std::make_unique<TCountedObject>(-1, "Other"));
    s.SetNamedObject(std::make_unique<TCountedObject>(-1, "SEQUENCE_a"));
    // The third object has already replaced the first while the session is still alive.
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(s.NamedObjectCount(), 2);
    EXPECT_EQ(s.FindNamedObject("sequence_A")->Name, "SEQUENCE_a");
    EXPECT_EQ(s.FindNamedObject("missing"), nullptr);
  }
  // One was freed by the replacement and two when the session left the scope.
  EXPECT_EQ(destroyed, 3);  // the session frees what it keeps
}

TEST(CrvSession, MissingIDsAreNullAndDeleteIgnoresThem) {
  destroyed = 0;
  TBareSession s;
  s.SetNamedObject(std::make_unique<TCountedObject>(4, "x"));
  EXPECT_EQ(s.FindNamedObjectByID(5), nullptr);
  s.DeleteNamedObject(5);
  EXPECT_EQ(s.NamedObjectCount(), 1);
  s.DeleteNamedObject(4);
  EXPECT_EQ(s.NamedObjectCount(), 0);
  // Deleting by ID frees the object at once, without waiting for the session to end.
  EXPECT_EQ(destroyed, 1);
}
