// Hang detection: when the options ask for it, a thread of the reporter's own watches the
// process's main window. When the window stops answering for longer than the configured
// time-out, the main thread is stopped, its processor context read, and an
// EFrozenApplication is reported as if raised at the main thread's current instruction;
// then the main thread runs on and watching goes on.
#pragma once

#include <cstdint>

#include "framework/rtl/SysUtils.h"

namespace errvane {

class EFrozenApplication : public fw::Exception {
 public:
  using fw::Exception::Exception;
};

// What the watch loop asks of the system (a scripted one in tests).
class TFreezeWatchPlatform {
 public:
  virtual ~TFreezeWatchPlatform() = default;
  virtual bool Terminated() = 0;
  // The process's main window, null when there is none.
  virtual void* FindMainWindow() = 0;
  // Sends the window an empty message; true when it answered within 50 ms.
  virtual bool Answers(void* window) = 0;
  // Waits that long (less when asked to stop).
  virtual void Pause(unsigned milliseconds) = 0;
  // The time-out in seconds, read from the running module's options at every probe.
  virtual int TimeoutSecs() = 0;
  // The main thread has not answered for the whole time-out.
  virtual void ReportHang() = 0;
};

// The watch loop, until the platform says it is terminated. Time is counted in probes:
// each unanswered probe adds 50 ms, however long it took.
void RunFreezeWatch(TFreezeWatchPlatform& platform);

// The thread whose window is watched: by default the thread that created the thread
// registry (the main thread). Its handle must allow suspending and reading the context.
void SetWatchedThread(void* handle, std::uint32_t threadId, std::uintptr_t stackTop);

// Starts the detector when allowed: not inside the development environment, none running
// yet, HangDetection set in the running module's options (and not left to the main
// module's detector).
void StartHangDetection();
// Stops the detector. In a library its thread is ended at once (a library's finalisation
// cannot wait for a thread), but only where it holds no lock of the process: in a pause of
// its watch or after it; moduleUnloading says the caller holds the loader's lock, so a
// detector that has not begun to run cannot begin and may be ended where it stands.
// Elsewhere the detector's end is waited for.
void StopHangDetection(bool moduleUnloading = false);
bool HangDetectionRunning();
// The id of the detector's thread (0 when none): the exception flow reports its findings
// as the watched thread's.
std::uint32_t HangDetectorThreadId();

// Platform parts. Sends the window an empty message (50 ms time-out, blocking the sender).
bool WindowAnswersProbe(void* window);
// Stops the watched thread, reads its context and hands the hang to the
// exception flow; the thread runs on in every case. False when no report could be made.
bool ReportWatchedThreadHang(void* handle, std::uint32_t threadId, std::uintptr_t stackTop, const char* message);
// Ends the thread at once with exit code 1 (no clean-up of its own runs); false when it
// cannot be reached.
bool EndThreadAtOnce(std::uint32_t threadId);
// Sleeps through the system alone (no run-time library lock is taken): a thread may be
// ended at once while it sleeps here.
void SleepHoldingNoLock(unsigned milliseconds);

}  // namespace errvane
