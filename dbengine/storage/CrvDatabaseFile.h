// The one operating-system handle through which the disk engine reads and writes a
// database file: create and open with access and share modes, positioned reads and writes
// at 64-bit offsets, size, flush, single-byte locks that other processes see, and the
// search for a database that lies inside a larger file. A failed call is retried once
// after a reconnect attempt, so that a database on a network share survives a short loss
// of the connection.
//
// The object has no lock of its own: every call comes under the owning database data's
// critical section.
#pragma once

#include <cstdint>

#include "framework/os/Os.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/Types.h"

namespace crv {

using fw::Byte;
using fw::Cardinal;
using fw::Int32;
using fw::Int64;
using fw::UnicodeString;

// The engine's design mode: set for good when a database or data-set component is made
// inside a form designer. While it is set the disk engine keeps database files closed
// between operations, unlocking never fails and the header is checked for external
// changes before it is written.
bool GetCrvDesignMode();
void SetCrvDesignMode(bool on);

// Sequential-scan hint plus normal attributes.
inline constexpr Cardinal kCrvDatabaseFileFlags = 0x08000080u;

// Access modes.
inline constexpr Byte kCrvAccessRead = 0;
inline constexpr Byte kCrvAccessReadWrite = 1;
// Share modes.
inline constexpr Byte kCrvShareExclusive = 0;
inline constexpr Byte kCrvShareReadWrite = 1;
inline constexpr Byte kCrvShareRead = 2;

// The signature a database file starts with, and the size of the main header that
// follows it (what FindDatabaseOffset looks for).
inline constexpr char kCrvDatabaseSignature[] = "CORVASTADATABASE";
inline constexpr Int32 kCrvDatabaseSignatureSize = 16;
inline constexpr Int32 kCrvMainHeaderSize = 76;

class TCrvDatabaseFile : public fw::TObject {
 public:
  TCrvDatabaseFile();
  // Closes the file when it is open.
  ~TCrvDatabaseFile() override;
  TCrvDatabaseFile(const TCrvDatabaseFile&) = delete;
  TCrvDatabaseFile& operator=(const TCrvDatabaseFile&) = delete;

  // Creates the file read-write and exclusive, replacing an existing one (a read-only
  // one too). 30374 for a blank name, 30361 when creation fails, 30377 when open.
  void CreateFile(const UnicodeString& name);
  // Opens the existing file. 30366 / 30367 for an unknown access / share mode, 30364
  // when opening fails, 30377 when open.
  void OpenFile(const UnicodeString& name, Byte accessMode, Byte shareMode);
  // 30365 when the system refuses to close (the object then stays open).
  void CloseFile();
  // Design mode: opens the file with the stored name and modes on the first of nested
  // calls; ReleaseHandle closes it at the last.
  void AcquireHandle();
  void ReleaseHandle();

  // Every operation below raises 30376 on a closed file.
  bool Seek(Int64 position);
  // 30372 (or the caller's code) "Cannot Set File Position to %d..." when Seek fails.
  void SeekChecked(Int32 nativeCode, Int64 position);
  void SetPosition(Int64 position);
  Int64 GetPosition();  // 30373
  Int64 GetSize();      // 30371
  // The size as this handle last saw or made it (asked of the system once, then kept up
  // with its own writes and size changes): for a caller that knows no other handle
  // changes the file. Asked again after a failed write or size change and after a reopen.
  Int64 KnownSize();
  void SetSize(Int64 size);  // 30370; truncates or extends
  // Positioned read without raising: false when the system call failed. A read that
  // ends at the end of the file is no failure; bytesRead tells how many came.
  bool ReadBuffer(void* buffer, Int64 position, Int32 count, Int32* bytesRead = nullptr);
  // Positioned read that raises "Cannot Read from file..." with the caller's code;
  // returns the bytes read (fewer at the end of the file).
  Int32 ReadBufferChecked(void* buffer, Int32 nativeCode, Int64 position, Int32 count);
  // Positioned write of all count bytes; "Cannot Write to file..." with the caller's
  // code when it fails (a short write is a failure).
  void WriteBuffer(const void* buffer, Int32 nativeCode, Int64 position, Int32 count);
  void FlushFileBuffers();  // 30379

  // Single-byte (or range) locks: non-blocking, exclusive, conflicting with every other
  // handle and with this one. False for a conflict; after a connection or access error
  // locking is off for this handle and every call reports success.
  bool LockByte(Int32 count, Int64 position);
  bool UnlockByte(Int32 count, Int64 position);
  bool IsByteLocked(Int64 position);
  bool IsRegionLocked(Int32 count, Int64 position);

  // Searches the file for the database signature followed by the main header size;
  // offset receives its position. The file position is left where it was.
  bool FindDatabaseOffset(Int64& offset);

  void CheckOpened(const char16_t* operation) const;
  void CheckClosed(const char16_t* operation) const;

  UnicodeString FileName;
  Byte AccessMode = kCrvAccessReadWrite;
  Byte ShareMode = kCrvShareExclusive;
  Cardinal FlagsAndAttributes = kCrvDatabaseFileFlags;
  fw::os::FileHandle Handle = fw::os::kInvalidFile;
  bool IsOpen = false;
  Int32 UseCount = 0;
  bool LockingUnavailable = false;

 protected:
  // The system calls, one place each, so that a test can put a failing or stopping
  // layer beneath the engine. They report failure as the platform does (invalid handle,
  // -1 or false with the last OS error set).
  virtual fw::os::FileHandle OsOpen(const UnicodeString& name, Cardinal access, Cardinal share,
                                    fw::os::Disposition disposition);
  virtual bool OsClose(fw::os::FileHandle h);
  virtual Int64 OsReadAt(fw::os::FileHandle h, Int64 position, void* buffer, Int32 count);
  virtual Int64 OsWriteAt(fw::os::FileHandle h, Int64 position, const void* buffer, Int32 count);
  virtual Int64 OsSeek(fw::os::FileHandle h, Int64 position, int origin);
  virtual Int64 OsGetSize(fw::os::FileHandle h);
  virtual bool OsSetSize(fw::os::FileHandle h, Int64 size);
  virtual bool OsFlush(fw::os::FileHandle h);
  virtual bool OsLock(fw::os::FileHandle h, Int64 position, Int32 count);
  virtual bool OsUnlock(fw::os::FileHandle h, Int64 position, Int32 count);
  // The pause between reopen attempts (1000 ms).
  virtual void OsSleep(Cardinal milliseconds);

 private:
  // True when the handle answers, else after reopening the file (up to three attempts).
  bool Reconnect();
  void Open(const UnicodeString& name, Byte accessMode, Byte shareMode);
  bool IsConnectionError(Cardinal code) const;
  bool LockOrUnlock(bool lock, Int32 count, Int64 position);
  Int64 SizeForMessage();
  Int64 PositionForMessage();

  // -1 while not known.
  Int64 knownSize_ = -1;
};

}  // namespace crv
