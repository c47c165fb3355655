/*
 * Translates column and index definitions between three forms: the editable Adv lists, the
 * framework's TFieldDefs and TIndexDefs, and the engine's own lists with their constraints. The
 * list conversions empty the target first and then fill it in order, so an exception part way
 * leaves it partly filled. NOT NULL, minimum and maximum are attributes of a column in the Adv
 * form but separate constraint objects in the engine form, and they are folded in or out on the
 * way. Index columns travel as separated text, which SplitFieldList takes apart and Join puts
 * together. Two last routines normalize and check Adv columns for table creation.
 */
#include "dbengine/sql/CrvAdvancedDefs.h"

#include <algorithm>

#include "dbengine/core/CrvConstraintManager.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/core/CrvTypes.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"

namespace crv {

namespace {

// The largest declared size whose data size (wide characters and terminator) still fits an
// Int32; larger ones would make the record arithmetic overflow.
constexpr Int32 kMaxSizedFieldSize = 0x3FFFFFFE;

// Names are nearly always plain ASCII, which every ANSI code page (and UTF-8) maps unit for
// unit: such a name is widened directly, sparing every open of a table the code page's
// conversion of each field name.
UnicodeString Wide(const AnsiString& s) {
  // One byte from 0x80 up sends the whole string through the code page, because a character may
  // then take several bytes and the positions in the two strings no longer correspond.
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return fw::os::AnsiToWide(s);
  UnicodeString out(s.size(), u'\0');
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<char16_t>(s[i]);
  return out;
}

bool SameLocaleText(const UnicodeString& a, const UnicodeString& b) { return fw::os::CompareText(a, b, true) == 0; }

// Linear search by SameLocaleText. BuildIndexDef asks it about the index's own fields, so a name
// in a descending or case-insensitive list that is not an index field simply matches nothing and
// raises no error.
bool ListContains(const std::vector<UnicodeString>& list, const UnicodeString& name) {
  return std::any_of(list.begin(), list.end(), [&](const UnicodeString& item) { return SameLocaleText(item, name); });
}

// The counterpart of SplitFieldList: a separator goes between items and not after the last, and no
// items give an empty text.
UnicodeString Join(const std::vector<UnicodeString>& items) {
  UnicodeString text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += u';';
    text += items[i];
  }
  return text;
}

// The digits and a minus sign are plain ASCII, so copying the chars one by one into wide units is
// exact.
UnicodeString DecimalText(Int32 value) {
  const std::string digits = std::to_string(value);
  return UnicodeString(digits.begin(), digits.end());
}

// A sized column: a negative size, or one whose data size would not fit an Int32, can
// describe no record.
void CheckSizeFits(TCrvAdvancedFieldType type, Int32 size, const UnicodeString& tableName,
                   const UnicodeString& fieldName) {
  // GUID columns are tested by name so that their size is checked together with those of the sized
  // types; for other types the size is ignored.
  if (!IsSizedAdvancedFieldType(type) && type != adtGuid) return;
  // At the limit, 0x3FFFFFFE characters plus a terminator take 0x3FFFFFFF * 2 = 0x7FFFFFFE bytes,
  // just within an Int32. One character more would need 0x80000000. Zero passes here;
  // CheckAdvFieldDefs is the stricter test for string and bytes columns.
  if (size < 0 || size > kMaxSizedFieldSize)
    throw ECrvException(30453, u"Cannot create table '%s' with field: %s %s(%d)",
                        {tableName, fieldName, BaseFieldTypeName(AdvancedToBaseFieldType(type)), size});
}

// The text of a value as a test for emptiness; a value without text form counts as not
// empty.
bool HasEmptyText(const TCrvVariant& value) {
  // Only framework exceptions are taken to mean that there is no text form; other exceptions pass
  // through to the caller.
  try {
    return value.GetAsWideString().empty();
  } catch (const fw::Exception&) {
    return false;
  }
}

// Shared body of both BuildEngineIndexDef overloads; hasField hides which kind of field list the
// names are looked up in. The checks run while def is being filled, so after an exception def
// holds a mixture of new and earlier values and must not be used.
template <class TFields>
void BuildIndexDef(TCrvIndexDef& def, const UnicodeString& name, const UnicodeString& fields,
                   fw::TIndexOptions options, bool temporary, const UnicodeString& descFields,
                   const UnicodeString& caseInsFields, const UnicodeString& maxIndexedSizes, const TFields& hasField) {
  if (name.empty()) throw ECrvException(20048, u"Invalid index name '%s'", {UnicodeString()});
  // Catches only empty or blank text. A text such as ";" gets past it and splits into one empty
  // name, which is then left to hasField.
  if (fw::Trim(fields).empty()) throw ECrvException(20049, u"Cannot find index field '%s'", {UnicodeString()});
  def.Name = ShortNameFromWide(name);
  def.RootPage = -1;
  def.Unique = options.Contains(fw::TIndexOption::ixUnique);
  def.Primary = options.Contains(fw::TIndexOption::ixPrimary);
  def.Temporary = temporary;
  // Descending and case-insensitive columns are matched by name, sizes by position. With fields
  // "A;B;C", descFields "B" and maxIndexedSizes "10;;30", A gets size 10, B is descending with the
  // default size, and C gets size 30.
  const std::vector<UnicodeString> names = SplitFieldList(fields);
  const std::vector<UnicodeString> desc = SplitFieldList(descFields);
  const std::vector<UnicodeString> caseIns = SplitFieldList(caseInsFields);
  const std::vector<UnicodeString> sizes = SplitFieldList(maxIndexedSizes);
  // The option covers the whole index only when no list is given. With ixDescending set and
  // descFields "B", only B is descending; the case-insensitive option follows the same rule.
  const bool allDescending = options.Contains(fw::TIndexOption::ixDescending) && fw::Trim(descFields).empty();
  const bool allCaseInsensitive =
      options.Contains(fw::TIndexOption::ixCaseInsensitive) && fw::Trim(caseInsFields).empty();
  // The column count is set before the loop because the loop fills the columns in place through
  // GetColumn.
  def.SetColumnCount(static_cast<Int32>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!hasField(names[i])) throw ECrvException(20050, u"Cannot find index field '%s'", {names[i]});
    TCrvIndexColumn& column = *def.GetColumn(static_cast<Int32>(i));
    column.FieldName = names[i];
    column.Descending = allDescending || ListContains(desc, names[i]);
    column.CaseInsensitive = allCaseInsensitive || ListContains(caseIns, names[i]);
    // A missing or empty entry gives the default size, and entries beyond the last field are never
    // read.
    column.MaxIndexedSize =
        i < sizes.size() && !sizes[i].empty() ? fw::StrToInt(sizes[i]) : kCrvDefaultMaxIndexedSize;
    // The stored form refuses a negative size: such an index would make its table unreadable.
    if (column.MaxIndexedSize < 0)
      throw ECrvException(20059, u"Invalid index definition '%s' - column %d, maximum indexed size = %d",
                          {name, static_cast<Int32>(i), column.MaxIndexedSize});
  }
}

}  // namespace

