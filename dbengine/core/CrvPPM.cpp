/*
 * Compresses a block of bytes with prediction by partial matching and restores it: an adaptive
 * context model hands frequency intervals to a range coder, which turns them into bytes. Both
 * directions build a fresh model and must change it in exactly the same way after every symbol,
 * because the decoder knows the model only through what it has decoded so far. A symbol is looked
 * for in the current context and, after an escape, in ever shorter ones; the update that follows
 * picks the next context. When the model's memory runs out, both sides restart it at the same
 * symbol, and nothing in the stream marks that point.
 */
#include "dbengine/core/CrvPPM.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace crv {

namespace {

using std::uint16_t;
using std::uint32_t;
using std::uint8_t;

// The allocation unit: one context or two states.
constexpr unsigned kUnitSize = 12;
// Block sizes grow in steps of 1, 2 and 3 units (four sizes each, up to 24 units), then 26 sizes
// in steps of 4, up to 128 units, which hold the 256 states of a full context.
constexpr unsigned kNumIndexes = 38;
// A state passing this limit triggers Rescale. Frequencies grow by 4 at a time, so the largest
// value ever stored is 128, which still fits the byte.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr unsigned kBinRows = 128;
constexpr unsigned kBinCols = 16;
constexpr unsigned kSeeRows = 43;
constexpr unsigned kSeeCols = 8;
constexpr unsigned kMaxContextDepth = 128;
constexpr uint32_t kTop = 1u << 24;
// After normalising, the range is at least this large. Every total handed to the coder must stay
// below it, or range / total could become 0 and the interval would vanish.
constexpr uint32_t kBot = 1u << 15;
constexpr uint32_t kMB = 1048576;

// Initial escape estimates of binary contexts, one per column of the probability table.
constexpr uint16_t kInitBinEsc[kBinCols] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                            0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Initial escape of a context that leaves the binary state, by the probability's top bits.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// The model lives in one block of memory and refers to its parts by 32-bit offsets into it,
// so that the layout (6-byte states, 12-byte contexts) is the same in 32- and 64-bit builds.
// All three views of a unit share memory with each other and with the plain bytes.
struct __attribute__((may_alias)) TState {
  uint8_t Symbol;
  uint8_t Freq;
  // The 32-bit successor is split in two halves to keep the state at 6 bytes. 0 means none, a
  // value up to text_ is a position in the text area, and a larger one is the offset of a context.
  uint16_t SuccessorLow;
  uint16_t SuccessorHigh;
};
struct __attribute__((may_alias)) TContext {
  // With a count of 1 the context has no state array: its only state lies in bytes 2 to 7, over
  // SummFreq and Stats, so neither of them may be read or written then.
  uint16_t NumStats;
  // The sum of the states' frequencies plus the share kept for the escape.
  uint16_t SummFreq;
  uint32_t Stats;
  uint32_t Suffix;
};
// A free block while the free blocks are glued: Stamp 0 marks it free; a unit in use
// always starts with a non-zero 16-bit word (a context's state count, or a state whose
// frequency is at least 1).
struct __attribute__((may_alias)) TNode {
  uint16_t Stamp;
  uint16_t NU;
  uint32_t Next;
  uint32_t Prev;
};
static_assert(sizeof(TState) == 6 && sizeof(TContext) == kUnitSize && sizeof(TNode) == kUnitSize);

// An adaptive estimate of the escape frequency: Summ >> Shift is the current mean. Count is the
// number of hits left until Shift grows, which makes the estimate slower to change.
struct TSee {
  uint16_t Summ;
  uint8_t Shift;
  uint8_t Count;
};

struct TTables {
  uint8_t Indx2Units[kNumIndexes];
  uint8_t Units2Indx[128];
  uint8_t NS2BSIndx[256];
  uint8_t NS2Indx[256];
  uint8_t HB2Flag[256];
};

// Units2Indx rounds a size up to its class: a request for 5 units gives index 4, whose blocks hold
// 6.
constexpr TTables MakeTables() {
  TTables t{};
  unsigned k = 0;
  for (unsigned i = 0; i < kNumIndexes; i++) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    do {
      t.Units2Indx[k++] = static_cast<uint8_t>(i);
    } while (--step);
    t.Indx2Units[i] = static_cast<uint8_t>(k);
  }
  t.NS2BSIndx[0] = 0;
  t.NS2BSIndx[1] = 2;
  for (unsigned i = 2; i < 11; i++) t.NS2BSIndx[i] = 4;
  for (unsigned i = 11; i < 256; i++) t.NS2BSIndx[i] = 6;
  // Groups counts more and more coarsely as they grow: indexes 0 to 7 stand alone, 8 and 9 share
  // row 8, and 14 to 16 share row 11. The last group must be row 42, as see_ has 43 rows.
  unsigned i = 0;
  for (; i < 3; i++) t.NS2Indx[i] = static_cast<uint8_t>(i);
  for (unsigned m = i, left = 1; i < 256; i++) {
    t.NS2Indx[i] = static_cast<uint8_t>(m);
    if (--left == 0) {
      ++m;
      left = (m - 2) / 3 > 0 ? (m - 2) / 3 : 1;
    }
  }
  for (unsigned s = 0; s < 256; s++) t.HB2Flag[s] = s < 0x40 ? 0 : 8;
  return t;
}

constexpr TTables kTables = MakeTables();
static_assert(kTables.Indx2Units[kNumIndexes - 1] == 128);
static_assert(kTables.NS2Indx[255] == kSeeRows - 1);

inline unsigned I2U(unsigned indx) { return kTables.Indx2Units[indx]; }
// Takes 1 to 128 units; 0 would read before the table.
inline unsigned U2I(unsigned nu) { return kTables.Units2Indx[nu - 1]; }

// ---- Range coder ----------------------------------------------------------------------

