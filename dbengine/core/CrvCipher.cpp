/*
 * Runs protection passes over buffers, streams, files and strings, and keys and applies the
 * ciphers that encode database pages. A pass is BeginCoding, any number of CodeBlock calls and
 * EndCoding; the base class only forwards these along the chain, while hashes and ciphers add
 * their own work before or after forwarding. A cipher must be keyed first: InitKey hashes the
 * password, hands the digest to the algorithm's Init and resets the chaining. From then on
 * Feedback carries the chaining state from block to block and from call to call, and Vector is the
 * value it returns to. The database functions at the end build a fresh cipher per call from a
 * table indexed by encryption id.
 */
#include "dbengine/core/CrvCipher.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dbengine/core/CrvBlockCiphers.h"
#include "dbengine/core/CrvHash.h"
#include "framework/rtl/FileStreams.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

// ---- TProtection ---------------------------------------------------------------------

TProtection::TProtection(std::shared_ptr<TProtection> protection) : protection_(std::move(protection)) {}

TProtection::~TProtection() = default;

// Walks the chain that starts at the new protection and refuses it if this object turns up,
// because forwarding around a loop would never end. Passing the object itself is refused as well;
// null simply ends the chain here.
void TProtection::SetProtection(std::shared_ptr<TProtection> protection) {
  for (const TProtection* p = protection.get(); p != nullptr; p = p->protection_.get()) {
    if (p == this) throw EProtection(u"Circular Protection detected, Protection Object is invalid.");
  }
  protection_ = std::move(protection);
}

void TProtection::BeginCoding(TCodingAction action) {
  if (protection_) protection_->BeginCoding(action);
}

void TProtection::EndCoding(TCodingAction action) {
  if (protection_) protection_->EndCoding(action);
}

void TProtection::CodeBlock(void* buffer, Int32 size, TCodingAction action) {
  if (protection_) protection_->CodeBlock(buffer, size, action);
}

// Reads a piece, codes it in memory and writes it back, reporting progress before the first piece,
// after each one and once more after EndCoding. With 10000 bytes the pieces are 4096, 4096 and
// 1808.
void TProtection::ProcessStream(fw::TStream* source, fw::TStream* dest, TCodingAction action, Int64 count) {
  if (source == nullptr) return;
  if (dest == nullptr) dest = source;
  // Only the source is rewound for a negative count; a separate destination is written from its
  // current position on.
  if (count < 0) {
    source->SetPosition(0);
    count = source->GetSize();
  }
  // Separate positions, so that source and destination may be one stream.
  Int64 sourcePos = source->GetPosition();
  Int64 destPos = dest == source ? sourcePos : dest->GetPosition();
  // A cipher treats the end of each CodeBlock call as a possible partial block, so the piece size
  // must stay a multiple of the block size; otherwise the result would depend on how the data was
  // cut up.
  constexpr Int64 kPiece = 4096;
  // At least one byte is allocated, so a count of 0 still runs an empty pass with BeginCoding and
  // EndCoding.
  std::vector<Byte> piece(static_cast<size_t>(std::min(kPiece, std::max<Int64>(count, 1))));
  const Int64 total = count;
  Int64 done = 0;
  // Outside the try block, so a pass that fails to begin, such as one on an unkeyed cipher, is not
  // ended.
  BeginCoding(action);
  try {
    ReportProgress(this, done, total);
    while (done < total) {
      const Int64 n = std::min(kPiece, total - done);
      source->SetPosition(sourcePos);
      source->ReadBuffer(piece.data(), n);
      sourcePos += n;
      CodeBlock(piece.data(), static_cast<Int32>(n), action);
      if (action != caCalculate) {
        dest->SetPosition(destPos);
        dest->WriteBuffer(piece.data(), n);
        destPos += n;
      }
      done += n;
      ReportProgress(this, done, total);
    }
  } catch (...) {
    EndCoding(action);
    throw;
  }
  EndCoding(action);
  ReportProgress(this, done, total);
}