// ---- Advanced field definitions -------------------------------------------------------------

void TCrvAdvFieldDef::Assign(const TCrvAdvFieldDef& source) {
  if (&source == this) return;
  Name = source.Name;
  FieldNo = source.FieldNo;
  DataType = source.DataType;
  Required = source.Required;
  Size = source.Size;
  DefaultValue.Assign(source.DefaultValue, true);
  MinValue.Assign(source.MinValue, true);
  MaxValue.Assign(source.MaxValue, true);
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
  BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  BlobCompressionMode = source.BlobCompressionMode;
  BlobBlockSize = source.BlobBlockSize;
}

TCrvAdvFieldDefs::TCrvAdvFieldDefs() = default;
TCrvAdvFieldDefs::~TCrvAdvFieldDefs() = default;

// Appends without looking for an equal name, so duplicates are possible and Find then returns the
// first. Attributes that are not parameters keep the values of a new definition. The list owns the
// result.
TCrvAdvFieldDef* TCrvAdvFieldDefs::Add(const UnicodeString& name, Byte dataType, Int32 size, bool required,
                                       Byte blobCompressionAlgorithm, Byte blobCompressionMode) {
  TCrvAdvFieldDef* def = AddNew();
  def->Name = name;
  def->DataType = dataType;
  def->Size = size;
  def->Required = required;
  def->BlobCompressionAlgorithm = blobCompressionAlgorithm;
  def->BlobCompressionMode = blobCompressionMode;
  return def;
}

// Definitions are held by unique_ptr, so a returned pointer stays valid while the list grows. It
// dies when the entry is deleted or the list is cleared, reassigned or destroyed.
TCrvAdvFieldDef* TCrvAdvFieldDefs::AddNew() {
  items_.push_back(std::make_unique<TCrvAdvFieldDef>());
  return items_.back().get();
}

// Both names pass through the ANSI code page before they are compared, so characters that page
// cannot hold do not tell two names apart here. Find compares the wide names instead, and the two
// may therefore disagree on such names. Only the first match is removed.
void TCrvAdvFieldDefs::Delete(const UnicodeString& name) {
  const AnsiString wanted = fw::os::WideToAnsi(name);
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (SameLocaleText(Wide(fw::os::WideToAnsi((*it)->Name)), Wide(wanted))) {
      items_.erase(it);
      return;
    }
  }
  // An unknown name is an error here, whereas Find answers it with null.
  throw ECrvException(30349, u"Field '%s' not found", {name});
}

