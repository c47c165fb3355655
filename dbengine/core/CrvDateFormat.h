// Date formats of the SQL date functions (YYYY-MM-DD HH24:NN:SS and the like): a format is
// split into tokens once, then values are formatted and texts parsed by that token list.
#pragma once

#include <string_view>
#include <vector>

#include "dbengine/core/CrvTypes.h"
#include "framework/rtl/SysUtils.h"

namespace crv {

// Token kinds, in the order in which the tokeniser tries them.
enum TDateFormatType : Byte {
  dftYYYY = 0,
  dftYY = 1,
  dftYEAR = 2,
  dftQ = 3,
  dftMONTH = 4,
  dftMON = 5,
  dftMM = 6,
  dftM = 7,
  dftRM = 8,
  dftDDD = 9,
  dftDD = 10,
  dftDAY = 11,
  dftDY = 12,
  dftDW = 13,
  dftD = 14,
  dftHH12 = 15,
  dftHH24 = 16,
  dftHH = 17,
  dftH12 = 18,
  dftH24 = 19,
  dftH = 20,
  dftNN = 21,
  dftN = 22,
  dftSS = 23,
  dftS = 24,
  dftAMPM = 25,
  dftLiteral = 26,
};

struct TDateFormatToken {
  TDateFormatType Kind = dftLiteral;
  UnicodeString Text;  // as written in the format; for a literal its characters
};

class TDateFormater {
 public:
  explicit TDateFormater(std::u16string_view format);

  // Reads a text by the token list. Literals are skipped by their length, not compared.
  // A date without year, month or day is 1899-12-30. Raises EConvertError for digits
  // that are no number and impossible dates and times, and 30129 for a bad AM/PM word.
  TDateTime ParseDateTime(std::u16string_view text) const;
  // Month and day names come from fs.
  UnicodeString FormatDateTime(TDateTime value,
                               const fw::TFormatSettings& fs = fw::TFormatSettings::Invariant()) const;
  // The longest text FormatDateTime is expected to produce (month and day names as fs
  // gives them, at least as long as the token's own width).
  Int32 GetResultLength(const fw::TFormatSettings& fs = fw::TFormatSettings::Invariant()) const;
  // adtTime for time tokens only, adtDate for date tokens only, else adtDateTime.
  TCrvAdvancedFieldType GetResultDataType() const;

  const std::vector<TDateFormatToken>& Tokens() const { return tokens_; }

 private:
  void Tokenize(std::u16string_view format);

  std::vector<TDateFormatToken> tokens_;
};

}  // namespace crv
