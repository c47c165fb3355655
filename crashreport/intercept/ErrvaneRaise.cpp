#include "crashreport/intercept/ErrvaneRaise.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "crashreport/intercept/ErrvaneExceptionLog.h"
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
    const char* op = record.Parameters[0] == 1 ? "Write" : record.Parameters[0] == 8 ? "Execution" : "Read";
    std::snprintf(buf, sizeof buf, "Access violation at address %s. %s of address %s.",
                  AddressToHex(reinterpret_cast<const void*>(record.Address)).c_str(), op,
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

void TakeStackSnapshot(TErrvaneThreadState& state, std::uintptr_t address, bool language) {
  std::lock_guard<std::mutex> lock(StackSnapshotLock());
  TRaiseSnapshot& snap = RaiseStackSnapshot();
  snap.Size = 0;
  if (!snap.Data) return;
  std::uintptr_t top = CurrentStackTop();
  std::uintptr_t here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::uintptr_t start = state.SavedContext.Sp;
  // A stack pointer outside this thread's stack is not believed.
  if (start == 0 || start > top || top - start > (64u << 20)) start = here;
  std::size_t size = top > start ? top - start : 0;
  if (size > kRaiseSnapshotSize) size = kRaiseSnapshotSize;
  snap.ThreadId = CurrentThreadId();
  snap.Address = language && address ? address - 5 : address;
  snap.Start = start;
  snap.Size = SafeReadPartial(reinterpret_cast<const void*>(start), snap.Data, size);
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

}  // namespace

void RecordLanguageRaise(const std::type_info* type, void* object, std::uintptr_t returnAddress,
                         std::uintptr_t stackPosition) {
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
    s.LastLanguageException = true;
    void* probe = object;
    bool abort = type && typeid(fw::EAbort).__do_catch(type, &probe, 1);
    if (ReporterFlags().Enabled && !abort && !IsThreadExcluded(CurrentThreadId())) TakeStackSnapshot(s, returnAddress, true);
  });
}

void RecordSystemRaise(const TErrvaneSavedRecord& record, const TErrvaneSavedContext& context) {
  if (IsThreadNamingNotice(record.Code, record.NumberParameters)) return;
  GuardedRecord([&](TErrvaneThreadState& s) {
    s.SavedExceptionRecord = record;
    s.SavedContext = context;
    s.SavedContext.ContextFlags = kContextFull;
    s.SavedStackPointer = context.Sp;
    s.LastRaiseAddress = record.Address;
    s.LastRaiseType = nullptr;
    s.LastLanguageException = false;
    if (ReporterFlags().Enabled && !IsThreadExcluded(CurrentThreadId())) TakeStackSnapshot(s, record.Address, false);
  });
}

void ReporterTerminate() {
  try {
    TErrvaneThreadState* s = ThreadState();
    std::exception_ptr error = std::current_exception();
    if (ReporterFlags().Active && s && error) {
      std::uintptr_t address = s->LastRaiseAddress;
      if (!address || address != LastProcessedAddress) {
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
                                 reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)));
  __real___cxa_throw(object, type, destructor);
}
}
#endif
