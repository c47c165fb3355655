#include "crashreport/intercept/ErrvaneDataWriter.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "crashreport/report/ErrvaneEncrypt.h"

namespace errvane {

namespace {

constexpr std::uint16_t kVersion = 6104;
constexpr std::uint32_t kMagic = 0x100FAB10u;

void Put8(std::vector<std::uint8_t>& o, std::uint32_t v) { o.push_back(static_cast<std::uint8_t>(v)); }
void Put16(std::vector<std::uint8_t>& o, std::uint32_t v) {
  Put8(o, v);
  Put8(o, v >> 8);
}
void Put32(std::vector<std::uint8_t>& o, std::uint32_t v) {
  Put16(o, v);
  Put16(o, v >> 16);
}
void Set32(std::vector<std::uint8_t>& o, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) o[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutName(std::vector<std::uint8_t>& o, std::string name) {
  if (name.size() > 127) name.resize(127);  // bit 7 of the length marks a continuation
  Put8(o, static_cast<std::uint32_t>(name.size()));
  std::vector<std::uint8_t> bytes(name.begin(), name.end());
  EncipherBuffer(bytes.data(), bytes.data(), bytes.size());
  o.insert(o.end(), bytes.begin(), bytes.end());
}

constexpr std::uint32_t kMaxStep = 65536;

// One line record: code advances by c (0..65536), the line by l (1..65536).
void PutRecord(std::vector<std::uint8_t>& o, std::uint32_t c, std::uint32_t l, bool newProc, const std::string& name) {
  std::uint32_t np = newProc ? 4 : 0;
  if (!newProc && c >= 1 && c <= 32 && l >= 1 && l <= 4) {
    Put8(o, (l - 1) << 6 | (c - 1) << 1);
  } else if (newProc && c >= 1 && c <= 8 && l >= 1 && l <= 8) {
    Put8(o, (l - 1) << 5 | (c - 1) << 2 | 1);
  } else if (c >= 1 && c <= 128 && l <= 32) {
    Put8(o, 3 | np);
    Put16(o, (l - 1) << 11 | (c - 1) << 4);
  } else {
    Put8(o, 0x0B | np);
    constexpr std::uint32_t kEscape = 0x0FFEFFFEu;  // announces two 16-bit steps
    std::uint32_t w = c == 0 ? 4095u << 16 | (l - 1) : (c - 1) << 16 | (l - 1);
    bool escaped = (c > 4095) || w == kEscape;
    Put32(o, (escaped ? kEscape : w) << 4);
    if (escaped) {
      Put16(o, l - 1);
      Put16(o, c - 1);
    }
  }
  if (newProc) PutName(o, name);
}

struct TUnitWriter {
  std::vector<std::uint8_t>& Out;
  const std::string& Name;
  std::uint32_t Count = 0;
  bool Open = false;
  std::size_t HeaderAt = 0;  // position of the code-size field
  std::uint32_t Start = 0;
  std::uint32_t Offset = 0;
  std::int64_t Line = 0;

  // Starts a record at a row; the procedure in force (if any) is announced again.
  void Begin(std::uint32_t offset, std::int32_t line, const TDebugProc* proc, std::int32_t procLine) {
    PutName(Out, Name);
    bool announce = proc != nullptr;
    std::int64_t first = line;
    // Mid-procedure the procedure is announced on its own first line when the line
    // step back up to the row fits one record, else on the row's line.
    bool fromProcLine = announce && proc->Offset != offset && procLine < line &&
                        static_cast<std::int64_t>(line) - procLine <= kMaxStep;
    if (announce) first = static_cast<std::int64_t>(fromProcLine ? procLine : line) - 1;
    Put32(Out, static_cast<std::uint32_t>(static_cast<std::int32_t>(first)));
    Put32(Out, offset);
    HeaderAt = Out.size();
    Put32(Out, 0);  // code size
    Put32(Out, 0);  // distance to the next record
    Start = Offset = offset;
    Line = first;
    if (announce) {
      PutRecord(Out, 0, 1, true, proc->Name);
      Line += 1;
      if (line > Line) {
        PutRecord(Out, 0, static_cast<std::uint32_t>(line - Line), false, {});
        Line = line;
      }
    }
    Open = true;
    ++Count;
  }
  void End(std::uint32_t end) {
    if (!Open) return;
    Set32(Out, HeaderAt, end - Start);
    Set32(Out, HeaderAt + 4, static_cast<std::uint32_t>(Out.size() - (HeaderAt + 8)));
    Open = false;
  }
};

}  // namespace

void EncipherBuffer(const void* source, void* dest, std::size_t size) {
  std::uint8_t chain[8];
  std::memset(chain, 0xFF, sizeof chain);
  const auto* s = static_cast<const std::uint8_t*>(source);
  auto* d = static_cast<std::uint8_t*>(dest);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint8_t x[8];
    for (int k = 0; k < 8; ++k) x[k] = s[i + k] ^ chain[k];
    EncipherBlock(x, d + i);
    std::memcpy(chain, d + i, 8);
  }
  if (std::size_t t = size - i) {
    EncipherBlock(chain, chain);
    for (std::size_t k = 0; k < t; ++k) d[i + k] = s[i + k] ^ chain[k];
  }
}

std::vector<std::uint8_t> WriteDebugBlock(const std::vector<TDebugUnitInput>& units, const std::string& password) {
  SetCipherKey(password);
  std::vector<std::uint8_t> out;
  Put32(out, 0);  // unit record count
  std::uint32_t records = 0;
  for (const TDebugUnitInput& unit : units) {
    // Rows by address, one per address (the last given wins); every procedure start is
    // a row boundary.
    std::map<std::uint32_t, std::int32_t> rows;
    for (const TDebugRow& r : unit.Rows) rows[r.Offset] = r.Line;
    std::map<std::uint32_t, const TDebugProc*> procs;
    for (const TDebugProc& p : unit.Procs) procs[p.Offset] = &p;
    for (const auto& [offset, proc] : procs) {
      if (rows.count(offset)) continue;
      auto before = rows.lower_bound(offset);
      if (before == rows.begin()) continue;
      rows[offset] = std::prev(before)->second;
    }
    if (rows.empty()) continue;
    std::uint32_t end = std::max(unit.End, rows.rbegin()->first + 1);

    TUnitWriter w{out, unit.Name};
    const TDebugProc* proc = nullptr;
    std::int32_t procLine = 0;
    for (auto it = rows.begin(); it != rows.end(); ++it) {
      auto [offset, line] = *it;
      // The procedure in force: the last one starting at or before the row.
      auto ps = procs.upper_bound(offset);
      bool startsProc = false;
      if (ps != procs.begin()) {
        const TDebugProc* p = std::prev(ps)->second;
        if (p != proc) {
          proc = p;
          procLine = p->Line ? p->Line : line;
        }
        startsProc = p->Offset == offset;
        if (startsProc) procLine = line;
      }
      if (!w.Open) {
        w.Begin(offset, line, proc, procLine);
        continue;
      }
      std::uint32_t c = offset - w.Offset;
      std::int64_t l = static_cast<std::int64_t>(line) - w.Line;
      if (l == 0 && !startsProc) continue;  // the same line goes on
      if (l < 1 || l > kMaxStep || c > kMaxStep) {
        w.End(offset);
        w.Begin(offset, line, proc, procLine);
        continue;
      }
      PutRecord(out, c, static_cast<std::uint32_t>(l), startsProc, startsProc ? proc->Name : std::string());
      w.Offset = offset;
      w.Line = line;
    }
    w.End(end);
    records += w.Count;
  }
  Set32(out, 0, records);
  return out;
}

std::vector<std::uint8_t> WriteAppendedData(double buildDate, const std::string& options,
                                            const std::vector<std::uint8_t>& debugBlock) {
  std::vector<std::uint8_t> out;
  Put16(out, kVersion);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &buildDate, 8);
  Put32(out, static_cast<std::uint32_t>(bits));
  Put32(out, static_cast<std::uint32_t>(bits >> 32));
  out.insert(out.end(), options.begin(), options.end());
  Put32(out, static_cast<std::uint32_t>(debugBlock.size()));
  out.insert(out.end(), debugBlock.begin(), debugBlock.end());
  std::uint32_t size = static_cast<std::uint32_t>(out.size());
  Put32(out, size);
  Put32(out, kMagic);
  return out;
}

}  // namespace errvane
