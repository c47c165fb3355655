/*
 * Tests the SQL lexer TCrvLexer through its public calls. A lexer reads its whole text in the
 * constructor, splits it into statements and tokens, and gives parameter tokens their values from
 * a TCrvSQLParams list. Tests look at the result directly with Command(i).Tokens, as a string from
 * Dump, or by walking with NextCommand and the token calls. Rewind goes back before the first
 * statement and fetches the parameter values again from the same list, so a list handed to a lexer
 * must still exist when Rewind is called. The last test feeds in randomly damaged statements.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "dbengine/core/tests/CrvTestSupport.h"
#include "dbengine/sql/CrvLexer.h"
#include "framework/rtl/StrUtils.h"

using namespace crv;
using crv::testing::ExpectCrvError;

namespace {

// The tokens of every statement as "kind:text" items, statements separated by " ; ".
std::string Dump(const TCrvLexer& lexer) {
  // Indexed directly by the token's Kind, with no range check, so the entries must stay in the
  // order of the kind constants and a new kind needs an entry here.
  static const char* const kinds[] = {"none", "str", "quoted", "bracket", "int", "float",
                                      "word", "param", "(", ")", ",", "."};
  std::string out;
  for (int s = 0; s < lexer.CommandCount(); ++s) {
    if (s) out += " ; ";
    const TSQLCommand& c = lexer.Command(s);
    for (int t = 0; t < c.TokenCount(); ++t) {
      if (t) out += ' ';
      const TToken& tok = c.Tokens[static_cast<std::size_t>(t)];
      out += kinds[tok.Kind];
      out += ':';
      out += fw::ToUtf8(tok.Text);
    }
  }
  return out;
}

// The false leaves parameters enabled and nullptr gives no list, so a text with :name or ? throws
// here instead of returning a dump.
std::string Lex(const char16_t* text) { return Dump(TCrvLexer(text, false, nullptr)); }

TEST(CrvLexerTest, SplitsTextIntoTokensOfTheirKinds) {
  const struct {
    const char16_t* text;
    const char* tokens;
  } cases[] = {
      {u"a.b", "str:a .:. str:b"},
      {u"1.5 .5 1e5 1e+5 1E-2", "float:1.5 float:.5 float:1e5 float:1e+5 float:1E-2"},
      {u"1+5", "int:1 str:+ int:5"},
      {u"-5", "str:- int:5"},
      {u"x<>y x<=y x>=y a||b x<y|z", "str:x str:<> str:y str:x str:<= str:y str:x str:>= str:y str:a str:|| str:b "
                                     "str:x str:< str:y str:| str:z"},
      {u"'it''s' \"say \"\"hi\"\"\"", "quoted:it's quoted:say \"hi\""},
      {u"`a\\b` `sel``ect` `SELECT`", "str:ab str:sel`ect str:SELECT"},
      {u"[my table] [a]]b]", "bracket:my table bracket:a]b"},
      {u"select SeLeCt ABSOLUTE rndup", "word:select word:SeLeCt word:ABSOLUTE word:rndup"},
      {u"f(a,b)*2/3=x", "str:f (:( str:a ,:, str:b ):) str:* int:2 str:/ int:3 str:= str:x"},
      {u"t.* t.5", "str:t .:. str:* str:t float:.5"},
      {u"a-b c+d", "str:a str:- str:b str:c str:+ str:d"},
      {u"SELECT 1;;SELECT 2;", "word:SELECT int:1 ; word:SELECT int:2"},
      {u"-- only a comment\n/* and a block */", ""},
      {u"a -- rest of line\nb /* x\ny */ c", "str:a str:b str:c"},
      {u"ab/*c*/de", "str:ab str:de"},
      {u"ab--c\nde", "str:ab str:de"},
      {u"/* never closed", ""},
      {u"\u00C4rger 'caf\u00E9'", "str:\u00C4rger quoted:caf\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << fw::ToUtf8(c.text);
}