// caCalculate counts as separate even with a blank or equal destination name, so that the source
// is opened for reading only.
void TProtection::ProcessFile(const UnicodeString& source, const UnicodeString& dest, TCodingAction action) {
  const bool separate = (!fw::SameText(source, dest) && !fw::Trim(dest).empty()) || action == caCalculate;
  if (!separate) {
    fw::TFileStream file(source, fw::fmOpenReadWrite | fw::fmShareExclusive);
    ProcessStream(&file, nullptr, action, -1);
    return;
  }
  fw::TFileStream input(source, fw::fmOpenRead | fw::fmShareDenyNone);
  if (action == caCalculate) {
    ProcessStream(&input, nullptr, action, -1);
    return;
  }
  fw::TFileStream output(dest, fw::fmCreate);
  ProcessStream(&input, &output, action, -1);
  output.SetSize(output.GetPosition());
}

// The text format lies outside the coding: decoding first turns the text into bytes and then runs
// the pass, the other actions run the pass and then format the bytes. Empty text returns at once
// without starting a pass, so even an unkeyed cipher raises nothing for it. The pass works on a
// copy, leaving the caller's text unchanged.
RawByteString TProtection::ProcessString(const RawByteString& text, TCodingAction action, Int32 formatId) {
  if (text.empty()) return {};
  RawByteString bytes = action == caDecode ? DecodeFromTextFormat(text, formatId) : text;
  ProcessBuffer(bytes.data(), static_cast<Int32>(bytes.size()), action);
  if (action == caDecode) return bytes;
  return EncodeToTextFormat(bytes, formatId);
}

// EndCoding stands outside the try block on the normal path, so an exception thrown by it does not
// make it run a second time.
Int32 TProtection::ProcessBuffer(void* buffer, Int32 size, TCodingAction action) {
  BeginCoding(action);
  try {
    CodeBlock(buffer, size, action);
  } catch (...) {
    EndCoding(action);
    throw;
  }
  EndCoding(action);
  return size;
}

// ---- THash ---------------------------------------------------------------------------

THash::THash(THashClass cls, std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)), class_(cls) {}

// Each pass starts from a fresh digest. For caWipe the digest bytes are then overwritten from a
// time-based seed, so what replaces the data does not follow from the data alone.
void THash::BeginCoding(TCodingAction action) {
  StartDigest();
  if (action == caWipe) RandomizeBuffer(TimeBasedSeed(), GetDigest(), GetDigestSize());
  TProtection::BeginCoding(action);
}

void THash::EndCoding(TCodingAction action) {
  TProtection::EndCoding(action);
  // After caCalculate the finished digest stays readable through GetDigest until the next digest
  // starts; after the other actions the state is reset, leaving nothing of the running digest
  // behind.
  if (action == caCalculate) {
    FinishDigest();
  } else {
    StartDigest();
  }
}

// Decoding undoes the chain in the reverse order of encoding: if this object holds B, encoding
// runs B and then this object, decoding this object and then B. A null buffer or an action missing
// from Actions skips the local work but is still forwarded.
void THash::CodeBlock(void* buffer, Int32 size, TCodingAction action) {
  if (action != caDecode) TProtection::CodeBlock(buffer, size, action);
  if (buffer != nullptr && Actions.Contains(action)) {
    Byte* p = static_cast<Byte*>(buffer);
    const Int32 digestSize = GetDigestSize();
    switch (action) {
      case caCalculate:
        UpdateDigest(p, size);
        break;
      case caScramble:
      case caWipe:
        // Each piece becomes the digest of itself.
        for (Int32 pos = 0; pos < size; pos += digestSize) {
          // The last piece may be short: 40 bytes with a 16-byte digest give pieces of 16, 16 and
          // 8, the last taking only the first 8 digest bytes.
          const Int32 n = std::min(digestSize, size - pos);
          UpdateDigest(p + pos, n);
          FinishDigest();
          std::memcpy(p + pos, GetDigest(), static_cast<size_t>(n));
        }
        break;
      case caEncode:
      case caDecode: {
        // Each piece is xored with a running digest, which both directions compute alike.
        std::vector<Byte> running(static_cast<size_t>(digestSize));
        for (Int32 pos = 0; pos < size; pos += digestSize) {
          const Int32 n = std::min(digestSize, size - pos);
          // The digest is copied out first because UpdateDigest changes the very state it would
          // otherwise be reading from. The data itself does not enter the digest, which is why a
          // second xor restores it.
          std::memcpy(running.data(), GetDigest(), running.size());
          UpdateDigest(running.data(), digestSize);
          FinishDigest();
          XorBlocks(p + pos, GetDigest(), n, p + pos);
        }
        break;
      }
    }
  }
  if (action == caDecode) TProtection::CodeBlock(buffer, size, action);
}

