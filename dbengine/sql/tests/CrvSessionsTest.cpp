/*
 * Exercises sessions and the database components bound to them, then the messages made from engine
 * result codes. The session tests begin with the process-wide session list, an inactive default
 * session and the two built-in stores already standing. Components meet by name: a database or
 * table given a session's name is served by that session, which counts its databases, opens
 * further ones on demand and reports their events. Much of the checking concerns endings, where a
 * session, database or table goes while another still refers to it, so the order of declarations
 * and resets in the tests matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dbengine/core/CrvDatabaseData.h"
#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/tests/CrvComponentTestSupport.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/rtl/Lists.h"

namespace crv::testing {
namespace {

using CrvSessionComponents = TCrvComponentLayer;

// The count goes into a local while the lock is held, so that UnlockList can run before the
// return. A LockList without its UnlockList would leave the list locked behind the test.
int DatabaseDataCount() {
  const int count = DatabaseDataList().LockList()->Count();
  DatabaseDataList().UnlockList();
  return count;
}

// Follows the layer through start-up, a file database opened on top, shut-down and a second
// start-up. The database data count goes 2, 3, 0 and 2 along the way.
TEST_F(CrvSessionComponents, StartUpMakesTheStoresAndTheDefaultSessionAndShutDownFreesThem) {
  ASSERT_NE(CrvSessions(), nullptr);
  EXPECT_EQ(CrvSessions()->Count(), 1);
  TCrvSession* defaultSession = CrvDefaultSession();
  ASSERT_NE(defaultSession, nullptr);
  EXPECT_TRUE(defaultSession->IsDefault());
  EXPECT_EQ(defaultSession->GetSessionName(), u"Default");
  EXPECT_FALSE(defaultSession->GetActive());
  EXPECT_EQ(CrvSessions()->GetSession(u"default"), defaultSession);
  // An empty name stands for the default session, and names match whatever their case.
  EXPECT_EQ(CrvSessions()->GetSession(u""), defaultSession);
  // FindSession answers an unknown name with null, while GetSession raises error 20002 for the
  // same name.
  EXPECT_EQ(CrvSessions()->FindSession(u"Other"), nullptr);
  ExpectCrvError([] { CrvSessions()->GetSession(u"Other"); }, 20002,
                 u"Invalid session name 'Other' - Native error: 20002");
  EXPECT_EQ(DatabaseDataCount(), 2);  // MEMORY and TEMP

  // A database file joins the list while open; the shut-down closes it and frees every
  // database data object. A component that outlives the layer can still go safely.
  auto db = NewDatabase();
  db->CreateDatabase();
  db->Open();
  EXPECT_EQ(DatabaseDataCount(), 3);
  // The database is left connected on purpose: the shut-down has to disconnect it itself, while
  // the component object lives on.
  CrvSessionsFinalize();
  EXPECT_EQ(CrvSessions(), nullptr);
  EXPECT_FALSE(db->GetConnected());
  EXPECT_EQ(DatabaseDataCount(), 0);
  db.reset();
  CrvSessionsInitialize();
  EXPECT_EQ(DatabaseDataCount(), 2);
}

// Covers the rules for a session's name: it must be there before activation, must be unique
// whatever its case, and cannot change while the session is active.
TEST_F(CrvSessionComponents, NamesAreCheckedAndActivationNeedsOne) {
  TCrvSession work(nullptr);
  // The component name is separate from the session name. It serves as the prefix of the error
  // messages below and does not count as a session name, so the activation that follows is still
  // refused.
  work.SetName(u"WorkSession");
  EXPECT_FALSE(work.IsDefault());
  EXPECT_EQ(DatabaseErrorOf([&] { work.SetActive(true); }), u"WorkSession: Session name missing");
  EXPECT_EQ(DatabaseErrorOf([&] { work.SetSessionName(u"DEFAULT"); }),
            u"WorkSession: Duplicate session name 'DEFAULT'");
  work.SetSessionName(u"Work");
  work.SetSessionName(u"Work");  // its own name is no duplicate
  EXPECT_EQ(CrvSessions()->FindSession(u"WORK"), &work);

  bool started = false;
  // Compares the sender as well, so the flag turns true only if the event comes from this very
  // session.
  work.OnStartup = [&](fw::TObject* sender) { started = sender == &work; };
  work.SetActive(true);
  EXPECT_TRUE(started);
  EXPECT_TRUE(work.GetActive());
  EXPECT_TRUE(CrvDefaultSession()->GetActive());  // activated first
  EXPECT_EQ(DatabaseErrorOf([&] { work.SetSessionName(u"Else"); }),
            u"WorkSession: Cannot perform this operation on an active session");
  work.SetActive(false);
  // GetDefaultEngineInstance raises 20007 when no instance stands, so this line also shows that
  // the instance outlives the deactivation of this session.
  EXPECT_EQ(CurrentEngineInstance(), GetDefaultEngineInstance());
}

TEST_F(CrvSessionComponents, TheEngineInstanceMustStandWhenTheDefaultSessionActivates) {
  // Made first so that the release on the next line has an instance to drop, whichever tests ran
  // before.
  EnsureDefaultEngineInstance();
  ReleaseDefaultEngineInstance();
  ExpectCrvError([] { GetDefaultEngineInstance(); }, 20007, u"Database Engine is not initialized - Native error: 20007");
  CrvDefaultSession()->LockSession();  // activates, making the instance again
  EXPECT_EQ(CurrentEngineInstance(), GetDefaultEngineInstance());
  CrvDefaultSession()->UnlockSession();
}

// An automatic name is the component's name, an underscore and a number counted from 1. The
// sessions and databases made with new belong to their owners and are freed with them, apart from
// the one deleted by hand.
TEST_F(CrvSessionComponents, AutoSessionNamesTakeTheLowestFreeNumberAndNameTheOwnersComponents) {
  fw::TComponent owner1(nullptr), owner2(nullptr), owner3(nullptr);
  auto* a = new TCrvSession(&owner1);
  a->SetName(u"Session");
  auto* b = new TCrvSession(&owner2);
  b->SetName(u"Session");
  // Made before its session has an automatic name; it receives the name when the property is
  // switched on, as its owner is the session's owner.
  auto* dbOfB = new TCrvDatabase(&owner2);
  a->SetAutoSessionName(true);
  b->SetAutoSessionName(true);
  EXPECT_EQ(a->GetSessionName(), u"Session_1");
  EXPECT_EQ(b->GetSessionName(), u"Session_2");
  EXPECT_EQ(dbOfB->GetSessionName(), u"Session_2");
  EXPECT_EQ(dbOfB->GetSession(), b);
  // Created later on the same owner: takes the session's name.
  auto* later = new TCrvDatabase(&owner1);
  EXPECT_EQ(later->GetSession(), a);
  EXPECT_EQ(later->GetSessionName(), u"Session_1");

  EXPECT_EQ(DatabaseErrorOf([&] { a->SetSessionName(u"Manual"); }),
            u"Session: Cannot modify SessionName while AutoSessionName is enabled");
  // The constructor itself raises, so the new expression gives its memory back and there is no
  // object left to delete.
  EXPECT_EQ(DatabaseErrorOf([&] { new TCrvSession(&owner1); }),
            u"Cannot add a session to the form or data-module while session 'Session' has AutoSessionName enabled");
  // Renaming the component replaces the front of the automatic name and keeps the number, and the
  // databases on the same owner follow.
  a->SetName(u"Renamed");
  EXPECT_EQ(a->GetSessionName(), u"Renamed_1");
  EXPECT_EQ(later->GetSessionName(), u"Renamed_1");

  a->SetAutoSessionName(false);  // keeps its name, frees number 0
  EXPECT_EQ(a->GetSessionName(), u"Renamed_1");
  auto* c = new TCrvSession(&owner3);
  c->SetName(u"Third");
  auto* d = new TCrvSession(&owner3);
  // The second session on owner3 blocks the property; once it is deleted, the same call succeeds.
  EXPECT_EQ(DatabaseErrorOf([&] { c->SetAutoSessionName(true); }),
            u"Third: Cannot enable AutoSessionName property with more than one session on a form or data-module");
  delete d;
  c->SetAutoSessionName(true);
  // The number freed above is taken again, although Renamed_1 is still in use as a plain name: the
  // two differ in front of the number, so they do not clash.
  EXPECT_EQ(c->GetSessionName(), u"Third_1");
}

TEST_F(CrvSessionComponents, DatabasesBindToTheDefaultSessionAndMoveWhenTheirSessionGoes) {
  auto db = std::make_unique<TCrvDatabase>(nullptr);
  EXPECT_EQ(db->GetSession(), CrvDefaultSession());
  EXPECT_EQ(db->GetSessionName(), u"Default");

  // Held by a plain pointer because the test deletes it midway, while the database is still
  // connected.
  auto* work = new TCrvSession(nullptr);
  work->SetSessionName(u"Work");
  db->SetSessionName(u"work");
  EXPECT_EQ(db->GetSession(), work);
  EXPECT_EQ(work->DatabaseCount(), 1);
  EXPECT_EQ(CrvDefaultSession()->DatabaseCount(), 0);
  db->SetDatabaseName(u"MEMORY");
  db->Open();
  delete work;
  EXPECT_FALSE(db->GetConnected());
  EXPECT_EQ(db->GetSession(), CrvDefaultSession());
  // The name is emptied rather than set to Default; an empty name leads to the default session
  // just the same.
  EXPECT_EQ(db->GetSessionName(), u"");
  EXPECT_EQ(CrvDefaultSession()->DatabaseCount(), 1);

  // An unknown session name is accepted here and fails only at Open, with error 20002.
  db->SetSessionName(u"Nowhere");
  EXPECT_EQ(Raised([&] { db->Open(); }).NativeError, 20002);
}

// A database opened on demand counts its users. With connections kept, it stays open after the
// last one leaves and goes when the session is deactivated; otherwise the last CloseDatabase frees
// it.
TEST_F(CrvSessionComponents, DatabasesOpenedOnDemandCloseWithTheirLastUserOrTheSession) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    TCrvSession work(nullptr);
    work.SetSessionName(u"Work");
    work.SetKeepConnections(keep);
    TCrvDatabase* db = work.OpenDatabase(u"MEMORY");
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->Temporary);
    EXPECT_TRUE(db->SilentMode);
    EXPECT_TRUE(db->GetConnected());
    EXPECT_EQ(db->Owner(), &work);
    EXPECT_EQ(work.OpenDatabase(u"memory"), db);  // the same component, counted twice
    EXPECT_EQ(db->RefCount, 2);
    // The first close takes the count from 2 to 1, so the component stays in either mode.
    work.CloseDatabase(db);
    EXPECT_EQ(work.DatabaseCount(), 1);
    work.CloseDatabase(db);
    // Without kept connections the second close has already freed the component, so db may be
    // touched only inside this branch.
    if (keep) {
      EXPECT_EQ(work.DatabaseCount(), 1);
      EXPECT_TRUE(db->GetConnected());
      work.SetActive(false);  // frees it
    }
    EXPECT_EQ(work.DatabaseCount(), 0);
  }
}

// A component that closes or goes while a table holds it closes the table on the way, which
// hands the component back to its session: the session must neither free it a second time
// nor close it once more.
TEST_F(CrvSessionComponents, AComponentEndingWhileATableHoldsItClosesOnceAndIsFreedOnce) {
  enum class TEnd { DeactivateSession, FreeSession, CloseOnDemandComponent, CloseDeclaredComponent };
  struct TCase {
    TEnd End;
    bool Declared;
    Int32 ComponentsLeft;  // in the session, when it still stands
  };
  // Deactivating or freeing the session removes an on-demand component, so none is left. Closing
  // the component directly leaves it in the session's list, even with connections not kept.
  const TCase cases[] = {
      {TEnd::DeactivateSession, false, 0},
      {TEnd::FreeSession, false, 0},
      {TEnd::CloseOnDemandComponent, false, 1},
      {TEnd::CloseDeclaredComponent, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.End));
    auto work = std::make_unique<TCrvSession>(nullptr);
    work->SetSessionName(u"Work");
    // With connections not kept, the table's handing back is what would free or close the
    // component, which is the moment that could collide with the ending already under way.
    work->SetKeepConnections(false);
    std::unique_ptr<TCrvDatabase> declared;
    if (c.Declared) {
      declared = std::make_unique<TCrvDatabase>(nullptr);
      declared->SetSessionName(u"Work");
      declared->SetDatabaseName(u"MEMORY");
      declared->SetKeepConnection(false);
    }
    std::vector<TCrvDatabaseEvent> events;
    work->OnDBNotify = [&](TCrvDatabaseEvent e, TCrvDatabase*) { events.push_back(e); };
    {
      TCrvTable t(nullptr);
      t.SetSessionName(u"Work");
      t.SetDatabaseName(u"MEMORY");
      t.SetTableName(u"held");
      t.AdvFieldDefs().Add(u"ID", adtInteger);
      t.CreateTable();
      t.Open();
      ASSERT_EQ(work->DatabaseCount(), 1);
      TCrvDatabase* held = work->Databases(0);
      ASSERT_EQ(held->Temporary, !c.Declared);
      // Drops the events of the set-up, so that the count below sees only what the ending raises.
      events.clear();
      switch (c.End) {
        case TEnd::DeactivateSession: work->SetActive(false); break;
        case TEnd::FreeSession: work.reset(); break;
        case TEnd::CloseOnDemandComponent:
        case TEnd::CloseDeclaredComponent: held->Close(); break;
      }
      EXPECT_FALSE(t.Active());
      if (work) {
        EXPECT_EQ(work->DatabaseCount(), c.ComponentsLeft);
        // One deClose exactly: the table handing the component back during the close must not
        // bring a second.
        EXPECT_EQ(std::count(events.begin(), events.end(), deClose), 1);
      }
      // The table opens again through its session.
      if (work && work->GetActive()) {
        // Reached in the two cases that close the component; a deactivated or freed session is
        // skipped by the condition.
        t.Open();
        EXPECT_TRUE(t.Active());
        t.Close();
      }
    }
    // The handler refers to events, which is declared after the session. It is taken off before
    // the resets, which would otherwise report to it again.
    if (work) work->OnDBNotify = nullptr;
    declared.reset();
    work.reset();
    // The table stays in the MEMORY store after its session has gone, and the next case creates
    // one of the same name.
    DeleteMemoryTables({u"held"});
  }
}

// Checks which component OpenDatabase picks when several declare the same database name. The
// locals are destroyed in reverse order, so the databases and their owners go before the session
// they are bound to.
TEST_F(CrvSessionComponents, ADataSetsOwnerSharingHandleComponentComesFirstThenTheFirstOfTheName) {
  TCrvSession work(nullptr);
  work.SetSessionName(u"Work");
  fw::TComponent form(nullptr), otherForm(nullptr);
  TCrvDatabase plain(nullptr);
  plain.HandleShared = true;
  plain.SetSessionName(u"Work");
  plain.SetDatabaseName(u"TEMP");
  auto* ownedShared = new TCrvDatabase(&form);  // freed with form
  ownedShared->HandleShared = true;
  ownedShared->SetSessionName(u"Work");
  ownedShared->SetDatabaseName(u"TEMP");
  auto* ownedUnshared = new TCrvDatabase(&otherForm);  // freed with otherForm
  ownedUnshared->SetSessionName(u"Work");
  ownedUnshared->SetDatabaseName(u"MEMORY");
  const std::size_t declaredCount = 3;
  ASSERT_EQ(work.DatabaseCount(), static_cast<Int32>(declaredCount));

  struct TCase {
    const char16_t* name;
    fw::TComponent* owner;
    TCrvDatabase* expected;
  };
  const std::vector<TCase> cases = {
      {u"temp", &form, ownedShared},        // the owner's sharing component first
      {u"TEMP", nullptr, &plain},           // no owner: the first of the name
      {u"Temp", &otherForm, &plain},        // the owner has none of the name
      {u"MEMORY", &otherForm, ownedUnshared},  // the owner's one does not share: found by name
      {u"memory", &form, ownedUnshared},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const TCase& c = cases[i];
    TCrvDatabase* opened = work.OpenDatabase(c.name, c.owner);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened, c.expected);
    EXPECT_TRUE(opened->GetConnected());
    EXPECT_EQ(opened->RefCount, 1);
    work.CloseDatabase(opened);
    // Declared components are not freed by their last close, so reading the count here is valid,
    // and the number of databases stays at 3 throughout.
    EXPECT_EQ(opened->RefCount, 0);
    EXPECT_EQ(work.DatabaseCount(), static_cast<Int32>(declaredCount));
  }
}

// Deactivation disconnects a declared database but leaves it in the session's list, unlike one
// opened on demand. The failed open must then leave that count of 1 unchanged.
TEST_F(CrvSessionComponents, DeactivationClosesDeclaredDatabasesAndAFailedOnDemandOpenLeavesNothing) {
  TCrvSession work(nullptr);
  work.SetSessionName(u"Work");
  TCrvDatabase declared(nullptr);
  declared.SetSessionName(u"Work");
  declared.SetDatabaseName(u"TEMP");
  declared.Open();
  EXPECT_TRUE(work.GetActive());
  work.SetActive(false);
  EXPECT_FALSE(declared.GetConnected());
  EXPECT_EQ(work.DatabaseCount(), 1);

  // A name that is no store and no declared component: the made component goes again.
  EXPECT_THROW(work.OpenDatabase(u"NoSuchDatabase"), fw::Exception);
  EXPECT_EQ(work.DatabaseCount(), 1);
  EXPECT_EQ(work.FindDatabase(u"NoSuchDatabase"), nullptr);
}

TEST_F(CrvSessionComponents, TheDatabaseEventsComeInTheirOrder) {
  TCrvSession work(nullptr);
  work.SetSessionName(u"Work");
  std::vector<std::pair<TCrvDatabaseEvent, TCrvDatabase*>> events;
  // Set before the database takes the session's name, since joining the session is what raises
  // deAdd.
  work.OnDBNotify = [&](TCrvDatabaseEvent e, TCrvDatabase* d) { events.emplace_back(e, d); };
  auto db = std::make_unique<TCrvDatabase>(nullptr);
  db->SetSessionName(u"Work");
  db->SetDatabaseName(u"MEMORY");
  db->Open();
  db->Close();
  // Kept for comparing addresses only; the object is gone by the time the expected list is built,
  // so it must not be dereferenced.
  TCrvDatabase* raw = db.get();
  db.reset();
  const std::vector<std::pair<TCrvDatabaseEvent, TCrvDatabase*>> expected{
      {deAdd, raw}, {deOpen, raw}, {deClose, raw}, {deRemove, raw}};
  EXPECT_EQ(events, expected);
}

// Code -8 takes its text from the caller and the other listed codes ignore it. Codes without a
// text of their own, such as -14 and 7, still raise, with nothing after the number; 0 raises
// nothing.
TEST(CrvEngineError, MessagesByResultCode) {
  struct Case {
    int code;
    const char16_t* message;
  };
  const Case cases[] = {
      {-1, u"Corvasta Engine Error # -1 Error adding record"},
      {-2, u"Corvasta Engine Error # -2 Error updating record"},
      {-3, u"Corvasta Engine Error # -3 Error deleting record"},
      {-4, u"Corvasta Engine Error # -4 Error updating record - record was modified by other process"},
      {-5, u"Corvasta Engine Error # -5 Error deleting record - record was modified by other process"},
      {-6, u"Corvasta Engine Error # -6 Error updating record - record was deleted by other process"},
      {-7, u"Corvasta Engine Error # -7 Error deleting record - record was deleted by other process"},
      {-8, u"Corvasta Engine Error # -8 the caller's text"},
      {-9, u"Corvasta Engine Error # -9 Cannot update record in temporary mode"},
      {-10, u"Corvasta Engine Error # -10 Cannot delete record in temporary mode"},
      {-11, u"Corvasta Engine Error # -11 Cannot cancel operation in temporary mode"},
      {-12, u"Corvasta Engine Error # -12 Record is locked"},
      {-13, u"Corvasta Engine Error # -13 Table is locked"},
      {-14, u"Corvasta Engine Error # -14 "},
      {7, u"Corvasta Engine Error # 7 "},
  };
  for (const Case& c : cases) {
    try {
      CheckEngineResult(c.code, u"the caller's text");
      ADD_FAILURE() << c.code;
    } catch (const ECrvEngineError& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.ErrorCode, c.code);
    }
  }
  EXPECT_NO_THROW(CheckEngineResult(0, u"text"));
  // Binding the temporary to a const reference keeps it alive to the end of the test, and reading
  // through the base class shows that the message is there for handlers of the general database
  // error.
  const fw::EDatabaseError& base = ECrvEngineError(-12, u"");
  EXPECT_EQ(base.Message(), u"Corvasta Engine Error # -12 Record is locked");
}

// A program that ends without shutting the engine down ends cleanly all the same, with its
// default session active and a database file open: the process-wide objects go in an
// order in which the sessions still find what they release. (Natively: a death test under
// Wine would start the whole test program again in a new process.)
#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST_F(CrvSessionComponents, AProgramThatEndsWithoutShuttingTheEngineDownEndsCleanly) {
  // The block runs in a child process. The release keeps the component connected, and std::exit
  // destroys static objects without unwinding the stack, so the process-wide objects are torn down
  // with the database open. A crash in that phase would end the child by a signal instead of code
  // 0.
  EXPECT_EXIT(
      {
        auto db = NewDatabase();
        db->CreateDatabase();
        db->Open();
        db.release();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace crv::testing
