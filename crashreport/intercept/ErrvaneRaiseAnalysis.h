// Raise analysis: at a throw, before anything is unwound, whether a handler of the program
// will catch the exception. The frames of the raising thread are walked from the raiser
// outwards; each frame's exception table (the language-specific data the C++ run-time's
// personality reads) tells whether the call it is in lies in a try block whose catch clauses
// take the thrown type. The answers are cached by type, raise address and frame, so that an
// exception raised again and again at the same place is analysed once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <vector>

namespace errvane {

// Handler types of a catching frame: 1 a catch-all clause, 2 a typed clause that takes the
// thrown type, 3 the catch of a safecall routine (SafeCall); 0 none.
enum : std::uint8_t { htNone = 0, htCatchAll = 1, htTyped = 2, htSafeCall = 3 };

// One frame as the walk sees it: the address it continues at (a return address, except for
// the first frame when it is the faulting instruction), the start of its function, its
// exception table (null when it has none) and its stack position.
struct TRaiseFrame {
  std::uintptr_t Ip = 0;
  std::uintptr_t RegionStart = 0;
  const std::uint8_t* Lsda = nullptr;
  std::uintptr_t Frame = 0;
};

// What one frame's exception table says about a call at `ip` (a return address: the call
// lies just before it).
enum class TFrameVerdict : std::uint8_t {
  Passes,    // not in a try block that catches it (no entry, a cleanup only, no clause takes it)
  CatchAll,  // a catch (...) takes it
  Typed,     // a typed catch clause takes it
  Unknown,   // the table cannot be read: the frame is taken to catch it
};
// Reads an exception table (`size` bytes of it copied to `table`; `tableAddress` is where it
// lies in the image, for the values relative to their own address; the type descriptors it
// points to are read through the safe-read routine) for a call returning to `ip` in the
// function starting at `regionStart`.
TFrameVerdict ExamineFrame(const std::uint8_t* table, std::size_t size, std::uintptr_t tableAddress,
                           std::uintptr_t regionStart, std::uintptr_t ip, const std::type_info* thrown, void* object);

struct TRaiseAnalysis {
  bool Handled = false;
  std::uint32_t HandlerCount = 0;   // catching frames met (the walk stops at the first)
  std::uint8_t RaiseKind = 0;       // 0 ordinary, 1 caught only by a safecall routine (reported)
  std::uint8_t FirstHandlerType = htNone;
};

// Decides for a list of frames, the raiser's first: every frame whose exception table takes
// the exception catches it (a table that cannot be read counts as catching). `safeCallStart`
// is the start of the safecall routine; `reportSafeCall` is bit 6 of RuntimeSwitches: an
// exception whose first catching frame is the safecall routine is then reported (kind 1).
TRaiseAnalysis AnalyseFrames(const std::vector<TRaiseFrame>& frames, const std::type_info* thrown, void* object,
                             std::uintptr_t safeCallStart, bool reportSafeCall);

// The analysis of a throw of `thrown` (object at `object`) whose throw call returns to
// `returnAddress`: the calling thread's frames from the raiser outwards. Taken from the
// cache when the same type was raised at the same address from the same frame (except while
// the program's units initialise or finalise). An exception whose frames cannot be walked
// counts as handled (nothing is reported early on a guess).
TRaiseAnalysis AnalyseRaise(const std::type_info* thrown, void* object, std::uintptr_t returnAddress);

// The raise cache: at most 10 entries, the oldest dropped first.
inline constexpr std::size_t kRaiseCacheSize = 10;
std::size_t RaiseCacheCount();
void ClearRaiseCache();

namespace raiseos {
// The calling thread's frames, outermost last, at most `limit`; the frames of the walk itself
// come first (the caller skips them).
std::vector<TRaiseFrame> WalkFrames(std::size_t limit);
}  // namespace raiseos

}  // namespace errvane
