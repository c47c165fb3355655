/*
 * Turns the bytes of one 32-bit x86 instruction into text and a length. The first byte selects a
 * text template, and expanding it from left to right consumes further bytes as its operands and
 * macros ask for them. Prefixes change the decoder's state and go on with the next byte's
 * template. The hooks of TDisAsm see operands on the way, and a second pass resolves marks that
 * depend on the finished instruction. Running out of bytes, or an encoding that cannot be
 * measured, unwinds by exception to DisassembleBytes, which shows the first byte as data.
 */
#include "crashreport/intercept/ErrvaneDisAsm.h"

#include <cstdio>
#include <cstring>

#include "crashreport/intercept/ErrvaneUtils.h"

namespace errvane {

namespace {

// Index: 0-255 one-byte opcodes; 256-511 0F xx; 512-591 groups a-j (8 each, by the ModRM
// reg field); 592-623 operand-suffix groups 1-4; 624-1199 the x87 escapes D8-DF (8 memory
// forms by reg, then 64 register forms for ModRM C0-FF); 1200-1207 group k, the bit-test
// group of 0F BA.
#include "crashreport/intercept/ErrvaneDisAsmTemplates.inc"

// The longest instruction an x86 processor accepts.
constexpr std::size_t kMaxLength = 15;

// Hook text is kept out of both template passes between these two markers.
constexpr char kProtectOpen = '\x01';
constexpr char kProtectClose = '\x02';

// These leave the nested expansion from whatever depth it has reached: this one when a byte is
// wanted beyond the limit, the next when the encoding cannot be measured.
struct TCutShort {};
struct TUnmeasured {};

const char* const kReg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char* const kReg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const kReg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const kSeg[8] = {"es", "cs", "ss", "ds", "fs", "gs", "??", "??"};
// Left open, as MemoryOperand adds the displacement and the closing bracket. Entry 6 needs a
// displacement: with mod 0, rm 6 means a bare 16-bit address.
const char* const kMem16[8] = {"[bx+si", "[bx+di", "[bp+si", "[bp+di", "[si", "[di", "[bp", "[bx"};

// `digits` is the least width, not a limit: Hex(5, 4) gives "0005", Hex(0x12345678, 4) gives
// "12345678".
std::string Hex(std::uint64_t v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
  return buf;
}

// Good for one instruction: position, prefix sizes and the cached ModRM and SIB bytes are not
// reset. The TDisAsm and the code bytes have to outlive it.
class TDecoder {
 public:
  TDecoder(const TDisAsm& d, const std::uint8_t* code, std::size_t available, std::uint32_t va)
      : d_(d), code_(code), avail_(available < kMaxLength ? available : kMaxLength), va_(va) {}

  std::string Run(int& size) {
    std::size_t op = Skip66And67();
    if (IsUnmeasured(op)) throw TUnmeasured{};
    std::string text = kTemplates[Byte()];
    std::string out;
    Expand(text, out);
    // The bytes consumed are the length, final once Expand returns; SecondPass consumes none.
    size = static_cast<int>(pos_);
    return SecondPass(out);
  }

 private:
  // Where the opcode lies behind the operand- and address-size prefixes (the only ones
  // that come before a VEX, EVEX or XOP encoding); nothing is consumed.
  std::size_t Skip66And67() const {
    std::size_t p = 0;
    while (p < avail_ && (code_[p] == 0x66 || code_[p] == 0x67)) ++p;
    return p;
  }
  // VEX (C4, C5 with a register form after them), EVEX (62 likewise) and XOP (8F with a
  // reg field other than 0): encodings this disassembler cannot measure. They are shown
  // as their first byte, so that no length is guessed for them.
  bool IsUnmeasured(std::size_t op) const {
    if (op + 1 >= avail_) return false;
    std::uint8_t o = code_[op], next = code_[op + 1];
    // LES, LDS and BOUND share these opcodes but take a memory operand, so their top two bits are
    // never both set: C5 F8 is VEX, C5 45 is LDS.
    if (o == 0xC4 || o == 0xC5 || o == 0x62) return (next >> 6) == 3;
    // POP uses reg field 0 here: 8F 00 is decoded, while 8F E8 has field 5 and is not.
    if (o == 0x8F) return ((next >> 3) & 7) != 0;
    return false;
  }

