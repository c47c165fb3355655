// Raise capture: the reporter learns of an exception when it is raised, not only when it
// reaches a handler. The C++ throw entry is wrapped at link time (the wrapper records the
// raise address, a processor context and a copy of the raising thread's stack in the
// thread's record); the terminate handler learns that nothing will catch a throw and
// reports it while its stack is intact; a vectored handler records every operating-system
// exception (access violation and the like) in the same way before any frame sees it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <typeinfo>

#include "framework/rtl/SysUtils.h"

#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"

namespace errvane {

struct TErrvaneSavedContext;
struct TErrvaneSavedRecord;
struct TErrvaneThreadState;

// Operating-system exceptions as objects: the code and the record's facts.
class EExternal : public fw::Exception {
 public:
  EExternal(std::uint32_t code, const std::string& message) : fw::Exception(fw::FromUtf8(message)), Code(code) {}
  std::uint32_t Code;
};
class EAccessViolation : public EExternal { public: using EExternal::EExternal; };
class EStackOverflow : public EExternal { public: using EExternal::EExternal; };
class EExternalException : public EExternal { public: using EExternal::EExternal; };
using EErrvaneExternal = EExternal;

inline constexpr std::uint32_t kLanguageRaiseCode = 0x0EEDFADE;
inline constexpr std::uint32_t kThreadNamingCode = 0x406D1388;
inline constexpr std::uint32_t kAccessViolationCode = 0xC0000005;
inline constexpr std::uint32_t kStackOverflowCode = 0xC00000FD;

bool IsThreadNamingNotice(std::uint32_t code, std::uint32_t argumentCount);
// False for operating-system exceptions (EExternal and its descendants).
bool IsLanguageException(const TErrvaneExceptionInfo& info);
// The message the reporter gives an operating-system exception.
std::string ExternalMessage(const TErrvaneSavedRecord& record);
TErrvaneExceptionInfo DescribeExternal(const TErrvaneSavedRecord& record);
std::exception_ptr MakeExternalException(const TErrvaneSavedRecord& record);

// A language raise as a library hands it to the main module's reporter: the raise
// address, the thrown object and its type.
inline constexpr std::uint32_t kLanguageRaiseArguments = 3;
// A raise of a library that delegates to this module: recorded in the thread's record as if
// it had been raised here, never analysed or reported at the raise.
void RecordForwardedRaise(std::uint32_t code, std::uint32_t flags, std::uint32_t argumentCount,
                          std::uintptr_t savedFrame, const std::uintptr_t* arguments);

// Records a throw in the thread's record: raise address (the return address of the call
// that threw), stack position, context, snapshot. With `analyse` (the throw wrapper) the
// raise analysis then tells whether a handler will catch it; when none will, it is reported
// at once.
void RecordLanguageRaise(const std::type_info* type, void* object, std::uintptr_t returnAddress,
                         std::uintptr_t stackPosition, bool analyse = false);
// A re-raise of an exception held by an exception pointer. Only the framework's re-raise of a
// Synchronize call's exception is recorded (the reporter's own rethrows, which only look at
// an exception, must not touch the raise state): the thread's record gets the re-raise,
// and the stack snapshot of the first raise is kept, because that one shows what failed.
void RecordReraise(const std::exception_ptr& error, std::uintptr_t returnAddress, std::uintptr_t stackPosition);
// True when a return address lies within 64 bytes of the framework's Synchronize re-raise
// routine.
bool IsSynchronizeReraise(std::uintptr_t returnAddress);
// Records an operating-system exception (the vectored handler calls it). An exception that a
// call of the system's raise routine dispatches keeps what was recorded at that call.
void RecordSystemRaise(const TErrvaneSavedRecord& record, const TErrvaneSavedContext& context);

// ---- Calls of the system's raise routine ---------------------------------------------------
// The program's (the run-time module's) import of the system's raise routine is redirected
// to the reporter, so that an exception raised by a direct call is recorded where it was
// raised, not inside the system's routine.

// The run-time's own raises of a C++ throw (its codes for a throw, an unwind and a forced
// unwind): the throw wrapper has recorded them already.
bool IsRuntimeThrowCode(std::uint32_t code);
// The debugger notice of an operating-system exception (code 0x0EEDFAE4, flags 0, two
// arguments, the first addressing an 80-byte processor context of the x86 kind): with no
// debugger attached nobody listens, and the call returns without raising anything.
inline constexpr std::uint32_t kDebuggerNoticeCode = 0x0EEDFAE4;
bool IsUnheardDebuggerNotice(std::uint32_t code, std::uint32_t flags, std::uint32_t argumentCount,
                             const std::uintptr_t* arguments, bool debuggerAttached);
// A language raise of the other run-time's form: code 0x0EEDFADE, flags 1 and 7 arguments
// (the exception address, the object and the raiser's EBX, ESI, EDI, EBP and ESP).
inline constexpr std::uint32_t kForeignLanguageRaiseArguments = 7;
// Records a raise made by a call of the system's raise routine: `returnAddress` is where
// the call returns to, `frame` the caller's stack position (just above the return address),
// `ecx` the caller's ECX (0 where it is not known). A language raise of the other form gets
// its processor context from its arguments; any other raise is recorded at the call, with
// a copy of the stack. A library that delegates hands the raise on to the main module.
void RecordGeneralRaise(std::uint32_t code, std::uint32_t flags, std::uint32_t argumentCount,
                     const std::uintptr_t* arguments, std::uintptr_t returnAddress, std::uintptr_t frame,
                     std::uintptr_t ecx);
// The call returned (the exception was continued): its record stays, the call is over.
void EndRaiseCall();
// Whether an exception the system dispatches (its record, and the stack pointer of the
// context it was raised in) is the one the thread's current raise call recorded.
bool IsRecordedRaiseCall(const TErrvaneThreadState& state, const TErrvaneSavedRecord& record, std::uintptr_t sp);
// The start of an unwind (the system's unwind routine, called by another compiler's
// handlers): for an operating-system exception (codes above 0xC0000004 up to 0xC000013A)
// being unwound (flags 2), the stack is copied while it is still whole.
void UnwindStarting(const TErrvaneSavedRecord& record);
// Copies the raising thread's stack from its saved stack pointer (at most 100 KB).
// The same for a thread that cannot do it itself (its stack is used up): made by another
// thread from the faulting thread's stack pointer up to its top.
void TakeThreadStackSnapshot(std::uint32_t threadId, std::uintptr_t stackPointer, std::uintptr_t stackTop,
                             std::uintptr_t address);
// `object` is the identity of the thrown object (0 for an operating-system exception).
void TakeStackSnapshot(TErrvaneThreadState& state, std::uintptr_t address, bool language, std::uintptr_t object = 0);

// The end of a handler (a catch block left normally): when the running module's options ask
// for handled exceptions to be reported (bit 8 of RuntimeSwitches), the exception caught
// there is reported as handled, unless it was reported already or the block is left by a
// throw (a rethrow is not the end of the exception). The wrapper of the run-time's
// end-of-catch routine calls it.
// `callerAddress` is where the handler ends: the place reported for an exception whose raise
// is not the thread's last one.
void HandlerEnding(std::uintptr_t callerAddress = 0);
// Whether the thread's last raise is the one of `error`: the same object, of the same type,
// neither freed nor raised anew since (an exception made later may stand at a freed one's
// address, made by any thread).
bool IsLastRaiseOf(const TErrvaneThreadState& s, const std::exception_ptr& error);
// The raise hooks note each object they record as a raise's: the claim that tells this raise
// from any later one of the same address (0: not noted). The wrapper of the run-time's
// routine that frees exception objects tells of each object that goes.
std::uint64_t NoteRaisedObject(std::uintptr_t object);
void NoteExceptionFreed(std::uintptr_t object) noexcept;
// Records `object` as the thread's last raised object, with its claim.
void NoteRaise(TErrvaneThreadState& s, std::uintptr_t object);
// Forgets the thread's last raise and its stack snapshot: the exception handed to the
// reporter is another one, and is reported where it was handed over, its stack traced from
// there.
void ForgetLastRaise(TErrvaneThreadState& s);
// For the time of one report of an exception that is not the thread's last raise: the raise
// is forgotten (ForgetLastRaise), and afterwards it is the thread's last raise again, stack
// snapshot and all when no other raise took the snapshot meanwhile, so that the exception
// of that raise, shown later, is still reported at its throw.
class TRaiseSetAside {
 public:
  explicit TRaiseSetAside(TErrvaneThreadState& s);
  ~TRaiseSetAside();
  TRaiseSetAside(const TRaiseSetAside&) = delete;
  TRaiseSetAside& operator=(const TRaiseSetAside&) = delete;

