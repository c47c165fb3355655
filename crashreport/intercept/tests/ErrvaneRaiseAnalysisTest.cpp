// The raise analysis: exception tables read for whether a frame catches a throw, and the
// frames of a real stack analysed as the throw wrapper does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneRaiseAnalysis.h"
#include "framework/os/tests/RoundBudget.h"

using namespace errvane;

namespace {

class EAnalysisError : public std::runtime_error {
 public:
  EAnalysisError() : std::runtime_error("analysis") {}
};
class EOtherError {};

// ---- Exception tables built by hand ---------------------------------------------------------

void Uleb(std::vector<std::uint8_t>& out, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    out.push_back(v ? (b | 0x80) : b);
  } while (v);
}

struct TSite {
  std::uint8_t Start, Length, LandingPad, Action;
};
struct TActionRecord {
  std::int8_t Filter, Next;  // one-byte signed values
};

// A table as the compiler lays it out: header, call sites, action records, then the type
// table (absolute pointers, entry n at base - n * pointer size).
std::vector<std::uint8_t> BuildTable(const std::vector<TSite>& sites, const std::vector<TActionRecord>& actions,
                                     const std::vector<const std::type_info*>& types) {
  std::vector<std::uint8_t> body;
  body.push_back(0x01);  // call-site encoding: uleb128
  std::vector<std::uint8_t> siteBytes;
  for (const TSite& s : sites) {
    Uleb(siteBytes, s.Start);
    Uleb(siteBytes, s.Length);
    Uleb(siteBytes, s.LandingPad);
    Uleb(siteBytes, s.Action);
  }
  Uleb(body, siteBytes.size());
  body.insert(body.end(), siteBytes.begin(), siteBytes.end());
  for (const TActionRecord& a : actions) {
    body.push_back(static_cast<std::uint8_t>(a.Filter & 0x7F));
    body.push_back(static_cast<std::uint8_t>(a.Next & 0x7F));
  }
  for (auto it = types.rbegin(); it != types.rend(); ++it) {
    auto p = reinterpret_cast<std::uintptr_t>(*it);
    std::uint8_t raw[sizeof p];
    std::memcpy(raw, &p, sizeof p);
    body.insert(body.end(), raw, raw + sizeof p);
  }
  std::vector<std::uint8_t> table = {0xFF, 0x00};  // no landing-pad base; types absolute
  std::vector<std::uint8_t> offset;
  Uleb(offset, body.size());
  // The offset runs from the end of its own field to the end of the type table.
  table.insert(table.end(), offset.begin(), offset.end());
  table.insert(table.end(), body.begin(), body.end());
  return table;
}

constexpr std::uintptr_t kRegion = 0x1000;

TFrameVerdict Examine(const std::vector<std::uint8_t>& table, std::uintptr_t returnOffset,
                      const std::type_info* thrown) {
  EAnalysisError object;
  return ExamineFrame(table.data(), table.size(), reinterpret_cast<std::uintptr_t>(table.data()), kRegion,
                      kRegion + returnOffset, thrown, &object);
}

TEST(RaiseAnalysis, AFramesTableTellsWhetherItsCatchClausesTakeTheThrow) {
  // Sites: [0x10, 0x20) typed clause for EAnalysisError's base, then a catch-all behind
  // it; [0x20, 0x30) clean-ups only; [0x30, 0x40) no landing pad; [0x40, 0x50) a clause for
  // an unrelated type.
  const auto table = BuildTable({{0x10, 0x10, 0x60, 1}, {0x20, 0x10, 0x70, 0}, {0x30, 0x10, 0, 0}, {0x40, 0x10, 0x80, 5}},
                                {{1, 1}, {2, 0}, {3, 0}}, {&typeid(std::runtime_error), nullptr, &typeid(EOtherError)});
  struct TCase {
    std::uintptr_t ReturnOffset;
    const std::type_info* Thrown;
    TFrameVerdict Expected;
  } cases[] = {
      {0x15, &typeid(EAnalysisError), TFrameVerdict::Typed},  // a base class's clause takes it
      {0x15, &typeid(EOtherError), TFrameVerdict::CatchAll},  // the next clause of the chain
      {0x11, &typeid(EAnalysisError), TFrameVerdict::Typed},  // the call ends at the return address
      {0x25, &typeid(EAnalysisError), TFrameVerdict::Passes},  // clean-ups only
      {0x35, &typeid(EAnalysisError), TFrameVerdict::Passes},  // no landing pad
      {0x45, &typeid(EAnalysisError), TFrameVerdict::Passes},  // another type's clause
      {0x45, &typeid(EOtherError), TFrameVerdict::Typed},
      {0x10, &typeid(EAnalysisError), TFrameVerdict::Passes},  // the call lies before the first site
      {0x55, &typeid(EAnalysisError), TFrameVerdict::Passes},  // behind every site
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Examine(table, c.ReturnOffset, c.Thrown), c.Expected) << std::hex << c.ReturnOffset << " " << c.Thrown->name();
}

