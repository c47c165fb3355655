// The block ciphers of the protection library: Rijndael (AES), DES, two triple-DES forms,
// Blowfish, Twofish and Square. Each takes a key of any length up to its KeySize: shorter
// keys are padded with zero bytes (Blowfish cycles them), longer ones shortened.
#pragma once

#include "dbengine/core/CrvCipher.h"

namespace crv {

// Rijndael with 128-bit blocks (AES): 10, 12 or 14 rounds for keys of up to 16, 24 or 32
// bytes. Context: encryption round keys, then the decryption round keys of the
// equivalent inverse cipher (240 bytes each). Where the processor has AES instructions
// the blocks run on them (the same bytes), and the chaining deciphers several blocks at once.
class TCipher_Rijndael : public TCipher {
 public:
  static const TCipherClassInfo ClassInfo;
  static constexpr TCipherClass Class() { return &ClassInfo; }
  static void GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize);
  static const Byte* GetSelfTestData();

  explicit TCipher_Rijndael(std::shared_ptr<TProtection> protection = nullptr);
  ~TCipher_Rijndael() override;
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;
  void Init(const void* key, Int32 keyLength, const void* iv) override;
  void WipeKey() override;

  // Whether the processor has AES instructions, and whether key set-ups from now on may
  // use them (on by default; the tests turn it off to hold the portable code to the same
  // vectors). A cipher keeps the choice of its key set-up.
  static bool HardwareAvailable();
  static void SetHardwareAllowed(bool allowed);
  bool UsesHardware() const { return hardware_; }
  // Whole blocks on the AES instructions run as parallel chains.
  void EncodeBuffersApart(Byte* const* buffers, Int32 n, Int32 count, const Byte* const* sources = nullptr) override;

 protected:
  void EncodeBlocks(const Byte* source, Byte* dest, Int32 count) override;
  void DecodeBlocks(const Byte* source, Byte* dest, Int32 count) override;

 private:
  void PortableEncrypt(Byte* p);
  void PortableDecrypt(Byte* p);

  int rounds_ = 0;
  bool hardware_ = false;
  // The schedules in the byte order of the state, for the AES instructions: encryption
  // round keys, then those of the equivalent inverse cipher.
  Byte hardwareKeys_[2][15 * 16] = {};
};

// Blowfish: 8-byte blocks as two big-endian halves; keys of 1 to 56 bytes, cycled.
class TCipher_Blowfish : public TCipher {
 public:
  static const TCipherClassInfo ClassInfo;
  static constexpr TCipherClass Class() { return &ClassInfo; }
  static void GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize);
  static const Byte* GetSelfTestData();

  explicit TCipher_Blowfish(std::shared_ptr<TProtection> protection = nullptr);
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;
  void Init(const void* key, Int32 keyLength, const void* iv) override;
};

// DES. Context: encryption subkeys, then decryption subkeys (128 bytes each).
class TCipher_1DES : public TCipher {
 public:
  static const TCipherClassInfo ClassInfo;
  static constexpr TCipherClass Class() { return &ClassInfo; }
  static void GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize);
  static const Byte* GetSelfTestData();

  explicit TCipher_1DES(std::shared_ptr<TProtection> protection = nullptr);
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;
  void Init(const void* key, Int32 keyLength, const void* iv) override;

 protected:
  TCipher_1DES(TCipherClass cls, std::shared_ptr<TProtection> protection);
  // Builds the 128-byte subkey schedule of an 8-byte key into schedule.
  static void MakeSchedule(const Byte* key, bool decrypt, Byte* schedule);
  // One DES block operation over the 8 bytes at block with a schedule.
  static void DesBlock(Byte* block, const Byte* schedule);
};

// Triple DES, encrypt-decrypt-encrypt: k1 = key bytes 0-7, k2 = 8-15, k3 = 16-23. The
// context holds six schedules: k1 encrypting, k2 decrypting, k3 encrypting, then k3
// decrypting, k2 encrypting, k1 decrypting.
class TCipher_3DES : public TCipher_1DES {
 public:
  static const TCipherClassInfo ClassInfo;
  static constexpr TCipherClass Class() { return &ClassInfo; }
  static void GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize);
  static const Byte* GetSelfTestData();

  explicit TCipher_3DES(std::shared_ptr<TProtection> protection = nullptr);
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;
  void Init(const void* key, Int32 keyLength, const void* iv) override;

 protected:
  TCipher_3DES(TCipherClass cls, std::shared_ptr<TProtection> protection);
  const Byte* Schedule(int i) { return Context() + i * 128; }
};

// Triple DES over 24-byte blocks: each of the three 8-byte thirds goes through the first
// stage, bytes 4-7 and 8-11 of the block are exchanged, the second stage, the exchange
// again, the third stage.
class TCipher_3TDES : public TCipher_3DES {
 public:
  static const TCipherClassInfo ClassInfo;
  static constexpr TCipherClass Class() { return &ClassInfo; }
  static void GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize);
  static const Byte* GetSelfTestData();

  explicit TCipher_3TDES(std::shared_ptr<TProtection> protection = nullptr);
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;
};

// Twofish with the 128-, 192- or 256-bit key schedule (keys of up to 16, 24, 32 bytes).
// Context: 40 subkey words, then the four key-dependent S-box tables (with the MDS
// multiplication folded in).
class TCipher_Twofish : public TCipher {
 public:
  static const TCipherClassInfo ClassInfo;
  static constexpr TCipherClass Class() { return &ClassInfo; }
  static void GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize);
  static const Byte* GetSelfTestData();

  explicit TCipher_Twofish(std::shared_ptr<TProtection> protection = nullptr);
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;
  void Init(const void* key, Int32 keyLength, const void* iv) override;
};

// Square, 8 rounds, 16-byte key. Context: nine encryption round keys, then nine
// decryption round keys.
class TCipher_Square : public TCipher {
 public:
  static const TCipherClassInfo ClassInfo;
  static constexpr TCipherClass Class() { return &ClassInfo; }
  static void GetCipherSizes(Int32& blockSize, Int32& keySize, Int32& contextSize);
  static const Byte* GetSelfTestData();

  explicit TCipher_Square(std::shared_ptr<TProtection> protection = nullptr);
  void EncryptBlock(void* block) override;
  void DecryptBlock(void* block) override;
  void Init(const void* key, Int32 keyLength, const void* iv) override;
};

}  // namespace crv
