/*
 * Shares named memory blocks between processes and keeps one list entry per block mapped here.
 * SharedGetMem looks in that list first, then opens the mapping, then creates it; SharedCloseMem
 * finds the entry by address and undoes the mapping with the last reference. Both hold the global
 * lock through a LockScope while they touch the list.
 */
#include "utility/WexkitSysUtils.h"

#include <atomic>
#include <memory>

#include "framework/rtl/FileStreams.h"
#include "framework/vcl/Win.h"
#include "utility/WexkitSynch.h"

namespace wexkit {

namespace {

struct TMMFHandleListItem {
  TMMFHandleListItem* Next;
  void* Memory;
  HANDLE Handle;
  fw::UnicodeString Name;
  fw::Int32 References;
};

TMMFHandleListItem* mmfList = nullptr;
std::atomic<TWexkitIntfCriticalSection*> globalLock{nullptr};
std::atomic<bool> finalized{false};

// The process-wide lock, created on first use; none after shut-down.
TWexkitIntfCriticalSection* GlobalLock() {
  TWexkitIntfCriticalSection* lock = globalLock.load();
  if (lock || finalized) return lock;
  auto fresh = std::make_unique<TWexkitIntfCriticalSection>();
  TWexkitIntfCriticalSection* expected = nullptr;
  // On success the global pointer owns the lock, and FinalizeWexkitSysUtils deletes it.
  if (globalLock.compare_exchange_strong(expected, fresh.get())) return fresh.release();
  return expected;  // another thread published its lock first; ours is freed
}

// Keeps the pointer it locked, so the destructor leaves that same lock; with none it does nothing.
class LockScope {
 public:
  LockScope() : lock_(GlobalLock()) {
    if (lock_) lock_->AddRef();
  }
  ~LockScope() {
    if (lock_) lock_->Release();
  }
  LockScope(const LockScope&) = delete;
  LockScope& operator=(const LockScope&) = delete;

 private:
  TWexkitIntfCriticalSection* lock_;
};

const wchar_t* W(const fw::UnicodeString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

bool SameName(const fw::UnicodeString& a, const fw::UnicodeString& b) {
  return a.size() == b.size() && CompareStringOrdinal(W(a), static_cast<int>(a.size()), W(b),
                                                      static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The running Windows, asked once.
TWexkitWindowsVersion RunningWindowsVersion() {
  static const TWexkitWindowsVersion version = WindowsVersionCode();
  return version;
}

}  // namespace

void CheckSharedMemName(const fw::UnicodeString& name, TWexkitWindowsVersion version) {
  // Relies on the order of the enum. wvUnknown sorts below wv95, so an unrecognised Windows skips
  // the name check.
  const bool before2000 = version >= wv95 && version < wv2000;
  if (before2000 && (name.empty() || name.find(u'\\') != fw::UnicodeString::npos))
    throw ESharedMemError(u"Invalid MMF name \"%s\"", {name});
}

fw::Cardinal SharedMemProtection(fw::Cardinal desiredAccess, TWexkitWindowsVersion version) {
  const bool win9x = version >= wv95 && version <= wvMe;
  return win9x && desiredAccess == FILE_MAP_COPY ? PAGE_WRITECOPY : PAGE_READWRITE;
}

fw::Int32 SharedGetMem(void*& address, const fw::UnicodeString& name, fw::Cardinal size, fw::Cardinal desiredAccess) {
  address = nullptr;
  LockScope lock;
  CheckSharedMemName(name, RunningWindowsVersion());

  for (TMMFHandleListItem* item = mmfList; item; item = item->Next) {
    // A block found here keeps its first view: size and desiredAccess of the later call are not
    // looked at.
    if (SameName(item->Name, name)) {
      ++item->References;
      address = item->Memory;
      return SharedMemAlreadyExists;
    }
  }

  fw::Int32 result = SharedMemAlreadyExists;
  HANDLE handle = OpenFileMappingW(desiredAccess, FALSE, W(name));
  if (!handle) {
    // Size 0 is allowed only for opening a block that exists.
    if (size == 0) throw ESharedMemError(u"The MMF named \"%s\" cannot be created empty", {name});
    handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                SharedMemProtection(desiredAccess, RunningWindowsVersion()), 0, size, W(name));
    // Another process may create the name between the open and this call; the system then returns
    // its block and sets this error.
    if (GetLastError() == ERROR_ALREADY_EXISTS)
      result = SharedMemAlreadyExists;
    else if (!handle)
      fw::RaiseLastOSError();
    else
      result = 0;
  }

  // Size 0 maps the whole of an opened block.
  void* view = MapViewOfFile(handle, desiredAccess, 0, 0, size);
  if (!view) {
    // Saved first, since closing the handle may change the last error.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    fw::RaiseLastOSError(error);
  }
  mmfList = new TMMFHandleListItem{mmfList, view, handle, name, 1};
  address = view;
  return result;
}

bool SharedCloseMem(void*& address) {
  if (!address) return true;
  LockScope lock;
  // Walks the links rather than the items, so that unlinking the head works like unlinking any
  // other entry.
  for (TMMFHandleListItem** link = &mmfList; *link; link = &(*link)->Next) {
    TMMFHandleListItem* item = *link;
    if (item->Memory != address) continue;
    if (item->References < 2) {
      UnmapViewOfFile(item->Memory);
      CloseHandle(item->Handle);
      *link = item->Next;
      delete item;
    } else {
      --item->References;
    }
    address = nullptr;
    return true;
  }
  return false;
}

void InitializeWexkitSysUtils() { finalized = false; }

void FinalizeWexkitSysUtils() {
  // Set before the lock is taken away, so that a later GlobalLock call does not create a new one.
  finalized = true;
  delete globalLock.exchange(nullptr);
}

}  // namespace wexkit