// SQLReservedWordCount has two roles. As a token's WordId it means the token is no reserved word;
// as the argument of IsReservedWord it asks for any reserved word. The loop checks that the two
// don't match each other: tokens 2 to 4 carry that number and still answer false. It also shows
// that quoting with backticks or brackets takes the reserved meaning from a word.
TEST(CrvLexerTest, ReservedWordsCarryTheirNumbers) {
  TCrvLexer lexer(u"select absolute `from` [where] other", false, nullptr);
  const TSQLCommand& c = lexer.Command(0);
  EXPECT_EQ(c.Tokens[0].WordId, FindReservedWord(u"SELECT"));
  EXPECT_TRUE(IsReservedWord(c.Tokens[0], FindReservedWord(u"SELECT")));
  EXPECT_TRUE(IsReservedWord(c.Tokens[0], SQLReservedWordCount));
  EXPECT_FALSE(IsReservedWord(c.Tokens[0], FindReservedWord(u"FROM")));
  EXPECT_EQ(c.Tokens[1].Kind, tktReservedWord);  // the table's first word, number 0
  EXPECT_EQ(c.Tokens[1].WordId, 0);
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(c.Tokens[static_cast<std::size_t>(i)].WordId, SQLReservedWordCount) << i;
    EXPECT_FALSE(IsReservedWord(c.Tokens[static_cast<std::size_t>(i)], SQLReservedWordCount)) << i;
  }
}

TEST(CrvLexerTest, TokensKnowTheirLineAndColumn) {
  TCrvLexer lexer(u"SELECT a,\r\n  'x\ny' [b]\n/* c\n */ :p", true, nullptr);
  const TSQLCommand& c = lexer.Command(0);
  const std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 8}, {1, 9}, {2, 3}, {3, 4}, {5, 5}};
  ASSERT_EQ(c.TokenCount(), static_cast<int>(expected.size())) << Dump(lexer);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(c.Tokens[i].Line, expected[i].first) << i;
    EXPECT_EQ(c.Tokens[i].Column, expected[i].second) << i;
  }
  EXPECT_EQ(c.Tokens[5].Kind, tktString);  // parameters disabled
  EXPECT_EQ(c.Tokens[5].Text, u":p");
}

// For a missing ')' the place given is that of the last '(' read before the statement ended: ((a)
// reports column 2, although nesting would pair that one with the ')'. An open string or bracket
// reports where it began. A backtick left open raises no error of its own, so (`a reports only the
// parenthesis. Parameter errors carry no position.
TEST(CrvLexerTest, ErrorsNameTheirPlace) {
  const struct {
    const char16_t* text;
    int code;
    const char16_t* message;
  } cases[] = {
      {u"12ab", 30062, u"Invalid numeric symbol 'a' at line 1, column 3 - Native error: 30062"},
      {u"x\n  (a", 30059, u"Missing symbol ')' at line 2, column 3 - Native error: 30059"},
      {u"((a)", 30059, u"Missing symbol ')' at line 1, column 2 - Native error: 30059"},
      {u"a) ", 30060, u"Unexpected symbol ')' found at line 1, column 2 - Native error: 30060"},
      {u"SELECT 'abc", 30061, u"Unterminated string at line 1, column 8 - Native error: 30061"},
      {u"x [ab; y", 30061, u"Unterminated string at line 1, column 3 - Native error: 30061"},
      {u"(`a", 30059, u"Missing symbol ')' at line 1, column 1 - Native error: 30059"},
      {u":p", 30358, u"Value for parameter 'p' not found - Native error: 30358"},
      {u"?", 30358, u"Value for parameter '' not found - Native error: 30358"},
      // The first statement's fault is found before the second is read.
      {u"(a; 12x", 30059, u"Missing symbol ')' at line 1, column 1 - Native error: 30059"},
  };
  // Building the lexer is enough to raise each error, since the constructor reads the text to its
  // end.
  for (const auto& c : cases)
    ExpectCrvError([&] { TCrvLexer(c.text, false, nullptr); }, c.code, c.message);
}

