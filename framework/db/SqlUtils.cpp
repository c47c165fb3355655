/*
 * Reads two facts out of SQL text without fully parsing it: the table of a single-table statement,
 * and an index definition matching its ORDER BY. Both functions flatten the text with Tokenize,
 * look for the first FROM or ORDER BY, and walk on from there by index. Whatever they cannot
 * express gives an empty name or a null pointer.
 */
#include "framework/db/SqlUtils.h"

#include <vector>

#include "framework/rtl/StrUtils.h"

namespace fw {

namespace {

// The words and names of SQL text: quoted names lose their quotes, strings and comments
// are skipped, punctuation comes one character at a time.
struct TSqlToken {
  UnicodeString text;
  bool name = false;  // a word or a quoted name
  bool quoted = false;
};

// The dot belongs to a word, so "sales.orders" stays one token and is returned whole.
bool IsWordChar(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
         c == u'$' || c == u'.' || c >= 0x80;
}

std::vector<TSqlToken> Tokenize(std::u16string_view sql) {
  std::vector<TSqlToken> tokens;
  size_t i = 0;
  while (i < sql.size()) {
    const char16_t c = sql[i];
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n') {
      ++i;
    } else if (c == u'-' && i + 1 < sql.size() && sql[i + 1] == u'-') {
      while (i < sql.size() && sql[i] != u'\n') ++i;
    } else if (c == u'/' && i + 1 < sql.size() && sql[i + 1] == u'*') {
      const size_t end = sql.find(u"*/", i + 2);
      i = end == std::u16string_view::npos ? sql.size() : end + 2;
    } else if (c == u'\'') {
      // j steps over a doubled quote by two and stops at a single one, or at the end of the text.
      size_t j = i + 1;
      while (j < sql.size() && !(sql[j] == u'\'' && !(j + 1 < sql.size() && sql[j + 1] == u'\''))) j += sql[j] == u'\'' ? 2 : 1;
      // The string leaves a lone quote mark as a non-name token, so its content can't pass for a
      // keyword while its place still shows.
      tokens.push_back({u"'", false, false});
      i = j + 1;
    } else if (c == u'"' || c == u'[' || c == u'`') {
      const char16_t close = c == u'[' ? u']' : c;
      const size_t end = sql.find(close, i + 1);
      // An unclosed name runs to the end of the text; i then passes the end and the loop stops.
      const size_t stop = end == std::u16string_view::npos ? sql.size() : end;
      tokens.push_back({UnicodeString(sql.substr(i + 1, stop - i - 1)), true, true});
      i = stop + 1;
    } else if (IsWordChar(c)) {
      size_t j = i;
      while (j < sql.size() && IsWordChar(sql[j])) ++j;
      tokens.push_back({UnicodeString(sql.substr(i, j - i)), true, false});
      i = j;
    } else {
      tokens.push_back({UnicodeString(1, c), false, false});
      ++i;
    }
  }
  return tokens;
}

// Quoted names never match, so a column written as "order" or [from] is not taken for a keyword.
bool IsWord(const TSqlToken& token, std::u16string_view word) {
  return token.name && !token.quoted && SameText(token.text, word);
}

bool IsClauseWord(const TSqlToken& token) {
  for (const char16_t* w : {u"WHERE", u"GROUP", u"ORDER", u"HAVING", u"UNION", u"LIMIT", u"JOIN", u"INNER", u"LEFT",
                            u"RIGHT", u"FULL", u"CROSS", u"NATURAL", u"ON", u"INTO", u"EXCEPT", u"INTERSECT"})
    if (IsWord(token, w)) return true;
  return false;
}

}  // namespace

// "select * from orders o where id = 1" gives "orders"; "from a, b" gives an empty name.
UnicodeString GetTableNameFromSQL(std::u16string_view sql) {
  const std::vector<TSqlToken> tokens = Tokenize(sql);
  size_t i = 0;
  while (i < tokens.size() && !IsWord(tokens[i], u"FROM")) ++i;
  // Steps past FROM. Without a FROM, i is already at the end and this returns too, as it does for
  // "from (select".
  if (++i >= tokens.size() || !tokens[i].name) return {};
  UnicodeString table = tokens[i].text;
  ++i;
  // An alias may follow (with or without AS); then the statement must go on with a clause
  // of its own, not with another table.
  if (i < tokens.size() && IsWord(tokens[i], u"AS")) ++i;
  // The clause test keeps WHERE or LEFT from being swallowed as an alias, which would hide a join
  // from the check below.
  if (i < tokens.size() && tokens[i].name && !IsClauseWord(tokens[i])) ++i;
  if (i < tokens.size()) {
    const TSqlToken& next = tokens[i];
    if (next.text == u"," || IsWord(next, u"JOIN") || IsWord(next, u"INNER") || IsWord(next, u"LEFT") ||
        IsWord(next, u"RIGHT") || IsWord(next, u"FULL") || IsWord(next, u"CROSS") || IsWord(next, u"NATURAL"))
      return {};
  }
  return table;
}

// "order by a desc, b" gives the fields "a;b" with "a" in DescFields, and no ixDescending.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::u16string_view sql) {
  const std::vector<TSqlToken> tokens = Tokenize(sql);
  size_t i = 0;
  while (i + 1 < tokens.size() && !(IsWord(tokens[i], u"ORDER") && IsWord(tokens[i + 1], u"BY"))) ++i;
  if (i + 1 >= tokens.size()) return nullptr;
  i += 2;
  UnicodeString fields, descFields;
  bool allDescending = true;
  for (;;) {
    // Refuses an expression that starts with punctuation, and also a list that ends after a comma.
    if (i >= tokens.size() || !tokens[i].name) return nullptr;
    const UnicodeString& name = tokens[i].text;
    if (!name.empty() && name[0] >= u'0' && name[0] <= u'9') return nullptr;  // a column number
    ++i;
    bool descending = false;
    if (i < tokens.size() && (IsWord(tokens[i], u"DESC") || IsWord(tokens[i], u"DESCENDING"))) {
      descending = true;
      ++i;
    } else if (i < tokens.size() && (IsWord(tokens[i], u"ASC") || IsWord(tokens[i], u"ASCENDING"))) {
      ++i;
    }
    if (!fields.empty()) fields += u';';
    fields += name;
    if (descending) {
      if (!descFields.empty()) descFields += u';';
      descFields += name;
    }
    allDescending = allDescending && descending;
    if (i < tokens.size() && tokens[i].text == u",") {
      ++i;
      continue;
    }
    // Anything else after a column means an expression: in "lower(x)" the name lower is followed
    // by "(", so no index is offered.
    if (i < tokens.size() && tokens[i].text != u";" && !IsClauseWord(tokens[i])) return nullptr;
    break;
  }
  auto def = std::make_unique<TIndexDef>(nullptr, UnicodeString(), fields, TIndexOptions{});
  def->DescFields = descFields;
  // At least one column has been read by now, so the initial true never stands for an empty list.
  if (allDescending) def->Options.Include(TIndexOption::ixDescending);
  return def;
}

}  // namespace fw
