#include "dbengine/sql/CrvExprNodeSubquery.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvKeptSourceTables.h"
#include "dbengine/sql/CrvRelationalAlgebra.h"
#include "dbengine/sql/CrvSQLUnion.h"

namespace crv {

namespace {

// Whether column <op> value holds for a comparison code of Compare (0 equal, 1 less, 2
// greater) and an operator code (1 =, 2 <>, 3 >, 4 <, 5 >=, 6 <=).
bool ComparisonHolds(Byte op, Byte compared) {
  switch (op) {
    case eoEqual: return compared == 0;
    case eoNotEqual: return compared != 0;
    case eoGreater: return compared == 2;
    case eoLess: return compared == 1;
    case eoGreaterOrEqual: return compared != 1;
    case eoLessOrEqual: return compared != 2;
    default: return false;
  }
}

// The subquery nodes of a tree; not those inside them, which each have their own.
void CollectSubqueries(TCrvExprNode* node, std::vector<TCrvExprNodeSubquery*>& found) {
  if (!node) return;
  if (auto* subquery = dynamic_cast<TCrvExprNodeSubquery*>(node)) {
    found.push_back(subquery);
    return;
  }
  for (const TCrvExprNodePtr& child : node->Children) CollectSubqueries(child.get(), found);
}

void CollectSubqueries(TCrvQueryExprNode* node, std::vector<TCrvExprNodeSubquery*>& found);

void CollectSubqueries(TCrvSQLTableReference* reference, std::vector<TCrvExprNodeSubquery*>& found) {
  if (!reference) return;
  if (reference->OnCondition) CollectSubqueries(reference->OnCondition->Root.get(), found);
  if (reference->Subquery) CollectSubqueries(reference->Subquery->Root(), found);
  CollectSubqueries(reference->Left.get(), found);
  CollectSubqueries(reference->Right.get(), found);
}

// The subqueries of every block of a parsed query expression (select lists, conditions and
// derived tables).
void CollectSubqueries(TCrvQueryExprNode* node, std::vector<TCrvExprNodeSubquery*>& found) {
  if (!node) return;
  if (TCrvSQLSelect* block = node->Select.get()) {
    for (const TCrvSelectListItem& item : block->SelectList)
      if (item.Expression) CollectSubqueries(item.Expression->Root.get(), found);
    for (const TCrvExpression* condition : {block->WhereCondition.get(), block->HavingCondition.get()})
      if (condition) CollectSubqueries(condition->Root.get(), found);
    for (const auto& reference : block->FromList) CollectSubqueries(reference.get(), found);
  }
  CollectSubqueries(node->Left.get(), found);
  CollectSubqueries(node->Right.get(), found);
}

// Hands the tables of a plan that will not run back to where they came from, for the
// next plan of the same query.
void GiveBackTables(TCrvAO* op) noexcept {
  if (!op) return;
  if (TCrvAOTable* table = op->AsTable()) table->GiveBackTable();
  GiveBackTables(op->LeftChild.get());
  GiveBackTables(op->RightChild.get());
}

// What a planning probe of a subquery depends on besides the query's own text: the
// operators and cursors of the queries around it, as far as names are looked up in them
// (names, qualifiers, where each column comes from, which are read), and which of them
// are the same object. Two probes of one query with the same key give the same answer and
// mark the same links; Operators numbers the operators in the order the key met them, so
// that a link marked in one plan is found again in the other.
class TProbeShape {
 public:
  std::u16string Key;
  std::vector<TCrvAO*> Operators;