// A named parameter keeps the spelling of the statement as its text, here p for the list's P.
// Question marks take the list's items by position and are named Param1, Param2 and so on. Named
// uses don't advance that count, so the first ? gets 42 from item 0 even though :p has already
// used it.
TEST(CrvLexerTest, ParametersTakeACopyOfTheirValues) {
  TCrvSQLParams params;
  TCrvSQLParam* p = params.AddParam();
  p->Name = u"P";
  p->SetAsInteger(42);
  TCrvSQLParam* q = params.AddParam();
  q->Name = u"my name";
  q->SetAsWideString(u"text");

  TCrvLexer lexer(u"a = :p or b = :'my name' or ? < ?", false, &params);
  p->SetAsInteger(7);  // later changes do not reach the lexer
  const TSQLCommand& c = lexer.Command(0);
  ASSERT_EQ(c.TokenCount(), 11) << Dump(lexer);
  const struct {
    int index;
    const char16_t* name;
    const char16_t* value;
  } expected[] = {{2, u"p", u"42"}, {6, u"my name", u"text"}, {8, u"Param1", u"42"}, {10, u"Param2", u"text"}};
  for (const auto& e : expected) {
    const TToken& t = c.Tokens[static_cast<std::size_t>(e.index)];
    EXPECT_EQ(t.Kind, tktParameter) << e.index;
    EXPECT_EQ(t.Text, e.name) << e.index;
    ASSERT_TRUE(t.Value) << e.index;
    EXPECT_EQ(t.Value->GetAsWideString(), e.value) << e.index;
  }

  // More question marks than parameters: the list's own index error.
  EXPECT_THROW(TCrvLexer(u"? ? ?", false, &params), fw::EListError);
  ExpectCrvError([&] { TCrvLexer(u":missing", false, &params); }, 30358,
                 u"Value for parameter 'missing' not found - Native error: 30358");
}

// The count of question marks is not reset at a semicolon: the second statement starts with
// Param2, and its token 2, after the comma, is Param3 with the value 20.
TEST(CrvLexerTest, QuestionMarksCountOverTheWholeText) {
  TCrvSQLParams params;
  for (int i = 0; i < 3; ++i) params.AddParam()->SetAsInteger(i * 10);
  TCrvLexer lexer(u"?; ?, ?", false, &params);
  ASSERT_EQ(lexer.CommandCount(), 2);
  EXPECT_EQ(lexer.Command(1).Tokens[0].Text, u"Param2");
  EXPECT_EQ(lexer.Command(1).Tokens[2].Value->GetAsInteger(), 20);
}

