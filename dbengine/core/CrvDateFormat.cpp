/*
 * Splits a date format into a token list once, in the constructor, and then runs that list in
 * either direction: over a text to collect date and time parts, or over a value to build a text. A
 * token's kind doubles as its index into a table of spellings and widths, so the table and the
 * enum must keep the same order. Parsing has a single cursor that every token moves on, so a token
 * that takes too many or too few characters shifts all that follow it. The expected length and
 * data type of a result come from the same list, without a value.
 */
#include "dbengine/core/CrvDateFormat.h"

#include <algorithm>

#include "framework/rtl/DateUtils.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

struct TTokenInfo {
  const char16_t* Text;
  Int32 Length;  // the longest output (day of the year runs to 366: three digits)
};

// Indexed by kind 0..25; the literal (26) has none.
constexpr TTokenInfo kTokens[] = {
    {u"YYYY", 4}, {u"YY", 2},   {u"YEAR", 4}, {u"Q", 1},    {u"MONTH", 9}, {u"MON", 3},  {u"MM", 2},
    {u"M", 2},    {u"RM", 4},   {u"DDD", 3},  {u"DD", 2},   {u"DAY", 12},  {u"DY", 3},   {u"DW", 2},
    {u"D", 2},    {u"HH12", 2}, {u"HH24", 2}, {u"HH", 2},   {u"H12", 2},   {u"H24", 2},  {u"H", 2},
    {u"NN", 2},   {u"N", 2},    {u"SS", 2},   {u"S", 2},    {u"AMPM", 2},
};
constexpr int kTokenKinds = sizeof kTokens / sizeof kTokens[0];

// Works out the longest spelling at compile time (5, for MONTH), so the tokeniser's first try
// grows by itself when a longer token is added to the table.
constexpr int LongestToken() {
  int longest = 0;
  for (const auto& t : kTokens) longest = std::max(longest, static_cast<int>(std::char_traits<char16_t>::length(t.Text)));
  return longest;
}
constexpr int kMaxTokenLength = LongestToken();

// Tokens are ASCII: only the ASCII letters are folded, so that no other letter can turn
// into a token.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Gives the kind whose spelling is exactly the piece, ignoring ASCII case, or -1. A mere prefix
// does not match; trying shorter pieces is left to Tokenize.
int FindToken(std::u16string_view piece) {
  for (int kind = 0; kind < kTokenKinds; ++kind) {
    const std::u16string_view text = kTokens[kind].Text;
    if (text.size() != piece.size()) continue;
    bool equal = true;
    for (std::size_t i = 0; i < piece.size() && equal; ++i) equal = AsciiUpper(piece[i]) == text[i];
    if (equal) return kind;
  }
  return -1;
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The width is a minimum: 7 at width 2 gives "07", while 12 at width 1 still gives "12".
UnicodeString Digits(int value, int width) { return fw::Format(u"%.*d", {width, value}); }

// Indexed by month number; the empty entry at 0 serves dates that have no month.
constexpr const char16_t* kRoman[13] = {u"",   u"I",  u"II",  u"III", u"IV", u"V",  u"VI",
                                        u"VII", u"VIII", u"IX", u"X",   u"XI", u"XII"};

// Walks the parsed text: numbers of a fixed number of characters, or of one or two digits.
class TTextReader {
 public:
  explicit TTextReader(std::u16string_view text) : text_(text) {}
  int Fixed(std::size_t count) {
    const auto piece = Take(count);
    return fw::StrToInt(piece);
  }
  // Only the second character decides the width: "7/" reads 7 and leaves the slash, "12" reads
  // both. A first character that is no digit is left for StrToInt to refuse.
  int OneOrTwo() {
    const bool two = pos_ + 1 < text_.size() && IsDigit(text_[pos_ + 1]);
    return Fixed(two ? 2 : 1);
  }
  std::u16string_view Take(std::size_t count) {
    // The position may already lie past the end, where substr would throw; clamping makes such a
    // read an empty piece instead.
    const std::size_t start = std::min(pos_, text_.size());
    const auto piece = text_.substr(start, count);
    pos_ += count;
    return piece;
  }
  void Skip(std::size_t count) { pos_ += count; }

 private:
  // A view, not a copy: the parsed text must outlive the reader.
  std::u16string_view text_;
  std::size_t pos_ = 0;
};

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace

TDateFormater::TDateFormater(std::u16string_view format) { Tokenize(format); }

// Takes the longest token that fits at each position and gathers everything else into literals.
// YYYY-MM becomes YYYY, the literal "-" and MM. Letters that spell a token count as one even
// inside a word, so plain words in a format need quotes.
void TDateFormater::Tokenize(std::u16string_view format) {
  const std::size_t n = format.size();
  std::size_t pending = 0;  // start of the literal being collected
  char16_t quote = 0;
  auto addLiteral = [&](std::size_t from, std::size_t to, bool evenEmpty) {
    if (to > from || evenEmpty) tokens_.push_back({dftLiteral, UnicodeString(format.substr(from, to - from))});
  };
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = format[i];
    if (quote) {
      // Only the quote character that opened the literal closes it; the other kind is ordinary
      // text inside. A doubled quote closes one literal and opens the next, so it puts no quote
      // character into the output.
      if (c == quote) {
        addLiteral(pending, i, true);
        quote = 0;
        pending = ++i;
      } else {
        ++i;
      }
      continue;
    }
    if (c == u'\'' || c == u'"') {
      addLiteral(pending, i, false);
      quote = c;
      pending = ++i;
      continue;
    }
    int matched = -1;
    // Longest first, or HH24 would be cut into HH and a literal "24", and MONTH into MON and more.
    // Near the end of the format the length is limited to what is left.
    std::size_t length = std::min<std::size_t>(kMaxTokenLength, n - i);
    for (; length >= 1; --length) {
      matched = FindToken(format.substr(i, length));
      if (matched >= 0) break;
    }
    if (matched >= 0) {
      addLiteral(pending, i, false);
      tokens_.push_back({static_cast<TDateFormatType>(matched), UnicodeString(format.substr(i, length))});
      i += length;
      pending = i;
    } else {
      ++i;
    }
  }
  // Also takes the text after a quote that was never closed, without the quote itself.
  addLiteral(pending, n, false);
}

