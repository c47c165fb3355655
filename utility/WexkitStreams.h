// Stream base with 64-bit positioning and buffered copying, a decorator that forwards to a
// stream it may own, and a decorator with typed reads.
#pragma once

#include <functional>

#include "framework/rtl/Streams.h"

namespace wexkit {

// Buffer size of a copy whose caller asks for none.
inline constexpr fw::Int32 StreamDefaultBufferSize = 4096;

// Copies source into dest through a buffer of bufferSize bytes until a read comes back
// short; answers the bytes copied. A size below 1 copies with StreamDefaultBufferSize.
fw::Int64 StreamCopy(fw::TStream& source, fw::TStream& dest, fw::Int32 bufferSize);

class TWexkitStream : public fw::TStream {
 public:
  using fw::TStream::Seek;
  // The base does not position: -1.
  fw::Int64 Seek(fw::Int64 offset, fw::TSeekOrigin origin) override;
  // The 32-bit form: origin 0 beginning, 1 current, 2 end; any other origin, or a result
  // outside 0..2^31-1, answers -1.
  fw::Int32 Seek(fw::Int32 offset, fw::Word origin);
  // The base has no size to set.
  void SetSize(fw::Int64 newSize) override;

  // Copy from source into this stream / from this stream into dest; answer the bytes copied.
  virtual fw::Int64 LoadFromStream(fw::TStream& source, fw::Int32 bufferSize = StreamDefaultBufferSize);
  virtual fw::Int64 SaveToStream(fw::TStream& dest, fw::Int32 bufferSize = StreamDefaultBufferSize);
  // Loads from the file opened for reading, denying others to write.
  virtual void LoadFromFile(const fw::UnicodeString& fileName, fw::Int32 bufferSize = StreamDefaultBufferSize);
  // Saves into the file, created (or emptied) first.
  virtual void SaveToFile(const fw::UnicodeString& fileName, fw::Int32 bufferSize = StreamDefaultBufferSize);
};

class TWexkitStreamDecorator : public TWexkitStream {
 public:
  using Notify = std::function<void(TWexkitStreamDecorator& sender)>;

  TWexkitStreamDecorator(fw::TStream* stream, bool ownsStream);
  ~TWexkitStreamDecorator() override;
  TWexkitStreamDecorator(const TWexkitStreamDecorator&) = delete;
  TWexkitStreamDecorator& operator=(const TWexkitStreamDecorator&) = delete;

  // Forwarded; 0 when no stream is wrapped.
  fw::Int64 Read(void* buffer, fw::Int64 count) override;
  fw::Int64 Write(const void* buffer, fw::Int64 count) override;
  // Forwarded; -1 when no stream is wrapped.
  using TWexkitStream::Seek;
  fw::Int64 Seek(fw::Int64 offset, fw::TSeekOrigin origin) override;
  // Forwarded when a stream is wrapped.
  void SetSize(fw::Int64 newSize) override;

  fw::TStream* Stream() const { return stream_; }
  // Replaces the wrapped stream (freeing the old one when owned), announced before and after.
  void SetStream(fw::TStream* stream);
  bool OwnsStream() const { return ownsStream_; }
  void SetOwnsStream(bool owns) { ownsStream_ = owns; }

  Notify OnBeforeStreamChange;
  Notify OnAfterStreamChange;

 protected:
  virtual void DoBeforeStreamChange();
  virtual void DoAfterStreamChange();

 private:
  fw::TStream* stream_;
  bool ownsStream_;
};

class TWexkitEasyStream : public TWexkitStreamDecorator {
 public:
  using TWexkitStreamDecorator::TWexkitStreamDecorator;
  // Exactly 1 / 4 bytes (the framework's read error otherwise); the 4 bytes are a
  // little-endian 32-bit integer.
  fw::Byte ReadByteValue();
  fw::Int32 ReadInt32Value();
};

}  // namespace wexkit