  std::uint8_t Byte() {
    if (pos_ >= avail_) throw TCutShort{};
    return code_[pos_++];
  }
  std::uint32_t Value(int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }
  // Read once and cached, because group selection, register and memory operand share the byte and
  // whichever asks first consumes it. Otherwise a register named after a memory operand would take
  // a byte behind the displacement.
  std::uint8_t ModRm() {
    if (!haveModRm_) {
      modrm_ = Byte();
      haveModRm_ = true;
    }
    return modrm_;
  }
  std::uint8_t Sib() {
    if (!haveSib_) {
      sib_ = Byte();
      haveSib_ = true;
    }
    return sib_;
  }
  int Reg() { return (ModRm() >> 3) & 7; }

  // Widths in bytes. The letters a, c, p and v follow the operand size, so prefixes must be
  // handled before: v is 4 or 2, p is 6 or 4. 0 means no size.
  int SizeOf(char letter) {
    switch (letter) {
      case 'a': return opSize_ == 2 ? 4 : 8;
      case 'b': return 1;
      case 'c': return opSize_ == 4 ? 2 : 1;
      case 'd': return 4;
      case 'p': return opSize_ + 2;  // a far pointer: offset of the operand size, then the selector
      case 'q': return 8;
      case 's': return 6;
      case 't': return 10;
      case 'v': return opSize_;
      case 'w': return 2;
      default: return 0;
    }
  }

  static std::string Protect(const std::string& s) { return kProtectOpen + s + kProtectClose; }

  // Whether "dword ptr" and the like is written is settled only after the last operand, so a mark
  // such as "%s4" holds the place until SecondPass.
  std::string SizeMarker(int size) {
    char c = size == 1 ? '1' : size == 2 ? '2' : size == 4 ? '4' : size == 8 ? '8' : size == 10 ? 'T' : '0';
    return std::string("%s") + c;
  }

  std::string RegisterName(int reg, int size) {
    if (size == 1) return kReg8[reg];
    if (size == 2) return kReg16[reg];
    if (size == 4) return kReg32[reg];
    return "???";
  }

  // A 32-bit address or displacement value: "$" and at least 4 digits, through OnAddress.
  std::string Address32(std::uint32_t valueAddress, std::uint32_t value) {
    std::string t = "$" + Hex(value, 4);
    if (d_.OnAddress) d_.OnAddress(d_.UserData, valueAddress, value, t);
    return Protect(t);
  }

  std::string MemoryOperand(int size) {
    std::uint8_t m = ModRm();
    int mod = m >> 6, rm = m & 7;
    if (mod == 3) return RegisterName(rm, size);
    TErrvaneMemoryOperand rec;
    std::string t = SizeMarker(size);
    if (!segment_.empty()) t += segment_ + ":";
    // One flag serves the whole instruction, and the last operand to set it wins. A register
    // operand of class G clears it, since its name shows the size; a byte-sized memory operand
    // after it sets it again. Memory followed by al therefore shows no size, while al followed by
    // memory shows "byte ptr".
    if (size != 0 && size != 4) sizeText_ = true;
    if (addrSize_ == 4) {
      if (rm == 4) {
        std::uint8_t s = Sib();
        // SIB 8B is scale 2, index 1, base 3 and gives "[ebx+ecx*4". Index 4 means no index, so 24
        // gives just "[esp".
        int base = s & 7, index = (s >> 3) & 7, scale = s >> 6;
        // Base 5 with mod 0 means a 32-bit displacement without a base; with mod 1 or 2 the same
        // number is ebp.
        if (base == 5 && mod == 0) {
          // Taken before Value moves pos_, so that the hook is given the place of the value
          // itself.
          std::uint32_t at = va_ + static_cast<std::uint32_t>(pos_);
          std::uint32_t v = Value(4);
          rec.Displacement += static_cast<std::int32_t>(v);
          t += "[" + Address32(at, v);
        } else {
          t += std::string("[") + kReg32[base];
          rec.HasBase = 1;
          rec.BaseRegister = static_cast<std::uint8_t>(base);
        }
        if (index != 4) {
          t += std::string("+") + kReg32[index];
          if (scale) t += "*" + std::to_string(1 << scale);
          rec.ScaleFactor = 1 << scale;
          rec.ScaledRegister = static_cast<std::uint8_t>(index);
        }
      } else if (mod == 0 && rm == 5) {
        std::uint32_t at = va_ + static_cast<std::uint32_t>(pos_);
        std::uint32_t v = Value(4);
        rec.Displacement += static_cast<std::int32_t>(v);
        t += "[" + Address32(at, v);
      } else {
        // A lone register is reported as the scaled register with factor 1, not as the base; a
        // hook has to look there.
        t += std::string("[") + kReg32[rm];
        rec.ScaleFactor = 1;
        rec.ScaledRegister = static_cast<std::uint8_t>(rm);
      }
      if (mod == 1) {
        auto v = static_cast<std::int8_t>(Byte());
        rec.Displacement += v;
        // Sign and magnitude are written apart: F8 gives "-$08". The negation is done in int, so
        // 80 gives "-$80" without overflow.
        t += (v < 0 ? "-$" : "+$") + Hex(static_cast<std::uint8_t>(v < 0 ? -v : v), 2);
      } else if (mod == 2) {
        std::uint32_t at = va_ + static_cast<std::uint32_t>(pos_);
        std::uint32_t v = Value(4);
        rec.Displacement += static_cast<std::int32_t>(v);
        t += "+" + Address32(at, v);
      }
      t += "]";
    } else {
      if (mod == 0 && rm == 6) {
        std::uint32_t v = Value(2);
        rec.Displacement += static_cast<std::int32_t>(v);
        t += "[$" + Hex(v, 4) + "]";
      } else {
        t += kMem16[rm];
        if (mod == 1) {
          auto v = static_cast<std::int8_t>(Byte());
          rec.Displacement += v;
          t += (v < 0 ? "-$" : "+$") + Hex(static_cast<std::uint8_t>(v < 0 ? -v : v), 2);
        } else if (mod == 2) {
          std::uint32_t v = Value(2);
          rec.Displacement += static_cast<std::int32_t>(v);
          t += "+$" + Hex(v, 4);
        }
        t += "]";
      }
    }
    if (d_.OnMemoryOperand) {
      std::string hooked = t;
      d_.OnMemoryOperand(d_.UserData, rec, size, hooked);
      // Unchanged text goes back unprotected, because its size mark still has to be resolved.
      if (hooked != t) return Protect(hooked);
    }
    return t;
  }