  TProbeShape() { Key.reserve(1024); }
  // Empty again, its room kept.
  void Clear() {
    Key.clear();
    Operators.clear();
    cursors_.clear();
    madeUp_.clear();
  }
  void Identity(const void* p) {
    const auto n = reinterpret_cast<std::uintptr_t>(p);
    for (std::size_t i = 0; i < sizeof n; i += 2) Key += static_cast<char16_t>(n >> (8 * i));
  }
  void Number(Int32 n) {
    const auto u = static_cast<std::uint32_t>(n);
    const char16_t parts[2] = {static_cast<char16_t>(u), static_cast<char16_t>(u >> 16)};
    Key.append(parts, 2);
  }
  // A name made up for one plan (a prefix and a new GUID, see MakeUniqueName: a computed
  // column's, a result table's) differs from plan to plan and is none the statement's text
  // names: its GUID is keyed by the order it first came in, so that the same plan made
  // again gives the same key.
  void Text(const UnicodeString& text) {
    Number(static_cast<Int32>(text.size()));
    const std::size_t guid = MadeUpAt(text);
    if (guid == UnicodeString::npos) {
      Key += text;
      return;
    }
    Key.append(text, 0, guid);
    const std::u16string_view part(text.data() + guid, kGuidSize);
    const auto seen = std::find(madeUp_.begin(), madeUp_.end(), part);
    Key += u'{';
    Number(static_cast<Int32>(seen - madeUp_.begin()));
    if (seen == madeUp_.end()) madeUp_.emplace_back(part);
    Key.append(text, guid + kGuidSize);
  }
  // Writes what stands for an object the shape has met already (none, or its number among
  // those met), and true; else records it as met, for a full description to follow.
  template <class T>
  bool Met(std::vector<T*>& met, T* object) {
    if (!object) {
      Key += u'-';
      return true;
    }
    if (const auto seen = std::find(met.begin(), met.end(), object); seen != met.end()) {
      Key += u'@';
      Number(static_cast<Int32>(seen - met.begin()));
      return true;
    }
    met.push_back(object);
    return false;
  }
  void Operator(TCrvAO* op) {
    if (Met(Operators, op)) return;
    Key += u'(';
    // A type's one object (two for one type only make the probe miss).
    Identity(&typeid(*op));
    Key += op->IsTableOperator ? u'T' : u't';
    Key += op->HasSelectList ? u'S' : u's';
    Text(op->TableName);
    Text(op->TableAlias);
    Number(op->VisibleFields.Count());
    for (Int32 i = 0; i < op->VisibleFields.Count(); ++i) Number(op->VisibleFields[i]);
    if (TCrvAOJoin* join = op->AsJoin()) {
      Number(static_cast<Int32>(join->SharedColumns.size()));
      for (const UnicodeString& column : join->SharedColumns) Text(column);
    }
    Number(static_cast<Int32>(op->Links.size()));
    for (const TCrvFieldLink& link : op->Links) {
      Text(link.Name);
      Text(link.DisplayName);
      Key += !link.SourceOperator                          ? u'n'
             : link.SourceOperator == op                   ? u'o'
             : link.SourceOperator == op->LeftChild.get()  ? u'l'
             : link.SourceOperator == op->RightChild.get() ? u'r'
                                                           : u'x';
      Number(link.SourceFieldNo);
      Key += link.IsExpression ? u'e' : u'f';
      Key += link.Hidden ? u'h' : u'v';
      Text(link.OriginTable);
      Text(link.OriginAlias);
      Text(link.OriginName);
    }
    Operator(op->LeftChild.get());
    Operator(op->RightChild.get());
    Key += u')';
  }
  void Cursor(TCrvCursor* cursor) {
    if (Met(cursors_, cursor)) return;
    Key += u'c';
    Text(cursor->TableName);
    for (const TCrvFieldDefs* defs : {cursor->FieldDefs.get(), cursor->VisibleFieldDefs.get()}) {
      const Int32 count = defs ? defs->GetCount() : -1;
      Number(count);
      for (Int32 i = 0; i < count; ++i) {
        const TCrvFieldDef* def = defs->GetItem(i);
        Number(static_cast<Int32>(def->Name.size()));
        for (const char c : def->Name) Key += static_cast<char16_t>(static_cast<unsigned char>(c));
        Number(def->TableFieldNo);
      }
    }
  }
  void Scopes(const TCrvExprNodeField::TEnclosingScope* scope) {
    for (; scope; scope = scope->Outer) {
      Key += u'[';
      Operator(scope->AO);
      Cursor(scope->Cursor);
      if (scope->CursorOwner) {
        Key += u'w';
        Text(scope->CursorOwner->TableName);
        Text(scope->CursorOwner->TableAlias);
      } else {
        Key += u'-';
      }
      Operator(scope->QueryFrom);
      Operator(scope->QueryFromOther);
      Key += scope->SharedColumns ? u'J' : u'j';
    }
  }

 private:
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  static constexpr std::size_t kGuidSize = 38;
  // Where text holds a GUID in braces, else npos.
  static std::size_t MadeUpAt(const UnicodeString& text) {
    for (std::size_t at = text.find(u'{'); at != UnicodeString::npos && text.size() - at >= kGuidSize;
         at = text.find(u'{', at + 1)) {
      bool guid = text[at + kGuidSize - 1] == u'}';
      for (std::size_t i = 1; guid && i + 1 < kGuidSize; ++i) {
        const char16_t c = text[at + i];
        guid = i == 9 || i == 14 || i == 19 || i == 24
                   ? c == u'-'
                   : (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
      }
      if (guid) return at;
    }
    return UnicodeString::npos;
  }

  std::vector<TCrvCursor*> cursors_;
  std::vector<std::u16string> madeUp_;
};

// The shapes of the probes under way on this thread (a probe plans a query, whose
// subqueries are probed in turn), kept with their room for the next probes: a shape is
// built for every question, most of them answered from what was found before.
class TProbeShapeInUse {
 public:
  TProbeShapeInUse() {
    if (depth_ == shapes_.size()) shapes_.push_back(std::make_unique<TProbeShape>());
    shape_ = shapes_[depth_++].get();
    shape_->Clear();
  }
  ~TProbeShapeInUse() { --depth_; }
  TProbeShapeInUse(const TProbeShapeInUse&) = delete;
  TProbeShapeInUse& operator=(const TProbeShapeInUse&) = delete;
  TProbeShape& operator*() const { return *shape_; }

