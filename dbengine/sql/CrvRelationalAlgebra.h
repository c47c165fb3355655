// The relational-algebra operators a SELECT statement runs as: a tree whose leaves stand
// for base tables and whose inner nodes join, combine, compute, group and limit rows.
//
// Every operator describes its output as a list of field links (where a value comes
// from: a field of a dataset, a link of a child operator, or an expression of its own).
// Opening a tree works bottom-up: an inner node opens its children, then copies its own
// rows into a result table (a table component over a temporary table of the TEMP
// database, or over the SELECT INTO target), frees its children and is read from then on
// like any table. Joins, set operations and grouping work on children ordered by their
// key fields: the constructors hand the children ORDER BY lists, and a child's result
// table is indexed in that order when it is opened.
//
// Field-name lists inside the operators are ';'-separated; split, they are trimmed and
// upper-cased.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <vector>

#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/core/CrvWorkTypes.h"
#include "dbengine/sql/CrvExpression.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/rtl/Objects.h"
#include "framework/rtl/StringLists.h"

namespace crv {

using fw::Byte;
using fw::Int32;
using fw::Int64;
using fw::UnicodeString;

class TCrvAO;
class TCrvAOJoin;
class TCrvAOTable;
class TCrvCursor;
namespace numbersort {
struct TColumn;
}
class TCrvDatabase;

// One entry of a select list, of a GROUP BY list, of join key and CORRESPONDING BY lists
// (the last ones with only TableQualifier and FieldName filled). Copied by value; the
// record does not own Expression: the list that holds the items frees it, unless an
// operator took it over (it then clears the item's pointer).
struct TCrvSelectListItem {
  UnicodeString TableQualifier;  // "" when none
  bool IsStar = false;           // "*" or "qualifier.*"
  UnicodeString FieldName;
  bool IsExpression = false;  // a computed item
  bool IsDuplicate = false;   // a plain field seen earlier, turned into a computed item
  TCrvExpression* Expression = nullptr;
  UnicodeString Alias;  // "" when none
  // The name an unaliased computed item shows, made up once when the statement is parsed:
  // every plan of the statement, and every run of a prepared one, names the column alike.
  UnicodeString MadeUpName;
};

// A list of select-list items (GROUP BY, join keys, CORRESPONDING BY).
class TCrvFields : public fw::TObject {
 public:
  TCrvFields() = default;
  Int32 Count() const { return static_cast<Int32>(Items.size()); }
  // Appends a copy.
  void Add(const TCrvSelectListItem& item) { Items.push_back(item); }
  std::vector<TCrvSelectListItem> Items;
};

// One output column of an operator: where its value comes from. Copied by value; copies
// share the expression of a computed link.
struct TCrvFieldLink {
  UnicodeString Name;
  UnicodeString DisplayName;  // alias or written name; "" until set
  Byte FieldType = 0;         // advanced field type
  Int32 Precision = 0;
  Int32 Size = 0;
  Byte BlobCompressionAlgorithm = 0;
  Byte BlobCompressionMode = 0;
  Int32 BlobBlockSize = 0;
  // A child operator (or, for a computed link, the operator itself), or a dataset.
  TCrvAO* SourceOperator = nullptr;
  TCrvTable* SourceDataset = nullptr;
  bool Hidden = false;  // carried, but neither output nor readable by name
  // The field number in the dataset or the link number in the operator.
  Int32 SourceFieldNo = -1;
  bool IsExpression = false;
  bool IsAggregate = false;
  std::shared_ptr<TCrvExpression> Expression;
  // Where a column of a materialised operator came from, its children gone: the base
  // table's name and alias and the column's name there (empty for a computed one), so
  // that a qualified name (x.ID, from a correlated subquery) still finds it.
  UnicodeString OriginTable;
  UnicodeString OriginAlias;
  UnicodeString OriginName;
};

// A search of TCrvAO::FindFields that marked links as read, as a subquery planning probe
// notes it to mark the same links of another plan of the same shape later.
struct TCrvMarkingSearch {
  TCrvAO* Operator = nullptr;
  UnicodeString Name;
  UnicodeString Table;
  bool NoMark = false;
  bool OnlyVisible = false;
};

// The base of every operator. The first four virtual operations produce the rows of an
// operator that is not materialised yet; the next four are what consumers call.
class TCrvTemporaryTableData;
class TCrvKeptSourceTables;

// One column of a result table as its operator asks for it.
struct TCrvResultColumn {
  UnicodeString Name;
  Byte FieldType = 0;
  Int32 Size = 0;
  bool operator==(const TCrvResultColumn&) const = default;
};

// The byte-copy plan of a result table's last fill (see TCrvAO::PlanByteCopies), by result
// column, with the stamps of the field lists each column's copy was worked out from: a
// later fill over lists with the same stamps (lists in the very same state) takes a
// column's copy as it is instead of looking the fields up again. Nothing here points at a
// table or cursor: those are the fill's own.
struct TCrvKeptByteCopies {
  struct TColumn {
    bool Known = false;  // worked out for the stamps below
    std::uint64_t FromFields = 0, FromVisible = 0;
    Int32 FromRecordSize = 0, SourceFieldNo = -1;
    bool ByTableNumber = false;
    // The copy found: none when Size is 0.
    Int32 FromFieldNo = -1, ToFieldNo = -1;
    std::size_t FromOffset = 0, ToOffset = 0, Size = 0;
  };
  // The result table's lists the columns were worked out for.
  std::uint64_t ToFields = 0, ToVisible = 0;
  Int32 ToRecordSize = 0;
  std::vector<TColumn> Columns;
};

// The result table of a statement's root, kept after the statement's plan is freed so that
// the next run of the same statement fills it again instead of creating, opening, closing
// and deleting a temporary table each time. While kept it is open, empty and withdrawn
// from the temporary store (no name look-up finds it, no list shows it), so which tables
// exist is as if it had been deleted. The SQL processor keeps one; the root that takes it
// puts it back into the store under its name.
class TCrvSpareResultTable {
 public:
  TCrvSpareResultTable() = default;
  ~TCrvSpareResultTable() { Drop(); }
  TCrvSpareResultTable(const TCrvSpareResultTable&) = delete;
  TCrvSpareResultTable& operator=(const TCrvSpareResultTable&) = delete;

