#include "crashreport/intercept/ErrvaneRaise.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "framework/rtl/Threads.h"

#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneModules.h"
#include "crashreport/intercept/ErrvaneObjects.h"
#include "crashreport/intercept/ErrvaneOptions.h"
#include "crashreport/intercept/ErrvaneRaiseAnalysis.h"
#include "crashreport/intercept/ErrvaneStack.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

bool IsThreadNamingNotice(std::uint32_t code, std::uint32_t argumentCount) {
  return code == kThreadNamingCode && argumentCount == 4;
}

bool IsLanguageException(const TErrvaneExceptionInfo& info) {
  return info.Valid && !IsClassOrDescendant(info, "EExternal");
}

std::string ExternalMessage(const TErrvaneSavedRecord& record) {
  char buf[160];
  if (record.Code == kAccessViolationCode && record.NumberParameters >= 2) {
    std::snprintf(buf, sizeof buf, "Access violation at address %s. %s of address %s.",
                  AddressToHex(reinterpret_cast<const void*>(record.Address)).c_str(),
                  AccessKindWord(record.Parameters[0]),
                  AddressToHex(reinterpret_cast<const void*>(record.Parameters[1])).c_str());
  } else if (record.Code == kStackOverflowCode) {
    std::snprintf(buf, sizeof buf, "Stack overflow.");
  } else {
    std::snprintf(buf, sizeof buf, "External exception %08X.", static_cast<unsigned>(record.Code));
  }
  return buf;
}

TErrvaneExceptionInfo DescribeExternal(const TErrvaneSavedRecord& record) {
  TErrvaneExceptionInfo info;
  info.Valid = true;
  info.Language = false;
  info.Code = record.Code;
  info.Message = ExternalMessage(record);
  info.ClassChain = ClassChainOf(record.Code == kAccessViolationCode ? &typeid(EAccessViolation)
                                 : record.Code == kStackOverflowCode ? &typeid(EStackOverflow)
                                                                      : &typeid(EExternalException));
  return info;
}

std::exception_ptr MakeExternalException(const TErrvaneSavedRecord& record) {
  std::string message = ExternalMessage(record);
  if (record.Code == kAccessViolationCode) return std::make_exception_ptr(EAccessViolation(record.Code, message));
  if (record.Code == kStackOverflowCode) return std::make_exception_ptr(EStackOverflow(record.Code, message));
  return std::make_exception_ptr(EExternalException(record.Code, message));
}

void TakeStackSnapshot(TErrvaneThreadState& state, std::uintptr_t address, bool language, std::uintptr_t object) {
  std::lock_guard<std::mutex> lock(StackSnapshotLock());
  TRaiseSnapshot& snap = RaiseStackSnapshot();
  snap.Size = 0;
  if (!snap.Data) return;
  std::uintptr_t top = CurrentStackTop();
  std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t start = state.SavedContext.Sp;
  // A stack pointer outside this thread's stack (below its limit or above its top) is not
  // believed.
  const std::uintptr_t limit = CurrentStackLimit();
  if (start == 0 || start > top || top - start > (64u << 20) || (limit && start < limit)) start = here;
  std::size_t size = top > start ? top - start : 0;
  if (size > kRaiseSnapshotSize) size = kRaiseSnapshotSize;
  snap.ThreadId = CurrentThreadId();
  snap.Address = language && address ? address - 5 : address;
  snap.Start = start;
  snap.Object = object;
  snap.Size = SafeReadPartial(reinterpret_cast<const void*>(start), snap.Data, size);
}

void TakeThreadStackSnapshot(std::uint32_t threadId, std::uintptr_t stackPointer, std::uintptr_t stackTop,
                             std::uintptr_t address) {
  std::lock_guard<std::mutex> lock(StackSnapshotLock());
  TRaiseSnapshot& snap = RaiseStackSnapshot();
  snap.Size = 0;
  if (!snap.Data || !stackPointer || stackTop <= stackPointer) return;
  std::size_t size = stackTop - stackPointer;
  if (size > kRaiseSnapshotSize) size = kRaiseSnapshotSize;
  snap.ThreadId = threadId;
  snap.Address = address;
  snap.Start = stackPointer;
  snap.Object = 0;
  snap.Size = SafeReadPartial(reinterpret_cast<const void*>(stackPointer), snap.Data, size);
}

