// The disassembler against binutils' objdump on a corpus of our own 32-bit code (the build
// compiles some of the library's units for i686 and dumps them in Intel syntax). Mnemonics
// and operands must agree; the text forms differ only in ways normalised here (objdump's
// "0x" numbers and size words, our "$" numbers and blanks).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneDisAsm.h"
#include "framework/os/tests/Prerequisite.h"
#include "crashreport/intercept/ErrvaneHook.h"

using namespace errvane;

namespace {

#if defined(ERRVANE_DISASM_CORPUS) || defined(ERRVANE_DISASM_CORPUS64)

struct Line {
  std::uint32_t Address;
  std::vector<std::uint8_t> Bytes;
  std::string Text;
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void EraseAll(std::string& s, const std::string& what) {
  for (std::size_t p; (p = s.find(what)) != std::string::npos;) s.erase(p, what.size());
}

// "$HEX" -> "0x" lower-case without leading zeros.
std::string DollarToHex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$') {
      std::size_t j = i + 1;
      while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
      unsigned long long v = std::stoull(s.substr(i + 1, j - i - 1), nullptr, 16);
      char buf[32];
      std::snprintf(buf, sizeof buf, "0x%llx", v);
      out += buf;
      i = j - 1;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The terms inside brackets in a fixed order, so "[0x10+eax*4]" equals "[eax*4+0x10]".
std::string SortBrackets(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t open = s.find('[', i);
    if (open == std::string::npos) { out += s.substr(i); break; }
    std::size_t close = s.find(']', open);
    if (close == std::string::npos) { out += s.substr(i); break; }
    out += s.substr(i, open - i + 1);
    std::string inner = s.substr(open + 1, close - open - 1);
    std::vector<std::string> terms;
    std::string cur;
    for (char c : inner) {
      if ((c == '+' || c == '-') && !cur.empty()) { terms.push_back(cur); cur.clear(); }
      cur += c;
    }
    if (!cur.empty()) terms.push_back(cur);
    for (auto& t : terms) {
      if (t[0] != '+' && t[0] != '-') t = "+" + t;
      // A scale of 1 is implied; a 32-bit displacement above 2^31 is a negative one.
      if (t.size() > 2 && t.compare(t.size() - 2, 2, "*1") == 0) t.erase(t.size() - 2);
      if (t.rfind("+0x", 0) == 0) {
        unsigned long long v = std::stoull(t.substr(3), nullptr, 16);
        if (v >= 0x80000000ull && v <= 0xFFFFFFFFull) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "-0x%llx", 0x100000000ull - v);
          t = buf;
        }
      }
    }
    std::sort(terms.begin(), terms.end());
    for (const auto& t : terms) out += t;
    out += ']';
    i = close + 1;
  }
  return out;
}

std::string Normalize(std::string text) {
  text = Lower(text);
  std::size_t lt = text.find(" <");
  if (lt != std::string::npos) text.erase(lt);  // objdump's symbol after a target
  for (const char* w : {"byte ptr", "dword ptr", "qword ptr", "tbyte ptr", "fword ptr", "word ptr"}) EraseAll(text, w);
  // Mnemonic, then the operands without blanks.
  std::istringstream in(text);
  std::string mnemonic, rest, part;
  in >> mnemonic;
  while (in >> part) rest += part;
  rest = DollarToHex(rest);
  EraseAll(rest, "+eiz*1");
  // objdump writes absolute memory as "ds:0x..." (or "fs:0x..."); we bracket it.
  for (const char* seg : {"ds:", "es:", "fs:", "gs:", "ss:", "cs:"}) {
    std::size_t p = 0;
    while ((p = rest.find(seg, p)) != std::string::npos) {
      std::size_t q = p + 3;
      if (q < rest.size() && rest[q] != '[') {
        std::size_t e = q;
        while (e < rest.size() && rest[e] != ',') ++e;
        rest = rest.substr(0, q) + "[" + rest.substr(q, e - q) + "]" + rest.substr(e);
      }
      p = q;
    }
  }
  EraseAll(rest, "ds:");
  return mnemonic + " " + SortBrackets(rest);
}

