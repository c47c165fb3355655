/*
 * Implements streams over a managed memory block, over a file, and over memory that gives way to a
 * file, with block-wise copying between streams and helpers that raise on a short transfer.
 * Copying goes through the general read, write and position calls, so it works the same for each
 * kind. A temporary stream forwards to the one backing stream it holds and changes from memory to
 * file at most once, in Write. Copies put both positions back at their end; an error raised midway
 * skips that step.
 */
#include "dbengine/core/CrvStreams.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/CrvMemory.h"

namespace crv {

// These defaults are copied into a stream when it is constructed, so changing one affects only
// streams made afterwards.
Int32 DefaultStreamCopyBlockSize = 102400;
Int32 DefaultFileStreamCopyBlockSize = 102400;
Int32 DefaultTemporaryStreamCopyBlockSize = 102400;
Int32 DefaultTemporaryStreamMemoryLimit = 1048576;

namespace {

constexpr char16_t kReadError[] =
    u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
constexpr char16_t kWriteError[] =
    u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
constexpr char16_t kBlockSizeError[] = u"Stream block size = 0 is not allowed";

// The largest block the memory manager can record.
constexpr Int64 kMaxMemoryBlock = INT32_MAX - TCrvMemoryManager::kHeaderSize - TCrvMemoryManager::kTrailerSize;

}  // namespace

// ---- TCrvScopedMem --------------------------------------------------------------------

TCrvScopedMem::TCrvScopedMem(Int64 size, bool zeroed)
    : p_(zeroed ? MemoryManager.AllocMem(size) : MemoryManager.GetMem(size)) {}

TCrvScopedMem::~TCrvScopedMem() {
  // An exception leaving a destructor would end the program, so a failure to free is swallowed.
  try {
    MemoryManager.FreeAndNillMem(p_);
  } catch (...) {
  }
}

// ---- TCrvStream -----------------------------------------------------------------------

TCrvStream::TCrvStream() : CopyBlockSize(DefaultStreamCopyBlockSize) {}

void TCrvStream::Lock() { lock_.lock(); }
void TCrvStream::Unlock() { lock_.unlock(); }

void TCrvStream::Progress(double percentDone) {
  if (OnProgress) OnProgress(this, percentDone);
}

// Copies the whole stream, whatever its position, to dest's current position. With blocks of
// 102400, 250000 bytes go as 102400, 102400 and 45200; an empty stream copies nothing and just
// reports 0 and 100 percent.
void TCrvStream::SaveToStream(TStream& dest) {
  // With a block size of 0 each round would copy nothing and the loop would not end.
  if (CopyBlockSize <= 0) throw ECrvException(10418, kBlockSizeError);
  const Int64 destPosition = dest.GetPosition();
  const Int64 ownPosition = GetPosition();
  SetPosition(0);
  Progress(0);
  const Int64 size = GetSize();
  TCrvScopedMem buffer(CopyBlockSize);
  Int64 copied = 0;
  while (copied < size) {
    const Int64 n = std::min<Int64>(CopyBlockSize, size - copied);
    const Int64 readAt = GetPosition();
    const Int64 got = Read(buffer.Get(), n);
    if (got != n) throw ECrvException(10146, kReadError, {readAt, size, n, got});
    const Int64 writeAt = dest.GetPosition();
    const Int64 put = dest.Write(buffer.Get(), n);
    if (put != n) throw ECrvException(10147, kWriteError, {writeAt, dest.GetSize(), n, put});
    copied += n;
    Progress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
  }
  SetPosition(ownPosition);
  // dest is left at the start of the copied data, not behind it; a caller that wants to write on
  // after the copy has to move it.
  dest.SetPosition(destPosition);
  Progress(100);
}

// Replaces the content with count bytes of source from offset. The old content is dropped before
// the first read, so a range that reaches past the source's end raises 10148 with the old content
// already gone.
void TCrvStream::LoadFromStreamRange(TStream& source, Int64 count, Int64 offset) {
  if (CopyBlockSize <= 0) throw ECrvException(10419, kBlockSizeError);
  const Int64 ownPosition = GetPosition();
  const Int64 sourcePosition = source.GetPosition();
  source.SetPosition(offset);
  SetSize(0);
  SetPosition(0);
  Progress(0);
  TCrvScopedMem buffer(CopyBlockSize);
  const Int64 end = offset + count;
  for (Int64 readAt = source.GetPosition(); readAt < end; readAt = source.GetPosition()) {
    const Int64 n = std::min<Int64>(CopyBlockSize, end - readAt);
    const Int64 got = source.Read(buffer.Get(), n);
    if (got != n) throw ECrvException(10148, kReadError, {readAt, source.GetSize(), n, got});
    const Int64 writeAt = GetPosition();
    const Int64 put = Write(buffer.Get(), n);
    if (put != n) throw ECrvException(10149, kWriteError, {writeAt, GetSize(), n, put});
    const Int64 sourceSize = source.GetSize();
    // Progress is measured against the whole source, not the range: the first 500 bytes of a
    // 1000-byte source climb to 50 percent and then jump to 100.
    Progress(sourceSize > 0 ? static_cast<double>(source.GetPosition()) / static_cast<double>(sourceSize) * 100.0 : 100.0);
  }
  SetPosition(ownPosition);
  source.SetPosition(sourcePosition);
  Progress(100);
}

void TCrvStream::LoadFromStream(TStream& source) { LoadFromStreamRange(source, source.GetSize(), 0); }

// ---- TCrvMemoryStream -----------------------------------------------------------------

TCrvMemoryStream::TCrvMemoryStream(void* block, Int32 initialCapacity) {
  // The stream takes the block over and frees it in its destructor, so the block must come from
  // MemoryManager, which is also asked for its size. An initial capacity only reserves room; the
  // stream still starts empty.
  if (block != nullptr) {
    const Int64 size = MemoryManager.GetMemSize(block);
    memory_ = static_cast<fw::Byte*>(block);
    size_ = capacity_ = static_cast<Int32>(size);
  } else if (initialCapacity > 0) {
    memory_ = static_cast<fw::Byte*>(MemoryManager.GetMem(initialCapacity));
    capacity_ = initialCapacity;
  }
}

TCrvMemoryStream::~TCrvMemoryStream() {
  if (memory_ != nullptr) {
    try {
      MemoryManager.FreeAndNil(memory_);
    } catch (...) {
    }
  }
}

// Shrinking keeps the block and its capacity; only a size of 0 or less frees it. The first block
// has exactly the size asked for, and later growth takes double: going from capacity 100 to size
// 150 allocates 300.
void TCrvMemoryStream::SetSize(Int64 newSize) {
  if (newSize <= 0) {
    if (memory_ != nullptr) MemoryManager.FreeAndNil(memory_);
    size_ = capacity_ = 0;
  } else if (memory_ == nullptr) {
    memory_ = static_cast<fw::Byte*>(MemoryManager.AllocMem(newSize));
    size_ = capacity_ = static_cast<Int32>(newSize);
  } else {
    const Int32 oldSize = size_;
    if (newSize > capacity_) {
      // Twice the size, so that a run of appends reallocates only now and then.
      const Int64 capacity = std::max(newSize, std::min(2 * newSize, kMaxMemoryBlock));
      MemoryManager.Realloc(memory_, capacity, false);
      capacity_ = static_cast<Int32>(capacity);
    }
    size_ = static_cast<Int32>(newSize);
    // What the block holds beyond the old size is stale (or uninitialised): the stream
    // gains zero bytes.
    if (size_ > oldSize) std::memset(memory_ + oldSize, 0, static_cast<std::size_t>(size_ - oldSize));
  }
  if (position_ > size_) position_ = size_;
}

Int64 TCrvMemoryStream::Read(void* buffer, Int64 count) {
  // At or past the end nothing is read, and a read across the end is cut short: 5 bytes asked at
  // position 8 of 10 give 2.
  if (position_ < 0 || position_ >= size_ || count < 1) return 0;
  const Int64 n = std::min<Int64>(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<std::size_t>(n));
  position_ += static_cast<Int32>(n);
  return n;
}

Int64 TCrvMemoryStream::Write(const void* buffer, Int64 count) {
  if (position_ < 0 || count < 1) return 0;
  // Writing past the end first grows the stream, and SetSize zeroes the gap: at position 500 of a
  // 100-byte stream, writing 10 bytes gives size 510 with zeros in bytes 100 to 499.
  if (position_ + count > size_) SetSize(position_ + count);
  std::memcpy(memory_ + position_, buffer, static_cast<std::size_t>(count));
  position_ += static_cast<Int32>(count);
  return count;
}

Int64 TCrvMemoryStream::Seek(Int64 offset, TSeekOrigin origin) {
  // An offset from the beginning is the target itself; from the end, -4 in a 10-byte stream gives
  // 6. A target past the end is kept, and the stream grows only when something is written there.
  Int64 target = offset;
  if (origin == TSeekOrigin::soCurrent) target += position_;
  if (origin == TSeekOrigin::soEnd) target += size_;
  // Positions outside 32 bits cannot be kept; reads and writes refuse negative ones.
  position_ = static_cast<Int32>(std::clamp<Int64>(target, INT32_MIN, INT32_MAX));
  return position_;
}

// ---- TCrvFileStream -------------------------------------------------------------------

TCrvFileStream::TCrvFileStream(const UnicodeString& fileName, bool temporary, Word mode)
    : fileName_(fileName), mode_(mode), temporary_(temporary) {
  CopyBlockSize = DefaultFileStreamCopyBlockSize;
  if (mode == kCrvFileCreateMode) {
    // CreateAlways replaces a file that already has this name. A temporary file is deleted by the
    // system when its handle closes.
    const fw::os::FileHandle handle =
        fw::os::FileCreate(fileName, fw::os::kGenericRead | fw::os::kGenericWrite, 0, fw::os::Disposition::CreateAlways,
                           temporary ? fw::os::kAttrTemporary | fw::os::kFlagDeleteOnClose : fw::os::kAttrNormal);
    if (handle == fw::os::kInvalidFile) throw ECrvException(10104, u"Cannot create file. FileName = %s", {fileName});
    file_ = std::make_unique<fw::THandleStream>(handle);
    // THandleStream does not close the handle it is given, so the destructor must; a TFileStream
    // closes its own.
    ownsHandle_ = true;
  } else {
    try {
      file_ = std::make_unique<fw::TFileStream>(fileName, mode);
    } catch (const fw::EStreamError&) {
      throw ECrvException(10105, u"Cannot open file. FileName = %s, Mode = %d", {fileName, static_cast<int>(mode)});
    }
  }
}

TCrvFileStream::~TCrvFileStream() {
  if (ownsHandle_ && file_->Handle() != fw::os::kInvalidFile) fw::os::FileClose(file_->Handle());
}

Int64 TCrvFileStream::Read(void* buffer, Int64 count) { return count > 0 ? file_->Read(buffer, count) : 0; }
Int64 TCrvFileStream::Write(const void* buffer, Int64 count) { return count > 0 ? file_->Write(buffer, count) : 0; }
Int64 TCrvFileStream::Seek(Int64 offset, TSeekOrigin origin) { return file_->Seek(offset, origin); }
Int64 TCrvFileStream::GetSize() { return file_->GetSize(); }

void TCrvFileStream::SetSize(Int64 newSize) {
  // The position is noted before the length changes and set again afterwards, or moved to the new
  // end when that lies before it: at 500, a cut to 200 leaves it at 200.
  const Int64 position = Seek(0, TSeekOrigin::soCurrent);
  if (!fw::os::FileSetSize(file_->Handle(), newSize)) fw::RaiseLastOSError();
  Seek(newSize < position ? newSize : position, TSeekOrigin::soBeginning);
}

// ---- TCrvTemporaryStream --------------------------------------------------------------

TCrvTemporaryStream::TCrvTemporaryStream(bool keepInMemory)
    : MemoryLimit(DefaultTemporaryStreamMemoryLimit),
      memoryStream_(std::make_unique<TCrvMemoryStream>()),
      keepInMemory_(keepInMemory) {
  CopyBlockSize = DefaultTemporaryStreamCopyBlockSize;
}

TCrvTemporaryStream::~TCrvTemporaryStream() = default;

// Exactly one of the two backing streams exists: the memory stream from construction, the file
// stream once MoveToFile has run.
TStream& TCrvTemporaryStream::Current() const {
  if (memoryStream_) return *memoryStream_;
  return *fileStream_;
}

void TCrvTemporaryStream::MoveToFile() {
  const UnicodeString name = GetTemporaryFileName();
  std::unique_ptr<TCrvFileStream> file;
  try {
    file = std::make_unique<TCrvFileStream>(name, true, kCrvFileCreateMode);
  } catch (...) {
    // Delete-on-close works only once the file has been opened, so after a failed creation
    // whatever stands under the name is removed here.
    if (!name.empty()) fw::os::DeleteFile(name);
    throw;
  }
  // The file is filled before the memory stream is let go, so a failed copy leaves this stream in
  // memory with its content.
  file->LoadFromStream(*memoryStream_);
  // LoadFromStream leaves the new file at position 0 and the memory stream where it was; without
  // this line the pending write would land at the start.
  file->SetPosition(memoryStream_->GetPosition());
  memoryStream_.reset();
  fileStream_ = std::move(file);
  fileName_ = name;
}

Int64 TCrvTemporaryStream::Write(const void* buffer, Int64 count) {
  // The test adds count to the size, not to the position, so overwriting counts as growth: 100000
  // bytes written inside a stream of 1000000 exceed the limit of 1048576 and move it to a file. A
  // total equal to the limit stays in memory.
  if (memoryStream_ && !keepInMemory_ && memoryStream_->GetSize() + count > MemoryLimit) MoveToFile();
  return Current().Write(buffer, count);
}

Int64 TCrvTemporaryStream::Read(void* buffer, Int64 count) { return Current().Read(buffer, count); }
Int64 TCrvTemporaryStream::Seek(Int64 offset, TSeekOrigin origin) { return Current().Seek(offset, origin); }
Int64 TCrvTemporaryStream::GetSize() { return Current().GetSize(); }
// Growing by SetSize does not check the limit; a stream enlarged past it stays in memory until the
// next Write.
void TCrvTemporaryStream::SetSize(Int64 newSize) { Current().SetSize(newSize); }

// ---- Stream routines ------------------------------------------------------------------

void StreamWriteBuffer(const void* buffer, Int64 count, TStream& stream, Int32 nativeCode) {
  const Int64 position = stream.GetPosition();
  const Int64 written = stream.Write(buffer, count);
  if (written < count) throw ECrvException(nativeCode, kWriteError, {position, stream.GetSize(), count, written});
}

void StreamReadBuffer(void* buffer, Int64 count, TStream& stream, Int32 nativeCode) {
  // Taken before the read so that the message tells where the read began; by the time it raises,
  // the bytes that did arrive are in the buffer and the position has moved.
  const Int64 position = stream.GetPosition();
  const Int64 read = stream.Read(buffer, count);
  if (read < count) throw ECrvException(nativeCode, kReadError, {position, stream.GetSize(), count, read});
}

void StreamSetPosition(TStream& stream, Int32 nativeCode, Int64 position) {
  const Int64 before = stream.GetPosition();
  stream.SetPosition(position);
  // The position is read back because a stream may settle elsewhere without raising: a memory
  // stream asked for 3000000000 stops at 2147483647.
  if (stream.GetPosition() != position) {
    throw ECrvException(nativeCode, u"Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, before, stream.GetSize()});
  }
}

UnicodeString GetTemporaryFileName() { return fw::os::CreateUniqueTempFile(fw::os::GetTempFolder(), u"Crv"); }

}  // namespace crv
