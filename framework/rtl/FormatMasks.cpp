#include "framework/rtl/FormatMasks.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/os/Os.h"
#include "framework/rtl/CharClasses.h"
#include "framework/rtl/StrUtils.h"

namespace fw {

namespace {

// ---- Number patterns -----------------------------------------------------------------

struct Token {
  enum Kind { Literal, IntDigit, Point, FracDigit, Exponent } kind;
  UnicodeString text;     // Literal: the text; Exponent: the letter as written
  bool plusSign = false;  // Exponent: "E+"
  int minDigits = 0;      // Exponent: the zeros after the sign
};

struct Section {
  std::vector<Token> tokens;
  int intPlaces = 0, minInt = 0, fracPlaces = 0, minFrac = 0;
  bool thousands = false, scientific = false;
};

// The pattern's sections, split at the semicolons outside quoted text.
std::vector<std::u16string_view> SplitSections(std::u16string_view pattern) {
  std::vector<std::u16string_view> sections;
  size_t start = 0;
  char16_t quote = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == u'\'' || c == u'"') {
      quote = c;
    } else if (c == u';') {
      sections.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(pattern.substr(start));
  return sections;
}

Section ParseSection(std::u16string_view s) {
  Section sec;
  bool point = false;
  int firstZero = -1;
  const auto literal = [&](std::u16string_view text) {
    if (!sec.tokens.empty() && sec.tokens.back().kind == Token::Literal) sec.tokens.back().text += text;
    else sec.tokens.push_back({Token::Literal, UnicodeString(text)});
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'\'' || c == u'"') {
      size_t end = s.find(c, i + 1);
      if (end == std::u16string_view::npos) end = s.size();
      literal(s.substr(i + 1, end - i - 1));
      i = end;
    } else if ((c == u'0' || c == u'#') && !sec.scientific) {
      if (!point) {
        if (c == u'0' && firstZero < 0) firstZero = sec.intPlaces;
        ++sec.intPlaces;
        sec.tokens.push_back({Token::IntDigit, {}});
      } else {
        ++sec.fracPlaces;
        if (c == u'0') sec.minFrac = sec.fracPlaces;
        sec.tokens.push_back({Token::FracDigit, {}});
      }
    } else if (c == u'.' && !sec.scientific) {
      if (!point) sec.tokens.push_back({Token::Point, {}});
      point = true;
    } else if (c == u',' && !sec.scientific) {
      if (!point) sec.thousands = true;
    } else if ((c == u'E' || c == u'e') && !sec.scientific && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-')) {
      sec.scientific = true;
      Token t{Token::Exponent, UnicodeString(1, c), s[i + 1] == u'+'};
      i += 2;
      while (i < s.size() && s[i] == u'0') {
        ++t.minDigits;
        ++i;
      }
      --i;
      sec.tokens.push_back(std::move(t));
    } else {
      literal(s.substr(i, 1));
    }
  }
  sec.minInt = firstZero < 0 ? 0 : sec.intPlaces - firstZero;
  return sec;
}

// The section's integer and decimal digits of the rounded magnitude, and the exponent in
// scientific notation.
struct Figures {
  std::string intDigits, fracDigits;
  int exponent = 0;
};

// Rounds `d` as the section shows it. False when a fixed section would need more
// integer digits than it writes out.
bool RoundForSection(const Section& sec, TDecimalDigits& d) {
  if (sec.scientific) {
    RoundDecimalDigits(d, std::max(sec.intPlaces + sec.fracPlaces, 1));
    return true;
  }
  RoundDecimalDigits(d, static_cast<long long>(d.Exponent) + sec.fracPlaces);
  return d.Exponent <= 18;
}

Figures LayOut(const Section& sec, const TDecimalDigits& d) {
  Figures f;
  const auto digitAt = [&](long long pos) {
    return pos >= 0 && pos < static_cast<long long>(d.Digits.size()) ? d.Digits[static_cast<size_t>(pos)] : '0';
  };
  if (sec.scientific) {
    // The mantissa has as many integer digits as the section has integer places.
    const int scale = sec.intPlaces + sec.fracPlaces > 0 ? sec.intPlaces : 1;
    if (!d.Digits.empty()) {
      f.exponent = d.Exponent - scale;
      for (int k = 0; k < scale; ++k) f.intDigits += digitAt(k);
    }
    for (int j = 0; j < sec.fracPlaces; ++j) f.fracDigits += d.Digits.empty() ? '0' : digitAt(scale + j);
  } else {
    for (int k = 0; k < d.Exponent; ++k) f.intDigits += digitAt(k);
    for (int j = 0; j < sec.fracPlaces; ++j) f.fracDigits += digitAt(static_cast<long long>(d.Exponent) + j);
  }
  if (static_cast<int>(f.intDigits.size()) < sec.minInt)
    f.intDigits.insert(0, static_cast<size_t>(sec.minInt) - f.intDigits.size(), '0');
  while (static_cast<int>(f.fracDigits.size()) > sec.minFrac && f.fracDigits.back() == '0') f.fracDigits.pop_back();
  return f;
}

UnicodeString Render(const Section& sec, const Figures& f, bool minus, const TFormatSettings& fs) {
  UnicodeString out = minus ? u"-" : u"";
  const size_t n = f.intDigits.size();
  bool intShown = false;
  const auto intDigit = [&](size_t idx) {
    out += static_cast<char16_t>(f.intDigits[idx]);
    const size_t place = n - 1 - idx;
    if (sec.thousands && fs.ThousandSeparator != 0 && place > 0 && place % 3 == 0) out += fs.ThousandSeparator;
  };
  // Without integer places the integer digits stand where the decimals or the exponent
  // begin.
  const auto allIntDigits = [&] {
    if (intShown) return;
    intShown = true;
    for (size_t idx = 0; idx < n; ++idx) intDigit(idx);
  };
  int intIndex = 0, fracIndex = 0;
  for (const Token& t : sec.tokens) {
    switch (t.kind) {
      case Token::Literal: out += t.text; break;
      case Token::IntDigit: {
        const size_t place = static_cast<size_t>(sec.intPlaces - 1 - intIndex);
        if (intIndex++ == 0 && n > static_cast<size_t>(sec.intPlaces))  // digits beyond the places
          for (size_t idx = 0; idx < n - static_cast<size_t>(sec.intPlaces); ++idx) intDigit(idx);
        if (place < n) intDigit(n - 1 - place);
        intShown = true;
        break;
      }
      case Token::Point:
        allIntDigits();
        if (!f.fracDigits.empty()) out += fs.DecimalSeparator;
        break;
      case Token::FracDigit:
        if (static_cast<size_t>(fracIndex) < f.fracDigits.size()) out += static_cast<char16_t>(f.fracDigits[static_cast<size_t>(fracIndex)]);
        ++fracIndex;
        break;
      case Token::Exponent: {
        allIntDigits();
        out += t.text;
        if (f.exponent < 0) out += u'-';
        else if (t.plusSign) out += u'+';
        UnicodeString digits = IntToStr(f.exponent < 0 ? -f.exponent : f.exponent);
        if (static_cast<int>(digits.size()) < t.minDigits)
          digits.insert(0, static_cast<size_t>(t.minDigits) - digits.size(), u'0');
        out += digits;
        break;
      }
    }
  }
  return out;
}

// ---- Edit masks ----------------------------------------------------------------------

enum class SlotKind { Literal, Digit, DigitOrSign, Letter, LetterOrDigit, Any };
enum class CaseMode { Keep, Upper, Lower };

struct Slot {
  SlotKind kind;
  std::u16string_view literal;  // one character: two code units for a surrogate pair
  CaseMode caseMode = CaseMode::Keep;
};

// The code units of the character at `i`: a surrogate pair is one character.
size_t CharLength(std::u16string_view s, size_t i) {
  return i + 1 < s.size() && s[i] >= 0xD800 && s[i] <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF ? 2 : 1;
}

char32_t CodePoint(std::u16string_view ch) {
  if (ch.size() == 2) return 0x10000 + ((static_cast<char32_t>(ch[0]) - 0xD800) << 10) + (ch[1] - 0xDC00);
  return ch[0];
}

// The text's characters, each one view.
std::vector<std::u16string_view> Characters(std::u16string_view s) {
  std::vector<std::u16string_view> chars;
  chars.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = CharLength(s, i);
    chars.push_back(s.substr(i, n));
    i += n;
  }
  return chars;
}