std::vector<Line> ReadCorpus(const char* path) {
  std::vector<Line> lines;
  std::ifstream in(path);
  std::string s;
  while (std::getline(in, s)) {
    // "  401000:\t55                   \tpush   ebp"
    std::size_t colon = s.find(":\t");
    if (colon == std::string::npos) continue;
    std::string addr = s.substr(0, colon);
    if (addr.find_first_not_of(" 0123456789abcdef") != std::string::npos) continue;
    std::size_t tab = s.find('\t', colon + 2);
    if (tab == std::string::npos) continue;
    Line l;
    l.Address = static_cast<std::uint32_t>(std::stoul(addr, nullptr, 16));
    std::istringstream bytes(s.substr(colon + 2, tab - colon - 2));
    std::string b;
    while (bytes >> b) l.Bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
    l.Text = s.substr(tab + 1);
    if (!l.Bytes.empty()) lines.push_back(l);
  }
  return lines;
}

std::string CorpusHexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02x ", b);
    s += buf;
  }
  return s;
}

#endif

#ifdef ERRVANE_DISASM_CORPUS

// Forms left out of the comparison, where the two texts name the same thing differently:
// prefixes that objdump joins to the next instruction and we show on their own, string
// instructions (objdump spells out their implicit operands), the multi-byte no-ops and
// other opcodes we show as data, 66 90 (objdump "xchg ax,ax"), and the reversed x87
// subtractions and divisions with st(i) as destination.
bool Skipped(const Line& l, const std::string& ours) {
  std::uint8_t b0 = l.Bytes[0];
  if (b0 == 0xF0 || b0 == 0xF2 || b0 == 0xF3 || b0 == 0x2E || b0 == 0x3E || b0 == 0x26 || b0 == 0x36) return true;
  if ((b0 >= 0xA4 && b0 <= 0xA7) || (b0 >= 0xAA && b0 <= 0xAF) || b0 == 0xD7 || b0 == 0x6C || b0 == 0x6D ||
      b0 == 0x6E || b0 == 0x6F)
    return true;
  if (b0 == 0x66 && l.Bytes.size() > 1 && (l.Bytes[1] == 0x90 || l.Bytes[1] == 0x0F || l.Bytes[1] == 0x2E)) return true;
  if ((b0 == 0xDC || b0 == 0xDE) && l.Bytes.size() > 1 && l.Bytes[1] >= 0xE0) return true;
  if (ours.rfind("DB ", 0) == 0) return true;
  if (l.Text.find("(bad)") != std::string::npos) return true;
  return false;
}

TEST(ErrvaneDisAsmCorpusTest, AgreesWithObjdump) {
  std::vector<Line> lines = ReadCorpus(ERRVANE_DISASM_CORPUS);
  if (lines.empty()) ALTROVO_MISSING_PREREQUISITE("no corpus at " << ERRVANE_DISASM_CORPUS);
  TDisAsm d;
  const Line* current = nullptr;
  auto hex = [](std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%X", v);
    return std::string(buf);
  };
  // objdump writes branch targets as bare hexadecimal.
  d.OnJumpTarget = [&](std::uintptr_t, std::uint32_t, std::uint32_t target, std::string& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", target);
    t = buf;
  };
  d.OnCallTarget = d.OnJumpTarget;
  // Immediates as objdump writes them: signed ones extended to the operand size.
  d.OnImmediate = [&](std::uintptr_t, std::uint32_t at, int size, std::string& t, bool isSigned) {
    std::uint32_t v = 0;
    std::size_t off = at - current->Address;
    for (int i = 0; i < size && off + i < current->Bytes.size(); ++i) v |= current->Bytes[off + i] << (8 * i);
    if (isSigned && size < 4 && (v >> (8 * size - 1)) & 1) {
      bool word = current->Bytes[0] == 0x66;
      v |= word ? (0xFFFFu & ~((1u << (8 * size)) - 1)) : ~((1u << (8 * size)) - 1);
    }
    t = hex(v);
  };
  std::size_t compared = 0, skipped = 0;
  std::map<std::string, int> mismatches;
  for (const Line& l : lines) {
    current = &l;
    int size = 0;
    std::string ours = d.DisassembleBytes(l.Bytes.data(), l.Bytes.size(), l.Address, size);
    if (Skipped(l, ours)) {
      ++skipped;
      continue;
    }
    ++compared;
    EXPECT_EQ(static_cast<std::size_t>(size), l.Bytes.size()) << ours << " / " << l.Text;
    std::string a = Normalize(ours), b = Normalize(l.Text);
    if (a != b && mismatches[b.substr(0, b.find(' '))]++ < 3) ADD_FAILURE() << "ours: " << a << "\nobjdump: " << b;
  }
  EXPECT_GT(compared, 2000u);
  EXPECT_LT(skipped * 10, compared);
  for (const auto& [mnemonic, n] : mismatches) ADD_FAILURE() << mnemonic << ": " << n << " mismatches";
}