  bool Held() const { return table_ != nullptr; }
  // Closes and deletes the kept table, if any.
  void Drop() noexcept;

 private:
  friend class TCrvAO;
  std::unique_ptr<TCrvTable> table_;
  TCrvTemporaryTableData* data_ = nullptr;
  std::vector<TCrvResultColumn> columns_;
  // The fields of its DISTINCT index, empty without one: only a run with the same
  // DISTINCT takes it.
  UnicodeString distinctFields_;
  bool memoryOnly_ = false;
  UnicodeString sessionName_;
  Int32 recordBufferSize_ = 0;
  bool readOnly_ = false;
  std::vector<UnicodeString> projectionNames_;
  std::vector<UnicodeString> projectionDisplayNames_;
  TCrvKeptByteCopies byteCopies_;
};

// An operator's result table, made at its first use. The top operator of a prepared
// query's rerun mostly takes the table kept from the run before instead: one made at
// construction would only be built and torn down again. Any use (the pointer, the
// table, a test for one) makes it; only the holder's own queries below do not.
class TCrvResultTableHolder {
 public:
  TCrvTable* get() const { return table_ ? table_.get() : pending_ ? Make() : nullptr; }
  TCrvTable* operator->() const { return get(); }
  TCrvTable& operator*() const { return *get(); }
  // True with a table or one to be made.
  explicit operator bool() const { return pending_ || table_; }
  TCrvResultTableHolder& operator=(std::unique_ptr<TCrvTable> table) noexcept {
    table_ = std::move(table);
    pending_ = false;
    pendingSessionName_.clear();
    return *this;
  }
  void reset() noexcept { *this = nullptr; }
  // The table itself as owned, made first when still to be made (a hand-over).
  std::unique_ptr<TCrvTable>& Owned() {
    get();
    return table_;
  }
  // Whether the table exists: no use has made it yet when false.
  bool Made() const { return table_ != nullptr; }
  // Drops any table; a new one is made at its first use.
  void MakeLater() noexcept {
    reset();
    pending_ = true;
  }
  // The table's session, also for one not made yet (then set on it when it is made).
  UnicodeString SessionName() const { return Made() ? table_->GetSessionName() : pendingSessionName_; }
  void SetSessionName(const UnicodeString& name) {
    if (table_)
      table_->SetSessionName(name);
    else if (pending_)
      pendingSessionName_ = name;
  }
  // dataSet == get() without making the table: one still to be made is no other object.
  bool Is(const TCrvDataSet* dataSet) const {
    if (table_) return dataSet == table_.get();
    return !pending_ && dataSet == nullptr;
  }

 private:
  TCrvTable* Make() const;

  mutable std::unique_ptr<TCrvTable> table_;
  mutable bool pending_ = false;
  mutable UnicodeString pendingSessionName_;
};

class TCrvAO : public fw::TObject {
 public:
  // An operator without children, table or name (InitOperator with nothing).
  TCrvAO();
  // Releases a table lock still held, deletes a temporary result table, frees the subtree.
  ~TCrvAO() override;
  TCrvAO(const TCrvAO&) = delete;
  TCrvAO& operator=(const TCrvAO&) = delete;

  // This operator as a join; nullptr for every other kind (a test cheaper than a cast that
  // walks the class tree, asked at every open).
  virtual TCrvAOJoin* AsJoin() { return nullptr; }
  // This operator as a base table's; nullptr for every other kind (the same, for the
  // steps that hand a table back or read its deferred rows).
  virtual TCrvAOTable* AsTable() { return nullptr; }

  // ---- Virtual operations, in slot order ----
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalEof() { return false; }
  virtual Int64 InternalGetRecordCount();
  virtual void First();
  virtual void Next();
  virtual bool Eof();
  virtual Int64 GetRecordCount();
  // Every link named as GetFieldName says (or "Expr{GUID}"); repeats get "_1", "_12" ...
  virtual void MakeFieldNamesUnique();
  // Opens the children (IsTop false), materialises, applies the ORDER BY. outerOperator
  // and outerCursor are those of an enclosing query (correlated subqueries), or null.
  virtual void Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor);
  // Ignored with DISTINCT or ORDER BY; a negative firstRow means 1.
  virtual void SetRowRange(Int32 firstRow, Int32 maxRows);
  // items[0..highIndex] (highIndex below 0: no list, every link becomes visible; a
  // highIndex beyond the vector is cut to its end). Expression items are taken over.
  virtual void SetSelectList(std::vector<TCrvSelectListItem>& items, Int32 highIndex, bool distinct);
  // The operator and cursor of the enclosing query whose row the expressions of a select
  // list being set may read (a correlated subquery that shows the row under test), for
  // the lifetime of an entry; none outside one.
  struct TSelectListOuter {
    TCrvAO* AO;
    TCrvCursor* Cursor;
  };
  static inline thread_local TSelectListOuter SelectListOuter{nullptr, nullptr};
  class TSelectListOuterEntry {
   public:
    TSelectListOuterEntry(TCrvAO* ao, TCrvCursor* cursor) : saved_(SelectListOuter) { SelectListOuter = {ao, cursor}; }
    ~TSelectListOuterEntry() { SelectListOuter = saved_; }
    TSelectListOuterEntry(const TSelectListOuterEntry&) = delete;
    TSelectListOuterEntry& operator=(const TSelectListOuterEntry&) = delete;

