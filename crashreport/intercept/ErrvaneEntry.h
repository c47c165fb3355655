// The one door into the exception flow. Hang detection and the exported entry points hand
// what they found to the central entry through this small link; the exception flow fills
// it in at start-up. Until then (and after shut-down) a call does nothing and tells the
// caller to go on with its own handling.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

namespace errvane {

class TErrvaneStackList;
class TErrvaneModulesList;
class TErrvaneModuleOptions;

// The reporter's process-wide switches, set by start-up and shut-down and read by every
// hook and entry point first.
struct TReporterFlags {
  std::atomic<bool> Active{false};          // the reporter works in this module
  std::atomic<bool> DelegateToMain{false};  // forward to the main module's reporter
  std::atomic<bool> Enabled{true};          // run-time switch of the central entry
  std::atomic<bool> UnitsFinalizing{false};
  std::atomic<std::uintptr_t> MainModule{0};  // the process's main module (its handle)
};
TReporterFlags& ReporterFlags();

// Serialises the processing of exceptions and the sending of reports. Re-entrant for its
// owner; it knows its owner, so that nobody suspends a thread that holds it (the thread
// waiting for it would never get it).
class TReporterLock {
 public:
  void Enter();
  bool TryEnter();
  void Leave();
  // The id of the thread that holds the lock, 0 when free.
  std::uint32_t OwnerThreadId() const { return owner_.load(); }

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::uint32_t> owner_{0};
  int depth_ = 0;
};
TReporterLock& ReporterLock();

// The exception a report is made for, as the events of every module see it.
struct TErrvaneExceptionRecord {
  std::exception_ptr Object;
  std::uintptr_t Address = 0;
  std::uint32_t ThreadId = 0;
  const void* ExceptionRecord = nullptr;  // operating-system exception record
  const void* Context = nullptr;          // processor context
  std::string ReportText;
  TErrvaneModulesList* ModuleRegistry = nullptr;
  TErrvaneStackList* CallStack = nullptr;
  TErrvaneModuleOptions* Options = nullptr;  // the options in force
  // A background delivery's shallow copy of the exception object (CopyObjectInstance):
  // the sending thread names the exception's class from it after the faulting thread has
  // gone on and released the object. Released with FreeObjectCopy.
  void* ObjectCopy = nullptr;
};
// Releases the record's object copy and clears the pointer.
void FreeObjectCopy(TErrvaneExceptionRecord& record);
// The record of the report being made (CurrentException), and the one set aside while
// another module's record is installed for its events (SavedException).
TErrvaneExceptionRecord& CurrentException();
TErrvaneExceptionRecord& SavedException();

// Who passes an exception on.
enum : std::uint8_t { ckPlain = 0, ckFramework = 1, ckWebFramework = 2 };
// How it was raised.
enum : std::uint8_t { rkOrdinary = 0, rkSafeCall = 1, rkThreadWrapper = 2 };

// The arguments of the central entry.
struct TErrvaneEntryCall {
  std::exception_ptr Object;          // the exception; null: the thread's last raised one
  std::uintptr_t Address = 0;         // where it was raised
  bool LanguageException = false;     // raised by a throw (not by the processor or the system)
  std::uintptr_t TopOfStack = 0;      // 0: the calling thread's
  std::uintptr_t StackPoint = 0;      // 0: the saved raise stack pointer
  const void* Context = nullptr;      // processor context of the faulting thread, or null
  const void* ExceptionRecord = nullptr;
  std::uint8_t CallerKind = ckPlain;
  std::uintptr_t Module = 0;          // the module that passes it on
  std::uint8_t RaiseKind = rkOrdinary;
  bool Handled = false;               // the program caught it itself
  TErrvaneStackList* CallStack = nullptr;
  // The thread the report is about; 0: the calling thread. Hang detection gives the main
  // thread's id here (the detector itself is not the thread that hangs).
  std::uint32_t FaultingThreadId = 0;
};

// What raise capture answers to the exports other modules call (each may stay unset).
struct TRaiseLink {
  // A raise notification forwarded by a delegating module.
  void (*GeneralRaise)(std::uint32_t code, std::uint32_t flags, std::uint32_t argumentCount,
                       std::uintptr_t savedFrame, const std::uintptr_t* arguments) = nullptr;
  // The exception object made for an operating-system exception of a delegating module.
  void (*ExceptObject)(const void* exceptionRecord, const void* context, bool notify) = nullptr;
  // 1 when the exception last recorded came from a throw, 0 from the operating system.
  std::uint8_t (*LastLanguageFlag)() = nullptr;
};
void SetRaiseLink(const TRaiseLink& link);
const TRaiseLink& RaiseLink();

// True when the caller should go on with its own handling of the exception.
using TExceptionEntryHandler = bool (*)(const TErrvaneEntryCall& call);

void SetExceptionEntryHandler(TExceptionEntryHandler handler);
TExceptionEntryHandler GetExceptionEntryHandler();
// Calls the installed entry; without one, True. A failure of the entry never leaves it:
// it counts as True.
bool CallExceptionEntry(const TErrvaneEntryCall& call) noexcept;

}  // namespace errvane