class TRangeEncoder {
 public:
  TRangeEncoder(uint8_t* out, uint32_t capacity) : out_(out), capacity_(capacity) {}
  // Narrows the interval to size parts out of total, beginning at start. The division comes first,
  // so the remainder of range_ / total is lost, and the decoder has to divide in the same order.
  // With the full range and a total of 257, one part is 16711935.
  void Encode(uint32_t start, uint32_t size, uint32_t total) {
    low_ += start * (range_ /= total);
    range_ *= size;
    Normalize();
  }
  // Four bytes bring out all of low_, a value inside the final interval, and fill the register
  // that the decoder loads four bytes ahead.
  void Flush() {
    for (int i = 0; i < 4; i++) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  bool Overflow() const { return overflow_; }
  uint32_t Count() const { return count_; }

 private:
  // Bytes beyond the capacity are dropped and only flagged, so the caller has to ask Overflow
  // before it uses the result.
  void Put(uint8_t b) {
    if (count_ < capacity_) {
      out_[count_++] = b;
    } else {
      overflow_ = true;
    }
  }
  // A byte goes out once low_ and low_ + range_ agree in their top byte. If they differ while the
  // range is below kBot, the range is cut to end at the next multiple of kBot, so no carry can
  // reach bytes already written. Example: low_ 0x00FFF000 with range 0x2000 is cut to 0x1000; byte
  // 0x00 goes out and the range becomes 0x100000.
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        range_ = (0u - low_) & (kBot - 1);
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  uint8_t* out_;
  uint32_t capacity_;
  uint32_t count_ = 0;
  bool overflow_ = false;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
};

class TRangeDecoder {
 public:
  TRangeDecoder(const uint8_t* in, uint32_t length) : in_(in), length_(length) {
    for (int i = 0; i < 4; i++) code_ = (code_ << 8) | Get();
  }
  // The cumulative count that the code register points at, for a total of total.
  uint32_t GetThreshold(uint32_t total) { return (code_ - low_) / (range_ /= total); }
  // GetThreshold must have run just before with the same total: it has already divided range_. The
  // loop repeats the encoder's Normalize step for step; any difference would put the two out of
  // step for the rest of the data.
  void Decode(uint32_t start, uint32_t size) {
    low_ += start * range_;
    range_ *= size;
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kTop) {
        if (range_ >= kBot) break;
        range_ = (0u - low_) & (kBot - 1);
      }
      code_ = (code_ << 8) | Get();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

 private:
  // A byte beyond the input reads as -1, which sets every bit of the code register.
  uint32_t Get() { return pos_ < length_ ? in_[pos_++] : 0xFFFFFFFFu; }

  const uint8_t* in_;
  uint32_t length_;
  uint32_t pos_ = 0;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
};

// ---- Model ----------------------------------------------------------------------------

constexpr int kEndOfData = -1;
constexpr int kDataError = -2;

// The contexts form chains: Suffix leads from each to the one for the same text less its oldest
// byte, down to the order-0 context, whose Suffix is 0. Allocate and then Start must come before
// the first symbol, and one object serves one stream in one direction.
class TPPMModel {
 public:
  TPPMModel() = default;
  TPPMModel(const TPPMModel&) = delete;
  TPPMModel& operator=(const TPPMModel&) = delete;
  ~TPPMModel() { std::free(base_); }

  // Obtains memoryMB megabytes, zero-filled. False when the heap refuses.
  bool Allocate(unsigned memoryMB) {
    memSize_ = memoryMB * kMB;
    base_ = static_cast<uint8_t*>(std::calloc(memSize_, 1));
    return base_ != nullptr;
  }

  void Start(unsigned maxOrder) {
    maxOrder_ = maxOrder;
    RestartModel();
  }

  // Codes one symbol (0..255) or, with kEndOfData, the end of the data.
  void EncodeSymbol(TRangeEncoder& rc, int symbol);
  // The next symbol, kEndOfData at the end of the data, kDataError for damaged data.
  int DecodeSymbol(TRangeDecoder& rc);

 private:
  uint8_t* Ptr(uint32_t ref) const { return base_ + ref; }
  uint32_t Ref(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }
  TContext* Ctx(uint32_t ref) const { return reinterpret_cast<TContext*>(base_ + ref); }
  TNode* Node(uint32_t ref) const { return reinterpret_cast<TNode*>(base_ + ref); }
  TState* Stats(const TContext* c) const { return reinterpret_cast<TState*>(base_ + c->Stats); }
  TContext* Suffix(const TContext* c) const { return Ctx(c->Suffix); }
  static TState* OneState(TContext* c) { return reinterpret_cast<TState*>(reinterpret_cast<uint8_t*>(c) + 2); }
  static uint32_t Successor(const TState* s) { return s->SuccessorLow | (static_cast<uint32_t>(s->SuccessorHigh) << 16); }
  static void SetSuccessor(TState* s, uint32_t v) {
    s->SuccessorLow = static_cast<uint16_t>(v);
    s->SuccessorHigh = static_cast<uint16_t>(v >> 16);
  }
  // The state of symbol in c, or none. A context holds every symbol of its longer
  // contexts, so the callers always find it; the bound only keeps the search in the array.
  TState* FindState(TContext* c, unsigned symbol) const {
    // The count must be tested first, since Stats would take the bytes of the built-in state for
    // an offset.
    if (c->NumStats == 1) return OneState(c)->Symbol == symbol ? OneState(c) : nullptr;
    TState* s = Stats(c);
    for (unsigned i = c->NumStats; i != 0; i--, s++) {
      if (s->Symbol == symbol) return s;
    }
    return nullptr;
  }
  // Halves the frequencies of c (none drops to zero) and its escape count. Used before a
  // context is coded whose total would no longer fit the coder's range.
  void HalveContext(TContext* c) {
    // Rounding up keeps a frequency of 1 at 1, and the order of the states does not change.
    // Example: frequencies 5 and 2 with SummFreq 10 become 3 and 1; the escape share 3 becomes 2,
    // so SummFreq is 6.
    TState* s = Stats(c);
    unsigned oldSum = 0;
    unsigned newSum = 0;
    for (unsigned i = c->NumStats; i != 0; i--, s++) {
      oldSum += s->Freq;
      s->Freq = static_cast<uint8_t>((s->Freq + 1u) >> 1);
      newSum += s->Freq;
    }
    const unsigned esc = c->SummFreq > oldSum ? c->SummFreq - oldSum : 1;
    c->SummFreq = static_cast<uint16_t>(newSum + esc - (esc >> 1));
  }
  // For a masked total that would not fit the coder's range: halves the current context
  // (and an escape estimate larger than the symbols' share) and returns the new sum of the
  // frequencies that are not excluded.
  uint32_t HalveMasked(uint32_t& escFreq) {
    HalveContext(minContext_);
    if (escFreq > kBot / 4) escFreq = kBot / 4;
    uint32_t sum = 0;
    const TState* s = Stats(minContext_);
    // A mask entry is 0xFF or 0, so the AND either keeps the whole frequency or drops it.
    for (unsigned i = minContext_->NumStats; i != 0; i--, s++) sum += s->Freq & charMask_[s->Symbol];
    return sum;
  }
  static void SwapStates(TState* a, TState* b) {
    TState t = *a;
    *a = *b;
    *b = t;
  }

