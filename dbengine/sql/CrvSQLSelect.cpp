#include "dbengine/sql/CrvSQLSelect.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <typeinfo>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvExprNodeSubquery.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvKeptSourceTables.h"
#include "dbengine/sql/CrvSQLUnion.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

constexpr const char16_t* kTokenExpected = u"Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kUnexpectedToken = u"Unexpected token '%s' found at line %d, column %d";
constexpr const char16_t* kFieldNameExpected = u"Field name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kTableNameExpected = u"Table name expected, but '%s' found at line %d, column %d";
constexpr const char16_t* kIntegerExpected = u"Integer expected, but '%s' found at line %d, column %d";

constexpr TTokenKinds kNameKinds{tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter};

bool IsWord(const TToken& token, const char16_t* word) { return IsReservedWord(token, word); }

UnicodeString NameOf(const TToken& token) { return TokenNameText(token); }

// Equal ignoring the case of ASCII letters, without upper-cased copies.
bool SameText(const UnicodeString& a, const UnicodeString& b) { return fw::SameText(a, b); }

// to = from, skipped when to holds the same already: a copy of a statement into the copy
// of its last run finds most names as they were.
void AssignName(UnicodeString& to, const UnicodeString& from) {
  if (to.size() == from.size() &&
      (to.empty() || std::memcmp(to.data(), from.data(), to.size() * sizeof(char16_t)) == 0))
    return;
  to = from;
}

// The words that start a join.
bool IsJoinWord(const TToken& token) {
  for (const char16_t* w : {u"CROSS", u"NATURAL", u"INNER", u"LEFT", u"RIGHT", u"FULL", u"JOIN"})
    if (IsWord(token, w)) return true;
  return false;
}

bool HasConditionLeft(const TCrvExpression* e) { return e && e->Root && !e->IsEmptyCondition(); }

// The qualifier a side of a join is known by in USING lists.
UnicodeString QualifierOf(const TCrvSQLTableReference& r) {
  if (!r.Alias.empty()) return r.Alias;
  return r.Kind == TCrvSQLTableReference::rkTable ? r.TableName : UnicodeString();
}

void AddKeys(TCrvFields& fields, const std::vector<TCrvJoinField>& keys) {
  for (const TCrvJoinField& k : keys) {
    TCrvSelectListItem item;
    item.TableQualifier = k.TableName;
    item.FieldName = k.FieldName;
    fields.Add(item);
  }
}

}  // namespace

TCrvSQLSelect::TCrvSQLSelect(TCrvLexer& lexer, TCrvDataSet* query) : TCrvSQLCursorCommand(lexer, query) {}

TCrvSQLSelect::~TCrvSQLSelect() {
  // The plan's tables use the private database components of the FROM references.
  plan_.reset();
  FreeSelectExpressions();
  WhereCondition.reset();
  HavingCondition.reset();
  FromList.clear();
}

void TCrvSQLSelect::FreeSelectExpressions() {
  for (TCrvSelectListItem& item : SelectList) {
    delete item.Expression;
    item.Expression = nullptr;
  }
}

std::unique_ptr<TCrvExpression> TCrvSQLSelect::NewExpression(bool inMemoryFromQuery) const {
  auto e = std::make_unique<TCrvExpression>();
  if (Query()) {
    if (inMemoryFromQuery) e->InMemory = Query()->GetInMemory();
    e->DatabaseName = Query()->GetDatabaseName();
    e->SessionName = Query()->GetSessionName();
  }
  e->SubqueryFactory = MakeSubqueryFactory(Query());
  return e;
}

void TCrvSQLSelect::RequireToken() {
  if (Token.Kind == tktNone) RaiseUnexpectedEnd(30161);
}

// ---- Parsing ----

void TCrvSQLSelect::Parse() {
  if (!GetCurrentToken()) throw ECrvException(30155, u"Blank SQL command");
  if (!IsWord(Token, u"SELECT"))
    RaiseAtToken(30156, u"SQL token expected, but '%s' found at line %d, column %d");
  NextTokenExpect({}, 0, u"");
  if (IsWord(Token, u"ALL")) {
    Distinct = false;
    NextTokenExpect({}, 0, u"");
  } else if (IsWord(Token, u"DISTINCT")) {
    Distinct = true;
    NextTokenExpect({}, 0, u"");
  }
  if (IsWord(Token, u"TOP")) {
    auto readInteger = [this](Int32 code) {
      NextTokenExpect({tktInt, tktParameter}, code, kIntegerExpected);
      Int32 value = 0;
      if (Token.Kind == tktParameter) {
        if (!Token.Value) RaiseAtToken(code, kIntegerExpected);
        value = Token.Value->GetAsInteger();
      } else if (!fw::TryStrToInt(Token.Text, value)) {
        RaiseAtToken(code, kIntegerExpected);
      }
      return value;
    };
    hasTop_ = true;
    TopRowCount = readInteger(30158);
    NextTokenExpect({}, 0, u"");
    if (Token.Kind == tktComma) {
      TopFirstRow = readInteger(30159);
      NextTokenExpect({}, 0, u"");
    }
  }
  ParseSelectList();
  if (IsWord(Token, u"INTO")) ParseInto();
  RequireToken();
  if (!IsWord(Token, u"FROM"))
    throw ECrvException(30184, kTokenExpected, {UnicodeString(u"FROM"), Token.Text, Token.Line, Token.Column});
  ParseFromList();
  if (IsWord(Token, u"WHERE")) {
    NextTokenExpect({}, 0, u"");
    WhereCondition = NewExpression(true);
    WhereCondition->ParseCondition(Lexer());
    GetCurrentToken();
    if (!SelectAll) WhereCondition->ResolveAliases(SelectList.data(), static_cast<Int32>(SelectList.size()));
  }
  if (IsWord(Token, u"GROUP")) ParseGroupBy();
  if (IsWord(Token, u"HAVING")) {
    NextTokenExpect({}, 0, u"");
    HavingCondition = NewExpression(false);
    HavingCondition->ParseCondition(Lexer());
    GetCurrentToken();
    if (!SelectAll) HavingCondition->ResolveAliases(SelectList.data(), static_cast<Int32>(SelectList.size()));
  }
  if (IsWord(Token, u"ORDER")) ParseOrderBy();
}

void TCrvSQLSelect::ParseSelectList() {
  if (Token.Kind == tktString && Token.Text == u"*") {
    SelectAll = true;
    NextToken();
    return;
  }
  // Room for a usual list at once, rather than growing it item by item.
  SelectList.reserve(SelectList.size() + 8);
  ParseSelectItem(true);
  while (Token.Kind == tktComma) {
    NextTokenExpect({}, 0, u"");
    ParseSelectItem(false);
  }
}