// Upper-cases both sides and returns the first match, or null. The pointer still belongs to the
// list.
TCrvAdvFieldDef* TCrvAdvFieldDefs::Find(const UnicodeString& name) const {
  const UnicodeString wanted = fw::os::UpperCase(name);
  for (const auto& def : items_) {
    if (fw::os::UpperCase(def->Name) == wanted) return def.get();
  }
  return nullptr;
}

void TCrvAdvFieldDefs::Clear() { items_.clear(); }

void TCrvAdvFieldDefs::Assign(const TCrvAdvFieldDefs& source) {
  // Without this test, assigning a list to itself would clear the source before anything was
  // copied. The loop makes new definitions, so the two lists share none.
  if (&source == this) return;
  Clear();
  for (const auto& def : source.items_) AddNew()->Assign(*def);
}

// ---- Advanced index definitions -------------------------------------------------------------

void TCrvAdvIndexDef::Assign(const TCrvAdvIndexDef& source) {
  Name = source.Name;
  CaseInsFields = source.CaseInsFields;
  DescFields = source.DescFields;
  Fields = source.Fields;
  Options = source.Options;
  Temporary = source.Temporary;
  MaxIndexedSizes = source.MaxIndexedSizes;
}

TCrvAdvIndexDefs::TCrvAdvIndexDefs(fw::TDataSet* dataSet) : dataSet_(dataSet) {}
TCrvAdvIndexDefs::~TCrvAdvIndexDefs() = default;

TCrvAdvIndexDef* TCrvAdvIndexDefs::Add(const UnicodeString& name, const UnicodeString& fields,
                                       fw::TIndexOptions options, bool temporary, const UnicodeString& descFields,
                                       const UnicodeString& caseInsFields, const UnicodeString& maxIndexedSizes) {
  TCrvAdvIndexDef* def = AddNew();
  def->Name = name;
  def->Fields = fields;
  def->Options = options;
  def->Temporary = temporary;
  def->DescFields = descFields;
  def->CaseInsFields = caseInsFields;
  def->MaxIndexedSizes = maxIndexedSizes;
  return def;
}

// The list keeps ownership; the pointer survives further additions but not Clear or AssignFiltered
// on this list.
TCrvAdvIndexDef* TCrvAdvIndexDefs::AddNew() {
  items_.push_back(std::make_unique<TCrvAdvIndexDef>());
  return items_.back().get();
}

void TCrvAdvIndexDefs::Clear() { items_.clear(); }

void TCrvAdvIndexDefs::AssignFiltered(const TCrvAdvIndexDefs& source, bool skipTemporary) {
  if (&source == this) {
    if (!skipTemporary) return;
    // Filtering a list into itself: work from a copy.
    TCrvAdvIndexDefs copy;
    // Neither inner call enters this branch again: the first fills a separate list, and the second
    // reads from that list. The pair thus ends after one level, and the copy outlives the refill.
    copy.AssignFiltered(source, false);
    AssignFiltered(copy, true);
    return;
  }
  Clear();
  for (const auto& def : source.items_) {
    // An index counts as temporary by its flag or by its name in any letter case: "MyTemporaryIdx"
    // is left out even when the flag is false.
    if (skipTemporary &&
        (def->Temporary || fw::os::UpperCase(def->Name).find(u"TEMPORARY") != UnicodeString::npos))
      continue;
    AddNew()->Assign(*def);
  }
}

// ---- Field lists ---------------------------------------------------------------------------

std::vector<UnicodeString> SplitFieldList(const UnicodeString& text) {
  // Empty entries keep their place (a list of sizes may leave one out); a separator at the
  // end starts no entry.
  std::vector<UnicodeString> items;
  // Both ';' and ',' separate. "A; B,,C;" gives "A", "B", "" and "C": the space is trimmed, the
  // doubled separator leaves an empty entry, and after the last ';' start equals the text's
  // length, which ends the loop. Empty text gives no entries.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != u';' && text[end] != u',') ++end;
    items.push_back(fw::Trim(std::u16string_view(text).substr(start, end - start)));
    start = end + 1;
  }
  return items;
}

// ---- Field definition conversions -----------------------------------------------------------

void FrameworkToEngineFieldDefs(const fw::TFieldDefs& source, TCrvFieldDefs& dest) {
  dest.Clear();
  for (Int32 i = 0; i < source.Count(); ++i) {
    const fw::TFieldDef& def = *source.Items(i);
    const TCrvAdvancedFieldType type = FieldTypeToAdvancedFieldType(def.DataType());
    // Runs before the field is added, so a refused column leaves no half-made entry. The table
    // name is not known at this point, so the error text shows it empty.
    CheckSizeFits(type, def.Size(), UnicodeString(), def.Name());
    TCrvFieldDef* field = dest.Add();
    field->Name = ShortNameFromWide(def.Name());
    field->SetDataType(type, def.Size());
  }
}