namespace {

// The raise bookkeeping common to throws and system exceptions; a raise inside it is
// ignored, and the thread's last error code is kept.
template <typename F>
void GuardedRecord(F f) {
  TErrvaneThreadState* state = ThreadState();
  if (!state || state->InRaiseHook) return;
  state->InRaiseHook = true;
  std::uint32_t lastError = raiseos::GetLastErrorCode();
  try {
    f(*state);
  } catch (...) {
  }
  raiseos::SetLastErrorCode(lastError);
  state->InRaiseHook = false;
}

// A library that hands its exceptions to the main module tells that module's reporter of
// every raise, so that the main module's record of the thread shows it when the exception
// reaches it.
void ForwardLanguageRaise(const std::type_info* type, void* object, std::uintptr_t returnAddress,
                          std::uintptr_t stackPosition) {
  using TForward = decltype(&Errvane_CallGeneralRaise);
  auto forward = reinterpret_cast<TForward>(MainModuleExport("Errvane_CallGeneralRaise"));
  if (!forward) return;
  const std::uintptr_t arguments[kLanguageRaiseArguments] = {returnAddress, reinterpret_cast<std::uintptr_t>(object),
                                                             reinterpret_cast<std::uintptr_t>(type)};
  try {
    forward(kLanguageRaiseCode, 1, kLanguageRaiseArguments, stackPosition, arguments);
  } catch (...) {
  }
}

void ForwardSystemRaise(const TErrvaneSavedRecord& record, const TErrvaneSavedContext& context) {
  using TForward = decltype(&Errvane_CallExceptObject);
  auto forward = reinterpret_cast<TForward>(MainModuleExport("Errvane_CallExceptObject"));
  if (!forward) return;
  try {
    forward(&record, &context, false);
  } catch (...) {
  }
}

// A language raise of the other run-time's form: the processor context is built from the
// registers its arguments carry. Its object is of no class of this program, so nothing
// here reads it and it is never reported at the raise; the last-chance filter reports it
// when no frame takes it.
void RecordForeignLanguageRaise(TErrvaneThreadState& s, std::uint32_t flags, const std::uintptr_t* a,
                                std::uintptr_t frame, std::uintptr_t ecx) {
  const std::uintptr_t address = a[0], object = a[1];
  s.SavedStackPointer = frame;
  TErrvaneSavedContext& c = s.SavedContext;
  c = TErrvaneSavedContext{};
  c.ContextFlags = kContextFull;
  c.Ip = address - 5;
  c.Sp = frame;
  c.Fp = a[5];
  c.HasRegisters = true;
  // AX, DI, BX, SI, CX, SP, DX, IP.
  const std::uintptr_t registers[8] = {object, a[4], a[2], a[3], ecx, frame, address, address - 5};
  std::copy(std::begin(registers), std::end(registers), c.Registers);
  s.SavedExceptionRecord = TErrvaneSavedRecord{};
  s.SavedExceptionRecord.Code = kLanguageRaiseCode;
  s.SavedExceptionRecord.Flags = flags;
  s.SavedExceptionRecord.Address = address;
  s.SavedExceptionRecord.NumberParameters = kForeignLanguageRaiseArguments;
  for (std::uint32_t i = 0; i < kForeignLanguageRaiseArguments; ++i) s.SavedExceptionRecord.Parameters[i] = a[i];
  s.LastRaiseAddress = address;
  s.LastRaiseType = nullptr;
  s.LastRaiseObject = object;
  s.LastRaiseClaim = 0;
  s.LastLanguageException = true;
  s.RaiseCallFrame = 0;
}

}  // namespace

bool IsRuntimeThrowCode(std::uint32_t code) {
  return code == 0x20474343 || code == 0x21474343 || code == 0x22474343;
}

bool IsUnheardDebuggerNotice(std::uint32_t code, std::uint32_t flags, std::uint32_t argumentCount,
                             const std::uintptr_t* arguments, bool debuggerAttached) {
  if (code != kDebuggerNoticeCode || flags != 0 || argumentCount != 2 || !arguments || debuggerAttached) return false;
  std::uint8_t context[80];
  if (!SafeRead(reinterpret_cast<const void*>(arguments[0]), context, sizeof context)) return false;
  std::uint32_t first = context[0] | context[1] << 8 | context[2] << 16 | static_cast<std::uint32_t>(context[3]) << 24;
  return first == 0x1003F;
}