TEST(RaiseAnalysis, ATableThatCannotBeReadCountsAsCatching) {
  const auto table = BuildTable({{0x10, 0x10, 0x60, 1}}, {{1, 0}}, {&typeid(std::runtime_error)});
  // Cut anywhere before its type entry, the table is unreadable, never read past.
  for (std::size_t cut = 0; cut + sizeof(void*) < table.size(); ++cut) {
    std::vector<std::uint8_t> part(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(cut));
    TFrameVerdict v = ExamineFrame(part.data(), part.size(), reinterpret_cast<std::uintptr_t>(part.data()), kRegion,
                                   kRegion + 0x15, &typeid(EAnalysisError), nullptr);
    EXPECT_TRUE(v == TFrameVerdict::Unknown || v == TFrameVerdict::Passes) << cut;
  }
  // A throw() list on a function, an encoding the compiler never writes, a type index beyond
  // the table.
  auto spec = BuildTable({{0x10, 0x10, 0x60, 1}}, {{-1, 0}}, {});
  EXPECT_EQ(Examine(spec, 0x15, &typeid(EAnalysisError)), TFrameVerdict::Unknown);
  auto encoding = table;
  encoding[1] = 0x07;
  EXPECT_EQ(Examine(encoding, 0x15, &typeid(EAnalysisError)), TFrameVerdict::Unknown);
  auto index = BuildTable({{0x10, 0x10, 0x60, 1}}, {{60, 0}}, {&typeid(std::runtime_error)});
  EXPECT_EQ(Examine(index, 0x15, &typeid(EAnalysisError)), TFrameVerdict::Unknown);
}

TEST(RaiseAnalysis, DamagedTablesNeverOverrunOrHang) {
  const auto table = BuildTable({{0x10, 0x10, 0x60, 1}, {0x20, 0x10, 0x70, 3}}, {{1, 1}, {2, 0}, {0, 0}},
                                {&typeid(std::runtime_error), nullptr});
  std::mt19937 rng(17);
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> t = table;
    int flips = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < flips; ++i) t[rng() % t.size()] = static_cast<std::uint8_t>(rng());
    t.resize(rng() % (t.size() + 1));
    // No thrown type: no type entry is ever followed.
    ExamineFrame(t.data(), t.size(), reinterpret_cast<std::uintptr_t>(t.data()), kRegion, kRegion + (rng() % 0x40),
                 nullptr, nullptr);
  }
}

// ---- Real frames ------------------------------------------------------------------------------

// The frames from the caller of this routine outwards, as the throw wrapper sees them.
__attribute__((noinline)) std::vector<TRaiseFrame> CallersFrames() {
  std::vector<TRaiseFrame> frames = raiseos::WalkFrames(256);
  auto ret = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].Ip == ret) return std::vector<TRaiseFrame>(frames.begin() + static_cast<std::ptrdiff_t>(i), frames.end());
  return {};
}

TRaiseAnalysis Analyse(const std::vector<TRaiseFrame>& frames, const std::type_info& thrown, bool reportSafeCall = false) {
  EAnalysisError object;
  return AnalyseFrames(frames, &thrown, &object, SafeCallRoutineAddress(), reportSafeCall);
}

TEST(RaiseAnalysis, TheRaisersOwnCatchClausesAreFoundOnItsStack) {
  std::vector<TRaiseFrame> typed, all;
  try {
    typed = CallersFrames();
  } catch (const std::runtime_error&) {
  }
  try {
    all = CallersFrames();
  } catch (...) {
  }
  ASSERT_FALSE(typed.empty());
  ASSERT_FALSE(all.empty());
  TRaiseAnalysis a = Analyse(typed, typeid(EAnalysisError));
  EXPECT_TRUE(a.Handled);
  EXPECT_EQ(a.FirstHandlerType, htTyped);
  EXPECT_EQ(Analyse(all, typeid(EAnalysisError)).FirstHandlerType, htCatchAll);
  // A clause of another type does not take it: the first catching frame is further out.
  EXPECT_NE(Analyse(typed, typeid(EOtherError)).FirstHandlerType, htTyped);
}

