#include "dbengine/sql/CrvDataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "dbengine/core/CrvCast.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvDefinitions.h"
#include "dbengine/core/CrvException.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvSession.h"
#include "dbengine/core/CrvTypes.h"
#include "dbengine/core/CrvVariant.h"
#include "dbengine/sql/CrvAdvancedDefs.h"
#include "dbengine/sql/CrvBlobStream.h"
#include "dbengine/storage/CrvDiskTableData.h"
#include "dbengine/storage/CrvLocalCursor.h"
#include "dbengine/storage/CrvLocalSession.h"
#include "framework/db/DBError.h"
#include "framework/os/Os.h"
#include "framework/rtl/StrUtils.h"
#include "framework/rtl/Streams.h"

namespace crv {

namespace {

using fw::TDataSetState;

constexpr Int32 kFlagOffset = kCrvRecordIDSize;  // behind the record id
constexpr double kMsPerDay = 86400000.0;

// Scratch room for one field value between the two buffer forms, zeroed; on the stack for
// the usual sizes (every field is copied through one on each read and write).
class TFieldScratch {
 public:
  // Zeroed as far as it is used: every value read passes through one, so the rest of the
  // local bytes are left as they are.
  explicit TFieldScratch(std::size_t size) : size_(std::max<std::size_t>(size, 16)) {
    if (size_ > sizeof local_) heap_.assign(size_, 0);
    else std::memset(local_, 0, size_);
  }
  Byte* Data() { return heap_.empty() ? local_ : heap_.data(); }
  std::size_t Size() const { return size_; }