void RecordGeneralRaise(std::uint32_t code, std::uint32_t flags, std::uint32_t argumentCount,
                     const std::uintptr_t* arguments, std::uintptr_t returnAddress, std::uintptr_t frame,
                     std::uintptr_t ecx) {
  if (IsThreadNamingNotice(code, argumentCount)) return;
  // At most 15 arguments, all readable, or none are taken.
  std::uintptr_t copy[kMaxExceptionParameters] = {};
  std::uint32_t count = argumentCount < kMaxExceptionParameters ? argumentCount : kMaxExceptionParameters;
  if (count && (!arguments || !SafeRead(arguments, copy, count * sizeof(std::uintptr_t)))) count = 0;
  const bool foreignLanguage = code == kLanguageRaiseCode && argumentCount == kForeignLanguageRaiseArguments &&
                               count == kForeignLanguageRaiseArguments;
  GuardedRecord([&](TErrvaneThreadState& s) {
    s.SavedFrame = frame;
    s.SavedEcx = ecx;
    // The exception's address is the call instruction (5 bytes or more before the return).
    const std::uintptr_t call = returnAddress - 5;
    if (foreignLanguage) {
      RecordForeignLanguageRaise(s, flags, copy, frame, ecx);
    } else {
      s.SavedStackPointer = frame;
      s.SavedContext = TErrvaneSavedContext{kContextFull, call, frame, 0};
      s.SavedExceptionRecord = TErrvaneSavedRecord{};
      s.SavedExceptionRecord.Code = code;
      s.SavedExceptionRecord.Flags = flags;
      s.SavedExceptionRecord.Address = call;
      s.SavedExceptionRecord.NumberParameters = count;
      std::copy(copy, copy + count, s.SavedExceptionRecord.Parameters);
      s.LastRaiseAddress = call;
      s.LastRaiseType = nullptr;
      s.LastRaiseObject = 0;
      s.LastRaiseClaim = 0;
      s.LastLanguageException = false;
      s.RaiseCallFrame = frame;
    }
    if (ReporterFlags().Enabled && !IsThreadExcluded(CurrentThreadId()) && !s.InEntry && !IsThreadProcessing())
      TakeStackSnapshot(s, foreignLanguage ? copy[0] : call, foreignLanguage);
  });
  // The main module's reporter learns of every raise of a library that delegates to it.
  if (ReporterFlags().DelegateToMain) {
    using TForward = decltype(&Errvane_CallGeneralRaise);
    if (auto forward = reinterpret_cast<TForward>(MainModuleExport("Errvane_CallGeneralRaise"))) {
      try {
        forward(code, flags, count, frame, copy);
      } catch (...) {
      }
    }
  }
}

void EndRaiseCall() {
  if (TErrvaneThreadState* s = ThreadState()) s->RaiseCallFrame = 0;
}

bool IsRecordedRaiseCall(const TErrvaneThreadState& s, const TErrvaneSavedRecord& record, std::uintptr_t sp) {
  if (!s.RaiseCallFrame || s.SavedExceptionRecord.Code != record.Code) return false;
  // Dispatched below the call, within the system's routine (not in the caller's module).
  if (sp >= s.RaiseCallFrame || s.RaiseCallFrame - sp > (1u << 20)) return false;
  std::uintptr_t caller = ModuleHandleOfAddress(reinterpret_cast<const void*>(s.SavedExceptionRecord.Address));
  return !caller || ModuleHandleOfAddress(reinterpret_cast<const void*>(record.Address)) != caller;
}

void UnwindStarting(const TErrvaneSavedRecord& record) {
  if (!ReporterFlags().Active.load(std::memory_order_relaxed)) return;
  if (record.Code <= 0xC0000004u || record.Code > 0xC000013Au || record.Flags != 2) return;
  GuardedRecord([&](TErrvaneThreadState& s) {
    if (ReporterFlags().Enabled && !IsThreadExcluded(CurrentThreadId())) TakeStackSnapshot(s, record.Address, false);
  });
}

void RecordForwardedRaise(std::uint32_t code, std::uint32_t flags, std::uint32_t argumentCount,
                          std::uintptr_t savedFrame, const std::uintptr_t* arguments) {
  if (IsThreadNamingNotice(code, argumentCount)) return;
  // The other run-time's language raise: its arguments are registers, not a C++ throw's.
  if (code == kLanguageRaiseCode && argumentCount == kForeignLanguageRaiseArguments && arguments) {
    GuardedRecord([&](TErrvaneThreadState& s) {
      s.SavedFrame = savedFrame;
      RecordForeignLanguageRaise(s, flags, arguments, savedFrame, 0);
    });
    return;
  }
  if (code == kLanguageRaiseCode && argumentCount == kLanguageRaiseArguments && arguments) {
    RecordLanguageRaise(reinterpret_cast<const std::type_info*>(arguments[2]), reinterpret_cast<void*>(arguments[1]),
                        arguments[0], savedFrame, false);
    return;
  }
  TErrvaneSavedRecord record;
  record.Code = code;
  record.Flags = flags;
  record.NumberParameters = argumentCount < kMaxExceptionParameters ? argumentCount : kMaxExceptionParameters;
  for (std::uint32_t i = 0; arguments && i < record.NumberParameters; ++i) record.Parameters[i] = arguments[i];
  TErrvaneSavedContext context;
  context.Sp = savedFrame;
  RecordSystemRaise(record, context);
}