   private:
    TSelectListOuter saved_;
  };
  // The number of links matching name ("*": all) and table (empty: any); their numbers
  // are appended to numbers when given. mark makes matches visible unless noMark;
  // onlyVisible skips hidden links.
  virtual Int32 FindFields(const UnicodeString& name, const UnicodeString& table, bool mark,
                           std::vector<Int32>* numbers, bool noMark, bool onlyVisible);
  // While set, FindFields notes here every search of this thread that marks (mark set).
  static inline thread_local std::vector<TCrvMarkingSearch>* MarkingSearches = nullptr;
  // ';' lists: all fields, the descending ones, the case-insensitive ones.
  virtual void SetOrderBy(const UnicodeString& fields, const UnicodeString& descendingFields,
                          const UnicodeString& caseInsensitiveFields);

  // ---- What expression field nodes and the condition push-down use ----
  virtual UnicodeString LinkName(Int32 linkNo);
  virtual TCrvAdvancedFieldType LinkType(Int32 linkNo);
  virtual Int32 LinkSize(Int32 linkNo);
  // GetFieldValue with hidden links allowed.
  virtual void GetFieldValue(Int32 linkNo, TCrvVariant& value);
  virtual bool IsGrouping() const { return false; }
  // A join that is not an outer join (inner or cross): conditions may go on to its inputs.
  virtual bool IsInnerJoin() const { return false; }
  virtual TCrvAO* JoinInput(Int32 inputNo);
  // A LEFT or RIGHT join's side whose every row comes out (null for any other operator,
  // and for a join whose USING or NATURAL columns stand for either side's).
  virtual TCrvAO* PreservedJoinInput() { return nullptr; }
  virtual bool AcceptsConditions() const { return true; }
  // ANDs the condition into Condition (or makes it the Condition).
  virtual void AddCondition(std::unique_ptr<TCrvExpression> condition);

  // ---- Non-virtual operations ----
  // The constructor part shared by all operators.
  void InitOperator(std::unique_ptr<TCrvAO> left, std::unique_ptr<TCrvAO> right, const UnicodeString& tableName,
                    const UnicodeString& tableAlias);
  // The link's current value (null for NULL, an empty source table, an outer join's null
  // side). 10307 for a bad number, 10309 without source, 10310 for a hidden link unless
  // allowHidden.
  void GetFieldValue(TCrvVariant& value, Int32 linkNo, bool allowHidden);
  // Hides again every link but those of shown (ascending link numbers): the columns of a
  // result being filled stay those it was made with.
  template <class List>
  void KeepShownLinks(const List& shown);
  UnicodeString GetLinkName(Int32 linkNo);  // 10306 for a bad number
  Byte GetFieldType(Int32 linkNo);          // 10376
  Int32 GetFieldSize(Int32 linkNo);         // 10377
  Int32 GetFieldPrecision(Int32 linkNo);    // 10378
  // The name of the field behind the link (see the source). 10306 for a bad number.
  UnicodeString GetFieldName(Int32 linkNo, bool useOwnName);
  // DisplayName of visible field n (0-based); 20243 with n + 1 beyond the visible fields.
  UnicodeString GetOrderByFieldName(Int32 n);
  // VisibleFields[n] (-1 when n is outside them), or n without a select list.
  Int32 VisibleToLinkNumber(Int32 n);
  void SetIntoTable(bool inMemory, bool intoImmediate, const UnicodeString& tableName,
                    const UnicodeString& databaseName);
  // ';' list of link names; an empty list switches DISTINCT off.
  void SetDistinct(const UnicodeString& fieldList);
  // Tree walks of the cursor command: open every base table; take (release) the read lock
  // of every base table. True only when every table succeeded.
  bool OpenTables();
  bool LockTables();
  bool UnlockTables();
  // The number of links whose Name or DisplayName is name (ignoring case), first one; -1.
  Int32 FindLinkByName(const UnicodeString& name) const;
  // The first link named name (ignoring case) by its Name, else the first by its
  // DisplayName (hidden links skipped with onlyVisible); -1.
  Int32 FindOwnLink(const UnicodeString& name, bool onlyVisible) const;
  // Writes into a link about to read the result table where its column came from.
  void KeepLinkOrigin(TCrvFieldLink& link);
  // Whether table names a table of this tree only by the name of a table that the query
  // calls by another alias (FROM t q, asked for t).
  bool KnowsQualifierOnlyAsAliasedName(const UnicodeString& table) const;
  // The alias of the first table of this tree (and of other's) that table names only by
  // the table's own name (FROM t q, asked for t: q); empty where a table answers to it or
  // none has it.
  UnicodeString AliasHidingName(const UnicodeString& table, const TCrvAO* other = nullptr) const;
  // Whether a qualifier names this table operator: its alias, or its name when it has
  // no alias (a table read under an alias answers to the alias only).
  bool AnswersToQualifier(const UnicodeString& table) const;
  // How many columns of the FROM list this operator stands for answer to name written
  // without a qualifier. Joins are looked through to their inputs, and a column that a
  // NATURAL or USING join makes of one column of either side counts once.
  Int32 CountUnqualifiedAnswers(const UnicodeString& name);
  // FindFields as seen from above the operator (a parent, ORDER BY): once a select list
  // is applied, its output names come first, so that an alias that repeats another
  // column's name names the aliased column.
  Int32 FindOutputFields(const UnicodeString& name, const UnicodeString& table, bool mark,
                         std::vector<Int32>* numbers);
  // base when no link is named so yet (ignoring case), else base_1, base_2 ...: the links
  // become the columns of the result table, whose names must differ.
  UnicodeString UniqueLinkName(const UnicodeString& base) const;
  // The same, for a caller that has already asked FitsTableColumnName(base).
  UnicodeString UniqueLinkName(const UnicodeString& base, bool fits) const;