  std::string Immediate(int size, bool isSigned) {
    std::uint32_t at = va_ + static_cast<std::uint32_t>(pos_);
    std::uint32_t v = Value(size);
    std::string t;
    if (isSigned) {
      // 64 bits leave room to negate the lowest 32-bit value: 80000000 gives "-$80000000", and the
      // byte F0 gives "-$10".
      std::int64_t s = size == 1 ? static_cast<std::int8_t>(v) : size == 2 ? static_cast<std::int16_t>(v)
                                                                            : static_cast<std::int32_t>(v);
      t = (s < 0 ? "-$" : "+$") + Hex(static_cast<std::uint64_t>(s < 0 ? -s : s), size * 2);
    } else {
      t = "$" + Hex(v, size * 2);
    }
    if (d_.OnImmediate) d_.OnImmediate(d_.UserData, at, size, t, isSigned);
    return Protect(t);
  }

  std::string Operand(char cls, char sizeLetter, char modifier) {
    int size = SizeOf(sizeLetter);
    if (sizeLetter == ' ') sizeText_ = false;
    switch (cls) {
      case 'A': {
        if (sizeLetter != 'p') return "???";
        std::string t = segment_.empty() ? "" : segment_ + ":";
        // The offset has the operand size (66 makes it 16-bit); 67 does not touch it.
        if (opSize_ == 4) {
          // The code holds the offset before the selector, the text shows them the other way
          // round: 78 56 34 12 1B 00 gives "$001B:$12345678" when no hook steps in.
          std::uint32_t at = va_ + static_cast<std::uint32_t>(pos_);
          std::uint32_t offset = Value(4);
          std::uint32_t selector = Value(2);
          t += "$" + Hex(selector, 4) + ":" + Address32(at, offset);
        } else {
          std::uint32_t offset = Value(2);
          std::uint32_t selector = Value(2);
          t += "$" + Hex(selector, 4) + ":$" + Hex(offset, 4);
        }
        return t;
      }
      case 'C':
      case 'D':
      case 'T':
        if (sizeLetter != 'd' && cls != 'T') return "???";
        return std::string(1, cls) + std::to_string(Reg());
      case 'R':
        // A register named by r/m whatever the mod bits hold (MOV with control and debug
        // registers): nothing follows the ModRM byte.
        return RegisterName(ModRm() & 7, size);
      case 'E':
      case 'M':
        return MemoryOperand(size);
      case 'G':
        sizeText_ = false;
        return RegisterName(Reg(), size);
      case 'H':
        return Immediate(size, true);
      case 'I':
      case 'L':
        return Immediate(size, false);
      case 'J': {
        std::uint32_t at = va_ + static_cast<std::uint32_t>(pos_);
        std::uint32_t raw = Value(size);
        std::int64_t rel = size == 1 ? static_cast<std::int8_t>(raw) : size == 2 ? static_cast<std::int16_t>(raw)
                                                                                 : static_cast<std::int32_t>(raw);
        std::string t = (rel < 0 ? "-$" : "+$") + Hex(static_cast<std::uint64_t>(rel < 0 ? -rel : rel), size * 2);
        // Counted from the end of the instruction, which is pos_ once the displacement is read: EB
        // FE at 0x1000 has rel -2, so the target is 0x1000 + 2 - 2 = 0x1000.
        std::uint32_t target = va_ + static_cast<std::uint32_t>(pos_) + static_cast<std::uint32_t>(rel);
        if (modifier == 'j' && d_.OnJumpTarget) d_.OnJumpTarget(d_.UserData, at, target, t);
        if (modifier == 'c' && d_.OnCallTarget) d_.OnCallTarget(d_.UserData, at, target, t);
        return Protect(t);
      }
      case 'O': {
        std::string t = SizeMarker(size);
        if (!segment_.empty()) t += segment_ + ":";
        TErrvaneMemoryOperand rec;
        // The address size, not the operand size, sets how many bytes the address takes; no ModRM
        // byte is read.
        if (addrSize_ == 2) {
          std::uint32_t v = Value(2);
          rec.Displacement = static_cast<std::int32_t>(v);
          t += "[$" + Hex(v, 4) + "]";
        } else {
          std::uint32_t at = va_ + static_cast<std::uint32_t>(pos_);
          std::uint32_t v = Value(4);
          rec.Displacement = static_cast<std::int32_t>(v);
          t += "[" + Address32(at, v) + "]";
        }
        if (d_.OnMemoryOperand) {
          std::string hooked = t;
          d_.OnMemoryOperand(d_.UserData, rec, size, hooked);
          if (hooked != t) return Protect(hooked);
        }
        return t;
      }
      case 'P':
        return "MM" + std::to_string(Reg());
      case 'Q':
        if ((ModRm() >> 6) == 3) return "MM" + std::to_string(ModRm() & 7);
        return MemoryOperand(size);
      case 'S':
        return kSeg[Reg()];
      default:
        return "???";
    }
  }

