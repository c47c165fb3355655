#include "dbengine/sql/CrvQuery.h"

#include <array>
#include <atomic>
#include <cstdint>

#include "dbengine/core/CrvCursor.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/sql/CrvDataSetSearch.h"
#include "framework/db/DBError.h"
#include "framework/db/Fields.h"
#include "framework/db/SqlUtils.h"
#include "framework/os/Os.h"
#include "framework/rtl/Finally.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Streams.h"

namespace crv {

namespace {

// The reasons a query holds its database component beside an open cursor: prepared by
// the user, running ExecSQL.
constexpr Int32 kPreparedFlag = 1;
constexpr Int32 kExecSQLFlag = 2;

UnicodeString ReplaceAll(UnicodeString text, std::u16string_view from, std::u16string_view to) {
  for (std::size_t at = text.find(from); at != UnicodeString::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool SameName(const UnicodeString& a, const char16_t* b) { return fw::os::CompareText(a, b, true) == 0; }

[[noreturn]] void UnknownProperty(const UnicodeString& name) {
  throw fw::EReadError(u"Eigenschaft " + name + u" existiert nicht");
}

// Nested items start their property names afresh.
class TPropPathScope {
 public:
  explicit TPropPathScope(fw::TWriter& writer) : writer_(writer), saved_(writer.PropPath) { writer.PropPath.clear(); }
  ~TPropPathScope() { writer_.PropPath = saved_; }
  TPropPathScope(const TPropPathScope&) = delete;
  TPropPathScope& operator=(const TPropPathScope&) = delete;

 private:
  fw::TWriter& writer_;
  UnicodeString saved_;
};

void WriteParamValue(fw::TWriter& writer, const fw::Variant& value) {
  const fw::TVarType type = value.VarType();
  if (type == fw::varNull) writer.WriteValue(fw::TValueType::vaNil);
  else if (type == fw::varBoolean) writer.WriteBoolean(value.AsBoolean());
  else if (value.IsIntegral()) writer.WriteInteger(value.AsInt64());
  else if (type == fw::varDouble) writer.WriteFloat(value.AsDouble());
  else if (type == fw::varDate) writer.WriteDate(value.AsDateTime());
  else if (value.IsBytes()) {
    const fw::TBytes bytes = value.AsBytes();
    writer.WriteBinary(bytes.data(), static_cast<fw::Int64>(bytes.size()));
  } else writer.WriteString(value.AsString());
}

fw::Variant ReadParamValue(fw::TReader& reader) {
  switch (reader.NextValue()) {
    case fw::TValueType::vaNil:
      reader.ReadValue();
      return fw::Variant::Null();
    case fw::TValueType::vaFalse:
    case fw::TValueType::vaTrue: return fw::Variant(reader.ReadBoolean());
    case fw::TValueType::vaInt8:
    case fw::TValueType::vaInt16:
    case fw::TValueType::vaInt32: return fw::Variant(static_cast<Int32>(reader.ReadInteger()));
    case fw::TValueType::vaInt64: return fw::Variant(static_cast<fw::Int64>(reader.ReadInteger()));
    case fw::TValueType::vaExtended:
    case fw::TValueType::vaSingle:
    case fw::TValueType::vaCurrency: return fw::Variant(reader.ReadFloat());
    case fw::TValueType::vaDate: return fw::Variant::FromDateTime(reader.ReadDate());
    case fw::TValueType::vaString:
    case fw::TValueType::vaLString:
    case fw::TValueType::vaWString:
    case fw::TValueType::vaUTF8String: return fw::Variant(reader.ReadString());
    case fw::TValueType::vaBinary: return fw::Variant(fw::TBytes(reader.ReadBinary()));
    default: fw::TReader::InvalidFormat();
  }
}

// An integer property within its bounds; anything else is a damaged stream.
Int32 ReadBoundedInteger(fw::TReader& reader, Int32 low, Int32 high) {
  const fw::Int64 value = reader.ReadInteger();
  if (value < low || value > high) fw::TReader::InvalidFormat();
  return static_cast<Int32>(value);
}

void WriteParamItems(fw::TWriter& writer, const fw::TParams& params) {
  TPropPathScope path(writer);
  writer.WriteCollectionBegin();
  for (Int32 i = 0; i < params.Count(); ++i) {
    const fw::TParam& param = *params.Items(i);
    writer.WriteListBegin();
    writer.WritePropName(u"Name");
    writer.WriteString(param.Name);
    writer.WritePropName(u"DataType");
    writer.WriteInteger(param.DataType);
    writer.WritePropName(u"ParamType");
    writer.WriteInteger(static_cast<Int32>(param.ParamType));
    if (param.Size != 0) {
      writer.WritePropName(u"Size");
      writer.WriteInteger(param.Size);
    }
    if (param.Precision != 0) {
      writer.WritePropName(u"Precision");
      writer.WriteInteger(param.Precision);
    }
    if (param.NumericScale != 0) {
      writer.WritePropName(u"NumericScale");
      writer.WriteInteger(param.NumericScale);
    }
    // A null value is written only when the caller chose it (bound).
    if (!param.IsNull() || param.Bound) {
      writer.WritePropName(u"Value");
      WriteParamValue(writer, param.Value());
    }
    writer.WriteListEnd();
  }
  writer.WriteListEnd();
}

void ReadParamItems(fw::TReader& reader, fw::TParams& params) {
  reader.ReadCollectionBegin();
  while (!reader.EndOfList()) {
    reader.ReadListBegin();
    fw::TParam* param = params.AddParam();
    while (!reader.EndOfList()) {
      const UnicodeString name = reader.ReadPropName();
      if (SameName(name, u"Name")) param->Name = reader.ReadString();
      else if (SameName(name, u"DataType")) param->DataType = static_cast<fw::TFieldType>(ReadBoundedInteger(reader, 0, fw::ftStream));
      else if (SameName(name, u"ParamType"))
        param->ParamType = static_cast<fw::TParamType>(ReadBoundedInteger(reader, 0, static_cast<Int32>(fw::TParamType::ptResult)));
      else if (SameName(name, u"Size")) param->Size = ReadBoundedInteger(reader, INT32_MIN, INT32_MAX);
      else if (SameName(name, u"Precision")) param->Precision = ReadBoundedInteger(reader, INT32_MIN, INT32_MAX);
      else if (SameName(name, u"NumericScale")) param->NumericScale = ReadBoundedInteger(reader, INT32_MIN, INT32_MAX);
      else if (SameName(name, u"Value")) param->SetValue(ReadParamValue(reader));
      else UnknownProperty(name);
    }
    reader.ReadListEnd();
  }
  reader.ReadListEnd();
}

// The engine type a parameter's value takes for a parameter type; bdtUnknown for a type the
// engine has no column for (the value keeps its own type then). The mapping is fixed: worked
// out once for each type used instead of at every run.
TCrvBaseFieldType ParamBaseType(fw::TFieldType type) {
  constexpr std::uint16_t kNotYet = 0x100;  // beyond every engine type
  struct TKnown {
    std::array<std::atomic<std::uint16_t>, fw::ftStream + 1> Types;
    TKnown() {
      for (auto& t : Types) t.store(kNotYet, std::memory_order_relaxed);
    }
  };
  static TKnown known;
  const auto at = static_cast<std::size_t>(type);
  if (at >= known.Types.size()) return bdtUnknown;
  const std::uint16_t kept = known.Types[at].load(std::memory_order_relaxed);
  if (kept != kNotYet) return static_cast<TCrvBaseFieldType>(kept);
  TCrvBaseFieldType base = bdtUnknown;
  try {
    base = AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(type));
  } catch (const ECrvException&) {
  }
  known.Types[at].store(base, std::memory_order_relaxed);
  return base;
}

// The parameters as they are written, to tell whether two lists differ.
std::string ParamBytes(const fw::TParams& params) {
  fw::TMemoryStream stream;
  fw::TWriter writer(stream);
  WriteParamItems(writer, params);
  return std::string(static_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.GetSize()));
}

}  // namespace

// ---- TCrvQueryDataLink ----------------------------------------------------------------------

fw::TDataSet* TCrvQueryDataLink::GetDetailDataSet() { return query_; }

void TCrvQueryDataLink::ActiveChanged() {
  if (query_->Active()) query_->MasterChanged();
}

void TCrvQueryDataLink::RecordChanged(fw::TField* field) {
  if (!field && query_->Active()) query_->MasterChanged();
}

void TCrvQueryDataLink::CheckBrowseMode() {
  if (query_->Active()) query_->CheckBrowseMode();
}

// ---- TCrvQuery ------------------------------------------------------------------------------

TCrvQuery::TCrvQuery(fw::TComponent* owner)
    : TCrvDataSet(owner),
      sql_(std::make_unique<fw::TStringList>()),
      params_(std::make_unique<fw::TParams>()),
      dataLink_(std::make_unique<TCrvQueryDataLink>(this)) {
  sql_->OnChange = [this](fw::TObject*) { QueryChanged(); };
}

TCrvQuery::~TCrvQuery() {
  try {
    CloseAndUnprepare();
  } catch (...) {
  }
  sql_->OnChange = nullptr;
  dataLink_->SetDataSource(nullptr);
}

void TCrvQuery::SetSQL(const fw::TStrings* value) {
  const UnicodeString text = value ? value->GetText() : UnicodeString();
  if (text == sql_->GetText()) return;
  sql_->SetText(text);
}

void TCrvQuery::SetSQLText(const UnicodeString& text) {
  fw::TStringList list;
  list.SetText(text);
  SetSQL(&list);
}

void TCrvQuery::SetParams(const fw::TParams* value) {
  if (value) params_->AssignValues(*value);
}

fw::TDataSource* TCrvQuery::GetDataSource() const { return dataLink_->DataSource(); }

void TCrvQuery::SetDataSource(fw::TDataSource* value) {
  // The source's data set, its master and so on up the chain must not come back here.
  Int32 depth = 0;
  for (fw::TDataSource* source = value; source && depth < 1000; ++depth) {
    fw::TDataSet* dataSet = source->DataSet();
    if (!dataSet) break;
    if (dataSet == this || source->IsLinkedTo(this)) fw::DatabaseError(u"Circular datalinks are not allowed", this);
    source = dataSet->GetDataSource();
  }
  dataLink_->SetDataSource(value);
}

void TCrvQuery::CheckReadChange(const UnicodeString& property) const {
  TCrvDataSet::CheckReadChange(property);
  if (fw::SameText(property, u"DataSource")) CheckInactive();
  const bool statements = fw::SameText(std::u16string_view(property).substr(0, 4), u"SQL.");
  if (!statements) return;
  CheckInactive();
  if (prepared_) fw::DatabaseError(u"Cannot perform this operation on a prepared dataset", this);
}

void TCrvQuery::QueryChanged() {
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
    // While the component is read, the stored parameters follow; only the names are read.
    fw::TParams names;
    names.ParseSQL(sql_->GetText(), false);
    return;
  }
  CloseAndUnprepare();
  storedData_.reset();
  if (ParamCheck || ComponentState().Contains(fw::TComponentStateFlag::csDesigning)) {
    // A colon quoted on its own (":" in double quotes) is text, not a parameter.
    const UnicodeString text = ReplaceAll(sql_->GetText(), u"\":\"", u"\"<cut colon>\"");
    fw::TParams list;
    list.ParseSQL(text, true);
    for (Int32 i = 0; i < list.Count(); ++i) {
      fw::TParam* param = list.Items(i);
      param->Name = ReplaceAll(param->Name, u"<cut colon>", u":");
      if (const fw::TParam* old = params_->FindParam(param->Name)) param->Assign(old);
    }
    params_->Assign(&list);
  }
  DataEvent(fw::TDataEvent::dePropertyChange);
}