 private:
  std::size_t size_;
  Byte local_[128];
  std::vector<Byte> heap_;
};

Int32 ReadInt32(const Byte* p) {
  Int32 v;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteInt32(Byte* p, Int32 v) { std::memcpy(p, &v, 4); }

// Whether the engine hands a field's value over as exactly the bytes the field's native form
// has: whole numbers and doubles stored as themselves at the field's size. The others
// (dates and times, byte arrays, text, and the engine types it widens) go through a
// scratch buffer.
bool IsPlainNativeValue(fw::TFieldType type, const TCrvFieldDef& def, std::size_t dataSize) {
  switch (type) {
    case fw::ftInteger:
    case fw::ftAutoInc:
    case fw::ftLargeint:
    case fw::ftFloat:
      break;
    default:
      return false;
  }
  switch (def.AdvancedFieldType) {
    case adtInteger:
    case adtAutoInc:
    case adtLargeInt:
    case adtFloat:
      return def.MemoryDataSize == static_cast<Int32>(dataSize);
    default:
      return false;
  }
}

// A number of an integer field goes into a narrower column (a SHORTINT column shows as a
// 16-bit field, BYTE as WORD, CARDINAL as a 64-bit one) only when the column's type holds
// it: the record would keep its low bytes alone. Refused as the framework's integer fields
// refuse a value outside their own range.
void CheckIntegerFitsColumn(const fw::TField& field, const Byte* data, const TCrvFieldDef& column) {
  Int64 value = 0;
  switch (field.DataType()) {
    case fw::ftSmallint: value = static_cast<std::int16_t>(data[0] | data[1] << 8); break;
    case fw::ftWord: value = static_cast<std::uint16_t>(data[0] | data[1] << 8); break;
    case fw::ftInteger:
    case fw::ftAutoInc:
    case fw::ftLargeint: {
      const int width = field.DataType() == fw::ftLargeint ? 8 : 4;
      fw::UInt64 bits = 0;
      for (int i = 0; i < width; ++i) bits |= static_cast<fw::UInt64>(data[i]) << (8 * i);
      value = width == 8 ? static_cast<Int64>(bits) : static_cast<Int32>(static_cast<std::uint32_t>(bits));
      break;
    }
    default: return;
  }
  Int64 lowest = 0, highest = 0;
  if (!IntegerBaseTypeRange(column.BaseFieldType, lowest, highest) || (value >= lowest && value <= highest)) return;
  fw::DatabaseErrorFmt(u"%d is not a valid value for field '%s'. The allowed range is %d to %d",
                       {value, field.DisplayName(), lowest, highest});
}

// A currency column holds amounts of the currency range only; a double beyond it (one a
// text or a number at the range's edge rounds to) is refused as an integer field refuses a
// number beyond its own range.
void CheckCurrencyFitsColumn(const fw::TField& field, const Byte* data, const TCrvFieldDef& column) {
  if (field.DataType() != fw::ftCurrency || column.BaseFieldType != bdtCurrency) return;
  double value = 0;
  std::memcpy(&value, data, sizeof value);
  if (CurrencyFits(value)) return;
  fw::DatabaseErrorFmt(u"%s is not a valid value for field '%s'. The allowed range is %s to %s",
                       {fw::FloatToStr(value), field.DisplayName(), UnicodeString(u"-922337203685477.5808"),
                        UnicodeString(u"922337203685477.5807")});
}

bool IsCalculatedKind(const fw::TField* field) {
  return field->FieldKind() == fw::TFieldKind::fkCalculated || field->FieldKind() == fw::TFieldKind::fkLookup;
}

// Restores a cursor's position and current record buffer at the end of a scope.
class TCursorPositionScope {
 public:
  explicit TCursorPositionScope(TCrvCursor& cursor)
      : cursor_(cursor), saved_(cursor.SavePosition()), record_(cursor.CurrentRecord) {}
  ~TCursorPositionScope() {
    cursor_.RestorePosition(saved_);
    cursor_.FreeSavedPosition(saved_);
    cursor_.CurrentRecord = record_;
  }
  TCursorPositionScope(const TCursorPositionScope&) = delete;
  TCursorPositionScope& operator=(const TCursorPositionScope&) = delete;

 private:
  TCrvCursor& cursor_;
  void* saved_;
  Byte* record_;
};

// Puts a cursor's current record buffer back at the end of a scope.
class TCursorRecordScope {
 public:
  TCursorRecordScope(TCrvCursor& cursor, Byte* record) : cursor_(cursor), record_(cursor.CurrentRecord) {
    cursor.CurrentRecord = record;
  }
  ~TCursorRecordScope() { cursor_.CurrentRecord = record_; }
  TCursorRecordScope(const TCursorRecordScope&) = delete;
  TCursorRecordScope& operator=(const TCursorRecordScope&) = delete;

 private:
  TCrvCursor& cursor_;
  Byte* record_;
};

}  // namespace

// ---- Database hold ---------------------------------------------------------------------------

TCrvDatabaseHold::TCrvDatabaseHold(TCrvDataSet& dataSet, Int32 bit) : dataSet_(dataSet), bit_(bit) {
  dataSet_.SetDatabaseFlag(bit_, true);
}

TCrvDatabaseHold::~TCrvDatabaseHold() {
  try {
    dataSet_.SetDatabaseFlag(bit_, false);
  } catch (...) {
    // releasing must not hide the operation's own failure
  }
}

// ---- Construction --------------------------------------------------------------------------

namespace {

// The empty list of a closed data set, shared: nobody changes the list a data set shows.
const std::shared_ptr<TCrvFieldDefs>& NoFieldDefs() {
  static const std::shared_ptr<TCrvFieldDefs> none = std::make_shared<TCrvFieldDefs>();
  return none;
}

}  // namespace

TCrvDataSet::TCrvDataSet(fw::TComponent* owner)
    : fw::TDataSet(owner),
      engineFieldDefs_(NoFieldDefs()),
      engineIndexDefs_(std::make_unique<TCrvIndexDefs>()),
      engineConstraintDefs_(std::make_unique<TCrvConstraintDefs>()),
      advFieldDefs_(std::make_unique<TCrvAdvFieldDefs>()),
      restructureFieldDefs_(std::make_unique<TCrvAdvFieldDefs>()),
      advIndexDefs_(std::make_unique<TCrvAdvIndexDefs>(this)),
      restructureIndexDefs_(std::make_unique<TCrvAdvIndexDefs>(this)) {}

TCrvDataSet::~TCrvDataSet() {
  FreeOldValuesBuffer();
  try {
    if (cursor_) {
      // Leave edit or insert without posting, then close.
      SetActive(false);
    }
  } catch (...) {
  }
  try {
    CloseCursor();
  } catch (...) {
  }
  FreeKeyBuffers();
  FreeEngineCursor();
  FreeSpareRecordBuffers();
  // Fields kept out of the list go while the data set they name is whole.
  FreeKeptFields();
  while (databaseFlags_ != 0) {
    for (Int32 bit = 0; bit < 16; ++bit) {
      try {
        SetDatabaseFlag(bit, false);
      } catch (...) {
        databaseFlags_ &= ~(1u << bit);
      }
    }
  }
}

[[noreturn]] void TCrvDataSet::NilPointer(Int32 code) const { throw ECrvException(code, u"Nil pointer occured"); }

Int32 TCrvDataSet::RecordDataSize() const { return cursor_ ? cursor_->RecordDataSize : 0; }

TCrvRecordID TCrvDataSet::BufferRecordID(const Byte* buffer) const { return ReadRecordID(buffer + RecordDataSize()); }

Byte* TCrvDataSet::CalcFieldArea(Byte* buffer) const { return buffer + RecordDataSize() + kCrvDataSetBookmarkSize; }

void TCrvDataSet::FreeOldValuesBuffer() {
  if (cursor_ && cursor_->EditOldBuffer == oldValuesBuffer_) cursor_->EditOldBuffer = nullptr;
  if (oldValuesBuffer_) MemoryManager.FreeAndNil(oldValuesBuffer_);
}

void TCrvDataSet::CheckEngineResultOfCursor() { CheckEngineResult(cursor_->LastResult, cursor_->LastErrorMessage); }

// ---- Properties ----------------------------------------------------------------------------

void TCrvDataSet::SetDatabaseName(const UnicodeString& value) {
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
    databaseName_ = value;
    inMemory_ = fw::SameText(value, u"MEMORY");
    return;
  }
  if (value == databaseName_) return;
  CheckInactive();
  if (database_) fw::DatabaseError(u"Cannot perform this operation on an open database", this);
  databaseName_ = value;
  inMemory_ = fw::SameText(value, u"MEMORY");
  DataEvent(fw::TDataEvent::dePropertyChange);
}

void TCrvDataSet::SetSessionName(const UnicodeString& value) {
  if (ComponentState().Contains(fw::TComponentStateFlag::csLoading)) {
    sessionName_ = value;
    return;
  }
  CheckInactive();
  sessionName_ = value;
  DataEvent(fw::TDataEvent::dePropertyChange);
}

void TCrvDataSet::SetInMemory(bool value) {
  CheckInactive();
  if (value) SetDatabaseName(u"MEMORY");
  inMemory_ = value;
}

void TCrvDataSet::CheckReadChange(const UnicodeString& property) const {
  fw::TDataSet::CheckReadChange(property);
  if (!fw::MatchText(property, {u"DatabaseName", u"InMemory", u"SessionName"})) return;
  CheckInactive();
  if (database_ && !fw::SameText(property, u"SessionName"))
    fw::DatabaseError(u"Cannot perform this operation on an open database", this);
}

void TCrvDataSet::Loaded() {
  if (Active()) {
    fw::TDataSet::Loaded();
    return;
  }
  auto found = std::make_unique<TReadOpen>();
  if (TCrvSessionList* list = CrvSessions()) {
    found->Session = list->FindSession(sessionName_);
    if (found->Session) {
      found->SessionActive = found->Session->GetActive();
      found->Database = found->Session->FindDatabaseForOwner(databaseName_, Owner());
      found->Connected = found->Database && found->Database->GetConnected();
      // Connected or started by another data set the same read opened: what that one found
      // holds for both, so that the last one closed puts it back.
      for (Int32 i = 0; found->Database && i < found->Database->DataSetCount(); ++i) {
        auto* other = dynamic_cast<TCrvDataSet*>(found->Database->DataSets(i));
        if (other && other != this && other->readOpen_ && !other->readOpen_->Connected) {
          *found = *other->readOpen_;
          break;
        }
      }
    }
  }
  try {
    fw::TDataSet::Loaded();
  } catch (...) {
    // An open that failed let the data set go, but what it connected or started first stays
    // (KeepConnection): that goes back with the read too.
    if (!Active()) PutBackReadOpen(*found);
    throw;
  }
  if (Active()) readOpen_ = std::move(found);
}

void TCrvDataSet::EndLoading() {
  fw::TDataSet::EndLoading();
  std::unique_ptr<TReadOpen> found = std::move(readOpen_);
  if (!found || !Active()) return;
  SetActive(false);
  PutBackReadOpen(*found);
}

void TCrvDataSet::PutBackReadOpen(const TReadOpen& found) {
  // Only what is still there, and used by nothing else now, goes back.
  TCrvSessionList* list = CrvSessions();
  bool there = false;
  for (Int32 i = 0; list && found.Session && i < list->Count(); ++i)
    there = there || list->Sessions(i) == found.Session;
  if (!there) return;
  TCrvSession* session = found.Session;
  TCrvDatabase* database = session->FindDatabaseForOwner(databaseName_, Owner());
  if (database && database->RefCount == 0 && database->GetConnected() && !found.Connected) {
    if (database->Temporary && database != found.Database) delete database;
    else if (database == found.Database) database->Close();
  }
  bool connected = false;
  for (Int32 i = 0; i < session->DatabaseCount(); ++i) connected = connected || session->Databases(i)->GetConnected();
  if (!found.SessionActive && session->GetActive() && !connected) session->SetActive(false);
}

void TCrvDataSet::ReadCommitted() {
  fw::TDataSet::ReadCommitted();
  readOpen_.reset();
}

TCrvBaseSession* TCrvDataSet::EngineSession() const { return database_ ? database_->GetEngineSession() : nullptr; }

// ---- Database component --------------------------------------------------------------------

void TCrvDataSet::SetDatabaseFlag(Int32 bit, bool on) {
  if (bit < 0 || bit > 15) throw ECrvException(10097, u"Invalid database flag %d", {bit});
  const std::uint32_t mask = 1u << bit;
  if (on) {
    if (databaseFlags_ & mask) return;
    if (databaseFlags_ == 0) {
      CrvSessionsInitialize();
      JoinConfiguredSession();
      TCrvSession* session = CrvSessions()->GetSession(sessionName_);
      TCrvDatabase* database = session->OpenDatabase(databaseName_, Owner());
      database->AddDataSet(this);
      database_ = database;
    }
    databaseFlags_ |= mask;
    return;
  }
  if (!(databaseFlags_ & mask)) return;
  databaseFlags_ &= ~mask;
  if (databaseFlags_ != 0 || !database_) return;
  TCrvDatabase* database = database_;
  std::lock_guard<std::recursive_mutex> lock(CrvSessionLock());
  database_ = nullptr;
  database->RemoveDataSet(this);
  if (TCrvSession* session = database->GetSession()) session->CloseDatabase(database);
}

void TCrvDataSet::JoinConfiguredSession() {
  // A database component still waiting in the default session for the session it names
  // goes there first, so that this data set finds it in its own session. A data set of the
  // default session (no name) has nothing to wait for.
  if (sessionName_.empty()) return;
  TCrvSession* session = CrvSessions()->FindSession(sessionName_);
  TCrvSession* byDefault = CrvDefaultSession();
  if (!session || session == byDefault || !byDefault || session->FindDatabase(databaseName_)) return;
  if (TCrvDatabase* database = byDefault->FindDatabase(databaseName_)) database->BindSessionComponent(false);
}

// ---- Opening and closing -------------------------------------------------------------------

void TCrvDataSet::SetActive(bool value) {
  if (!value && (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert)) {
    try {
      InternalCancel();
    } catch (...) {
      // closing goes on: the pending changes are dropped either way
    }
  }
  fw::TDataSet::SetActive(value);
}

void TCrvDataSet::SetCursor(TCrvCursor* cursor, bool owned) {
  wholeBlobCursor_ = nullptr;
  cursor_ = cursor;
  cursorOwned_ = owned;
}

void TCrvDataSet::OpenCursor(bool infoQuery) {
  if (databaseName_.empty()) fw::DatabaseError(u"DatabaseName property is blank", this);
  SetDatabaseFlag(dbfCursor, true);
  if (!cursor_) {
    TCrvCursor* cursor = CreateEngineCursor();
    if (!cursor) throw ECrvException(20001, u"Error creating table handle");
    SetCursor(cursor, cursor != borrowedCursor_);
  }
  fw::TDataSet::OpenCursor(infoQuery);
}

void TCrvDataSet::CloseCursor() {
  fw::TDataSet::CloseCursor();
  if (cursor_) FreeEngineCursor();
  SetDatabaseFlag(dbfCursor, false);
}

void TCrvDataSet::FreeEngineCursor() {
  if (cursor_ && cursorOwned_) {
    cursor_->ProjectionSet = false;
    delete cursor_;
  }
  cursor_ = nullptr;
  wholeBlobCursor_ = nullptr;
  cursorOwned_ = false;
  borrowedCursor_ = nullptr;
}

void TCrvDataSet::InternalInitFieldDefs() {
  // The list is refilled below, or kept when it already holds just what a refill would make
  // (a data set opened again over the same columns); it is empty whenever the cursor cannot
  // give its definitions.
  definitionsReused_ = false;
  if (!cursor_) {
    ForgetConvertedDefinitions();
    FieldDefs()->Clear();
    return;
  }
  try {
    if (!keepCreateIfMissing_) cursor_->CreateIfMissing = CrvDesignMode();
    cursor_->InitFieldDefs();
  } catch (...) {
    ForgetConvertedDefinitions();
    FieldDefs()->Clear();
    throw;
  }
  // The conversions depend on nothing but the cursor's three lists.
  if (definitionsConverted_ && ConvertedDefinitionsServe()) {
    if (KeepDefinitionsOnClose) {
      definitionsReused_ = true;
      return;
    }
    if (definitionsParked_ && ParkedDefinitionsServe()) {
      TakeParkedDefinitions();
      return;
    }
  }
  fieldDefsCountValid_ = false;
  SetEngineFieldDefs(cursor_->VisibleFieldDefs);
  EngineToFrameworkFieldDefs(*cursor_->VisibleFieldDefs, *cursor_->ConstraintDefs, *FieldDefs());
  restructureCopyOwed_ = false;
  EngineToAdvFieldDefs(*cursor_->VisibleFieldDefs, *cursor_->FieldDefs, *cursor_->ConstraintDefs, *advFieldDefs_,
                       FieldDefs());
  restructureCopyOwed_ = true;
  if (cursor_->VisibleFieldDefs && cursor_->FieldDefs && cursor_->ConstraintDefs) {
    convertedVisible_ = engineFieldDefs_;
    convertedTableFields_ = cursor_->FieldDefs;
    convertedConstraints_ = cursor_->ConstraintDefs;
    convertedStamps_[0] = engineFieldDefs_->Stamp();
    convertedStamps_[1] = convertedTableFields_->Stamp();
    convertedStamps_[2] = convertedConstraints_->Stamp();
    definitionsConverted_ = true;
  }
}

bool TCrvDataSet::ConvertedDefinitionsServe() const {
  const TCrvCursor& cursor = *cursor_;
  if (!cursor.VisibleFieldDefs || !cursor.FieldDefs || !cursor.ConstraintDefs || !convertedTableFields_ ||
      !convertedConstraints_)
    return false;
  if (cursor.VisibleFieldDefs != convertedVisible_ || cursor.FieldDefs != convertedTableFields_ ||
      convertedVisible_->Stamp() != convertedStamps_[0] || convertedTableFields_->Stamp() != convertedStamps_[1])
    return false;
  // A table without constraints gives every cursor a new empty list.
  if (cursor.ConstraintDefs == convertedConstraints_) return convertedConstraints_->Stamp() == convertedStamps_[2];
  return cursor.ConstraintDefs->GetCount() == 0 && convertedConstraints_->GetCount() == 0;
}

bool TCrvDataSet::ParkedDefinitionsServe() const {
  // Nobody changed the framework list since the last open, nor filled the advanced one.
  if (!fieldDefsCountValid_ || FieldDefs()->ChangeCount() != fieldDefsCount_ || advFieldDefs_->Count() != 0 ||
      restructureCopyOwed_)
    return false;
  // The one mark a caller sets on a definition without its notice: a refill clears it.
  for (Int32 i = 0; i < FieldDefs()->Count(); ++i)
    if (FieldDefs()->Items(i)->InternalCalcField) return false;
  return true;
}

void TCrvDataSet::TakeParkedDefinitions() {
  // The close gave the converted definitions to the restructure list instead of a copy; they
  // come back, and the restructure list is owed its copy again.
  definitionsParked_ = false;
  fieldDefsCountValid_ = false;
  restructureFieldDefs_->Swap(*advFieldDefs_);
  restructureCopyOwed_ = true;
  engineFieldDefs_ = convertedVisible_;
  FieldDefs()->NoteRefilled();
}

void TCrvDataSet::ForgetConvertedDefinitions() {
  definitionsConverted_ = false;
  definitionsReused_ = false;
  definitionsParked_ = false;
  convertedVisible_.reset();
  convertedTableFields_.reset();
  convertedConstraints_.reset();
}

void TCrvDataSet::FreeKeptFields() noexcept {
  if (keptFields_.empty()) return;
  std::vector<fw::TField*> fields;
  fields.swap(keptFields_);
  for (fw::TField* field : fields) delete field;
}

void TCrvDataSet::SetEngineFieldDefs(std::shared_ptr<TCrvFieldDefs> defs) {
  // Whoever sets the visible fields converts the definitions anew.
  ForgetConvertedDefinitions();
  engineFieldDefs_ = defs ? std::move(defs) : NoFieldDefs();
}

void TCrvDataSet::CopyRestructureFieldDefs() const {
  restructureCopyOwed_ = false;
  restructureFieldDefs_->Assign(*advFieldDefs_);
}

void TCrvDataSet::InternalOpen() {
  if (!cursor_) return;
  SetBookmarkSize(kCrvDataSetBookmarkSize);
  InternalInitFieldDefs();
  FieldDefs()->SetUpdated(true);
  BuildIndexFieldList();
  FreeOldValuesBuffer();
  for (Int32 i = 0; i < FieldDefs()->Count(); ++i) {
    fw::TFieldDef* def = FieldDefs()->Items(i);
    if (def->DataType() == fw::ftGuid) def->SetSize(kCrvGuidSize);
  }
  fieldDefsCount_ = FieldDefs()->ChangeCount();
  fieldDefsCountValid_ = true;
  // Fields put back come bound to the definitions they were set from.
  bool bound = false;
  if (DefaultFields()) {
    // The fields the last close kept serve again when they are of the columns' types; those
    // kept as they were, only over the very definitions they were made from.
    bound = !keptFields_.empty() && (keptFieldsOwned_ ? definitionsReused_ && PutBackDefaultFields(keptFields_, true)
                                                      : PutBackDefaultFields(keptFields_));
    if (!bound) {
      FreeKeptFields();
      CreateFields();
    }
  } else {
    FreeKeptFields();
  }
  if (!bound) BindFields(true);
  cursor_->FilterCallbackCursor = cursor_;
  cursor_->RecordBufferSize = cursor_->RecordDataSize + kCrvRecordBufferTrailerSize + CalcFieldsSize();
  if (Filtered())
    ApplyFilter();
  else
    ClearFilter();
  // ResetRange cancels the cursor's range whatever it names: the key buffers of an earlier
  // open go without asking whether it names them (owed buffers are not asked about).
  keyBuffersOwed_ = true;
  AllocKeyBuffers();
  ResetRange();
  ApplyMasterLink();
}

void TCrvDataSet::InternalClose() {
  FreeOldValuesBuffer();
  if (cursor_) FreeKeyBuffers();
  BindFields(false);
  const bool keepDefinitions = KeepDefinitionsOnClose && definitionsConverted_;
  if (DefaultFields()) {
    // The default fields serve the next open as well, set as new ones then: a caller's
    // settings on them do not outlive the close.
    FreeKeptFields();
    // A data set that keeps its definitions is the engine's own: no caller sees its fields.
    keptFieldsOwned_ = KeepDefinitionsOnClose;
    if (!TakeOutDefaultFields(keptFields_, keptFieldsOwned_)) DestroyFields();
  }
  if (!keepDefinitions) {
    // Definitions that go to the restructure list unchanged since the open made them, with a
    // framework list nobody changed, serve the next open over the same cursor lists.
    const bool park = definitionsConverted_ && restructureCopyOwed_ && engineFieldDefs_ == convertedVisible_ &&
                      fieldDefsCountValid_ && FieldDefs()->ChangeCount() == fieldDefsCount_;
    if (!park) ForgetConvertedDefinitions();
    if (restructureCopyOwed_) {
      // The definitions go to the restructure list as they are, instead of a copy.
      restructureCopyOwed_ = false;
      restructureFieldDefs_->Swap(*advFieldDefs_);
    }
    advFieldDefs_->Clear();
    engineFieldDefs_ = NoFieldDefs();
    definitionsParked_ = park;
    fieldDefsCountValid_ = park;
  } else {
    fieldDefsCountValid_ = false;
  }
  advIndexDefs_->Clear();
  engineIndexDefs_->Clear();
  indexFields_.clear();
  indexFieldsSize_ = 0;
}

void TCrvDataSet::InternalHandleException(const std::exception& error) { fw::TDataSet::InternalHandleException(error); }

// ---- Buffers and bookmarks -----------------------------------------------------------------

fw::TRecordBuffer TCrvDataSet::AllocRecordBuffer() {
  if (!cursor_) NilPointer(10040);
  if (!spareRecordBuffers_.empty()) {
    if (spareRecordBufferSize_ == cursor_->RecordBufferSize) {
      Byte* buffer = spareRecordBuffers_.back();
      spareRecordBuffers_.pop_back();
      std::memset(buffer, 0, static_cast<std::size_t>(spareRecordBufferSize_));
      return buffer;
    }
    FreeSpareRecordBuffers();
  }
  return cursor_->AllocRecordBuffer();
}

void TCrvDataSet::FreeRecordBuffer(fw::TRecordBuffer& buffer) {
  if (!buffer) return;
  if (!cursor_) {
    MemoryManager.FreeAndNil(buffer);
    return;
  }
  // A data set closed and opened again asks for buffers of the same size: a few wait for
  // that, released by the table as freeing them would.
  if (spareRecordBuffers_.size() < kSpareRecordBuffers) {
    const Int64 size = MemoryManager.GetMemSize(buffer);
    if (spareRecordBuffers_.empty() || size == spareRecordBufferSize_) {
      cursor_->ReleaseRecordBuffer(buffer);
      spareRecordBuffers_.reserve(kSpareRecordBuffers);
      spareRecordBuffers_.push_back(buffer);
      spareRecordBufferSize_ = size;
      buffer = nullptr;
      return;
    }
  }
  cursor_->FreeRecordBuffer(buffer);
}

void TCrvDataSet::FreeSpareRecordBuffers() noexcept {
  std::vector<Byte*> buffers;
  buffers.swap(spareRecordBuffers_);
  for (Byte*& buffer : buffers) {
    try {
      MemoryManager.FreeAndNil(buffer);
    } catch (...) {
      // an overrun found now belongs to a run long over: the block is gone either way
    }
  }
}

Int32 TCrvDataSet::GetRecordSize() { return RecordDataSize(); }

void TCrvDataSet::ClearCalcFields(fw::TRecordBuffer buffer) {
  if (buffer && cursor_ && CalcFieldsSize() > 0)
    std::memset(CalcFieldArea(buffer), 0, static_cast<std::size_t>(CalcFieldsSize()));
}

void TCrvDataSet::InitRecord(fw::TRecordBuffer buffer) {
  fw::TDataSet::InitRecord(buffer);
  buffer[RecordDataSize() + kFlagOffset] = 3;
  WriteRecordID(TCrvRecordID{-1, 65535}, buffer + RecordDataSize());
}

void TCrvDataSet::InternalInitRecord(fw::TRecordBuffer buffer) {
  if (!cursor_) NilPointer(10042);
  cursor_->InitRecordBuffer(buffer, true);
}

void TCrvDataSet::GetBookmarkData(fw::TRecordBuffer buffer, Byte* data) {
  std::memcpy(data, buffer + RecordDataSize(), kCrvRecordIDSize);
  data[kFlagOffset] = 0;
}

void TCrvDataSet::SetBookmarkData(fw::TRecordBuffer buffer, const Byte* data) {
  if (data) std::memcpy(buffer + RecordDataSize(), data, kCrvRecordIDSize);
}

fw::TBookmarkFlag TCrvDataSet::GetBookmarkFlag(fw::TRecordBuffer buffer) {
  switch (buffer[RecordDataSize() + kFlagOffset]) {
    case 1:
      return fw::TBookmarkFlag::bfBOF;
    case 2:
      return fw::TBookmarkFlag::bfEOF;
    case 3:
      return fw::TBookmarkFlag::bfInserted;
    default:
      return fw::TBookmarkFlag::bfCurrent;
  }
}

void TCrvDataSet::SetBookmarkFlag(fw::TRecordBuffer buffer, fw::TBookmarkFlag value) {
  buffer[RecordDataSize() + kFlagOffset] = static_cast<Byte>(value);
}

fw::TGetResult TCrvDataSet::GetRecord(fw::TRecordBuffer buffer, fw::TGetMode getMode, bool doCheck) {
  if (!cursor_) NilPointer(10041);
  if (RowsDeferred) return getMode == fw::TGetMode::gmPrior ? fw::TGetResult::grBOF : fw::TGetResult::grEOF;
  cursor_->CurrentRecord = buffer;
  const TCrvGetRecordMode mode =
      getMode == fw::TGetMode::gmNext ? grmNext : getMode == fw::TGetMode::gmPrior ? grmPrior : grmCurrent;
  const TCrvGetRecordResult r = cursor_->GetRecord(mode);
  fw::TGetResult result;
  switch (r) {
    case grrOK:
      WriteRecordID(cursor_->CurrentRecordID, buffer + RecordDataSize());
      buffer[RecordDataSize() + kFlagOffset] = 0;
      // Most data sets have no calculated fields: nothing to clear or calculate per record.
      if (CalcFieldsSize() > 0) {
        ClearCalcFields(buffer);
        GetCalcFields(buffer);
      }
      return fw::TGetResult::grOK;
    case grrBof:
      result = fw::TGetResult::grBOF;
      break;
    case grrEof:
      result = fw::TGetResult::grEOF;
      break;
    default:
      result = fw::TGetResult::grError;
      break;
  }
  if (result == fw::TGetResult::grError && doCheck) throw ECrvException(10026, u"Cannot retrieve record");
  return result;
}

void TCrvDataSet::InternalFirst() {
  if (!cursor_) NilPointer(10043);
  cursor_->SetToBegin();
}

void TCrvDataSet::InternalLast() {
  if (!cursor_) NilPointer(10044);
  cursor_->SetToEnd();
}

void TCrvDataSet::InternalGotoBookmark(const Byte* bookmark) {
  if (!cursor_) NilPointer(10045);
  cursor_->CurrentRecordID = ReadRecordID(bookmark);
  cursor_->Bof = false;
  cursor_->Eof = false;
}

void TCrvDataSet::InternalSetToRecord(fw::TRecordBuffer buffer) { InternalGotoBookmark(buffer + RecordDataSize()); }

Int32 TCrvDataSet::GetRecordCount() {
  if (!Active() || !cursor_) return 0;
  const Int64 n = cursor_->GetRecordCount();
  return static_cast<Int32>(std::min<Int64>(n, std::numeric_limits<Int32>::max()));
}

Int32 TCrvDataSet::GetRecNo() {
  if (State() == TDataSetState::dsInsert || !cursor_) return -1;
  Byte* buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : (IsEmpty() ? nullptr : ActiveBuffer());
  if (!buffer) return -1;
  TCursorPositionScope scope(*cursor_);
  cursor_->Bof = false;
  cursor_->Eof = false;
  cursor_->CurrentRecordID = BufferRecordID(buffer);
  const Int64 n = cursor_->GetRecNo();
  return static_cast<Int32>(std::clamp<Int64>(n, -1, std::numeric_limits<Int32>::max()));
}

void TCrvDataSet::SetRecNo(Int32 value) {
  CheckBrowseMode();
  if (!cursor_) NilPointer(10046);
  DoBeforeScroll();
  cursor_->SetRecNo(value);
  Resync(fw::TResyncMode{fw::TResyncModeFlag::rmCenter});
  DoAfterScroll();
}

bool TCrvDataSet::GetCanModify() { return fw::TDataSet::GetCanModify() && !readOnly_; }

bool TCrvDataSet::BookmarkValid(const fw::TBookmark& bookmark) {
  if (!cursor_ || bookmark.size() != static_cast<std::size_t>(kCrvDataSetBookmarkSize)) return false;
  CursorPosChanged();
  TCursorPositionScope scope(*cursor_);
  Byte* buffer = cursor_->AllocRecordBuffer();
  struct TFree {
    TCrvCursor& cursor;
    Byte*& buffer;
    ~TFree() { cursor.FreeRecordBuffer(buffer); }
  } free{*cursor_, buffer};
  cursor_->CurrentRecord = buffer;
  cursor_->CurrentRecordID = ReadRecordID(bookmark.data());
  cursor_->Bof = false;
  cursor_->Eof = false;
  return cursor_->GetRecord(grmCurrent) == grrOK;
}

Int32 TCrvDataSet::CompareBookmarks(const fw::TBookmark& bookmark1, const fw::TBookmark& bookmark2) {
  if (!cursor_) NilPointer(10063);
  if (bookmark1.empty() && bookmark2.empty()) return 0;
  if (bookmark1.empty()) return 1;
  if (bookmark2.empty()) return -1;
  if (bookmark1.size() != static_cast<std::size_t>(kCrvDataSetBookmarkSize) ||
      bookmark2.size() != static_cast<std::size_t>(kCrvDataSetBookmarkSize))
    fw::DatabaseError(u"Invalid bookmark", this);
  const int r = cursor_->CompareBookmarks(bookmark1.data(), bookmark2.data());
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool TCrvDataSet::GetCurrentRecord(fw::TRecordBuffer buffer) {
  if (!cursor_ || !Active() || IsEmpty()) return false;
  if (GetBookmarkFlag(ActiveBuffer()) != fw::TBookmarkFlag::bfCurrent) return false;
  UpdateCursorPos();
  TCursorRecordScope scope(*cursor_, buffer);
  if (cursor_->GetRecord(grmCurrent) != grrOK) return false;
  WriteRecordID(cursor_->CurrentRecordID, buffer + RecordDataSize());
  buffer[RecordDataSize() + kFlagOffset] = 0;
  return true;
}

fw::TRecordBuffer TCrvDataSet::GetActiveRecordBuffer() {
  switch (State()) {
    case TDataSetState::dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return ActiveBuffer();
    case TDataSetState::dsSetKey:
      return currentKeyBuffer_;
    case TDataSetState::dsCalcFields:
      return CalcBuffer();
    case TDataSetState::dsFilter:
      return filterBuffer_;
    case TDataSetState::dsOldValue:
      return oldValuesBuffer_ ? oldValuesBuffer_ : (IsEmpty() ? nullptr : ActiveBuffer());
    default:
      return nullptr;
  }
}

bool TCrvDataSet::GetIsIndexField(fw::TField* field) {
  return field && std::find(indexFields_.begin(), indexFields_.end(), field->FieldNo()) != indexFields_.end();
}

// ---- Editing -------------------------------------------------------------------------------

void TCrvDataSet::InternalEdit() {
  if (readOnly_) return;
  if (!cursor_) NilPointer(10065);
  Byte* active = ActiveBuffer();
  if (!active) NilPointer(10067);
  FreeOldValuesBuffer();
  oldValuesBuffer_ = static_cast<Byte*>(MemoryManager.AllocMem(cursor_->RecordBufferSize));
  std::memcpy(oldValuesBuffer_, active, static_cast<std::size_t>(cursor_->RecordBufferSize));
  try {
    RefuseWriteOutsideTransaction();
    cursor_->CurrentRecord = active;
    cursor_->BeginEdit();
    CheckEngineResultOfCursor();
  } catch (...) {
    FreeOldValuesBuffer();
    throw;
  }
}

void TCrvDataSet::InternalInsert() {
  if (readOnly_ || !cursor_) return;
  cursor_->PrepareInsert();
}

void TCrvDataSet::InternalCancel() {
  if (!cursor_) NilPointer(10066);
  FreeOldValuesBuffer();
  cursor_->CurrentRecord = GetActiveRecordBuffer();
  cursor_->CancelEdit(State() == TDataSetState::dsInsert);
  CheckEngineResultOfCursor();
}

void TCrvDataSet::InternalPost() {
  fw::TDataSet::InternalPost();
  if (!Active()) throw ECrvException(10029, u"Dataset is not opened");
  const bool inserting = State() == TDataSetState::dsInsert;
  if (!inserting && State() != TDataSetState::dsEdit)
    throw ECrvException(10030, u"Dataset is not in insert or edit mode");
  if (readOnly_) throw ECrvException(10032, u"Dataset is in read only mode");
  if (!cursor_) NilPointer(10048);
  RefuseWriteOutsideTransaction();
  cursor_->CurrentRecord = GetActiveRecordBuffer();
  if (!inserting) cursor_->EditOldBuffer = oldValuesBuffer_;
  cursor_->PostRecord(inserting);
  cursor_->EditOldBuffer = nullptr;
  if (!inserting && cursor_->LastResult == 0) FreeOldValuesBuffer();
  CheckEngineResultOfCursor();
}

void TCrvDataSet::InternalAddRecord(fw::TRecordBuffer buffer, bool /*append*/) {
  if (!Active()) throw ECrvException(10075, u"Dataset is not opened");
  if (State() != TDataSetState::dsInsert) throw ECrvException(10076, u"Dataset is not in insert or edit mode");
  if (readOnly_) throw ECrvException(10077, u"Dataset is in read only mode");
  if (!cursor_) NilPointer(10078);
  RefuseWriteOutsideTransaction();
  cursor_->CurrentRecord = buffer;
  cursor_->PostRecord(true);
  CheckEngineResultOfCursor();
}

void TCrvDataSet::InternalDelete() {
  if (!Active()) throw ECrvException(10068, u"Dataset is not opened");
  if (readOnly_) throw ECrvException(10069, u"Dataset is in read only mode");
  if (!cursor_) NilPointer(10070);
  Byte* active = ActiveBuffer();
  if (!active) NilPointer(10071);
  RefuseWriteOutsideTransaction();
  cursor_->CurrentRecord = active;
  cursor_->DeleteRecord();
  CheckEngineResultOfCursor();
}

void TCrvDataSet::RefuseWriteOutsideTransaction() const {
  // A query's own result table, and a table whose session the transaction covers, are no
  // such change.
  if (!cursor_ || cursor_->Temporary || !database_ || !database_->GetInTransaction() || cursor_->InTransaction())
    return;
  ThrowChangeOutsideTransaction(cursor_->TableName);
}

void ThrowChangeOutsideTransaction(const UnicodeString& tableName) {
  throw ECrvException(20251,
                      u"Cannot change table '%s' of another database inside a transaction: its rollback could not "
                      u"take the change back",
                      {tableName});
}

void TCrvDataSet::InternalRefresh() {
  if (Active() && cursor_ && HasFilterHandler()) cursor_->ResetRecordBitmap();
}

// ---- Field values --------------------------------------------------------------------------

void TCrvDataSet::ConvertDateTimeValue(fw::TField* field, const void* source, void* dest, bool toEngine) {
  const auto* s = static_cast<const Byte*>(source);
  auto* d = static_cast<Byte*>(dest);
  switch (field->DataType()) {
    case fw::ftDate:
      // Both forms count days from 1 January 0001 as day 1.
      std::memcpy(d, s, 4);
      break;
    case fw::ftTime:
      // Both forms count milliseconds since midnight.
      std::memcpy(d, s, 4);
      break;
    case fw::ftDateTime:
      if (toEngine) {
        double ms;
        std::memcpy(&ms, s, 8);
        const TCrvStoredTimeStamp stamp = DateTimeToStoredTimeStamp(ms / kMsPerDay - 693594.0);
        WriteInt32(d, stamp.Date);
        WriteInt32(d + 4, stamp.Time);
      } else {
        const double ms = static_cast<double>(ReadInt32(s)) * kMsPerDay + static_cast<double>(ReadInt32(s + 4));
        std::memcpy(d, &ms, 8);
      }
      break;
    case fw::ftTimeStamp:
      if (toEngine) {
        const TCrvStoredTimeStamp stamp =
            DateTimeToStoredTimeStamp(fw::SQLTimeStampToDateTime(fw::ReadSQLTimeStamp(s)));
        WriteInt32(d, stamp.Date);
        WriteInt32(d + 4, stamp.Time);
      } else {
        TCrvStoredTimeStamp stamp;
        stamp.Date = ReadInt32(s);
        stamp.Time = ReadInt32(s + 4);
        fw::WriteSQLTimeStamp(d, fw::DateTimeToSQLTimeStamp(StoredTimeStampToDateTime(stamp)));
      }
      break;
    default:
      break;
  }
}

void TCrvDataSet::DataConvert(fw::TField* field, const void* source, void* dest, bool toNative) {
  fw::TDataSet::DataConvert(field, source, dest, toNative);
}

bool TCrvDataSet::GetFieldData(fw::TField* field, void* buffer) {
  if (!field) return false;
  Byte* record = GetActiveRecordBuffer();
  if (!record) return false;
  if (!cursor_) NilPointer(10050);
  // Most values read: a number copied from where the table keeps it, as worked out for the
  // field and the lists as they still are.
  if (buffer && !IsCalculatedKind(field)) {
    const auto at = static_cast<std::size_t>(field->FieldNo() - 1);
    const TCrvFieldDefs* visible = cursor_->VisibleFieldDefs.get();
    const TCrvFieldDefs* table = cursor_->FieldDefs.get();
    if (at < fieldReads_.size() && visible && table && visible->Stamp() == fieldReadsStamps_[0] &&
        table->Stamp() == fieldReadsStamps_[1]) {
      const TFieldRead& read = fieldReads_[at];
      if (read.Kind != TFieldReadKind::None && read.Field == field && read.Type == field->DataType())
        return CopyFieldRead(read, record, static_cast<Byte*>(buffer));
    }
  }
  return ReadFieldData(field, buffer, record);
}

bool TCrvDataSet::CopyFieldRead(const TFieldRead& read, const Byte* record, Byte* out) {
  if (GetBufferBit(read.NullBit, record)) return false;
  const Byte* from = record + read.Offset;
  switch (read.Kind) {
    case TFieldReadKind::Copy4:
      std::memcpy(out, from, 4);
      break;
    case TFieldReadKind::Copy8:
      std::memcpy(out, from, 8);
      break;
    case TFieldReadKind::ByteAsWord:
      out[0] = from[0];
      out[1] = 0;
      break;
    case TFieldReadKind::Text:
      std::memcpy(out, from, static_cast<std::size_t>(read.Size));
      std::memset(out + read.Size, 0, static_cast<std::size_t>(read.Fill - read.Size));
      break;
    default:
      std::memcpy(out, from, static_cast<std::size_t>(read.Size));
      break;
  }
  return true;
}

bool TCrvDataSet::ReadFieldData(fw::TField* field, void* buffer, Byte* record) {
  if (IsCalculatedKind(field)) {
    const Byte* p = CalcFieldArea(record) + field->Offset();
    if (!p[0]) return false;
    if (buffer) std::memcpy(buffer, p + 1, static_cast<std::size_t>(field->DataSize()));
    return true;
  }
  const Int32 fieldNo = field->FieldNo() - 1;
  auto* out = static_cast<Byte*>(buffer);
  if (out) {
    const TFieldRead& read = FieldReadOf(field, fieldNo);
    if (read.Kind != TFieldReadKind::None) return CopyFieldRead(read, record, out);
  }
  const Int32 count = cursor_->VisibleFieldDefs ? cursor_->VisibleFieldDefs->GetCount() : 0;
  if (fieldNo < 0 || fieldNo >= count)
    throw ECrvException(10005, u"Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
  if (!buffer || field->IsBlob()) return cursor_->GetFieldData(fieldNo, nullptr, record);
  const TCrvFieldDef& def = *cursor_->VisibleFieldDefs->GetItem(fieldNo);
  const auto dataSize = static_cast<std::size_t>(field->DataSize());
  // A number in the field's own form and size that the table does not keep in place (the
  // reads in place are worked out by FieldReadOf): the cursor's own read.
  if (IsPlainNativeValue(field->DataType(), def, dataSize)) return cursor_->GetFieldData(fieldNo, out, record);
  TFieldScratch scratch(std::max(static_cast<std::size_t>(std::max(def.MemoryDataSize, 0)), dataSize) + 8);
  if (!cursor_->GetFieldData(fieldNo, scratch.Data(), record)) return false;
  switch (field->DataType()) {
    case fw::ftDate:
    case fw::ftTime:
    case fw::ftDateTime:
    case fw::ftTimeStamp:
      ConvertDateTimeValue(field, scratch.Data(), out, false);
      break;
    case fw::ftVarBytes: {
      // The engine keeps the bytes up to the first zero; the field a 16-bit length first.
      const std::size_t room = dataSize >= 2 ? dataSize - 2 : 0;
      const std::size_t stored = std::min<std::size_t>(static_cast<std::size_t>(std::max(def.Size, 0)), room);
      std::size_t length = 0;
      while (length < stored && scratch.Data()[length] != 0) ++length;
      std::memset(out, 0, dataSize);
      if (dataSize >= 2) {
        out[0] = static_cast<Byte>(length & 0xFF);
        out[1] = static_cast<Byte>(length >> 8);
        std::memcpy(out + 2, scratch.Data(), length);
      }
      break;
    }
    default:
      std::memcpy(out, scratch.Data(), std::min(dataSize, scratch.Size()));
      break;
  }
  return true;
}

const TCrvDataSet::TFieldRead& TCrvDataSet::FieldReadOf(fw::TField* field, Int32 fieldNo) {
  static const TFieldRead kNone;
  const TCrvFieldDefs* visible = cursor_->VisibleFieldDefs.get();
  const TCrvFieldDefs* table = cursor_->FieldDefs.get();
  if (!visible || !table || fieldNo < 0) return kNone;
  // A stamp names one state of one list for good: while both stay, every read worked out
  // holds.
  if (visible->Stamp() != fieldReadsStamps_[0] || table->Stamp() != fieldReadsStamps_[1]) {
    fieldReads_.clear();
    fieldReadsStamps_[0] = visible->Stamp();
    fieldReadsStamps_[1] = table->Stamp();
  }
  const auto at = static_cast<std::size_t>(fieldNo);
  if (at < fieldReads_.size() && fieldReads_[at].Field == field && fieldReads_[at].Type == field->DataType())
    return fieldReads_[at];
  if (fieldNo >= visible->GetCount()) return kNone;
  if (fieldReads_.size() <= at) fieldReads_.resize(at + 1);
  TFieldRead& read = fieldReads_[at];
  read = TFieldRead{};
  read.Field = field;
  read.Type = field->DataType();
  if (field->IsBlob()) return read;
  const TCrvFieldDef& def = *visible->GetItem(fieldNo);
  const Int32 tableNo = def.TableFieldNo;
  if (tableNo < 0 || tableNo >= table->GetCount()) return read;
  const TCrvFieldDef& stored = *table->GetItem(tableNo);
  // Only bytes of the table field past the null bitmap, of the column's own kind.
  if (stored.AdvancedFieldType != def.AdvancedFieldType || stored.MemoryOffset < table->GetNullBitmapSize())
    return read;
  const Int32 dataSize = field->DataSize();
  if (IsPlainNativeValue(read.Type, def, static_cast<std::size_t>(dataSize)) &&
      stored.MemoryDataSize == def.MemoryDataSize) {
    // A number the engine keeps in the field's own form and size, read in place as the
    // cursor's own read would (null flag, then the bytes).
    read.Kind = dataSize == 4 ? TFieldReadKind::Copy4 : dataSize == 8 ? TFieldReadKind::Copy8 : TFieldReadKind::CopyN;
  } else if (read.Type == fw::ftWord && dataSize == 2 && def.AdvancedFieldType == adtByte &&
             stored.MemoryDataSize == 1) {
    // A stored byte read as a word (a status column, read for every row): the byte, then a
    // zero, as the cursor's read through a scratch buffer gives it.
    read.Kind = TFieldReadKind::ByteAsWord;
  } else if ((read.Type == fw::ftString || read.Type == fw::ftFixedChar) &&
             IsStringAdvancedFieldType(def.AdvancedFieldType) && !IsWideStringAdvancedFieldType(def.AdvancedFieldType) &&
             def.AdvancedFieldType != adtGuid && stored.MemoryDataSize == def.MemoryDataSize &&
             def.MemoryDataSize >= 0 && dataSize >= 0) {
    // 8-bit text (a code column, read for every row): the stored bytes as far as the field
    // takes them, then zeros, as the cursor's read through a zeroed scratch buffer gives it.
    read.Kind = TFieldReadKind::Text;
    read.NullBit = tableNo;
    read.Offset = stored.MemoryOffset;
    read.Size = std::min(def.MemoryDataSize, dataSize);
    read.Fill = dataSize;
    return read;
  } else {
    return read;
  }
  read.NullBit = tableNo;
  read.Offset = stored.MemoryOffset;
  read.Size = dataSize;
  return read;
}

void TCrvDataSet::SetFieldData(fw::TField* field, const void* buffer) {
  const TDataSetState state = State();
  const bool editing = (state >= TDataSetState::dsEdit && state <= TDataSetState::dsNewValue) ||
                       state == TDataSetState::dsInternalCalc;
  if (!field || !editing) throw ECrvException(10007, u"Dataset not in edit or insert mode");
  if (state == TDataSetState::dsSetKey) {
    const bool inIndex = !IsCalculatedKind(field) &&
                         (indexFields_.empty() || std::find(indexFields_.begin(), indexFields_.end(),
                                                            field->FieldNo()) != indexFields_.end());
    if (!inIndex) throw ECrvException(20019, u"Field %s is not in the current index", {field->DisplayName()});
  }
  if (!cursor_) NilPointer(10051);
  Byte* record = GetActiveRecordBuffer();
  if (!record) NilPointer(10052);
  if (IsCalculatedKind(field)) {
    Byte* p = CalcFieldArea(record) + field->Offset();
    p[0] = buffer ? 1 : 0;
    if (buffer) std::memcpy(p + 1, buffer, static_cast<std::size_t>(field->DataSize()));
  } else {
    field->Validate(buffer);
    const Int32 fieldNo = field->FieldNo() - 1;
    const Int32 count = cursor_->VisibleFieldDefs ? cursor_->VisibleFieldDefs->GetCount() : 0;
    if (fieldNo < 0 || fieldNo >= count)
      throw ECrvException(10006, u"Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, count});
    if (!buffer) {
      cursor_->SetFieldData(fieldNo, nullptr, record);
    } else if (const TCrvFieldDef& def = *cursor_->VisibleFieldDefs->GetItem(fieldNo);
               IsPlainNativeValue(field->DataType(), def, static_cast<std::size_t>(field->DataSize()))) {
      // A number in the engine's own form and size (most values set) is copied from the
      // caller's buffer as it stands: the record takes exactly the field's bytes.
      cursor_->SetFieldData(fieldNo, buffer, record);
    } else {
      const auto dataSize = static_cast<std::size_t>(field->DataSize());
      TFieldScratch scratch(std::max(static_cast<std::size_t>(std::max(def.MemoryDataSize, 0)), dataSize) + 8);
      const auto* in = static_cast<const Byte*>(buffer);
      switch (field->DataType()) {
        case fw::ftDate:
        case fw::ftTime:
        case fw::ftDateTime:
        case fw::ftTimeStamp:
          ConvertDateTimeValue(field, in, scratch.Data(), true);
          break;
        case fw::ftVarBytes: {
          std::size_t length = dataSize >= 2 ? static_cast<std::size_t>(in[0] | (in[1] << 8)) : 0;
          length = std::min({length, dataSize >= 2 ? dataSize - 2 : 0,
                             static_cast<std::size_t>(std::max(def.Size, 0))});
          std::memcpy(scratch.Data(), in + 2, length);
          break;
        }
        default:
          CheckIntegerFitsColumn(*field, in, def);
          CheckCurrencyFitsColumn(*field, in, def);
          std::memcpy(scratch.Data(), in, dataSize);
          break;
      }
      cursor_->SetFieldData(fieldNo, scratch.Data(), record);
    }
  }
  if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter && state != TDataSetState::dsNewValue)
    DataEvent(fw::TDataEvent::deFieldChange, reinterpret_cast<fw::NativeInt>(field));
}

// ---- BLOBs ---------------------------------------------------------------------------------

std::unique_ptr<fw::TStream> TCrvDataSet::CreateBlobStream(fw::TField* field, fw::TBlobStreamMode mode) {
  if (mode != fw::TBlobStreamMode::bmRead && readOnly_) throw ECrvException(10107, u"Dataset is in read only mode");
  // Most memo fields of a row are often empty: opening the engine's stream stack for each
  // of them would only find that out.
  if (mode == fw::TBlobStreamMode::bmRead && IsSettledNullBlob(field)) return std::make_unique<fw::TMemoryStream>();
  auto stream = std::make_unique<TCrvBLOBStream>(field, mode);
  if (!stream->HasEngineStream() && !refreshingForBlob_ && State() == TDataSetState::dsBrowse) {
    refreshingForBlob_ = true;
    struct TReset {
      bool& flag;
      ~TReset() { flag = false; }
    } reset{refreshingForBlob_};
    Refresh();
  }
  return stream;
}

bool TCrvDataSet::GetBlobFieldData(fw::TField* field, fw::TBytes& buffer) {
  // The stream's way reads the record of the active buffer as it stands (in a multi-user
  // database it reads it again first) and lets the value go from the BLOB cache when it
  // closes: the direct read takes the value from the same buffer and keeps nothing.
  if (cursor_ && field && field->IsBlob() && field->DataSet() == this && State() == TDataSetState::dsBrowse &&
      !IsCalculatedKind(field)) {
    if (const Byte* record = GetActiveRecordBuffer()) {
      switch (cursor_->ReadBlobValue(field->FieldNo() - 1, record, buffer)) {
        case bvrNull: return false;
        case bvrValue: return !buffer.empty();
        case bvrNotHere: break;
      }
    }
  }
  return fw::TDataSet::GetBlobFieldData(field, buffer);
}

bool TCrvDataSet::IsSettledNullBlob(fw::TField* field) {
  if (!field || !field->IsBlob() || field->DataSet() != this || State() != TDataSetState::dsBrowse) return false;
  if (IsCalculatedKind(field)) return false;
  auto* local = dynamic_cast<TCrvLocalCursor*>(cursor_);
  if (!local || !local->TableData() || local->MultiUserDiskTable()) return false;
  Byte* record = GetActiveRecordBuffer();
  if (!record) return false;
  const Int32 fieldNo = field->FieldNo() - 1;
  if (!cursor_->VisibleFieldDefs || fieldNo < 0 || fieldNo >= cursor_->VisibleFieldDefs->GetCount()) return false;
  if (cursor_->GetFieldData(fieldNo, nullptr, record)) return false;
  // The stream reads the field of that name (the object may have been replaced meanwhile).
  return Fields()->IsFoundByOwnName(field);
}

void TCrvDataSet::SetBlobFieldData(fw::TField* field, std::span<const Byte> buffer) {
  if (readOnly_) throw ECrvException(10107, u"Dataset is in read only mode");
  const TDataSetState state = State();
  Byte* record = GetActiveRecordBuffer();
  // What a stream's open would refuse or treat otherwise (no cursor, not editing, a field
  // that is not this data set's own BLOB field) takes the stream's way, with its errors.
  fw::TField* current = nullptr;
  if (field && cursor_ && record && field->DataSet() == this && !IsCalculatedKind(field))
    current = Fields()->IsFoundByOwnName(field) ? field : FindField(field->FieldName());
  if (current && current->IsBlob() && (state == TDataSetState::dsInsert || state == TDataSetState::dsEdit)) {
    bool taken = false;
    const Int32 fieldNo = current->FieldNo() - 1;
    if (buffer.empty() && state == TDataSetState::dsInsert && IsNullBlobOfNewRecord(fieldNo, record)) {
      // Nothing for the cursor to take: the value it would keep is the null the field
      // holds, and the record it would store is the same.
      taken = true;
    } else {
      TCursorRecordScope scope(*cursor_, record);
      cursor_->CurrentRecordID = BufferRecordID(record);
      taken = cursor_->WriteBlobValue(fieldNo, buffer.data(), static_cast<Int64>(buffer.size()));
      if (taken && cursorOwned_) wholeBlobCursor_ = cursor_;
    }
    if (taken) {
      // As the stream announces a changed field when it is freed: an error of that goes
      // to the application's handler.
      try {
        SetModified(true);
        DataEvent(fw::TDataEvent::deFieldChange, reinterpret_cast<fw::NativeInt>(current));
      } catch (const std::exception& e) {
        fw::DataSetUI().HandleException(this, e);
      } catch (...) {
      }
      return;
    }
  }
  fw::TDataSet::SetBlobFieldData(field, buffer);
}

bool TCrvDataSet::IsNullBlobOfNewRecord(Int32 fieldNo, const Byte* record) {
  // Only a cursor seen taking a whole value takes the empty one without a stream (the
  // answer stays for the cursor's life), and only while no stream of it is open: a stream
  // open for writing on the field would refuse the write.
  if (cursor_ != wholeBlobCursor_ || !cursor_->BlobStreams.empty()) return false;
  if (!cursor_->VisibleFieldDefs || fieldNo < 0 || fieldNo >= cursor_->VisibleFieldDefs->GetCount()) return false;
  return !cursor_->GetFieldData(fieldNo, nullptr, record);
}

fw::TStream* TCrvDataSet::OpenBlob(fw::TField* field, fw::TBlobStreamMode mode) {
  if (!cursor_) NilPointer(10108);
  const TDataSetState state = State();
  const bool editing = state == TDataSetState::dsInsert || state == TDataSetState::dsEdit;
  if (mode != fw::TBlobStreamMode::bmRead && !editing)
    throw ECrvException(10111, u"Dataset not in edit or insert mode");
  const Int32 engineMode = mode == fw::TBlobStreamMode::bmWrite ? 0 : mode == fw::TBlobStreamMode::bmReadWrite ? 2 : 1;
  const Int32 fieldNo = field->FieldNo() - 1;
  Byte* record = GetActiveRecordBuffer();
  TCursorPositionScope scope(*cursor_);
  if (!record) return cursor_->OpenBlob(fieldNo, engineMode, true, false, nullptr);
  cursor_->CurrentRecordID = BufferRecordID(record);
  cursor_->CurrentRecord = record;
  return cursor_->OpenBlob(fieldNo, engineMode, state == TDataSetState::dsInsert, state == TDataSetState::dsEdit,
                           nullptr);
}

void TCrvDataSet::CloseBlob(fw::TField* field) {
  if (!cursor_) NilPointer(10109);
  TCursorRecordScope scope(*cursor_, GetActiveRecordBuffer());
  cursor_->CloseBlob(field->FieldNo() - 1);
}

void TCrvDataSet::ReleaseReadBlob(fw::TField* field) {
  auto* local = dynamic_cast<TCrvLocalCursor*>(cursor_);
  auto* disk = local ? dynamic_cast<TCrvDiskTableData*>(local->TableData()) : nullptr;
  Byte* record = GetActiveRecordBuffer();
  if (!disk || !record || !field) return;
  const Int32 fieldNo = field->FieldNo() - 1;
  if (!cursor_->VisibleFieldDefs || fieldNo < 0 || fieldNo >= cursor_->VisibleFieldDefs->GetCount()) return;
  disk->FreeBlobField(record, cursor_->VisibleFieldDefs->GetItem(fieldNo)->TableFieldNo);
}

// ---- Operations for the SQL layer ----------------------------------------------------------

void TCrvDataSet::GetEngineFieldValue(TCrvVariant& value, Int32 fieldNo, bool byTableNumber) {
  if (!cursor_) NilPointer(10501);
  Byte* record = GetActiveRecordBuffer();
  if (!record) NilPointer(10502);
  const TCrvFieldDef& def = byTableNumber ? *cursor_->FieldDefs->GetItem(fieldNo)
                                          : *cursor_->VisibleFieldDefs->GetItem(fieldNo);
  TCursorRecordScope scope(*cursor_, record);
  if (IsBlobAdvancedFieldType(def.AdvancedFieldType)) {
    fw::TField* field = FindField(fw::os::AnsiToWide(def.Name));
    if (field && field->IsBlob()) {
      fw::TBytes bytes;
      {
        TCrvBLOBStream stream(field, fw::TBlobStreamMode::bmRead);
        const Int64 size = stream.GetSize();
        if (size > 0) {
          bytes.resize(static_cast<std::size_t>(size));
          stream.Seek(0, fw::TSeekOrigin::soBeginning);
          bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), size)));
        }
      }
      if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<Int32>::max())) {
        value.Clear(bdtBlob);
      } else {
        value.SetData(bytes.data(), static_cast<Int32>(bytes.size()), true, bdtBlob);
      }
      return;
    }
  }
  cursor_->GetFieldValue(value, fieldNo, byTableNumber);
}