// Only name, type, size and the required flag cross over. Default, bounds, auto-increment and blob
// settings have no place in this call and are dropped.
void AdvToFrameworkFieldDefs(const TCrvAdvFieldDefs& source, fw::TFieldDefs& dest) {
  dest.Clear();
  for (Int32 i = 0; i < source.Count(); ++i) {
    const TCrvAdvFieldDef& def = *source.Items(i);
    dest.Add(def.Name, AdvancedFieldTypeToFieldType(static_cast<TCrvAdvancedFieldType>(def.DataType)), def.Size,
             def.Required);
  }
}

// Carries the same four attributes the other way; everything else keeps what a new Adv definition
// starts with, so converting there and back does not restore a full definition.
void FrameworkToAdvFieldDefs(const fw::TFieldDefs& source, TCrvAdvFieldDefs& dest) {
  dest.Clear();
  for (Int32 i = 0; i < source.Count(); ++i) {
    const fw::TFieldDef& def = *source.Items(i);
    dest.Add(def.Name(), FieldTypeToAdvancedFieldType(def.DataType()), def.Size(), def.Required());
  }
}

// Fills two lists from one. Constraints come out column by column, NOT NULL before the check,
// followed by those of the indexes. With noFieldConstraints the column constraints are left out,
// but the index constraints are still added. engineIndexDefs must therefore already be built when
// this is called.
void AdvToEngineFieldDefs(const TCrvAdvFieldDefs& source, const TCrvIndexDefs& engineIndexDefs,
                          TCrvFieldDefs& fieldDefs, TCrvConstraintDefs& constraintDefs, bool noFieldConstraints) {
  fieldDefs.Clear();
  constraintDefs.Clear();
  for (Int32 i = 0; i < source.Count(); ++i) {
    const TCrvAdvFieldDef& def = *source.Items(i);
    const auto type = static_cast<TCrvAdvancedFieldType>(def.DataType);
    CheckSizeFits(type, def.Size, UnicodeString(), def.Name);
    TCrvFieldDef* field = fieldDefs.Add();
    field->Name = ShortNameFromWide(def.Name);
    field->SetDataType(type, def.Size);
    field->BlobCompressionAlgorithm = def.BlobCompressionAlgorithm;
    field->BlobCompressionMode = def.BlobCompressionMode;
    // Zero or a negative block size means that none was chosen, and the default takes its place.
    field->BlobBlockSize = def.BlobBlockSize > 0 ? def.BlobBlockSize : kCrvDefaultBlobBlockSize;
    field->AutoincIncrement = def.AutoincIncrement;
    field->AutoincInitialValue = def.AutoincInitialValue;
    field->AutoincMinValue = def.AutoincMinValue;
    field->AutoincMaxValue = def.AutoincMaxValue;
    field->AutoincCycled = def.AutoincCycled;
    field->DefaultValue.Assign(def.DefaultValue, true);
    // Has to follow the assignment of DefaultValue, so that it works on the new default and not
    // the previous one.
    field->RebuildDefaultExpression();
    if (noFieldConstraints) continue;
    if (def.Required) {
      TCrvConstraintDefNotNull* notNull = constraintDefs.AddNotNull();
      // The constraint is tied to its column by the engine field's shortened name, not by the Adv
      // name, so that both sides spell it alike. TargetID is not set here.
      notNull->TargetName = field->Name;
    }
    // One check holds both bounds, and a bound that was not given stays null in it: a minimum of 1
    // with no maximum still makes a single constraint.
    if (!def.MinValue.IsNull() || !def.MaxValue.IsNull()) {
      TCrvConstraintDefCheck* check = constraintDefs.AddCheck();
      check->TargetName = field->Name;
      check->MinValue.Assign(def.MinValue, true);
      check->MaxValue.Assign(def.MaxValue, true);
    }
  }
  for (Int32 i = 0; i < engineIndexDefs.GetCount(); ++i) AddIndexConstraint(*engineIndexDefs.GetItem(i), constraintDefs);
}

