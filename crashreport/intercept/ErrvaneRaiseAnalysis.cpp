#include "crashreport/intercept/ErrvaneRaiseAnalysis.h"

#include <cstring>
#include <mutex>

#ifndef _WIN64
#include <unwind.h>
#endif

#include "crashreport/intercept/ErrvaneEntry.h"
#include "crashreport/intercept/ErrvaneExceptionFlow.h"
#include "crashreport/intercept/ErrvaneExceptionLog.h"
#include "crashreport/intercept/ErrvaneRaise.h"
#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace {

// Value encodings of the exception tables.
constexpr std::uint8_t kOmit = 0xFF;
constexpr std::uint8_t kIndirect = 0x80;
constexpr std::uint8_t kPcRel = 0x10;

// Reads an exception table copied into memory of ours; `origin` is the address the table
// has in the image (program-counter-relative values are relative to it). Every read checks
// the bounds: a damaged table makes the reader fail, never read past the copy.
class TTableReader {
 public:
  TTableReader(const std::uint8_t* data, std::size_t size, std::uintptr_t origin)
      : data_(data), size_(size), origin_(origin) {}

  bool Ok() const { return ok_; }
  std::size_t Pos() const { return pos_; }
  void Seek(std::size_t pos) {
    if (pos > size_) ok_ = false;
    else pos_ = pos;
  }

  std::uint8_t U8() {
    if (pos_ >= size_) return Fail<std::uint8_t>();
    return data_[pos_++];
  }
  std::uint64_t Uleb() {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = U8();
      if (!ok_) return 0;
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return value;
    }
    return Fail<std::uint64_t>();
  }
  std::int64_t Sleb() {
    std::uint64_t value = 0;
    unsigned shift = 0;
    std::uint8_t b = 0;
    do {
      if (shift >= 64) return Fail<std::int64_t>();
      b = U8();
      if (!ok_) return 0;
      value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      shift += 7;
    } while (b & 0x80);
    if (shift < 64 && (b & 0x40)) value |= ~std::uint64_t{0} << shift;
    return static_cast<std::int64_t>(value);
  }
  template <typename T>
  T Fixed() {
    if (size_ - pos_ < sizeof(T)) return Fail<T>();
    T value;
    std::memcpy(&value, data_ + pos_, sizeof value);
    pos_ += sizeof value;
    return value;
  }

  // An encoded value. Indirect values are read through the safe-read routine.
  std::uintptr_t Encoded(std::uint8_t encoding) {
    if (encoding == kOmit) return 0;
    std::uintptr_t at = origin_ + pos_;
    std::uint64_t value = 0;
    switch (encoding & 0x0F) {
      case 0x00: value = Fixed<std::uintptr_t>(); break;
      case 0x01: value = Uleb(); break;
      case 0x02: value = Fixed<std::uint16_t>(); break;
      case 0x03: value = Fixed<std::uint32_t>(); break;
      case 0x04: value = Fixed<std::uint64_t>(); break;
      case 0x09: value = static_cast<std::uint64_t>(Sleb()); break;
      case 0x0A: value = static_cast<std::uint64_t>(static_cast<std::int64_t>(Fixed<std::int16_t>())); break;
      case 0x0B: value = static_cast<std::uint64_t>(static_cast<std::int64_t>(Fixed<std::int32_t>())); break;
      case 0x0C: value = static_cast<std::uint64_t>(Fixed<std::int64_t>()); break;
      default: return Fail<std::uintptr_t>();
    }
    // Zero stays zero whatever the base (a catch-all clause's type entry).
    if (!ok_ || value == 0) return 0;
    // Absolute, or relative to the value's own address; the other bases do not occur in
    // the tables the compiler writes for C++.
    if ((encoding & 0x70) == kPcRel) value += at;
    else if ((encoding & 0x70) != 0) return Fail<std::uintptr_t>();
    auto result = static_cast<std::uintptr_t>(value);
    if ((encoding & kIndirect) && result) {
      std::uintptr_t target = 0;
      if (!SafeRead(reinterpret_cast<const void*>(result), &target, sizeof target)) return Fail<std::uintptr_t>();
      result = target;
    }
    return result;
  }

 private:
  template <typename T>
  T Fail() {
    ok_ = false;
    return T{};
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::uintptr_t origin_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

std::size_t EncodedSize(std::uint8_t encoding) {
  switch (encoding & 0x07) {
    case 0x00: return sizeof(std::uintptr_t);
    case 0x02: return 2;
    case 0x03: return 4;
    case 0x04: return 8;
    default: return 0;
  }
}

// Whether a catch clause of `catchType` takes a throw of `thrown`.
bool ClauseTakes(const std::type_info* catchType, const std::type_info* thrown, void* object) {
  if (!thrown) return false;
  // A type descriptor of the image has its virtual table pointer and its name.
  if (!IsMemoryReadable(catchType, 2 * sizeof(void*))) return false;
  void* adjusted = object;
  try {
    return catchType->__do_catch(thrown, &adjusted, 1);
  } catch (...) {
    return false;
  }
}

// Exception tables are read from copies; one larger than this counts as unreadable.
constexpr std::size_t kTableCopy = 16384;
// What is read first: enough for the header.
constexpr std::size_t kTableHead = 64;
// Action records of a table without a type table (clean-ups only) are few.
constexpr std::size_t kActionsMargin = 256;

// How much of a table to copy, from its header (at most the copy's size): up to the end of
// its type table, or of its call sites and some action records.
std::size_t TableExtent(const std::uint8_t* head, std::size_t size) {
  TTableReader r(head, size, 0);
  std::uint8_t startEncoding = r.U8();
  if (startEncoding != kOmit) {
    if ((startEncoding & 0x70) != 0 && (startEncoding & 0x70) != kPcRel) return kTableCopy;
    r.Encoded(startEncoding & 0x7F);  // only its length matters here
  }
  std::uint8_t typeEncoding = r.U8();
  std::uint64_t typeEnd = 0;
  if (typeEncoding != kOmit) {
    std::uint64_t offset = r.Uleb();
    typeEnd = r.Pos() + offset;
  }
  r.U8();
  std::uint64_t sites = r.Uleb();
  if (!r.Ok()) return kTableCopy;
  std::uint64_t need = typeEnd ? typeEnd : r.Pos() + sites + kActionsMargin;
  return need < kTableCopy ? static_cast<std::size_t>(need) : kTableCopy;
}

}  // namespace