  // ---- Data ----
  bool IsTop = false;
  bool IsTableOperator = false;
  bool AlwaysComputeExpressions = false;
  std::unique_ptr<TCrvExpression> Condition;
  Int64 MaxRows = -1;   // -1: no limit
  Int64 FirstRow = -1;  // -1: no start row
  bool HasSelectList = false;
  UnicodeString IntoTableName;
  bool IntoInMemory = false;
  bool IntoImmediate = false;
  UnicodeString IntoDatabaseName;
  UnicodeString TableName;
  UnicodeString TableAlias;
  bool Materialised = true;
  TCrvResultTableHolder ResultTable;
  // Room for a usual select list at the first item, not a new block at every other one.
  TCrvIntegerArray VisibleFields{0, 8, 100};
  Int32 LinkCount = 0;
  bool LeftIsNull = false;
  bool RightIsNull = false;
  bool Distinct = false;
  UnicodeString DistinctFields;
  Int32 DistinctCount = 0;
  std::vector<Int32> DistinctFieldNumbers;
  std::unique_ptr<fw::TStringList> OrderFields;
  std::unique_ptr<fw::TStringList> OrderDirections;
  std::unique_ptr<fw::TStringList> OrderCases;
  bool HasComputedFields = false;
  bool TablesLocked = false;
  bool MemoryOnly = false;
  std::unique_ptr<TCrvVariant> ScratchValue;  // null until Scratch() makes it
  std::vector<TCrvFieldLink> Links;
  std::unique_ptr<TCrvAO> LeftChild;
  std::unique_ptr<TCrvAO> RightChild;
  // A table kept from an earlier run that this root may fill instead of creating one (the
  // cursor command sets it around opening its root; not owned).
  TCrvSpareResultTable* SpareResult = nullptr;

  // Hands this root's result table over to spare (which drops what it held) when the
  // table can serve a later run: a temporary table of the root's own without indexes or
  // BLOB columns, still as it was made (no filter, range or other fields shown). Emptied
  // and withdrawn from the store. False, and the table left to the operator, otherwise.
  bool GiveUpResultTable(TCrvSpareResultTable& spare) noexcept;

  // Set on a root before it is opened: materialising keeps its children (their tables open,
  // their conditions bound) and its links as they were before the rows were copied, so that
  // the root can be opened again (PrepareToOpenAgain) for a next run of the same plan.
  bool KeepsInputs = false;
  // A root materialised with KeepsInputs, its result table handed to the spare of its
  // statement (GiveUpResultTable) or still its own, set back to an unopened root over the
  // same children: its links as they were, its result table to be taken from the spare or
  // made anew when it is opened. False, and nothing changed, for any other operator.
  bool PrepareToOpenAgain() noexcept;
  // Materialised with its children and links kept (KeepsInputs).
  bool InputsKept() const { return inputsKept_; }
  // Set on a plan's operators while a kept plan opens again for a run whose names bind as
  // in its last (see TCrvSQLCursorCommand::RunPlanAgain): a table's condition bound at the
  // last open to the same cursor and the same operator and cursor around it stays bound.
  bool OpensAgain = false;
  // OpensAgain set on this operator and every one below it.
  void SetOpensAgain(bool on) noexcept;

  // An operator whose run is over (its children freed, its result table handed on, no
  // condition or lock left) set back to what a new operator is before its kind's
  // constructor runs, for the next plan of the same statement to use again; but for its
  // links and its shown fields, which point at nothing any more and are kept only for the
  // caller to write over (their room serves again). False, and nothing changed, when it
  // still holds any of these.
  bool ClearForReuse() noexcept;

 protected:
  // Materialisation steps.
  void Materialise();
  // The names the result table shows its columns under and their display names, made at
  // their first use: a kept table shown as in its last run needs neither.
  class TShownNames {
   public:
    fw::TStringList& Names() { return names_ ? *names_ : names_.emplace(); }
    fw::TStringList& DisplayNames() { return displayNames_ ? *displayNames_ : displayNames_.emplace(); }