TEST(CrvLexerTest, RewindingTakesTheParametersValuesAnew) {
  TCrvSQLParams params;
  TCrvSQLParam* p = params.AddParam();
  p->Name = u"P";
  p->SetAsInteger(42);
  TCrvSQLParam* q = params.AddParam();
  q->Name = u"Q";
  q->SetAsWideString(u"text");
  params.AddParam()->SetAsInteger(99);
  TCrvLexer lexer(u"a = :p or ? < ?; SELECT :q, ?", false, &params);
  ASSERT_TRUE(lexer.NextCommand());
  TToken before, t;
  // Both statements are left standing on token 2, so that the loop after Rewind can show that each
  // one's position went back to 0.
  ASSERT_TRUE(lexer.GotoToken(2, before));
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GotoToken(2, t));
  EXPECT_FALSE(lexer.NextCommand());

  p->SetAsInteger(7);
  q->SetAsWideString(u"new");
  lexer.Rewind();
  EXPECT_EQ(lexer.CurrentCommandIndex(), -1);
  EXPECT_EQ(before.Value->GetAsInteger(), 42);  // a copy taken before keeps its value
  const struct {
    int command, index;
    const char16_t* name;
    const char16_t* value;
  } expected[] = {{0, 2, u"p", u"7"},      {0, 4, u"Param1", u"7"}, {0, 6, u"Param2", u"new"},
                  {1, 1, u"q", u"new"},    {1, 3, u"Param3", u"99"}};
  // Command(i) reaches any statement without NextCommand, so the values are already renewed here
  // while the current index is still -1.
  for (const auto& e : expected) {
    const TToken& token = lexer.Command(e.command).Tokens[static_cast<std::size_t>(e.index)];
    EXPECT_EQ(token.Kind, tktParameter) << e.index;
    EXPECT_EQ(token.Text, e.name) << e.index;
    ASSERT_TRUE(token.Value) << e.index;
    EXPECT_EQ(token.Value->GetAsWideString(), e.value) << e.index;
  }
  // Every statement starts at its first token again.
  for (int s = 0; s < 2; ++s) {
    ASSERT_TRUE(lexer.NextCommand());
    EXPECT_EQ(lexer.GetCurrentTokenIndex(), 0);
    ASSERT_TRUE(lexer.GetCurrentToken(t));
    EXPECT_EQ(t.Text, s == 0 ? u"a" : u"SELECT");
  }

  // A parameter gone from the list: the errors of a first reading.
  params.Clear();
  // With two items left, :p and :q are still found but the third ? has no item, which gives the
  // list's error. Renaming Q to R and adding a third item then makes :q the first to fail.
  params.AddParam()->Name = u"P";
  params.AddParam()->Name = u"Q";
  EXPECT_THROW(lexer.Rewind(), fw::EListError);
  params.GetItem(1)->Name = u"R";
  params.AddParam();
  ExpectCrvError([&] { lexer.Rewind(); }, 30358, u"Value for parameter 'q' not found - Native error: 30358");
}

// A name is found ignoring case, and the first of the list that matches is the one found,
// even when a later one is spelled exactly as asked.
TEST(CrvLexerTest, ParametersAreFoundByNameIgnoringCaseFirstMatchFirst) {
  TCrvSQLParams params;
  // The order of the names matters, as the cases refer to items by index. The case of é is folded
  // like that of ASCII letters, a mere prefix such as "long nam" does not match, and an empty name
  // finds the item whose name is empty.
  for (const char16_t* name : {u"Ab", u"aB", u"a", u"\u00e9t\u00e9", u"long name", u""}) params.AddParam()->Name = name;
  const struct {
    const char16_t* asked;
    int found;  // -1: none
  } cases[] = {{u"Ab", 0},           {u"aB", 0},    {u"AB", 0}, {u"ab", 0}, {u"a", 2},  {u"A", 2},
               {u"\u00c9T\u00c9", 3}, {u"\u00e9t\u00e9", 3}, {u"LONG NAME", 4}, {u"long nam", -1},
               {u"abc", -1},         {u"", 5},      {u"b", -1}};
  for (const auto& c : cases) {
    const TCrvSQLParam* p = params.FindParam(c.asked);
    EXPECT_EQ(p, c.found < 0 ? nullptr : params.GetItem(c.found)) << fw::ToUtf8(c.asked);
  }
}

