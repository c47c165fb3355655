// Shared options between the modules of a process, the events and the exports.
#include "crashreport/intercept/ErrvaneExports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "framework/os/Os.h"

using namespace errvane;

namespace {

// A module handle no real module has: mappings of their own for each test.
std::uintptr_t FakeModule(int n) { return 0x7F000000u + static_cast<std::uintptr_t>(n) * 0x10000u; }

TEST(ErrvaneSharedOptionsTest, MappingNamesAndSizes) {
  EXPECT_EQ(SharedMappingName(0x1A2B, 0x00400000), "00001A2B00400000");
  // Only an existing mapping is opened with size 0.
  TSharedMapping none = OpenSharedMapping(FakeModule(1), 0);
  EXPECT_EQ(none.Handle, nullptr);
  TSharedMapping made = OpenSharedMapping(FakeModule(1), 10);
  ASSERT_NE(made.Handle, nullptr);
  ASSERT_GE(made.Capacity, 10u);
  std::memcpy(made.Payload, "0123456789", 10);
  // Opened again with size 0 it has its stored size and contents.
  TSharedMapping again = OpenSharedMapping(FakeModule(1), 0);
  ASSERT_NE(again.Handle, nullptr);
  EXPECT_EQ(again.Capacity, 10u);
  EXPECT_EQ(std::memcmp(again.Payload, "0123456789", 10), 0);
  CloseSharedMapping(again);
  // A stored size that claims more than is mapped is not believed.
  std::uint8_t* sizeField = made.Payload - 4;
  sizeField[0] = 0xFF;
  sizeField[1] = 0xFF;
  sizeField[2] = 0xFF;
  sizeField[3] = 0x7F;
  TSharedMapping lying = OpenSharedMapping(FakeModule(1), 0);
  EXPECT_EQ(lying.Handle, nullptr);
  CloseSharedMapping(made);
  EXPECT_EQ(OpenSharedMapping(FakeModule(1), 0).Handle, nullptr);  // gone with its last handle
}

TEST(ErrvaneSharedOptionsTest, PublishedOptionsReachAnotherObject) {
  TErrvaneModuleOptions mine("");
  mine.SetOwnerModuleHandle(FakeModule(2));
  // Nothing published: the options stay as they are.
  TErrvaneModuleOptions reader("");
  reader.SetOwnerModuleHandle(FakeModule(2));
  LoadSharedOptions(reader);
  EXPECT_EQ(reader.HangTimeoutSecs, 60);

  mine.SetHangTimeoutSecs(7);
  mine.SetText(156, "Frozen!");
  PublishSharedOptions(mine);
  LoadSharedOptions(reader);
  EXPECT_EQ(reader.HangTimeoutSecs, 7);
  EXPECT_EQ(reader.Text(156), "Frozen!");

  // A payload whose first byte is 0 changes nothing.
  TSharedMapping m = OpenSharedMapping(FakeModule(2), 0);
  ASSERT_NE(m.Handle, nullptr);
  m.Payload[0] = 0;
  reader.SetHangTimeoutSecs(60);
  LoadSharedOptions(reader);
  EXPECT_EQ(reader.HangTimeoutSecs, 60);

  // Damaged publications (seeded mutations) never change the options halfway or overrun.
  m.Payload[0] = 1;
  std::string good(reinterpret_cast<const char*>(m.Payload), m.Capacity);
  std::mt19937 rng(99);
  for (int round = 0; round < 300; ++round) {
    std::string bad = good;
    for (int e = 0; e < 4; ++e) bad[1 + rng() % (bad.size() - 1)] = static_cast<char>(rng());
    std::memcpy(m.Payload, bad.data(), bad.size());
    // All or nothing: either what a full load of the bytes gives, or the options as they were.
    TErrvaneModuleOptions expected("");
    try {
      expected.LoadFromStream(bad.substr(1), kCurrentOptionsLayout);
    } catch (...) {
      expected.SetDefaults();
    }
    TErrvaneModuleOptions victim("");
    victim.SetOwnerModuleHandle(FakeModule(2));
    LoadSharedOptions(victim);
    EXPECT_EQ(victim.SaveToStream(), expected.SaveToStream()) << round;
  }
  CloseSharedMapping(m);
  DeleteOwnSharedMapping();
}

TEST(ErrvaneSharedOptionsTest, OptionsWithoutOwnerArePublishedNowhere) {
  TErrvaneModuleOptions none("");
  EXPECT_EQ(none.OwnerModuleHandle, 0u);
  PublishSharedOptions(none);  // no owner: nothing to do
  LoadSharedOptions(none);
  EXPECT_EQ(none.HangTimeoutSecs, 60);
}

// The event handlers of this module, in their order.
class ErrvaneEventsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& h : handlers_) UnregisterEventHandlers(h);
    GlobalEventHandlers() = TErrvaneEventHandlers();
    CustomDataList().clear();
  }
  std::shared_ptr<TErrvaneEventHandlers> Add() {
    handlers_.push_back(std::make_shared<TErrvaneEventHandlers>());
    RegisterEventHandlers(handlers_.back());
    return handlers_.back();
  }
  std::vector<std::shared_ptr<TErrvaneEventHandlers>> handlers_;
};

