// Streams: the abstract stream, memory stream, and (with the OS layer) handle and file streams.
#pragma once

#include <cstddef>
#include <vector>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace fw {

enum class TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream();
  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual Int64 Read(void* buffer, Int64 count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual Int64 Write(const void* buffer, Int64 count) = 0;
  virtual Int64 Seek(Int64 offset, TSeekOrigin origin) = 0;

  Int64 GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(Int64 pos) { Seek(pos, TSeekOrigin::soBeginning); }
  virtual Int64 GetSize();
  virtual void SetSize(Int64 newSize);

  // Read or write exactly count bytes; EReadError "Stream read error" /
  // EWriteError "Stream write error" otherwise.
  void ReadBuffer(void* buffer, Int64 count);
  void WriteBuffer(const void* buffer, Int64 count);
  // Copies count bytes from source (all of it from its start when count is 0 or less).
  Int64 CopyFrom(TStream& source, Int64 count);
};

class TCustomMemoryStream : public TStream {
 public:
  Int64 Read(void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 GetSize() override { return size_; }
  void* Memory() const { return memory_; }
  void SaveToStream(TStream& stream);

 protected:
  void SetPointer(void* ptr, Int64 size) { memory_ = static_cast<Byte*>(ptr); size_ = size; }
  Byte* memory_ = nullptr;
  Int64 size_ = 0;
  Int64 position_ = 0;
};

// A growable stream in memory. Bytes gained by growing are zeroed.
class TMemoryStream : public TCustomMemoryStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  Int64 Write(const void* buffer, Int64 count) override;
  void SetSize(Int64 newSize) override;
  void Clear();
  void LoadFromStream(TStream& stream);
  Int64 Capacity() const { return capacity_; }
  // Below the size it cuts the stream to the new capacity.
  void SetCapacity(Int64 newCapacity);

 private:
  Int64 capacity_ = 0;
};

}  // namespace fw
