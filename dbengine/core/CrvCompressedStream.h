// The stream of one BLOB, memo or wide-memo value: a plain seekable byte stream of the
// value's length over an underlying stream that holds the value either as it is
// (algorithm 0) or cut into blocks of a fixed uncompressed size, each compressed by itself
// and preceded by a 20-byte header. The block chain is part of the database file.
//
// Block header (little-endian): int32 CompressedSize, int32 UncompressedSize, uint32 Crc32
// (CalcCRC32 of the uncompressed bytes from 0), int64 NextHeaderDistance (20 +
// CompressedSize as written; readers follow it). Every block but the last holds exactly
// BlockSize bytes.
//
// Compressed values are random-access for reading and append-only for writing; shrinking
// and growing go through SetSize.
#pragma once

#include <cstdlib>
#include <memory>
#include <vector>

#include "dbengine/core/CrvStreams.h"

namespace crv {

using fw::Byte;
using fw::Cardinal;

struct TCrvCompressedStreamBlockHeader {
  Int32 CompressedSize = 0;
  Int32 UncompressedSize = 0;
  Cardinal Crc32 = 0;
  Int64 NextHeaderDistance = 0;
};
inline constexpr Int32 kCrvBlockHeaderSize = 20;

void WriteBlockHeader(const TCrvCompressedStreamBlockHeader& header, Byte (&bytes)[kCrvBlockHeaderSize]);
TCrvCompressedStreamBlockHeader ReadBlockHeader(const Byte (&bytes)[kCrvBlockHeaderSize]);

// What a storage engine hands the stream for one value (the stream keeps and updates a copy).
struct TCrvBlobDescriptor {
  Int32 BlockSize = 0;  // uncompressed bytes per block
  Int64 BlockCount = 0;
  Int64 UncompressedSize = 0;
  Int64 StartPosition = 0;  // of the first block (or of the plain bytes) in the underlying stream
  Byte CompressionAlgorithm = 0;
  Byte CompressionMode = 0;
};

// Block size of a new value whose descriptor gives none, by compression mode.
Int32 DefaultBlockSize(Byte compressionMode);

// The whole value held in storedSize bytes of stored (what a storage engine keeps of one
// value; the value begins at the descriptor's StartPosition) into value, with the checks
// and errors of a stream opened over the same bytes for reading (TCrvCompressedBLOBStream
// below) and giving the bytes such a stream reads from its start. A value read whole
// needs no stream objects, no copy of the stored bytes and no piecewise reads.
void ReadWholeBlobValue(const Byte* stored, Int64 storedSize, const TCrvBlobDescriptor& descriptor,
                        std::vector<Byte>& value);

// The block headers of a value and the position of each in the underlying stream, growing
// and shrinking in steps. Slots that a larger count takes into use start as empty headers.
class TCrvCompressedStreamBlockHeadersArray {
 public:
  Int64 Count() const { return count_; }
  Int64 Capacity() const { return capacity_; }
  void SetCount(Int64 newCount);
  void Append(const TCrvCompressedStreamBlockHeader& header, Int64 position);
  TCrvCompressedStreamBlockHeader& Header(Int64 i) { return headers_[static_cast<std::size_t>(i)]; }
  Int64& Position(Int64 i) { return positions_[static_cast<std::size_t>(i)]; }

 private:
  void Resize(Int64 n);
  std::vector<TCrvCompressedStreamBlockHeader> headers_;
  std::vector<Int64> positions_;
  Int64 count_ = 0;
  Int64 capacity_ = 0;
  Int64 growStep_ = 10;
  Int64 shrinkStep_ = 10;
  static constexpr Int64 kMaxStep = 10000;
};

class TCrvCompressedBLOBStream : public TCrvStream {
 public:
  // underlying is not owned. newBlob starts an empty value, otherwise the stored one is
  // opened: its block headers are read (a chain that ends early raises 10082, or with
  // tolerateTruncation keeps the complete blocks), or for a plain value the underlying
  // stream must hold its length (10081, unless tolerateTruncation).
  TCrvCompressedBLOBStream(TStream* underlying, bool tolerateTruncation, bool newBlob,
                           const TCrvBlobDescriptor& descriptor);
  ~TCrvCompressedBLOBStream() override;