TDateTime TDateFormater::ParseDateTime(std::u16string_view text) const {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  TTextReader reader(text);
  for (const auto& token : tokens_) {
    switch (token.Kind) {
      case dftYYYY:
      case dftYEAR:
        year = reader.Fixed(4);
        break;
      case dftYY: {
        const int v = reader.Fixed(2);
        // Two-digit years fall into 1930 to 2029: 29 is 2029 and 30 is 1930.
        year = v < 30 ? 2000 + v : 1900 + v;
        break;
      }
      case dftQ:
        // A quarter stands for its first month: 3 gives (3 - 1) * 3 + 1 = 7.
        month = (reader.Fixed(1) - 1) * 3 + 1;
        break;
      case dftMM:
        month = reader.Fixed(2);
        break;
      case dftM:
        month = reader.OneOrTwo();
        break;
      case dftDD:
        day = reader.Fixed(2);
        break;
      case dftD:
        day = reader.OneOrTwo();
        break;
      case dftHH12:
      case dftHH:
      case dftH24:
        hour = reader.OneOrTwo();
        break;
      case dftHH24:
        hour = reader.Fixed(2);
        break;
      case dftNN:
        minute = reader.Fixed(2);
        break;
      case dftN:
        minute = reader.OneOrTwo();
        break;
      case dftSS:
        second = reader.Fixed(2);
        break;
      case dftS:
        second = reader.OneOrTwo();
        break;
      case dftAMPM: {
        const auto word = reader.Take(2);
        if (EqualsIgnoringAsciiCase(word, u"PM"))
          hour += 12;
        else if (!EqualsIgnoringAsciiCase(word, u"AM"))
          throw ECrvException(30129, u"AM/PM word expected, but '%s' found", {word});
        break;
      }
      case dftMONTH:
      case dftMON:
      case dftRM:
      case dftDDD:
      case dftDAY:
      case dftDY:
      case dftDW:
      case dftH12:
      case dftH:
      case dftLiteral:
        reader.Skip(token.Text.size());
        break;
      default:
        throw fw::Exception(u"Unknown DateFormatType");
    }
  }
  // One missing or zero part discards the other two as well: a format with only year and month
  // yields this date too. It is day zero of TDateTime, so a format with time tokens only gives a
  // value that is just the fraction of a day.
  if (year == 0 || month == 0 || day == 0) {
    year = 1899;
    month = 12;
    day = 30;
  }
  // Values outside the 16-bit range are impossible dates and times all the same.
  auto word = [](int v) { return static_cast<fw::Word>(v < 0 || v > 0xFFFF ? 0xFFFF : v); };
  return fw::EncodeDateTime(word(year), word(month), word(day), word(hour), word(minute), word(second), 0);
}