SlotKind PlaceholderKind(char16_t c) {
  switch (c) {
    case u'0': case u'9': return SlotKind::Digit;
    case u'#': return SlotKind::DigitOrSign;
    case u'L': case u'l': return SlotKind::Letter;
    case u'A': case u'a': return SlotKind::LetterOrDigit;
    case u'C': case u'c': return SlotKind::Any;
    default: return SlotKind::Literal;
  }
}

bool IsDigit(char32_t c) { return c >= u'0' && c <= u'9'; }

bool Takes(SlotKind kind, char32_t c) {
  switch (kind) {
    case SlotKind::Digit: return IsDigit(c);
    case SlotKind::DigitOrSign: return IsDigit(c) || c == u'+' || c == u'-';
    case SlotKind::Letter: return IsUnicodeLetter(c);
    case SlotKind::LetterOrDigit: return IsUnicodeLetter(c) || IsDigit(c);
    case SlotKind::Any: return true;
    case SlotKind::Literal: return false;
  }
  return false;
}

UnicodeString FromCodePoint(char32_t c) {
  if (c < 0x10000) return UnicodeString(1, static_cast<char16_t>(c));
  c -= 0x10000;
  return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

// One character in the case the mask asks. The platform's mapping goes by UTF-16 unit
// and leaves both halves of a surrogate pair alone, so a character beyond the Basic
// Multilingual Plane is mapped as the one code point it is; the others as the system
// maps them everywhere else.
UnicodeString Cased(std::u16string_view ch, CaseMode mode) {
  if (mode == CaseMode::Keep) return UnicodeString(ch);
  if (ch.size() == 2) {
    const char32_t c = CodePoint(ch);
    return FromCodePoint(mode == CaseMode::Upper ? UnicodeUpperCase(c) : UnicodeLowerCase(c));
  }
  return mode == CaseMode::Upper ? os::UpperCase(ch) : os::LowerCase(ch);
}

// The first field of an edit mask as positions, and whether it carries "!".
std::vector<Slot> ParseMask(std::u16string_view mask, bool& fromRight) {
  std::vector<Slot> slots;
  CaseMode mode = CaseMode::Keep;
  fromRight = false;
  for (size_t i = 0; i < mask.size(); i += CharLength(mask, i)) {
    const char16_t c = mask[i];
    const bool pair = i + 1 < mask.size() && ((c == u'<' && mask[i + 1] == u'>') || (c == u'>' && mask[i + 1] == u'<'));
    if (c == u'\\') {
      if (++i < mask.size()) slots.push_back({SlotKind::Literal, mask.substr(i, CharLength(mask, i))});
    } else if (c == u'!') {
      fromRight = true;
    } else if (pair) {
      mode = CaseMode::Keep;
      ++i;
    } else if (c == u'>') {
      mode = CaseMode::Upper;
    } else if (c == u'<') {
      mode = CaseMode::Lower;
    } else if (SlotKind kind = PlaceholderKind(c); kind != SlotKind::Literal) {
      slots.push_back({kind, {}, mode});
    } else {
      slots.push_back({SlotKind::Literal, mask.substr(i, CharLength(mask, i))});
    }
  }
  return slots;
}

}  // namespace

