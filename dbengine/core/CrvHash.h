// The hashes of the protection library: MD4 (RFC 1320), RIPEMD-128 and RIPEMD-256.
// RIPEMD-256 turns database passwords into key bytes by default.
#pragma once

#include "dbengine/core/CrvCipher.h"

namespace crv {

// MD4, and the common frame of the three: 64-byte blocks, little-endian words, the bit
// length appended as a 64-bit little-endian number.
class THash_MD4 : public THash {
 public:
  static const THashClassInfo ClassInfo;
  static constexpr THashClass Class() { return &ClassInfo; }
  static const Byte* GetSelfTestData();

  explicit THash_MD4(std::shared_ptr<TProtection> protection = nullptr);
  ~THash_MD4() override;

  void StartDigest() override;
  void UpdateDigest(const void* buffer, Int32 size) override;
  void FinishDigest() override;
  Byte* GetDigest() override { return digest_; }

 protected:
  THash_MD4(THashClass cls, std::shared_ptr<TProtection> protection);
  // Compresses one 64-byte block into the state words.
  virtual void TransformBlock(const Byte* block);

  std::uint32_t Word(int i) const;
  void SetWord(int i, std::uint32_t value);

 private:
  // Ten state words, kept as their little-endian bytes: the digest is their first bytes.
  Byte digest_[40];
  Byte block_[64];
  std::uint64_t count_ = 0;  // bytes added since StartDigest
};

class THash_RipeMD128 : public THash_MD4 {
 public:
  static const THashClassInfo ClassInfo;
  static constexpr THashClass Class() { return &ClassInfo; }
  static const Byte* GetSelfTestData();

  explicit THash_RipeMD128(std::shared_ptr<TProtection> protection = nullptr);

 protected:
  THash_RipeMD128(THashClass cls, std::shared_ptr<TProtection> protection);
  void TransformBlock(const Byte* block) override;
};

class THash_RipeMD256 : public THash_MD4 {
 public:
  static const THashClassInfo ClassInfo;
  static constexpr THashClass Class() { return &ClassInfo; }
  static const Byte* GetSelfTestData();

  explicit THash_RipeMD256(std::shared_ptr<TProtection> protection = nullptr);

  void StartDigest() override;

 protected:
  void TransformBlock(const Byte* block) override;
};

}  // namespace crv
