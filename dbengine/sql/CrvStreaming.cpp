/*
 * Describes the session, database, data set, table and query components, and the table's export
 * options, to the form streaming framework. For each class a property table is filled with names,
 * accessors, streaming defaults and events, and is then registered under a class record that names
 * its parent. Property reads and writes of a form go through the component's own getters and
 * setters, or straight to a public member where there is no accessor. CrvRegisterStreamClasses
 * runs the registrations once per process, after those of the framework's data set classes.
 */
#include "dbengine/sql/CrvStreaming.h"

#include <mutex>

#include "dbengine/sql/CrvDatabase.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvQuery.h"
#include "dbengine/sql/CrvSessions.h"
#include "dbengine/sql/CrvTable.h"
#include "framework/db/DBStreaming.h"
#include "framework/db/DataSource.h"
#include "framework/db/FieldDefs.h"

namespace crv {

// Each record points at its parent's record, and the chain repeats the C++ inheritance: table and
// query lead to the data set, and the data set to the framework's one. Just the address of a
// parent is taken here, so the order in which these constants are initialised does not matter.
const fw::TPersistentClass kCrvSessionClass{u"TCrvSession", &fw::kComponentClass};
const fw::TPersistentClass kCrvDatabaseClass{u"TCrvDatabase", &fw::kComponentClass};
const fw::TPersistentClass kCrvDataSetClass{u"TCrvDataSet", &fw::kDataSetClass};
const fw::TPersistentClass kCrvTableClass{u"TCrvTable", &kCrvDataSetClass};
const fw::TPersistentClass kCrvQueryClass{u"TCrvQuery", &kCrvDataSetClass};
const fw::TPersistentClass kCrvExportToSqlOptionsClass{u"TCrvExportToSqlOptions", &fw::kPersistentClass};

namespace {

// Narrows a component reference read from a form to a data source. Null passes through as null, so
// a reference can be cleared; a component of another class raises EReadError here instead of
// reaching the setter as null, which would silently drop the link.
fw::TDataSource* AsDataSource(fw::TComponent* c) {
  auto* source = dynamic_cast<fw::TDataSource*>(c);
  if (c && !source) throw fw::EReadError(u"Ungültiger Eigenschaftswert");
  return source;
}

// The table's definitions go into the stream only when the definitions were changed
// (StoreDefs) and there is at least one.
bool StoresFieldDefs(const TCrvTable& t) { return t.StoreDefs && t.FieldDefs()->Count() > 0; }
bool StoresIndexDefs(const TCrvTable& t) { return t.StoreDefs && t.IndexDefs()->Count() > 0; }

// The last argument of a Boolean or Field entry is its streaming default and has to equal what a
// newly constructed component holds. KeepConnections shows it: the default here is true, as is the
// initial value of keepConnections_. If the two differed, a value left out of the form would come
// back as the other one.
void RegisterSession() {
  fw::TPropTable<TCrvSession> t;
  t.Boolean(
       u"Active", [](const TCrvSession& s) { return s.GetActive(); },
       [](TCrvSession& s, bool v) { s.SetActive(v); }, false)
      .Boolean(
          u"AutoSessionName", [](const TCrvSession& s) { return s.GetAutoSessionName(); },
          [](TCrvSession& s, bool v) { s.SetAutoSessionName(v); }, false)
      .Boolean(
          u"KeepConnections", [](const TCrvSession& s) { return s.GetKeepConnections(); },
          [](TCrvSession& s, bool v) { s.SetKeepConnections(v); }, true)
      .String(
          u"SessionName", [](const TCrvSession& s) { return s.GetSessionName(); },
          [](TCrvSession& s, const UnicodeString& v) { s.SetSessionName(v); })
      // The session names itself while AutoSessionName is on.
      .StoredIf([](const TCrvSession& s) { return !s.GetAutoSessionName(); })
      .Event(u"OnStartup", &TCrvSession::OnStartup);
  fw::RegisterStreamClassOf<TCrvSession>(&kCrvSessionClass, t);
}

void RegisterDatabase() {
  // Properties without a streaming default (Exclusive, MaxConnections, MultiUser and the
  // strings) are written whatever their value, as the constructor sets them.
  fw::TPropTable<TCrvDatabase> t;
  // The defaults given in this table are false except for KeepConnection. Settings such as
  // ReadOnly and KeepConnection go through accessors, while plain public members such as Exclusive
  // or Password are bound by member pointer.
  t.Boolean(
       u"Connected", [](const TCrvDatabase& d) { return d.GetConnected(); },
       [](TCrvDatabase& d, bool v) { d.SetConnected(v); }, false)
      .String(
          u"CurrentVersion", [](const TCrvDatabase& d) { return d.GetCurrentVersion(); },
          [](TCrvDatabase& d, const UnicodeString& v) { d.SetCurrentVersion(v); })
      .String(
          u"DatabaseFileName", [](const TCrvDatabase& d) { return d.GetDatabaseFileName(); },
          [](TCrvDatabase& d, const UnicodeString& v) { d.SetDatabaseFileName(v); })
      .String(
          u"DatabaseName", [](const TCrvDatabase& d) { return d.GetDatabaseName(); },
          [](TCrvDatabase& d, const UnicodeString& v) { d.SetDatabaseName(v); })
      .Field(u"DisableTempFiles", &TCrvDatabase::DisableTempFiles, false)
      .Field(u"Exclusive", &TCrvDatabase::Exclusive)
      .Field(u"HandleShared", &TCrvDatabase::HandleShared, false)
      .Boolean(
          u"KeepConnection", [](const TCrvDatabase& d) { return d.GetKeepConnection(); },
          [](TCrvDatabase& d, bool v) { d.SetKeepConnection(v); }, true)
      .Field(u"MaxConnections", &TCrvDatabase::MaxConnections)
      .Field(u"MultiUser", &TCrvDatabase::MultiUser)
      .Field(u"Password", &TCrvDatabase::Password)
      .Boolean(
          u"ReadOnly", [](const TCrvDatabase& d) { return d.GetReadOnly(); },
          [](TCrvDatabase& d, bool v) { d.SetReadOnly(v); }, false)
      .String(
          u"SessionName", [](const TCrvDatabase& d) { return d.GetSessionName(); },
          [](TCrvDatabase& d, const UnicodeString& v) { d.SetSessionName(v); })
      .Field(u"SilentMode", &TCrvDatabase::SilentMode, false)
      .Event(u"AfterChangeDatabaseSettings", &TCrvDatabase::AfterChangeDatabaseSettings)
      .Event(u"AfterChangePassword", &TCrvDatabase::AfterChangePassword)
      .Event(u"AfterCompact", &TCrvDatabase::AfterCompact)
      .Event(u"AfterRepair", &TCrvDatabase::AfterRepair)
      .Event(u"BeforeChangeDatabaseSettings", &TCrvDatabase::BeforeChangeDatabaseSettings)
      .Event(u"BeforeChangePassword", &TCrvDatabase::BeforeChangePassword)
      .Event(u"BeforeCompact", &TCrvDatabase::BeforeCompact)
      .Event(u"BeforeRepair", &TCrvDatabase::BeforeRepair)
      .Event(u"OnChangeDatabaseSettingsProgress", &TCrvDatabase::OnChangeDatabaseSettingsProgress)
      .Event(u"OnChangePasswordProgress", &TCrvDatabase::OnChangePasswordProgress)
      .Event(u"OnCompactProgress", &TCrvDatabase::OnCompactProgress)
      .Event(u"OnNeedRepair", &TCrvDatabase::OnNeedRepair)
      .Event(u"OnPassword", &TCrvDatabase::OnPassword)
      .Event(u"OnRepairProgress", &TCrvDatabase::OnRepairProgress);
  fw::RegisterStreamClassOf<TCrvDatabase>(&kCrvDatabaseClass, t);
}

// The base data set is described once, and the tables for TCrvTable and TCrvQuery list just what
// these two add. DatabaseName or SessionName therefore does not appear again below; their class
// records reach it through the parent. A property meant for both belongs in the first table.
void RegisterDataSets() {
  fw::TPropTable<TCrvDataSet> d;
  d.String(
       u"CurrentVersion", [](const TCrvDataSet& s) { return s.GetCurrentVersion(); },
       [](TCrvDataSet& s, const UnicodeString& v) { s.SetCurrentVersion(v); })
      .String(
          u"DatabaseName", [](const TCrvDataSet& s) { return s.GetDatabaseName(); },
          [](TCrvDataSet& s, const UnicodeString& v) { s.SetDatabaseName(v); })
      .Boolean(
          u"InMemory", [](const TCrvDataSet& s) { return s.GetInMemory(); },
          [](TCrvDataSet& s, bool v) { s.SetInMemory(v); }, false)
      .Boolean(
          u"ReadOnly", [](const TCrvDataSet& s) { return s.GetReadOnly(); },
          [](TCrvDataSet& s, bool v) { s.SetReadOnly(v); }, false)
      .String(
          u"SessionName", [](const TCrvDataSet& s) { return s.GetSessionName(); },
          [](TCrvDataSet& s, const UnicodeString& v) { s.SetSessionName(v); })
      .Event(u"OnUpdateRecord", &TCrvDataSet::OnUpdateRecord);
  fw::RegisterStreamClassOf<TCrvDataSet>(&kCrvDataSetClass, d);

  // The options are a persistent object inside the table, not a component of their own, so they
  // need their own class record before a table can publish them as ExportToSqlOptions. Structure
  // and AddDropTable default to true, the other three to false.
  fw::TPropTable<TCrvExportToSqlOptions> o;
  o.Field(u"AddDropTable", &TCrvExportToSqlOptions::AddDropTable, true)
      .Field(u"BlobSettings", &TCrvExportToSqlOptions::BlobSettings, false)
      .Field(u"Data", &TCrvExportToSqlOptions::Data, false)
      .Field(u"FieldNamesInInserts", &TCrvExportToSqlOptions::FieldNamesInInserts, false)
      .Field(u"Structure", &TCrvExportToSqlOptions::Structure, true);
  fw::RegisterStreamClassOf<TCrvExportToSqlOptions>(&kCrvExportToSqlOptionsClass, o);

  fw::TPropTable<TCrvTable> t;
  t.Field(u"StoreDefs", &TCrvTable::StoreDefs, false);
  // Definition lists have no simple value type, so the framework's helpers build these entries and
  // they are appended to Props by hand instead of through the chained calls.
  t.Props.push_back(fw::FieldDefsProp(
      u"FieldDefs", [](const fw::TPersistent& o) { return static_cast<const TCrvTable&>(o).FieldDefs(); }));
  // StoredIf qualifies the entry added last, so it has to stay directly behind the one it belongs
  // to. With another property put in between, the condition would govern that property instead of
  // FieldDefs.
  t.StoredIf(StoresFieldDefs);
  t.Props.push_back(fw::IndexDefsProp(
      u"IndexDefs", [](const fw::TPersistent& o) { return static_cast<const TCrvTable&>(o).IndexDefs(); }));
  t.StoredIf(StoresIndexDefs);
  t.Field(u"Exclusive", &TCrvTable::Exclusive, false)
      .String(
          u"IndexFieldNames", [](const TCrvTable& s) { return s.GetIndexFieldNames(); },
          [](TCrvTable& s, const UnicodeString& v) { s.SetIndexFieldNames(v); })
      .String(
          u"IndexName", [](const TCrvTable& s) { return s.GetIndexName(); },
          [](TCrvTable& s, const UnicodeString& v) { s.SetIndexName(v); })
      .String(
          u"MasterFields", [](const TCrvTable& s) { return s.GetMasterFields(); },
          [](TCrvTable& s, const UnicodeString& v) { s.SetMasterFields(v); })
      .Component(
          u"MasterSource", [](const TCrvTable& s) -> fw::TComponent* { return s.GetMasterSource(); },
          [](TCrvTable& s, fw::TComponent* c) { s.SetMasterSource(AsDataSource(c)); })
      .String(
          u"TableName", [](const TCrvTable& s) { return s.GetTableName(); },
          [](TCrvTable& s, const UnicodeString& v) { s.SetTableName(v); })
      .Object(u"ExportToSqlOptions", [](TCrvTable& s) { return &s.ExportToSqlOptions(); })
      .Event(u"AfterBatchMove", &TCrvTable::AfterBatchMove)
      .Event(u"AfterCopy", &TCrvTable::AfterCopy)
      .Event(u"AfterExport", &TCrvTable::AfterExport)
      .Event(u"AfterImport", &TCrvTable::AfterImport)
      .Event(u"AfterRestructure", &TCrvTable::AfterRestructure)
      .Event(u"BeforeBatchMove", &TCrvTable::BeforeBatchMove)
      .Event(u"BeforeCopy", &TCrvTable::BeforeCopy)
      .Event(u"BeforeExport", &TCrvTable::BeforeExport)
      .Event(u"BeforeImport", &TCrvTable::BeforeImport)
      .Event(u"BeforeRestructure", &TCrvTable::BeforeRestructure)
      .Event(u"OnBatchMoveProgress", &TCrvTable::OnBatchMoveProgress)
      .Event(u"OnCopyProgress", &TCrvTable::OnCopyProgress)
      .Event(u"OnExportProgress", &TCrvTable::OnExportProgress)
      .Event(u"OnImportProgress", &TCrvTable::OnImportProgress)
      .Event(u"OnRestructureProgress", &TCrvTable::OnRestructureProgress);
  fw::RegisterStreamClassOf<TCrvTable>(&kCrvTableClass, t);

  fw::TPropTable<TCrvQuery> q;
  // The stream delivers a general component, and AsDataSource checks its class before the setter
  // sees it, as for the table's MasterSource.
  q.Component(
       u"DataSource", [](const TCrvQuery& s) -> fw::TComponent* { return s.GetDataSource(); },
       [](TCrvQuery& s, fw::TComponent* c) { s.SetDataSource(AsDataSource(c)); })
      .Field(u"ParamCheck", &TCrvQuery::ParamCheck, true)
      .Boolean(
          u"RequestLive", [](const TCrvQuery& s) { return s.GetRequestLive(); },
          [](TCrvQuery& s, bool v) { s.SetRequestLive(v); }, false)
      .Object(u"SQL", [](TCrvQuery& s) -> fw::TPersistent* { return s.SQL(); });
  // "Data" and "ParamData", the query's own values (its Params are not a published
  // property of the stream).
  fw::RegisterStreamClassOf<TCrvQuery>(&kCrvQueryClass, q, [](TCrvQuery& query, fw::TFiler& filer) {
    // Writing is handled as a whole: the query writes its own values and compares them with the
    // ancestor of an inherited form. The cast gives null when there is no ancestor or it is not a
    // query. The return keeps a writer away from the definitions below, which can only read.
    if (auto* writer = dynamic_cast<fw::TWriter*>(&filer)) {
      query.WriteProperties(*writer, dynamic_cast<const TCrvQuery*>(filer.Ancestor));
      return;
    }
    // Both names lead to the same ReadProperty, which tells them apart by the name it is given.
    // The name is captured by value, since the loop variable moves on to the next one. No write
    // callback is passed and the data flag is false because the writer has already returned above.
    for (const char16_t* name : {u"Data", u"ParamData"})
      filer.DefineProperty(
          name, [&query, name](fw::TReader& reader) { query.ReadProperty(name, reader); }, nullptr, false);
  });
}

}  // namespace

// May be called repeatedly and from several threads: later callers wait until the first run is
// finished and then do nothing. If a registration throws, call_once leaves the flag unset, and the
// next call runs the whole sequence again from the start.
void CrvRegisterStreamClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The framework's classes come first because the class records registered after them build on
    // its data set class.
    fw::DBRegisterStreamClasses();
    RegisterSession();
    RegisterDatabase();
    RegisterDataSets();
  });
}

}  // namespace crv