  // Sub-allocator.
  void InsertNode(uint32_t ref, unsigned indx) {
    // The link is written into the freed block itself, so whatever is needed from the block must
    // be copied out beforehand.
    Node(ref)->Next = freeList_[indx];
    freeList_[indx] = ref;
  }
  // The list must not be empty: offset 0 would be taken for a block. The callers test for it
  // first.
  uint32_t RemoveNode(unsigned indx) {
    uint32_t ref = freeList_[indx];
    freeList_[indx] = Node(ref)->Next;
    return ref;
  }
  void SplitBlock(uint32_t ref, unsigned oldIndx, unsigned newIndx);
  void GlueFreeBlocks();
  uint32_t AllocUnitsRare(unsigned indx);
  uint32_t AllocUnits(unsigned indx);
  uint32_t AllocContext();
  uint32_t ShrinkUnits(uint32_t oldRef, unsigned oldNU, unsigned newNU);

  void RestartModel();
  TContext* CreateSuccessors(bool skip);
  void UpdateModel();
  void Rescale();
  void NextContext();
  void Update1();
  void Update1_0();
  void UpdateBin();
  void Update2();
  uint16_t* GetBinSumm();
  TSee* MakeEscFreq(unsigned numMasked, uint32_t* escFreq);
  // Called when a symbol was found, not after an escape. Doubling Summ together with one more
  // shift leaves the mean as it is. From Shift 3 and Count 4, the following counts are 24, 48, 96
  // and 192; at Shift 7 the estimate stays at that pace, and so dummySee_ is left alone here.
  static void SeeUpdate(TSee* see) {
    if (see->Shift < kPeriodBits && --see->Count == 0) {
      see->Summ = static_cast<uint16_t>(see->Summ << 1);
      see->Count = static_cast<uint8_t>(3 << see->Shift++);
    }
  }

  uint8_t* base_ = nullptr;
  uint32_t memSize_ = 0;
  // Layout: [0, kUnitSize) unused so that offset 0 means "none"; the text area grows up
  // from kUnitSize; the units area lies between unitsStart_ and unitsEnd_; the unit at
  // unitsEnd_ is a sentinel that ends the units area while free blocks are glued.
  uint32_t text_ = 0;
  // Moves down when units are taken from the top of the text area. text_ must stay below it, since
  // comparing an offset with text_ is how a text position is told from a context.
  uint32_t unitsStart_ = 0;
  uint32_t unitsEnd_ = 0;
  // The untouched gap lies between loUnit_ and hiUnit_: state arrays are taken from its lower end,
  // contexts from its upper end.
  uint32_t loUnit_ = 0;
  uint32_t hiUnit_ = 0;
  // How many more searches may find no free block before the free blocks are merged again.
  unsigned glueCount_ = 0;
  uint32_t freeList_[kNumIndexes] = {};