// Each rewind gives every parameter token the value a first reading of the text would
// give, whatever the value of the run before was (its type, its size, null or not), and a
// copy of a token taken before keeps the value it had.
TEST(CrvLexerTest, RewindingGivesWhatAFirstReadingGivesWhateverTheValueBefore) {
  TCrvSQLParams params;
  TCrvSQLParam* p = params.AddParam();
  p->Name = u"p";
  params.AddParam();
  const char16_t* text = u"SELECT :P, ? FROM t WHERE a = :p";
  // The order is deliberate in effect: each run's value replaces the one before it in the lexer,
  // so neighbours cover the same type again, a change of type, strings of equal and of greater
  // length, and going to null and back.
  const std::function<void(TCrvVariant&)> values[] = {
      [](TCrvVariant& v) { v.SetAsInteger(1); },          [](TCrvVariant& v) { v.SetAsInteger(-7); },
      [](TCrvVariant& v) { v.SetAsDouble(2.5); },         [](TCrvVariant& v) { v.SetAsWideString(u"ab"); },
      [](TCrvVariant& v) { v.SetAsWideString(u"cd"); },   [](TCrvVariant& v) { v.SetAsWideString(u"longer text"); },
      [](TCrvVariant& v) { v.Clear(bdtInteger); },        [](TCrvVariant& v) { v.SetAsInteger(3); },
      [](TCrvVariant& v) { v.SetAsAnsiString("xy"); },    [](TCrvVariant& v) { v.SetAsInteger(4); },
  };
  // The value shown as type, size, null marker and bytes.
  auto show = [](const TCrvVariant* v) {
    // A token without a value shows as "none", which is also what the runs that take no copy
    // compare below.
    if (!v) return std::string("none");
    std::string out = std::to_string(v->DataType()) + "/" + std::to_string(v->DataSize()) + "/" +
                      std::to_string(v->NullMarker()) + "/" + (v->IsReference() ? "ref" : "own") + ":";
    const auto* bytes = static_cast<const unsigned char*>(v->Data());
    for (Int32 i = 0; bytes && i < v->DataSize(); ++i) out += std::to_string(bytes[i]) + ",";
    return out;
  };
  TCrvLexer lexer(text, false, &params);
  // Tokens 1, 3 and 9 are :P, ? and :p. Names ignore case and the first ? takes item 0, so all
  // three read p.
  const int parameterTokens[] = {1, 3, 9};
  for (std::size_t run = 0; run < std::size(values); ++run) {
    // Both parameters take this run's value, the unnamed one the next run's.
    params.GetItem(0)->Clear(bdtUnknown);
    params.GetItem(1)->Clear(bdtUnknown);
    values[run](*params.GetItem(0));
    values[(run + 1) % std::size(values)](*params.GetItem(1));
    // Some runs hold a copy of a token over the rewind, the others leave the lexer alone.
    TToken before;
    if (run % 3 == 0) before = lexer.Command(0).Tokens[1];
    const std::string kept = show(before.Value.get());
    lexer.Rewind();
    // Built from the same list at the same moment, this lexer supplies the expected values, so no
    // table of them is needed.
    TCrvLexer fresh(text, false, &params);
    for (int index : parameterTokens) {
      const TToken& got = lexer.Command(0).Tokens[static_cast<std::size_t>(index)];
      const TToken& want = fresh.Command(0).Tokens[static_cast<std::size_t>(index)];
      ASSERT_EQ(got.Kind, tktParameter);
      EXPECT_EQ(show(got.Value.get()), show(want.Value.get())) << "run " << run << " token " << index;
    }
    EXPECT_EQ(show(before.Value.get()), kept) << "run " << run;
  }
}

// A failed move still changes the position. GetNextToken past c leaves the index at 3, and
// SetTokenIndex(-1) leaves no current token, though GotoToken can return from such a place.
// PeekNextToken doesn't move. NextCommand starts at the first token of the next statement wherever
// the last one stood, and keeps returning false at the end.
TEST(CrvLexerTest, WalksStatementsAndTokens) {
  TCrvLexer lexer(u"a b c; d", false, nullptr);
  TToken t;
  EXPECT_FALSE(lexer.GetCurrentToken(t));  // before the first NextCommand
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, u"a");
  ASSERT_TRUE(lexer.PeekNextToken(t));
  EXPECT_EQ(t.Text, u"b");
  EXPECT_EQ(lexer.GetCurrentTokenIndex(), 0);
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, u"b");
  ASSERT_TRUE(lexer.GetNextToken(t));
  EXPECT_EQ(t.Text, u"c");
  EXPECT_FALSE(lexer.GetNextToken(t));  // moves past the end all the same
  EXPECT_EQ(t.Kind, tktNone);
  EXPECT_EQ(lexer.GetCurrentTokenIndex(), 3);
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  EXPECT_TRUE(lexer.GotoToken(1, t));
  EXPECT_EQ(t.Text, u"b");
  EXPECT_FALSE(lexer.SetTokenIndex(-1));
  EXPECT_FALSE(lexer.GetCurrentToken(t));
  ASSERT_TRUE(lexer.NextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(t));
  EXPECT_EQ(t.Text, u"d");
  EXPECT_FALSE(lexer.NextCommand());
  EXPECT_FALSE(lexer.NextCommand());
}