void RecordLanguageRaise(const std::type_info* type, void* object, std::uintptr_t returnAddress,
                         std::uintptr_t stackPosition, bool analyse) {
  ForwardLanguageRaise(type, object, returnAddress, stackPosition);
  GuardedRecord([&](TErrvaneThreadState& s) {
    s.SavedFrame = stackPosition;
    s.SavedStackPointer = stackPosition;
    s.SavedContext = TErrvaneSavedContext{kContextFull, returnAddress - 5, stackPosition, stackPosition};
    s.SavedExceptionRecord = TErrvaneSavedRecord{};
    s.SavedExceptionRecord.Code = kLanguageRaiseCode;
    s.SavedExceptionRecord.Flags = 1;
    s.SavedExceptionRecord.Address = returnAddress;
    s.SavedExceptionRecord.NumberParameters = 2;
    s.SavedExceptionRecord.Parameters[0] = returnAddress;
    s.SavedExceptionRecord.Parameters[1] = reinterpret_cast<std::uintptr_t>(object);
    s.LastRaiseAddress = returnAddress;
    s.LastRaiseType = type;
    NoteRaise(s, reinterpret_cast<std::uintptr_t>(object));
    s.LastLanguageException = true;
    void* probe = object;
    bool abort = type && typeid(fw::EAbort).__do_catch(type, &probe, 1);
    if (!ReporterFlags().Enabled || abort || IsThreadExcluded(CurrentThreadId())) return;
    // A throw inside the reporter's own work (the processing of another exception, the
    // routines it runs in the faulting thread) keeps the snapshot of the exception being
    // reported, and the reporter's catch blocks take it.
    if (s.InEntry || IsThreadProcessing()) return;
    TakeStackSnapshot(s, returnAddress, true, reinterpret_cast<std::uintptr_t>(object));
    // Nothing will catch it (or only a safecall routine that reports what it catches): it
    // is reported now, while its stack is whole.
    if (!analyse) return;
    TRaiseAnalysis analysis = AnalyseRaise(type, object, returnAddress);
    if (analysis.Handled) return;
    if (s.SavedStackPointer == 0) s.SavedStackPointer = s.SavedFrame;
    TErrvaneEntryCall call;
    call.Address = returnAddress;
    call.LanguageException = true;
    call.Module = ThisModule();
    call.CallerKind = ckPlain;
    call.RaiseKind = analysis.RaiseKind;
    s.ReportingRaise = true;
    ExceptionEntry(call);
    s.ReportingRaise = false;
  });
}

bool IsSynchronizeReraise(std::uintptr_t returnAddress) {
  auto at = reinterpret_cast<std::uintptr_t>(&fw::ReraiseSynchronizeException);
  return returnAddress >= at ? returnAddress - at <= 64 : at - returnAddress <= 64;
}

void RecordReraise(const std::exception_ptr& error, std::uintptr_t returnAddress, std::uintptr_t stackPosition) {
  if (!error || !IsSynchronizeReraise(returnAddress)) return;
  GuardedRecord([&](TErrvaneThreadState& s) {
    s.SavedFrame = stackPosition;
    s.SavedStackPointer = stackPosition;
    s.SavedContext = TErrvaneSavedContext{kContextFull, returnAddress - 5, stackPosition, stackPosition};
    s.SavedExceptionRecord = TErrvaneSavedRecord{};
    s.SavedExceptionRecord.Code = kLanguageRaiseCode;
    s.SavedExceptionRecord.Flags = 1;
    s.SavedExceptionRecord.Address = returnAddress;
    s.SavedExceptionRecord.NumberParameters = 2;
    s.SavedExceptionRecord.Parameters[0] = returnAddress;
    s.SavedExceptionRecord.Parameters[1] = ExceptionIdentity(error);
    s.LastRaiseAddress = returnAddress;
    s.LastRaiseType = error.__cxa_exception_type();
    NoteRaise(s, ExceptionIdentity(error));
    s.LastLanguageException = true;
  });
}

