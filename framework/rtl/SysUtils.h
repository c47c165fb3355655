// Exceptions, string conversions and Format.
#pragma once

#include <array>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/rtl/Types.h"

namespace fw {

// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD; nothing throws.
std::string ToUtf8(std::u16string_view s);
UnicodeString FromUtf8(std::string_view s);
// Plain ASCII literal to UTF-16 (only for 7-bit text).
UnicodeString U(std::string_view ascii);

// Base of every exception the project raises. The message is UTF-16; what() gives UTF-8.
class Exception : public std::exception {
 public:
  explicit Exception(UnicodeString message);
  ~Exception() override;
  const UnicodeString& Message() const { return message_; }
  void SetMessage(UnicodeString message);
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  UnicodeString message_;
  std::string utf8_;
};

// The message of any caught exception: ours in UTF-16 as raised, others from their UTF-8 what().
UnicodeString ExceptionMessage(const std::exception& e);

// The common exception classes of the run-time library.
class EConvertError : public Exception { public: using Exception::Exception; };
class EListError : public Exception { public: using Exception::Exception; };
class EStringListError : public Exception { public: using Exception::Exception; };
class EStreamError : public Exception { public: using Exception::Exception; };
class EReadError : public EStreamError { public: using EStreamError::EStreamError; };
class EWriteError : public EStreamError { public: using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { public: using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { public: using EStreamError::EStreamError; };
class EOutOfMemory : public Exception { public: using Exception::Exception; };
class EOutOfResources : public EOutOfMemory { public: using EOutOfMemory::EOutOfMemory; };
class EInvalidOperation : public Exception { public: using Exception::Exception; };
class EInvalidPointer : public Exception { public: using Exception::Exception; };
class EIniFileException : public Exception { public: using Exception::Exception; };
class EThread : public Exception { public: using Exception::Exception; };
class EComponentError : public Exception { public: using Exception::Exception; };
class EAbort : public Exception { public: using Exception::Exception; };
// A broken precondition of a library routine: "Assertion fehlgeschlagen (<unit>)".
class EAssertionFailed : public Exception { public: using Exception::Exception; };
inline void Assert(bool condition, const UnicodeString& unitName) {
  if (!condition) throw EAssertionFailed(u"Assertion fehlgeschlagen (" + unitName + u")");
}
class EDatabaseError : public Exception { public: using Exception::Exception; };
// Integer arithmetic that does not fit its type ("Integer overflow").
class EIntOverflow : public Exception { public: using Exception::Exception; };
// A checked cast to a class the object is not ("Invalid class typecast").
class EInvalidCast : public Exception { public: using Exception::Exception; };

// An operating-system error: carries the Windows error number.
class EOSError : public Exception {
 public:
  EOSError(UnicodeString message, Cardinal errorCode)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  Cardinal ErrorCode;
};

// One argument of Format: what the platform calls an open array element.
class TVarRec {
 public:
  enum class Kind { Int, UInt, Int64, Float, String, Pointer, Char };
  TVarRec(int v) : kind_(Kind::Int), i_(v) {}
  TVarRec(long v) : kind_(Kind::Int64), i_(v) {}
  TVarRec(long long v) : kind_(Kind::Int64), i_(v) {}
  TVarRec(unsigned v) : kind_(Kind::UInt), i_(static_cast<long long>(v)) {}
  TVarRec(unsigned long v) : kind_(Kind::Int64), i_(static_cast<long long>(v)) {}
  TVarRec(unsigned long long v) : kind_(Kind::Int64), i_(static_cast<long long>(v)) {}
  TVarRec(double v) : kind_(Kind::Float), f_(v) {}
  TVarRec(long double v) : kind_(Kind::Float), f_(static_cast<double>(v)) {}
  TVarRec(bool v) : kind_(Kind::Int), i_(v ? 1 : 0) {}
  TVarRec(char16_t c) : kind_(Kind::Char), s_(1, c) {}
  TVarRec(const UnicodeString& s) : kind_(Kind::String), s_(s) {}
  TVarRec(std::u16string_view s) : kind_(Kind::String), s_(s) {}
  TVarRec(const char16_t* s) : kind_(Kind::String), s_(s ? s : u"") {}
  // 8-bit text is taken as UTF-8 (plain ASCII in practice).
  TVarRec(const std::string& s) : kind_(Kind::String), s_(FromUtf8(s)) {}
  TVarRec(const char* s) : kind_(Kind::String), s_(FromUtf8(s ? s : "")) {}
  TVarRec(const void* p) : kind_(Kind::Pointer), p_(p) {}

