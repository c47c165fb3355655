/*
 * Tests the memory protocol, which keeps packets within a byte budget until they are dispatched or
 * discarded. The tests write through a protocol built from an option string, then pass it a
 * reference-counted dispatch state that sends the kept packets to a stream or to another protocol.
 * A dispatch empties the store and needs a connection. In asynchronous mode the output may be read
 * only after Disconnect has returned.
 */
#include <gtest/gtest.h>

#include "VistrelTestSupport.h"
#include "logging/VistrelMemoryProtocol.h"

namespace vistrel {
namespace {

using test::MakeEntry;
using test::ScriptedTest;
using test::Write;
using Strings = std::vector<std::string>;

std::unique_ptr<TVistrelProtocol> Memory(std::u16string_view options) {
  return TVistrelProtocolFactory::CreateProtocol(u"mem", options);
}

std::string Dump(TVistrelProtocol& p) {
  fw::TMemoryStream out;
  auto* state = new TVistrelStreamDispatch(out);
  p.Dispatch(state);
  TVistrelDispatchState::Release(state);
  return std::string(static_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.GetSize()));
}

TEST(VistrelMemoryProtocol, KeepsTheNewestPacketsWithinItsBudget) {
  auto p = Memory(u"maxsize=1");
  auto* mem = static_cast<TVistrelMemoryProtocol*>(p.get());
  p->Connect();
  for (int i = 10; i < 40; ++i) Write(*p, fw::U("m" + std::to_string(i)));  // 62 bytes each
  // The budget of 1 KB holds 1024 / 62 = 16 packets, so of the 30 written m24 to m39 survive.
  EXPECT_EQ(mem->KeptCount(), 1024 / 62);
  std::vector<test::ParsedPacket> packets;
  const std::string dump = Dump(*p);
  ASSERT_EQ(dump.substr(0, 4), "VTLF");
  ASSERT_TRUE(test::ParsePackets(dump.substr(4), packets));
  ASSERT_EQ(packets.size(), 1024u / 62);
  EXPECT_EQ(packets.back().title, "m39");
  EXPECT_EQ(mem->KeptCount(), 0);
  // The first dispatch has emptied the store, but a connected protocol still writes the four-byte
  // signature.
  EXPECT_EQ(Dump(*p), "VTLF");
}

TEST(VistrelMemoryProtocol, DumpsTextLinesWithoutHeaders) {
  auto p = Memory(u"astext=true, pattern=\"%level%: %title%\"");
  p->Connect();
  Write(*p, u"one");
  auto* header = new TVistrelLogHeader(u"PC", u"App");
  TVistrelPacketRef ref(header);
  // The header is accepted but yields no line in text mode; the byte order mark appears once,
  // ahead of the first line.
  p->WritePacket(header);
  Write(*p, u"two");
  EXPECT_EQ(Dump(*p), "\xEF\xBB\xBFMessage: one\r\nMessage: two\r\n");
}

TEST(VistrelMemoryProtocol, DisconnectDiscardsAndDispatchNeedsAConnection) {
  auto p = Memory(u"");
  auto* mem = static_cast<TVistrelMemoryProtocol*>(p.get());
  p->Connect();
  TVistrelLogEntry* e = MakeEntry(u"kept");
  TVistrelPacketRef ref(e);
  p->WritePacket(e);
  // One reference belongs to ref and one to the store; Disconnect gives up the second.
  EXPECT_EQ(e->RefCount(), 2);
  p->Disconnect();
  EXPECT_EQ(e->RefCount(), 1);
  EXPECT_EQ(mem->KeptCount(), 0);
  // Without a connection not even the signature is written.
  EXPECT_EQ(Dump(*p), "");
}

using VistrelMemoryForwarding = ScriptedTest;

TEST_F(VistrelMemoryForwarding, DispatchHandsPacketsToAnotherProtocol) {
  auto p = Memory(u"");
  auto target = TVistrelProtocolFactory::CreateProtocol(u"scripted", u"");
  target->Connect();
  p->Connect();
  Write(*p, u"a");
  Write(*p, u"b");
  auto* state = new TVistrelProtocolDispatch(*target);
  p->Dispatch(state);
  TVistrelDispatchState::Release(state);
  EXPECT_EQ(log_.Sends(), (Strings{"a", "b"}));
}

TEST_F(VistrelMemoryForwarding, AsynchronousDispatchRunsOnTheSchedulerThread) {
  auto p = Memory(u"async.enabled=true");
  fw::TMemoryStream out;
  p->Connect();
  Write(*p, u"a");
  auto* state = new TVistrelStreamDispatch(out);
  p->Dispatch(state);
  // The caller can drop its reference at once because the queued dispatch holds one of its own.
  TVistrelDispatchState::Release(state);
  p->Disconnect();  // everything queued, the dispatch included, has run
  std::vector<test::ParsedPacket> packets;
  ASSERT_GE(out.GetSize(), 4);
  ASSERT_TRUE(test::ParsePackets(std::string(static_cast<const char*>(out.Memory()) + 4,
                                             static_cast<std::size_t>(out.GetSize() - 4)),
                                 packets));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].title, "a");
}

}  // namespace
}  // namespace vistrel
