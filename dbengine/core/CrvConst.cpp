/*
 * Holds two constant text tables and finds a word's position in the second one by its text.
 * FindReservedWord is the way in: it rejects texts by length, upper-cases what is left and asks a
 * hash index for the number. ReservedWordIndex builds that index from SQLReservedWords on the
 * first call, and later calls share it without changing it. The table stays the single source of
 * the numbering, so a new word needs no second entry elsewhere in this code.
 */
#include "dbengine/core/CrvConst.h"

#include <algorithm>
#include <unordered_map>

#include "dbengine/core/CrvWideStrings.h"

namespace crv {

// The position is the type code, so an entry can't move without giving pages the wrong name: code
// 0 reads "Unknown Page", code 10 "TableRecord Page" and code 12 "TableIndex Page". The array does
// no range check of its own; a code above 12 would read past its end.
const char16_t* const PageTypeNames[PageTypeCount] = {
    u"Unknown Page",           u"Empty Page",      u"EAM Page",           u"PFS Page",
    u"FileSystemDirectory Page", u"ActiveSessionList Page", u"TableList Page", u"TableLocks Page",
    u"TableMetaData Page",     u"TableMostUpdated Page", u"TableRecord Page", u"TableBlob Page",
    u"TableIndex Page",
};

// The standard words in alphabetical order (ABSOLUTE to ZONE), then the engine's own
// options and functions (PASSWORD to RNDUP). The order is the numbering: never reorder.
const char16_t* const SQLReservedWords[SQLReservedWordCount] = {
    u"ABSOLUTE", u"ACTION", u"ADD", u"ALL", u"ALLOCATE", u"ALTER", u"AND", u"ANY", u"ARE", u"AS", u"ASC",
    u"ASSERTION", u"AT", u"AUTHORIZATION", u"AVG", u"BEGIN", u"BETWEEN", u"BIT", u"BIT_LENGTH", u"BOTH",
    u"BY", u"CASCADE", u"CASCADED", u"CASE", u"CAST", u"CATALOG", u"CHAR", u"CHARACTER", u"CHAR_LENGTH",
    u"CHARACTER_LENGTH", u"CHECK", u"CLOSE", u"COALESCE", u"COLLATE", u"COLLATION", u"COLUMN", u"COMMIT",
    u"CONNECT", u"CONNECTION", u"CONSTRAINT", u"CONSTRAINTS", u"CONTINUE", u"CONVERT", u"CORRESPONDING",
    u"COUNT", u"CREATE", u"CROSS", u"CURRENT", u"CURRENT_DATE", u"CURRENT_TIME", u"CURRENT_TIMESTAMP",
    u"CURRENT_USER", u"CURSOR", u"DATE", u"DAY", u"DEALLOCATE", u"DEC", u"DECIMAL", u"DECLARE", u"DEFAULT",
    u"DEFERRABLE", u"DEFERRED", u"DELETE", u"DESC", u"DESCRIBE", u"DESCRIPTOR", u"DIAGNOSTICS", u"DISCONNECT",
    u"DISTINCT", u"DOMAIN", u"DOUBLE", u"DROP", u"ELSE", u"END", u"END-EXEC", u"ESCAPE", u"EXCEPT",
    u"EXCEPTION", u"EXEC", u"EXECUTE", u"EXISTS", u"EXTERNAL", u"EXTRACT", u"FALSE", u"FETCH", u"FIRST",
    u"FLOAT", u"FOR", u"FOREIGN", u"FOUND", u"FROM", u"FULL", u"GET", u"GLOBAL", u"GO", u"GOTO", u"GRANT",
    u"GROUP", u"HAVING", u"HOUR", u"IDENTITY", u"IMMEDIATE", u"IN", u"INDICATOR", u"INITIALLY", u"INNER",
    u"INPUT", u"INSENSITIVE", u"INSERT", u"INT", u"INTEGER", u"INTERSECT", u"INTERVAL", u"INTO", u"IS",
    u"ISOLATION", u"JOIN", u"KEY", u"LANGUAGE", u"LAST", u"LEADING", u"LEFT", u"LEVEL", u"LIKE", u"LOCAL",
    u"LOWER", u"MATCH", u"MAX", u"MEMORY", u"MIN", u"MINUS", u"MINUTE", u"MODULE", u"MONTH", u"NAMES",
    u"NATIONAL", u"NATURAL", u"NCHAR", u"NEXT", u"NO", u"NOT", u"NULL", u"NULLIF", u"NUMERIC",
    u"OCTET_LENGTH", u"OF", u"ON", u"ONLY", u"OPEN", u"OPTION", u"OR", u"ORDER", u"OUTER", u"OUTPUT",
    u"OVERLAPS", u"PAD", u"PARTIAL", u"POSITION", u"PRECISION", u"PREPARE", u"PRESERVE", u"PRIMARY", u"PRIOR",
    u"PRIVILEGES", u"PROCEDURE", u"PUBLIC", u"READ", u"REAL", u"REFERENCES", u"RELATIVE", u"RESTRICT",
    u"REVOKE", u"RIGHT", u"ROLLBACK", u"ROWS", u"SCHEMA", u"SCROLL", u"SECOND", u"SECTION", u"SELECT",
    u"SESSION", u"SESSION_USER", u"SET", u"SIZE", u"SMALLINT", u"SOME", u"SPACE", u"SQL", u"SQLCODE",
    u"SQLERROR", u"SQLSTATE", u"SUBSTRING", u"SUM", u"SYSTEM_USER", u"TABLE", u"TEMPORARY", u"THEN", u"TIME",
    u"TIMESTAMP", u"TIMEZONE_HOUR", u"TIMEZONE_MINUTE", u"TO", u"TOP", u"TRAILING", u"TRANSACTION",
    u"TRANSLATE", u"TRANSLATION", u"TRIM", u"TRUE", u"UNION", u"UNIQUE", u"UNKNOWN", u"UPDATE", u"UPPER",
    u"USAGE", u"USER", u"USING", u"VALUE", u"VALUES", u"VARCHAR", u"VARYING", u"VIEW", u"WHEN", u"WHENEVER",
    u"WHERE", u"WITH", u"WORK", u"WRITE", u"YEAR", u"ZONE", u"PASSWORD", u"BLOBBLOCKSIZE",
    u"BLOBCOMPRESSIONMODE", u"BLOBCOMPRESSIONALGORITHM", u"LASTAUTOINC", u"MODIFY", u"NEW", u"INDEX",
    u"NOCASE", u"LTRIM", u"RTRIM", u"POS", u"LENGTH", u"SYSDATE", u"NOW", u"TODATE", u"TOSTRING",
    u"AUTOINDEXES", u"NOAUTOINDEXES", u"INCREMENT", u"LASTVALUE", u"MAXVALUE", u"MINVALUE", u"CYCLED",
    u"NOMAXVALUE", u"NOMINVALUE", u"NOCYCLED", u"INITIALVALUE", u"STARTVALUE", u"RENAME", u"START", u"FLUSH",
    u"AUTOINC", u"MIMETOBIN", u"ROWNUM", u"IF", u"TRUNCATE", u"ABS", u"ACOS", u"ASIN", u"ATAN", u"CEIL",
    u"COS", u"EXP", u"FLOOR", u"LOG", u"POWER", u"RAND", u"ROUND", u"SIGN", u"SIN", u"SQR", u"SQRT",
    u"HALFEVEN", u"HALFPOS", u"HALFNEG", u"HALFDOWN", u"HALFUP", u"RNDNEG", u"RNDPOS", u"RNDDOWN", u"RNDUP",
};

namespace {

// The words by text, and the longest one's length: the lexer asks for every word of every
// statement, and a walk through the whole table each time was a large share of a short
// statement's run.
struct TReservedWordIndex {
  // The keys are views, not copies. They stay valid because they point into the string literals of
  // SQLReservedWords, which live as long as the process.
  std::unordered_map<std::u16string_view, int> Ids;
  // Length of the longest word in UTF-16 units, worked out from the table so that it follows when
  // a longer word is added. With BLOBCOMPRESSIONALGORITHM it is 24.
  std::size_t MaxLength = 0;
  TReservedWordIndex() {
    // Room for twice the number of words up front, so the map doesn't rehash while it is filled.
    Ids.reserve(SQLReservedWordCount * 2);
    // Every slot has to hold a word: an array declared larger than its list of words would end in
    // null pointers, and a string_view can't be made from null.
    for (int i = 0; i < SQLReservedWordCount; ++i) {
      const std::u16string_view word(SQLReservedWords[i]);
      // emplace keeps the first entry for a key, so a word listed twice would answer with its
      // lower number.
      Ids.emplace(word, i);
      MaxLength = std::max(MaxLength, word.size());
    }
  }
};

// A function-local static is built when first asked for, and C++ makes threads that arrive
// meanwhile wait for it to finish. Being const afterwards, it can be read from several threads
// without a lock.
const TReservedWordIndex& ReservedWordIndex() {
  static const TReservedWordIndex index;
  return index;
}

}  // namespace

// Works without changing the caller's text: "add", "Add" and "ADD" all give 2, the third place in
// the table. An empty text gives -1, and so does one of 25 characters, before any string is built.
int FindReservedWord(std::u16string_view text) {
  const TReservedWordIndex& index = ReservedWordIndex();
  // Upper-casing keeps the length: a longer text is no word.
  if (text.empty() || text.size() > index.MaxLength) return -1;
  // The map compares exact characters and its keys are upper case, so the text must be brought to
  // the same form first. The copy is a named variable because the view passed to find points into
  // it.
  const UnicodeString upper = UpperCaseWide(UnicodeString(text));
  const auto it = index.Ids.find(std::u16string_view(upper));
  // 0 is a real number (ABSOLUTE), which is why a miss is reported as -1; callers must not test
  // the result as a truth value.
  return it == index.Ids.end() ? -1 : it->second;
}

}  // namespace crv
