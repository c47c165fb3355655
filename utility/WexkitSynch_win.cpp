/*
 * Wraps Win32 waits and mutexes: the constructor of TWexkitMutex fills the handle that the base
 * class waits on and closes.
 */
#include "utility/WexkitSynch.h"

#include "framework/vcl/Win.h"

namespace wexkit {

TWexkitDispatcherObject::~TWexkitDispatcherObject() {
  if (handle_) CloseHandle(handle_);
}

TWexkitWaitResult TWexkitDispatcherObject::WaitFor(fw::Cardinal timeout) {
  switch (WaitForSingleObject(handle_, timeout)) {
    case WAIT_OBJECT_0: return wrSignaled;
    case WAIT_ABANDONED: return wrAbandoned;
    case WAIT_IO_COMPLETION: return wrIoCompletion;
    case WAIT_TIMEOUT: return wrTimeout;
    default: return wrError;
  }
}

TWexkitMutex::TWexkitMutex(void* securityAttributes, bool initialOwner, const fw::UnicodeString& name) {
  name_ = name;
  handle_ = CreateMutexW(static_cast<SECURITY_ATTRIBUTES*>(securityAttributes), initialOwner ? TRUE : FALSE,
                         name.empty() ? nullptr : reinterpret_cast<const wchar_t*>(name.c_str()));
  // The base destructor still runs after this throw and skips the null handle.
  if (!handle_) throw EWexkitMutexError(u"Failed to create mutex");
  // A successful create also reports through the last error whether the name existed, so no other
  // system call may come in between.
  existed_ = GetLastError() == ERROR_ALREADY_EXISTS;
}

bool TWexkitMutex::Release() { return ReleaseMutex(handle_) != FALSE; }

}  // namespace wexkit