TEST(CrvLexerTest, ASyntheticLexerSharesTheValuesOfCopiedTokens) {
  TCrvSQLParams params;
  params.AddParam()->SetAsInteger(5);
  TToken copied;
  // An empty text gives a lexer to be filled by hand. AddCommand has to come before AddToken, and
  // the added statement is current at token 0 without a call to NextCommand.
  TCrvLexer synthetic(u"", false, nullptr);
  {
    TCrvLexer source(u"?", false, &params);
    ASSERT_TRUE(source.NextCommand());
    ASSERT_TRUE(source.GetCurrentToken(copied));
    synthetic.AddCommand();
    synthetic.AddToken(copied);
  }
  TToken t;
  ASSERT_TRUE(synthetic.GetCurrentToken(t));
  EXPECT_EQ(t.Value->GetAsInteger(), 5);  // outlives the lexer that made it
  EXPECT_EQ(synthetic.GetCurrentTokenIndex(), 0);
}

// Damaged texts: every outcome is a token list or the engine's error, never a crash.
TEST(CrvLexerTest, SurvivesMutatedTexts) {
  const std::u16string seeds[] = {
      u"SELECT a.b, 'x''y', [t t], `q\\`` FROM t WHERE c >= 1.5e+3 AND d <> :p -- c\n/* b */;",
      u"INSERT INTO t VALUES (?, ?, (1+2)*3, -4, .5, x||y)",
  };
  const char16_t alphabet[] = u";-/*'\"[]`:?()<>=|.eE+ \n\\x1";
  // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  TCrvSQLParams params;
  // Four items of one name let :p and up to four question marks succeed; a fifth ? ends in
  // EListError.
  for (int i = 0; i < 4; ++i) params.AddParam()->Name = u"P";
  for (int round = 0; round < 3000; ++round) {
    std::u16string text = seeds[static_cast<std::size_t>(round) % 2];
    const int edits = 1 + static_cast<int>(rng() % 6);
    // An erase can empty the text, and the remainder by text.size() below would then divide by
    // zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        // The subtraction of 1 keeps the alphabet's terminating zero from being picked.
        case 0: text[at] = alphabet[rng() % (sizeof alphabet / sizeof alphabet[0] - 1)]; break;
        case 1: text.erase(at, 1 + rng() % 4); break;
        default: text.insert(at, 1, alphabet[rng() % (sizeof alphabet / sizeof alphabet[0] - 1)]); break;
      }
    }
    try {
      // Every fifth round disables parameters and every third passes no list. Since 2, 3 and 5
      // share no factor, both seeds meet all these combinations within 30 rounds.
      TCrvLexer lexer(text, round % 5 == 0, round % 3 ? &params : nullptr);
      for (int s = 0; s < lexer.CommandCount(); ++s)
        for (const TToken& t : lexer.Command(s).Tokens) {
          EXPECT_GE(t.Line, 1);
          EXPECT_GE(t.Column, 1);
        }
      // Read again, every parameter finds its value where it found it the first time.
      const std::string first = Dump(lexer);
      lexer.Rewind();
      // Dump holds kinds and texts but no parameter values, so this compares the tokens alone.
      EXPECT_EQ(Dump(lexer), first);
    } catch (const ECrvException&) {
    } catch (const fw::EListError&) {
    }
  }
}

}  // namespace