// ---- Preparing -------------------------------------------------------------------------------

void TCrvQuery::CreateProcessor() {
  auto processor = std::make_unique<TCrvLocalSQLProcessor>(this);
  processor->RequestLive = requestLive_;
  processor->InMemory = GetInMemory();
  processor->SetSQLText(sql_->GetText());
  processor_ = std::move(processor);
}

void TCrvQuery::SetPrepared(bool value) {
  PrepareProcessor(value);
  if (value) {
    // Asked for by the user: the query stays prepared, holding its database component,
    // across closing and opening until it is unprepared. A database that cannot be held
    // leaves it unprepared.
    if (GetDatabaseFlag(kPreparedFlag)) return;
    try {
      TCrvDataSet::SetDatabaseFlag(kPreparedFlag, true);
    } catch (...) {
      PrepareProcessor(false);
      throw;
    }
  } else {
    TCrvDataSet::SetDatabaseFlag(kPreparedFlag, false);
  }
}

void TCrvQuery::PrepareProcessor(bool value) {
  if (EngineCursor()) {
    if (value) throw ECrvException(30141, u"Cannot perform this operation on an open dataset");
    // The cursor belongs to the processor's last command: only the references go.
    FreeEngineCursor();
  }
  if (prepared_ == value) return;
  if (value) {
    savedRowsAffected_ = -1;
    noResult_ = true;
    if (sql_->GetText().size() < 2) throw ECrvException(30142, u"No SQL statement available");
    CreateProcessor();
  } else {
    if (noResult_ && processor_) savedRowsAffected_ = static_cast<Int32>(processor_->RowsAffected);
    processor_.reset();
  }
  prepared_ = value;
}