void RecordSystemRaise(const TErrvaneSavedRecord& record, const TErrvaneSavedContext& context) {
  if (IsThreadNamingNotice(record.Code, record.NumberParameters)) return;
  // Raised by a call of the system's routine: recorded (and handed on) at the call already.
  if (TErrvaneThreadState* s = ThreadState(); s && IsRecordedRaiseCall(*s, record, context.Sp)) return;
  ForwardSystemRaise(record, context);
  GuardedRecord([&](TErrvaneThreadState& s) {
    s.SavedExceptionRecord = record;
    s.SavedContext = context;
    s.SavedContext.ContextFlags = kContextFull;
    s.SavedStackPointer = context.Sp;
    s.LastRaiseAddress = record.Address;
    s.LastRaiseType = nullptr;
    s.LastRaiseObject = 0;
    s.LastRaiseClaim = 0;
    s.LastLanguageException = false;
    if (ReporterFlags().Enabled && !IsThreadExcluded(CurrentThreadId())) TakeStackSnapshot(s, record.Address, false);
  });
}

namespace {

// The raised objects not freed yet, by their identity: an exception made later at the address
// of a freed one (the memory is taken again at once, often) is not that one's raise. A table
// of its own, so that neither a throw nor a free allocates: a slot holds 0 while it was never
// used and kFreedSlot once its object was freed. A table full of live objects (thousands of
// exceptions alive at once) takes no more: the raise of such an object is not told.
// Each slot also counts the raises and frees it saw: a thread's note of its raise (its claim)
// is the slot and that count, so that the note stops holding as soon as its object is freed
// or raised anew, by whichever thread, and an exception that another thread raises later at
// the same address is never taken for this thread's raise.
constexpr std::size_t kRaisedSlots = 4096;
constexpr std::uintptr_t kFreedSlot = 1;
std::atomic<std::uintptr_t> gRaisedObjects[kRaisedSlots];
std::atomic<std::uint32_t> gRaisedTurns[kRaisedSlots];

std::size_t FirstSlotOf(std::uintptr_t object) {
  return static_cast<std::size_t>((static_cast<std::uint64_t>(object >> 4) * 0x9E3779B97F4A7C15ull) >> 52) %
         kRaisedSlots;
}

std::uint64_t ClaimOf(std::size_t slot, std::uint32_t turn) {
  return (static_cast<std::uint64_t>(slot) + 1) << 32 | turn;
}

// A new raise in the slot: every earlier claim on it stops holding.
std::uint64_t NewClaim(std::size_t slot) {
  return ClaimOf(slot, gRaisedTurns[slot].fetch_add(1, std::memory_order_acq_rel) + 1);
}

// The threads noting a raise at this moment, and whether a free is making freed slots never
// used: the two never run at once. A thread about to note a raise waits a little for such a
// free to end (a few steps); a free that meets a raise being noted leaves its slots freed.
std::atomic<int> gRaisedNoting{0};
std::atomic<bool> gRaisedClearing{false};

class TRaisedNoting {
 public:
  TRaisedNoting() {
    for (int tries = 0; tries < kMostTries; ++tries) {
      gRaisedNoting.fetch_add(1, std::memory_order_seq_cst);
      if (!gRaisedClearing.load(std::memory_order_seq_cst)) {
        entered_ = true;
        return;
      }
      gRaisedNoting.fetch_sub(1, std::memory_order_seq_cst);
      // (A clearing thread stopped by a debugger or a dump must not hold every throw: the
      // raise is then not noted, and its report names the place it is handed over.)
      if (tries >= kSpins) std::this_thread::yield();
    }
  }
  ~TRaisedNoting() {
    if (entered_) gRaisedNoting.fetch_sub(1, std::memory_order_seq_cst);
  }
  TRaisedNoting(const TRaisedNoting&) = delete;
  TRaisedNoting& operator=(const TRaisedNoting&) = delete;
  bool Entered() const { return entered_; }

 private:
  static constexpr int kSpins = 64;
  static constexpr int kMostTries = 4096;
  bool entered_ = false;
};

// The slot that holds the object, kRaisedSlots when none does.
std::size_t SlotOf(std::uintptr_t object) {
  std::size_t at = FirstSlotOf(object);
  for (std::size_t i = 0; i < kRaisedSlots; ++i, at = (at + 1) % kRaisedSlots) {
    const std::uintptr_t held = gRaisedObjects[at].load(std::memory_order_acquire);
    if (held == object) return at;
    if (held == 0) return kRaisedSlots;
  }
  return kRaisedSlots;
}

}  // namespace

std::uint64_t NoteRaisedObject(std::uintptr_t object) {
  if (object <= kFreedSlot) return 0;
  TRaisedNoting noting;
  if (!noting.Entered()) return 0;
  // Raised again (an exception pointer's object thrown anew): a raise of its own.
  if (std::size_t slot = SlotOf(object); slot != kRaisedSlots) return NewClaim(slot);
  std::size_t at = FirstSlotOf(object);
  for (std::size_t i = 0; i < kRaisedSlots; ++i, at = (at + 1) % kRaisedSlots) {
    std::uintptr_t held = gRaisedObjects[at].load(std::memory_order_acquire);
    // A slot that another thread takes first is looked at again: passing over it while it
    // is still free would leave the object behind a free slot, where no search finds it.
    while (held == 0 || held == kFreedSlot)
      if (gRaisedObjects[at].compare_exchange_weak(held, object, std::memory_order_acq_rel)) return NewClaim(at);
    if (held == object) return NewClaim(at);
  }
  return 0;
}