// Works in two passes: first one Adv definition for each shown field, at the same position, then
// the constraints laid over them. fieldDefs is what the cursor shows, while tableFieldDefs serves
// only to prove that a constraint's column exists.
void EngineToAdvFieldDefs(const TCrvFieldDefs& fieldDefs, const TCrvFieldDefs& tableFieldDefs,
                          const TCrvConstraintDefs& constraintDefs, TCrvAdvFieldDefs& dest,
                          const fw::TFieldDefs* names) {
  dest.Clear();
  const Int32 count = fieldDefs.GetCount();
  // The names are paired with the fields by position, so a list of another length is ignored as a
  // whole and the engine names are used.
  if (names && names->Count() != count) names = nullptr;
  dest.Reserve(count);
  for (Int32 i = 0; i < count; ++i) {
    const TCrvFieldDef& field = *fieldDefs.GetItem(i);
    TCrvAdvFieldDef* def = dest.AddNew();
    def->Name = names ? names->Items(i)->Name() : Wide(field.Name);
    def->FieldNo = field.ObjectID;
    def->DataType = field.AdvancedFieldType;
    // A GUID's size is reported as 0; NormalizeAdvFieldDefs puts kCrvGuidSize back before a table
    // is created from these definitions.
    def->Size = field.AdvancedFieldType == adtGuid ? 0 : field.Size;
    def->AutoincIncrement = field.AutoincIncrement;
    def->AutoincInitialValue = field.AutoincInitialValue;
    def->AutoincMinValue = field.AutoincMinValue;
    def->AutoincMaxValue = field.AutoincMaxValue;
    def->AutoincCycled = field.AutoincCycled;
    // Algorithms outside 1 to 3 are reported as 0. CheckAdvFieldDefs does not look at the mode
    // when the algorithm is 0, so the mode copied below does no harm in that case.
    def->BlobCompressionAlgorithm =
        field.BlobCompressionAlgorithm >= 1 && field.BlobCompressionAlgorithm <= 3 ? field.BlobCompressionAlgorithm : 0;
    def->BlobCompressionMode = field.BlobCompressionMode;
    def->BlobBlockSize = field.BlobBlockSize;
    def->DefaultValue.Assign(field.DefaultValue, true);
  }
  for (Int32 i = 0; i < constraintDefs.GetCount(); ++i) {
    const TCrvConstraintDef& constraint = *constraintDefs.GetItem(i);
    switch (constraint.ConstraintType) {
      // Keys are carried by the index definitions, so they leave the column definitions unchanged.
      case ctPrimaryKey:
      case ctUnique:
        break;
      case ctNotNull:
      case ctCheck: {
        const bool notNull = constraint.ConstraintType == ctNotNull;
        // The static casts rely on ConstraintType agreeing with the object's real class; a new
        // constraint kind needs its own case here.
        const Int32 id = notNull ? static_cast<const TCrvConstraintDefNotNull&>(constraint).TargetID
                                 : static_cast<const TCrvConstraintDefCheck&>(constraint).TargetID;
        // A constraint must name a column of the table; whether the cursor shows that column
        // is another matter.
        if (tableFieldDefs.IndexOfObjectID(id) < 0)
          throw ECrvException(notNull ? 30032 : 30031, u"Field #%d not found", {id});
        // The shown fields are copies of table fields carrying their object ids, in the
        // cursor's order: a projection may leave the column out (its constraint then describes
        // nothing shown), move it, or show it more than once under other names.
        for (Int32 position = 0; position < fieldDefs.GetCount(); ++position) {
          // The search goes on after a match. With shown object ids 3, 1, 3, a constraint on
          // column 3 marks positions 0 and 2. The first pass made one dest entry per shown field,
          // so the position is valid in both lists.
          if (fieldDefs.GetItem(position)->ObjectID != id) continue;
          TCrvAdvFieldDef& def = *dest.Items(position);
          if (notNull) {
            def.Required = true;
          } else {
            const auto& check = static_cast<const TCrvConstraintDefCheck&>(constraint);
            // A later check on the same column replaces both bounds set by an earlier one; the
            // ranges are not combined.
            def.MinValue.Assign(check.MinValue, true);
            def.MaxValue.Assign(check.MaxValue, true);
          }
        }
        break;
      }
      default:
        throw ECrvException(30039, u"Not implemented yet");
    }
  }
}

namespace {

// Whether wide is s widened.
bool SameAsWide(const UnicodeString& wide, const AnsiString& s) {
  // Different lengths do not settle the matter: in UTF-8 one accented letter takes two bytes but a
  // single wide unit. Only the full conversion can answer then.
  if (wide.size() != s.size()) return Wide(s) == wide;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return Wide(s) == wide;
    // Everything before this position was ASCII and matched unit for unit, so a difference here is
    // final whatever bytes follow.
    if (wide[i] != static_cast<char16_t>(c)) return false;
  }
  return true;
}

// Lists up to this long are compared with what a refill would make before they are refilled;
// a longer one is refilled at once.
constexpr Int32 kComparedFieldDefs = 16;