void TCrvQuery::Unprepare() { SetPrepared(false); }

void TCrvQuery::CloseAndUnprepare() {
  Close();
  Unprepare();
}

void TCrvQuery::SetDatabaseFlag(Int32 bit, bool on) {
  if (!on && bit >= 0 && bit <= 15 && GetDatabaseFlag(bit) && !HeldForOtherThan(bit)) PrepareProcessor(false);
  TCrvDataSet::SetDatabaseFlag(bit, on);
}

Int32 TCrvQuery::RowsAffected() const {
  if (prepared_ && processor_) return static_cast<Int32>(processor_->RowsAffected);
  return savedRowsAffected_;
}

// ---- Running ---------------------------------------------------------------------------------

void TCrvQuery::SetParamsFromMaster() {
  fw::TDataSet* master = dataLink_->DataSet();
  if (!master) return;
  master->FieldDefs()->Update();
  for (Int32 i = 0; i < params_->Count(); ++i) {
    fw::TParam* param = params_->Items(i);
    if (param->Bound) continue;
    param->AssignField(master->FieldByName(param->Name));
    param->Bound = false;
    if (param->IsNull()) param->DataType = fw::ftInteger;
  }
}

namespace {

// Whether the engine's parameter, holding the value of the run before, may take param's
// value in its own block: the value's kind is one that TCrvVariant::SetAsVariant writes
// through SetTyped, and the parameter already has the type a cleared one would be given
// (a block of its own of a fixed-size type). SetTyped then writes the value into the block
// or converts it as it would for a cleared parameter of that type: the same value results,
// and no block is freed and taken again at every run of a prepared query.
bool WritesInPlace(const fw::TParam& param, const TCrvSQLParam& engine, TCrvBaseFieldType base) {
  switch (param.DataType) {
    case fw::ftUnknown: case fw::ftTime: case fw::ftBlob: case fw::ftGraphic: case fw::ftMemo: case fw::ftFmtMemo:
    case fw::ftWideMemo:
      return false;
    default:
      break;
  }
  switch (param.Value().VarType()) {
    case fw::varSmallint: case fw::varInteger: case fw::varDouble: case fw::varInt64: break;
    default: return false;
  }
  return !param.IsNull() && base != bdtUnknown && engine.DataType() == base && !engine.IsNull() &&
         !engine.IsReference() && !engine.IsString() && !engine.IsBlob();
}

}  // namespace