 private:
  TErrvaneThreadState& state_;
  TErrvaneThreadState saved_;
  // The snapshot as it was (this thread's), to be shown again.
  std::uint32_t snapThread_ = 0;
  std::uintptr_t snapStart_ = 0, snapAddress_ = 0, snapObject_ = 0;
  std::size_t snapSize_ = 0;
};

// The safecall convention of this program: a routine whose failures must not leave it (a
// method called through an interface, a callback of the platform) runs through SafeCall,
// which turns an exception into a failure code. An exception caught there is reported with
// raise kind 1 when bit 6 of RuntimeSwitches is set; its message then carries the prefix
// "[SafeCall Exception]: ", by which the caller's side knows it was reported.
inline constexpr std::int32_t kSafeCallFailure = static_cast<std::int32_t>(0x8000FFFFu);
// 0 when the routine ran through, else kSafeCallFailure. The raise analysis knows the
// routine's frame by its address: one routine, not a template.
std::int32_t SafeCall(const std::function<void()>& routine);
std::uintptr_t SafeCallRoutineAddress();
// Called in the catch block of a safecall routine; the failure code.
std::int32_t SafeCallException();

// The terminate handler: reports the exception nothing caught, then ends the program (or,
// in another thread, that thread) with exit code 1.
[[noreturn]] void ReporterTerminate();

void InstallRaiseHooks();
void UninstallRaiseHooks();

// The imports of the system's raise and unwind routines redirected in the module that
// holds the run-time (this module); put back by the hook unit's shut-down.
void InstallRaiseImportHooks();

namespace raiseos {
void InstallVectoredHandler();
void RemoveVectoredHandler();
std::uint32_t GetLastErrorCode();
void SetLastErrorCode(std::uint32_t code);
[[noreturn]] void EndThreadOrProcess(bool process, std::uint32_t code);
// Redirects the raise and unwind imports; false when the module imports neither.
bool HookRaiseImports(std::uintptr_t module);
// Test seam: the unwind routine the unwind hook calls after its own work (null: the
// system's).
void SetUnwindRoutine(void* routine);
}  // namespace raiseos

}  // namespace errvane
