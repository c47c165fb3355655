/*
 * Builds the property tables through which data sets, data sources, field definitions and index
 * definitions are streamed by name. DBRegisterStreamClasses fills one table per class with
 * getters, setters and event members, then registers it under that class's descriptor.
 * FieldDefsProp and IndexDefsProp make collection properties for the tables of particular data
 * sets; their items are described by the definition classes registered here, so the registration
 * has to run before such items are streamed.
 */
#include "framework/db/DBStreaming.h"

#include <mutex>

#include "framework/db/DataSet.h"
#include "framework/db/DataSource.h"
#include "framework/db/FieldDefs.h"

namespace fw {

// Each descriptor gives the streamed class name and points to its base descriptor. Registration
// and ItemClass refer to a descriptor by its address, so there is one shared object per class
// instead of copies.
const TPersistentClass kDataSetClass{u"TDataSet", &kComponentClass};
const TPersistentClass kDataSourceClass{u"TDataSource", &kComponentClass};
const TPersistentClass kFieldDefClass{u"TFieldDef", &kPersistentClass};
const TPersistentClass kIndexDefClass{u"TIndexDef", &kPersistentClass};

namespace {

// The list carries no numbers, so a name's place is all that ties it to a TFieldType value. A new
// type must go in at the place of its enumerator, or the names after it shift to the wrong types.
const std::vector<UnicodeString>& FieldTypeNames() {
  static const std::vector<UnicodeString> names{u"ftUnknown",u"ftString",u"ftSmallint",u"ftInteger",u"ftWord",u"ftBoolean",u"ftFloat",u"ftCurrency",u"ftBCD",u"ftDate",u"ftTime",u"ftDateTime",u"ftBytes",u"ftVarBytes",u"ftAutoInc",u"ftBlob",u"ftMemo",u"ftGraphic",u"ftFmtMemo",u"ftParadoxOle",u"ftDBaseOle",u"ftTypedBinary",u"ftCursor",u"ftFixedChar",u"ftWideString",u"ftLargeint",u"ftADT",u"ftArray",u"ftReference",u"ftDataSet",u"ftOraBlob",u"ftOraClob",u"ftVariant",u"ftInterface",u"ftIDispatch",u"ftGuid",u"ftTimeStamp",u"ftFMTBcd",u"ftFixedWideChar",u"ftWideMemo",u"ftOraTimeStamp",u"ftOraInterval",u"ftLongWord",u"ftShortint",u"ftByte",u"ftExtended",u"ftConnection",u"ftParams",u"ftStream"};
  return names;
}

// As with the field types, the order has to follow the enumeration, because Options travels as a
// plain bit mask and nothing else here says which bit a name belongs to.
const std::vector<UnicodeString> kIndexOptionNames{u"ixPrimary",         u"ixUnique",     u"ixDescending",
                                                   u"ixCaseInsensitive", u"ixExpression", u"ixNonMaintained"};

}  // namespace

// The accessor is copied into each lambda, so the returned property does not depend on the
// caller's function object staying alive. The list is looked up from the object at every call,
// which lets one table serve every instance of a class.
TPropInfo FieldDefsProp(const UnicodeString& name, std::function<TFieldDefs*(const TPersistent&)> defs) {
  TPropInfo p;
  p.Name = name;
  p.Kind = TPropKind::pkCollection;
  p.Count = [defs](const TPersistent& o) { return int(defs(o)->Count()); };
  p.Item = [defs](TPersistent& o, int i) -> TPersistent* { return defs(o)->Items(i); };
  p.Clear = [defs](TPersistent& o) { defs(o)->Clear(); };
  // Handing back the new definition lets its own properties be set next, by the table registered
  // for ItemClass.
  p.Add = [defs](TPersistent& o) -> TPersistent* { return defs(o)->AddFieldDef(); };
  p.ItemClass = &kFieldDefClass;
  return p;
}

// Works as FieldDefsProp does, with index definitions as the items.
TPropInfo IndexDefsProp(const UnicodeString& name, std::function<TIndexDefs*(const TPersistent&)> defs) {
  TPropInfo p;
  p.Name = name;
  p.Kind = TPropKind::pkCollection;
  p.Count = [defs](const TPersistent& o) { return int(defs(o)->Count()); };
  p.Item = [defs](TPersistent& o, int i) -> TPersistent* { return defs(o)->Items(i); };
  p.Clear = [defs](TPersistent& o) { defs(o)->Clear(); };
  p.Add = [defs](TPersistent& o) -> TPersistent* { return defs(o)->AddIndexDef(); };
  p.ItemClass = &kIndexDefClass;
  return p;
}

// Several libraries may call this, also from different threads: call_once runs the body a single
// time and makes the other callers wait until it has finished.
void DBRegisterStreamClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    TPropTable<TDataSet> dataSet;
    // Properties with side effects go through their setters. Active is the notable one: while the
    // data set is loading, SetActive only remembers the value, and Loaded opens the data set once
    // the other properties have arrived.
    dataSet
        .Boolean(
            u"Active", [](const TDataSet& d) { return d.Active(); }, [](TDataSet& d, bool v) { d.SetActive(v); },
            false)
        .Field(u"AutoCalcFields", &TDataSet::AutoCalcFields, true)
        .String(
            u"Filter", [](const TDataSet& d) { return d.Filter(); },
            [](TDataSet& d, const UnicodeString& v) { d.SetFilterText(v); })
        .Boolean(
            u"Filtered", [](const TDataSet& d) { return d.Filtered(); }, [](TDataSet& d, bool v) { d.SetFiltered(v); },
            false)
        .Set(
            u"FilterOptions", {u"foCaseInsensitive", u"foNoPartialCompare"},
            [](const TDataSet& d) { return Int64(d.FilterOptions().Bits()); },
            [](TDataSet& d, Int64 v) { d.SetFilterOptions(TFilterOptions::FromBits(UInt64(v))); }, 0);
    // These events share one member type, which is what allows them to stand in one list of pairs.
    // The error events and the filter event have types of their own and are added separately
    // below.
    for (auto [name, member] : {std::pair{u"BeforeOpen", &TDataSet::BeforeOpen}, {u"AfterOpen", &TDataSet::AfterOpen},
                                {u"BeforeClose", &TDataSet::BeforeClose}, {u"AfterClose", &TDataSet::AfterClose},
                                {u"BeforeInsert", &TDataSet::BeforeInsert}, {u"AfterInsert", &TDataSet::AfterInsert},
                                {u"BeforeEdit", &TDataSet::BeforeEdit}, {u"AfterEdit", &TDataSet::AfterEdit},
                                {u"BeforePost", &TDataSet::BeforePost}, {u"AfterPost", &TDataSet::AfterPost},
                                {u"BeforeCancel", &TDataSet::BeforeCancel}, {u"AfterCancel", &TDataSet::AfterCancel},
                                {u"BeforeDelete", &TDataSet::BeforeDelete}, {u"AfterDelete", &TDataSet::AfterDelete},
                                {u"BeforeScroll", &TDataSet::BeforeScroll}, {u"AfterScroll", &TDataSet::AfterScroll},
                                {u"BeforeRefresh", &TDataSet::BeforeRefresh}, {u"AfterRefresh", &TDataSet::AfterRefresh},
                                {u"OnCalcFields", &TDataSet::OnCalcFields}, {u"OnNewRecord", &TDataSet::OnNewRecord}})
      dataSet.Event(name, member);
    // OnFilterRecord has no public member to point at, so it is read and set through accessors;
    // its setter also ends a pending edit when the data set is open.
    dataSet.Event(u"OnDeleteError", &TDataSet::OnDeleteError)
        .Event(u"OnEditError", &TDataSet::OnEditError)
        .EventOf<TFilterRecordEvent>(
            u"OnFilterRecord", [](const TDataSet& d) -> const TFilterRecordEvent& { return d.OnFilterRecord(); },
            [](TDataSet& d, const TFilterRecordEvent& e) { d.SetOnFilterRecord(e); })
        .Event(u"OnPostError", &TDataSet::OnPostError);
    // The table is handed over complete, since it is a local that ends with this function.
    RegisterStreamClassOf<TDataSet>(&kDataSetClass, dataSet);