void TCrvQuery::FillProcessorParams() {
  TCrvSQLParams& engineParams = processor_->Params();
  const Int32 count = params_->Count();
  // The list's parameters of the last run serve again, emptied; with as many as before, each
  // one is emptied on its own turn below, unless its block takes the new value in place.
  const bool sameCount = engineParams.GetCount() == count;
  if (!sameCount) engineParams.Reset(count);
  Int32 i = 0;
  try {
    for (; i < count; ++i) {
      const fw::TParam* param = params_->Items(i);
      TCrvSQLParam* engine = engineParams.GetItem(i);
      if (engine->Name != param->Name) engine->Name = param->Name;
      engine->EmptyText = false;
      const TCrvBaseFieldType base =
          param->DataType == fw::ftUnknown ? bdtUnknown : ParamBaseType(param->DataType);
      if (sameCount && WritesInPlace(*param, *engine, base)) {
        try {
          engine->SetAsVariant(param->Value());
        } catch (...) {
          // A conversion that fails leaves a cleared parameter of the type empty.
          engine->Clear(base);
          throw;
        }
        continue;
      }
      if (param->DataType == fw::ftUnknown) {
        engine->Clear(bdtUnknown);
        continue;
      }
      engine->Clear(base);
      if (param->IsNull()) continue;
      switch (param->DataType) {
        case fw::ftTime:
          engine->SetAsTime(param->AsDateTime());
          break;
        case fw::ftBlob:
        case fw::ftGraphic: {
          const fw::TBytes bytes = param->AsBlob();
          engine->Clear(bdtBlob);
          engine->SetData(bytes.data(), static_cast<Int32>(bytes.size()), true, bdtBlob);
          break;
        }
        case fw::ftMemo:
        case fw::ftFmtMemo:
          engine->Clear(bdtString);
          engine->SetAsAnsiString(fw::os::WideToAnsi(param->AsString()));
          break;
        case fw::ftWideMemo:
          engine->Clear(bdtWideString);
          engine->SetAsWideString(param->AsString());
          break;
        default:
          engine->SetAsVariant(param->Value());
          break;
      }
      // A value the engine holds as NULL (an empty text) is no NULL parameter.
      engine->EmptyText = engine->IsNull();
    }
  } catch (...) {
    // The parameters after the failing one are left as emptying them all first leaves them.
    if (sameCount)
      for (Int32 j = i + 1; j < count; ++j) engineParams.GetItem(j)->Clear(bdtUnknown);
    throw;
  }
}