void NoteExceptionFreed(std::uintptr_t object) noexcept {
  if (object <= kFreedSlot) return;
  std::size_t at = FirstSlotOf(object);
  std::size_t last = kRaisedSlots;
  // Every slot of the object (two threads that raise one object at once may both note it):
  // one left behind would pass a later exception at its address for this one's raise. The
  // count moves first, so that no claim on the object holds from here on, also while a later
  // raise takes the slot before it is marked freed.
  for (std::size_t i = 0; i < kRaisedSlots; ++i, at = (at + 1) % kRaisedSlots) {
    std::uintptr_t held = gRaisedObjects[at].load(std::memory_order_acquire);
    if (held == 0) break;
    if (held != object) continue;
    gRaisedTurns[at].fetch_add(1, std::memory_order_acq_rel);
    if (gRaisedObjects[at].compare_exchange_strong(held, kFreedSlot, std::memory_order_acq_rel)) last = at;
  }
  if (last == kRaisedSlots) return;
  // A freed slot followed by one never used ends every search as that one does: it is made
  // never used, and so are the freed slots before it, so that searches stay short however
  // many exceptions came and went. Only while no raise is being noted (one placed behind a
  // slot emptied meanwhile would be lost), and by one thread at a time; else the slots stay
  // freed, which costs a search no more than a step.
  if (gRaisedClearing.exchange(true, std::memory_order_seq_cst)) return;
  if (gRaisedNoting.load(std::memory_order_seq_cst) == 0 &&
      gRaisedObjects[(last + 1) % kRaisedSlots].load(std::memory_order_acquire) == 0) {
    at = last;
    for (std::size_t back = 0; back < kRaisedSlots; ++back, at = (at + kRaisedSlots - 1) % kRaisedSlots) {
      std::uintptr_t freed = kFreedSlot;
      if (!gRaisedObjects[at].compare_exchange_strong(freed, 0, std::memory_order_acq_rel)) break;
    }
  }
  gRaisedClearing.store(false, std::memory_order_seq_cst);
}

void NoteRaise(TErrvaneThreadState& s, std::uintptr_t object) {
  s.LastRaiseObject = object;
  s.LastRaiseClaim = NoteRaisedObject(object);
}

bool IsLastRaiseOf(const TErrvaneThreadState& s, const std::exception_ptr& error) {
  const std::uintptr_t identity = ExceptionIdentity(error);
  if (!identity || s.LastRaiseObject != identity || s.LastRaiseType != error.__cxa_exception_type()) return false;
  const std::uint64_t claim = s.LastRaiseClaim;
  const std::size_t slot = static_cast<std::size_t>(claim >> 32);
  if (slot == 0 || slot > kRaisedSlots) return false;
  return gRaisedObjects[slot - 1].load(std::memory_order_acquire) == identity &&
         gRaisedTurns[slot - 1].load(std::memory_order_acquire) == static_cast<std::uint32_t>(claim);
}

void ForgetLastRaise(TErrvaneThreadState& s) {
  ClearRaiseState(s);
  std::lock_guard<std::mutex> lock(StackSnapshotLock());
  TRaiseSnapshot& snap = RaiseStackSnapshot();
  if (snap.ThreadId == CurrentThreadId()) snap.Size = 0;
}

TRaiseSetAside::TRaiseSetAside(TErrvaneThreadState& s) : state_(s), saved_(s) {
  {
    std::lock_guard<std::mutex> lock(StackSnapshotLock());
    const TRaiseSnapshot& snap = RaiseStackSnapshot();
    if (snap.ThreadId == CurrentThreadId() && snap.Size) {
      snapThread_ = snap.ThreadId;
      snapStart_ = snap.Start;
      snapAddress_ = snap.Address;
      snapObject_ = snap.Object;
      snapSize_ = snap.Size;
    }
  }
  ForgetLastRaise(s);
}