  // The context the symbol is being coded in; each escape moves it to a shorter one.
  TContext* minContext_ = nullptr;
  // The longest context of the current position. After escapes, the contexts from here down to
  // minContext_ lack the symbol, and UpdateModel adds it to them.
  TContext* maxContext_ = nullptr;
  // Between two symbols this is still the state of the previous symbol, which GetBinSumm uses as a
  // hint.
  TState* foundState_ = nullptr;
  unsigned maxOrder_ = 0;
  // The distance from the full order: each step to a suffix adds one, and UpdateModel takes one
  // back when the found state leads to a longer context.
  unsigned orderFall_ = 0;
  unsigned initEsc_ = 0;
  unsigned prevSuccess_ = 0;
  unsigned hiBitsFlag_ = 0;
  // 0xFF for a symbol that can still occur, 0 for one already ruled out by a longer context.
  uint8_t charMask_[256] = {};
  uint16_t binSumm_[kBinRows][kBinCols] = {};
  TSee see_[kSeeRows][kSeeCols] = {};
  TSee dummySee_ = {};
};

// Keeps the front of the block and frees the tail, in two pieces if no class fits it exactly.
// Cutting 1 unit from a block of 28 leaves 27, freed as 24 and 3. The second piece has at most 3
// units, and for such sizes the class index is the size less 1.
void TPPMModel::SplitBlock(uint32_t ref, unsigned oldIndx, unsigned newIndx) {
  unsigned nu = I2U(oldIndx) - I2U(newIndx);
  ref += I2U(newIndx) * kUnitSize;
  unsigned i = U2I(nu);
  if (I2U(i) != nu) {
    unsigned k = I2U(--i);
    InsertNode(ref + k * kUnitSize, nu - k - 1);
  }
  InsertNode(ref, i);
}

void TPPMModel::GlueFreeBlocks() {
  glueCount_ = 255;
  // One doubly-linked list of every free block, headed by the sentinel unit.
  const uint32_t head = unitsEnd_;
  uint32_t n = head;
  for (unsigned i = 0; i < kNumIndexes; i++) {
    const uint16_t nu = static_cast<uint16_t>(I2U(i));
    uint32_t next = freeList_[i];
    freeList_[i] = 0;
    while (next != 0) {
      TNode* node = Node(next);
      // The link has to be read before the node joins the new list, which overwrites it.
      const uint32_t after = node->Next;
      node->Stamp = 0;
      node->NU = nu;
      node->Next = n;
      Node(n)->Prev = next;
      n = next;
      next = after;
    }
  }
  // The non-zero stamp keeps the last block from merging past the end of the units area.
  Node(head)->Stamp = 1;
  Node(head)->NU = 0;
  Node(head)->Next = n;
  Node(n)->Prev = head;
  // The unused gap between the two allocation fronts is not free-listed: fence it off.
  if (loUnit_ != hiUnit_) Node(loUnit_)->Stamp = 1;

  // Merge every free block with the free blocks that follow it directly in memory.
  for (n = Node(head)->Next; n != head;) {
    TNode* node = Node(n);
    uint32_t nu = node->NU;
    for (;;) {
      TNode* node2 = Node(n + nu * kUnitSize);
      // The length field has 16 bits, so merging stops before the sum would overflow it.
      if (node2->Stamp != 0 || nu + node2->NU >= 0x10000) break;
      // The swallowed block leaves the list, otherwise it would be handed out a second time as
      // part of the larger one.
      Node(node2->Prev)->Next = node2->Next;
      Node(node2->Next)->Prev = node2->Prev;
      nu += node2->NU;
      node->NU = static_cast<uint16_t>(nu);
    }
    n = node->Next;
  }

  // Hand the merged blocks back to the free lists.
  for (n = Node(head)->Next; n != head;) {
    TNode* node = Node(n);
    const uint32_t next = node->Next;
    unsigned nu = node->NU;
    uint32_t at = n;
    // No class is larger than 128 units, so longer runs are cut. The rest is 1 to 128 units, as
    // U2I requires, and is split as in SplitBlock.
    for (; nu > 128; nu -= 128, at += 128 * kUnitSize) InsertNode(at, kNumIndexes - 1);
    unsigned i = U2I(nu);
    if (I2U(i) != nu) {
      unsigned k = I2U(--i);
      InsertNode(at + k * kUnitSize, nu - k - 1);
    }
    InsertNode(at, i);
    n = next;
  }
}

uint32_t TPPMModel::AllocUnitsRare(unsigned indx) {
  // Merging walks every free block, so it is done only when the counter has run out; after a
  // restart that is at the first call.
  if (glueCount_ == 0) {
    GlueFreeBlocks();
    if (freeList_[indx] != 0) return RemoveNode(indx);
  }
  unsigned i = indx;
  do {
    if (++i == kNumIndexes) {
      // No free block is large enough: take the units from the top of the text area.
      uint32_t numBytes = I2U(indx) * kUnitSize;
      glueCount_--;
      // The strict comparison leaves at least one byte between the text and the units.
      if (unitsStart_ - text_ > numBytes) {
        unitsStart_ -= numBytes;
        return unitsStart_;
      }
      // Offset 0 tells the caller that memory is used up; the callers answer by restarting the
      // model.
      return 0;
    }
  } while (freeList_[i] == 0);
  uint32_t ref = RemoveNode(i);
  SplitBlock(ref, i, indx);
  return ref;
}

// Tries the cheapest source first: a free block of the exact class, then the untouched gap, then
// the search through larger classes. The contents are not cleared.
uint32_t TPPMModel::AllocUnits(unsigned indx) {
  if (freeList_[indx] != 0) return RemoveNode(indx);
  uint32_t numBytes = I2U(indx) * kUnitSize;
  if (numBytes <= hiUnit_ - loUnit_) {
    uint32_t ref = loUnit_;
    loUnit_ += numBytes;
    return ref;
  }
  return AllocUnitsRare(indx);
}

uint32_t TPPMModel::AllocContext() {
  // The gap is always a whole number of units, so being non-empty is enough for a context.
  if (hiUnit_ != loUnit_) return hiUnit_ -= kUnitSize;
  if (freeList_[0] != 0) return RemoveNode(0);
  return AllocUnitsRare(0);
}

// The result may be a different offset, which the caller must store. A free block of the smaller
// class is preferred, because the old block then returns to its list whole instead of being split.
uint32_t TPPMModel::ShrinkUnits(uint32_t oldRef, unsigned oldNU, unsigned newNU) {
  unsigned i0 = U2I(oldNU);
  unsigned i1 = U2I(newNU);
  if (i0 == i1) return oldRef;
  if (freeList_[i1] != 0) {
    uint32_t ref = RemoveNode(i1);
    std::memcpy(Ptr(ref), Ptr(oldRef), newNU * kUnitSize);
    InsertNode(oldRef, i0);
    return ref;
  }
  SplitBlock(oldRef, i0, i1);
  return oldRef;
}

// Also the answer to running out of memory: all that was learned is dropped and the same block is
// laid out anew, without clearing it.
void TPPMModel::RestartModel() {
  std::memset(freeList_, 0, sizeof(freeList_));
  unitsEnd_ = memSize_ - kUnitSize;
  text_ = kUnitSize;
  const uint32_t size = unitsEnd_ - text_;
  hiUnit_ = unitsEnd_;
  // Seven eighths of the space go to units, the rest to text. For 1 MB, the units area starts at
  // 131116 and ends at 1048564.
  loUnit_ = unitsStart_ = hiUnit_ - size / 8 / kUnitSize * 7 * kUnitSize;
  glueCount_ = 0;

  orderFall_ = maxOrder_;
  prevSuccess_ = 0;

  hiUnit_ -= kUnitSize;
  minContext_ = maxContext_ = Ctx(hiUnit_);
  minContext_->Suffix = 0;
  minContext_->NumStats = 256;
  // Every byte value starts with frequency 1, and the escape gets 1, so any symbol can be coded
  // from the start and the end mark as well.
  minContext_->SummFreq = 256 + 1;
  minContext_->Stats = loUnit_;
  foundState_ = Stats(minContext_);
  loUnit_ += (256 / 2) * kUnitSize;
  for (unsigned i = 0; i < 256; i++) {
    TState* s = &foundState_[i];
    s->Symbol = static_cast<uint8_t>(i);
    s->Freq = 1;
    SetSuccessor(s, 0);
  }

  for (unsigned i = 0; i < kBinRows; i++) {
    for (unsigned k = 0; k < kBinCols; k++) {
      // The share of a context's only state, with the row being its frequency less 1. Row 0,
      // column 0 gives 16384 - 15581 / 2 = 8594, a little over one half.
      binSumm_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
    }
  }
  for (unsigned i = 0; i < kSeeRows; i++) {
    for (unsigned k = 0; k < kSeeCols; k++) {
      TSee& see = see_[i][k];
      // The mean starts at 5 * i + 10, so the first row begins with an escape frequency of 10.
      see.Shift = kPeriodBits - 4;
      see.Summ = static_cast<uint16_t>((5 * i + 10) << see.Shift);
      see.Count = 4;
    }
  }
  dummySee_.Summ = 0;
  dummySee_.Shift = kPeriodBits;
  dummySee_.Count = 64;
}

// Turns a successor that is still a text position into real contexts. It collects the states on
// the suffix chain that share this position, then gives each a new one-state context. With skip,
// the found state is left out, as the caller sets its successor. Returns the longest context, or
// null when memory is used up; the caller must then restart, since the chain may be half built.
TContext* TPPMModel::CreateSuccessors(bool skip) {
  TContext* c = minContext_;
  const uint32_t upBranch = Successor(foundState_);
  TState* ps[kMaxContextDepth];
  unsigned numPs = 0;
  if (!skip) ps[numPs++] = foundState_;

  while (c->Suffix != 0) {
    c = Suffix(c);
    TState* s = FindState(c, foundState_->Symbol);
    if (s == nullptr) return nullptr;
    const uint32_t successor = Successor(s);
    // This shorter context already has a real successor, so the new chain is hung onto that one.
    if (successor != upBranch) {
      c = Ctx(successor);
      if (numPs == 0) return c;
      break;
    }
    if (numPs == kMaxContextDepth) return nullptr;
    ps[numPs++] = s;
  }

  TState upState;
  // The text byte at that position is the symbol that followed last time. It becomes the only
  // state of each new context, and its successor is the next text position.
  upState.Symbol = *Ptr(upBranch);
  SetSuccessor(&upState, upBranch + 1);
  if (c->NumStats == 1) {
    upState.Freq = OneState(c)->Freq;
  } else {
    const TState* s = FindState(c, upState.Symbol);
    // Estimates the first frequency from the shorter context. With frequency 5, SummFreq 20 and 4
    // states, cf is 4 and s0 is 12; 2 * 4 does not exceed 12 but 5 * 4 does, so the new state
    // starts at 2.
    const uint32_t cf = s != nullptr ? s->Freq - 1u : 0;
    uint32_t s0 = c->SummFreq - c->NumStats - cf;
    if (s0 == 0) s0 = 1;
    upState.Freq =
        static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1 : 0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  }

  // The states are taken in reverse, shortest context first, so that each new context finds its
  // suffix already made.
  do {
    const uint32_t ref = AllocContext();
    if (ref == 0) return nullptr;
    TContext* c1 = Ctx(ref);
    c1->NumStats = 1;
    *OneState(c1) = upState;
    c1->Suffix = Ref(c);
    SetSuccessor(ps[--numPs], ref);
    c = c1;
  } while (numPs != 0);
  return c;
}

// Learns the symbol just coded and moves to the next context. The values of the found state are
// copied first, because the steps below may move or change states.
void TPPMModel::UpdateModel() {
  uint32_t fSuccessor = Successor(foundState_);
  const uint8_t fSymbol = foundState_->Symbol;
  const unsigned fFreq = foundState_->Freq;

  if (fFreq < kMaxFreq / 4 && minContext_->Suffix != 0) {
    TContext* c = Suffix(minContext_);
    if (c->NumStats == 1) {
      TState* s = OneState(c);
      if (s->Freq < 32) s->Freq++;
    } else {
      TState* s = FindState(c, fSymbol);
      // Swapping with the neighbour keeps frequent symbols near the front, where the search
      // begins. The first state has no neighbour before it.
      if (s != nullptr && s != Stats(c) && s[0].Freq >= s[-1].Freq) {
        SwapStates(&s[0], &s[-1]);
        s--;
      }
      if (s != nullptr && s->Freq < kMaxFreq - 9) {
        s->Freq += 2;
        c->SummFreq += 2;
      }
    }
  }

  // At full order no context lacks the symbol, so only the successor has to be made.
  if (orderFall_ == 0) {
    TContext* c = CreateSuccessors(true);
    if (c == nullptr) {
      RestartModel();
      return;
    }
    minContext_ = maxContext_ = c;
    SetSuccessor(foundState_, Ref(c));
    return;
  }

  *Ptr(text_++) = fSymbol;
  // The position after the stored symbol is where the next one will go, so new states can point
  // there before it is known.
  uint32_t successor = text_;
  if (text_ >= unitsStart_) {
    RestartModel();
    return;
  }

  if (fSuccessor != 0) {
    if (fSuccessor <= successor) {
      // Still a position in the text: the context it leads to is made now.
      TContext* cs = CreateSuccessors(false);
      if (cs == nullptr) {
        RestartModel();
        return;
      }
      fSuccessor = Ref(cs);
    }
    // Back at full order, the new states can point straight to the next context. The text byte
    // just stored is then not needed by them and is given back.
    if (--orderFall_ == 0) {
      successor = fSuccessor;
      text_ -= (maxContext_ != minContext_) ? 1 : 0;
    }
  } else {
    // Only order-0 states that have not been used since a restart have no successor. They get a
    // text position now, and coding goes on in the same context.
    SetSuccessor(foundState_, successor);
    fSuccessor = Ref(minContext_);
  }

  const unsigned ns = minContext_->NumStats;
  const uint32_t s0 = minContext_->SummFreq - ns - (fFreq - 1);

  for (TContext* c = maxContext_; c != minContext_; c = Suffix(c)) {
    const unsigned ns1 = c->NumStats;
    if (ns1 != 1) {
      // Two states share a unit, so an even count means the last unit is full. Moving is needed
      // only if one unit more belongs to the next class: 8 states fill 4 units and move to a block
      // of 6, while 10 states already lie in such a block and stay.
      if ((ns1 & 1) == 0) {
        const unsigned oldNU = ns1 >> 1;
        const unsigned i = U2I(oldNU);
        if (i != U2I(oldNU + 1)) {
          const uint32_t ref = AllocUnits(i + 1);
          if (ref == 0) {
            RestartModel();
            return;
          }
          std::memcpy(Ptr(ref), Stats(c), oldNU * kUnitSize);
          InsertNode(c->Stats, i);
          c->Stats = ref;
        }
      }
      c->SummFreq = static_cast<uint16_t>(c->SummFreq + (2 * ns1 < ns ? 1 : 0) +
                                          2 * ((4 * ns1 <= ns ? 1 : 0) & (c->SummFreq <= 8 * ns1 ? 1 : 0)));
    } else {
      const uint32_t ref = AllocUnits(0);
      if (ref == 0) {
        RestartModel();
        return;
      }
      TState* s = reinterpret_cast<TState*>(Ptr(ref));
      *s = *OneState(c);
      // The built-in state must be copied out before this, as Stats overwrites part of it.
      c->Stats = ref;
      if (s->Freq < kMaxFreq / 4 - 1) {
        s->Freq = static_cast<uint8_t>(s->Freq << 1);
      } else {
        s->Freq = kMaxFreq - 4;
      }
      // Until now these bytes belonged to the state, so the total is made afresh from the
      // frequency and the escape estimate of the last one-state context that escaped.
      c->SummFreq = static_cast<uint16_t>(s->Freq + initEsc_ + (ns > 3 ? 1 : 0));
    }
    // Carries the symbol's share in minContext_ over to this context as a first frequency of 1 to
    // 7. With fFreq 5, s0 12 and SummFreq 12, cf is 180 and sf is 24; 180 reaches 6 * 24 but not 9
    // * 24, so the state starts at 4 and SummFreq becomes 16.
    uint32_t cf = 2 * fFreq * (c->SummFreq + 6u);
    const uint32_t sf = s0 + c->SummFreq;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
      c->SummFreq += 3;
    } else {
      cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
      c->SummFreq = static_cast<uint16_t>(c->SummFreq + cf);
    }
    TState* s = Stats(c) + ns1;
    SetSuccessor(s, successor);
    s->Symbol = fSymbol;
    s->Freq = static_cast<uint8_t>(cf);
    c->NumStats = static_cast<uint16_t>(ns1 + 1);
  }
  maxContext_ = minContext_ = Ctx(fSuccessor);
}

