// Named shared-memory blocks (file mappings backed by the paging file) with per-process
// reference counting under one process-wide lock. Windows only.
#pragma once

#include "utility/WexkitBase.h"
#include "utility/WexkitSysInfo.h"

namespace wexkit {

class ESharedMemError : public EWexkitError {
 public:
  using EWexkitError::EWexkitError;
};

// Result of SharedGetMem for a block this process opened rather than created.
inline constexpr fw::Int32 SharedMemAlreadyExists = 183;

// Opens, or creates with size bytes, the block named name, mapped with desiredAccess
// (FILE_MAP_* bits); address gets its view. Answers 0 for a block this call created, 183
// (ERROR_ALREADY_EXISTS) otherwise. A second call for the same name (compared without
// regard to case) within the process answers the same address and counts a reference.
// A new name with size 0 raises ESharedMemError "The MMF named "<name>" cannot be
// created empty"; failures of the system raise the framework's EOSError.
fw::Int32 SharedGetMem(void*& address, const fw::UnicodeString& name, fw::Cardinal size, fw::Cardinal desiredAccess);
// The name check SharedGetMem makes on the running Windows: before Windows 2000 a
// mapping name may be neither empty nor hold a backslash (the kernel object name spaces
// came with 2000), and such a name raises ESharedMemError "Invalid MMF name "<name>"".
// Later versions take every name.
void CheckSharedMemName(const fw::UnicodeString& name, TWexkitWindowsVersion version);
// The page protection a new block is made with on that Windows: copy-on-write for a view
// asked with FILE_MAP_COPY on the 9x family (it maps the paging file no other way),
// read-write otherwise.
fw::Cardinal SharedMemProtection(fw::Cardinal desiredAccess, TWexkitWindowsVersion version);
// Drops one reference of the block mapped at address, unmapping it with the last one;
// address becomes none. A null address answers true, an unknown one false.
bool SharedCloseMem(void*& address);

// Unit start-up and shut-down. After shut-down the operations run without the lock.
void InitializeWexkitSysUtils();
void FinalizeWexkitSysUtils();

}  // namespace wexkit
