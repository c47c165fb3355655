// Critical sections (every OS) and, on Windows, waitable kernel objects and named mutexes.
#pragma once

#include <mutex>

#include "utility/WexkitWin32.h"

namespace wexkit {

// A re-entrant lock; callers decide what it guards.
class TWexkitCriticalSection {
 public:
  void Enter() { cs_.lock(); }
  void Leave() { cs_.unlock(); }

 private:
  std::recursive_mutex cs_;
};

// A lock taken through its reference count: AddRef enters, Release leaves, both answer
// -1, so holding a reference for a scope is holding the lock. Never freed by counting.
class TWexkitIntfCriticalSection {
 public:
  fw::Int32 AddRef() {
    cs_.lock();
    return -1;
  }
  fw::Int32 Release() {
    cs_.unlock();
    return -1;
  }

 private:
  std::recursive_mutex cs_;
};

class EWexkitMutexError : public EWexkitWin32Error {
 public:
  using EWexkitWin32Error::EWexkitWin32Error;
};

#ifdef _WIN32

enum TWexkitWaitResult : fw::Byte { wrAbandoned, wrError, wrIoCompletion, wrSignaled, wrTimeout };

inline constexpr fw::Cardinal WexkitInfinite = 0xFFFFFFFFu;

// A kernel object handle, closed when the object is destroyed.
class TWexkitDispatcherObject {
 public:
  virtual ~TWexkitDispatcherObject();
  TWexkitDispatcherObject(const TWexkitDispatcherObject&) = delete;
  TWexkitDispatcherObject& operator=(const TWexkitDispatcherObject&) = delete;

  // Waits up to timeout milliseconds (WexkitInfinite: for ever).
  TWexkitWaitResult WaitFor(fw::Cardinal timeout);

  void* Handle() const { return handle_; }
  const fw::UnicodeString& Name() const { return name_; }
  // True when creation found an object of that name already present.
  bool Existed() const { return existed_; }

 protected:
  TWexkitDispatcherObject() = default;
  void* handle_ = nullptr;
  fw::UnicodeString name_;
  bool existed_ = false;
};

class TWexkitMutex : public TWexkitDispatcherObject {
 public:
  // Raises EWexkitMutexError "Failed to create mutex" when the system refuses.
  TWexkitMutex(void* securityAttributes, bool initialOwner, const fw::UnicodeString& name);
  bool Release();
};

#endif

}  // namespace wexkit
