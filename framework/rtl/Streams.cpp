/*
 * Builds exact transfers, copying and size queries on a stream's own Read, Write and Seek. The
 * memory streams hold a block, a size and a position; reads and writes advance the position, and a
 * seek may leave it outside the data. The growable stream also has a capacity, which stays at or
 * above the size, and its writes take new room in steps of 8192 bytes.
 */
#include "framework/rtl/Streams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fw {

TStream::~TStream() = default;

Int64 TStream::GetSize() {
  Int64 pos = Seek(0, TSeekOrigin::soCurrent);
  Int64 size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(Int64) {}

void TStream::ReadBuffer(void* buffer, Int64 count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(u"Stream read error");
}

// A short write raises, but the bytes already taken stay written.
void TStream::WriteBuffer(const void* buffer, Int64 count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(u"Stream write error");
}

Int64 TStream::CopyFrom(TStream& source, Int64 count) {
  if (count <= 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  const Int64 total = count;
  // The extra byte keeps the buffer from being empty. A count of 100000 gives 61441 bytes, so the
  // loop moves 61441 and then 38559.
  std::vector<Byte> buf(static_cast<size_t>(std::min<Int64>(count, 0xF000)) + 1);
  while (count > 0) {
    Int64 n = std::min<Int64>(count, static_cast<Int64>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

Int64 TCustomMemoryStream::Read(void* buffer, Int64 count) {
  if (position_ < 0 || count <= 0) return 0;
  Int64 n = std::min(count, size_ - position_);
  if (n <= 0) return 0;
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

// The result is not clamped: Read and Write return 0 at a negative position, and past the end Read
// returns 0 while Write fills the gap with zeros.
Int64 TCustomMemoryStream::Seek(Int64 offset, TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::soBeginning: position_ = offset; break;
    case TSeekOrigin::soCurrent: position_ += offset; break;
    case TSeekOrigin::soEnd: position_ = size_ + offset; break;
  }
  return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  if (size_ > 0) stream.WriteBuffer(memory_, size_);
}

TMemoryStream::~TMemoryStream() { std::free(memory_); }

void TMemoryStream::SetCapacity(Int64 newCapacity) {
  if (newCapacity == capacity_) return;
  // The stream never reaches past its memory: a smaller capacity cuts it.
  if (newCapacity < size_) size_ = newCapacity < 0 ? 0 : newCapacity;
  if (newCapacity <= 0) {
    std::free(memory_);
    memory_ = nullptr;
    capacity_ = 0;
    return;
  }
  void* p = std::realloc(memory_, static_cast<size_t>(newCapacity));
  // A failed realloc leaves the old block valid, so memory_ and capacity_ still belong together
  // here.
  if (!p) throw EOutOfMemory(u"Out of memory while expanding memory stream");
  memory_ = static_cast<Byte*>(p);
  if (newCapacity > capacity_) std::memset(memory_ + capacity_, 0, static_cast<size_t>(newCapacity - capacity_));
  capacity_ = newCapacity;
}

void TMemoryStream::SetSize(Int64 newSize) {
  if (newSize < 0) newSize = 0;
  Int64 old = size_;
  // Rounds up to a multiple of 8192: 5 gives 8192, 8193 gives 16384.
  if (newSize > capacity_) SetCapacity((newSize + 0x1FFF) & ~static_cast<Int64>(0x1FFF));
  // Needed even without new memory, as an earlier shrink leaves old bytes between size and
  // capacity.
  if (newSize > old) std::memset(memory_ + old, 0, static_cast<size_t>(newSize - old));
  size_ = newSize;
  if (position_ > newSize) position_ = newSize;
}

Int64 TMemoryStream::Write(const void* buffer, Int64 count) {
  if (position_ < 0 || count <= 0) return 0;
  Int64 end = position_ + count;
  if (end > size_) {
    if (end > capacity_) SetCapacity((end + 0x1FFF) & ~static_cast<Int64>(0x1FFF));
    if (position_ > size_) std::memset(memory_ + size_, 0, static_cast<size_t>(position_ - size_));
    size_ = end;
  }
  std::memcpy(memory_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  size_ = 0;
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  Int64 n = stream.GetSize();
  SetSize(n);
  if (n) stream.ReadBuffer(memory_, n);
  position_ = 0;
}

}  // namespace fw