void TCrvDataSet::GetEngineFieldText(TCrvVariant& value, Int32 fieldNo) {
  GetEngineFieldValue(value, fieldNo, false);
  const TCrvAdvancedFieldType type = cursor_->VisibleFieldDefs->GetItem(fieldNo)->AdvancedFieldType;
  if (!IsMemoAdvancedFieldType(type) || !value.IsBlob()) return;
  if (value.IsNull()) {
    value.Clear(type == adtWideMemo ? bdtWideString : bdtString);
    return;
  }
  const std::vector<Byte> bytes(static_cast<const Byte*>(value.Data()),
                                static_cast<const Byte*>(value.Data()) + value.DataSize());
  MemoText(value, type, bytes.data(), bytes.size());
}

bool IsMemoAdvancedFieldType(TCrvAdvancedFieldType type) {
  return type == adtMemo || type == adtFormattedMemo || type == adtWideMemo;
}

void MemoText(TCrvVariant& value, TCrvAdvancedFieldType type, const Byte* bytes, std::size_t size) {
  value.Clear(type == adtWideMemo ? bdtWideString : bdtString);
  if (type == adtWideMemo) {
    UnicodeString text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    value.SetAsWideString(text);
  } else {
    value.SetAsAnsiString(AnsiString(reinterpret_cast<const char*>(bytes), size));
  }
}