TRaiseSetAside::~TRaiseSetAside() {
  // The report cleared what it used; the raise of the program's own is the thread's last
  // one again.
  TErrvaneThreadState& s = state_;
  s.LastRaiseAddress = saved_.LastRaiseAddress;
  s.LastRaiseType = saved_.LastRaiseType;
  s.LastRaiseObject = saved_.LastRaiseObject;
  s.LastRaiseClaim = saved_.LastRaiseClaim;
  s.LastLanguageException = saved_.LastLanguageException;
  s.SavedStackPointer = saved_.SavedStackPointer;
  s.SavedFrame = saved_.SavedFrame;
  s.SavedEcx = saved_.SavedEcx;
  s.SavedContext = saved_.SavedContext;
  s.SavedExceptionRecord = saved_.SavedExceptionRecord;
  s.RaiseCallFrame = saved_.RaiseCallFrame;
  if (!snapSize_) return;
  std::lock_guard<std::mutex> lock(StackSnapshotLock());
  TRaiseSnapshot& snap = RaiseStackSnapshot();
  // Unless another raise has taken the snapshot meanwhile (its bytes are that raise's now).
  if (snap.Size == 0 && snap.ThreadId == snapThread_ && snap.Start == snapStart_ && snap.Address == snapAddress_ &&
      snap.Object == snapObject_)
    snap.Size = snapSize_;
}

