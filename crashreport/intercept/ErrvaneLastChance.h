// The three endings of an exception's life: the last-chance filter that catches what
// escaped everything else and ends the process with the exception code; the steps after a
// report (the auto-crash rule: too many reports within a short time end or restart the
// program); and termination or restart itself, carried out once the report is complete.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#ifdef _WIN32
struct _EXCEPTION_POINTERS;
#endif

namespace errvane {

struct TErrvaneSavedContext;
struct TErrvaneSavedRecord;

// Installs the filter and keeps the one it replaces (called for what the reporter leaves).
void InstallLastChanceFilter();
void UninstallLastChanceFilter();

// What the filter does with an exception that reached it: true when the process is to end
// (with the exception code), false when it goes back to the previous filter (the reporter
// is off, or it is a C++ throw on its way back to the run-time's terminate).
// A report may be made from another thread than the faulting one (after a stack overflow
// the faulting thread has no stack left for it): `faultingThread` and `stackTop` then name
// that thread and the top of its stack (0: the calling thread).
bool LastChanceReport(const TErrvaneSavedRecord& record, const TErrvaneSavedContext& context,
                      std::uint32_t faultingThread = 0, std::uintptr_t stackTop = 0);
// Reports an exception the filter met; false when the reporter is not active.
bool ReportFromFilter(const std::exception_ptr& object, const TErrvaneSavedRecord& record,
                      const TErrvaneSavedContext& context, std::uint32_t faultingThread = 0,
                      std::uintptr_t stackTop = 0);

// action 1 terminate, 2 restart.
void RequestTermination(std::uint8_t action);
void PostReportActions();
// The auto-crash rule on the report times (oldest first, date-time days): the list holds
// exactly `count` items and the newest lies at most `periodMinutes` after the oldest.
bool AutoCrashDue(const std::vector<double>& times, std::int32_t count, std::int32_t periodMinutes);
void TerminateIfRequested();
[[noreturn]] void TerminateProcessOrRestart(bool restart);

namespace lastos {
#ifdef _WIN32
// A stack overflow (given as the system's exception pointers): a thread with a stack of its
// own copies the faulting thread's stack and makes the report while the faulting thread
// waits; then the process ends with the exception's code. False (and nothing done) when the
// reporter is not active.
bool ReportStackOverflow(_EXCEPTION_POINTERS* pointers);
#endif
void SetFilter();
void RestoreFilter();
// Has the system keep some stack of the calling thread for its handlers after a stack
// overflow (enough to hand the report to a thread of its own).
void ReserveHandlerStack();
// Starts the program again with its own command line in `folder`; false on failure.
bool StartAgain(const char* folder);
[[noreturn]] void TerminateNow(std::uint32_t code);
}  // namespace lastos

}  // namespace errvane