// Lengths alone, over every instruction of the corpus, whatever its text: the
// disassembler (also where it shows an instruction as data, and over prefixes it shows on
// their own line) and the hook's length decoder must both end exactly where objdump ends
// the instruction, never before and never past it.
TEST(ErrvaneDisAsmCorpusTest, LengthsAgreeWithObjdump) {
  std::vector<Line> lines = ReadCorpus(ERRVANE_DISASM_CORPUS);
  if (lines.empty()) ALTROVO_MISSING_PREREQUISITE("no corpus at " << ERRVANE_DISASM_CORPUS);
  TDisAsm d;
  std::size_t checked = 0;
  int failures = 0;
  for (const Line& l : lines) {
    if (l.Text.find("(bad)") != std::string::npos) continue;
    ++checked;
    const std::size_t n = l.Bytes.size();
    // The disassembler shows lock and the repeat prefixes on their own; the rest of the
    // instruction follows in the next call.
    std::size_t pos = 0;
    int size = 0;
    std::string first;
    while (pos < n) {
      std::string text = d.DisassembleBytes(l.Bytes.data() + pos, n - pos, l.Address + static_cast<std::uint32_t>(pos), size);
      if (pos == 0) first = text;
      if (size <= 0) break;
      pos += static_cast<std::size_t>(size);
      std::uint8_t b = l.Bytes[pos - size];
      if (size != 1 || (b != 0xF0 && b != 0xF2 && b != 0xF3)) break;
    }
    if (pos != n && failures++ < 20)
      ADD_FAILURE() << "disassembler: " << first << " takes " << pos << " of " << CorpusHexBytes(l.Bytes) << "/ "
                    << l.Text;
    TInstructionInfo info;
    bool ok = DecodeInstruction32(l.Bytes.data(), n, info);
    if ((!ok || info.Length != n) && failures++ < 20)
      ADD_FAILURE() << "length decoder: " << (ok ? std::to_string(info.Length) : std::string("refused")) << " for "
                    << CorpusHexBytes(l.Bytes) << "/ " << l.Text;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, 2000u);
}

#endif

#ifdef ERRVANE_DISASM_CORPUS64

// The 64-bit length decoder over the same units compiled for x86-64.
TEST(ErrvaneDisAsmCorpusTest, Lengths64AgreeWithObjdump) {
  std::vector<Line> lines = ReadCorpus(ERRVANE_DISASM_CORPUS64);
  if (lines.empty()) ALTROVO_MISSING_PREREQUISITE("no corpus at " << ERRVANE_DISASM_CORPUS64);
  std::size_t checked = 0;
  int failures = 0;
  for (const Line& l : lines) {
    if (l.Text.find("(bad)") != std::string::npos) continue;
    ++checked;
    TInstructionInfo info;
    bool ok = DecodeInstruction64(l.Bytes.data(), l.Bytes.size(), info);
    if ((!ok || info.Length != l.Bytes.size()) && failures++ < 20)
      ADD_FAILURE() << "length decoder: " << (ok ? std::to_string(info.Length) : std::string("refused")) << " for "
                    << CorpusHexBytes(l.Bytes) << "/ " << l.Text;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(checked, 2000u);
}

#endif

}  // namespace
