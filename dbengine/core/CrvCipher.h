// The engine's data-protection framework: chainable protection objects, the block-cipher
// base with its key derivation from a password, initial vector and block chaining, the
// hash base, the cipher registry, and the encryption ids with which a database file names
// the cipher and password hash of its pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/core/CrvDecUtil.h"
#include "framework/rtl/Streams.h"

namespace crv {

using fw::AnsiString;

// ---- Protection base -----------------------------------------------------------------

enum TCodingAction : Byte { caEncode = 0, caDecode = 1, caScramble = 2, caCalculate = 3, caWipe = 4 };

// A set of coding actions.
class TCodingActions {
 public:
  constexpr TCodingActions() = default;
  constexpr TCodingActions(std::initializer_list<TCodingAction> actions) {
    for (TCodingAction a : actions) bits_ = static_cast<Byte>(bits_ | Bit(a));
  }
  static constexpr TCodingActions All() { return {caEncode, caDecode, caScramble, caCalculate, caWipe}; }
  constexpr bool Contains(TCodingAction a) const { return (bits_ & Bit(a)) != 0; }
  constexpr void Include(TCodingAction a) { bits_ = static_cast<Byte>(bits_ | Bit(a)); }
  constexpr void Exclude(TCodingAction a) { bits_ = static_cast<Byte>(bits_ & ~Bit(a)); }
  constexpr bool operator==(const TCodingActions&) const = default;

 private:
  static constexpr Byte Bit(TCodingAction a) { return static_cast<Byte>(1u << a); }
  Byte bits_ = 0;
};

class EProtection : public fw::Exception {
 public:
  using fw::Exception::Exception;
};

class ECipherException : public fw::Exception {
 public:
  ECipherException(UnicodeString message, Int32 errorCode)
      : fw::Exception(std::move(message)), ErrorCode(errorCode) {}
  Int32 ErrorCode;
};

// ECipherException code: a cipher used before a key was set.
inline constexpr Int32 kCipherErrorNotInitialized = 3;

// Base of ciphers and hashes. Protections form a chain: each one hands every pass and
// block on to the protection it holds, so that one pass can run several of them.
// Objects are shared through std::shared_ptr; a chain never loops back on itself.
class TProtection {
 public:
  explicit TProtection(std::shared_ptr<TProtection> protection = nullptr);
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;
  virtual ~TProtection();

  virtual void BeginCoding(TCodingAction action);
  virtual void EndCoding(TCodingAction action);
  // Codes size bytes of buffer in place.
  virtual void CodeBlock(void* buffer, Int32 size, TCodingAction action);
  // Pieces of at most 4096 bytes from source to dest (null: the source itself); a
  // negative count takes the whole source from position 0. Nothing for a null source.
  virtual void ProcessStream(fw::TStream* source, fw::TStream* dest, TCodingAction action, Int64 count = -1);
  // The whole source file into dest, or in place when the names are the same (ignoring
  // case) or dest is blank; caCalculate only reads the source.
  virtual void ProcessFile(const UnicodeString& source, const UnicodeString& dest, TCodingAction action);
  // caDecode takes text of the format and gives bytes; the other actions take bytes and
  // give text of the format (-1: the default format).
  virtual RawByteString ProcessString(const RawByteString& text, TCodingAction action, Int32 formatId = -1);
  // BeginCoding, CodeBlock, EndCoding (which also runs when CodeBlock fails); returns size.
  virtual Int32 ProcessBuffer(void* buffer, Int32 size, TCodingAction action);

  virtual const char* ClassName() const { return "TProtection"; }

  const std::shared_ptr<TProtection>& Protection() const { return protection_; }
  // EProtection "Circular Protection detected, Protection Object is invalid." when the
  // chain would lead back to this object; the old chain then stays.
  void SetProtection(std::shared_ptr<TProtection> protection);

  // The actions this object takes part in; a chained object still forwards the others.
  TCodingActions Actions = TCodingActions::All();

 private:
  std::shared_ptr<TProtection> protection_;
};

// ---- Hash base -----------------------------------------------------------------------

class THash;

// What a hash class reference carries: the class-level data and a way to make one.
struct THashClassInfo {
  const char* ClassName;
  Int32 DigestSize;
  const Byte* (*GetSelfTestData)();  // digest of the 64-byte SelfTestInput()
  std::shared_ptr<THash> (*NewInstance)();
};
using THashClass = const THashClassInfo*;

class THash : public TProtection {
 public:
  void BeginCoding(TCodingAction action) override;
  void EndCoding(TCodingAction action) override;
  void CodeBlock(void* buffer, Int32 size, TCodingAction action) override;