TEST_F(ErrvaneEventsTest, HandlersRunLastRegisteredFirstThenTheGlobalOne) {
  std::string order;
  auto first = Add();
  auto second = Add();
  first->OnExceptionNotify = [&](TErrvaneExceptionRecord&, bool&) { order += "1"; };
  second->OnExceptionNotify = [&](TErrvaneExceptionRecord&, bool& handle) {
    order += "2";
    handle = false;
  };
  GlobalEventHandlers().OnExceptionNotify = [&](TErrvaneExceptionRecord&, bool&) { order += "G"; };
  bool handle = true;
  FireExceptionNotify(handle);
  EXPECT_EQ(order, "21G");
  EXPECT_FALSE(handle);
  // An event without handlers changes nothing.
  bool close = true;
  FireCustomButtonClick(close);
  EXPECT_TRUE(close);
}

TEST_F(ErrvaneEventsTest, ExportsInstallTheCallersRecordForTheirTime) {
  CurrentException().ReportText = "main report";
  CurrentException().Address = 0x1234;
  std::string seen;
  auto h = Add();
  h->OnHandledExceptionNotify = [&](TErrvaneExceptionRecord& r, bool& handle) {
    seen = r.ReportText;
    EXPECT_EQ(r.ModuleRegistry, &ModuleRegistry());
    handle = false;
  };
  TErrvaneExceptionRecord callers;
  callers.ReportText = "library report";
  callers.Address = 0x5678;
  bool handle = true;
  Errvane_HandledExceptionNotifyEvent(&callers, &handle);
  EXPECT_EQ(seen, "library report");
  EXPECT_FALSE(handle);
  // Afterwards the main module's record is back.
  EXPECT_EQ(CurrentException().ReportText, "main report");
  EXPECT_EQ(CurrentException().Address, 0x1234u);
  Errvane_HandledExceptionNotifyEvent(nullptr, &handle);  // no record: nothing happens
  Errvane_HandledExceptionNotifyEvent(&callers, nullptr);
  CurrentException() = TErrvaneExceptionRecord();
}

TEST_F(ErrvaneEventsTest, ListExportsFillThisModulesListOnly) {
  CustomDataList() = {"mine"};
  auto h = Add();
  h->OnCustomDataRequest = [](TErrvaneExceptionRecord&, TErrvaneStrings& list) { list.push_back("added"); };
  const char* items[] = {"a", "b"};
  TErrvaneExceptionRecord callers;
  Errvane_CustomDataRequestEventEx(&callers, items, 2);
  EXPECT_EQ(CustomDataList(), (TErrvaneStrings{"a", "b", "added"}));
  EXPECT_STREQ(items[0], "a");  // the caller's list is not changed
}