// Whether dest holds just the definitions EngineToFrameworkFieldDefs makes of fieldDefs with
// the required positions given: the same names (unique and not empty, as adding them checks),
// types, sizes and numbers, no precision, no other attribute.
bool HoldsFrameworkFieldDefs(const fw::TFieldDefs& dest, const TCrvFieldDefs& fieldDefs,
                             const std::vector<bool>& required) {
  const Int32 count = fieldDefs.GetCount();
  // The name check below compares every pair, which for 16 fields is at most 16 * 15 / 2 = 120
  // comparisons; the limit keeps that cost small.
  if (dest.Count() != count || count > kComparedFieldDefs) return false;
  for (Int32 i = 0; i < count; ++i) {
    const TCrvFieldDef& field = *fieldDefs.GetItem(i);
    const fw::TFieldDef& def = *dest.Items(i);
    const bool sized = IsSizedAdvancedFieldType(field.AdvancedFieldType);
    fw::TFieldAttributes attributes;
    if (required[static_cast<std::size_t>(i)]) attributes.Include(fw::TFieldAttribute::faRequired);
    // Field numbers count from 1, so position 0 must hold number 1. The size of an unsized type
    // must be 0, just as a refill would write it.
    if (def.Name().empty() || def.FieldNo() != i + 1 || def.Size() != (sized ? field.Size : 0) ||
        def.Precision() != 0 || def.InternalCalcField || def.Attributes() != attributes ||
        def.DataType() != AdvancedFieldTypeToFieldType(field.AdvancedFieldType) || !SameAsWide(def.Name(), field.Name))
      return false;
    // Equal names make the answer false, so that the refill runs and its own name check deals with
    // them.
    for (Int32 j = 0; j < i; ++j)
      if (fw::SameText(dest.Items(j)->Name(), def.Name())) return false;
  }
  return true;
}

}  // namespace

// Works out the required positions first, since both the comparison with the present list and the
// refill depend on them. Only when the comparison fails is dest cleared and rebuilt, so pointers
// into dest may or may not survive a call.
void EngineToFrameworkFieldDefs(const TCrvFieldDefs& fieldDefs, const TCrvConstraintDefs& constraintDefs,
                                fw::TFieldDefs& dest) {
  const Int32 count = fieldDefs.GetCount();
  // The positions a NOT NULL constraint makes required (an auto-increment column is not).
  std::vector<bool> required(static_cast<std::size_t>(count), false);
  for (Int32 i = 0; i < constraintDefs.GetCount(); ++i) {
    // Only NOT NULL matters here: the type check spares the cast for keys and checks.
    const TCrvConstraintDef* constraint = constraintDefs.GetItem(i);
    if (constraint->ConstraintType != ctNotNull) continue;
    const auto* notNull = dynamic_cast<const TCrvConstraintDefNotNull*>(constraint);
    if (!notNull) continue;
    // Every field shown from the constrained column (a cursor may show one twice); by name
    // only when none carries its object id.
    std::vector<Int32> positions;
    for (Int32 position = 0; position < count; ++position)
      if (fieldDefs.GetItem(position)->ObjectID == notNull->TargetID) positions.push_back(position);
    // The lookup by name may find nothing; the range test in the loop below drops such a position,
    // and the constraint then has no effect.
    if (positions.empty()) positions.push_back(fieldDefs.IndexOfName(Wide(notNull->TargetName)));
    for (const Int32 position : positions) {
      if (position < 0 || position >= count) continue;
      if (AdvancedFieldTypeToFieldType(fieldDefs.GetItem(position)->AdvancedFieldType) != fw::ftAutoInc)
        required[static_cast<std::size_t>(position)] = true;
    }
  }
  // A data set opened again over the same columns finds its list as it left it: kept, with
  // the notice a refill gives.
  if (HoldsFrameworkFieldDefs(dest, fieldDefs, required)) {
    dest.NoteRefilled();
    return;
  }
  dest.Clear();
  dest.Reserve(count);
  for (Int32 i = 0; i < count; ++i) {
    const TCrvFieldDef& field = *fieldDefs.GetItem(i);
    const bool sized = IsSizedAdvancedFieldType(field.AdvancedFieldType);
    // HoldsFrameworkFieldDefs repeats these rules for name, type and size. A change to what is
    // added here must be made there too, or an outdated list would be kept as current.
    dest.Add(Wide(field.Name), AdvancedFieldTypeToFieldType(field.AdvancedFieldType), sized ? field.Size : 0, false);
  }
  for (Int32 i = 0; i < count; ++i)
    if (required[static_cast<std::size_t>(i)]) dest.Items(i)->SetRequired(true);
}

// ---- Index definition conversions -----------------------------------------------------------

void AdvToFrameworkIndexDefs(const TCrvAdvIndexDefs& source, fw::TIndexDefs& dest) {
  dest.Clear();
  for (Int32 i = 0; i < source.Count(); ++i) {
    const TCrvAdvIndexDef& def = *source.Items(i);
    fw::TIndexDef* index = dest.Add(def.Name, def.Fields, def.Options);
    index->DescFields = def.DescFields;
    index->CaseInsFields = def.CaseInsFields;
    // Most indexes have neither list: nothing to compare (an empty list never equals the
    // fields, which are compared only when there are some).
    if (def.DescFields.empty() && def.CaseInsFields.empty()) continue;
    // The option is added when the list repeats the field text, ignoring letter case and outer
    // blanks. Fields "A;B" match "a;b" but not "B;A" or "A; B", because the texts are compared
    // whole and not name by name.
    const UnicodeString fields = fw::Trim(fw::os::UpperCase(def.Fields));
    if (!fields.empty() && fields == fw::Trim(fw::os::UpperCase(def.DescFields)))
      index->Options.Include(fw::TIndexOption::ixDescending);
    if (!fields.empty() && fields == fw::Trim(fw::os::UpperCase(def.CaseInsFields)))
      index->Options.Include(fw::TIndexOption::ixCaseInsensitive);
  }
}