  virtual void StartDigest() = 0;
  virtual void UpdateDigest(const void* buffer, Int32 size) = 0;
  virtual void FinishDigest() = 0;
  // The digest bytes (GetDigestSize of them); during a digest, the running state.
  virtual Byte* GetDigest() = 0;

  THashClass ClassType() const { return class_; }
  Int32 GetDigestSize() const { return class_->DigestSize; }
  const char* ClassName() const override { return class_->ClassName; }

  // Digest of size bytes in one call.
  RawByteString Calculate(const void* buffer, Int32 size);

 protected:
  THash(THashClass cls, std::shared_ptr<TProtection> protection);

 private:
  THashClass class_;
};

// ---- Cipher base ---------------------------------------------------------------------

class TCipher;

// What a cipher class reference carries: the class-level data and a way to make one.
struct TCipherClassInfo {
  const char* ClassName;
  void (*GetCipherSizes)(Int32& blockSize, Int32& keySize, Int32& contextSize);
  // EncryptBlock of the first block of SelfTestInput() under Init(SelfTestInput(), KeySize).
  const Byte* (*GetSelfTestData)();
  std::unique_ptr<TCipher> (*NewInstance)(std::shared_ptr<TProtection> protection);
};
using TCipherClass = const TCipherClassInfo*;

// A block cipher with one chaining mode. With F the feedback register and E, D the block
// operations: every whole block P is encoded as C := E(P xor F), F := C xor F, and decoded
// as P := D(C) xor F, F := C xor F; a final partial block of r bytes is xored (both ways)
// with the first r bytes of K := E(F), and F := K xor F. F carries over between calls.
class TCipher : public TProtection {
 public:
  ~TCipher() override;

  // A cipher of the class; keyed with InitKey(password, null) when password is not empty.
  static std::unique_ptr<TCipher> Create(TCipherClass cls, const RawByteString& password,
                                         std::shared_ptr<TProtection> protection = nullptr);

  void BeginCoding(TCodingAction action) override;
  void EndCoding(TCodingAction action) override;
  void CodeBlock(void* buffer, Int32 size, TCodingAction action) override;
  const char* ClassName() const override { return class_->ClassName; }

  // Flag bit 1: a key schedule and a vector are in place.
  static constexpr int kInitializedBit = 1;
  virtual void SetStateFlag(int bit, bool value);
  // Vector := the BlockSize bytes at iv, or, without iv, Vector encrypted in place;
  // Feedback := Vector; the cipher counts as initialised.
  virtual void FinishKeySetup(const void* iv);
  virtual void EncryptBlock(void* block) {}
  virtual void DecryptBlock(void* block) {}
  // The algorithm's key schedule over keyLength bytes of key.
  virtual void Init(const void* key, Int32 keyLength, const void* iv) {}
  // When Feedback differs from Vector: Buffer := Feedback, Feedback := Vector.
  virtual void ResetFeedback();
  // Uninitialised; Vector and Feedback end as 0xFF bytes, Buffer and Context as zeros.
  virtual void WipeKey();

  // Key := the first min(digest size, KeySize) bytes of the HashClass digest of the
  // password's bytes; Init with it and iv; the digest is then encrypted over.
  void InitKey(const RawByteString& password, const void* iv);
  // Null selects THash_RipeMD256. A different class drops the cached hash object.
  void SetHashClass(THashClass cls);
  THashClass HashClass() const { return hashClass_; }
  // The hash object InitKey uses, made from HashClass on first use.
  const std::shared_ptr<THash>& Hash();

  // Chaining over count bytes; dest may be source. ECipherException (code 3) when the
  // cipher is not initialised; nothing for a count of 0 or less.
  void EncodeBuffer(const void* source, void* dest, Int32 count);
  void DecodeBuffer(const void* source, void* dest, Int32 count);
  // EncodeBuffer over n buffers of count bytes each, every one from the Feedback the
  // cipher has now as though it were the only one; Feedback is left as it was. The plain
  // text comes from sources (one per buffer, none the same as another buffer) when given,
  // else the buffers are enciphered in place. A cipher that can run several chains side by
  // side overrides it.
  virtual void EncodeBuffersApart(Byte* const* buffers, Int32 n, Int32 count, const Byte* const* sources = nullptr);

  TCipherClass ClassType() const { return class_; }
  Int32 BlockSize() const { return blockSize_; }
  Int32 KeySize() const { return keySize_; }
  Int32 ContextSize() const { return contextSize_; }
  std::uint32_t Flags() const { return flags_; }
  bool Initialized() const { return (flags_ & (1u << kInitializedBit)) != 0; }
  Byte* Vector() { return vector_.data(); }
  Byte* Feedback() { return feedback_.data(); }
  Byte* Buffer() { return buffer_.data(); }