TFrameVerdict ExamineFrame(const std::uint8_t* table, std::size_t size, std::uintptr_t tableAddress,
                           std::uintptr_t regionStart, std::uintptr_t ip, const std::type_info* thrown, void* object) {
  TTableReader r(table, size, tableAddress);
  std::uint8_t startEncoding = r.U8();
  if (startEncoding != kOmit) r.Encoded(startEncoding);  // the landing pads' base; only their presence matters
  std::uint8_t typeEncoding = r.U8();
  std::size_t typeBase = 0;
  bool hasTypes = false;
  if (typeEncoding != kOmit) {
    std::uint64_t offset = r.Uleb();
    if (offset > size) return TFrameVerdict::Unknown;
    typeBase = r.Pos() + static_cast<std::size_t>(offset);
    hasTypes = true;
  }
  std::uint8_t siteEncoding = r.U8();
  std::uint64_t sitesLength = r.Uleb();
  if (!r.Ok() || sitesLength > size - r.Pos()) return TFrameVerdict::Unknown;
  const std::size_t actions = r.Pos() + static_cast<std::size_t>(sitesLength);
  // The call lies just before its return address.
  const std::uintptr_t target = ip - 1;
  while (r.Pos() < actions) {
    std::uintptr_t start = r.Encoded(siteEncoding);
    std::uintptr_t length = r.Encoded(siteEncoding);
    std::uintptr_t landingPad = r.Encoded(siteEncoding);
    std::uint64_t action = r.Uleb();
    if (!r.Ok()) return TFrameVerdict::Unknown;
    if (target < regionStart + start) break;  // the sites are sorted: none holds the call
    if (target >= regionStart + start + length) continue;
    if (landingPad == 0 || action == 0) return TFrameVerdict::Passes;  // nothing, or clean-ups only
    std::size_t at = actions + static_cast<std::size_t>(action) - 1;
    for (int guard = 0; guard < 1024; ++guard) {
      if (at >= size) return TFrameVerdict::Unknown;
      r.Seek(at);
      std::int64_t filter = r.Sleb();
      std::size_t displacementAt = r.Pos();
      std::int64_t displacement = r.Sleb();
      if (!r.Ok()) return TFrameVerdict::Unknown;
      if (filter > 0) {
        std::size_t entrySize = EncodedSize(typeEncoding);
        if (!hasTypes || entrySize == 0 || typeBase > size) return TFrameVerdict::Unknown;
        if (static_cast<std::uint64_t>(filter) > typeBase / entrySize) return TFrameVerdict::Unknown;
        TTableReader entry(table, size, tableAddress);
        entry.Seek(typeBase - static_cast<std::size_t>(filter) * entrySize);
        std::uintptr_t type = entry.Encoded(typeEncoding);
        if (!entry.Ok()) return TFrameVerdict::Unknown;
        if (type == 0) return TFrameVerdict::CatchAll;
        if (ClauseTakes(reinterpret_cast<const std::type_info*>(type), thrown, object)) return TFrameVerdict::Typed;
      } else if (filter < 0) {
        // A throw() list on the function: the run-time stops there (and ends the program).
        return TFrameVerdict::Unknown;
      }
      if (displacement == 0) return TFrameVerdict::Passes;
      std::int64_t next = static_cast<std::int64_t>(displacementAt) + displacement;
      if (next < 0) return TFrameVerdict::Unknown;
      at = static_cast<std::size_t>(next);
    }
    return TFrameVerdict::Unknown;
  }
  // No site holds the call: the run-time ends the program there.
  return TFrameVerdict::Passes;
}