   private:
    std::optional<fw::TStringList> names_, displayNames_;
  };
  void CreateResultTable(TShownNames& shown);
  void FillResultTable();
  void FinishMaterialise(TShownNames& shown);
  // The result table was kept from the last run and is shown with that run's lists:
  // FinishMaterialise sets its cursor back to the start without applying them again.
  bool KeptTableShownAsBefore() const;
  // Where a link's value finally lies, found once for a whole fill: the links don't change
  // while the rows are made; only which side of an outer join is null changes from row to row.
  struct TLinkSource {
    TCrvTable* Source = nullptr;  // null: the value is read through GetFieldValue
    Int32 FieldNo = -1;
    bool ByTableNumber = false;
    // Any of them set: this row's value is null. The few a link passes on its way (one per
    // operator) are held in place, any more in MoreNullSides: resolving a column allocates
    // nothing.
    static constexpr std::size_t kInPlaceSides = 4;
    std::array<const bool*, kInPlaceSides> NullSides{};
    std::size_t NullSideCount = 0;
    std::vector<const bool*> MoreNullSides;
    void AddNullSide(const bool* side) {
      if (NullSideCount < kInPlaceSides)
        NullSides[NullSideCount++] = side;
      else
        MoreNullSides.push_back(side);
    }
    bool Reachable() const {
      if (!Source) return false;
      for (std::size_t i = 0; i < NullSideCount; ++i)
        if (*NullSides[i]) return false;
      for (const bool* side : MoreNullSides)
        if (*side) return false;
      return true;
    }
  };
  static void ResolveLinkSource(TCrvAO* op, Int32 linkNo, TLinkSource& out);
  // A result column whose value is copied from its source table's record as bytes.
  struct TByteCopy {
    TCrvTable* Source = nullptr;  // null: copied through CopyFieldToRecord
    TCrvCursor* FromCursor = nullptr;
    Int32 FromFieldNo = -1, ToFieldNo = -1;  // table field numbers (null flags)
    std::size_t FromOffset = 0, ToOffset = 0, Size = 0;
  };
  // The lists of one fill come from the fill's own memory (see FillResultTableDirectly).
  using TLinkSources = std::pmr::vector<TLinkSource>;
  using TByteCopies = std::pmr::vector<TByteCopy>;
  // The root, whose result table may serve the next run, keeps the plan for it.
  TByteCopies PlanByteCopies(const TLinkSources& sources, const TCrvCursor& target,
                             std::pmr::memory_resource* memory);
  // The record a byte copy reads from: its source's current row; null where the value is
  // not at hand as bytes, and then empty tells an empty source (the field stays null).
  static const Byte* ByteCopyRow(const TByteCopy& copy, bool& empty);
  static void CopyFieldBytes(const TByteCopy& copy, const Byte* row, Byte* record);
  // One for each link; none when the links themselves move while the rows are made.
  TLinkSources ResolveLinkSources(std::pmr::memory_resource* memory = std::pmr::get_default_resource());
  // False for an operator that points its links elsewhere from row to row.
  virtual bool LinksStayWhileFilling() const { return true; }
  // With no resolved source the link's source is found for this row.
  void CopyFieldToResult(Int32 linkNo, Int32 targetFieldNo, const TLinkSource* resolved);
  bool CanFillDirectly() const;
  // The ORDER BY columns of the result table when its rows can be posted in that order.
  bool OutputOrderColumns(TCrvCursor& cursor, std::vector<numbersort::TColumn>& columns,
                          std::vector<Int32>& fields) const;
  void FillResultTableDirectly();
  // CopyFieldToResult into a record buffer of the result table's cursor.
  void CopyFieldToRecord(Int32 linkNo, Int32 targetFieldNo, const TLinkSource* resolved, TCrvCursor& target,
                         Byte* record);
  // The dataset (and field number) that finally holds the link's value; null when the
  // value comes from an expression or an outer join's null side.
  static TCrvTable* FindSourceDataset(TCrvAO* op, Int32 linkNo, Int32& fieldNo, TCrvAO*& owner);
  void MapOrderFieldNames(const fw::TStringList& names, const fw::TStringList& displayNames);
  void AddDistinctIndex();
  // As a definition of the table to create, or as a new index of the open table.
  void AddOrderIndex(bool asDefinition, UnicodeString& name);
  void ApplyOrderIndex(bool freeLists);
  void SetDistinctOrder();
  bool HasOrderBy() const;
  void FreeOrderLists();
  // Whether a dataset's field numbers count visible fields (a union's children).
  virtual bool SourceCountsVisibleFields() const;
  // Frees the grouping operator's look-ahead table.
  virtual void FreeLookAhead() {}
  // ScratchValue, made when first asked for.
  TCrvVariant& Scratch();
  // Link number check with the caller's code.
  void CheckLinkNo(Int32 linkNo, Int32 code) const;
  // Open step 5 (grouping operators): creates the look-ahead table.
  virtual void CreateLookAhead() {}
  virtual bool NeedsLookAhead() const { return false; }
  // The result table is a temporary table this operator created (deleted when freed).
  bool ownsTemporaryTable_ = false;

  // For an operator whose result table is handed to it: none is made.
  struct TNoResultTable {};
  explicit TCrvAO(TNoResultTable);