// Works on this object's digest alone: the chain is not called, and any digest in progress is
// lost.
RawByteString THash::Calculate(const void* buffer, Int32 size) {
  StartDigest();
  UpdateDigest(buffer, size);
  FinishDigest();
  return RawByteString(reinterpret_cast<const char*>(GetDigest()), static_cast<size_t>(GetDigestSize()));
}

// ---- TCipher -------------------------------------------------------------------------

TCipher::TCipher(TCipherClass cls, std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)), class_(cls), hashClass_(THash_RipeMD256::Class()) {
  cls->GetCipherSizes(blockSize_, keySize_, contextSize_);
  buffer_.resize(static_cast<size_t>(blockSize_));
  vector_.resize(static_cast<size_t>(blockSize_));
  feedback_.resize(static_cast<size_t>(blockSize_));
  // Rounded up to whole 32-bit words, so a context of 10 bytes takes 3 words.
  context_ = std::make_unique<std::uint32_t[]>(static_cast<size_t>((contextSize_ + 3) / 4));
  // Named with its class because a virtual call from a constructor or destructor does not reach a
  // derived override.
  TCipher::WipeKey();
}

TCipher::~TCipher() { TCipher::WipeKey(); }

std::unique_ptr<TCipher> TCipher::Create(TCipherClass cls, const RawByteString& password,
                                         std::shared_ptr<TProtection> protection) {
  // Keying follows construction because InitKey calls the virtual Init of the algorithm, which the
  // base constructor could not reach. With an empty password the cipher comes back unkeyed and
  // raises ECipherException on coding until a key is set.
  std::unique_ptr<TCipher> cipher = cls->NewInstance(std::move(protection));
  if (!password.empty()) cipher->InitKey(password, nullptr);
  return cipher;
}

void TCipher::SetStateFlag(int bit, bool value) {
  if (value) {
    flags_ |= 1u << bit;
  } else {
    flags_ &= ~(1u << bit);
  }
}

void TCipher::WipeKey() {
  SetStateFlag(kInitializedBit, false);
  const size_t b = static_cast<size_t>(blockSize_);
  const size_t c = static_cast<size_t>(contextSize_);
  // Overwrite the key material with changing patterns before leaving it cleared.
  for (int pattern : {0xAA, 0x55}) {
    std::memset(vector_.data(), pattern, b);
    std::memset(feedback_.data(), pattern, b);
    std::memset(buffer_.data(), pattern, b);
    std::memset(Context(), pattern, c);
  }
  // These closing values matter beyond clearing: a key set-up without an initial vector encrypts
  // this 0xFF block to get its Vector, and the database cipher uses the 0xFF bytes as they are.
  std::memset(vector_.data(), 0xFF, b);
  std::memset(feedback_.data(), 0xFF, b);
  std::memset(buffer_.data(), 0x00, b);
  std::memset(Context(), 0x00, c);
}

void TCipher::StartKeySetup(Int32& keyLength) {
  SetStateFlag(kInitializedBit, false);
  WipeKey();
  keyLength = std::clamp(keyLength, 0, keySize_);
}

// Must run after the key schedule is complete, since without iv it calls EncryptBlock.
void TCipher::FinishKeySetup(const void* iv) {
  if (iv != nullptr) {
    // memmove, because iv may be Vector itself, as in CreateDatabaseCipher.
    std::memmove(vector_.data(), iv, static_cast<size_t>(blockSize_));
  } else {
    EncryptBlock(vector_.data());
  }
  std::memcpy(feedback_.data(), vector_.data(), static_cast<size_t>(blockSize_));
  SetStateFlag(kInitializedBit, true);
}