TEST(RaiseAnalysis, NothingCatchesOnAThreadWithoutHandlers) {
  std::vector<TRaiseFrame> frames;
  std::thread([&] { frames = CallersFrames(); }).join();
  ASSERT_FALSE(frames.empty());
  TRaiseAnalysis a = Analyse(frames, typeid(EAnalysisError));
  EXPECT_FALSE(a.Handled);
  EXPECT_EQ(a.HandlerCount, 0u);
  EXPECT_EQ(a.RaiseKind, 0);
}

TEST(RaiseAnalysis, ARaiseCaughtOnlyByASafeCallRoutineIsReportedWhenAskedFor) {
  std::vector<TRaiseFrame> frames;
  std::thread([&] { SafeCall([&] { frames = CallersFrames(); }); }).join();
  ASSERT_FALSE(frames.empty());
  TRaiseAnalysis quiet = Analyse(frames, typeid(EAnalysisError), false);
  EXPECT_TRUE(quiet.Handled);
  EXPECT_EQ(quiet.FirstHandlerType, htSafeCall);
  TRaiseAnalysis reported = Analyse(frames, typeid(EAnalysisError), true);
  EXPECT_FALSE(reported.Handled);
  EXPECT_EQ(reported.RaiseKind, 1);
}

__attribute__((noinline)) TRaiseAnalysis AnalyseHere(const std::type_info& thrown) {
  EAnalysisError object;
  return AnalyseRaise(&thrown, &object, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
}

TEST(RaiseAnalysis, RaisesAreCachedByTypeAddressAndChainAndTheCacheRolls) {
  // (While the program's units start, every raise is analysed afresh.)
  bool initializing = UnitsInitializing.exchange(false);
  ClearRaiseCache();
  for (int i = 0; i < 3; ++i) {
    try {
      AnalyseHere(typeid(EAnalysisError));
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(RaiseCacheCount(), 1u);
  // The same place reached through another caller is another chain.
  auto elsewhere = [] { return AnalyseHere(typeid(EAnalysisError)); };
  elsewhere();
  EXPECT_EQ(RaiseCacheCount(), 2u);
  // Ten entries at most.
  struct TType0 {};
  struct TType1 {};
  struct TType2 {};
  struct TType3 {};
  struct TType4 {};
  struct TType5 {};
  struct TType6 {};
  struct TType7 {};
  struct TType8 {};
  struct TType9 {};
  for (const std::type_info* t : {&typeid(TType0), &typeid(TType1), &typeid(TType2), &typeid(TType3), &typeid(TType4),
                                  &typeid(TType5), &typeid(TType6), &typeid(TType7), &typeid(TType8), &typeid(TType9)})
    AnalyseHere(*t);
  EXPECT_EQ(RaiseCacheCount(), kRaiseCacheSize);
  ClearRaiseCache();
  EXPECT_EQ(RaiseCacheCount(), 0u);
  UnitsInitializing = initializing;
}

#ifdef _WIN32
// The table of raised objects not freed yet is shared by every thread and takes no lock: many
// threads that note raises while others free theirs (the objects' frees go through the
// run-time's wrapped free routine) must never lose a live raise, whose report would then name
// the place it was handed over instead of its throw.
TEST(RaiseAnalysis, RaisesNotedByManyThreadsAtOnceStayToldUntilFreed) {
  constexpr int kThreads = 8;
  constexpr std::size_t kLiveEach = 160;  // enough live ones that the searches meet each other
  std::atomic<long> lost{0}, checked{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::deque<std::pair<std::exception_ptr, TErrvaneThreadState>> live;
      auto told = [](const std::pair<std::exception_ptr, TErrvaneThreadState>& raise) {
        return IsLastRaiseOf(raise.second, raise.first);
      };
      for (fw::os::testing::TRoundBudget rounds(std::chrono::seconds(3), 20000); rounds.Next();) {
        std::exception_ptr error = std::make_exception_ptr(EAnalysisError());
        TErrvaneThreadState state;
        state.LastRaiseType = error.__cxa_exception_type();
        NoteRaise(state, ExceptionIdentity(error));
        live.emplace_back(std::move(error), state);
        if (!told(live.back())) ++lost;
        if (live.size() > kLiveEach) {
          // Still told when it goes: nothing that came and went since hid it.
          if (!told(live.front())) ++lost;
          live.pop_front();
        }
        ++checked;
      }
      for (const auto& raise : live)
        if (!told(raise)) ++lost;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(lost.load(), 0) << "of " << checked.load();
}
#endif

}  // namespace