 private:
  // The result table is the untouched one InitOperator made: an operator built in two
  // steps (the base constructor, then its own InitOperator) keeps it instead of making
  // and freeing one more component.
  bool freshResultTable_ = false;
  bool makeResultTable_ = true;
  // Takes spare's table as the result table when sameColumns(its columns) says it has the
  // columns asked for.
  template <class SameColumns>
  bool TakeSpareResultTable(const SameColumns& sameColumns);
  // The result table as CreateResultTable made it, for GiveUpResultTable.
  std::vector<TCrvResultColumn> resultColumns_;
  // The fields of the unique index DISTINCT made on it, empty without one.
  UnicodeString resultDistinctFields_;
  Int32 resultRecordBufferSize_ = 0;
  bool resultReadOnly_ = false;
  // Set when materialising ended with a table GiveUpResultTable may hand over.
  bool resultReusable_ = false;
  // The result table came from SpareResult in this run.
  bool resultReused_ = false;
  // The field lists the top result table was last shown with (ApplyProjection).
  std::vector<UnicodeString> projectionNames_;
  std::vector<UnicodeString> projectionDisplayNames_;
  // The kept table taken in this run shows the fields its last run showed: CreateResultTable
  // left the field lists empty for FinishMaterialise.
  bool projectionKept_ = false;
  // The byte-copy plan of the last fill of the result table, for the next fill of the same.
  TCrvKeptByteCopies keptByteCopies_;
  // The links as the last fill read them, kept with the children (KeepsInputs).
  std::vector<TCrvFieldLink> inputLinks_;
  bool inputsKept_ = false;
  // FindFields' lists of numbers, kept for the next search of this operator.
  std::vector<Int32> ownNumbersScratch_;
  std::vector<Int32> childNumbersScratch_;
};

// One base table. Its result table is the table component itself.
class TCrvAOTable : public TCrvAO {
 public:
  // Opens the component: 10303 when that fails.
  TCrvAOTable(const UnicodeString& tableName, const UnicodeString& tableAlias, TCrvDatabase* database,
              std::unique_ptr<TCrvTable> tableComponent);
  TCrvAOTable* AsTable() override { return this; }
  void Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) override;
  // The table is opened without reading; its rows are read once the statement holds the
  // table's lock (or, at the latest, when the operator is opened).
  void ReadDeferredRows();
  // 30327 for a qualifier naming another table; a star keeps the whole table.
  void SetSelectList(std::vector<TCrvSelectListItem>& items, Int32 highIndex, bool distinct) override;
  // Hands the ORDER BY lists over when no index of the table serves them. 10513 without
  // a result table.
  static bool TakeOverTableOrderBy(TCrvAOTable& tableOperator, std::unique_ptr<fw::TStringList>& fields,
                                   std::unique_ptr<fw::TStringList>& directions,
                                   std::unique_ptr<fw::TStringList>& cases);

  TCrvDatabase* Database = nullptr;
  // Where the table component goes when the operator is done with it early (its parent
  // has copied the rows), for a later run of the same statement (not owned; may be null).
  TCrvKeptSourceTables* KeptSources = nullptr;
  // Releases the table's lock, closes the component and hands it to KeptSources; the
  // operator is left without a table and must be freed next.
  void GiveBackTable() noexcept;
  // The rows are copied by a parent that reads the fields by their table numbers and moves
  // to the first row before it reads any: a select list without aliases then leaves the
  // component showing every field, since narrowing it to the listed ones would reopen it
  // for nothing the copy sees, and opening the operator leaves the first row to the copy.
  bool CopiedByParent = false;
  // The operator is the root of a statement whose reader moves to the first row itself
  // before it reads any: opening leaves the rows unread (moving there too would test the
  // filter's rows up to the first one twice, a subquery's run each).
  bool FirstRowLeftToReader = false;

 private:
  // What the last open bound the condition's names through, when it bound them to an
  // enclosing query's operator or cursor and nothing failed.
  struct TConditionBinding {
    const TCrvExpression* Condition = nullptr;
    const TCrvExprNode* Root = nullptr;
    const TCrvCursor* Cursor = nullptr;
    const TCrvAO* OuterOperator = nullptr;
    const TCrvCursor* OuterCursor = nullptr;
    bool operator==(const TConditionBinding&) const = default;
  };
  std::optional<TConditionBinding> conditionBinding_;
  void BindCursorOwner(TCrvCursor* cursor);
};

// Join kinds.
enum : Byte { jkCross = 0, jkInner = 1, jkLeftOuter = 2, jkRightOuter = 3, jkFullOuter = 4 };

class TCrvAOJoin : public TCrvAO {
 public:
  // leftKeyList / rightKeyList: key field names with qualifiers (null for natural and
  // cross joins). 10330, 10331, 10332, 10334 for unusable keys.
  TCrvAOJoin(std::unique_ptr<TCrvAO> left, std::unique_ptr<TCrvAO> right, Byte joinKind, bool natural,
             const TCrvFields* leftKeyList, const TCrvFields* rightKeyList,
             std::unique_ptr<TCrvExpression> onCondition);
  ~TCrvAOJoin() override;