// Halves the frequencies of minContext_ once one passes kMaxFreq, sorts the states by frequency
// and drops those that reach zero. Recent symbols therefore weigh more than old ones.
void TPPMModel::Rescale() {
  TState* stats = Stats(minContext_);
  TState* s = foundState_;
  // Move the found state to the front.
  if (s != stats) {
    TState tmp = *s;
    do {
      s[0] = s[-1];
    } while (--s != stats);
    *s = tmp;
  }
  // The loop below subtracts the other old frequencies too, which leaves just the escape share.
  unsigned escFreq = minContext_->SummFreq - s->Freq;
  s->Freq += 4;
  // The order-0 context must keep every symbol: its frequencies never halve to zero.
  const unsigned adder = (orderFall_ != 0 || minContext_->Suffix == 0) ? 1 : 0;
  s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
  unsigned sumFreq = s->Freq;

  unsigned i = minContext_->NumStats - 1;
  do {
    escFreq -= (++s)->Freq;
    s->Freq = static_cast<uint8_t>((s->Freq + adder) >> 1);
    sumFreq += s->Freq;
    // An insertion step: the states before this one are already in order, so it moves forward to
    // its place.
    if (s[0].Freq > s[-1].Freq) {
      TState* s1 = s;
      TState tmp = *s1;
      do {
        s1[0] = s1[-1];
      } while (--s1 != stats && tmp.Freq > s1[-1].Freq);
      *s1 = tmp;
    }
  } while (--i);

  // After sorting, the zeros are at the end. Each dropped symbol adds 1 to the escape share, as it
  // can now be reached only through an escape.
  if (s->Freq == 0) {
    const unsigned numStats = minContext_->NumStats;
    do {
      i++;
    } while ((--s)->Freq == 0);
    escFreq += i;
    minContext_->NumStats = static_cast<uint16_t>(numStats - i);
    if (minContext_->NumStats == 1) {
      // The copy is needed because freeing the array writes a link into its first state. The array
      // must be freed before the state goes back into the context, where it overwrites Stats.
      TState tmp = *stats;
      do {
        tmp.Freq = static_cast<uint8_t>(tmp.Freq - (tmp.Freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      InsertNode(minContext_->Stats, U2I((numStats + 1) >> 1));
      foundState_ = OneState(minContext_);
      *foundState_ = tmp;
      return;
    }
    const unsigned n0 = (numStats + 1) >> 1;
    const unsigned n1 = (minContext_->NumStats + 1u) >> 1;
    if (n0 != n1) minContext_->Stats = ShrinkUnits(minContext_->Stats, n0, n1);
  }
  minContext_->SummFreq = static_cast<uint16_t>(sumFreq + escFreq - (escFreq >> 1));
  // The found state was moved to the front, and the array itself may have moved.
  foundState_ = Stats(minContext_);
}

// The short way for well-known text: at full order with a real context as successor, nothing has
// to be added.
void TPPMModel::NextContext() {
  const uint32_t successor = Successor(foundState_);
  if (orderFall_ == 0 && successor > text_) {
    minContext_ = maxContext_ = Ctx(successor);
  } else {
    UpdateModel();
  }
}

void TPPMModel::Update1() {
  TState* s = foundState_;
  s->Freq += 4;
  minContext_->SummFreq += 4;
  // The symbol was not the first, so a state before it exists. That one is at most kMaxFreq, so a
  // frequency above the limit always gets into this branch, and the limit need not be tested
  // outside it.
  if (s[0].Freq > s[-1].Freq) {
    SwapStates(&s[0], &s[-1]);
    foundState_ = --s;
    if (s->Freq > kMaxFreq) Rescale();
  }
  NextContext();
}

void TPPMModel::Update1_0() {
  // Must be judged before the frequencies are raised; the result selects the column for the next
  // one-state context.
  prevSuccess_ = (2u * foundState_->Freq > minContext_->SummFreq) ? 1 : 0;
  minContext_->SummFreq += 4;
  if ((foundState_->Freq += 4) > kMaxFreq) Rescale();
  NextContext();
}

void TPPMModel::UpdateBin() {
  // The frequency less 1 is the row in binSumm_, which has 128 rows.
  if (foundState_->Freq < 128) foundState_->Freq++;
  prevSuccess_ = 1;
  NextContext();
}

void TPPMModel::Update2() {
  minContext_->SummFreq += 4;
  if ((foundState_->Freq += 4) > kMaxFreq) Rescale();
  // After an escape the longer contexts still lack the symbol, so the short way of NextContext is
  // not open.
  UpdateModel();
}

uint16_t* TPPMModel::GetBinSumm() {
  const TState* s = OneState(minContext_);
  hiBitsFlag_ = kTables.HB2Flag[foundState_->Symbol];
  // The three parts cannot overlap: 0 or 1, then 0, 2, 4 or 6, then 0 or 8. After a success, with
  // 5 states in the suffix and a previous symbol of 97, the column is 1 + 4 + 8 = 13.
  return &binSumm_[s->Freq - 1][prevSuccess_ + kTables.NS2BSIndx[Suffix(minContext_)->NumStats - 1] + hiBitsFlag_];
}

TSee* TPPMModel::MakeEscFreq(unsigned numMasked, uint32_t* escFreq) {
  const unsigned numStats = minContext_->NumStats;
  const unsigned nonMasked = numStats - numMasked;
  if (numStats != 256 && minContext_->Suffix != 0) {
    const int suffixExtra = static_cast<int>(Suffix(minContext_)->NumStats) - static_cast<int>(numStats);
    TSee* see = &see_[kTables.NS2Indx[nonMasked - 1]]
                     [(static_cast<int>(nonMasked) < suffixExtra ? 1 : 0) +
                      2 * (minContext_->SummFreq < 11 * numStats ? 1 : 0) + 4 * (numMasked > nonMasked ? 1 : 0)];
    const unsigned r = see->Summ >> see->Shift;
    // The mean is taken out here, and the caller adds the whole total back only if the escape
    // happens. With Summ 80 and Shift 3 the estimate is 10 and 70 remain; an escape at a total of
    // 30 makes it 100, a mean of 12.
    see->Summ = static_cast<uint16_t>(see->Summ - r);
    *escFreq = r + (r == 0 ? 1 : 0);
    return see;
  }
  *escFreq = 1;
  return &dummySee_;
}

// kEndOfData equals no stored symbol, so it escapes from every context down to order 0 and out of
// it. No symbol may be coded after that. Each step here has its counterpart in DecodeSymbol, and
// the two must be changed together.
void TPPMModel::EncodeSymbol(TRangeEncoder& rc, int symbol) {
  if (minContext_->NumStats != 1) {
    while (minContext_->SummFreq >= kBot) HalveContext(minContext_);
    TState* s = Stats(minContext_);
    if (s->Symbol == symbol) {
      rc.Encode(0, s->Freq, minContext_->SummFreq);
      foundState_ = s;
      Update1_0();
      return;
    }
    prevSuccess_ = 0;
    uint32_t sum = s->Freq;
    unsigned i = minContext_->NumStats - 1u;
    do {
      if ((++s)->Symbol == symbol) {
        rc.Encode(sum, s->Freq, minContext_->SummFreq);
        foundState_ = s;
        Update1();
        return;
      }
      sum += s->Freq;
    } while (--i);
    hiBitsFlag_ = kTables.HB2Flag[foundState_->Symbol];
    std::memset(charMask_, 0xFF, sizeof(charMask_));
    // The search ended on the last state, so this rules out every symbol of the context. The
    // escape gets what SummFreq holds beyond their sum.
    for (TState* p = Stats(minContext_); p <= s; p++) charMask_[p->Symbol] = 0;
    rc.Encode(sum, minContext_->SummFreq - sum, minContext_->SummFreq);
  } else {
    uint16_t* prob = GetBinSumm();
    TState* s = OneState(minContext_);
    if (s->Symbol == symbol) {
      // The interval is coded with the old probability, which is adapted only afterwards. From
      // 8594, a hit gives 8594 + 128 - 67 = 8655, a miss 8527. The rounding stops the value
      // between 95 and 16352, so neither outcome ever gets an empty interval.
      rc.Encode(0, *prob, kBinScale);
      *prob = static_cast<uint16_t>(*prob + (1u << kIntBits) - ((*prob + (1u << (kPeriodBits - 2))) >> kPeriodBits));
      foundState_ = s;
      UpdateBin();
      return;
    }
    rc.Encode(*prob, kBinScale - *prob, kBinScale);
    *prob = static_cast<uint16_t>(*prob - ((*prob + (1u << (kPeriodBits - 2))) >> kPeriodBits));
    // Kept for UpdateModel, which may soon give this context a second state. A probability of 8527
    // selects entry 8, an escape of 4.
    initEsc_ = kExpEscape[*prob >> 10];
    std::memset(charMask_, 0xFF, sizeof(charMask_));
    charMask_[s->Symbol] = 0;
    prevSuccess_ = 0;
  }

  for (;;) {
    // Up to the next context that holds a symbol not excluded yet.
    unsigned nonMasked;
    uint32_t sum;
    do {
      orderFall_++;
      if (minContext_->Suffix == 0) return;  // past the order-0 context: the end of data
      minContext_ = Suffix(minContext_);
      // Must be reset before the skip below, which goes straight to the loop's condition and
      // relies on 0 to go on.
      nonMasked = 0;
      sum = 0;
      // A one-state context here only repeats a symbol already excluded: skip it.
      if (minContext_->NumStats == 1) continue;
      const TState* s = Stats(minContext_);
      for (unsigned i = minContext_->NumStats; i != 0; i--, s++) {
        nonMasked += charMask_[s->Symbol] & 1u;
        sum += s->Freq & charMask_[s->Symbol];
      }
    } while (nonMasked == 0);

    uint32_t escFreq;
    TSee* see = MakeEscFreq(minContext_->NumStats - nonMasked, &escFreq);
    while (sum + escFreq >= kBot) sum = HalveMasked(escFreq);
    TState* s = Stats(minContext_);
    uint32_t low = 0;
    for (unsigned i = minContext_->NumStats; i != 0; i--, s++) {
      const int cur = s->Symbol;
      if (cur == symbol) {
        rc.Encode(low, s->Freq, sum + escFreq);
        // Has to come before Update2, which may restart the model and with it the table that see
        // points into.
        SeeUpdate(see);
        foundState_ = s;
        Update2();
        return;
      }
      low += s->Freq & charMask_[cur];
      // Ruled out while searching: if the symbol is not here, the next context already sees the
      // complete mask.
      charMask_[cur] = 0;
    }
    rc.Encode(sum, escFreq, sum + escFreq);
    see->Summ = static_cast<uint16_t>(see->Summ + sum + escFreq);
  }
}

// Finds the state whose interval holds the threshold, then makes the same updates as EncodeSymbol.
// After kEndOfData or kDataError the model must not be used for further symbols.
int TPPMModel::DecodeSymbol(TRangeDecoder& rc) {
  if (minContext_->NumStats != 1) {
    while (minContext_->SummFreq >= kBot) HalveContext(minContext_);
    TState* s = Stats(minContext_);
    const uint32_t summFreq = minContext_->SummFreq;
    const uint32_t count = rc.GetThreshold(summFreq);
    // The division in the coder leaves a remainder, so damaged data can point past the total.
    // Without this test the search would run off the end of the states.
    if (count >= summFreq) return kDataError;
    uint32_t hiCnt = s->Freq;
    if (count < hiCnt) {
      rc.Decode(0, s->Freq);
      foundState_ = s;
      // Read before the update, which may move the states or restart the model.
      const int symbol = s->Symbol;
      Update1_0();
      return symbol;
    }
    prevSuccess_ = 0;
    unsigned i = minContext_->NumStats - 1u;
    do {
      if ((hiCnt += (++s)->Freq) > count) {
        rc.Decode(hiCnt - s->Freq, s->Freq);
        foundState_ = s;
        const int symbol = s->Symbol;
        Update1();
        return symbol;
      }
    } while (--i);
    hiBitsFlag_ = kTables.HB2Flag[foundState_->Symbol];
    rc.Decode(hiCnt, summFreq - hiCnt);
    std::memset(charMask_, 0xFF, sizeof(charMask_));
    for (TState* p = Stats(minContext_); p <= s; p++) charMask_[p->Symbol] = 0;
  } else {
    uint16_t* prob = GetBinSumm();
    const uint32_t count = rc.GetThreshold(kBinScale);
    if (count >= kBinScale) return kDataError;
    if (count < *prob) {
      rc.Decode(0, *prob);
      *prob = static_cast<uint16_t>(*prob + (1u << kIntBits) - ((*prob + (1u << (kPeriodBits - 2))) >> kPeriodBits));
      foundState_ = OneState(minContext_);
      const int symbol = foundState_->Symbol;
      UpdateBin();
      return symbol;
    }
    rc.Decode(*prob, kBinScale - *prob);
    *prob = static_cast<uint16_t>(*prob - ((*prob + (1u << (kPeriodBits - 2))) >> kPeriodBits));
    initEsc_ = kExpEscape[*prob >> 10];
    std::memset(charMask_, 0xFF, sizeof(charMask_));
    charMask_[OneState(minContext_)->Symbol] = 0;
    prevSuccess_ = 0;
  }

  // The states not ruled out yet, at most 256. They are pointers into the context's array, valid
  // until the model is updated.
  TState* ps[256];
  for (;;) {
    unsigned nonMasked;
    do {
      orderFall_++;
      if (minContext_->Suffix == 0) return kEndOfData;
      minContext_ = Suffix(minContext_);
      nonMasked = 0;
      if (minContext_->NumStats == 1) continue;
      TState* s = Stats(minContext_);
      for (unsigned i = minContext_->NumStats; i != 0; i--, s++) {
        ps[nonMasked] = s;  // kept only when not excluded; no branch to mispredict
        nonMasked += charMask_[s->Symbol] & 1u;
      }
    } while (nonMasked == 0);

    uint32_t hiCnt = 0;
    for (unsigned i = 0; i < nonMasked; i++) hiCnt += ps[i]->Freq;
    uint32_t escFreq;
    TSee* see = MakeEscFreq(minContext_->NumStats - nonMasked, &escFreq);
    while (hiCnt + escFreq >= kBot) hiCnt = HalveMasked(escFreq);
    // Taken only after any halving, which changes frequencies in place, so the pointers in ps
    // still hold.
    const uint32_t freqSum = hiCnt + escFreq;
    const uint32_t count = rc.GetThreshold(freqSum);
    if (count >= freqSum) return kDataError;
    if (count < hiCnt) {
      unsigned k = 0;
      // Adds up again until the sum passes count; as count lies below the full sum, this ends
      // within ps.
      for (hiCnt = 0; (hiCnt += ps[k]->Freq) <= count; k++) {
      }
      TState* s = ps[k];
      rc.Decode(hiCnt - s->Freq, s->Freq);
      SeeUpdate(see);
      foundState_ = s;
      const int symbol = s->Symbol;
      Update2();
      return symbol;
    }
    rc.Decode(hiCnt, freqSum - hiCnt);
    see->Summ = static_cast<uint16_t>(see->Summ + freqSum);
    for (unsigned i = 0; i < nonMasked; i++) charMask_[ps[i]->Symbol] = 0;
  }
}

// The limits are those of the header: 4 bits for the order less 1 and 8 bits for the megabytes
// less 1.
bool ValidParameters(int modelOrder, int modelMemoryMB) {
  return modelOrder >= 1 && modelOrder <= 16 && modelMemoryMB >= 1 && modelMemoryMB <= 256;
}

}  // namespace

// Bits 0 to 3 hold the order, 4 to 11 the memory and the rest the variant. Order 8 with 16 MB
// gives 7 + 15 * 16 = 247 in the low 12 bits. The decoder needs both values, since another order
// or memory size would make its model differ.
fw::LongWord PPMHeaderWord(int modelOrder, int modelMemoryMB) {
  return static_cast<fw::LongWord>(modelOrder - 1) | (static_cast<fw::LongWord>(modelMemoryMB - 1) << 4) |
         (static_cast<fw::LongWord>(kPPMVariant) << 12);
}

// Returns the length including the 4 header bytes, or 0 for bad parameters, lack of memory or an
// output that is too small; the output may be partly written by then. Empty input is valid and
// gives a header and an end mark.
Int32 PPMCompress(const void* input, Int32 inputLength, void* output, Int32 outputCapacity, int modelOrder,
                  int modelMemoryMB) {
  if (!ValidParameters(modelOrder, modelMemoryMB) || inputLength < 0 || outputCapacity < 4 || output == nullptr ||
      (input == nullptr && inputLength > 0)) {
    return 0;
  }
  auto* out = static_cast<uint8_t*>(output);
  const fw::LongWord header = PPMHeaderWord(modelOrder, modelMemoryMB);
  // Written byte by byte, lowest first, so the stream does not depend on the machine's byte order.
  for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(header >> (8 * i));

  std::unique_ptr<TPPMModel> model(new (std::nothrow) TPPMModel);
  if (!model || !model->Allocate(static_cast<unsigned>(modelMemoryMB))) return 0;
  model->Start(static_cast<unsigned>(modelOrder));
  TRangeEncoder rc(out + 4, static_cast<uint32_t>(outputCapacity - 4));
  const auto* in = static_cast<const uint8_t*>(input);
  for (Int32 i = 0; i < inputLength; i++) {
    model->EncodeSymbol(rc, in[i]);
    // Tested after every symbol, so data that does not fit is given up early.
    if (rc.Overflow()) return 0;
  }
  model->EncodeSymbol(rc, kEndOfData);
  rc.Flush();
  if (rc.Overflow()) return 0;
  return static_cast<Int32>(4 + rc.Count());
}

// Returns the number of bytes restored, or 0 on any failure. A stream of empty data gives 0 too,
// so the result alone does not tell the two apart.
Int32 PPMDecompress(const void* input, Int32 inputLength, void* output, Int32 outputCapacity) {
  if (input == nullptr || inputLength < 4 || outputCapacity < 0 || (output == nullptr && outputCapacity > 0)) return 0;
  const auto* in = static_cast<const uint8_t*>(input);
  const fw::LongWord header = static_cast<fw::LongWord>(in[0]) | (static_cast<fw::LongWord>(in[1]) << 8) |
                              (static_cast<fw::LongWord>(in[2]) << 16) | (static_cast<fw::LongWord>(in[3]) << 24);
  // The masks and the added 1 can give only 1 to 16 and 1 to 256, so ValidParameters is not needed
  // here.
  const int modelOrder = static_cast<int>(header & 15) + 1;
  const int modelMemoryMB = static_cast<int>((header >> 4) & 255) + 1;
  if ((header >> 12) != kPPMVariant) return 0;

  std::unique_ptr<TPPMModel> model(new (std::nothrow) TPPMModel);
  if (!model || !model->Allocate(static_cast<unsigned>(modelMemoryMB))) return 0;
  model->Start(static_cast<unsigned>(modelOrder));
  TRangeDecoder rc(in + 4, static_cast<uint32_t>(inputLength - 4));
  auto* out = static_cast<uint8_t*>(output);
  Int32 count = 0;
  for (;;) {
    const int symbol = model->DecodeSymbol(rc);
    if (symbol == kEndOfData) break;
    // The end mark was handled above, so a negative value here means damaged data. Bytes already
    // stored stay in the output, but the result is 0.
    if (symbol < 0 || count >= outputCapacity) return 0;
    out[count++] = static_cast<uint8_t>(symbol);
  }
  return count;
}

}  // namespace crv
