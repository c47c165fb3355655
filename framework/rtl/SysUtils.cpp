/*
 * Converts text between UTF-16 and UTF-8, keeps exception messages in both forms, and builds
 * strings from a format string and an argument list. Malformed text does not raise in the
 * converters; it becomes U+FFFD. Format is strict instead: a bad specifier, a wrong argument kind
 * or a missing argument raises EConvertError. It scans the format string once, taking arguments
 * through a running index, and hands floating-point values to FloatToStrF with the caller's
 * settings.
 */
#include "framework/rtl/SysUtils.h"

#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace fw {

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 hex, written
      // below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

UnicodeString FromUtf8(std::string_view s) {
  UnicodeString out;
  // Enough for any input: a sequence of one to three bytes yields one code unit, one of four bytes
  // yields two.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c;
    int extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else { out += u'\uFFFD'; ++i; continue; }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // Skips just the lead byte, so a valid character after a broken sequence survives: E2 82 41
    // gives two U+FFFD and then "A".
    if (!ok) { out += u'\uFFFD'; ++i; continue; }
    i += extra + 1;
    static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past the Unicode range and encoded surrogates. The sequence
    // is already consumed here, so C0 80 (value 0, minimum 80 hex) gives a single U+FFFD.
    if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { out += u'\uFFFD'; continue; }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Widens byte by byte without decoding, so the input must be pure ASCII.
UnicodeString U(std::string_view ascii) { return UnicodeString(ascii.begin(), ascii.end()); }

// The parameter has been moved from, so utf8_ is built from the member; this needs message_ to be
// declared before utf8_.
Exception::Exception(UnicodeString message) : message_(std::move(message)), utf8_(ToUtf8(message_)) {}
Exception::~Exception() = default;

void Exception::SetMessage(UnicodeString message) {
  message_ = std::move(message);
  utf8_ = ToUtf8(message_);
}

UnicodeString ExceptionMessage(const std::exception& e) {
  // Our own exceptions hand over their UTF-16 text directly, without a round trip that would
  // replace lone surrogates.
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return FromUtf8(e.what());
}

namespace {

[[noreturn]] void FormatError(std::u16string_view fmt) {
  throw EConvertError(u"Format '" + UnicodeString(fmt) + u"' invalid or incompatible with argument");
}

[[noreturn]] void NoArgument(std::u16string_view fmt) {
  throw EConvertError(u"No argument for format '" + UnicodeString(fmt) + u"'");
}

UnicodeString Ascii(const char* s) { return U(s); }

}  // namespace

TFormatSettings TFormatSettings::Create() {
  TFormatSettings fs;
  os::GetLocaleFormatSettings(fs);
  return fs;
}

UnicodeString Format(std::u16string_view fmt, const TVarRecs& args) {
  // Invariant settings keep the result independent of the user's locale.
  return Format(fmt, args, TFormatSettings::Invariant());
}

UnicodeString Format(std::u16string_view fmt, const TVarRecs& args, const TFormatSettings& fs) {
  UnicodeString out;
  size_t argIndex = 0;
  size_t i = 0;
  auto nextArg = [&]() -> const TVarRec& {
    if (argIndex >= args.size()) NoArgument(fmt);
    // Each call moves on by one, so "%*.*f" takes the width, the precision and the value from
    // three successive arguments.
    return args[argIndex++];
  };
  while (i < fmt.size()) {
    char16_t c = fmt[i];
    if (c != u'%') { out += c; ++i; continue; }
    ++i;
    if (i >= fmt.size()) FormatError(fmt);
    if (fmt[i] == u'%') { out += u'%'; ++i; continue; }
    // [index ":"] ["-"] [width] ["." prec] type
    auto readNumber = [&](int& value) -> bool {
      if (i < fmt.size() && fmt[i] == u'*') {
        const TVarRec& a = nextArg();
        if (!a.IsInteger()) FormatError(fmt);
        value = static_cast<int>(a.AsInt());
        ++i;
        return true;
      }
      bool any = false;
      value = 0;
      while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
        value = value * 10 + (fmt[i] - u'0');
        // Keeps the next multiplication by ten within int and bounds the padding; a number taken
        // through "*" is not checked here.
        if (value > 100000) FormatError(fmt);
        any = true;
        ++i;
      }
      return any;
    };
    int number = 0;
    bool leftAlign = false;
    int width = -1, prec = -1;
    // An argument index: digits followed by a colon.
    size_t j = i;
    while (j < fmt.size() && fmt[j] >= u'0' && fmt[j] <= u'9') ++j;
    // Looks ahead without moving i, because digits without a colon are the width: "%5d" pads to
    // five, "%5:d" picks argument 5.
    if (j > i && j < fmt.size() && fmt[j] == u':') {
      readNumber(number);
      // Later specifiers carry on from here: "%1:s %s" uses arguments 1 and 2, counted from zero.
      argIndex = static_cast<size_t>(number);
      ++i;
    }
    if (i < fmt.size() && fmt[i] == u'-') { leftAlign = true; ++i; }
    int w = 0;
    if (readNumber(w)) width = w;
    if (i < fmt.size() && fmt[i] == u'.') {
      ++i;
      int p = 0;
      readNumber(p);
      // A point without digits counts as precision 0, while -1 still means that none was given.
      prec = p;
    }
    if (i >= fmt.size()) FormatError(fmt);
    char16_t type = fmt[i] | 0x20;  // lower case
    ++i;
    const TVarRec& a = nextArg();
    UnicodeString text;
    switch (type) {
      case u'd':
      case u'u': {
        if (!a.IsInteger()) FormatError(fmt);
        long long v = a.AsInt();
        bool neg = false;
        unsigned long long mag;
        if (type == u'u' && v < 0) {
          // A negative Int is reinterpreted at 32 bits, so -1 prints as 4294967295; other kinds
          // use all 64 bits.
          mag = a.GetKind() == TVarRec::Kind::Int ? static_cast<unsigned long long>(static_cast<unsigned>(v))
                                                  : static_cast<unsigned long long>(v);
        } else if (v < 0) {
          neg = true;
          // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
          // positive counterpart does not fit long long.
          mag = 0ULL - static_cast<unsigned long long>(v);
        } else {
          mag = static_cast<unsigned long long>(v);
        }
        UnicodeString digits = Ascii(std::to_string(mag).c_str());
        // Precision is a minimum digit count and excludes the sign, which is added afterwards: -5
        // with "%.3d" gives "-005".
        if (prec > 0 && static_cast<int>(digits.size()) < prec) digits.insert(0, prec - digits.size(), u'0');
        text = (neg ? u"-" : u"") + digits;
        break;
      }
      case u'x': {
        if (!a.IsInteger()) FormatError(fmt);
        long long v = a.AsInt();
        // Without the 32-bit cast a negative Int would be sign-extended: -1 gives FFFFFFFF, not
        // sixteen digits.
        unsigned long long mag = a.GetKind() == TVarRec::Kind::Int || a.GetKind() == TVarRec::Kind::UInt
                                     ? static_cast<unsigned long long>(static_cast<unsigned>(v))
                                     : static_cast<unsigned long long>(v);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", mag);
        UnicodeString digits = Ascii(buf);
        if (prec > 0 && static_cast<int>(digits.size()) < prec) digits.insert(0, prec - digits.size(), u'0');
        text = digits;
        break;
      }
      case u's': {
        if (a.GetKind() != TVarRec::Kind::String && a.GetKind() != TVarRec::Kind::Char) FormatError(fmt);
        text = a.AsString();
        // Precision is a maximum length here, counted in UTF-16 code units.
        if (prec >= 0 && static_cast<int>(text.size()) > prec) text.resize(prec);
        break;
      }
      case u'f':
      case u'e':
      case u'g':
      case u'n':
      case u'm': {
        // Integers are not converted: "%f" with an integer argument raises.
        if (a.GetKind() != TVarRec::Kind::Float) FormatError(fmt);
        const double v = a.AsFloat();
        // The defaults differ by type: "%.0e" passes 0 on, while "%.0g" falls back to 15 digits.
        // For the last three types the precision is the number of decimals, and "m" takes its
        // default from the settings.
        if (type == u'e') text = FloatToStrF(v, TFloatFormat::ffExponent, prec < 0 ? 15 : prec, 3, fs);
        else if (type == u'g') text = FloatToStrF(v, TFloatFormat::ffGeneral, prec <= 0 ? 15 : prec, 0, fs);
        else if (type == u'f') text = FloatToStrF(v, TFloatFormat::ffFixed, 18, prec < 0 ? 2 : prec, fs);
        else if (type == u'n') text = FloatToStrF(v, TFloatFormat::ffNumber, 18, prec < 0 ? 2 : prec, fs);
        else text = FloatToStrF(v, TFloatFormat::ffCurrency, 18, prec < 0 ? fs.CurrencyDecimals : prec, fs);
        break;
      }
      case u'p': {
        if (a.GetKind() != TVarRec::Kind::Pointer) FormatError(fmt);
        char buf[32];
        // Two hex digits per byte, zero-padded, so a 64-bit pointer is always 16 digits long.
        std::snprintf(buf, sizeof buf, "%0*llX", static_cast<int>(sizeof(void*) * 2),
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a.AsPointer())));
        text = Ascii(buf);
        break;
      }
      default:
        FormatError(fmt);
    }
    // Width pads but does not cut: 42 with "%5d" gets three leading blanks, and a longer text
    // stays whole. A negative width from "*" has no effect.
    if (width > 0 && static_cast<int>(text.size()) < width) {
      if (leftAlign) text.append(width - text.size(), u' ');
      else text.insert(0, width - text.size(), u' ');
    }
    out += text;
  }
  return out;
}

namespace {
// Atomic, so one thread may replace the hook while another reads it; null until one is set.
std::atomic<TExceptionReporterHook> gReporterHook{nullptr};
}
void SetExceptionReporterHook(TExceptionReporterHook hook) { gReporterHook.store(hook); }
TExceptionReporterHook ExceptionReporterHook() { return gReporterHook.load(); }

}  // namespace fw