  TCrvAOJoin* AsJoin() override { return this; }
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  Int64 InternalGetRecordCount() override;
  void Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) override;
  bool IsInnerJoin() const override { return !IsOuterJoin; }
  TCrvAO* JoinInput(Int32 inputNo) override;
  TCrvAO* PreservedJoinInput() override;

  // Swaps the children with their key lists (the base Open's smaller-side-outside rule).
  void SwapChildren();
  // Whether the right input has fewer rows than the left one; a filtered table's rows
  // are counted only when its table's size leaves the answer open.
  bool RightSmaller();

  bool IsCrossJoin = false;
  bool IsOuterJoin = false;
  bool IsInnerJoinKind = false;  // join kind 1
  Byte JoinKind = jkCross;
  // The names that stand for one column of either side: a NATURAL join's common columns,
  // a join's USING columns.
  std::vector<UnicodeString> SharedColumns;
  TCrvIntegerArray LeftKeys;
  TCrvIntegerArray RightKeys;
  std::unique_ptr<TCrvExpression> OnCondition;
  Byte KeyCompare = 0;  // raw comparison code of the last CompareKeys
  bool GroupSaved = false;
  bool FirstStep = true;
  bool JoinEof = false;
  fw::TBookmark GroupStart;
  bool BothNullToggle = false;
  Int32 MatchCount = 0;
  bool HasKeys = false;

 private:
  // outerCached: the outer side's key values come from outerKeys_, read once per outer
  // row (the nested scan compares one outer row against many inner rows).
  void CompareKeys(bool outerCached = false);
  bool OnConditionHolds();
  void NextCross();
  void NextNested();
  void NextFull();
  TCrvAO* Outer() const;
  TCrvAO* Inner() const;
  bool InnerPassed() const;
  bool ChildEmpty(TCrvAO& child) const;
  // Moves the inner side straight to its first row not below the outer keys, through the
  // index that orders it; false (nothing moved) where that could differ from stepping.
  // KeyCompare is the comparison of the current rows (CompareKeys(true) just before).
  bool SeekInnerToOuterKeys();
  void PrepareInnerSeek();

  // Where the next InternalNext resumes after the row the last one produced.
  enum : Byte { rsNone, rsAfterMatch, rsAfterUnmatched, rsAdvanceLeft, rsAdvanceRight, rsRestNext };
  Byte resume_ = rsNone;
  // Full join: 0 merging, 1 pairing a run of equal keys, 2 the run's unpaired right rows.
  Byte phase_ = 0;
  std::vector<bool> groupMatched_;
  Int32 groupSize_ = 0;
  Int32 groupPos_ = 0;
  // Every inner row lies below the outer keys reached so far.
  bool innerExhausted_ = false;
  // The current outer row's key values while outerKeysValid_; cleared whenever the outer
  // side moves. innerKey_ is the inner side's value being compared, kept to save its
  // allocation per inner row.
  std::vector<std::unique_ptr<TCrvVariant>> outerKeys_;
  std::unique_ptr<TCrvVariant> innerKey_;
  bool outerKeysValid_ = false;
  // The inner side's seek: 0 not yet looked at, 1 possible, 2 not possible. The inner
  // cursor's index and field numbers of the keys, the key buffer handed to the cursor,
  // and the rows below the current outer keys stepped over so far.
  Byte seekState_ = 0;
  Int32 seekIndexID_ = -1;
  std::vector<Int32> seekFieldNos_;
  std::vector<TCrvBaseFieldType> seekTypes_;
  std::vector<Byte> seekKey_;
  Int32 belowSteps_ = 0;
  // The scan of the outer row before this one (of this one) passed over rows by a seek.
  bool soughtBefore_ = false;
  bool soughtNow_ = false;
  bool OuterKeyGrew();
  // The inner side's single key read straight from its table's current record buffer:
  // 0 not yet looked at, 1 possible (a whole-number column of a base table read by table
  // field number), 2 not possible.
  Byte rawInnerState_ = 0;
  Int32 rawInnerFieldNo_ = -1;
  TCrvBaseFieldType rawInnerType_ = bdtUnknown;
  // The outer row's first key as a number (read when outerKeys_ are read).
  bool rawOuterReady_ = false;
  bool rawOuterUsable_ = false;
  Int64 rawOuterNumber_ = 0;
  void PrepareRawInnerKey();
  // CompareKeys(true) for one whole-number key pair whose values are both present;
  // false where the general comparison has to decide.
  bool CompareRawInnerKey();
};

// Set operations.
enum : Byte { soUnion = 0, soIntersect = 1, soExcept = 2 };

class TCrvAOUnion : public TCrvAO {
 public:
  // Opens both children at once. fieldList: the CORRESPONDING BY names, or null.
  // 10337, 10338, 10339 for field lists that do not fit.
  TCrvAOUnion(std::unique_ptr<TCrvAO> left, std::unique_ptr<TCrvAO> right, Byte setOperation, TCrvAO* outerOperator,
              TCrvCursor* outerCursor, bool corresponding, bool distinct, const TCrvFields* fieldList);
  ~TCrvAOUnion() override;

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  Int64 InternalGetRecordCount() override;

  bool NoMoreRows = false;
  Byte SetOperation = soUnion;
  TCrvIntegerArray LeftFields;
  TCrvIntegerArray RightFields;
  Byte RowCompare = 0;
  bool FirstStep = false;
  bool CurrentIsLeft = true;

 private:
  bool SourceCountsVisibleFields() const override;
  bool LinksStayWhileFilling() const override { return false; }
  void CompareRows();
  void LinkToLeft();
  void LinkToRight();
  bool ChildAtEnd(TCrvAO* child) const;
};

// Passes its child's fields through, adds computed columns, takes over a table child's
// ORDER BY when no index of the table serves it.
class TCrvAOTableExpr : public TCrvAO {
 public:
  explicit TCrvAOTableExpr(std::unique_ptr<TCrvAO> child);
  // Over child without any link yet: the caller gives it the links a plan of the same
  // shape worked out before (a statement planned again), instead of passing the child's
  // through one by one.
  struct TLinksGiven {};
  TCrvAOTableExpr(std::unique_ptr<TCrvAO> child, TLinksGiven);
  // This operator, cleared by ClearForReuse, made again as that constructor makes one over
  // child (taken only when true is returned) and given these links and shown fields.
  bool ReuseOver(std::unique_ptr<TCrvAO>& child, const std::vector<TCrvFieldLink>& links,
                 const TCrvIntegerArray& visibleFields);
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  Int64 InternalGetRecordCount() override;
  void Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) override;
  void SetRowRange(Int32 firstRow, Int32 maxRows) override;
};

