// The engine's streams: an abstract stream with block-wise copying and progress, a memory
// stream over engine memory, a file stream over an OS file handle, and a temporary stream
// that starts in memory and moves to a self-deleting temporary file when it grows past a
// limit; plus the verifying stream routines that turn short reads, short writes and failed
// positioning into engine errors with the caller's native code.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "dbengine/core/CrvException.h"
#include "framework/os/Os.h"
#include "framework/rtl/FileStreams.h"
#include "framework/rtl/Streams.h"

namespace crv {

using fw::Int64;
using fw::TSeekOrigin;
using fw::TStream;
using fw::Word;

// Process-wide defaults: the bytes moved per step by the copy operations of the abstract,
// file and temporary streams, and the size up to which a temporary stream stays in memory.
extern Int32 DefaultStreamCopyBlockSize;
extern Int32 DefaultFileStreamCopyBlockSize;
extern Int32 DefaultTemporaryStreamCopyBlockSize;
extern Int32 DefaultTemporaryStreamMemoryLimit;

// An engine memory block (CrvMemory) owned by a scope: freed when the scope ends, on every
// path. An overrun found while freeing is not raised from the destructor.
class TCrvScopedMem {
 public:
  explicit TCrvScopedMem(Int64 size, bool zeroed = false);
  ~TCrvScopedMem();
  TCrvScopedMem(const TCrvScopedMem&) = delete;
  TCrvScopedMem& operator=(const TCrvScopedMem&) = delete;
  fw::Byte* Get() const { return static_cast<fw::Byte*>(p_); }

 private:
  void* p_;
};

class TCrvStream;
// Progress of a copy: percent done, 0 at the start and 100 at the end.
using TCrvStreamProgressEvent = std::function<void(TCrvStream* sender, double percentDone)>;

// Base of the engine's streams.
class TCrvStream : public TStream {
 public:
  TCrvStream();
  TCrvStream(const TCrvStream&) = delete;
  TCrvStream& operator=(const TCrvStream&) = delete;

  // The stream's own lock, for callers that share a stream between threads.
  virtual void Lock();
  virtual void Unlock();

  // Copies the whole stream to dest at dest's position; both positions are restored.
  // 10418 for a copy block size of 0; short reads 10146, short writes 10147.
  void SaveToStream(TStream& dest);
  // Replaces the content by count bytes of source from offset; both positions are restored.
  // 10419 for a copy block size of 0; short reads 10148, short writes 10149.
  void LoadFromStreamRange(TStream& source, Int64 count, Int64 offset);
  // The whole of source.
  void LoadFromStream(TStream& source);

  Int32 CopyBlockSize;
  TCrvStreamProgressEvent OnProgress;
  // Set by the data-set layer's BLOB stream when it is written.
  bool Modified = false;

 private:
  void Progress(double percentDone);
  std::recursive_mutex lock_;
};

// A stream over one block of engine memory that grows on write; 32-bit sizes.
class TCrvMemoryStream : public TCrvStream {
 public:
  // Adopts block (an engine memory block, which the stream then owns; its size is the
  // stream's size), or else allocates initialCapacity bytes when that is positive.
  explicit TCrvMemoryStream(void* block = nullptr, Int32 initialCapacity = 0);
  ~TCrvMemoryStream() override;

  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 GetSize() override { return size_; }
  // 0 or less frees the block. Growing past the capacity doubles it beyond the new size;
  // the capacity never shrinks while the size is positive. Bytes gained are zero.
  void SetSize(Int64 newSize) override;

  void* Memory() const { return memory_; }
  Int32 Capacity() const { return capacity_; }

 private:
  fw::Byte* memory_ = nullptr;
  Int32 size_ = 0;
  Int32 capacity_ = 0;
  Int32 position_ = 0;
};

// The open mode that creates a file anew: read and write, no sharing.
inline constexpr Word kCrvFileCreateMode = 0xFFFF;

// A stream over a file handle at 64-bit positions.
class TCrvFileStream : public TCrvStream {
 public:
  // mode kCrvFileCreateMode creates the file anew (temporary: with the temporary attribute,
  // deleted when closed), 10104 on failure; any other mode opens the existing file with the
  // framework's open modes (fmOpenRead, fmShareDenyNone ...), 10105 on failure.
  TCrvFileStream(const UnicodeString& fileName, bool temporary, Word mode);
  ~TCrvFileStream() override;

  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 GetSize() override;
  // Ends the file at newSize (an OS failure raises EOSError); a position beyond it moves to it.
  void SetSize(Int64 newSize) override;

  const UnicodeString& FileName() const { return fileName_; }
  Word Mode() const { return mode_; }
  bool Temporary() const { return temporary_; }

 private:
  std::unique_ptr<fw::THandleStream> file_;
  bool ownsHandle_ = false;
  UnicodeString fileName_;
  Word mode_;
  bool temporary_;
};

// Starts in memory; the first write that would take it past the memory limit moves its
// content to a temporary file (deleted when the stream is freed), where it stays.
class TCrvTemporaryStream : public TCrvStream {
 public:
  // keepInMemory: never move to a file, whatever the size.
  explicit TCrvTemporaryStream(bool keepInMemory = false);
  ~TCrvTemporaryStream() override;

  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 GetSize() override;
  void SetSize(Int64 newSize) override;

  bool InMemory() const { return memoryStream_ != nullptr; }
  bool KeepInMemory() const { return keepInMemory_; }
  const UnicodeString& TemporaryFileName() const { return fileName_; }
  Int32 MemoryLimit;

 private:
  TStream& Current() const;
  void MoveToFile();

  std::unique_ptr<TCrvMemoryStream> memoryStream_;
  std::unique_ptr<TCrvFileStream> fileStream_;
  UnicodeString fileName_;
  bool keepInMemory_;
};

// Writes count bytes; fewer raise nativeCode "Cannot write to stream. Position = %d,
// Stream size = %d, Block size = %d, Bytes Write = %d".
void StreamWriteBuffer(const void* buffer, Int64 count, TStream& stream, Int32 nativeCode);
// Reads count bytes; fewer raise nativeCode "Cannot read from stream. Position = %d,
// Stream size = %d, Block size = %d, Bytes Read = %d".
void StreamReadBuffer(void* buffer, Int64 count, TStream& stream, Int32 nativeCode);
// Positions the stream; when it does not get there, raises nativeCode "Cannot set stream
// position to %d. Position = %d, Size = %d".
void StreamSetPosition(TStream& stream, Int32 nativeCode, Int64 position);

// A new empty file with the prefix "Crv" in the system's temporary folder; its name.
UnicodeString GetTemporaryFileName();

}  // namespace crv