  // The text of a macro; `replaceAll` when it stands for the whole remaining text.
  std::string Macro(char a, char b, bool& replaceAll) {
    replaceAll = false;
    switch (a) {
      case 'c':
        replaceAll = true;
        if (b == '2') return kTemplates[256 + Byte()];
        if (b >= 'a' && b <= 'h') {
          std::uint8_t m = ModRm();
          // Each escape has 72 entries. Letter b with ModRM C1 reads 624 + 72 + 8 + 1 = 705; with
          // ModRM 45, a memory form with reg 0, it reads 696. The byte stays cached for the
          // operands of the chosen template.
          int base = 624 + 72 * (b - 'a');
          return m >= 0xC0 ? kTemplates[base + 8 + (m - 0xC0)] : kTemplates[base + ((m >> 3) & 7)];
        }
        return "???";
      case 'e':
        // The rest of the name stands in the template: "@eax" gives "eax", or "ax" at 16-bit
        // operand size.
        return opSize_ == 4 ? std::string("e") + b : std::string(1, b);
      case 'g':
        if (b == 'k') return kTemplates[1200 + Reg()];
        // Letter c with reg 5 reads 512 + 16 + 5 = 533.
        if (b >= 'a' && b <= 'j') return kTemplates[512 + 8 * (b - 'a') + Reg()];
        return "???";
      case 'h':
        if (b >= '1' && b <= '4') return kTemplates[592 + 8 * (b - '1') + Reg()];
        return "???";
      case 'm':
        sizeText_ = true;
        return {};
      case 'o':
        // The digit is the width at 32-bit operand size and is halved at 16-bit, so 4 gives "d" or
        // "w".
        if (opSize_ == 4) return b == '2' ? "w" : b == '4' ? "d" : b == '8' ? "q" : "";
        return b == '2' ? "b" : b == '4' ? "w" : b == '8' ? "d" : "";
      case 'p':
        // Remembered for the operands still to come; a later segment prefix replaces it.
        segment_ = std::string(1, b) + "s";
        replaceAll = true;
        return kTemplates[Byte()];
      case 's':
        // The size must change before the next template is expanded, as its operands measure
        // themselves by it. A prefix consumes a byte, so a long run of them ends in TCutShort.
        if (b == 'a') addrSize_ = 2;
        if (b == 'o') opSize_ = 2;
        replaceAll = true;
        return kTemplates[Byte()];
      default:
        return std::string("@") + a + b;
    }
  }