 private:
  static inline thread_local std::vector<std::unique_ptr<TProbeShape>> shapes_;
  static inline thread_local std::size_t depth_ = 0;
  TProbeShape* shape_;
};

}  // namespace

Byte MirrorComparison(Byte op) {
  switch (op) {
    case eoEqual: return eoEqual;
    case eoNotEqual: return eoNotEqual;
    case eoGreater: return eoLess;
    case eoLess: return eoGreater;
    case eoGreaterOrEqual: return eoLessOrEqual;
    case eoLessOrEqual: return eoGreaterOrEqual;
    default: return 0;
  }
}

Byte NegateComparison(Byte op) {
  switch (op) {
    case eoEqual: return eoNotEqual;
    case eoNotEqual: return eoEqual;
    case eoGreater: return eoLessOrEqual;
    case eoLess: return eoGreaterOrEqual;
    case eoGreaterOrEqual: return eoLess;
    case eoLessOrEqual: return eoGreater;
    default: return 0;
  }
}

TCrvSubqueryFactory MakeSubqueryFactory(TCrvDataSet* query) {
  return [query](TCrvLexer& lexer, bool singleColumn, bool singleRow) -> TCrvExprNodePtr {
    return std::make_unique<TCrvExprNodeSubquery>(singleColumn, lexer, query, singleRow);
  };
}

struct TCrvExprNodeSubquery::TParsed {
  std::unique_ptr<TCrvSQLUnion> Query;
  // Set once a copy failed: the query holds what is not copied, and is parsed each time.
  bool Uncopied = false;
  // The query's text holds a parameter, whose type may change from run to run.
  bool ReadsParameters = true;
  // The type and size of the query's one column as a node of the query found them, at the
  // tables' structure stamp then: the text and the tables' definitions settle them, so the
  // copies of the next runs take them while the stamp stays (not with parameters).
  bool ResultColumnKnown = false;
  std::uint64_t ResultColumnStamp = 0;
  TCrvAdvancedFieldType ResultType{};
  Int32 ResultSize = 0;
};

TCrvExprNodeSubquery::TCrvExprNodeSubquery(bool oneColumnCheck, TCrvLexer& lexer, TCrvDataSet* query,
                                           bool oneRowCheck)
    : TCrvExprNode(true, false),
      OneColumnCheck(oneColumnCheck),
      OneRowCheck(oneRowCheck),
      lexer_(lexer),
      query_(query) {
  startCommand_ = lexer.CurrentCommandIndex();
  startToken_ = lexer.GetCurrentTokenIndex();
  lexer.HoldsSubqueries = true;
  // Parsed once here, so that syntax errors surface with the statement and the lexer
  // moves past the query; the commands that plan and run it are copies of this one.
  auto command = std::make_unique<TCrvSQLUnion>(lexer, query);
  ++ParsedCommands;
  command->Parse();
  parsed_ = std::make_shared<TParsed>();
  parsed_->Query = std::move(command);
  if (lexer.CurrentCommandIndex() == startCommand_) {
    const TSQLCommand& tokens = lexer.Command(startCommand_);
    const Int32 end = std::min(lexer.GetCurrentTokenIndex(), tokens.TokenCount());
    parsed_->ReadsParameters = false;
    for (Int32 i = std::max(startToken_, 0); i < end; ++i)
      if (tokens.Tokens[static_cast<std::size_t>(i)].Kind == tktParameter) parsed_->ReadsParameters = true;
  }
}

TCrvExprNodeSubquery::TCrvExprNodeSubquery(const TCrvExprNodeSubquery& from, TCopyOf)
    : TCrvExprNode(true, false),
      OneColumnCheck(from.OneColumnCheck),
      OneRowCheck(from.OneRowCheck),
      lexer_(from.lexer_),
      query_(from.query_),
      startCommand_(from.startCommand_),
      startToken_(from.startToken_),
      parsed_(from.parsed_) {
  from.CopyOptionsTo(*this);
}

TCrvExprNodePtr TCrvExprNodeSubquery::CopyParsed(const TCrvParsedCopy& copy) const {
  if (!Children.empty()) return nullptr;
  if (copy.ParameterTokens) {
    // The copy shares this node's parsed query, whose copies take the parameters' values of
    // their run from the tokens; the one asking must learn which parameters the query
    // reads, as a copy of it tells.
    if (!parsed_ || !parsed_->Query || parsed_->Uncopied || !parsed_->Query->CopyParsed(copy)) return nullptr;
  }
  return TCrvExprNodePtr(new TCrvExprNodeSubquery(*this, TCopyOf{}));
}

struct TCrvExprNodeSubquery::TRun {
  TCrvKeptSourceTables Sources;
  TCrvSpareResultTable Result;
  // The command of the last run, its run cleared, which the next copy is written over.
  std::unique_ptr<TCrvSQLUnion> Spare;
  // Clears the run of command (see ServesAsSpare) and keeps it as the spare.
  void KeepAsSpare(std::unique_ptr<TCrvSQLUnion>& command) {
    command->ClearRun();
    Spare = std::move(command);
  }
};

bool TCrvExprNodeSubquery::ServesAsSpare(const TCrvSQLUnion& command) const {
  // A copy of the parsed query is written over it (a single block only).
  return parsed_ && !parsed_->Uncopied && command.Root() && command.Root()->Kind == TCrvQueryExprNode::qkLeaf;
}

// What the probes of the subqueries of one text found: by the query and the shape they
// were asked for (TProbeShape), the answer and the searches that marked the operators of
// that shape, by their numbers there; by the query (its statement and start token),
// whether it is correlated.
struct TCrvProbeAnswers {
  struct TMark {
    std::size_t Operator = 0;
    UnicodeString Name;
    UnicodeString Table;
    bool NoMark = false;
    bool OnlyVisible = false;
  };
  struct TProbe {
    bool Answer = false;
    std::vector<TMark> Marks;
  };
  using TCorrelations = std::map<std::pair<Int32, Int32>, bool>;
  // Keys are long and a found one is compared whole: as bytes, not character by character
  // (only equality matters here, not order).
  struct TSameKey {
    bool operator()(const std::u16string& a, const std::u16string& b) const noexcept {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
    }
  };
  using TProbes = std::unordered_map<std::u16string, TProbe, std::hash<std::u16string>, TSameKey>;
  // The answers, dropped first when a table's definitions changed since they were found
  // (they depend on where names bind in the tables the probes read).
  TProbes& Probes() {
    Validate();
    return probes_;
  }
  TCorrelations& Correlations() {
    Validate();
    return correlations_;
  }

 private:
  void Validate() {
    const std::uint64_t stamp = TCrvMetaObjectDefs::TableStructureStamp();
    if (stamp_ == stamp) return;
    probes_.clear();
    correlations_.clear();
    stamp_ = stamp;
  }