void TCrvSQLSelect::ParseSelectItem(bool first) {
  // No item where the list (or the item after a comma) should be.
  if (Token.Kind == tktComma || Token.Kind == tktRightParenthesis || IsWord(Token, u"FROM") ||
      IsWord(Token, u"INTO")) {
    if (first) RaiseAtToken(30164, u"Field list expected, but '%s' found at line %d, column %d");
    RaiseAtToken(30163, kFieldNameExpected);
  }
  const TToken start = Token;
  std::unique_ptr<TCrvExpression> e = NewExpression(true);
  e->ParseValue(Lexer());
  GetCurrentToken();
  if (!e->Root || e->IsEmptyCondition())
    throw ECrvException(30160, u"Expression expected, but '%s' found at line %d, column %d",
                        {Token.Text, Token.Kind == tktNone ? start.Line : Token.Line,
                         Token.Kind == tktNone ? start.Column : Token.Column});

  TCrvSelectListItem item;
  if (IsWord(Token, u"AS")) {
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString}, 30162,
                    u"Field pseudonym expected, but '%s' found at line %d, column %d");
    item.Alias = Token.Text;
    NextToken();
  } else if (Token.Kind == tktString || Token.Kind == tktQuotedString || Token.Kind == tktBracketedString) {
    item.Alias = Token.Text;
    NextToken();
  }

  if (e->IsFieldReference()) {
    e->GetFieldName(item.TableQualifier, item.FieldName);
    item.IsStar = item.FieldName == u"*";
    bool repeated = false;
    if (!item.IsStar)
      for (const TCrvSelectListItem& earlier : SelectList)
        if (!earlier.IsExpression && !earlier.IsStar && SameText(earlier.TableQualifier, item.TableQualifier) &&
            SameText(earlier.FieldName, item.FieldName))
          repeated = true;
    if (!repeated) {
      SelectList.push_back(std::move(item));
      return;
    }
    // A field named again is computed, so that both columns reach the output.
    item.IsExpression = true;
    item.IsDuplicate = true;
    if (item.Alias.empty()) {
      for (Int32 n = 1;; ++n) {
        const UnicodeString candidate = item.FieldName + u"_" + fw::IntToStr(n);
        bool taken = false;
        for (const TCrvSelectListItem& other : SelectList)
          if (SameText(other.TableQualifier, item.TableQualifier) &&
              (SameText(other.FieldName, candidate) || SameText(other.Alias, candidate)))
            taken = true;
        if (!taken) {
          item.Alias = candidate;
          break;
        }
      }
    }
  } else {
    item.IsExpression = true;
    if (item.Alias.empty()) item.MadeUpName = MakeUniqueName(u"Expr");
  }
  item.Expression = e.release();
  SelectList.push_back(std::move(item));
}

void TCrvSQLSelect::ParseFromList() {
  NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter,
                   tktLeftParenthesis},
                  30180, kTableNameExpected);
  FromList.push_back(ParseTableReferenceItem());
  while (Token.Kind == tktComma) {
    NextTokenExpect({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter,
                     tktLeftParenthesis},
                    30181, kTableNameExpected);
    FromList.push_back(ParseTableReferenceItem());
  }
}

std::unique_ptr<TCrvSQLTableReference> TCrvSQLSelect::ParseTableReferenceItem() {
  std::unique_ptr<TCrvSQLTableReference> reference = ParseSingleReference();
  ParseJoins(*reference);
  return reference;
}