void TCrvDataSet::SetEngineFieldValue(TCrvVariant& value, Int32 fieldNo, bool byTableNumber) {
  if (!cursor_) NilPointer(10505);
  Byte* record = GetActiveRecordBuffer();
  if (!record) NilPointer(10506);
  const TCrvFieldDef& def = byTableNumber ? *cursor_->FieldDefs->GetItem(fieldNo)
                                          : *cursor_->VisibleFieldDefs->GetItem(fieldNo);
  if (!value.IsNull() && IsBlobAdvancedFieldType(def.AdvancedFieldType)) {
    fw::TField* field = FindField(fw::os::AnsiToWide(def.Name));
    if (field && field->IsBlob()) {
      // The refusal of a stream opened here for writing.
      if (GetReadOnly()) throw ECrvException(10106, u"Dataset is in read only mode");
      if (value.IsBlob()) {
        SetBlobFieldData(field, {static_cast<const Byte*>(value.Data()), static_cast<std::size_t>(value.DataSize())});
      } else if (def.AdvancedFieldType == adtWideMemo) {
        const UnicodeString text = value.GetAsWideString();
        std::vector<Byte> bytes(text.size() * 2);
        for (std::size_t i = 0; i < text.size(); ++i) {
          bytes[2 * i] = static_cast<Byte>(text[i] & 0xFF);
          bytes[2 * i + 1] = static_cast<Byte>(text[i] >> 8);
        }
        SetBlobFieldData(field, {bytes.data(), bytes.size()});
      } else {
        const AnsiString text = value.GetAsAnsiString();
        SetBlobFieldData(field, {reinterpret_cast<const Byte*>(text.data()), text.size()});
      }
      return;
    }
  }
  TCursorRecordScope scope(*cursor_, record);
  cursor_->SetFieldValue(value, fieldNo, record, byTableNumber);
}