TCrvCursor* TCrvQuery::Execute(bool open) {
  if (sql_->GetCount() == 0) throw ECrvException(20034, u"No SQL statement available");
  // Prepared for this run only, unless the user prepared it: the last database-use reason
  // to go unprepares it again.
  PrepareProcessor(true);
  if (GetDataSource() && dataLink_->DataSet()) SetParamsFromMaster();
  FillProcessorParams();
  processor_->RequestLive = requestLive_;
  TCrvCursor* cursor = processor_->ExecuteStatements();
  if (open && cursor) {
    cursor->ProjectionSet = true;
    SetBorrowedCursor(cursor);
    SetReadOnly(processor_->ResultIsReadOnly || (Database() && Database()->GetReadOnly()));
  }
  noResult_ = cursor == nullptr;
  return cursor;
}

TCrvCursor* TCrvQuery::CreateEngineCursor() {
  TCrvDatabase* database = Database();
  const bool silent = database ? database->SilentMode : false;
  if (database) database->SilentMode = true;
  fw::TFinally restore{[&] {
    if (database) database->SilentMode = silent;
  }};
  if (BorrowedCursor()) return BorrowedCursor();
  return Execute(true);
}

void TCrvQuery::ExecSQL() {
  CheckInactive();
  SetDatabaseFlag(kExecSQLFlag, true);
  fw::TFinally release{[this] {
    SetDatabaseFlag(kExecSQLFlag, false);
    // A query that stays prepared keeps no result of the run: its tables go as they
    // would with the processor.
    if (processor_) processor_->FreeCommands();
  }};
  Execute(false);
}