std::unique_ptr<TCrvSQLTableReference> TCrvSQLSelect::ParseSingleReference() {
  auto reference = std::make_unique<TCrvSQLTableReference>();
  if (IsWord(Token, u"SELECT")) {
    reference->ParseSubquery(Lexer(), Query());
    GetCurrentToken();
    return reference;
  }
  if (Token.Kind == tktLeftParenthesis) {
    if (!NextToken() || Token.Kind == tktRightParenthesis || Token.Kind == tktComma)
      RaiseAtToken(30179, kFieldNameExpected);
    std::unique_ptr<TCrvSQLTableReference> inner = ParseTableReferenceItem();
    if (Token.Kind == tktRightParenthesis) NextToken();
    UnicodeString alias;
    if (ParseAlias(alias)) inner->Alias = alias;
    return inner;
  }
  if (!kNameKinds.Contains(Token.Kind)) RaiseAtToken(30182, kTableNameExpected);
  reference->InMemory = Query() && Query()->GetInMemory();
  if (IsWord(Token, u"MEMORY")) {
    reference->InMemory = true;
    NextTokenExpect(kNameKinds, 30182, kTableNameExpected);
  }
  reference->TableName = NameOf(Token);
  if (Token.Kind == tktParameter && !reference->TableName.empty() && reference->TableName[0] == u'"') {
    // "database file"<separator>table
    const UnicodeString value = reference->TableName;
    const std::size_t close = value.find(u'"', 1);
    if (close != UnicodeString::npos) {
      reference->DatabaseName = value.substr(1, close - 1);
      reference->TableName = close + 2 <= value.size() ? value.substr(close + 2) : UnicodeString();
    }
  }
  NextToken();
  if (Token.Kind == tktDot) {
    reference->DatabaseName = reference->TableName;
    NextTokenExpect(kNameKinds, 30183, kTableNameExpected);
    reference->TableName = NameOf(Token);
    NextToken();
  }
  UnicodeString alias;
  if (ParseAlias(alias)) reference->Alias = alias;
  if (IsWord(Token, u"PASSWORD")) {
    NextTokenExpect({tktQuotedString, tktParameter}, 30178,
                    u"Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
    reference->Password = NameOf(Token);
    NextToken();
  }
  return reference;
}

void TCrvSQLSelect::ParseJoins(TCrvSQLTableReference& reference) {
  while (IsJoinWord(Token)) {
    Byte kind = 1;
    bool natural = false;
    if (IsWord(Token, u"CROSS")) {
      kind = 0;
      NextTokenExpect({tktReservedWord}, 30168, kUnexpectedToken);
    } else {
      if (IsWord(Token, u"NATURAL")) {
        natural = true;
        NextTokenExpect({tktReservedWord}, 30169, kUnexpectedToken);
      }
      static const struct {
        const char16_t* word;
        Byte kind;
        Int32 code;
      } kinds[] = {{u"INNER", 1, 30170}, {u"LEFT", 2, 30171}, {u"RIGHT", 3, 30172}, {u"FULL", 4, 30173}};
      for (const auto& k : kinds)
        if (IsWord(Token, k.word)) {
          kind = k.kind;
          NextTokenExpect({tktReservedWord}, k.code, kUnexpectedToken);
          if (IsWord(Token, u"OUTER")) NextTokenExpect({tktReservedWord}, 30174, kUnexpectedToken);
          break;
        }
    }
    if (!IsWord(Token, u"JOIN"))
      throw ECrvException(30175, kTokenExpected, {UnicodeString(u"JOIN"), Token.Text, Token.Line, Token.Column});
    if (!NextToken() ||
        !(kNameKinds.Contains(Token.Kind) || Token.Kind == tktLeftParenthesis) || IsWord(Token, u"ON") ||
        IsWord(Token, u"USING"))
      RaiseAtToken(30176, kTableNameExpected);
    std::unique_ptr<TCrvSQLTableReference> right = ParseTableReferenceItem();
    std::unique_ptr<TCrvExpression> on;
    std::unique_ptr<std::vector<UnicodeString>> usingList;
    if (IsWord(Token, u"ON")) {
      NextTokenExpect({}, 0, u"");
      on = NewExpression(true);
      on->ParseCondition(Lexer());
      GetCurrentToken();
    } else if (IsWord(Token, u"USING")) {
      NextTokenExpect({}, 0, u"");
      if (Token.Kind != tktLeftParenthesis)
        throw ECrvException(30167, kTokenExpected, {UnicodeString(u"("), Token.Text, Token.Line, Token.Column});
      NextTokenExpect({}, 0, u"");
      usingList = std::make_unique<std::vector<UnicodeString>>();
      ParseFieldNameList(*usingList);
      if (Token.Kind == tktRightParenthesis) NextToken();
    }
    if (natural || usingList) sharedColumnJoin_ = true;
    reference.MakeJoin(std::move(right), kind, std::move(on), std::move(usingList), natural);
  }
}

void TCrvSQLSelect::ParseGroupBy() {
  NextTokenExpect({}, 0, u"");
  if (!IsWord(Token, u"BY"))
    throw ECrvException(30185, kTokenExpected, {UnicodeString(u"BY"), Token.Text, Token.Line, Token.Column});
  NextTokenExpect({}, 0, u"");
  std::vector<TCrvFieldReference> fields;
  ParseFieldExpressionList(fields);
  for (const TCrvFieldReference& f : fields) {
    TCrvSelectListItem item;
    item.TableQualifier = f.TableName;
    item.FieldName = f.FieldName;
    GroupBy.Add(item);
  }
}

// ---- Copying ----

std::unique_ptr<TCrvSQLSelect> TCrvSQLSelect::CopyParsed(const TCrvParsedCopy& copy) const {
  auto block = std::make_unique<TCrvSQLSelect>(Lexer(), Query());
  if (!CopyParsedInto(*block, copy)) return nullptr;
  return block;
}

bool TCrvSQLSelect::CopyParsedInto(TCrvSQLSelect& block, const TCrvParsedCopy& copy, bool runCleared) const {
  if (plan_ || planFor_ || &block == this) return false;
  // What a run left in block goes first: its plan uses the components of the references
  // and the expressions. Cleared just before, it holds no run (a plan would say otherwise).
  if (!runCleared || block.plan_) block.ClearRun();
  CopyParsedSettingsTo(block);
  block.Distinct = Distinct;
  block.TopRowCount = TopRowCount;
  block.TopFirstRow = TopFirstRow;
  block.SelectAll = SelectAll;
  block.hasTop_ = hasTop_;
  block.DerivedConditionsLeft = false;
  block.SelectListReachesOut = false;
  block.planFor_ = nullptr;
  // Items kept from a run of block are written over, each one's expression last, so that
  // an item never holds an expression it does not own.
  block.SelectList.resize(SelectList.size());
  for (std::size_t i = 0; i < SelectList.size(); ++i) {
    const TCrvSelectListItem& item = SelectList[i];
    // An item whose expression an operator took was planned.
    if (item.IsExpression != (item.Expression != nullptr)) return false;
    std::unique_ptr<TCrvExpression> e;
    if (item.Expression) {
      e = item.Expression->CopyParsed(copy);
      if (!e) return false;
    }
    TCrvSelectListItem& own = block.SelectList[i];
    AssignName(own.TableQualifier, item.TableQualifier);
    own.IsStar = item.IsStar;
    AssignName(own.FieldName, item.FieldName);
    own.IsExpression = item.IsExpression;
    own.IsDuplicate = item.IsDuplicate;
    AssignName(own.Alias, item.Alias);
    AssignName(own.MadeUpName, item.MadeUpName);
    own.Expression = e.release();
  }
  if (block.FromList.size() > FromList.size()) block.FromList.resize(FromList.size());
  block.FromList.reserve(FromList.size());
  for (std::size_t i = 0; i < FromList.size(); ++i) {
    const std::unique_ptr<TCrvSQLTableReference>& reference = FromList[i];
    if (!reference || reference->Kind != TCrvSQLTableReference::rkTable || reference->Left || reference->Right ||
        reference->UsingList || reference->OnCondition || reference->Subquery || reference->Database)
      return false;
    if (i == block.FromList.size()) block.FromList.push_back(std::make_unique<TCrvSQLTableReference>());
    TCrvSQLTableReference& own = *block.FromList[i];
    own.Left.reset();
    own.Right.reset();
    own.UsingList.reset();
    own.OnCondition.reset();
    own.Subquery.reset();
    own.Database.reset();
    own.Kind = reference->Kind;
    AssignName(own.DatabaseName, reference->DatabaseName);
    AssignName(own.TableName, reference->TableName);
    AssignName(own.Alias, reference->Alias);
    AssignName(own.Password, reference->Password);
    own.InMemory = reference->InMemory;
    own.Natural = reference->Natural;
    own.JoinKind = reference->JoinKind;
  }
  for (const auto& [from, to] : {std::pair{&WhereCondition, &block.WhereCondition},
                                 std::pair{&HavingCondition, &block.HavingCondition}}) {
    if (!*from) {
      to->reset();
    } else if (*to) {
      // The expression object of the run before takes the copy.
      if (!(*from)->CopyParsedInto(**to, copy)) return false;
    } else {
      *to = (*from)->CopyParsed(copy);
      if (!*to) return false;
    }
  }
  for (const TCrvSelectListItem& item : GroupBy.Items)
    if (item.Expression) return false;
  block.GroupBy.Items = GroupBy.Items;
  return true;
}

void TCrvSQLSelect::TakeBackRoot(std::unique_ptr<TCrvAO>& plan) noexcept {
  // Only a root made for the kept links, which the next plan with them gives its links again.
  if (!keptLinks_ || !plan || typeid(*plan) != typeid(TCrvAOTableExpr) || !plan->ClearForReuse()) return;
  spareRoot_ = std::move(plan);
}

void TCrvSQLSelect::ClearRun() {
  // In the order of the destructor: the plan's tables use the references' components.
  ClearRunState();
  FreeSelectExpressions();
  // The conditions' objects stay for the next copy; their trees go as with the objects.
  for (TCrvExpression* condition : {WhereCondition.get(), HavingCondition.get()})
    if (condition) {
      condition->Root.reset();
      condition->DetachedNodes.clear();
      condition->Cursor = nullptr;
    }
  for (std::unique_ptr<TCrvSQLTableReference>& reference : FromList)
    if (reference) {
      reference->Subquery.reset();
      reference->Left.reset();
      reference->Right.reset();
      reference->OnCondition.reset();
      reference->UsingList.reset();
      reference->Database.reset();
    }
}

// ---- Planning ----

struct TCrvSQLSelect::TKeptLinks {
  // What the links were worked out for.
  const TCrvDataSet* Query = nullptr;
  UnicodeString SessionName, DatabaseName;
  bool QueryInMemory = false;
  bool LeftoversAllowed = false;
  UnicodeString TableName, Alias, ReferenceDatabase;
  bool ReferenceInMemory = false;
  std::vector<std::pair<UnicodeString, UnicodeString>> Items;  // qualifier, field name
  // The table operator's links as it made them from the table's columns.
  std::vector<TCrvFieldLink> TableFresh;
  // What the plan changed in them (shown or not, the shown name), and the shown fields.
  std::vector<bool> TableHidden;
  std::vector<UnicodeString> TableDisplayNames;
  TCrvIntegerArray TableVisible;
  // The root's links, each passing one of the table's through, and its shown fields.
  std::vector<TCrvFieldLink> RootLinks;
  TCrvIntegerArray RootVisible;
};

namespace {

// The FROM list a statement's names are checked against: from, or the two sides of a join
// for its ON condition (from and other). At the top level no query encloses the statement.
struct TNameScope {
  TCrvAO& From;
  TCrvAO* Other = nullptr;
  bool TopLevel = false;
};

// A name without qualifier that more than one table of the FROM list has names none of
// them: the statement is refused rather than read the first table's column (or another
// one's, whichever way the tables were listed). A column that a NATURAL or USING join
// makes of one of either side is one. Subqueries check their own names.
void RefuseAmbiguousName(const UnicodeString& name, const TNameScope& scope, Int32 code = 10404) {
  Int32 found = scope.From.CountUnqualifiedAnswers(name);
  if (scope.Other) found += scope.Other->CountUnqualifiedAnswers(name);
  if (found > 1) throw ECrvException(code, u"Ambiguous field reference to '%s'", {name});
}

// A table read under an alias answers to the alias only. In a subquery its own name may
// still name an enclosing query's table (the binding decides); at the top level nothing
// else answers to it, and the refusal says why.
void RefuseHiddenName(const UnicodeString& table, const UnicodeString& name, const TNameScope& scope) {
  if (!scope.TopLevel) return;
  const UnicodeString alias = scope.From.AliasHidingName(table, scope.Other);
  if (!alias.empty())
    throw ECrvException(10407, u"Field '%s.%s' not found: table '%s' is known here by its alias '%s'",
                        {table, name, table, alias});
}

void RefuseUnclearName(const UnicodeString& table, const UnicodeString& name, const TNameScope& scope,
                       Int32 ambiguousCode = 10404) {
  // One table has each name once: only a qualifier that names no table here is unclear.
  if (scope.From.IsTableOperator && !scope.Other && (table.empty() || scope.From.AnswersToQualifier(table))) return;
  if (table.empty())
    RefuseAmbiguousName(name, scope, ambiguousCode);
  else
    RefuseHiddenName(table, name, scope);
}

// Every field name of a tree; unqualified names that are one of skipped's aliases (the
// select list's, which HAVING may name) are not the FROM list's.
void RefuseUnclearTreeNames(TCrvExprNode& node, const TNameScope& scope,
                            const std::vector<TCrvSelectListItem>* skipped = nullptr) {
  if (auto* field = ExactNode<TCrvExprNodeField>(&node)) {
    if (skipped && field->TableName.empty() &&
        std::any_of(skipped->begin(), skipped->end(),
                    [&](const TCrvSelectListItem& item) { return SameText(item.Alias, field->FieldName); }))
      return;
    RefuseUnclearName(field->TableName, field->FieldName, scope);
    return;
  }
  for (auto& child : node.Children)
    if (child) RefuseUnclearTreeNames(*child, scope, skipped);
}

// The names of a join's ON condition. A part of it that may pair the two sides' columns (a
// field = a field, alone or beside others under AND) names its left field first, and an
// ambiguous right field there is told apart (10405).
void RefuseUnclearJoinNames(TCrvExprNode& root, const TNameScope& scope) {
  auto check = [&](TCrvExprNode& node) {
    auto* comparison = ExactNode<TCrvExprNodeComparison>(&node);
    if (comparison && (comparison->Operator != eoEqual || comparison->Quantifier != 0 || comparison->ChildCount() != 2))
      comparison = nullptr;
    TCrvExprNodeField* left = comparison ? ExactNode<TCrvExprNodeField>(comparison->Child(0)) : nullptr;
    TCrvExprNodeField* right = comparison ? ExactNode<TCrvExprNodeField>(comparison->Child(1)) : nullptr;
    if (!left || !right) {
      RefuseUnclearTreeNames(node, scope);
      return;
    }
    RefuseUnclearName(left->TableName, left->FieldName, scope);
    RefuseUnclearName(right->TableName, right->FieldName, scope, 10405);
  };
  if (root.Operator == eoAnd && ExactNode<TCrvExprNodeBoolean>(&root)) {
    for (auto& child : root.Children)
      if (child) check(*child);
  } else {
    check(root);
  }
}

// A name without qualifier that no table of this query's FROM list has is an enclosing
// query's, and is refused when the nearest query that has it has it twice.
void RefuseAmbiguousOuterNames(TCrvExprNode& node, TCrvAO& from, TCrvAO* other = nullptr) {
  if (auto* field = ExactNode<TCrvExprNodeField>(&node)) {
    if (field->TableName.empty() && from.FindFields(field->FieldName, u"", false, nullptr, true, false) == 0 &&
        (!other || other->FindFields(field->FieldName, u"", false, nullptr, true, false) == 0))
      TCrvExprNodeField::RefuseAmbiguousOuterName(field->FieldName);
    return;
  }
  for (auto& child : node.Children)
    if (child) RefuseAmbiguousOuterNames(*child, from, other);
}

// The same link as the table's operator makes it, but for the component it reads.
bool SameTableLink(const TCrvFieldLink& a, const TCrvFieldLink& b) {
  return fw::SameChars(a.Name, b.Name) && fw::SameChars(a.DisplayName, b.DisplayName) &&
         a.FieldType == b.FieldType && a.Precision == b.Precision && a.Size == b.Size &&
         a.BlobCompressionAlgorithm == b.BlobCompressionAlgorithm && a.BlobCompressionMode == b.BlobCompressionMode &&
         a.BlobBlockSize == b.BlobBlockSize && a.Hidden == b.Hidden && a.SourceFieldNo == b.SourceFieldNo &&
         a.IsExpression == b.IsExpression && a.IsAggregate == b.IsAggregate && !a.Expression && !b.Expression &&
         !a.SourceOperator && !b.SourceOperator;
}

}  // namespace

bool TCrvSQLSelect::PlansAsTableCopy(bool live, TCrvCursor* outerCursor, TCrvAO* outerAO) const {
  if (live || outerCursor || outerAO || !planFor_ || SelectAll || Distinct || hasTop_ || HavingCondition ||
      GroupBy.Count() > 0 || !SortSpecifications.empty() || !IntoTableName.empty() || SelectList.empty() ||
      FromList.size() != 1 || !FromList.front() || FromList.front()->Kind != TCrvSQLTableReference::rkTable)
    return false;
  for (const TCrvSelectListItem& item : SelectList)
    if (item.IsExpression || item.Expression || item.IsStar || item.IsDuplicate || !item.Alias.empty() ||
        item.FieldName.empty() || item.FieldName == u"*")
      return false;
  return true;
}

bool TCrvSQLSelect::KeptLinksServe(const TCrvAO& table, bool leftoversAllowed) const {
  const TKeptLinks* kept = keptLinks_.get();
  if (!kept || kept->Query != planFor_ || kept->LeftoversAllowed != leftoversAllowed ||
      kept->QueryInMemory != planFor_->GetInMemory() || !fw::SameChars(kept->SessionName, planFor_->GetSessionName()) ||
      !fw::SameChars(kept->DatabaseName, planFor_->GetDatabaseName()))
    return false;
  const TCrvSQLTableReference& reference = *FromList.front();
  if (!fw::SameChars(kept->TableName, reference.TableName) || !fw::SameChars(kept->Alias, reference.Alias) ||
      !fw::SameChars(kept->ReferenceDatabase, reference.DatabaseName) ||
      kept->ReferenceInMemory != reference.InMemory || kept->Items.size() != SelectList.size())
    return false;
  for (std::size_t i = 0; i < SelectList.size(); ++i)
    if (!fw::SameChars(kept->Items[i].first, SelectList[i].TableQualifier) ||
        !fw::SameChars(kept->Items[i].second, SelectList[i].FieldName))
      return false;
  // The table's columns as the operator found them now: the same as when the links were
  // worked out, or the links serve no more.
  if (table.Links.size() != kept->TableFresh.size() || table.LinkCount != static_cast<Int32>(table.Links.size()))
    return false;
  for (std::size_t i = 0; i < table.Links.size(); ++i) {
    const TCrvFieldLink& link = table.Links[i];
    if (!table.ResultTable.Is(link.SourceDataset) || !SameTableLink(link, kept->TableFresh[i])) return false;
  }
  return true;
}

void TCrvSQLSelect::KeepLinks(const TCrvAO& root, std::vector<TCrvFieldLink>&& tableFresh, bool leftoversAllowed) {
  keptLinks_.reset();
  // Only the plan's usual shape: a table expression copying a table's fields.
  if (typeid(root) != typeid(TCrvAOTableExpr) || !root.LeftChild || root.RightChild || root.Condition ||
      root.Materialised || !root.HasSelectList || root.Distinct || root.OrderFields || root.MaxRows >= 0 ||
      root.FirstRow >= 0 || root.HasComputedFields || !root.IntoTableName.empty() ||
      root.LinkCount != static_cast<Int32>(root.Links.size()))
    return;
  const TCrvAO& table = *root.LeftChild;
  const auto* tableOperator = dynamic_cast<const TCrvAOTable*>(&table);
  if (!tableOperator || !tableOperator->CopiedByParent || table.LeftChild || table.RightChild || !table.HasSelectList ||
      table.Distinct || table.OrderFields || table.HasComputedFields || table.MaxRows >= 0 ||
      table.Links.size() != tableFresh.size() || table.LinkCount != static_cast<Int32>(table.Links.size()))
    return;
  for (std::size_t i = 0; i < table.Links.size(); ++i) {
    // Only whether a link is shown and under which name may differ from what the
    // operator made: the rest is given back as it was made.
    TCrvFieldLink made = table.Links[i];
    made.Hidden = tableFresh[i].Hidden;
    made.DisplayName = tableFresh[i].DisplayName;
    if (!SameTableLink(made, tableFresh[i]) || made.SourceDataset != tableFresh[i].SourceDataset) return;
  }
  for (const TCrvFieldLink& link : root.Links)
    if (link.SourceOperator != &table || link.SourceDataset || link.IsExpression || link.IsAggregate ||
        link.Expression || link.SourceFieldNo < 0 || link.SourceFieldNo >= static_cast<Int32>(table.Links.size()))
      return;
  auto kept = std::make_unique<TKeptLinks>();
  kept->Query = planFor_;
  kept->SessionName = planFor_->GetSessionName();
  kept->DatabaseName = planFor_->GetDatabaseName();
  kept->QueryInMemory = planFor_->GetInMemory();
  kept->LeftoversAllowed = leftoversAllowed;
  const TCrvSQLTableReference& reference = *FromList.front();
  kept->TableName = reference.TableName;
  kept->Alias = reference.Alias;
  kept->ReferenceDatabase = reference.DatabaseName;
  kept->ReferenceInMemory = reference.InMemory;
  for (const TCrvSelectListItem& item : SelectList) kept->Items.emplace_back(item.TableQualifier, item.FieldName);
  kept->TableFresh = std::move(tableFresh);
  for (const TCrvFieldLink& link : table.Links) {
    kept->TableHidden.push_back(link.Hidden);
    kept->TableDisplayNames.push_back(link.DisplayName);
  }
  kept->TableVisible = table.VisibleFields;
  kept->RootLinks = root.Links;
  for (TCrvFieldLink& link : kept->RootLinks) link.SourceOperator = nullptr;
  kept->RootVisible = root.VisibleFields;
  keptLinks_ = std::move(kept);
}

namespace {

// Calls f for every field of the tree outside the queries inside it, which bind their own.
template <class F>
void ForEachOwnField(TCrvExprNode* node, const F& f) {
  if (!node || node->AsSubquery()) return;
  if (auto* field = dynamic_cast<TCrvExprNodeField*>(node)) {
    f(*field);
    return;
  }
  for (const TCrvExprNodePtr& child : node->Children) ForEachOwnField(child.get(), f);
}

}  // namespace

void TCrvSQLSelect::BindOuterNamesOfSelectList(TCrvAO& from, TCrvCursor* outerCursor, TCrvAO* outerAO) {
  // Planned alone, a name the FROM list does not have is refused as it always was (a
  // query asked whether it is correlated learns so from that).
  if (!outerAO && !outerCursor) return;
  for (TCrvSelectListItem& item : SelectList) {
    if (item.Expression && item.Expression->Root) {
      // Each name finds where it binds, as a condition's names do: the row under test is
      // read through the enclosing query's operator or cursor. A name that nothing in
      // reach answers to leaves the query unable to run alone.
      ForEachOwnField(item.Expression->Root.get(), [&](TCrvExprNodeField& field) {
        if (!field.CanEvaluateOnAO(&from, outerAO, false, outerCursor)) SelectListReachesOut = true;
      });
      continue;
    }
    if (item.IsExpression || item.IsStar) continue;
    if (from.FindFields(item.FieldName, item.TableQualifier, false, nullptr, true, false) > 0) continue;
    // A column of the row under test shown as it is: its value is computed for each row,
    // as an expression item's.
    auto field = std::make_unique<TCrvExprNodeField>(nullptr, item.TableQualifier, item.FieldName);
    if (!field->CanEvaluateOnAO(&from, outerAO, false, outerCursor) || !field->IsOuterReference) continue;
    std::unique_ptr<TCrvExpression> expression = NewExpression(true);
    expression->Root = std::move(field);
    if (item.Alias.empty()) item.MadeUpName = item.FieldName;
    item.TableQualifier.clear();
    item.IsExpression = true;
    item.Expression = expression.release();
  }
}

namespace {

// Whether the tree reads no query and only columns that shown (a name's item of a derived
// table's block, or null) finds, under the qualifier alias or none.
template <class Shown>
bool ReadsOnlyShownColumns(TCrvExprNode* node, const UnicodeString& alias, const Shown& shown) {
  if (!node || node->AsSubquery() || node->AsSubqueryTest()) return false;
  if (auto* field = dynamic_cast<TCrvExprNodeField*>(node)) {
    if (!field->TableName.empty() && (alias.empty() || !SameText(field->TableName, alias))) return false;
    return shown(field->FieldName) != nullptr;
  }
  for (const TCrvExprNodePtr& child : node->Children)
    if (!ReadsOnlyShownColumns(child.get(), alias, shown)) return false;
  return true;
}

}  // namespace

void TCrvSQLSelect::PushWhereIntoDerived(TCrvSQLTableReference& reference) {
  if (!WhereCondition || !WhereCondition->Root || FromList.size() != 1 || FromList.front().get() != &reference)
    return;
  TCrvQueryExprNode* node = reference.Subquery ? reference.Subquery->Root() : nullptr;
  if (!node || node->Kind != TCrvQueryExprNode::qkLeaf || !node->Select) return;
  TCrvSQLSelect& block = *node->Select;
  // A block that makes its rows otherwise than one for each row of its one table (DISTINCT,
  // groups, aggregates, TOP, a join, every column by a star) is left to filter as it is:
  // a condition moved under it could keep other rows.
  if (block.Distinct || block.hasTop_ || block.SelectAll || block.GroupBy.Count() > 0 || block.HavingCondition ||
      !block.IntoTableName.empty() || block.FromList.size() != 1 ||
      block.FromList.front()->Kind != TCrvSQLTableReference::rkTable)
    return;
  for (const TCrvSelectListItem& item : block.SelectList)
    if (item.IsStar || (item.Expression && item.Expression->IsAggregated())) return;
  // The one plain column item that shows under name; none where a computed item or a second
  // item shows under it too.
  auto shown = [&](const UnicodeString& name) -> const TCrvSelectListItem* {
    const TCrvSelectListItem* found = nullptr;
    for (const TCrvSelectListItem& item : block.SelectList) {
      const UnicodeString& output =
          !item.Alias.empty() ? item.Alias : item.IsExpression ? item.MadeUpName : item.FieldName;
      if (!SameText(output, name)) continue;
      if (found || item.IsExpression) return static_cast<const TCrvSelectListItem*>(nullptr);
      found = &item;
    }
    return found;
  };
  std::vector<TCrvExprNodePtr> parts;
  auto take = [&](TCrvExprNodePtr& part) {
    if (!ReadsOnlyShownColumns(part.get(), reference.Alias, shown)) return false;
    parts.push_back(std::move(part));
    return true;
  };
  TCrvExprNodePtr& root = WhereCondition->Root;
  if (root->Operator == eoAnd && ExactNode<TCrvExprNodeBoolean>(root.get())) {
    auto& children = root->Children;
    for (std::size_t i = 0; i < children.size();) {
      if (take(children[i]))
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
    }
    if (children.empty()) root.reset();
  } else {
    take(root);
  }
  if (parts.empty()) return;
  // Each column as the block's item names it: the same value, read where the item reads it.
  std::function<void(TCrvExprNode*)> rename = [&](TCrvExprNode* n) {
    if (auto* field = dynamic_cast<TCrvExprNodeField*>(n)) {
      const TCrvSelectListItem* item = shown(field->FieldName);
      field->TableName = item->TableQualifier;
      field->FieldName = item->FieldName;
      return;
    }
    for (const TCrvExprNodePtr& child : n->Children) rename(child.get());
  };
  if (!block.WhereCondition) block.WhereCondition = block.NewExpression(true);
  for (TCrvExprNodePtr& part : parts) {
    rename(part.get());
    TCrvExpression moved;
    moved.Root = std::move(part);
    block.WhereCondition->AddExpression(moved);
  }
}

bool TCrvSQLSelect::NamesFindTheirColumns(TCrvAO& root) {
  if (!root.HasSelectList) return true;
  std::vector<Int32> found;
  for (Int32 i = 0; i < root.VisibleFields.Count(); ++i) {
    const Int32 linkNo = root.VisibleFields[i];
    if (linkNo < 0 || linkNo >= static_cast<Int32>(root.Links.size())) continue;
    const UnicodeString& name = root.Links[static_cast<std::size_t>(linkNo)].DisplayName;
    if (name.empty()) continue;
    found.clear();
    if (root.FindFields(name, u"", false, &found, true, false) != 1 || found.front() != linkNo) return false;
  }
  return true;
}

bool TCrvSQLSelect::AllConditionsApplied() {
  return !DerivedConditionsLeft && !SelectListReachesOut && !HasConditionLeft(WhereCondition.get()) &&
         !HasConditionLeft(HavingCondition.get());
}

std::unique_ptr<TCrvAO> TCrvSQLSelect::BuildSource(TCrvSQLTableReference& reference, bool live,
                                                   bool leftoversAllowed, TCrvCursor* outerCursor, TCrvAO* outerAO) {
  switch (reference.Kind) {
    case TCrvSQLTableReference::rkTable: {
      std::unique_ptr<TCrvTable> table;
      std::unique_ptr<TCrvDatabase> database;
      // A table of the query's database may come back to the next run through KeptSources;
      // one of a database named in the statement goes with that database.
      TCrvKeptSourceTables* kept =
          KeptSources && planFor_ && reference.DatabaseName.empty() && !CrvDesignMode() ? KeptSources : nullptr;
      if (kept)
        table = kept->Take(planFor_->GetSessionName(), planFor_->GetDatabaseName(), reference.TableName,
                           reference.InMemory || planFor_->GetInMemory());
      if (!table)
        OpenTableReference(planFor_, reference.DatabaseName, reference.TableName, reference.Password,
                           reference.InMemory, table, database);
      // Nothing of the plan changes a base table's definitions: the next run may keep them.
      if (kept && table) table->KeepDefinitionsOnClose = true;
      reference.Database = std::move(database);
      // Without a file of its own the table is in the query's database, whose settings
      // (temporary files allowed or not) the operator follows.
      TCrvDatabase* settings = reference.Database ? reference.Database.get()
                                                  : (planFor_ ? planFor_->Database() : nullptr);
      auto source = std::make_unique<TCrvAOTable>(reference.TableName, reference.Alias, settings, std::move(table));
      source->KeptSources = kept;
      return source;
    }
    case TCrvSQLTableReference::rkDerived: {
      if (!reference.Subquery) throw ECrvException(30491, u"Nil pointer occured");
      PushWhereIntoDerived(reference);
      std::unique_ptr<TCrvAO> root =
          reference.Subquery->BuildPlan(planFor_, live, leftoversAllowed, outerCursor, outerAO);
      if (!reference.Subquery->AllConditionsApplied()) DerivedConditionsLeft = true;
      // TOP counts the rows the derived table makes; a condition of the enclosing query put
      // on it would be tested first and let later rows in. And a condition put on the
      // block's own operator finds its names among the block's table columns too, where a
      // column of the table can answer to a name the select list gives another value
      // (SELECT ID, ID AS A FROM t, where t has its own A). An operator over it tests the
      // rows TOP kept, and finds each name as the derived table shows it.
      if (dynamic_cast<TCrvAOSQLTopRowCount*>(root.get()) || !NamesFindTheirColumns(*root)) {
        root = std::make_unique<TCrvAOTableExpr>(std::move(root));
        std::vector<TCrvSelectListItem> all;
        root->SetSelectList(all, -1, false);
      }
      root->TableAlias = reference.Alias;
      if (!root->IsTableOperator) root->TableName = reference.Alias;
      return root;
    }
    default:
      break;
  }
  if (!reference.Left || !reference.Right) throw ECrvException(30491, u"Nil pointer occured");
  std::unique_ptr<TCrvAO> left = BuildSource(*reference.Left, live, leftoversAllowed, outerCursor, outerAO);
  std::unique_ptr<TCrvAO> right = BuildSource(*reference.Right, live, leftoversAllowed, outerCursor, outerAO);
  if (reference.OnCondition && reference.OnCondition->Root)
    RefuseUnclearJoinNames(*reference.OnCondition->Root,
                           TNameScope{*left, right.get(), TCrvExprNodeField::InnermostScope == nullptr});
  if (reference.OnCondition && reference.OnCondition->Root) {
    // The subqueries of the ON condition look for the names they do not have in the two
    // sides of the join first.
    TCrvExprNodeSubquery::AssignEnclosingFrom(reference.OnCondition->Root.get(), left.get(), right.get(),
                                              sharedColumnJoin_);
    if (TCrvExprNodeField::InnermostScope) RefuseAmbiguousOuterNames(*reference.OnCondition->Root, *left, right.get());
  }
  const Byte kind = reference.JoinKind;
  TCrvFields leftKeys, rightKeys;
  if (kind != jkCross && !reference.Natural) {
    if (reference.UsingList) {
      const UnicodeString leftName = QualifierOf(*reference.Left);
      const UnicodeString rightName = QualifierOf(*reference.Right);
      for (const UnicodeString& f : *reference.UsingList) {
        AddKeys(leftKeys, {{leftName, f}});
        AddKeys(rightKeys, {{rightName, f}});
      }
    } else {
      std::vector<TCrvJoinField> fieldsA, fieldsB;
      if (reference.OnCondition) {
        reference.OnCondition->ExtractJoinFieldPairs(left.get(), right.get(), fieldsA, fieldsB);
      } else {
        for (TCrvSQLTableReference* side : {reference.Left.get(), reference.Right.get()})
          if (side->OnCondition) side->OnCondition->ExtractJoinFieldPairs(left.get(), right.get(), fieldsA, fieldsB);
      }
      if (kind == jkInner && WhereCondition)
        WhereCondition->ExtractJoinFieldPairs(left.get(), right.get(), fieldsA, fieldsB);
      AddKeys(leftKeys, fieldsB);
      AddKeys(rightKeys, fieldsA);
    }
  }
  std::unique_ptr<TCrvExpression> outerOn;
  if ((kind == jkLeftOuter || kind == jkRightOuter || kind == jkFullOuter) && HasConditionLeft(reference.OnCondition.get()))
    outerOn = std::move(reference.OnCondition);
  const bool keyed = kind != jkCross && !reference.Natural;
  auto join = std::make_unique<TCrvAOJoin>(std::move(left), std::move(right), kind, reference.Natural,
                                           keyed ? &leftKeys : nullptr, keyed ? &rightKeys : nullptr,
                                           std::move(outerOn));
  if (reference.UsingList) join->SharedColumns = *reference.UsingList;
  if ((kind == jkInner || kind == jkCross) && reference.OnCondition) {
    reference.OnCondition->PushConditionsToAO(join.get(), nullptr, false, true, nullptr);
    if (HasConditionLeft(reference.OnCondition.get()))
      throw ECrvException(20270, u"ON condition for JOIN is not applicable");
  }
  return join;
}

std::unique_ptr<TCrvAO> TCrvSQLSelect::BuildFromList(bool live, bool leftoversAllowed, TCrvCursor* outerCursor,
                                                     TCrvAO* outerAO) {
  if (FromList.empty()) throw ECrvException(30491, u"Nil pointer occured");
  std::unique_ptr<TCrvAO> root = BuildSource(*FromList.front(), live, leftoversAllowed, outerCursor, outerAO);
  for (std::size_t i = 1; i < FromList.size(); ++i) {
    std::unique_ptr<TCrvAO> right = BuildSource(*FromList[i], live, leftoversAllowed, outerCursor, outerAO);
    std::vector<TCrvJoinField> fieldsA, fieldsB;
    if (WhereCondition) WhereCondition->ExtractJoinFieldPairs(root.get(), right.get(), fieldsA, fieldsB);
    if (!fieldsA.empty()) {
      TCrvFields leftKeys, rightKeys;
      AddKeys(leftKeys, fieldsB);
      AddKeys(rightKeys, fieldsA);
      root = std::make_unique<TCrvAOJoin>(std::move(root), std::move(right), jkInner, false, &leftKeys, &rightKeys,
                                          nullptr);
    } else {
      root = std::make_unique<TCrvAOJoin>(std::move(root), std::move(right), jkCross, false, nullptr, nullptr,
                                          nullptr);
    }
  }
  return root;
}

void TCrvSQLSelect::RefuseUnclearNames(TCrvAO& from) const {
  const TNameScope scope{from, nullptr, TCrvExprNodeField::InnermostScope == nullptr};
  auto check = [&](const UnicodeString& table, const UnicodeString& name) { RefuseUnclearName(table, name, scope); };
  auto checkTree = [&](const TCrvExpression* expression, const std::vector<TCrvSelectListItem>* skipped) {
    if (expression && expression->Root) RefuseUnclearTreeNames(*expression->Root, scope, skipped);
  };
  checkTree(WhereCondition.get(), nullptr);
  for (const TCrvSelectListItem& item : SelectList) {
    if (item.Expression)
      checkTree(item.Expression, nullptr);
    else if (!item.IsExpression)
      check(item.TableQualifier, item.IsStar ? UnicodeString(u"*") : item.FieldName);
  }
  // GROUP BY may name a computed item by its alias, HAVING any item by its alias.
  for (const TCrvSelectListItem& group : GroupBy.Items) {
    const bool computedAlias =
        group.TableQualifier.empty() &&
        std::any_of(SelectList.begin(), SelectList.end(), [&](const TCrvSelectListItem& item) {
          return item.IsExpression && !item.Alias.empty() && SameText(item.Alias, group.FieldName);
        });
    if (!computedAlias) check(group.TableQualifier, group.FieldName);
  }
  checkTree(HavingCondition.get(), &SelectList);
  // ORDER BY names an output column first: by its alias, or a plain item by its name. Items
  // that show different columns under the name leave it unclear; without such an item it
  // names a column of the FROM list.
  for (const TCrvSortSpecification& spec : SortSpecifications) {
    if (!spec.Qualifier.empty()) {
      check(spec.Qualifier, spec.ColumnName);
      continue;
    }
    if (!spec.ColumnName.empty() && spec.ColumnName[0] >= u'0' && spec.ColumnName[0] <= u'9') continue;
    const TCrvSelectListItem* shown = nullptr;
    bool unclear = false;
    for (const TCrvSelectListItem& item : SelectList) {
      if (item.IsStar) continue;
      const UnicodeString& output = item.Alias.empty() && !item.IsExpression ? item.FieldName : item.Alias;
      if (output.empty() || !SameText(output, spec.ColumnName)) continue;
      if (shown && (item.IsExpression || shown->IsExpression || !SameText(item.FieldName, shown->FieldName) ||
                    !SameText(item.TableQualifier, shown->TableQualifier)))
        unclear = true;
      shown = &item;
    }
    if (unclear) throw ECrvException(10404, u"Ambiguous field reference to '%s'", {spec.ColumnName});
    if (!shown) check(UnicodeString(), spec.ColumnName);
  }
}

std::unique_ptr<TCrvAO> TCrvSQLSelect::BuildPlan(TCrvDataSet* query, bool live, bool leftoversAllowed,
                                                 TCrvCursor* outerCursor, TCrvAO* outerAO) {
  planFor_ = query;
  DerivedConditionsLeft = false;
  SelectListReachesOut = false;
  std::unique_ptr<TCrvAO> root;
  if (FromList.size() == 1 && FromList.front()->Kind == TCrvSQLTableReference::rkTable)
    root = BuildSource(*FromList.front(), live, leftoversAllowed, outerCursor, outerAO);
  else
    root = BuildFromList(live, leftoversAllowed, outerCursor, outerAO);
  RefuseUnclearNames(*root);
  BindOuterNamesOfSelectList(*root, outerCursor, outerAO);
  // The select list's expressions bind to the row under test where they name it.
  const TCrvAO::TSelectListOuterEntry selectListOuter(outerAO, outerCursor);
  {
    // HAVING may name the select list's own columns, which no FROM list has.
    std::vector<std::pair<TCrvExprNode*, bool>> trees;  // tree, its names checked
    if (WhereCondition && WhereCondition->Root) trees.emplace_back(WhereCondition->Root.get(), true);
    if (HavingCondition && HavingCondition->Root) trees.emplace_back(HavingCondition->Root.get(), false);
    for (const TCrvSelectListItem& item : SelectList)
      if (item.Expression && item.Expression->Root) trees.emplace_back(item.Expression->Root.get(), true);
    for (const auto& [tree, checked] : trees) {
      // The subqueries look for the names they do not have in this query's tables first.
      TCrvExprNodeSubquery::AssignEnclosingFrom(tree, root.get(), nullptr, sharedColumnJoin_);
      if (checked && TCrvExprNodeField::InnermostScope) RefuseAmbiguousOuterNames(*tree, *root);
    }
    // No condition asks the subqueries of the select list where their names bind.
    for (const TCrvSelectListItem& item : SelectList)
      if (item.Expression && item.Expression->Root &&
          !TCrvExprNodeSubquery::ReadsOnlyWithin(item.Expression->Root.get(), root.get()))
        SelectListReachesOut = true;
  }

  // The table's links as its operator made them, for links kept from this plan.
  std::vector<TCrvFieldLink> tableFresh;
  const bool tableCopy = PlansAsTableCopy(live, outerCursor, outerAO) && root->AsTable();
  if (tableCopy) {
    if (KeptLinksServe(*root, leftoversAllowed)) return PlanWithKeptLinks(std::move(root), leftoversAllowed);
    keptLinks_.reset();
    tableFresh = root->Links;
  }

  const Int32 highIndex = SelectAll ? -1 : static_cast<Int32>(SelectList.size()) - 1;
  auto aggregated = [](const TCrvSelectListItem& item) { return item.Expression && item.Expression->IsAggregated(); };
  bool grouping = GroupBy.Count() > 0;
  if (!SelectAll)
    for (const TCrvSelectListItem& item : SelectList)
      if (item.IsExpression && aggregated(item)) grouping = true;

  // The GROUP BY fields the groups are made of. A name that is the alias of a computed item
  // stands for the column the wrapper below computes, also where a table has a column of
  // that name: the column the wrapper makes is named for it.
  TCrvFields groupFields;
  groupFields.Items = GroupBy.Items;
  if (grouping || root->IsTableOperator) {
    bool wrap = false;
    std::vector<std::pair<std::size_t, std::size_t>> computedGroups;  // GROUP BY entry, select item
    for (std::size_t k = 0; k < SelectList.size(); ++k) {
      const TCrvSelectListItem& item = SelectList[k];
      if (!item.IsExpression || aggregated(item)) continue;
      if (!grouping) {
        wrap = true;
      } else {
        for (std::size_t g = 0; g < GroupBy.Items.size(); ++g)
          if (!item.Alias.empty() && SameText(item.Alias, GroupBy.Items[g].FieldName)) {
            wrap = true;
            if (GroupBy.Items[g].TableQualifier.empty()) computedGroups.emplace_back(g, k);
          }
      }
    }
    if (wrap) {
      // The wrapper passes its source's rows through one for one and only adds the computed
      // columns: the WHERE parts the source can take filter there, where an index may serve
      // them, instead of being tested on every row the wrapper reads. What only the
      // wrapper's columns answer stays for it.
      if (WhereCondition) WhereCondition->PushConditionsToAO(root.get(), outerAO, false, true, outerCursor);
      root = std::make_unique<TCrvAOTableExpr>(std::move(root));
      if (grouping) {
        root->SetSelectList(SelectList, highIndex, false);
        for (const auto& [g, k] : computedGroups)
          if (!SelectList[k].IsExpression) groupFields.Items[g].FieldName = SelectList[k].FieldName;
      }
    }
  }

  if (WhereCondition) WhereCondition->PushConditionsToAO(root.get(), outerAO, false, true, outerCursor);

  TCrvAO* groupOperator = nullptr;
  if (grouping) {
    root = std::make_unique<TCrvAOGroupBy>(std::move(root), GroupBy.Count() > 0 ? &groupFields : nullptr, SelectList,
                                           highIndex);
    groupOperator = root.get();
  }
  if (root->HasSelectList) root = std::make_unique<TCrvAOTableExpr>(std::move(root));

  const bool finalCopy = !live && root->IsTableOperator && !hasTop_;
  if (finalCopy)
    if (auto* table = dynamic_cast<TCrvAOTable*>(root.get())) table->CopiedByParent = true;
  root->SetSelectList(SelectList, highIndex, Distinct && !finalCopy);

  if (HavingCondition) {
    if (groupOperator) {
      HavingCondition->PushConditionsToAO(root.get(), outerAO, true, false, outerCursor);
      HavingCondition->PushConditionsToAO(groupOperator, outerAO, true, true, outerCursor);
    } else {
      // Without groups HAVING filters the rows like WHERE: ignoring it would return rows
      // the statement excludes.
      HavingCondition->PushConditionsToAO(root.get(), outerAO, false, true, outerCursor);
    }
    if (!leftoversAllowed && HasConditionLeft(HavingCondition.get()))
      throw ECrvException(20244, u"'Having' condition is not applicable");
  }

  ApplyOrderBy(*root);

  if (WhereCondition) {
    WhereCondition->PushConditionsToAO(root.get(), outerAO, false, true, outerCursor);
    if (!leftoversAllowed && HasConditionLeft(WhereCondition.get()))
      throw ECrvException(30144, u"Search condition is not applicable");
  }

  if (hasTop_) {
    root = std::make_unique<TCrvAOSQLTopRowCount>(std::move(root));
    root->SetRowRange(TopFirstRow, TopRowCount);
  }

  if (finalCopy) {
    // The table already shows the select list's columns under their output names; the
    // copy takes them as they are. Naming them again by the items would take an alias
    // that repeats another column's name (SELECT ID AS SALARY, SALARY AS ID) for that
    // column.
    root = std::make_unique<TCrvAOTableExpr>(std::move(root));
    std::vector<TCrvSelectListItem> all;
    root->SetSelectList(all, -1, Distinct);
  }
  if (tableCopy) KeepLinks(*root, std::move(tableFresh), leftoversAllowed);
  return root;
}

std::unique_ptr<TCrvAO> TCrvSQLSelect::PlanWithKeptLinks(std::unique_ptr<TCrvAO> root, bool leftoversAllowed) {
  // The steps of BuildPlan for this shape, with the links of the select list given as
  // they came out the last time instead of being looked up again by name.
  const TKeptLinks& kept = *keptLinks_;
  TCrvAOTable& table = *root->AsTable();
  if (WhereCondition) WhereCondition->PushConditionsToAO(root.get(), nullptr, false, true, nullptr);
  table.CopiedByParent = true;
  for (std::size_t i = 0; i < table.Links.size(); ++i) {
    TCrvFieldLink& link = table.Links[i];
    link.Hidden = kept.TableHidden[i];
    AssignName(link.DisplayName, kept.TableDisplayNames[i]);
  }
  table.VisibleFields = kept.TableVisible;
  table.HasSelectList = true;
  if (WhereCondition) {
    WhereCondition->PushConditionsToAO(root.get(), nullptr, false, true, nullptr);
    if (!leftoversAllowed && HasConditionLeft(WhereCondition.get()))
      throw ECrvException(30144, u"Search condition is not applicable");
  }
  // The root of the plan before serves again, its run over: made again over the table,
  // it is what a new one would be.
  std::unique_ptr<TCrvAO> copy;
  if (spareRoot_) {
    try {
      if (static_cast<TCrvAOTableExpr&>(*spareRoot_).ReuseOver(root, kept.RootLinks, kept.RootVisible))
        copy = std::move(spareRoot_);
    } catch (...) {
      spareRoot_.reset();
      throw;
    }
    spareRoot_.reset();
  }
  if (!copy) {
    copy = std::make_unique<TCrvAOTableExpr>(std::move(root), TCrvAOTableExpr::TLinksGiven{});
    copy->Links = kept.RootLinks;
    copy->VisibleFields = kept.RootVisible;
  }
  for (TCrvFieldLink& link : copy->Links) link.SourceOperator = &table;
  copy->LinkCount = static_cast<Int32>(copy->Links.size());
  copy->HasSelectList = true;
  return copy;
}

}  // namespace crv