namespace {

// The address of the throw that raised this exception, when it is the thread's last raise.
std::uintptr_t RaiseAddressOf(const TErrvaneThreadState& s, const std::exception_ptr& error) {
  return IsLastRaiseOf(s, error) ? s.LastRaiseAddress : 0;
}

bool RunningOptionsSwitch(std::uint16_t bit) {
  try {
    return (RunningRuntimeSwitches() & bit) != 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

void HandlerEnding(std::uintptr_t callerAddress) {
  if (!ReporterFlags().Active.load(std::memory_order_relaxed) || !ReporterFlags().Enabled) return;
  // Left by a throw (a rethrow, or a new exception): the exception is not handled here.
  if (std::uncaught_exceptions() > 0) return;
  TErrvaneThreadState* s = ThreadState();
  if (!s || s->InHandlerHook || s->ReporterDepth > 0 || s->InEntry || s->InRaiseHook || IsThreadProcessing() ||
      RunningInFaultingThread())
    return;
  s->InHandlerHook = true;
  try {
    std::exception_ptr error = std::current_exception();
    std::uintptr_t identity = ExceptionIdentity(error);
    if (identity && identity == s->LastReportedObject) {
      // Reported as unhandled already; its handler is over, so the object goes.
      s->LastReportedObject = 0;
    } else if (error && RunningOptionsSwitch(0x100) && !IsThreadExcluded(CurrentThreadId())) {
      TErrvaneExceptionInfo info = DescribeException(error);
      // Where it was raised, when the thread's last raise is its own; else where its handler ends.
      const bool raisedHere = IsLastRaiseOf(*s, error);
      std::uintptr_t address = raisedHere ? s->LastRaiseAddress : callerAddress;
      bool same = info.ClassName() == s->LastReportedClass && address == s->LastReportedAddress;
      if (!same && !IsClassOrDescendant(info, "EAbort")) {
        TErrvaneEntryCall call;
        call.Object = error;
        call.Address = address;
        call.LanguageException = info.Language;
        call.Module = ThisModule();
        call.CallerKind = ckPlain;
        call.RaiseKind = rkOrdinary;
        call.Handled = true;
        // Another exception's raise stays the thread's (its exception may be shown later).
        std::optional<TRaiseSetAside> aside;
        if (!raisedHere) aside.emplace(*s);
        // The stack as it was at the raise, when the snapshot is this thread's.
        {
          std::lock_guard<std::mutex> lock(StackSnapshotLock());
          const TRaiseSnapshot& snap = RaiseStackSnapshot();
          if (raisedHere && snap.Data && snap.Size && snap.ThreadId == CurrentThreadId()) {
            call.StackPoint = snap.Start;
            call.TopOfStack = snap.Start + snap.Size;
          }
        }
        if (!call.StackPoint) call.StackPoint = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        ExceptionEntry(call);
      }
    }
  } catch (...) {
  }
  s->InHandlerHook = false;
}

__attribute__((noinline)) std::int32_t SafeCall(const std::function<void()>& routine) {
  try {
    routine();
    return 0;
  } catch (...) {
    return SafeCallException();
  }
}

std::uintptr_t SafeCallRoutineAddress() { return reinterpret_cast<std::uintptr_t>(&SafeCall); }

__attribute__((noinline)) std::int32_t SafeCallException() {
  TReporterScope scope;
  try {
    TErrvaneThreadState* s = ThreadState();
    std::exception_ptr error = std::current_exception();
    if (s && error && ReporterFlags().Active && ReporterFlags().Enabled && RunningOptionsSwitch(0x40) &&
        ExceptionIdentity(error) != s->LastReportedObject && !IsThreadExcluded(CurrentThreadId())) {
      // Another exception's raise: this one is reported where the safecall routine caught it.
      std::uintptr_t address = RaiseAddressOf(*s, error);
      std::optional<TRaiseSetAside> aside;
      if (!address) {
        aside.emplace(*s);
        address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
      }
      if (s->SavedStackPointer == 0) s->SavedStackPointer = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
      TErrvaneEntryCall call;
      call.Object = error;
      call.Address = address;
      call.LanguageException = DescribeException(error).Language;
      call.Module = ThisModule();
      call.CallerKind = ckPlain;
      call.RaiseKind = rkSafeCall;
      ExceptionEntry(call);
    }
  } catch (...) {
  }
  return kSafeCallFailure;
}

void ReporterTerminate() {
  TReporterScope scope;
  try {
    TErrvaneThreadState* s = ThreadState();
    std::exception_ptr error = std::current_exception();
    // The place of its raise when the thread's last raise is its own; else the place of the
    // end, traced from here.
    std::uintptr_t address = 0;
    if (s && error && ExceptionIdentity(error) != s->LastReportedObject) {
      address = RaiseAddressOf(*s, error);
      if (!address) {
        ForgetLastRaise(*s);
        address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
        s->SavedStackPointer = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
      }
    }
    if (ReporterFlags().Active && s && error && ReporterFlags().DelegateToMain) {
      // Nothing in this library caught it: the main module's reporter decides.
      ExceptionManager(&error, address, ckPlain, ThisModule());
    } else if (ReporterFlags().Active && s && error) {
      // Reported at its raise already (nothing was going to catch it).
      bool reported = ExceptionIdentity(error) == s->LastReportedObject;
      if (!reported && (!address || address != LastProcessedAddress)) {
        TErrvaneEntryCall call;
        call.Object = error;
        call.Address = address;
        call.LanguageException = DescribeException(error).Language;
        call.Module = ThisModule();
        call.CallerKind = ckPlain;
        call.RaiseKind = rkOrdinary;
        ExceptionEntry(call);
      }
    }
  } catch (...) {
  }
  raiseos::EndThreadOrProcess(CurrentThreadId() == MainThreadId || MainThreadId == 0, 1);
}

namespace {
std::terminate_handler gPreviousTerminate = nullptr;
bool gRaiseHooksInstalled = false;
}  // namespace

void InstallRaiseHooks() {
  if (gRaiseHooksInstalled) return;
  gPreviousTerminate = std::set_terminate(&ReporterTerminate);
  raiseos::InstallVectoredHandler();
  gRaiseHooksInstalled = true;
}

void InstallRaiseImportHooks() { raiseos::HookRaiseImports(ThisModule()); }

void UninstallRaiseHooks() {
  if (!gRaiseHooksInstalled) return;
  std::set_terminate(gPreviousTerminate);
  raiseos::RemoveVectoredHandler();
  gRaiseHooksInstalled = false;
}

}  // namespace errvane

#ifdef ERRVANE_WRAP_THROW
// The program is linked with the C++ throw entry wrapped: every throw passes here first.
extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, std::type_info* type, void (*destructor)(void*));

[[noreturn]] __attribute__((noinline)) void __wrap___cxa_throw(void* object, std::type_info* type,
                                                               void (*destructor)(void*)) {
  if (errvane::ReporterFlags().Active.load(std::memory_order_relaxed))
    errvane::RecordLanguageRaise(type, object, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)),
                                 reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)), true);
  __real___cxa_throw(object, type, destructor);
}

// Exceptions raised again from an exception pointer pass here (the argument, a class with a
// copy constructor, is passed by address).
[[noreturn]] void __real__ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE(std::exception_ptr* error);

[[noreturn]] __attribute__((noinline)) void __wrap__ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE(
    std::exception_ptr* error) {
  if (errvane::ReporterFlags().Active.load(std::memory_order_relaxed))
    errvane::RecordReraise(*error, reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)),
                           reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
  __real__ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE(error);
}

// Every exception object goes here when its last holder lets it go.
void __real___cxa_free_exception(void* object) noexcept;

void __wrap___cxa_free_exception(void* object) noexcept {
  errvane::NoteExceptionFreed(reinterpret_cast<std::uintptr_t>(object));
  __real___cxa_free_exception(object);
}

// Every catch block of the program ends here (the end of its handler).
void __real___cxa_end_catch();

__attribute__((noinline)) void __wrap___cxa_end_catch() {
  if (errvane::ReporterFlags().Active.load(std::memory_order_relaxed))
    errvane::HandlerEnding(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  __real___cxa_end_catch();
}
}
#endif