void FrameworkToAdvIndexDefs(const fw::TIndexDefs& source, TCrvAdvIndexDefs& dest) {
  dest.Clear();
  for (Int32 i = 0; i < source.Count(); ++i) {
    const fw::TIndexDef& def = *source.Items(i);
    // The framework form brings no temporary flag or sizes here, so each index arrives as not
    // temporary.
    dest.Add(def.Name, def.Fields, def.Options, false, def.DescFields, def.CaseInsFields);
  }
}

void BuildEngineIndexDef(TCrvIndexDef& def, const UnicodeString& name, const UnicodeString& fields,
                         fw::TIndexOptions options, bool temporary, const UnicodeString& descFields,
                         const UnicodeString& caseInsFields, const UnicodeString& maxIndexedSizes,
                         const fw::TFieldDefs& fieldDefs) {
  BuildIndexDef(def, name, fields, options, temporary, descFields, caseInsFields, maxIndexedSizes,
                [&](const UnicodeString& field) { return fieldDefs.IndexOf(field) >= 0; });
}

void BuildEngineIndexDef(TCrvIndexDef& def, const UnicodeString& name, const UnicodeString& fields,
                         fw::TIndexOptions options, bool temporary, const UnicodeString& descFields,
                         const UnicodeString& caseInsFields, const UnicodeString& maxIndexedSizes,
                         const TCrvFieldDefs& fieldDefs) {
  BuildIndexDef(def, name, fields, options, temporary, descFields, caseInsFields, maxIndexedSizes,
                [&](const UnicodeString& field) { return fieldDefs.IndexOfName(field) >= 0; });
}

void AdvToEngineIndexDefs(const TCrvAdvIndexDefs& source, TCrvIndexDefs& dest, const fw::TFieldDefs& fieldDefs) {
  dest.Clear();
  for (Int32 i = 0; i < source.Count(); ++i) {
    const TCrvAdvIndexDef& def = *source.Items(i);
    // The engine entry is added before it is built, so a refused index leaves an unfinished entry
    // at the end of dest.
    BuildEngineIndexDef(*dest.Add(), def.Name, def.Fields, def.Options, def.Temporary, def.DescFields,
                        def.CaseInsFields, def.MaxIndexedSizes, fieldDefs);
  }
}

void AdvToEngineIndexDefs(const TCrvAdvIndexDefs& source, TCrvIndexDefs& dest, const TCrvFieldDefs& fieldDefs) {
  dest.Clear();
  for (Int32 i = 0; i < source.Count(); ++i) {
    const TCrvAdvIndexDef& def = *source.Items(i);
    BuildEngineIndexDef(*dest.Add(), def.Name, def.Fields, def.Options, def.Temporary, def.DescFields,
                        def.CaseInsFields, def.MaxIndexedSizes, fieldDefs);
  }
}

// Turns columns back into parallel lists. Columns A (descending, size 20) and B (size 30) give
// Fields "A;B", DescFields "A" and MaxIndexedSizes "20;30". Sizes are written for every column,
// defaults included, so that the positions line up when BuildIndexDef reads them.
void EngineToAdvIndexDef(const TCrvIndexDef& source, TCrvAdvIndexDef& dest) {
  std::vector<UnicodeString> names, desc, caseIns, sizes;
  for (Int32 i = 0; i < source.GetColumnCount(); ++i) {
    const TCrvIndexColumn& column = *source.GetColumn(i);
    names.push_back(column.FieldName);
    if (column.Descending) desc.push_back(column.FieldName);
    if (column.CaseInsensitive) caseIns.push_back(column.FieldName);
    sizes.push_back(DecimalText(column.MaxIndexedSize));
  }
  dest.Fields = Join(names);
  dest.DescFields = Join(desc);
  dest.CaseInsFields = Join(caseIns);
  dest.MaxIndexedSizes = Join(sizes);
  // Options start empty because dest may have been used before. Direction and case stay in the
  // lists alone, even when they cover every column, and BuildIndexDef reads them from there.
  dest.Options = {};
  if (source.Unique) dest.Options.Include(fw::TIndexOption::ixUnique);
  if (source.Primary) dest.Options.Include(fw::TIndexOption::ixPrimary);
  dest.Temporary = source.Temporary;
  dest.Name = Wide(source.Name);
}

void EngineToAdvIndexDefs(const TCrvIndexDefs& source, TCrvAdvIndexDefs& dest) {
  dest.Clear();
  for (Int32 i = 0; i < source.GetCount(); ++i) EngineToAdvIndexDef(*source.GetItem(i), *dest.AddNew());
}