void TCrvQuery::CloseCursor() {
  TCrvDataSet::CloseCursor();
  if (processor_) processor_->FreeCommands();
}

void TCrvQuery::MasterChanged() {
  DisableControls();
  fw::TFinally enable{[this] { EnableControls(); }};
  fw::TDataSet* master = dataLink_->DataSet();
  if (master && master->Active() && master->State() != fw::TDataSetState::dsSetKey) {
    Close();
    Open();
  }
}

void TCrvQuery::InternalRefresh() {
  if (!Active()) return;
  if (GetReadOnly()) {
    // A result table is a snapshot: only running the statements again renews it.
    Close();
    Open();
    return;
  }
  TCrvDataSet::InternalRefresh();
}

// ---- Component stream -----------------------------------------------------------------------

void TCrvQuery::WriteProperties(fw::TWriter& writer, const TCrvQuery* ancestor) const {
  if (storedData_) {
    writer.WritePropName(u"Data");
    writer.WriteBinary(storedData_->data(), static_cast<fw::Int64>(storedData_->size()));
  }
  const bool storeParams = ancestor ? ParamBytes(*params_) != ParamBytes(*ancestor->params_) : !params_->IsEmpty();
  if (storeParams) {
    writer.WritePropName(u"ParamData");
    WriteParamItems(writer, *params_);
  }
}

bool TCrvQuery::ReadProperty(const UnicodeString& name, fw::TReader& reader) {
  if (SameName(name, u"Data")) {
    // ReadBinary checks the length against the stream before it allocates.
    SetStoredData(reader.ReadBinary());
    return true;
  }
  if (SameName(name, u"ParamData")) {
    fw::TParams list;
    ReadParamItems(reader, list);
    params_->Assign(&list);
    return true;
  }
  return false;
}

void TCrvQuery::ReadProperties(fw::TReader& reader) {
  while (!reader.EndOfList()) {
    const UnicodeString name = reader.ReadPropName();
    if (!ReadProperty(name, reader)) UnknownProperty(name);
  }
}

// ---- Provider interface ------------------------------------------------------------------------

UnicodeString TCrvQuery::PSGetTableName() { return fw::GetTableNameFromSQL(sql_->GetText()); }

void TCrvQuery::PSSetCommandText(const UnicodeString& commandText) {
  if (!commandText.empty()) SetSQLText(commandText);
}

void TCrvQuery::PSExecute() { ExecSQL(); }

std::unique_ptr<fw::TIndexDef> TCrvQuery::PSGetDefaultOrder() {
  std::unique_ptr<fw::TIndexDef> order = fw::TDataSet::PSGetDefaultOrder();
  if (!order) order = fw::GetIndexForOrderBy(sql_->GetText());
  return order;
}

void TCrvQuery::PSSetParams(fw::TParams* params) {
  if (params && !params->IsEmpty()) params_->Assign(params);
  Close();
}

void TCrvQuery::GetDetailLinkFields(std::vector<fw::TField*>& masterFields, std::vector<fw::TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  fw::TDataSet* master = dataLink_->DataSet();
  if (!master) return;
  for (Int32 i = 0; i < params_->Count(); ++i) {
    const fw::TParam* param = params_->Items(i);
    fw::TField* masterField = master->FindField(param->Name);
    if (!masterField) continue;
    masterFields.push_back(masterField);
    if (fw::TField* own = FindField(param->Name)) detailFields.push_back(own);
  }
}

Int32 RunProviderStatement(TCrvDataSet& dataSet, const UnicodeString& sql, fw::TParams* params) {
  TCrvQuery query(nullptr);
  query.SetSessionName(dataSet.GetSessionName());
  query.SetDatabaseName(dataSet.GetDatabaseName());
  if (dataSet.GetInMemory()) query.SetInMemory(true);
  query.SetSQLText(sql);
  query.SetParams(params);
  query.ExecSQL();
  return query.RowsAffected();
}

}  // namespace crv