  TProbes probes_;
  TCorrelations correlations_;
  std::uint64_t stamp_ = 0;
};

struct TCrvSubqueryRuns {
  // By the query's statement and start token. A node of a map stays in place while others
  // come.
  std::map<std::pair<Int32, Int32>, TCrvExprNodeSubquery::TRun> ByQuery;
  // What the probes of the text's subqueries found, which its next runs find again.
  TCrvProbeAnswers Answers;
};

TCrvSubqueryRuns& TCrvExprNodeSubquery::Runs() {
  if (!runs_) {
    if (!lexer_.SubqueryRuns) lexer_.SubqueryRuns = std::make_shared<TCrvSubqueryRuns>();
    runs_ = lexer_.SubqueryRuns;
  }
  return *runs_;
}

TCrvExprNodeSubquery::TRun& TCrvExprNodeSubquery::Run() { return Runs().ByQuery[{startCommand_, startToken_}]; }

bool TCrvExprNodeSubquery::IsCorrelated() {
  // Found out at the first use rather than at parse time: a query nested n deep would
  // otherwise be planned again for every level above it, 2^n times in all. The text of the
  // query and the tables' definitions decide, so a node parsed again for another run of the
  // query around it, or for another run of the statement, takes what the first node of its
  // query found.
  if (correlationKnown_) return correlated_;
  const std::pair<Int32, Int32> query(startCommand_, startToken_);
  {
    TCrvProbeAnswers::TCorrelations& known = Runs().Answers.Correlations();
    if (const auto found = known.find(query); found != known.end()) {
      correlated_ = found->second;
      correlationKnown_ = true;
      return correlated_;
    }
  }
  {
    // A query whose plan cannot take up its own conditions refers to the enclosing query.
    // One that cannot even be planned alone (an outer column in its select list) is
    // correlated as well; its errors, if any remain, come when it runs.
    struct TProbe {
      TProbe() { ++TCrvExprNodeField::CorrelationProbes; }
      ~TProbe() { --TCrvExprNodeField::CorrelationProbes; }
    } probe;
    try {
      correlated_ = !CanEvaluateOnAO(nullptr, nullptr, false, nullptr);
    } catch (const fw::Exception&) {
      correlated_ = true;
    }
    correlationKnown_ = true;
    Runs().Answers.Correlations()[query] = correlated_;
  }
  return correlated_;
}

TCrvExprNodeSubquery::~TCrvExprNodeSubquery() = default;

std::unique_ptr<TCrvSQLUnion> TCrvExprNodeSubquery::NewCommand(std::unique_ptr<TCrvSQLUnion> spare) {
  if (lexer_.CurrentCommandIndex() != startCommand_) throw ECrvException(20248, u"Nil pointer occured");
  if (parsed_ && parsed_->Query && !parsed_->Uncopied) {
    const TCrvParsedCopy copy{&lexer_.Command(startCommand_).Tokens, nullptr};
    if (spare && parsed_->Query->CopyParsedInto(*spare, copy, true)) return spare;
    spare.reset();
    if (std::unique_ptr<TCrvSQLUnion> command = parsed_->Query->CopyParsed(copy)) return command;
    parsed_->Uncopied = true;
  }
  const Int32 position = lexer_.GetCurrentTokenIndex();
  lexer_.SetTokenIndex(startToken_);
  struct TRestore {
    TCrvLexer& lexer;
    Int32 position;
    ~TRestore() { lexer.SetTokenIndex(position); }
  } restore{lexer_, position};
  auto command = std::make_unique<TCrvSQLUnion>(lexer_, query_);
  ++ParsedCommands;
  command->Parse();
  return command;
}

struct TCrvExprNodeSubquery::TKeptPlan {
  std::unique_ptr<TCrvSQLUnion> Command;
  std::vector<const void*> Key;
  // What the query's runs keep, which outlive the node; Reusable: the command may serve as
  // the spare of a later copy of the query.
  TRun* Run = nullptr;
  bool Reusable = false;
  // The plan's base tables and the command go back to what the runs keep, so that the next
  // plan of the query, in another run of the statement, opens them again and is written
  // over the command instead of making new objects.
  ~TKeptPlan() {
    if (!Command) return;
    GiveBackTables(Command->Plan());
    if (!Run || !Reusable || Run->Spare) return;
    try {
      Run->KeepAsSpare(Command);
    } catch (...) {
    }
  }
};

namespace {
const char kSharedColumnsMark = 0;

// Gives part each entry of a kept plan's key in turn (see KeptPlanKey), until it returns false;
// false then.
template <class Part>
bool EachKeyPart(Int32 rowLimit, const Part& part) {
  // The names of the query were bound through these (the scope chain holds this node's own
  // entry first): a run under other ones binds them anew.
  if (!part(reinterpret_cast<const void*>(static_cast<std::intptr_t>(rowLimit)))) return false;
  for (const TCrvExprNodeField::TEnclosingScope* scope = TCrvExprNodeField::InnermostScope; scope;
       scope = scope->Outer) {
    for (const void* p : {static_cast<const void*>(scope->AO), static_cast<const void*>(scope->Cursor),
                          static_cast<const void*>(scope->CursorOwner), static_cast<const void*>(scope->QueryFrom),
                          static_cast<const void*>(scope->QueryFromOther),
                          static_cast<const void*>(scope->SharedColumns ? &kSharedColumnsMark : nullptr)})
      if (!part(p)) return false;
  }
  return true;
}

// Whether key is the one KeptPlanKey would make now (without making it: asked at every run).
bool IsKeptPlanKey(const std::vector<const void*>& key, Int32 rowLimit) {
  std::size_t at = 0;
  return EachKeyPart(rowLimit, [&](const void* p) { return at < key.size() && key[at++] == p; }) && at == key.size();
}

}  // namespace

std::vector<const void*> TCrvExprNodeSubquery::KeptPlanKey(Int32 rowLimit) const {
  std::vector<const void*> key;
  key.reserve(16);
  EachKeyPart(rowLimit, [&](const void* p) {
    key.push_back(p);
    return true;
  });
  return key;
}

template <class F>
void TCrvExprNodeSubquery::Execute(F&& fetch, bool firstRowOnly) {
  if (command_ && !IsCorrelated()) {
    TCrvDataSet* result = command_->GetResultDataSet();
    if (!result) throw ECrvException(20250, u"Nil pointer occured");
    fetch(*result);
    return;
  }
  // The query runs for the row of this node's query: its names that neither it nor this
  // query answers to are looked up in the queries around this one.
  TCrvExprNodeField::TScopeEntry scope(outerAO_, outerCursor_,
                                       outerCursor_ && outerCursor_ == ownerCursor_ ? cursorOwner_ : nullptr,
                                       outerAO_ || outerCursor_ ? enclosingFrom_ : nullptr,
                                       outerAO_ || outerCursor_ ? enclosingFromOther_ : nullptr, enclosingShared_);
  // A correlated query's command, tables and result table serve its next run; the queries
  // inside it share with their next nodes.
  TRun* run = IsCorrelated() ? &Run() : nullptr;
  // A run for this evaluation alone stops copying rows after the first (the second with the
  // one-row check). The result of an independent query is kept for every later evaluation,
  // whatever it reads.
  const Int32 rowLimit = run && firstRowOnly ? (OneRowCheck ? 2 : 1) : -1;
  // The plan of this node's last run runs again when it was bound as this run would bind
  // it; taken out here, so that a run that fails leaves none half-run behind.
  std::unique_ptr<TKeptPlan> kept = std::move(kept_);
  if (!run || (kept && !IsKeptPlanKey(kept->Key, rowLimit))) kept.reset();
  std::unique_ptr<TCrvSQLUnion> command;
  if (kept) {
    command = std::move(kept->Command);
  } else {
    command = NewCommand(run ? std::move(run->Spare) : nullptr);
    if (run) {
      command->KeptSources = &run->Sources;
      command->SpareResult = &run->Result;
      command->KeepPlanInputs = true;
    }
  }
  // While the query runs the outer cursor shows the record under test, which outer
  // references of the query read.
  Byte* saved = outerCursor_ ? outerCursor_->CurrentRecord : nullptr;
  struct TRestore {
    TCrvCursor* cursor;
    Byte* buffer;
    ~TRestore() {
      if (cursor) cursor->CurrentRecord = buffer;
    }
  } restore{outerCursor_, saved};
  if (outerCursor_ && outerRecordBuffer_) outerCursor_->CurrentRecord = outerRecordBuffer_;
  if (kept) {
    command->RunPlanAgain(outerCursor_, outerAO_);
  } else {
    command->RowLimit = rowLimit;
    bool readOnly = false;
    command->Execute(query_, true, outerCursor_, outerAO_, readOnly, true);
    if (run) ++RunPlans;
  }
  ++RunCount;
  ++QueryRuns;
  TCrvDataSet* result = command->GetResultDataSet();
  if (!result) throw ECrvException(20250, u"Nil pointer occured");
  if (OneColumnCheck && result->FieldCount() != 1)
    throw ECrvException(20246, u"Subquery must have only one result field, but subquery's FieldCount=%d",
                        {result->FieldCount()});
  if (OneRowCheck) {
    result->First();
    if (result->Eof()) throw ECrvException(20249, u"Subquery must have one row, but it contains 0 rows");
    result->Next();
    if (!result->Eof()) throw ECrvException(20247, u"Subquery must have only one row");
  }
  fetch(*result);
  if (!run) {
    command_ = std::move(command);
  } else if (command->CanRunPlanAgain()) {
    // The result table goes to the spare, which the root takes again when it runs again.
    command->GiveUpResultTable(run->Result);
    if (!kept) {
      kept = std::make_unique<TKeptPlan>();
      // The scope chain is as it was when the run began.
      kept->Key = KeptPlanKey(rowLimit);
      kept->Run = run;
      kept->Reusable = ServesAsSpare(*command);
    }
    kept->Command = std::move(command);
    kept_ = std::move(kept);
  } else {
    command->GiveUpResultTable(run->Result);
    // A copy of the parsed query serves the next copy, what its run left gone now as it
    // would go with the command.
    if (ServesAsSpare(*command)) run->KeepAsSpare(command);
  }
}

TCrvVariant* TCrvExprNodeSubquery::GetValue() {
  Execute([this](TCrvDataSet& result) {
    result.First();
    if (result.Eof() || result.FieldCount() < 1) {
      Value.Clear(bdtUnknown);
      return;
    }
    TCrvVariant v;
    result.GetEngineFieldText(v, 0);
    // The result may be freed before the value is read.
    Value.Assign(v, true);
  }, true);
  return &Value;
}

void TCrvExprNodeSubquery::EvaluateRow() {
  Execute([this](TCrvDataSet& result) {
    const std::size_t count = static_cast<std::size_t>(result.FieldCount());
    rowValues_.resize(count);
    for (auto& v : rowValues_)
      if (!v) v = std::make_unique<TCrvVariant>();
    result.First();
    for (std::size_t i = 0; i < count; ++i) {
      if (result.Eof()) {
        rowValues_[i]->Clear(bdtUnknown);
        continue;
      }
      TCrvVariant v;
      result.GetEngineFieldText(v, static_cast<Int32>(i));
      rowValues_[i]->Assign(v, true);
    }
  }, true);
}

TCrvVariant* TCrvExprNodeSubquery::GetRowValue(Int32 column) {
  if (column < 0 || column >= static_cast<Int32>(rowValues_.size())) return nullptr;
  return rowValues_[static_cast<std::size_t>(column)].get();
}

void TCrvExprNodeSubquery::AssignAO(TCrvAO* ao, TCrvAO*, TCrvCursor*) {
  outerAO_ = ao;
  resultColumnKnown_ = false;
}

void TCrvExprNodeSubquery::AssignCursor(TCrvCursor* cursor, TCrvAO*, TCrvCursor*) {
  resultColumnKnown_ = false;
  outerCursor_ = cursor;
  outerRecordBuffer_ = cursor ? cursor->CurrentRecord : nullptr;
}

void TCrvExprNodeSubquery::AssignRecordBuffer(Byte* recordBuffer, bool) { outerRecordBuffer_ = recordBuffer; }

void TCrvExprNodeSubquery::ReassignCurrentRecords() {
  outerRecordBuffer_ = outerCursor_ ? outerCursor_->CurrentRecord : nullptr;
}

void TCrvExprNodeSubquery::AssignCursorOwner(TCrvExprNode* node, TCrvCursor* cursor, const TCrvAO* owner) {
  if (!node) return;
  if (TCrvExprNodeSubquery* subquery = node->AsSubquery()) {
    subquery->ownerCursor_ = cursor;
    subquery->cursorOwner_ = owner;
  }
  for (const TCrvExprNodePtr& child : node->Children) AssignCursorOwner(child.get(), cursor, owner);
}

void TCrvExprNodeSubquery::AssignEnclosingFrom(TCrvExprNode* node, TCrvAO* from, TCrvAO* other, bool sharedColumns) {
  if (!node) return;
  if (TCrvExprNodeSubquery* subquery = node->AsSubquery()) {
    subquery->enclosingFrom_ = from;
    subquery->enclosingFromOther_ = other;
    subquery->enclosingShared_ = sharedColumns;
  }
  for (const TCrvExprNodePtr& child : node->Children) AssignEnclosingFrom(child.get(), from, other, sharedColumns);
}

void TCrvExprNodeSubquery::LearnResultColumn() {
  if (resultColumnKnown_) return;
  TParsed* const parsed = parsed_ && !parsed_->ReadsParameters ? parsed_.get() : nullptr;
  if (parsed && parsed->ResultColumnKnown &&
      parsed->ResultColumnStamp == TCrvMetaObjectDefs::TableStructureStamp()) {
    resultType_ = parsed->ResultType;
    resultSize_ = parsed->ResultSize;
    resultColumnKnown_ = true;
    return;
  }
  auto learn = [&](TCrvAO* enclosing) {
    TCrvExprNodeField::TScopeEntry scope(enclosing, nullptr, nullptr, enclosing ? enclosingFrom_ : nullptr,
                                         enclosing ? enclosingFromOther_ : nullptr, enclosingShared_);
    std::unique_ptr<TCrvSQLUnion> command = NewCommand();
    std::unique_ptr<TCrvAO> root = command->BuildPlan(query_, true, true, nullptr, enclosing);
    const Int32 link = root->VisibleToLinkNumber(0);
    resultType_ = static_cast<TCrvAdvancedFieldType>(root->GetFieldType(link));
    resultSize_ = root->GetFieldSize(link);
  };
  // Planned alone: what encloses this query is not known here. A query whose select list
  // shows a value of the row under test cannot be: it is planned over the enclosing
  // query's FROM list, where those names bind.
  if (!enclosingFrom_) {
    learn(nullptr);
  } else {
    try {
      learn(nullptr);
    } catch (const fw::Exception&) {
      learn(enclosingFrom_);
    }
  }
  resultColumnKnown_ = true;
  if (!parsed) return;
  parsed->ResultColumnKnown = true;
  parsed->ResultColumnStamp = TCrvMetaObjectDefs::TableStructureStamp();
  parsed->ResultType = resultType_;
  parsed->ResultSize = resultSize_;
}

TCrvAdvancedFieldType TCrvExprNodeSubquery::GetDataType() {
  LearnResultColumn();
  return resultType_;
}

Int32 TCrvExprNodeSubquery::GetDataSize() {
  LearnResultColumn();
  return resultSize_;
}

bool TCrvExprNodeSubquery::CanEvaluateOnAO(TCrvAO* ao, TCrvAO*, bool, TCrvCursor*) {
  // The operator that takes the test runs the query for each of its rows, reading the
  // outer columns through its inputs: one materialised before (the inner join of a LEFT
  // JOIN's left side) carries only the columns marked as read.
  struct TMarking {
    bool on;
    explicit TMarking(bool marking) : on(marking) {
      if (on) ++TCrvExprNodeField::OuterColumnMarking;
    }
    ~TMarking() {
      if (on) --TCrvExprNodeField::OuterColumnMarking;
    }
  } marking(ao != nullptr);
  // Planned for ao's rows, or alone (no operator): then what encloses this node's query
  // is not known, and a name that only a query out there may answer to makes the query
  // correlated.
  TCrvExprNodeField::TScopeEntry scope(ao, nullptr, nullptr, ao ? enclosingFrom_ : nullptr,
                                       ao ? enclosingFromOther_ : nullptr, enclosingShared_);
  // A node is asked the same for every run of a correlated query around it, and for every
  // run of its statement, against plans that differ in their objects only: what the first
  // probe found, and the links it marked, serve the probes of the same shape after it, as
  // long as the tables' definitions stay.
  TCrvProbeAnswers& answers = Runs().Answers;
  const TProbeShapeInUse inUse;
  TProbeShape& shape = *inUse;
  shape.Number(startCommand_);
  shape.Number(startToken_);
  shape.Key += TCrvExprNodeField::CorrelationProbes > 0 ? u'P' : u'p';
  shape.Key += reachQuestions_ > 0 ? u'Q' : u'q';
  shape.Scopes(TCrvExprNodeField::InnermostScope);
  {
    auto& probes = answers.Probes();
    if (const auto known = probes.find(shape.Key); known != probes.end()) {
      for (const TCrvProbeAnswers::TMark& mark : known->second.Marks)
        shape.Operators[mark.Operator]->FindFields(mark.Name, mark.Table, true, nullptr, mark.NoMark,
                                                   mark.OnlyVisible);
      return known->second.Answer;
    }
  }
  // The searches that mark links go to this probe's list, and on to the one of a probe
  // this one is part of.
  std::vector<TCrvMarkingSearch> searches;
  struct TSearches {
    std::vector<TCrvMarkingSearch>* outer;
    std::vector<TCrvMarkingSearch>& own;
    explicit TSearches(std::vector<TCrvMarkingSearch>& list) : outer(TCrvAO::MarkingSearches), own(list) {
      TCrvAO::MarkingSearches = &own;
    }
    ~TSearches() {
      TCrvAO::MarkingSearches = outer;
      if (outer) outer->insert(outer->end(), own.begin(), own.end());
    }
  } recording(searches);
  std::unique_ptr<TCrvSQLUnion> command = NewCommand();
  // Asked again for every run of a correlated query around this one: the tables come from
  // and go back to what the runs of this query keep, and so for the queries inside it,
  // which keep their answers with this one's.
  TRun& run = Run();
  command->KeptSources = &run.Sources;
  // The blocks ask the subqueries of their select lists as well (ReadsOnlyWithin).
  struct TQuestion {
    TQuestion() { ++reachQuestions_; }
    ~TQuestion() { --reachQuestions_; }
  } question;
  ++ProbePlans;
  std::unique_ptr<TCrvAO> root = command->BuildPlan(query_, true, true, nullptr, ao);
  GiveBackTables(root.get());
  root.reset();
  const bool answer = command->AllConditionsApplied();
  TCrvProbeAnswers::TProbe found{answer, {}};
  // Searches in the probe's own plan, gone now, mark nothing that stays.
  for (const TCrvMarkingSearch& search : searches)
    if (const auto op = std::find(shape.Operators.begin(), shape.Operators.end(), search.Operator);
        op != shape.Operators.end())
      found.Marks.push_back({static_cast<std::size_t>(op - shape.Operators.begin()), search.Name, search.Table,
                             search.NoMark, search.OnlyVisible});
  answers.Probes().emplace(shape.Key, std::move(found));
  return answer;
}

bool TCrvExprNodeSubquery::ReadsOnlyWithin(TCrvExprNode* tree, TCrvAO* from) {
  if (reachQuestions_ == 0) return true;
  // Planned over the rows of the block it stands in: a name that neither that block nor its
  // own tables answer to must be answered by what the query being planned may read.
  std::vector<TCrvExprNodeSubquery*> subqueries;
  CollectSubqueries(tree, subqueries);
  for (TCrvExprNodeSubquery* subquery : subqueries)
    if (!subquery->CanEvaluateOnAO(from, nullptr, false, nullptr)) return false;
  return true;
}

bool TCrvExprNodeSubquery::Exists() {
  bool any = false;
  Execute([&any](TCrvDataSet& result) {
    result.First();
    any = !result.Eof();
  }, true);
  return any;
}

TCrvExprNodeSubquery::TMembership TCrvExprNodeSubquery::Membership(const TCrvVariant& value) {
  TMembership answer = TMembership::No;
  Execute([&](TCrvDataSet& result) {
    if (!IsCorrelated() && cacheValid_ && cachedValue_.Compare(value, false, false, false) == 0) {
      answer = cachedAnswer_;
      return;
    }
    ++LocateCount;
    if (!IsCorrelated()) {
      // The result stays until the query runs again: its values are read once.
      if (gathered_.Run != RunCount) Gather(result);
      answer = GatheredMembership(value);
      cachedValue_.Assign(value, true);
      cachedAnswer_ = answer;
      cacheValid_ = true;
      return;
    }
    if (result.FieldCount() >= 1)
      for (result.First(); !result.Eof(); result.Next()) {
        // A NULL value is unknown among rows; among none it is no member.
        if (value.IsNull()) {
          answer = TMembership::Unknown;
          break;
        }
        // A NULL row never matches; texts compare as they do against a list's items
        // (without regard to case).
        TCrvVariant column;
        result.GetEngineFieldText(column, 0);
        ++MembershipComparisons;
        if (!column.IsNull() && value.Compare(column, true, true, false) == crEqual) {
          answer = TMembership::Yes;
          break;
        }
      }
  });
  return answer;
}

void TCrvExprNodeSubquery::Gather(TCrvDataSet& result) {
  gathered_ = TGathered{};
  if (result.FieldCount() >= 1)
    for (result.First(); !result.Eof(); result.Next()) {
      gathered_.Rows = true;
      TCrvVariant column;
      result.GetEngineFieldText(column, 0);
      if (column.IsNull()) {
        gathered_.NullRow = true;
        continue;
      }
      auto copy = std::make_unique<TCrvVariant>();
      copy->Assign(column, true);
      gathered_.Values.push_back(std::move(copy));
    }
  auto& values = gathered_.Values;
  if (!values.empty()) {
    gathered_.Type = values.front()->DataType();
    bool oneType = true;
    for (const auto& v : values) oneType = oneType && v->DataType() == gathered_.Type && !v->IsBlob();
    if (oneType) {
      // A merge sort stays within the values whatever the comparisons answer; the order
      // serves only where every neighbour is found in order afterwards.
      std::stable_sort(values.begin(), values.end(),
                       [](const auto& a, const auto& b) { return a->Compare(*b, false, false, false) == crLess; });
      gathered_.Sorted = true;
      for (std::size_t i = 1; i < values.size() && gathered_.Sorted; ++i)
        gathered_.Sorted = values[i - 1]->Compare(*values[i], false, false, false) != crGreater &&
                           values[i]->Compare(*values[i - 1], false, false, false) != crLess;
    }
  }
  gathered_.Run = RunCount;
}

// The rule of IN over a list (see TestMembership) over the gathered values.
TCrvExprNodeSubquery::TMembership TCrvExprNodeSubquery::GatheredMembership(const TCrvVariant& value) {
  if (!gathered_.Rows) return TMembership::No;
  if (value.IsNull()) return TMembership::Unknown;
  return GatheredEqual(value, true) ? TMembership::Yes : TMembership::No;
}

// Whether a gathered value equals value (not NULL), each compared as the walk over the rows
// compares them: as a list's items for membership (texts without regard to case), as the
// comparison "=" otherwise. The values are sorted by the comparison "=", so a text's
// membership is not searched in that order.
bool TCrvExprNodeSubquery::GatheredEqual(const TCrvVariant& value, bool asList) {
  const auto& values = gathered_.Values;
  if (asList) {
    if (!value.IsString() && gathered_.Sorted && value.DataType() == gathered_.Type) {
      const auto at = std::lower_bound(values.begin(), values.end(), value,
                                       [](const auto& column, const TCrvVariant& v) {
                                         ++MembershipComparisons;
                                         return column->Compare(v, false, false, false) == crLess;
                                       });
      ++MembershipComparisons;
      return at != values.end() && value.Compare(**at, true, true, false) == crEqual;
    }
    for (const auto& column : values) {
      ++MembershipComparisons;
      if (value.Compare(*column, true, true, false) == crEqual) return true;
    }
    return false;
  }
  if (gathered_.Sorted && value.DataType() == gathered_.Type) {
    const auto at = std::lower_bound(values.begin(), values.end(), value, [](const auto& column, const TCrvVariant& v) {
      ++MembershipComparisons;
      return column->Compare(v, false, false, false) == crLess;
    });
    ++MembershipComparisons;
    return at != values.end() && (*at)->Compare(value, false, false, false) == crEqual;
  }
  for (const auto& column : values) {
    ++MembershipComparisons;
    if (column->Compare(value, false, false, false) == crEqual) return true;
  }
  return false;
}

bool TCrvExprNodeSubquery::ContainsValue(const TCrvVariant& value) { return Membership(value) == TMembership::Yes; }

// IN over a subquery follows the rule of IN over a list of values, so that moving the
// values into a table never changes which rows a statement selects: a row equal to the
// value makes IN true, a NULL row never matches, and no match makes it false (NOT IN true).
// A NULL value leaves IN unknown (NULL, so NOT IN holds neither) where there are rows to
// compare it with; no rows at all make IN false whatever the value.
void TCrvExprNodeSubquery::TestMembership(const TCrvVariant& value, TCrvVariant& result) {
  const TMembership answer = Membership(value);
  result.Clear(bdtLogical);
  if (answer != TMembership::Unknown) result.SetAsBoolean(answer == TMembership::Yes);
}

bool TCrvExprNodeSubquery::CompareQuantified(Byte op, Byte quantifier, const TCrvVariant& value,
                                             bool nullsNeverMatch) {
  bool answer = false;
  Execute([&](TCrvDataSet& result) {
    // = ANY and <> ALL of an independent query are a membership of the gathered values.
    if (!IsCorrelated() && ((op == 1 && quantifier == 2) || (op == 2 && quantifier == 1))) {
      if (gathered_.Run != RunCount) Gather(result);
      if (!gathered_.Rows || (nullsNeverMatch && value.IsNull())) return;
      // A NULL row breaks ALL where NULLs never match; otherwise NULL equals only NULL.
      if (quantifier == 1 && nullsNeverMatch && gathered_.NullRow) return;
      const bool equal = value.IsNull() ? gathered_.NullRow : GatheredEqual(value, false);
      answer = quantifier == 1 ? !equal : equal;
      return;
    }
    result.First();
    if (result.Eof() || result.FieldCount() < 1) return;
    // Every row's comparison with a NULL that never matches is false: no ANY, no ALL.
    if (nullsNeverMatch && value.IsNull()) return;
    // value op column is column op' value; ALL holds when no row satisfies the negation.
    Byte wanted = MirrorComparison(op);
    if (quantifier == 1) wanted = NegateComparison(wanted);
    bool found = false;
    for (; !result.Eof() && !found; result.Next()) {
      TCrvVariant column;
      result.GetEngineFieldText(column, 0);
      if (nullsNeverMatch && column.IsNull())
        // The row's comparison is false, and its negation holds: the row breaks ALL.
        found = quantifier == 1;
      else
        found = ComparisonHolds(wanted, column.Compare(value, false, false, false));
      ++MembershipComparisons;
    }
    answer = quantifier == 1 ? !found : found;
  });
  return answer;
}

}  // namespace crv
