// Stopping the watched thread and reading its context on Windows.
#include <cstring>
#include <exception>
#include <memory>

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExports.h"
#include "crashreport/intercept/ErrvaneHang.h"
#include "crashreport/intercept/ErrvaneThreads.h"
#include "framework/os/Os.h"
#include "framework/vcl/Win.h"

namespace errvane {

bool WindowAnswersProbe(void* window) {
  DWORD_PTR result = 0;
  return SendMessageTimeoutW(static_cast<HWND>(window), WM_NULL, 0, 0, SMTO_BLOCK, 50, &result) != 0;
}

bool ReportWatchedThreadHang(void* handle, std::uint32_t threadId, std::uintptr_t stackTop, const char* message) {
  // Everything the report needs is made before the thread stops: it may hold the heap's
  // lock, and the exception object and the context block must not wait for it.
  std::exception_ptr error = std::make_exception_ptr(EFrozenApplication(fw::os::AnsiToWide(message)));
  auto context = std::make_unique<CONTEXT>();  // operator new aligns CONTEXT as it needs
  std::memset(context.get(), 0, sizeof(CONTEXT));
  context->ContextFlags = CONTEXT_FULL;
  TErrvaneEntryCall call;
  call.Object = error;
  call.LanguageException = false;
  call.TopOfStack = stackTop;
  call.Context = context.get();
  call.CallerKind = ckFramework;
  call.Module = ThisModule();
  call.RaiseKind = rkOrdinary;
  call.Handled = false;
  call.FaultingThreadId = threadId;

  HANDLE thread = static_cast<HANDLE>(handle);
  if (SuspendThread(thread) == static_cast<DWORD>(-1)) return false;
  SetThreadProcessing(true);
  bool reported = false;
  if (GetThreadContext(thread, context.get())) {
#ifdef _WIN64
    call.Address = context->Rip;
    call.StackPoint = context->Rsp;
#else
    call.Address = context->Eip;
    call.StackPoint = context->Esp;
#endif
    if (call.Address && call.StackPoint) {
      CallExceptionEntry(call);
      reported = true;
    }
  }
  ResumeThread(thread);
  SetThreadProcessing(false);
  return reported;
}

bool EndThreadAtOnce(std::uint32_t threadId) {
  HANDLE thread = threadId ? OpenThread(THREAD_TERMINATE | SYNCHRONIZE, FALSE, threadId) : nullptr;
  if (!thread) return false;
  bool ended = TerminateThread(thread, 1) != 0;
  // Ending is asynchronous: the thread is gone once its handle is signalled.
  if (ended) WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return ended;
}

void SleepHoldingNoLock(unsigned milliseconds) { ::Sleep(milliseconds); }

}  // namespace errvane