// One row per run of equal GROUP BY values of its ordered child, with the aggregates and
// the HAVING condition (its Condition) evaluated per group.
class TCrvAOGroupBy : public TCrvAO {
 public:
  // groupByItems: the GROUP BY names with qualifiers, or null; selectItems[0..highIndex]
  // resolve GROUP BY names that are select-list aliases. 20245 for a name matching nothing.
  TCrvAOGroupBy(std::unique_ptr<TCrvAO> child, const TCrvFields* groupByItems,
                const std::vector<TCrvSelectListItem>& selectItems, Int32 highIndex);
  ~TCrvAOGroupBy() override;

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  Int64 InternalGetRecordCount() override;
  // 20269, 10341, 10342 for columns that are not grouped.
  void SetSelectList(std::vector<TCrvSelectListItem>& items, Int32 highIndex, bool distinct) override;
  bool IsGrouping() const override { return true; }
  // Groups a base table in one pass in its own order where that gives the same rows,
  // instead of having the table ordered by the GROUP BY columns first.
  void Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) override;
  // More groups than this are left to the ordered child (whose order index lives in the
  // TEMP store) instead of being held in memory.
  static inline std::size_t MaxOnePassGroups = std::size_t{1} << 16;

  std::unique_ptr<TCrvTable> LookAhead;
  bool FirstRowPending = false;
  bool NoGroupFields = true;
  TCrvIntegerArray GroupFields{0, 10, 100};
  Byte GroupCompare = 0;
  bool GroupEof = false;
  UnicodeString GroupFieldList;

 protected:
  void FreeLookAhead() override;
  void CreateLookAhead() override;

 private:
  void ResetAggregates();
  void AccumulateAggregates();
  // Compares the child's current row with the group's first row (GroupCompare).
  void CompareGroups();
  void SaveGroupValues();
  // The GROUP BY values of the current group's first row.
  std::vector<std::unique_ptr<TCrvVariant>> groupValues_;

  // ---- Grouping in one pass ----
  // Every group's values are numbers, dates or times, whose equal values are equal bytes,
  // and every aggregate comes out the same whatever the order of the group's rows (counts,
  // and integer SUM, MIN and MAX of a column): any row of a group then stands for it.
  struct TAggregateState {
    Int64 Count = 0;
    Int64 Number = 0;  // the sum, the least or the greatest value
    bool HasValue = false;
    bool HasNull = false;
    // MIN and MAX: the value as read (the NULL read first, while there is none).
    std::unique_ptr<TCrvVariant> Value;
  };
  struct TGroup {
    fw::TBookmark Row;  // the group's first row
    std::vector<TAggregateState> States;
  };
  // Where a column of the child's table lies in its record buffer.
  struct TDirectColumn {
    Int32 NullBit = 0;
    Int32 Offset = 0;
    TCrvBaseFieldType Type = bdtUnknown;
  };
  // False where the link's value does not come straight from a number, date or time
  // column of the child's table.
  bool DirectColumn(Int32 linkNo, TDirectColumn& column);
  bool OnePassApplies();
  // False, with nothing changed, when the rows do not allow it after all (a value of
  // another type, too many groups).
  bool GroupInOnePass();
  // The child ordered by the GROUP BY columns, as grouping by runs needs.
  void OrderChildByGroups();
  void ShowGroup(std::size_t index);
  bool onePass_ = false;
  // One group of the whole input showing nothing but COUNT(*) columns: its only row is the
  // input's row count, which needs no row of the input at hand.
  bool CountsRowsOnly() const;
  std::vector<TCrvExprNode*> aggregates_;  // TCrvExprNodeAggregated nodes
  std::unique_ptr<fw::TStringList> childOrderFields_, childOrderDirections_, childOrderCases_;
  std::vector<TGroup> groups_;  // in the order of their values
  std::size_t groupAt_ = 0;
};

// TOP n, m: passes everything through and applies the row range.
class TCrvAOSQLTopRowCount : public TCrvAO {
 public:
  explicit TCrvAOSQLTopRowCount(std::unique_ptr<TCrvAO> child);
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  Int64 InternalGetRecordCount() override;
  void SetRowRange(Int32 firstRow, Int32 maxRows) override;
  void Open(bool isTop, TCrvAO* outerOperator, TCrvCursor* outerCursor) override;
};

// Fields at ";" into fieldList; per field "DESC" when it is among descendingFields, else
// "ASC"; "NO_CASE" when among caseInsensitiveFields, else "CASE".
void IndexSpecToOrderLists(const UnicodeString& fields, const UnicodeString& descendingFields,
                           const UnicodeString& caseInsensitiveFields, fw::TStrings& fieldList,
                           fw::TStrings& directionList, fw::TStrings& caseList);
// The reverse: ';' lists of all fields, of the "DESC" ones and of the "NO_CASE" ones.
void OrderListsToIndexSpec(UnicodeString& fields, UnicodeString& descendingFields, UnicodeString& caseInsensitiveFields,
                           const fw::TStrings& fieldList, const fw::TStrings& directionList,
                           const fw::TStrings& caseList);
// The name of a ';' list that starts at the 1-based position, trimmed; the position moves
// past the semicolon that ends it (past the end of the list after the last name).
void ExtractFieldName(const UnicodeString& list, Int32& position, UnicodeString& name);
// A ';' list split, each name trimmed and upper-cased, empty names skipped.
std::vector<UnicodeString> SplitUpperFieldNames(const UnicodeString& fields);

}  // namespace crv