  Kind GetKind() const { return kind_; }
  bool IsInteger() const { return kind_ == Kind::Int || kind_ == Kind::UInt || kind_ == Kind::Int64; }
  long long AsInt() const { return i_; }
  double AsFloat() const { return f_; }
  const UnicodeString& AsString() const { return s_; }
  const void* AsPointer() const { return p_; }

 private:
  Kind kind_;
  long long i_ = 0;
  double f_ = 0;
  UnicodeString s_;
  const void* p_ = nullptr;
};

using TVarRecs = std::vector<TVarRec>;

// Decimal and thousand separators and date/time patterns: always passed explicitly.
// In the date and time patterns "/" stands for DateSeparator and ":" for TimeSeparator.
struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
  char16_t ThousandSeparator = u',';
  char16_t DateSeparator = u'/';
  char16_t TimeSeparator = u':';
  // Money (Format's %m): the symbol; where it goes for positive amounts (0 "$1", 1 "1$",
  // 2 "$ 1", 3 "1 $") and for negative ones (0 "($1)", 1 "-$1", 2 "$-1", 3 "$1-",
  // 4 "(1$)", 5 "-1$", 6 "1-$", 7 "1$-", 8 "-1 $", 9 "-$ 1", 10 "1 $-", 11 "$ 1-",
  // 12 "$ -1", 13 "1- $", 14 "($ 1)", 15 "(1 $)"), as the system's locale settings
  // number them; and the decimals shown when the directive gives none.
  UnicodeString CurrencyString = u"\u00A4";
  Byte CurrencyFormat = 0;
  Byte NegCurrFormat = 0;
  Byte CurrencyDecimals = 2;
  UnicodeString ShortDateFormat = u"yyyy/mm/dd";
  UnicodeString LongDateFormat = u"dddd, d mmmm yyyy";
  UnicodeString ShortTimeFormat = u"hh:nn";
  UnicodeString LongTimeFormat = u"hh:nn:ss";
  UnicodeString TimeAMString = u"AM";
  UnicodeString TimePMString = u"PM";
  // Index 0 is January / Sunday.
  std::array<UnicodeString, 12> ShortMonthNames = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                   u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  std::array<UnicodeString, 12> LongMonthNames = {u"January", u"February", u"March",     u"April",
                                                  u"May",     u"June",     u"July",      u"August",
                                                  u"September", u"October", u"November", u"December"};
  std::array<UnicodeString, 7> ShortDayNames = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  std::array<UnicodeString, 7> LongDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                               u"Thursday", u"Friday", u"Saturday"};
  // The invariant settings ("." and "/", the generic currency sign), the same on every
  // machine.
  static TFormatSettings Invariant() { return {}; }
  // The user's regional settings, read from the system (os::GetLocaleFormatSettings).
  static TFormatSettings Create();
};

// Format with the platform's directives: %d %u %x %s %f %g %e %n %m %p, with
// index ("%1:s"), "-" (left-justify), width, precision and "*" for either. Upper-case
// directives are accepted (%X gives upper-case hex, as all hex here is upper case).
// The floating-point directives are FloatToStrF (StrUtils.h): %e ffExponent with
// precision digits (default 15) and three exponent digits, %f ffFixed, %n ffNumber and
// %m ffCurrency with precision decimals (default 2, for %m fs.CurrencyDecimals), %g
// ffGeneral with precision digits (default 15), as FloatToStr writes it.
// A directive that does not fit its argument, or a missing argument, raises
// EConvertError with the message "Format '<fmt>' invalid or incompatible with argument".
UnicodeString Format(std::u16string_view fmt, const TVarRecs& args);
UnicodeString Format(std::u16string_view fmt, const TVarRecs& args, const TFormatSettings& fs);

// The exception reporter, when the program carries one. The framework's message loop and
// its thread class call the hook from inside their catch blocks (so the exception is the
// current one) with the kind of catcher: 1 the message loop, 0 a thread. False: the
// reporter has handled the exception and the catcher does nothing more with it.
using TExceptionReporterHook = bool (*)(int callerKind);
void SetExceptionReporterHook(TExceptionReporterHook hook);
TExceptionReporterHook ExceptionReporterHook();

}  // namespace fw
