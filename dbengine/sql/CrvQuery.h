// The query component: a data set that runs SQL text. It owns its text and its
// parameters and, while prepared, an SQL processor. Opening runs the text and borrows the
// result cursor of the last statement (which stays the processor's); ExecSQL runs the text
// without opening. With a master data source the query runs again whenever the master
// moves, its unbound parameters taking the master's fields of the same names.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/sql/CrvSQLProcessor.h"
#include "framework/db/DataSource.h"
#include "framework/db/Params.h"
#include "framework/rtl/Filer.h"
#include "framework/rtl/StringLists.h"

namespace crv {

class TCrvQuery;

// The link through which a query follows its master data set.
class TCrvQueryDataLink : public fw::TDetailDataLink {
 public:
  explicit TCrvQueryDataLink(TCrvQuery* query) : query_(query) {}
  fw::TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(fw::TField* field) override;
  void CheckBrowseMode() override;

 private:
  TCrvQuery* query_;
};

class TCrvQuery : public TCrvDataSet {
 public:
  explicit TCrvQuery(fw::TComponent* owner);
  ~TCrvQuery() override;

  // ---- Properties ----
  // The statements. Changing the list closes and unprepares the query and, with
  // ParamCheck, makes the parameter list anew from the text (values kept by name).
  fw::TStrings* SQL() const { return sql_.get(); }
  // Assigning the text the list already holds changes nothing.
  void SetSQL(const fw::TStrings* value);
  void SetSQLText(const UnicodeString& text);
  fw::TParams* Params() const { return params_.get(); }
  // Copies the values of the parameters of the same names.
  void SetParams(const fw::TParams* value);
  bool ParamCheck = true;
  bool GetRequestLive() const { return requestLive_; }
  void SetRequestLive(bool value) { requestLive_ = value; }
  fw::TDataSource* GetDataSource() const override;
  // "Circular datalinks are not allowed" for a source that leads back to this query.
  void SetDataSource(fw::TDataSource* value);
  // A read over an open query refuses another master (following one runs the query again),
  // and over an open or prepared one other statements (changing them closes and
  // unprepares it, also when a failed read puts them back).
  void CheckReadChange(const UnicodeString& property) const override;
  bool GetPrepared() const { return prepared_; }
  // Preparing an open query: 30141; an SQL text shorter than 2 characters: 30142. A query
  // prepared here holds its database component and stays prepared across Close and Open
  // (one processor, and its reading of the text, serve every run) until Unprepare,
  // SetPrepared(false), a change of the SQL text, CloseAndUnprepare (closing the database
  // does it) or its destruction. A query prepared only by running is unprepared again when
  // it lets go of its database component.
  void SetPrepared(bool value);
  void Prepare() { SetPrepared(true); }
  void Unprepare();
  // Runs the text without opening (the query must be closed).
  void ExecSQL();
  // While prepared the processor's count, else the count saved when it was unprepared
  // (-1 when the last run gave a result cursor, or before any run).
  Int32 RowsAffected() const;
  // The processor while prepared (else null).
  TCrvSQLProcessor* Processor() const { return processor_.get(); }
  // The binary "Data" a form stream may carry for the query; freed when the text changes.
  std::vector<Byte>* StoredData() const { return storedData_.get(); }
  void SetStoredData(std::vector<Byte> data) { storedData_ = std::make_unique<std::vector<Byte>>(std::move(data)); }

  // ---- Component stream ----
  // The query's own properties in a form stream: "Data" (binary) when stored data exists,
  // and "ParamData", a collection of the parameters (name, data type, parameter type,
  // sizes and the value when one is set), when they differ from the ancestor's or, without
  // an ancestor, when there are any.
  void WriteProperties(fw::TWriter& writer, const TCrvQuery* ancestor = nullptr) const;
  // Reads the property of that name; false for a name the query does not know. A damaged
  // value raises EReadError and leaves the query's data and parameters as they were.
  bool ReadProperty(const UnicodeString& name, fw::TReader& reader);
  // Reads properties up to the end of the current list (EReadError for unknown names).
  void ReadProperties(fw::TReader& reader);

  // ---- TCrvDataSet / framework overrides ----
  bool IsQueryDataSet() const override { return true; }
  void CloseAndUnprepare() override;
  void SetDatabaseFlag(Int32 bit, bool on) override;
  TCrvCursor* CreateEngineCursor() override;
  UnicodeString PSGetTableName() override;
  void PSSetCommandText(const UnicodeString& commandText) override;
  void PSExecute() override;
  std::unique_ptr<fw::TIndexDef> PSGetDefaultOrder() override;
  fw::TParams* PSGetParams() override { return params_.get(); }
  void PSSetParams(fw::TParams* params) override;
  // For each parameter named like a master field: that field, and this query's field of
  // the same name when it has one.
  void GetDetailLinkFields(std::vector<fw::TField*>& masterFields, std::vector<fw::TField*>& detailFields);

  // The master moved: run again (the data link calls it).
  void MasterChanged();

 protected:
  void InternalRefresh() override;
  // Closing also frees what the last run left with the processor (its result table and
  // the tables it read): a prepared query that is closed holds no tables.
  void CloseCursor() override;

 private:
  TCrvCursor* Execute(bool open);
  // Makes or frees the processor, without the database-use reason of a user's Prepare.
  void PrepareProcessor(bool value);
  void CreateProcessor();
  void SetParamsFromMaster();
  void FillProcessorParams();
  void QueryChanged();

  std::unique_ptr<fw::TStringList> sql_;
  std::unique_ptr<fw::TParams> params_;
  std::unique_ptr<TCrvQueryDataLink> dataLink_;
  std::unique_ptr<TCrvLocalSQLProcessor> processor_;
  std::unique_ptr<std::vector<Byte>> storedData_;
  bool prepared_ = false;
  bool requestLive_ = false;
  Int32 savedRowsAffected_ = -1;
  bool noResult_ = false;
};

// The provider interface's statements: a new query on the data set's database runs sql
// with params; the rows it affected. The component layer's start-up installs it as the data
// sets' statement runner.
Int32 RunProviderStatement(TCrvDataSet& dataSet, const UnicodeString& sql, fw::TParams* params);

}  // namespace crv