UnicodeString FormatFloat(std::u16string_view pattern, double value, const TFormatSettings& fs) {
  if (!std::isfinite(value)) return FloatToStr(value, fs);
  const std::vector<std::u16string_view> sections = SplitSections(pattern);
  if (sections[0].empty()) return FloatToStr(value, fs);
  const auto given = [&](size_t i) { return i < sections.size() && i < 3 && !sections[i].empty(); };
  bool negative = value < 0;
  size_t which = negative && given(1) ? 1 : value == 0 && given(2) ? 2 : 0;
  Section sec = ParseSection(sections[which]);
  TDecimalDigits d = FloatToDecimalDigits(value, true);
  if (!RoundForSection(sec, d)) return FloatToStr(value, fs);
  if (d.Digits.empty() && value != 0) {  // rounded to zero: shown as zero is
    negative = false;
    const size_t zero = given(2) ? 2 : 0;
    if (zero != which) sec = ParseSection(sections[which = zero]);
  }
  return Render(sec, LayOut(sec, d), negative && which == 0, fs);
}

UnicodeString FormatMaskText(std::u16string_view editMask, std::u16string_view value) {
  // The fields: the mask up to the first ";" that no "\" escapes, then the literal flag
  // up to the next ";", then the blank.
  size_t end = 0;
  while (end < editMask.size() && editMask[end] != u';') end += editMask[end] == u'\\' ? 2 : 1;
  end = std::min(end, editMask.size());
  bool saveLiterals = true;
  std::u16string_view blank = u"_";
  if (end < editMask.size()) {
    const std::u16string_view rest = editMask.substr(end + 1);
    const size_t second = rest.find(u';');
    if (!rest.empty() && rest[0] == u'0') saveLiterals = false;
    if (second != std::u16string_view::npos && second + 1 < rest.size())
      blank = rest.substr(second + 1, CharLength(rest, second + 1));
  }
  bool fromRight = false;
  std::vector<Slot> slots = ParseMask(editMask.substr(0, end), fromRight);
  // Mask places and text go character by character: a letter beyond the Basic
  // Multilingual Plane is two code units and still one character.
  std::vector<std::u16string_view> text = Characters(value);
  // Laid in from the right: the same walk over both reversed.
  if (fromRight) {
    std::reverse(slots.begin(), slots.end());
    std::reverse(text.begin(), text.end());
  }
  std::vector<UnicodeString> out;
  out.reserve(slots.size());
  size_t next = 0;
  for (const Slot& s : slots) {
    if (s.kind == SlotKind::Literal) {
      if (saveLiterals && next < text.size()) ++next;  // the text's own character for it
      out.emplace_back(s.literal);
      continue;
    }
    const std::u16string_view c = next < text.size() ? text[next++] : u" ";
    if (c != u" " && Takes(s.kind, CodePoint(c))) out.push_back(Cased(c, s.caseMode));
    else out.emplace_back(blank);
  }
  if (fromRight) std::reverse(out.begin(), out.end());
  UnicodeString joined;
  joined.reserve(value.size() + slots.size());
  for (const UnicodeString& piece : out) joined += piece;
  return joined;
}

}  // namespace fw