    TPropTable<TDataSource> source;
    source.Field(u"AutoEdit", &TDataSource::AutoEdit, true)
        .Component(
            u"DataSet", [](const TDataSource& s) -> TComponent* { return s.DataSet(); },
            [](TDataSource& s, TComponent* c) {
              // A null component is a valid value and clears the link. A component of another
              // class is refused with a read error instead of being dropped silently.
              auto* d = dynamic_cast<TDataSet*>(c);
              if (c && !d) throw EReadError(u"Ungültiger Eigenschaftswert");
              s.SetDataSet(d);
            })
        .Boolean(
            u"Enabled", [](const TDataSource& s) { return s.Enabled(); },
            [](TDataSource& s, bool v) { s.SetEnabled(v); }, true)
        .Event(u"OnDataChange", &TDataSource::OnDataChange)
        .Event(u"OnStateChange", &TDataSource::OnStateChange);
    RegisterStreamClassOf<TDataSource>(&kDataSourceClass, source);

    // The definition's values are reached through getters and setters, so a streamed value takes
    // the same path as one set by code. Numbers travel as 64-bit integers and are narrowed to
    // Int32 on the way in.
    TPropTable<TFieldDef> field;
    field
        .String(
            u"Name", [](const TFieldDef& f) { return f.Name(); },
            [](TFieldDef& f, const UnicodeString& v) { f.SetName(v); })
        .Set(
            u"Attributes", {u"faHiddenCol", u"faReadonly", u"faRequired", u"faLink", u"faUnNamed", u"faFixed"},
            [](const TFieldDef& f) { return Int64(f.Attributes().Bits()); },
            [](TFieldDef& f, Int64 v) { f.SetAttributes(TFieldAttributes::FromBits(UInt64(v))); }, 0)
        .Enum<TFieldType>(
            u"DataType", FieldTypeNames(), [](const TFieldDef& f) { return f.DataType(); },
            [](TFieldDef& f, TFieldType v) { f.SetDataType(v); }, ftUnknown)
        .Integer(
            u"Precision", [](const TFieldDef& f) { return Int64(f.Precision()); },
            [](TFieldDef& f, Int64 v) { f.SetPrecision(Int32(v)); }, 0)
        .Integer(
            u"Size", [](const TFieldDef& f) { return Int64(f.Size()); },
            [](TFieldDef& f, Int64 v) { f.SetSize(Int32(v)); }, 0);
    RegisterStreamClassOf<TFieldDef>(&kFieldDefClass, field);

    // Index definitions expose plain members, so most entries bind to the member directly. Only
    // Options needs a pair of functions, to turn the set into its bits and back.
    TPropTable<TIndexDef> index;
    index.Field(u"Name", &TIndexDef::Name)
        .Field(u"CaseInsFields", &TIndexDef::CaseInsFields)
        .Field(u"DescFields", &TIndexDef::DescFields)
        .Field(u"Expression", &TIndexDef::Expression)
        .Field(u"Fields", &TIndexDef::Fields)
        .Set(
            u"Options", kIndexOptionNames, [](const TIndexDef& d) { return Int64(d.Options.Bits()); },
            [](TIndexDef& d, Int64 v) { d.Options = TIndexOptions::FromBits(UInt64(v)); }, 0)
        .Field(u"Source", &TIndexDef::Source);
    RegisterStreamClassOf<TIndexDef>(&kIndexDefClass, index);
  });
}

}  // namespace fw