// Puts the chaining back to its start, so that the next data is coded as after key set-up. The
// Feedback it replaces stays in Buffer.
void TCipher::ResetFeedback() {
  const size_t b = static_cast<size_t>(blockSize_);
  if (std::memcmp(feedback_.data(), vector_.data(), b) != 0) {
    std::memcpy(buffer_.data(), feedback_.data(), b);
    std::memcpy(feedback_.data(), vector_.data(), b);
  }
}

// Takes effect at the next InitKey; a key already set is not derived again.
void TCipher::SetHashClass(THashClass cls) {
  if (cls == nullptr) cls = THash_RipeMD256::Class();
  if (cls != hashClass_) {
    hash_.reset();
    hashClass_ = cls;
  }
}

const std::shared_ptr<THash>& TCipher::Hash() {
  if (!hash_) hash_ = hashClass_->NewInstance();
  return hash_;
}

void TCipher::InitKey(const RawByteString& password, const void* iv) {
  THash& hash = *Hash();
  hash.StartDigest();
  hash.UpdateDigest(password.data(), static_cast<Int32>(password.size()));
  hash.FinishDigest();
  const Int32 digestSize = hash.GetDigestSize();
  // The shorter of digest and key size decides the key length: a 16-byte digest keys a cipher with
  // a 32-byte KeySize with 16 bytes.
  Init(hash.GetDigest(), std::min(digestSize, keySize_), iv);
  // The plain digest must not outlive the key set-up.
  EncodeBuffer(hash.GetDigest(), hash.GetDigest(), digestSize);
  // Encrypting the digest moved Feedback on; without this reset the first data would not start
  // from Vector.
  ResetFeedback();
}

void TCipher::CheckInitialized() const {
  if (!Initialized()) {
    throw ECipherException(
        fw::Format(u"%s is not initialized call Init() or InitKey() before.", {ClassName()}),
        kCipherErrorNotInitialized);
  }
}

// The plain block is read before its place is written, so source and dest may be the same buffer.
void TCipher::EncodeBlocks(const Byte* source, Byte* dest, Int32 count) {
  const Int32 b = blockSize_;
  Byte* f = feedback_.data();
  for (Int32 i = 0; i < count; i += b) {
    XorBlocks(source + i, f, b, dest + i);
    EncryptBlock(dest + i);
    XorBlocks(dest + i, f, b, f);
  }
}

void TCipher::DecodeBlocks(const Byte* source, Byte* dest, Int32 count) {
  const Int32 b = blockSize_;
  Byte* f = feedback_.data();
  Byte* c = buffer_.data();
  for (Int32 i = 0; i < count; i += b) {
    // The cipher block is kept aside because DecryptBlock overwrites it when working in place, and
    // the next Feedback is made from it.
    std::memcpy(c, source + i, static_cast<size_t>(b));
    std::memmove(dest + i, source + i, static_cast<size_t>(b));
    DecryptBlock(dest + i);
    XorBlocks(dest + i, f, b, dest + i);
    XorBlocks(c, f, b, f);
  }
}

// Whole blocks are chained and the rest is xored with an encrypted Feedback, so the length does
// not change. With 16-byte blocks, 20 bytes give one whole block and 4 bytes of remainder. Data
// split over several calls gives the same bytes as one call only when each part but the last is a
// multiple of the block size.
void TCipher::EncodeBuffer(const void* source, void* dest, Int32 count) {
  CheckInitialized();
  if (count <= 0) return;
  const Byte* s = static_cast<const Byte*>(source);
  Byte* d = static_cast<Byte*>(dest);
  const Int32 b = blockSize_;
  Byte* f = feedback_.data();
  const Int32 whole = count - count % b;
  if (whole > 0) EncodeBlocks(s, d, whole);
  if (whole < count) {
    Byte* k = buffer_.data();
    std::memcpy(k, f, static_cast<size_t>(b));
    EncryptBlock(k);
    XorBlocks(s + whole, k, count - whole, d + whole);
    XorBlocks(k, f, b, f);
  }
}

