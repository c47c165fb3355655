/*
 * Copies between streams block by block, and builds loading and saving of streams and files on
 * that one routine. The decorator passes calls to the wrapped stream and so shares its position;
 * the typed reads go through the decorator's Read. One ownership flag covers whichever stream is
 * wrapped at the moment.
 */
#include "utility/WexkitStreams.h"

#include <vector>

#include "framework/rtl/FileStreams.h"

namespace wexkit {

fw::Int64 StreamCopy(fw::TStream& source, fw::TStream& dest, fw::Int32 bufferSize) {
  // A buffer of 0 bytes would read 0 bytes for ever without reaching the end.
  if (bufferSize < 1) bufferSize = StreamDefaultBufferSize;
  std::vector<fw::Byte> buffer(static_cast<size_t>(bufferSize));
  fw::Int64 total = 0;
  for (;;) {
    const fw::Int64 n = source.Read(buffer.data(), bufferSize);
    total += n;
    dest.WriteBuffer(buffer.data(), n);
    // A short read counts as the end. With a 4096-byte buffer, 10000 bytes arrive as 4096, 4096
    // and 1808; a source of exactly 4096 bytes needs a second read that returns 0.
    if (n < bufferSize) break;
  }
  return total;
}

fw::Int64 TWexkitStream::Seek(fw::Int64, fw::TSeekOrigin) { return -1; }

fw::Int32 TWexkitStream::Seek(fw::Int32 offset, fw::Word origin) {
  if (origin > 2) return -1;
  // The casts select the virtual 64-bit Seek, so a descendant that overrides that one serves both
  // forms.
  const fw::Int64 result = Seek(static_cast<fw::Int64>(offset), static_cast<fw::TSeekOrigin>(origin));
  if (result < 0 || result > 0x7FFFFFFF) return -1;
  return static_cast<fw::Int32>(result);
}

void TWexkitStream::SetSize(fw::Int64) {}

// Neither stream is rewound: copying starts at the current position of each.
fw::Int64 TWexkitStream::LoadFromStream(fw::TStream& source, fw::Int32 bufferSize) {
  return StreamCopy(source, *this, bufferSize);
}

fw::Int64 TWexkitStream::SaveToStream(fw::TStream& dest, fw::Int32 bufferSize) {
  return StreamCopy(*this, dest, bufferSize);
}

void TWexkitStream::LoadFromFile(const fw::UnicodeString& fileName, fw::Int32 bufferSize) {
  fw::TFileStream file(fileName, fw::fmOpenRead | fw::fmShareDenyWrite);
  LoadFromStream(file, bufferSize);
}

void TWexkitStream::SaveToFile(const fw::UnicodeString& fileName, fw::Int32 bufferSize) {
  fw::TFileStream file(fileName, fw::fmCreate);
  SaveToStream(file, bufferSize);
}

TWexkitStreamDecorator::TWexkitStreamDecorator(fw::TStream* stream, bool ownsStream)
    : stream_(stream), ownsStream_(ownsStream) {}

TWexkitStreamDecorator::~TWexkitStreamDecorator() {
  if (ownsStream_) delete stream_;
}

fw::Int64 TWexkitStreamDecorator::Read(void* buffer, fw::Int64 count) {
  return stream_ ? stream_->Read(buffer, count) : 0;
}

fw::Int64 TWexkitStreamDecorator::Write(const void* buffer, fw::Int64 count) {
  return stream_ ? stream_->Write(buffer, count) : 0;
}

fw::Int64 TWexkitStreamDecorator::Seek(fw::Int64 offset, fw::TSeekOrigin origin) {
  return stream_ ? stream_->Seek(offset, origin) : -1;
}

void TWexkitStreamDecorator::SetSize(fw::Int64 newSize) {
  if (stream_) stream_->SetSize(newSize);
}

void TWexkitStreamDecorator::SetStream(fw::TStream* stream) {
  // Without this return, setting an owned stream again would delete it and then keep the dangling
  // pointer.
  if (stream == stream_) return;
  // A handler called here still finds the old stream through Stream(); the later one finds the new
  // stream, which may be null.
  DoBeforeStreamChange();
  if (ownsStream_) delete stream_;
  stream_ = stream;
  DoAfterStreamChange();
}

void TWexkitStreamDecorator::DoBeforeStreamChange() {
  if (OnBeforeStreamChange) OnBeforeStreamChange(*this);
}

void TWexkitStreamDecorator::DoAfterStreamChange() {
  if (OnAfterStreamChange) OnAfterStreamChange(*this);
}

fw::Byte TWexkitEasyStream::ReadByteValue() {
  fw::Byte b;
  ReadBuffer(&b, 1);
  return b;
}

fw::Int32 TWexkitEasyStream::ReadInt32Value() {
  fw::Byte b[4];
  ReadBuffer(b, 4);
  // Widened to unsigned before shifting, since a top byte of 0x80 or more would not fit a signed
  // int. Bytes 78 56 34 12 (hex) give 0x12345678 on a host of either byte order.
  return static_cast<fw::Int32>(static_cast<fw::Cardinal>(b[0]) | static_cast<fw::Cardinal>(b[1]) << 8 |
                                static_cast<fw::Cardinal>(b[2]) << 16 | static_cast<fw::Cardinal>(b[3]) << 24);
}

}  // namespace wexkit
