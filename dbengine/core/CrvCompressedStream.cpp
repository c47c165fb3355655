#include "dbengine/core/CrvCompressedStream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvMemory.h"

namespace crv {

namespace {

constexpr char16_t kPositionError[] = u"Cannot set stream position to %d. Position = %d, Size = %d";
constexpr char16_t kTooSmallError[] = u"Stream size = %d too small. Should be at least = %d";
constexpr char16_t kWriteError[] =
    u"Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
constexpr char16_t kDecompressFailed[] = u"Decompress buffer failed. CompAlg = %d, InSize = %d, OutSize = %d";
constexpr char16_t kSizeMismatch[] = u"Decompress buffer failed. UncompSize = %d, Header.UncompSize = %d";

void PutLE(Byte* at, std::uint64_t v, int width) {
  for (int i = 0; i < width; i++) at[i] = static_cast<Byte>(v >> (8 * i));
}
std::uint64_t GetLE(const Byte* at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | at[i];
  return v;
}

}  // namespace

void WriteBlockHeader(const TCrvCompressedStreamBlockHeader& header, Byte (&bytes)[kCrvBlockHeaderSize]) {
  PutLE(bytes, static_cast<std::uint32_t>(header.CompressedSize), 4);
  PutLE(bytes + 4, static_cast<std::uint32_t>(header.UncompressedSize), 4);
  PutLE(bytes + 8, header.Crc32, 4);
  PutLE(bytes + 12, static_cast<std::uint64_t>(header.NextHeaderDistance), 8);
}

TCrvCompressedStreamBlockHeader ReadBlockHeader(const Byte (&bytes)[kCrvBlockHeaderSize]) {
  TCrvCompressedStreamBlockHeader h;
  h.CompressedSize = static_cast<Int32>(static_cast<std::uint32_t>(GetLE(bytes, 4)));
  h.UncompressedSize = static_cast<Int32>(static_cast<std::uint32_t>(GetLE(bytes + 4, 4)));
  h.Crc32 = static_cast<Cardinal>(GetLE(bytes + 8, 4));
  h.NextHeaderDistance = static_cast<Int64>(GetLE(bytes + 12, 8));
  return h;
}

Int32 DefaultBlockSize(Byte compressionMode) {
  if (compressionMode == 0) return 102400;
  if (compressionMode <= 3) return 524288;
  if (compressionMode <= 6) return 1048576;
  return 1572864;
}

namespace {

// Read-only stored bytes that the stream below can be opened over. Positions behave as in
// the engine's memory streams, which a value read through a stream is copied into: kept
// in 32 bits, so that a damaged chain that points beyond them fails the same way.
class TStoredBytesStream : public fw::TCustomMemoryStream {
 public:
  TStoredBytesStream(const Byte* data, Int64 size) { SetPointer(const_cast<Byte*>(data), size); }
  Int64 Write(const void*, Int64) override { return 0; }
  Int64 Seek(Int64 offset, TSeekOrigin origin) override {
    Int64 target = offset;
    if (origin == TSeekOrigin::soCurrent) target += position_;
    if (origin == TSeekOrigin::soEnd) target += size_;
    position_ = std::clamp<Int64>(target, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
    return position_;
  }
};

}  // namespace

void ReadWholeBlobValue(const Byte* stored, Int64 storedSize, const TCrvBlobDescriptor& descriptor,
                        std::vector<Byte>& value) {
  value.clear();
  if (storedSize < 0 || (storedSize > 0 && !stored)) throw ECrvException(20161, u"Pointer is nil");
  if (descriptor.CompressionAlgorithm == 0) {
    // A plain value is its bytes; a stream over them reads from the start position to the
    // end of what is stored, once the stored bytes are known to hold the value's length.
    const Int64 start = descriptor.StartPosition;
    const Int64 available = storedSize - start;
    if (available < descriptor.UncompressedSize)
      throw ECrvException(10081, kTooSmallError, {storedSize, start + descriptor.UncompressedSize});
    if (start >= 0 && available > 0) value.assign(stored + start, stored + storedSize);
    return;
  }
  // Compressed blocks: the stream checks the chain and every block. Pieces of a block each,
  // so that what is allocated follows the blocks that really decompress, not the length
  // that a damaged chain claims.
  TStoredBytesStream bytes(stored, storedSize);
  TCrvCompressedBLOBStream stream(&bytes, false, false, descriptor);
  const Int64 size = stream.GetSize();
  const Int64 piece = std::max<Int64>(stream.BlockSize(), 1);
  for (Int64 done = 0; done < size;) {
    const Int64 want = std::min(piece, size - done);
    value.resize(static_cast<std::size_t>(done + want));
    const Int64 n = stream.Read(value.data() + done, want);
    if (n <= 0) break;
    done += n;
    value.resize(static_cast<std::size_t>(done));
  }
}

// ---- Header array ---------------------------------------------------------------------

void TCrvCompressedStreamBlockHeadersArray::Resize(Int64 n) {
  headers_.resize(static_cast<std::size_t>(n));
  positions_.resize(static_cast<std::size_t>(n));
  headers_.shrink_to_fit();
  positions_.shrink_to_fit();
}

void TCrvCompressedStreamBlockHeadersArray::SetCount(Int64 newCount) {
  if (newCount <= 0) {
    count_ = capacity_ = 0;
    Resize(0);
    return;
  }
  if (newCount > capacity_) {
    growStep_ = std::min(growStep_ * 2, kMaxStep);
    capacity_ = std::max(newCount, capacity_ + growStep_);
    headers_.resize(static_cast<std::size_t>(capacity_));
    positions_.resize(static_cast<std::size_t>(capacity_));
  } else if (newCount < count_ && capacity_ - newCount > shrinkStep_) {
    shrinkStep_ = std::min(shrinkStep_ * 2, kMaxStep);
    Resize(newCount);
    capacity_ = newCount;
  }
  // Slots taken into use start empty, not with what an earlier, longer chain left there.
  for (Int64 i = count_; i < newCount; i++) {
    headers_[static_cast<std::size_t>(i)] = TCrvCompressedStreamBlockHeader{};
    positions_[static_cast<std::size_t>(i)] = 0;
  }
  count_ = newCount;
}

void TCrvCompressedStreamBlockHeadersArray::Append(const TCrvCompressedStreamBlockHeader& header, Int64 position) {
  SetCount(count_ + 1);
  Header(count_ - 1) = header;
  Position(count_ - 1) = position;
}

// ---- TCrvCompressedBLOBStream ---------------------------------------------------------

TCrvCompressedBLOBStream::TCrvCompressedBLOBStream(TStream* underlying, bool tolerateTruncation, bool newBlob,
                                                   const TCrvBlobDescriptor& descriptor)
    : underlying_(underlying),
      descriptor_(descriptor),
      algorithm_(descriptor.CompressionAlgorithm),
      mode_(descriptor.CompressionMode),
      tolerateTruncation_(tolerateTruncation) {
  SetUnderlyingPosition(10103, descriptor_.StartPosition);
  blockSize_ = descriptor_.BlockSize;
  if (Compressed()) {
    headers_ = std::make_unique<TCrvCompressedStreamBlockHeadersArray>();
    // Without a block size the block arithmetic has nothing to divide by: take the mode's.
    if (blockSize_ <= 0) blockSize_ = DefaultBlockSize(mode_);
    if (newBlob) descriptor_.BlockCount = 0;
    LoadBlockHeaders();
    position_ = 0;
  } else {
    if (underlying_->GetPosition() != descriptor_.StartPosition) {
      throw ECrvException(10079, kPositionError,
                          {descriptor_.StartPosition, underlying_->GetPosition(), underlying_->GetSize()});
    }
    if (!newBlob) {
      size_ = descriptor_.UncompressedSize;
      const Int64 available = underlying_->GetSize() - underlying_->GetPosition();
      if (!tolerateTruncation_ && available < size_) {
        throw ECrvException(10081, kTooSmallError, {underlying_->GetSize(), descriptor_.StartPosition + size_});
      }
    }
  }
  CopyBlockSize = blockSize_ > 0 ? blockSize_ : DefaultStreamCopyBlockSize;
  UpdateStatistics();
}

TCrvCompressedBLOBStream::~TCrvCompressedBLOBStream() = default;

void TCrvCompressedBLOBStream::SetUnderlyingPosition(Int32 nativeCode, Int64 target) {
  underlying_->SetPosition(target);
  const Int64 actual = underlying_->GetPosition();
  if (actual != target) throw ECrvException(nativeCode, kPositionError, {target, actual, underlying_->GetSize()});
}

// compressedSize_ of a compressed value is kept as a running sum by every change of the
// headers (SetBlockCount, CompressBlock): adding all headers up again after every block
// write would make a long extension quadratic.
void TCrvCompressedBLOBStream::UpdateStatistics() {
  if (!Compressed()) compressedSize_ = size_;
  compressionRate_ = (Compressed() && size_ > 0)
                         ? (1.0 - static_cast<double>(compressedSize_) / static_cast<double>(size_)) * 100.0
                         : 0.0;
}

void TCrvCompressedBLOBStream::SetBlockCount(Int64 count) {
  for (Int64 i = count; i < headers_->Count(); i++) compressedSize_ -= headers_->Header(i).CompressedSize;
  headers_->SetCount(count);
}

void TCrvCompressedBLOBStream::LoadBlockHeaders() {
  DropCachedBlock();
  size_ = 0;
  if (underlying_->GetPosition() != descriptor_.StartPosition) {
    throw ECrvException(10080, kPositionError,
                        {descriptor_.StartPosition, underlying_->GetPosition(), underlying_->GetSize()});
  }
  headers_->SetCount(0);
  compressedSize_ = 0;
  for (Int64 i = 0; i < descriptor_.BlockCount; i++) {
    const Int64 position = underlying_->GetPosition();
    const Int64 streamSize = underlying_->GetSize();
    if (streamSize - position < kCrvBlockHeaderSize) {
      if (!tolerateTruncation_) throw ECrvException(10082, kTooSmallError, {streamSize, position + kCrvBlockHeaderSize});
      descriptor_.BlockCount = i;
      break;
    }
    Byte bytes[kCrvBlockHeaderSize];
    StreamReadBuffer(bytes, kCrvBlockHeaderSize, *underlying_, 10082);
    const TCrvCompressedStreamBlockHeader header = ReadBlockHeader(bytes);
    // A header must lie before its own compressed bytes and the next header after them,
    // at a position that a stream can have; anything else is a damaged chain, which must
    // not be followed.
    constexpr Int64 kMaxPosition = std::numeric_limits<Int64>::max();
    const bool beyondAnyStream = header.NextHeaderDistance > kMaxPosition - position;
    const Int64 next = beyondAnyStream ? kMaxPosition : position + header.NextHeaderDistance;
    if (header.CompressedSize < 0 || header.NextHeaderDistance < kCrvBlockHeaderSize + Int64{header.CompressedSize} ||
        beyondAnyStream) {
      throw ECrvException(10083, kPositionError, {next, position, streamSize});
    }
    // Every block but the last holds exactly the block size, the last 1 to the block size.
    // A size of 0 would cut the value short without a word, a negative one make it
    // negative (and a later SetSize write gigabytes of zero blocks): the chain is damaged.
    // Which block is the last is what the stream holds, not what the descriptor claims: a
    // descriptor that counts more blocks than were stored is a chain that ends early.
    if (header.UncompressedSize <= 0 || header.UncompressedSize > blockSize_) {
      throw ECrvException(10088, kSizeMismatch, {blockSize_, header.UncompressedSize});
    }
    if (i > 0 && headers_->Header(i - 1).UncompressedSize != blockSize_) {
      throw ECrvException(10088, kSizeMismatch, {blockSize_, headers_->Header(i - 1).UncompressedSize});
    }
    if (tolerateTruncation_ && streamSize - position < kCrvBlockHeaderSize + Int64{header.CompressedSize}) {
      descriptor_.BlockCount = i;  // the block's bytes were cut off: keep the complete blocks only
      break;
    }
    size_ += header.UncompressedSize;
    compressedSize_ += header.CompressedSize;
    headers_->Append(header, position);
    SetUnderlyingPosition(10083, next);
  }
  SetBlockCount(descriptor_.BlockCount);
}

void TCrvCompressedBLOBStream::DropCachedBlock() {
  cachedIndex_ = -1;
  cachedBlock_.reset();
}

const Byte* TCrvCompressedBLOBStream::LoadBlock(Int64 index) {
  if (index == cachedIndex_) return cachedBlock_.get();
  DropCachedBlock();
  // Every block holds exactly BlockSize bytes but the last, which holds the rest. A header
  // that says otherwise would make the copies below run outside the block (and a length
  // that runs past the last block would ask for a block that is not there).
  const Int64 expected = index < headers_->Count() - 1 ? blockSize_ : size_ - index * Int64{blockSize_};
  if (index >= headers_->Count()) throw ECrvException(10088, kSizeMismatch, {expected, 0});
  const TCrvCompressedStreamBlockHeader& header = headers_->Header(index);
  if (header.UncompressedSize != expected || expected <= 0 || expected > blockSize_) {
    throw ECrvException(10088, kSizeMismatch, {expected, header.UncompressedSize});
  }
  if (header.CompressedSize <= 0) {
    throw ECrvException(10087, kDecompressFailed, {static_cast<int>(algorithm_), header.CompressedSize, expected});
  }
  // A damaged size must not cost its gigabytes before the short read shows it.
  const Int64 at = headers_->Position(index) + kCrvBlockHeaderSize;
  const Int64 available = std::max<Int64>(0, underlying_->GetSize() - at);
  if (header.CompressedSize > available) {
    throw ECrvException(10086, u"Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                        {at, underlying_->GetSize(), header.CompressedSize, available});
  }
  TCrvScopedMem compressed(header.CompressedSize);
  SetUnderlyingPosition(10086, at);
  StreamReadBuffer(compressed.Get(), header.CompressedSize, *underlying_, 10086);
  void* out = nullptr;
  Int32 size = header.UncompressedSize;
  const bool ok = DecompressBuffer(algorithm_, compressed.Get(), header.CompressedSize, size, out);
  THeapBuffer block(static_cast<Byte*>(out));
  if (!ok) {
    throw ECrvException(10087, kDecompressFailed,
                        {static_cast<int>(algorithm_), header.CompressedSize, header.UncompressedSize});
  }
  if (size != header.UncompressedSize) throw ECrvException(10088, kSizeMismatch, {size, header.UncompressedSize});
  const Cardinal checksum = CalcCRC32(0, block.get(), size);
  if (checksum != header.Crc32) {
    throw ECrvException(10089, u"Decompress buffer failed. CheckSum = %d, Header.Crc32 = %d", {checksum, header.Crc32});
  }
  cachedBlock_ = std::move(block);
  cachedIndex_ = index;
  return cachedBlock_.get();
}

TCrvCompressedBLOBStream::THeapBuffer TCrvCompressedBLOBStream::CompressBlock(TCrvCompressedStreamBlockHeader& header,
                                                                              const Byte* data, Int32 length) {
  void* out = nullptr;
  Int32 compressedSize = 0;
  const bool ok = CompressBuffer(algorithm_, mode_, data, length, compressedSize, out);
  THeapBuffer buffer(static_cast<Byte*>(out));
  if (!ok) {
    throw ECrvException(10085, u"Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                        {static_cast<int>(algorithm_), static_cast<int>(mode_), length, compressedSize});
  }
  // The header describes the stored block until the new one is ready to replace it.
  DropCachedBlock();
  header.UncompressedSize = length;
  header.Crc32 = CalcCRC32(0, data, length);
  compressedSize_ += Int64{compressedSize} - header.CompressedSize;
  header.CompressedSize = compressedSize;
  return buffer;
}

void TCrvCompressedBLOBStream::WriteBlock(Int64 index, const Byte* data, Int32 length) {
  TCrvCompressedStreamBlockHeader& header = headers_->Header(index);
  const THeapBuffer compressed = CompressBlock(header, data, length);
  header.NextHeaderDistance = Int64{header.CompressedSize} + kCrvBlockHeaderSize;
  SetUnderlyingPosition(10099, headers_->Position(index));
  Byte bytes[kCrvBlockHeaderSize];
  WriteBlockHeader(header, bytes);
  StreamWriteBuffer(bytes, kCrvBlockHeaderSize, *underlying_, 10100);
  StreamWriteBuffer(compressed.get(), header.CompressedSize, *underlying_, 10101);
}

Int64 TCrvCompressedBLOBStream::Read(void* buffer, Int64 count) {
  if (!Compressed()) {
    const Int64 n = underlying_->Read(buffer, count);
    position_ = underlying_->GetPosition() - descriptor_.StartPosition;
    return n;
  }
  if (count <= 0 || position_ >= size_) return 0;
  auto* out = static_cast<Byte*>(buffer);
  Int64 current = position_ / blockSize_;
  Int64 delivered = 0;
  while (position_ < size_ && delivered < count) {
    const Byte* block = LoadBlock(current);
    const Int64 offset = position_ % blockSize_;
    const Int64 n = std::min({Int64{blockSize_} - offset, count - delivered, size_ - position_});
    if (n <= 0) throw ECrvException(10090, u"Cannot read from stream. ReadSize = %d", {n});
    std::memcpy(out + delivered, block + offset, static_cast<std::size_t>(n));
    delivered += n;
    position_ += n;
    if (delivered < count) current++;
  }
  return delivered;
}

void TCrvCompressedBLOBStream::ExtendToPosition() {
  const Int64 target = position_;
  position_ = 0;
  SetSize(target);
  position_ = target;
  if (position_ != target) throw ECrvException(10091, kPositionError, {target, position_, size_});
  if (size_ != target) throw ECrvException(10092, u"Invalid stream size = %d. Should be = %d", {size_, target});
}

Int64 TCrvCompressedBLOBStream::Write(const void* buffer, Int64 count) {
  if (!Compressed()) {
    const Int64 n = underlying_->Write(buffer, count);
    size_ = underlying_->GetSize() - descriptor_.StartPosition;
    position_ = underlying_->GetPosition() - descriptor_.StartPosition;
    descriptor_.UncompressedSize = size_;
    UpdateStatistics();
    return n;
  }
  if (count <= 0 || position_ < size_) return 0;
  if (position_ > size_) ExtendToPosition();
  const auto* data = static_cast<const Byte*>(buffer);
  Int64 current = headers_->Count() > 0 ? headers_->Count() - 1 : 0;
  const Int64 r = position_ % blockSize_;
  Int64 written = 0;
  Int64 completeBlocks = headers_->Count();
  bool advanced = false;

  try {
    if (r > 0) {
      // The last block is partial: fill it up and write it again where it was.
      TCrvScopedMem block(blockSize_);
      std::memcpy(block.Get(), LoadBlock(current), static_cast<std::size_t>(r));
      const Int64 n = std::min(count, Int64{blockSize_} - r);
      std::memcpy(block.Get() + r, data, static_cast<std::size_t>(n));
      WriteBlock(current, block.Get(), static_cast<Int32>(r + n));
      written = n;
      current++;
      advanced = true;
    }

    if (written < count) {
      if (advanced) current--;
      const Int64 next = headers_->Count() > 0
                             ? headers_->Position(current) + headers_->Header(current).NextHeaderDistance
                             : descriptor_.StartPosition;
      current = headers_->Count();
      const Int64 remaining = count - written;
      SetBlockCount(headers_->Count() + (remaining + blockSize_ - 1) / blockSize_);
      SetUnderlyingPosition(10102, next);
      while (written < count) {
        const Int64 n = std::min(count - written, Int64{blockSize_});
        headers_->Position(current) = underlying_->GetPosition();
        WriteBlock(current, data + written, static_cast<Int32>(n));
        written += n;
        current++;
        completeBlocks = current;
      }
    }
  } catch (...) {
    // Keep the blocks that were written completely, and only them: the headers made room
    // for must not lead a later write (to position 0 of the underlying stream) or a read.
    SetBlockCount(completeBlocks);
    size_ += written;
    position_ += written;
    UpdateStatistics();
    throw;
  }

  size_ += written;
  position_ += written;
  descriptor_.BlockCount = headers_->Count();
  descriptor_.UncompressedSize = size_;
  UpdateStatistics();
  return written;
}

void TCrvCompressedBLOBStream::Extend(Int64 newSize) {
  position_ = size_;
  const Int64 extension = newSize - size_;
  if (extension <= 0) {
    throw ECrvException(10098, u"Invalid extension size. NewSize = %d, UncompressedSize = %d, ExtensionSize = %d",
                        {newSize, size_, extension});
  }
  TCrvScopedMem zeros(blockSize_, true);
  for (Int64 done = 0; done < extension;) {
    const Int64 n = std::min(extension - done, Int64{blockSize_});
    const Int64 at = position_;
    const Int64 put = Write(zeros.Get(), n);
    if (put != n) throw ECrvException(10097, kWriteError, {at, size_, n, put});
    done += n;
  }
}

void TCrvCompressedBLOBStream::Truncate(Int64 newSize) {
  const Int64 k = newSize / blockSize_;
  const Int32 r = static_cast<Int32>(newSize % blockSize_);
  const Int64 newCount = k + (r > 0 ? 1 : 0);
  THeapBuffer compressed;
  if (r > 0) {
    // Copy the kept bytes out before the block's header slot changes under them.
    TCrvScopedMem kept(r);
    std::memcpy(kept.Get(), LoadBlock(k), static_cast<std::size_t>(r));
    compressed = CompressBlock(headers_->Header(k), kept.Get(), r);
  }
  DropCachedBlock();
  descriptor_.BlockCount = newCount;
  SetBlockCount(newCount);
  if (r > 0) {
    const Int64 at = headers_->Position(k);
    underlying_->SetSize(at);
    if (underlying_->GetSize() != at) throw ECrvException(10093, u"Invalid stream size = %d. Should be = %d", {underlying_->GetSize(), at});
    SetUnderlyingPosition(10094, underlying_->GetSize());
    TCrvCompressedStreamBlockHeader& header = headers_->Header(k);
    header.NextHeaderDistance = kCrvBlockHeaderSize + Int64{header.CompressedSize};
    headers_->Position(k) = underlying_->GetPosition();
    Byte bytes[kCrvBlockHeaderSize];
    WriteBlockHeader(header, bytes);
    if (underlying_->Write(bytes, kCrvBlockHeaderSize) < kCrvBlockHeaderSize) {
      throw ECrvException(10095, u"Error writing to stream");
    }
    if (underlying_->Write(compressed.get(), header.CompressedSize) < header.CompressedSize) {
      throw ECrvException(10096, u"Error writing to stream");
    }
  }
}

void TCrvCompressedBLOBStream::SetSize(Int64 newSize) {
  if (newSize < 0) newSize = 0;
  if (Compressed()) {
    if (newSize > size_) {
      Extend(newSize);
    } else if (newSize < size_) {
      Truncate(newSize);
    }
  } else {
    underlying_->SetSize(descriptor_.StartPosition + newSize);
  }
  size_ = newSize;
  descriptor_.UncompressedSize = newSize;
  UpdateStatistics();
  if (position_ > size_) position_ = size_;
}

Int64 TCrvCompressedBLOBStream::Seek(Int64 offset, TSeekOrigin origin) {
  Int64 target = offset;
  if (origin == TSeekOrigin::soCurrent) target += position_;
  if (origin == TSeekOrigin::soEnd) target += size_;
  if (Compressed()) {
    position_ = target > 0 ? target : 0;
  } else {
    underlying_->SetPosition(descriptor_.StartPosition + target);
    position_ = underlying_->GetPosition() - descriptor_.StartPosition;
  }
  return position_;
}

// ---- A whole value written at once ------------------------------------------------------

TCrvEncodedBlobValue::~TCrvEncodedBlobValue() { Clear(); }

void TCrvEncodedBlobValue::Clear() {
  if (data_) MemoryManager.FreeAndNil(data_);
  storedSize_ = blockCount_ = logicalSize_ = 0;
}

Byte* TCrvEncodedBlobValue::Release() {
  Byte* data = data_;
  data_ = nullptr;
  storedSize_ = blockCount_ = logicalSize_ = 0;
  return data;
}

void TCrvEncodedBlobValue::Encode(const Byte* value, Int64 size, const TCrvBlobDescriptor& descriptor) {
  Clear();
  if (size <= 0) return;
  const Byte algorithm = descriptor.CompressionAlgorithm;
  if (algorithm == 0) {
    // Kept as it is: the stored bytes are the value's.
    data_ = static_cast<Byte*>(MemoryManager.GetMem(size));
    std::memcpy(data_, value, static_cast<std::size_t>(size));
    storedSize_ = size;
    logicalSize_ = size;
    return;
  }
  const Byte mode = descriptor.CompressionMode;
  const Int32 blockSize = descriptor.BlockSize > 0 ? descriptor.BlockSize : DefaultBlockSize(mode);
  const Int64 count = (size + blockSize - 1) / blockSize;
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  struct TBlock {
    std::unique_ptr<Byte, FreeDeleter> Bytes;
    TCrvCompressedStreamBlockHeader Header;
  };
  // Each block compressed by itself, as the stream writes them one after the other; then
  // the chain in one block of the size they came to.
  std::vector<TBlock> blocks(static_cast<std::size_t>(count));
  Int64 total = 0;
  for (Int64 i = 0; i < count; ++i) {
    const Int64 offset = i * blockSize;
    const auto length = static_cast<Int32>(std::min<Int64>(blockSize, size - offset));
    void* out = nullptr;
    Int32 compressedSize = 0;
    const bool ok = CompressBuffer(algorithm, mode, value + offset, length, compressedSize, out);
    TBlock& block = blocks[static_cast<std::size_t>(i)];
    block.Bytes.reset(static_cast<Byte*>(out));
    if (!ok) {
      throw ECrvException(10085, u"Compress buffer failed. CompAlg = %d, CompMode = %d, InSize = %d, OutSize = %d",
                          {static_cast<int>(algorithm), static_cast<int>(mode), length, compressedSize});
    }
    block.Header.CompressedSize = compressedSize;
    block.Header.UncompressedSize = length;
    block.Header.Crc32 = CalcCRC32(0, value + offset, length);
    block.Header.NextHeaderDistance = Int64{compressedSize} + kCrvBlockHeaderSize;
    total += block.Header.NextHeaderDistance;
  }
  data_ = static_cast<Byte*>(MemoryManager.GetMem(total));
  Byte* at = data_;
  for (const TBlock& block : blocks) {
    Byte header[kCrvBlockHeaderSize];
    WriteBlockHeader(block.Header, header);
    std::memcpy(at, header, kCrvBlockHeaderSize);
    at += kCrvBlockHeaderSize;
    if (block.Header.CompressedSize > 0)
      std::memcpy(at, block.Bytes.get(), static_cast<std::size_t>(block.Header.CompressedSize));
    at += block.Header.CompressedSize;
  }
  storedSize_ = total;
  blockCount_ = count;
  logicalSize_ = size;
}

}  // namespace crv
