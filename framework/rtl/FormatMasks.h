// Numbers and texts shaped by a user's pattern: FormatFloat with the number-pattern
// language, FormatMaskText with the edit-mask language. Both take the separators from
// the format settings beside which they sit (SysUtils.h).
#pragma once

#include <string_view>

#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Types.h"

namespace fw {

// The value written as the pattern says. A pattern has up to three sections separated by
// ";": for positive values, for negative ones, for zero (further sections are ignored).
// With one section it serves every value, negative ones with a leading "-". A negative
// section shows the value without a minus (the section brings its own marks, "(0.00)"); an
// empty or missing negative or zero section falls back to the first one. A value that
// rounds to zero under its section is zero: the zero section or the first one, no sign.
// In a section:
//   0        a digit, also a leading or trailing zero;
//   #        a digit, but no leading zero before the number nor trailing zero after it;
//   .        the first one is the decimal point (fs.DecimalSeparator), shown only when a
//            decimal follows; later ones are ignored;
//   ,        anywhere before the decimal point: fs.ThousandSeparator between groups of
//            three integer digits (the comma itself is not shown); after it: ignored;
//   E+ E-    (or e+ e-) scientific notation; the zeros after the sign give the least
//   e+ e-    number of exponent digits; E+ always shows the exponent's sign, E- only a
//            minus; the mantissa has as many integer digits as the section has
//            integer placeholders;
//   '..' ".." literal text, copied without the quotes;
//   other characters are copied as they stand.
// The value is rounded half away from zero to the section's decimals, on the decimal
// digits the double is written with (the shortest text that reads back as the same
// double: 2.345 and 1.005 round up). Integer digits beyond the placeholders are all shown
// at the first one. A fixed section whose value has more than 18 integer digits, an
// empty pattern or an empty first section give the general form (FloatToStr); NaN and
// infinities give "NAN", "INF" and "-INF".
UnicodeString FormatFloat(std::u16string_view pattern, double value,
                          const TFormatSettings& fs = TFormatSettings::Invariant());

// The text laid into an edit mask "mask;save literals;blank". In the mask each of these
// takes the next character of the text (a surrogate pair is one character):
//   0 a digit (required)          9 a digit (optional)
//   # a digit, "+" or "-" (optional)
//   L a letter (required)         l a letter (optional)
//   A a letter or digit (required) a a letter or digit (optional)
//   C any character (required)    c any character (optional)
// and these take none: ">" upper-cases the letters that follow, "<" lower-cases them
// (the system's mapping in the Basic Multilingual Plane, the Unicode Character Database's
// simple one beyond it), "<>" ends either; "\" makes the next mask character a literal;
// "!" lays the text in from the right, so that a short text leaves blanks at the start
// (and a long one loses its first characters) instead of at the end. Every other mask
// character is a literal, shown as it stands. The second field "0" says the text holds
// only the characters that fill the placeholders (the literals are put in between); any
// other value, or none, says the text holds the literals too, one text character for
// every mask position (the mask's literal is shown for the text's). The third field's
// first character is the blank (default "_"), shown for every placeholder that the text
// leaves empty, that gets a space, or that gets a character it does not take.
UnicodeString FormatMaskText(std::u16string_view editMask, std::u16string_view value);

}  // namespace fw