UnicodeString TDateFormater::FormatDateTime(TDateTime value, const fw::TFormatSettings& fs) const {
  // Decoding rounds to the millisecond and carries a rounding up to midnight into the
  // date, so every part below belongs to the same day.
  fw::Word year, month, day, hour, minute, second, msec;
  fw::DecodeDateTime(value, year, month, day, hour, minute, second, msec);
  const auto date = static_cast<fw::Int64>(fw::DateOf(value));
  const int monthIndex = month >= 1 && month <= 12 ? month - 1 : -1;  // -1 before year 1
  const int dayOfWeek = fw::DayOfWeek(value);                       // 1 Sunday .. 7 Saturday
  // Index -1 gives an empty name rather than a read before the start of the array.
  auto name = [](const auto& names, int index) { return index >= 0 ? names[index] : UnicodeString(); };
  UnicodeString result;
  for (const auto& token : tokens_) {
    switch (token.Kind) {
      case dftYYYY:
      case dftYEAR:
        result += Digits(year, 4);
        break;
      case dftYY:
        result += Digits(year % 100, 2);
        break;
      case dftQ:
        // Months 1 to 3 give 1, and so on: August is (8 + 2) / 3 = 3 in whole numbers.
        result += Digits((month + 2) / 3, 1);
        break;
      case dftMONTH:
        result += name(fs.LongMonthNames, monthIndex);
        break;
      case dftMON:
        result += name(fs.ShortMonthNames, monthIndex);
        break;
      case dftMM:
        result += Digits(month, 2);
        break;
      case dftM:
        result += Digits(month, 1);
        break;
      case dftRM:
        result += kRoman[monthIndex + 1];
        break;
      case dftDDD:
        // The day names start with Sunday at index 0. This is the short weekday name; the number
        // of the day in the year is DY.
        result += fs.ShortDayNames[dayOfWeek - 1];
        break;
      case dftDD:
        result += Digits(day, 2);
        break;
      case dftDAY:
        result += fs.LongDayNames[dayOfWeek - 1];
        break;
      case dftDY:
        // Counts from 1 January as day 1, so 1 February is 32. Without a month there is no year
        // that EncodeDate accepts, hence the empty text.
        result += monthIndex < 0 ? UnicodeString() : Digits(static_cast<int>(date - static_cast<fw::Int64>(fw::EncodeDate(year, 1, 1)) + 1), 1);
        break;
      case dftDW:
        // Turns Sunday = 1 into Monday = 1: Monday 2 gives 7 % 7 + 1 = 1, Sunday 1 gives 6 % 7 + 1
        // = 7.
        result += Digits((dayOfWeek + 5) % 7 + 1, 1);  // Monday first
        break;
      case dftD:
        result += Digits(day, 1);
        break;
      case dftHH12:
      case dftHH:
        // Runs from 00 to 11, so noon is written as 00; with AMPM in the format it is marked PM,
        // and parsing adds the 12 again.
        result += Digits(hour % 12, 2);
        break;
      case dftHH24:
        result += Digits(hour, 2);
        break;
      case dftH12:
      case dftH:
        result += Digits(hour % 12, 1);
        break;
      case dftH24:
        result += Digits(hour, 1);
        break;
      case dftNN:
        result += Digits(minute, 2);
        break;
      case dftN:
        result += Digits(minute, 1);
        break;
      case dftSS:
        result += Digits(second, 2);
        break;
      case dftS:
        result += Digits(second, 1);
        break;
      case dftAMPM:
        result += hour < 12 ? u"AM" : u"PM";
        break;
      case dftLiteral:
        result += token.Text;
        break;
      default:
        throw fw::Exception(u"Unknown DateFormatType");
    }
  }
  return result;
}

Int32 TDateFormater::GetResultLength(const fw::TFormatSettings& fs) const {
  auto longest = [](const auto& names, Int32 width) {
    for (const UnicodeString& n : names) width = std::max(width, static_cast<Int32>(n.size()));
    return width;
  };
  Int32 length = 0;
  for (const auto& token : tokens_) {
    // A literal has no entry in kTokens, so its kind must not be used as an index there.
    const Int32 width = token.Kind == dftLiteral ? 0 : kTokens[token.Kind].Length;
    switch (token.Kind) {
      case dftLiteral: length += static_cast<Int32>(token.Text.size()); break;
      case dftMONTH: length += longest(fs.LongMonthNames, width); break;
      case dftMON: length += longest(fs.ShortMonthNames, width); break;
      case dftDAY: length += longest(fs.LongDayNames, width); break;
      case dftDDD: length += longest(fs.ShortDayNames, width); break;
      default: length += width; break;
    }
  }
  return length;
}

// Relies on the order of the enum: date kinds come first up to dftD, time kinds follow up to
// dftAMPM, and the literal lies beyond both and counts as neither. A new kind must go into the
// right range. A format of literals alone ends up as adtDateTime.
TCrvAdvancedFieldType TDateFormater::GetResultDataType() const {
  bool hasDate = false, hasTime = false;
  for (const auto& token : tokens_) {
    if (token.Kind <= dftD) hasDate = true;
    else if (token.Kind <= dftAMPM) hasTime = true;
  }
  if (hasTime && !hasDate) return adtTime;
  if (hasDate && !hasTime) return adtDate;
  return adtDateTime;
}

}  // namespace crv