// Gives a key index its matching constraint; other indexes add nothing. An index that is both
// primary and unique gets only the primary key. The name is made of the kind and the columns: a
// primary index on A and B becomes "C_PK$A$B", which is shortened once at the end.
void AddIndexConstraint(const TCrvIndexDef& indexDef, TCrvConstraintDefs& constraintDefs) {
  if (!indexDef.Primary && !indexDef.Unique) return;
  TCrvConstraintDefUnique* constraint =
      indexDef.Primary ? constraintDefs.AddPrimaryKey() : constraintDefs.AddUnique();
  AnsiString name = indexDef.Primary ? "C_PK" : "C_Unique";
  for (Int32 i = 0; i < indexDef.GetColumnCount(); ++i) {
    const AnsiString column = fw::os::WideToAnsi(indexDef.GetColumn(i)->FieldName);
    name += "$" + column;
    constraint->Columns.push_back({ShortName(column), -1});
  }
  constraint->Name = ShortName(name);
  constraint->TargetName = indexDef.Name;
  // Name and id are copied as they stand now, so an id given to the index definition later does
  // not reach this constraint.
  constraint->TargetID = indexDef.ObjectID;
}

// ---- Before a table is created --------------------------------------------------------------

void NormalizeAdvFieldDefs(TCrvAdvFieldDefs& defs) {
  for (Int32 i = 0; i < defs.Count(); ++i) {
    TCrvAdvFieldDef& def = *defs.Items(i);
    const auto type = static_cast<TCrvAdvancedFieldType>(def.DataType);
    const TCrvBaseFieldType storage = AdvancedToBaseFieldType(type);
    if (!def.DefaultValue.IsNull()) {
      if (HasEmptyText(def.DefaultValue)) {
        // An empty default becomes a null of the storage type. Casting the empty text instead
        // would ask for a number or date that is not there.
        def.DefaultValue.Clear(storage);
      } else {
        bool expression = false;
        try {
          const auto& services = ExpressionServices();
          // The service may be unset, in which case the default is treated as a plain value. An
          // expression has to keep its text, since it yields a value of the column's type only
          // when evaluated; a plain text "42" on an integer column is cast to the number.
          expression = services.IsDefaultValueExpression && services.IsDefaultValueExpression(def.DefaultValue);
        } catch (const fw::Exception&) {
          expression = false;  // the cast below decides
        }
        if (!expression) def.DefaultValue.CastTo(storage);
      }
    }
    // Bounds are never taken for expressions. A null bound goes to the else branch too, so CastTo
    // has to cope with null. A failing cast is not caught here and ends the whole routine, leaving
    // earlier columns already normalized.
    for (TCrvVariant* bound : {&def.MinValue, &def.MaxValue}) {
      if (!bound->IsNull() && HasEmptyText(*bound)) {
        bound->Clear(storage);
      } else {
        bound->CastTo(storage);
      }
    }
    if (def.Size != 0 && !IsStringAdvancedFieldType(type) && !IsBytesAdvancedFieldType(type)) def.Size = 0;
    // Must stay after the reset above, which would otherwise clear the GUID size for a type that
    // is neither string nor bytes.
    if (type == adtGuid) def.Size = kCrvGuidSize;
  }
}

// Changes nothing and stops at the first column that breaks a rule.
void CheckAdvFieldDefs(const TCrvAdvFieldDefs& defs, const UnicodeString& tableName) {
  for (Int32 i = 0; i < defs.Count(); ++i) {
    const TCrvAdvFieldDef& def = *defs.Items(i);
    const auto type = static_cast<TCrvAdvancedFieldType>(def.DataType);
    if (def.Name.empty())
      throw ECrvException(30499, u"Missing field name. FieldNo=%d, table '%s'", {i, tableName});
    if (IsStringAdvancedFieldType(type) || IsBytesAdvancedFieldType(type)) {
      // Unlike CheckSizeFits, this also refuses zero: a string or bytes column needs room for at
      // least one unit.
      if (def.Size <= 0 || def.Size > kMaxSizedFieldSize)
        throw ECrvException(30453, u"Cannot create table '%s' with field: %s %s(%d)",
                            {tableName, def.Name, BaseFieldTypeName(AdvancedToBaseFieldType(type)), def.Size});
    }
    // The mode matters only for blob columns with an algorithm chosen; with algorithm 0 any mode
    // is accepted.
    if (IsBlobAdvancedFieldType(type) && def.BlobCompressionAlgorithm != 0 &&
        (def.BlobCompressionMode == 0 || def.BlobCompressionMode > 9))
      throw ECrvException(20257,
                          u"Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. Cannot create "
                          u"table '%s'",
                          {def.Name, tableName});
  }
}

}  // namespace crv