void TCrvDataSet::CopyFieldValueTo(Int32 fieldNo, bool byTableNumber, TCrvDataSet* target, Int32 targetFieldNo) {
  if (!cursor_) NilPointer(10500);
  if (!target) NilPointer(10503);
  if (!target->cursor_) NilPointer(10504);
  TCursorRecordScope source(*cursor_, GetActiveRecordBuffer());
  TCursorRecordScope dest(*target->cursor_, target->GetActiveRecordBuffer());
  cursor_->CopyFieldValue(fieldNo, byTableNumber, *target->cursor_, targetFieldNo);
}

void TCrvDataSet::BuildIndexFieldList() {
  indexFields_.clear();
  indexFieldsSize_ = 0;
  if (!cursor_ || cursor_->IndexName.empty()) return;
  TCrvIndexDefs* defs = cursor_->GetIndexDefs();
  TCrvIndexDef* def = defs ? defs->FindByName(cursor_->IndexName) : nullptr;
  if (!def) throw ECrvException(10325, u"Cannot find index %s", {cursor_->IndexName});
  for (Int32 i = 0; i < def->GetColumnCount(); ++i) {
    const Int32 at = cursor_->VisibleFieldDefs->IndexOfName(def->GetColumn(i)->FieldName);
    if (at < 0) continue;
    indexFields_.push_back(at + 1);
    indexFieldsSize_ += cursor_->VisibleFieldDefs->GetItem(at)->Size;
  }
}

