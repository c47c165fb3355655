/*
 * Supplies the Windows meeting point for a process's modules: a named mutex and a small named
 * memory block holding one pointer. Both names end in the process id, so modules of one process
 * meet and other processes stay apart. The block has to be opened before an address is read or
 * written.
 */
#include "utility/WexkitUnitVersioning.h"

#include <cstring>

#include "framework/vcl/Win.h"
#include "utility/WexkitSynch.h"
#include "utility/WexkitSysUtils.h"

namespace wexkit {

namespace {

// For process id 1234 the mutex becomes "MutexZUD_UnitVersioning_1234".
fw::UnicodeString WithProcessId(const char16_t* prefix) {
  return fw::UnicodeString(prefix) + fw::Format(u"%u", {static_cast<unsigned>(GetCurrentProcessId())});
}

class WindowsShare : public TUnitVersioningShare {
 public:
  WindowsShare() : mutex_(nullptr, false, WithProcessId(u"MutexZUD_UnitVersioning_")) {}
  void Lock() override { mutex_.WaitFor(WexkitInfinite); }
  void Unlock() override { mutex_.Release(); }
  bool OpenBlock() override {
    // One address, as wide as an address is in this build.
    SharedGetMem(block_, WithProcessId(u"ShmZUD_UnitVersioning_"), sizeof(void*), FILE_MAP_ALL_ACCESS);
    return block_ != nullptr;
  }
  void* ReadAddress() override {
    void* address;
    std::memcpy(&address, block_, sizeof address);
    return address;
  }
  void WriteAddress(void* address) override { std::memcpy(block_, &address, sizeof address); }
  void CloseBlock() override { SharedCloseMem(block_); }

 private:
  TWexkitMutex mutex_;
  void* block_ = nullptr;
};

}  // namespace

std::unique_ptr<TUnitVersioningShare> NewUnitVersioningShare() { return std::make_unique<WindowsShare>(); }

// The function's own address tells Windows which module to look for, so a DLL gets its own handle,
// not the program's. The reference count is left unchanged, so nothing has to be released.
TModuleInstance ThisModuleInstance() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModuleInstance), &module);
  return module;
}

}  // namespace wexkit
