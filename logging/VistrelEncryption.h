// Ciphers and hashes of the encrypted log file: AES (FIPS-197) in CBC mode, MD5 (RFC 1321),
// and the write-only stream that encrypts a log file in whole blocks.
//
// Encrypted log file: "VTLE", the 16-byte initial vector (both plain), then the AES-128-CBC
// ciphertext of an ordinary binary log file ("VTLF", packets) with PKCS#7 padding.
#pragma once

#include <cstdint>
#include <string>

#include "framework/rtl/Streams.h"
#include "framework/rtl/Types.h"

namespace vistrel {

// Overwrites memory that held key material four times: 0xFF, 0xAA, 0x55, then 0x00.
void WipeMemory(void* p, std::size_t n);

class TCipher {
 public:
  TCipher() = default;
  // Lets the memory locked by LockInstance go (the derived classes have wiped it by then).
  virtual ~TCipher();
  TCipher(const TCipher&) = delete;
  TCipher& operator=(const TCipher&) = delete;
  // Whether the instance's memory is locked against paging.
  bool MemoryLocked() const { return lockedSize_ != 0; }

 protected:
  // A cipher made with a key keeps its whole instance (the key schedules) out of the page
  // file: size is the size of the most derived class.
  void LockInstance(std::size_t size);

 private:
  std::size_t lockedSize_ = 0;
};

enum class TChainingMode : std::uint8_t { ECB = 1, CBC = 2 };

class TBlockCipher : public TCipher {
 public:
  static constexpr std::size_t kMaxBlock = 16;
  explicit TBlockCipher(std::size_t blockSize) : blockSize_(blockSize) {}
  ~TBlockCipher() override;
  std::size_t BlockSize() const { return blockSize_; }
  void SetMode(TChainingMode mode) { mode_ = mode; }
  TChainingMode Mode() const { return mode_; }
  // Longer values are cut to the block size; shorter ones fill a wiped buffer from its start.
  void SetIV(const fw::RawByteString& iv);
  void SetIV(const std::uint8_t* iv, std::size_t n);
  // Encrypts or decrypts whole blocks in place in the chosen mode (length a multiple of the
  // block size; a trailing partial block is left unchanged).
  void Encode(void* buffer, std::size_t length);
  void Decode(void* buffer, std::size_t length);
  // The chaining value: the last cipher block (the initial vector before the first).
  const std::uint8_t* Feedback() const { return feedback_; }

 protected:
  virtual void EncryptBlock(std::uint8_t* block) = 0;
  virtual void DecryptBlock(std::uint8_t* block) = 0;

 private:
  std::size_t blockSize_;
  TChainingMode mode_ = TChainingMode::CBC;
  std::uint8_t feedback_[kMaxBlock] = {};
};

// AES with 16-byte blocks; keys of 1 to 32 bytes are zero-filled to 16, 24 or 32 bytes.
class TRijndael : public TBlockCipher {
 public:
  // fw::Exception "Rijndael: Invalid key size - <n>" for a key length below 1.
  TRijndael(const void* key, int keyLength);
  ~TRijndael() override;
  int Rounds() const { return rounds_; }

 protected:
  void EncryptBlock(std::uint8_t* block) override;
  void DecryptBlock(std::uint8_t* block) override;

 private:
  int rounds_ = 0;
  std::uint8_t encKey_[240] = {};
  std::uint8_t decKey_[240] = {};
};

class THash {
 public:
  virtual ~THash() = default;
};

class TBaseHash : public THash {
 protected:
  std::uint8_t block_[64] = {};
  std::uint64_t count_ = 0;  // message bytes
};

class TMD5 : public TBaseHash {
 public:
  TMD5();
  // Initialises and hashes the buffer.
  TMD5(const void* buffer, std::size_t length);
  ~TMD5() override;
  void Init();
  void Update(const void* buffer, std::size_t length);
  void Done();
  // The 16-byte digest (after Done).
  fw::RawByteString Digest() const;

 private:
  void Transform(const std::uint8_t* block);
  std::uint32_t state_[4] = {};
  std::uint8_t digest_[16] = {};
};

// The initial vector of an encrypted log file: the MD5 of the 8 bytes (little-endian IEEE
// double) of a date-time.
fw::RawByteString InitialVectorFor(fw::TDateTime t);

// Encrypts everything written to it and passes it on to the target in whole blocks; the
// remaining bytes are carried into the next write. Finish writes the padded last block.
class TEncryptStream : public fw::TStream {
 public:
  static constexpr std::size_t kChunk = 1024;
  TEncryptStream(fw::TStream& target, TBlockCipher& cipher);
  ~TEncryptStream() override;
  fw::Int64 Read(void* buffer, fw::Int64 count) override { return 0; }
  fw::Int64 Write(const void* buffer, fw::Int64 count) override;
  fw::Int64 Seek(fw::Int64 offset, fw::TSeekOrigin origin) override { return target_.Seek(offset, origin); }
  void Finish();
  // Bytes that continue an earlier file: placed in the carry as if written before.
  void SetCarry(const std::uint8_t* bytes, std::size_t n);
  // The bytes written but not yet encrypted (fewer than one block).
  const std::uint8_t* Carry() const { return carry_; }
  std::size_t CarryFill() const { return fill_; }

 private:
  fw::TStream& target_;
  TBlockCipher& cipher_;
  std::size_t blockSize_;
  std::uint8_t carry_[TBlockCipher::kMaxBlock] = {};
  std::size_t fill_ = 0;
};

}  // namespace vistrel