TEST_F(ErrvaneEventsTest, PasswordRequestsStayInsideTheirBuffer) {
  auto h = Add();
  h->OnPasswordRequest = [](TErrvaneExceptionRecord&, std::string& password) {
    password = password + std::string(300, 'x');
  };
  std::uint8_t buffer[256] = {3, 'a', 'b', 'c'};
  buffer[20] = 0xEE;
  Errvane_PasswordRequestEvent(buffer, 10);
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), 10), "abcxxxxxxx");
  EXPECT_EQ(buffer[20], 0xEE);  // nothing written past the maximum length
  // A length byte larger than the maximum is not believed either.
  std::uint8_t small[6] = {200, 'q', 'r', 's', 't', 'u'};
  h->OnPasswordRequest = [](TErrvaneExceptionRecord&, std::string& password) { EXPECT_EQ(password.size(), 5u); };
  Errvane_PasswordRequestEvent(small, 5);
  EXPECT_EQ(small[0], 5);
}

TEST(ErrvaneExportsTest, ThisModuleHasNoExportsOfItsOwnToCall) {
  EXPECT_EQ(FindModuleExport(ThisModule(), "Errvane_ExceptionNotifyEvent"), nullptr);
  EXPECT_EQ(FindModuleExport(ThisModule(), nullptr), nullptr);
  EXPECT_FALSE(IsCompatibleDataVersion(6000));
  EXPECT_TRUE(IsCompatibleDataVersion(6104));
}

TEST(ErrvaneExportsTest, ExceptionManagerLeavesAbortsToTheCaller) {
  ReporterFlags().Active.store(true);
  int entered = 0;
  static int* counter = nullptr;
  counter = &entered;
  SetExceptionEntryHandler([](const TErrvaneEntryCall& call) {
    ++*counter;
    return call.CallerKind != ckFramework;
  });
  std::exception_ptr abort = std::make_exception_ptr(fw::EAbort(u""));
  EXPECT_TRUE(ExceptionManager(&abort, 0, ckFramework, ThisModule()));
  EXPECT_EQ(entered, 0);
  std::exception_ptr error = std::make_exception_ptr(fw::Exception(u"boom"));
  EXPECT_FALSE(ExceptionManager(&error, 0x10, ckFramework, ThisModule()));
  EXPECT_EQ(entered, 1);
  // Not active: the caller handles everything itself.
  ReporterFlags().Active.store(false);
  EXPECT_TRUE(ExceptionManager(&error, 0x10, ckFramework, ThisModule()));
  EXPECT_EQ(entered, 1);
  SetExceptionEntryHandler(nullptr);
}

TEST(ErrvaneExportsTest, OptionsOfTheRunningModulePublishThemselves) {
  TErrvaneModuleOptions* running = RunningModuleOptions();
  if (!ThisModule()) GTEST_SKIP() << "no module handle here";
  ASSERT_NE(running, nullptr);
  EXPECT_TRUE(IsRunningModuleOptions(*running));
  int before = running->HangTimeoutSecs;
  TErrvaneModuleOptionsEx other("");
  other.SetOwnerModuleHandle(ThisModule());
  running->SetText(153, "published");  // a setter publishes
  LoadSharedOptions(other);
  EXPECT_EQ(other.Text(153), "published");
  running->SetText(153, "");
  EXPECT_EQ(running->HangTimeoutSecs, before);
}

// The working options belong to the faulting module while a report is made: a change made
// to them then (by a dialog, say) is published like a change of the module's own options.
TEST(ErrvaneExportsTest, WorkingOptionsOfTheRunningModulePublishTheirChanges) {
  if (!ThisModule()) GTEST_SKIP() << "no module handle here";
  TErrvaneModuleOptionsEx& working = WorkingOptions();
  const std::uintptr_t savedOwner = working.OwnerModuleHandle;
  const std::string savedServer = working.MailServer;
  working.SetOwnerModuleHandle(ThisModule());
  working.SetMailServer("working.example");
  TErrvaneModuleOptions reader("");
  reader.SetOwnerModuleHandle(ThisModule());
  LoadSharedOptions(reader);
  EXPECT_EQ(reader.MailServer, "working.example");
  working.BeginUpdate();
  working.SetMailServer(savedServer);
  working.SetOwnerModuleHandle(savedOwner);
  working.EndUpdate();
  if (TErrvaneModuleOptions* running = RunningModuleOptions()) running->SaveShared();
}

}  // namespace