TRaiseAnalysis AnalyseFrames(const std::vector<TRaiseFrame>& frames, const std::type_info* thrown, void* object,
                             std::uintptr_t safeCallStart, bool reportSafeCall) {
  TRaiseAnalysis result;
  std::vector<std::uint8_t> copy(kTableCopy);
  for (const TRaiseFrame& f : frames) {
    if (!f.Lsda) continue;
    std::size_t n = SafeReadPartial(f.Lsda, copy.data(), kTableHead);
    if (n == kTableHead) {
      std::size_t whole = TableExtent(copy.data(), n);
      if (whole > n) n += SafeReadPartial(f.Lsda + n, copy.data() + n, whole - n);
    }
    TFrameVerdict v = n ? ExamineFrame(copy.data(), n, reinterpret_cast<std::uintptr_t>(f.Lsda), f.RegionStart, f.Ip,
                                       thrown, object)
                        : TFrameVerdict::Unknown;
    if (v == TFrameVerdict::Passes) continue;
    std::uint8_t type = v == TFrameVerdict::Typed ? htTyped : htCatchAll;
    if (safeCallStart && f.RegionStart == safeCallStart) type = htSafeCall;
    if (result.HandlerCount++ == 0) result.FirstHandlerType = type;
    result.Handled = true;
  }
  if (result.FirstHandlerType == htSafeCall && reportSafeCall) {
    result.Handled = false;
    result.RaiseKind = rkSafeCall;
  }
  return result;
}

// ---- The cache --------------------------------------------------------------------------------