// Each buffer starts from the saved Feedback, which is put back at the end so that the cipher
// stands as it did before.
void TCipher::EncodeBuffersApart(Byte* const* buffers, Int32 n, Int32 count, const Byte* const* sources) {
  CheckInitialized();
  const size_t b = static_cast<size_t>(blockSize_);
  std::vector<Byte> start(feedback_.begin(), feedback_.begin() + static_cast<std::ptrdiff_t>(b));
  for (Int32 i = 0; i < n; ++i) {
    std::memcpy(feedback_.data(), start.data(), b);
    EncodeBuffer(sources ? sources[i] : buffers[i], buffers[i], count);
  }
  std::memcpy(feedback_.data(), start.data(), b);
}

void TCipher::DecodeBuffer(const void* source, void* dest, Int32 count) {
  CheckInitialized();
  if (count <= 0) return;
  const Byte* s = static_cast<const Byte*>(source);
  Byte* d = static_cast<Byte*>(dest);
  const Int32 b = blockSize_;
  Byte* f = feedback_.data();
  Byte* c = buffer_.data();
  const Int32 whole = count - count % b;
  if (whole > 0) DecodeBlocks(s, d, whole);
  if (whole < count) {
    std::memcpy(c, f, static_cast<size_t>(b));
    // The remainder is decoded with EncryptBlock too: both directions must build the same bytes
    // from Feedback for the xor to cancel out.
    EncryptBlock(c);
    XorBlocks(s + whole, c, count - whole, d + whole);
    XorBlocks(c, f, b, f);
  }
}

// Runs at both ends of a pass. caCalculate leaves Feedback where it is, caWipe fills it from a
// time-based seed, and the other actions return it to Vector so that each pass starts alike.
void TCipher::ActionSetup(TCodingAction action) {
  if (action == caCalculate) return;
  if (action == caWipe) {
    RandomizeBuffer(TimeBasedSeed(), feedback_.data(), blockSize_);
  } else {
    ResetFeedback();
  }
}

void TCipher::BeginCoding(TCodingAction action) {
  // Checked before the chain is told to begin, so an unkeyed cipher starts no chained protection.
  CheckInitialized();
  ActionSetup(action);
  TProtection::BeginCoding(action);
}

void TCipher::EndCoding(TCodingAction action) {
  TProtection::EndCoding(action);
  ActionSetup(action);
}

// As with hashes, decoding runs this object before the chain and the other actions after it. Those
// others all encipher the buffer, caCalculate included, whose result ProcessStream does not write
// out.
void TCipher::CodeBlock(void* buffer, Int32 size, TCodingAction action) {
  if (action == caDecode) {
    if (Actions.Contains(action)) DecodeBuffer(buffer, buffer, size);
    TProtection::CodeBlock(buffer, size, action);
  } else {
    TProtection::CodeBlock(buffer, size, action);
    if (Actions.Contains(action)) EncodeBuffer(buffer, buffer, size);
  }
}

// ---- Cipher registry -----------------------------------------------------------------