void TCrvDataSet::SwitchToIndex(const UnicodeString& indexName) {
  if (!cursor_) NilPointer(10324);
  ResetRange();
  if (Active()) UpdateCursorPos();
  cursor_->SetIndexName(indexName);
  indexFields_.clear();
  BuildIndexFieldList();
}

bool TCrvDataSet::HasIndexFieldNames() const { return cursor_ && cursor_->HasIndexFieldNames(); }

void TCrvDataSet::AllocKeyBuffers() {
  FreeKeyBuffers();
  if (!cursor_) return;
  keyBuffersOwed_ = true;
}

void TCrvDataSet::MakeKeyBuffers() const {
  keyBuffersOwed_ = false;
  if (!cursor_) return;
  for (Byte*& buffer : keyBuffers_) {
    buffer = static_cast<Byte*>(MemoryManager.AllocMem(cursor_->KeyBufferSize + kCrvKeyInfoSize));
    cursor_->InitKeyBuffer(buffer);
  }
}

void TCrvDataSet::FreeKeyBuffers() {
  // Buffers still owed were never lent to the cursor's range.
  if (cursor_ && !keyBuffersOwed_) {
    // The cursor's range refers to these buffers.
    if (cursor_->RangeStartKey == keyBuffers_[kiCurRangeStart] || cursor_->RangeEndKey == keyBuffers_[kiCurRangeEnd])
      cursor_->CancelRange();
  }
  keyBuffersOwed_ = false;
  for (Byte*& buffer : keyBuffers_)
    if (buffer) MemoryManager.FreeAndNil(buffer);
  currentKeyBuffer_ = nullptr;
}

bool TCrvDataSet::ResetRange() {
  if (!cursor_) return false;
  // Buffers still owed are fresh ones: no range is set in them.
  Byte* start = keyBuffers_[kiCurRangeStart];
  Byte* end = keyBuffers_[kiCurRangeEnd];
  const Int32 info = cursor_->KeyBufferSize;
  const bool set = (start && start[info] != 0) || (end && end[info] != 0);
  if (!set) {
    cursor_->CancelRange();
    return false;
  }
  for (Byte* buffer : {start, end}) {
    std::memset(buffer, 0, static_cast<std::size_t>(cursor_->KeyBufferSize + kCrvKeyInfoSize));
    cursor_->InitKeyBuffer(buffer);
  }
  cursor_->CancelRange();
  return true;
}

}  // namespace crv