namespace {

struct TCacheEntry {
  const std::type_info* Type = nullptr;
  std::uintptr_t Address = 0;
  std::uintptr_t Frame = 0;
  // The return addresses of the frames outside the raiser: two callers at the same stack
  // depth are different chains with different handlers.
  std::uint64_t Chain = 0;
  TRaiseAnalysis Result;
};

struct TRaiseCache {
  std::mutex Lock;
  TCacheEntry Items[kRaiseCacheSize];
  std::size_t Count = 0;
};

TRaiseCache& Cache() {
  static auto* c = new TRaiseCache;  // hooks may run while the process ends
  return *c;
}

std::uint64_t ChainHash(const std::vector<TRaiseFrame>& frames, std::size_t from) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t i = from; i < frames.size(); ++i) {
    h ^= frames[i].Ip;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::size_t RaiseCacheCount() {
  std::lock_guard<std::mutex> lock(Cache().Lock);
  return Cache().Count;
}

void ClearRaiseCache() {
  std::lock_guard<std::mutex> lock(Cache().Lock);
  Cache().Count = 0;
}

TRaiseAnalysis AnalyseRaise(const std::type_info* thrown, void* object, std::uintptr_t returnAddress) {
  TRaiseAnalysis unknown;
  unknown.Handled = true;
  if (!thrown) return unknown;
  // A stack overflow is reported at once: nothing of its stack is to be trusted.
  TErrvaneExceptionInfo info;
  info.Valid = true;
  info.ClassChain = ClassChainOf(thrown);
  if (IsClassOrDescendant(info, "EStackOverflow")) return TRaiseAnalysis{};

  std::vector<TRaiseFrame> frames = raiseos::WalkFrames(256);
  std::size_t first = frames.size();
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i].Ip == returnAddress) {
      first = i;
      break;
    }
  if (first == frames.size()) return unknown;
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
  const std::uintptr_t frame = frames.front().Frame;
  const std::uint64_t chain = ChainHash(frames, 1);
  // While the program's units start or end the chain changes under the same keys.
  const bool useCache = !ModuleUnitsInitializing() && !ModuleUnitsFinalizing();
  TRaiseCache& cache = Cache();
  TRaiseAnalysis result;
  bool found = false;
  if (useCache) {
    std::lock_guard<std::mutex> lock(cache.Lock);
    for (std::size_t i = 0; i < cache.Count && !found; ++i) {
      const TCacheEntry& e = cache.Items[i];
      if (e.Type == thrown && e.Address == returnAddress && e.Frame == frame && e.Chain == chain) {
        result = e.Result;
        found = true;
      }
    }
  }
  if (!found) {
    try {
      result = AnalyseFrames(frames, thrown, object, SafeCallRoutineAddress(), false);
    } catch (...) {
      std::lock_guard<std::mutex> lock(cache.Lock);
      cache.Count = 0;
      return unknown;
    }
    std::lock_guard<std::mutex> lock(cache.Lock);
    if (cache.Count == kRaiseCacheSize) {
      for (std::size_t i = 1; i < kRaiseCacheSize; ++i) cache.Items[i - 1] = cache.Items[i];
      --cache.Count;
    }
    cache.Items[cache.Count++] = TCacheEntry{thrown, returnAddress, frame, chain, result};
  }
  // A library that hands its exceptions to the main module's reporter lets that one decide.
  if (ReporterFlags().DelegateToMain.load()) result.Handled = true;
  bool reportSafeCall = false;
  try {
    reportSafeCall = (RunningRuntimeSwitches() & 0x40) != 0;
  } catch (...) {
  }
  if (result.FirstHandlerType == htSafeCall && reportSafeCall) {
    result.Handled = false;
    result.RaiseKind = rkSafeCall;
  }
  return result;
}

#ifndef _WIN64
// Frames as the run-time's unwinder sees them (its tables describe every frame of code
// compiled with exceptions).
std::vector<TRaiseFrame> raiseos::WalkFrames(std::size_t limit) {
  struct TWalk {
    std::vector<TRaiseFrame> Frames;
    std::size_t Limit;
  } walk{{}, limit};
  walk.Frames.reserve(64);
  _Unwind_Backtrace(
      [](_Unwind_Context* context, void* arg) -> _Unwind_Reason_Code {
        auto* w = static_cast<TWalk*>(arg);
        if (w->Frames.size() >= w->Limit) return _URC_END_OF_STACK;
        int beforeInstruction = 0;
        TRaiseFrame f;
        f.Ip = _Unwind_GetIPInfo(context, &beforeInstruction);
        // A frame interrupted by a signal continues at its instruction, not after a call.
        if (beforeInstruction) ++f.Ip;
        f.RegionStart = _Unwind_GetRegionStart(context);
        f.Lsda = static_cast<const std::uint8_t*>(_Unwind_GetLanguageSpecificData(context));
        f.Frame = _Unwind_GetCFA(context);
        w->Frames.push_back(f);
        return f.Ip ? _URC_NO_REASON : _URC_END_OF_STACK;
      },
      &walk);
  return walk.Frames;
}
#endif

}  // namespace errvane