namespace {

// Built on first use, so code that registers a cipher during static initialisation finds the list
// ready.
std::vector<TCipherRegistryEntry>& RegistryList() {
  static std::vector<TCipherRegistryEntry> list = [] {
    std::vector<TCipherRegistryEntry> l;
    l.push_back({"Rijndael=", TCipher_Rijndael::Class()});
    return l;
  }();
  return list;
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

// Registering another class may move the entries in memory, so pointers to them must not be kept
// across a registration.
const std::vector<TCipherRegistryEntry>& CipherRegistry() { return RegistryList(); }

// Entries are matched by class and not by name, so two classes may carry the same name. With a
// blank name, a class called "TCipher_Twofish" loses its "T", then everything up to the
// underscore, and is listed as "Twofish".
bool RegisterCipherClass(TCipherClass cls, const std::string& name, const std::string& description) {
  if (cls == nullptr) return false;
  std::string entryName = Trim(name);
  if (entryName.empty()) {
    std::string className = cls->ClassName;
    if (!className.empty() && className[0] == 'T') className.erase(0, 1);
    const auto underscore = className.find('_');
    if (underscore != std::string::npos) className.erase(0, underscore + 1);
    entryName = className;
  }
  std::string text = entryName + "=" + description;
  auto& list = RegistryList();
  for (auto& entry : list) {
    if (entry.Class == cls) {
      entry.Text = std::move(text);
      return true;
    }
  }
  list.push_back({std::move(text), cls});
  return true;
}

// ---- Encryption ids ------------------------------------------------------------------

namespace {

// The position in the table is the id, so entries must not be reordered. Rows that share a cipher
// class differ only in the hash, whose digest size sets the key length in InitKey.
const TCrvEncryptionId kEncryptionIds[kCrvEncryptionIdCount] = {
    {"Rijndael_128", TCipher_Rijndael::Class(), THash_RipeMD128::Class()},
    {"Rijndael_256", TCipher_Rijndael::Class(), THash_RipeMD256::Class()},
    {"DES_Single", TCipher_1DES::Class(), THash_RipeMD128::Class()},
    {"DES_Triple", TCipher_3TDES::Class(), THash_RipeMD128::Class()},
    {"Blowfish", TCipher_Blowfish::Class(), THash_RipeMD256::Class()},
    {"Twofish_128", TCipher_Twofish::Class(), THash_RipeMD128::Class()},
    {"Twofish_256", TCipher_Twofish::Class(), THash_RipeMD256::Class()},
    {"Square", TCipher_Square::Class(), THash_RipeMD128::Class()},
};

}  // namespace

const TCrvEncryptionId* FindEncryptionId(Int32 id) {
  if (id < 0 || id >= kCrvEncryptionIdCount) return nullptr;
  return &kEncryptionIds[id];
}

// Unlike TCipher::Create it keys the cipher for an empty password too. The vector passed to
// InitKey is read only after Init has wiped it, which is what makes it 0xFF bytes.
std::unique_ptr<TCipher> CreateDatabaseCipher(Int32 id, const RawByteString& password) {
  const TCrvEncryptionId* entry = FindEncryptionId(id);
  if (entry == nullptr) return nullptr;
  // Keyed once, with the id's hash: a key set-up from the default hash first would be
  // wiped by this one without a trace (every key set-up starts by wiping the key), so
  // every page would pay a second digest and key schedule for nothing.
  std::unique_ptr<TCipher> cipher = entry->CipherClass->NewInstance(nullptr);
  cipher->SetHashClass(entry->HashClass);
  // Passing the cipher's own vector keeps the wiped vector: BlockSize bytes of 0xFF.
  cipher->InitKey(password, cipher->Vector());
  return cipher;
}

namespace {

// Runs one pass of the database cipher over a buffer in place; any failure (an unknown id
// among them) answers false and leaves the caller to refuse the page.
template <typename Pass>
bool ProcessDatabaseBuffer(Int32 id, const RawByteString& password, Pass pass) {
  try {
    std::unique_ptr<TCipher> cipher = CreateDatabaseCipher(id, password);
    if (!cipher) return false;
    pass(*cipher);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool EncryptDatabaseBuffer(Int32 id, void* buffer, Int32 count, const RawByteString& password) {
  return ProcessDatabaseBuffer(id, password, [&](TCipher& c) { c.EncodeBuffer(buffer, buffer, count); });
}

// True means that the pass ran, not that the password was right: a wrong one yields other bytes
// without an error. The buffer must start where the encrypted one did, since each block's Feedback
// depends on all blocks before it.
bool DecryptDatabaseBuffer(Int32 id, void* buffer, Int32 count, const RawByteString& password) {
  return ProcessDatabaseBuffer(id, password, [&](TCipher& c) { c.DecodeBuffer(buffer, buffer, count); });
}

bool EncryptDatabaseBuffers(Int32 id, Byte* const* buffers, Int32 n, Int32 count, const RawByteString& password) {
  // With nothing to encrypt the answer still tells whether the id is known, without the cost of
  // keying a cipher.
  if (n <= 0) return FindEncryptionId(id) != nullptr;
  return ProcessDatabaseBuffer(id, password, [&](TCipher& c) { c.EncodeBuffersApart(buffers, n, count); });
}

}  // namespace crv