  Int64 Read(void* buffer, Int64 count) override;
  // Compressed values only append: a write with the position inside the value writes nothing.
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, TSeekOrigin origin) override;
  Int64 GetSize() override { return size_; }
  void SetSize(Int64 newSize) override;

  // What the storage engine stores: the underlying stream's size.
  Int64 GetCompressedSize() { return underlying_->GetSize(); }
  Int64 BlockCount() const { return descriptor_.BlockCount; }
  Int64 UncompressedSize() const { return descriptor_.UncompressedSize; }
  Int32 BlockSize() const { return blockSize_; }
  Int64 CompressedSize() const { return compressedSize_; }
  double CompressionRate() const { return compressionRate_; }
  TStream* UnderlyingStream() const { return underlying_; }
  const TCrvBlobDescriptor& Descriptor() const { return descriptor_; }

 private:
  bool Compressed() const { return algorithm_ != 0; }
  void SetUnderlyingPosition(Int32 nativeCode, Int64 target);
  void LoadBlockHeaders();
  // Cuts or grows the header array, keeping compressedSize_ the sum of its headers.
  void SetBlockCount(Int64 count);
  const Byte* LoadBlock(Int64 index);
  void DropCachedBlock();
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  using THeapBuffer = std::unique_ptr<Byte, FreeDeleter>;
  THeapBuffer CompressBlock(TCrvCompressedStreamBlockHeader& header, const Byte* data, Int32 length);
  void WriteBlock(Int64 index, const Byte* data, Int32 length);
  void ExtendToPosition();
  void Extend(Int64 newSize);
  void Truncate(Int64 newSize);
  void UpdateStatistics();

  TStream* underlying_;
  TCrvBlobDescriptor descriptor_;
  Byte algorithm_;
  Byte mode_;
  Int32 blockSize_ = 0;
  Int64 size_ = 0;
  Int64 position_ = 0;
  Int64 compressedSize_ = 0;
  double compressionRate_ = 0;
  std::unique_ptr<TCrvCompressedStreamBlockHeadersArray> headers_;
  bool tolerateTruncation_;
  // The last block decompressed for reading, so that small reads do not decompress the
  // same block again and again.
  Int64 cachedIndex_ = -1;
  THeapBuffer cachedBlock_;
};

// The stored bytes of a whole new value (what a storage engine keeps of it): those that a
// stream opened for a new value over an empty underlying stream (TCrvCompressedBLOBStream
// below, descriptor's StartPosition 0) holds after the value was written to it in one
// write, with the same block count and the same compression errors. A value written whole
// needs no stream objects and no underlying stream to collect it in.
class TCrvEncodedBlobValue {
 public:
  TCrvEncodedBlobValue() = default;
  ~TCrvEncodedBlobValue();
  TCrvEncodedBlobValue(const TCrvEncodedBlobValue&) = delete;
  TCrvEncodedBlobValue& operator=(const TCrvEncodedBlobValue&) = delete;

  // Replaces what it held by the encoding of size bytes of value.
  void Encode(const Byte* value, Int64 size, const TCrvBlobDescriptor& descriptor);
  // The stored bytes, a block of the engine memory manager (null when there are none).
  const Byte* Data() const { return data_; }
  Int64 StoredSize() const { return storedSize_; }
  Int64 BlockCount() const { return blockCount_; }
  Int64 LogicalSize() const { return logicalSize_; }
  // Hands the block over to the caller (who frees it through the memory manager).
  Byte* Release();

 private:
  void Clear();
  Byte* data_ = nullptr;
  Int64 storedSize_ = 0;
  Int64 blockCount_ = 0;
  Int64 logicalSize_ = 0;
};

}  // namespace crv