  void Expand(const std::string& text, std::string& out) {
    std::size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      if (c == '#' && i + 3 < text.size()) {
        // Operand text is final for this pass and appended as it is, while a macro's text is
        // template text again and gets expanded in turn.
        out += Operand(text[i + 1], text[i + 2], text[i + 3]);
        i += 4;
        continue;
      }
      if (c == '@' && i + 2 < text.size()) {
        bool all = false;
        std::string r = Macro(text[i + 1], text[i + 2], all);
        // The macro stands for the rest of the instruction, so what follows it in this template is
        // dropped.
        if (all) {
          Expand(r, out);
          return;
        }
        Expand(r, out);
        i += 3;
        continue;
      }
      out += c;
      ++i;
    }
  }

  std::string SecondPass(const std::string& text) {
    std::string out;
    bool isProtected = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == kProtectOpen) { isProtected = true; continue; }
      if (c == kProtectClose) { isProtected = false; continue; }
      if (!isProtected && c == '%' && i + 1 < text.size()) {
        char k = text[i + 1];
        if (k == 'c') {
          std::string data = "DB      $" + Hex(code_[0], 2);
          // Lists the consumed bytes, so it needs the final pos_: 0F and FF give "DB      $0F, $FF
          // //", with the remaining text behind the slashes.
          for (std::size_t b = 1; b < pos_; ++b) data += ", $" + Hex(code_[b], 2);
          data += "  //";
          out += data;
          i += 2;  // "%c" and the character after it
          continue;
        }
        if (k == 's' && i + 2 < text.size()) {
          char z = text[i + 2];
          // The mark is removed whether or not the flag is set; "0" writes nothing in either case.
          if (sizeText_) {
            switch (z) {
              case '1': out += "byte ptr "; break;
              case '2': out += "word ptr "; break;
              case '4': out += "dword ptr "; break;
              case '8': out += "qword ptr "; break;
              case 'T': out += "tbyte ptr "; break;
              default: break;
            }
          }
          i += 2;
          continue;
        }
      }
      out += c;
    }
    return out;
  }

  const TDisAsm& d_;
  const std::uint8_t* code_;
  std::size_t avail_;
  std::uint32_t va_;
  std::size_t pos_ = 0;
  // Both sizes are 4 or 2: the prefix macros lower them and nothing raises them again.
  int opSize_ = 4;
  int addrSize_ = 4;
  std::string segment_;
  bool sizeText_ = true;
  bool haveModRm_ = false, haveSib_ = false;
  std::uint8_t modrm_ = 0, sib_ = 0;
};

}  // namespace

std::string TDisAsm::DisassembleBytes(const std::uint8_t* code, std::size_t available, std::uint32_t virtualAddress,
                                      int& size) const {
  // Null or no bytes give empty text and size 0. Otherwise the size returned is at least 1, so a
  // caller stepping by it moves forward.
  size = 0;
  if (!code || available == 0) return {};
  try {
    TDecoder dec(*this, code, available, virtualAddress);
    return dec.Run(size);
  } catch (const TUnmeasured&) {
    size = 1;
    return "DB      $" + Hex(code[0], 2);
  } catch (const TCutShort&) {
    // Cut short by the 15-byte limit or the end of readable memory: the first byte as data.
    size = 1;
    return "DB      $" + Hex(code[0], 2);
  }
}

std::string TDisAsm::Disassemble(const void* address, int& size) const {
  std::uint8_t buf[kMaxLength];
  // Near the end of readable memory fewer than 15 bytes may arrive; an instruction that fits in
  // them is still decoded in full.
  std::size_t got = SafeReadPartial(address, buf, sizeof buf);
  return DisassembleBytes(buf, got,
                          static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address)), size);
}

}  // namespace errvane