 protected:
  TCipher(TCipherClass cls, std::shared_ptr<TProtection> protection);

  // First step of every Init: uninitialised, wiped, keyLength clamped into 0..KeySize.
  void StartKeySetup(Int32& keyLength);
  // The chaining over whole blocks: count is a positive multiple of BlockSize. This base
  // runs EncryptBlock / DecryptBlock block by block; a cipher with a faster way over many
  // blocks overrides them, giving the same bytes and leaving Feedback as these do.
  virtual void EncodeBlocks(const Byte* source, Byte* dest, Int32 count);
  virtual void DecodeBlocks(const Byte* source, Byte* dest, Int32 count);
  // The key schedule of the algorithm (ContextSize bytes, word aligned).
  Byte* Context() { return reinterpret_cast<Byte*>(context_.get()); }
  std::uint32_t* ContextWords() { return context_.get(); }

 private:
  void CheckInitialized() const;
  void ActionSetup(TCodingAction action);

  TCipherClass class_;
  std::shared_ptr<THash> hash_;
  THashClass hashClass_;
  Int32 keySize_ = 0;
  Int32 blockSize_ = 0;
  Int32 contextSize_ = 0;
  std::vector<Byte> buffer_;
  std::vector<Byte> vector_;
  std::vector<Byte> feedback_;
  std::unique_ptr<std::uint32_t[]> context_;
  std::uint32_t flags_ = 0;
};

// Class references: the class-level functions of T and a way to make an instance.
template <class T>
constexpr TCipherClassInfo MakeCipherClass(const char* className) {
  return {className, &T::GetCipherSizes, &T::GetSelfTestData,
          [](std::shared_ptr<TProtection> protection) -> std::unique_ptr<TCipher> {
            return std::make_unique<T>(std::move(protection));
          }};
}

template <class T>
constexpr THashClassInfo MakeHashClass(const char* className, Int32 digestSize) {
  return {className, digestSize, &T::GetSelfTestData,
          []() -> std::shared_ptr<THash> { return std::make_shared<T>(); }};
}

// ---- Cipher registry -----------------------------------------------------------------

struct TCipherRegistryEntry {
  std::string Text;  // name "=" description
  TCipherClass Class;
};

// The process-wide list; it holds "Rijndael=" (TCipher_Rijndael) from the first use on.
const std::vector<TCipherRegistryEntry>& CipherRegistry();
// False for a null class. The trimmed name defaults to the class name without the
// leading "T" and up to its first "_". A registered class has its text replaced.
bool RegisterCipherClass(TCipherClass cls, const std::string& name, const std::string& description);

// ---- Encryption ids ------------------------------------------------------------------

// The password of a database and the encryption id of its pages.
struct TCrvPassword {
  AnsiString Password;
  Byte CipherID = 0;
};

struct TCrvEncryptionId {
  const char* Name;         // "Rijndael_128" ...
  TCipherClass CipherClass;
  THashClass HashClass;     // hash of the password that gives the key
};

inline constexpr Int32 kCrvEncryptionIdCount = 8;
// The entry of an id 0-7 (0 "Rijndael_128", 1 "Rijndael_256", 2 "DES_Single",
// 3 "DES_Triple", 4 "Blowfish", 5 "Twofish_128", 6 "Twofish_256", 7 "Square"); null
// for any other id.
const TCrvEncryptionId* FindEncryptionId(Int32 id);

// A cipher keyed for the id as every page buffer is keyed: key = the first bytes of the
// id's hash of the password, initial vector = BlockSize bytes of 0xFF. Null for an
// unknown id.
std::unique_ptr<TCipher> CreateDatabaseCipher(Int32 id, const RawByteString& password);

// Encrypt or decrypt count bytes in place with a fresh cipher of the id, so every buffer
// starts from the same vector. False on any failure (the buffer may then be partly
// changed) and for an unknown id, whose buffer stays untouched: a caller must never take
// such a buffer for encrypted (or decrypted) data.
bool EncryptDatabaseBuffer(Int32 id, void* buffer, Int32 count, const RawByteString& password);
bool DecryptDatabaseBuffer(Int32 id, void* buffer, Int32 count, const RawByteString& password);
// EncryptDatabaseBuffer over n buffers of count bytes each: the same bytes as n calls,
// with the cipher keyed once and the buffers enciphered side by side where it can.
bool EncryptDatabaseBuffers(Int32 id, Byte* const* buffers, Int32 n, Int32 count, const RawByteString& password);

}  // namespace crv
