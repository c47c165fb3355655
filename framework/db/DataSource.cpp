/*
 * Passes a data set's state and events through a source to its links, and keeps for each link a
 * range of the data set's window of records. State runs downwards: the source takes it from the
 * data set, and the links derive active and editing from the source. Events follow the same path,
 * but an inactive source passes on none. A master link turns them into callbacks for a detail data
 * set, so links can form chains; connecting a data set or a source checks these for circles first.
 */
#include "framework/db/DataSource.h"

#include <algorithm>

#include "framework/rtl/StrUtils.h"

namespace fw {

namespace {

constexpr Int32 kMaxSourceLinkDepth = 1000;  // guards walks along links against cycles

bool IsBrowseOrEdit(TDataSetState state) {
  return state != TDataSetState::dsInactive && state != TDataSetState::dsOpening;
}

}  // namespace

// ---- TDataSource --------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  Destroying();
  // Each link is cut loose before its UpdateState, so it finds no source and goes inactive. The
  // loop runs over a copy because an ActiveChanged override may attach or detach links.
  for (TDataLink* link : std::vector<TDataLink*>(dataLinks_)) {
    link->dataSource_ = nullptr;
    link->UpdateState();
  }
  dataLinks_.clear();
  if (dataSet_) dataSet_->RemoveDataSource(this);
  dataSet_ = nullptr;
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dataSet_) {
    // Cleared first, or UpdateState would ask a data set that is being removed for its state.
    dataSet_ = nullptr;
    UpdateState();
  }
}

// Searches depth first, from links to their details and from those to their own sources. If a link
// here leads to detail B, and a source on B has a link to C, then B is compared at depth 0 and C
// at depth 1. Closed details count too.
bool TDataSource::LinksReach(const TDataSet* dataSet, Int32 depth) const {
  if (depth > kMaxSourceLinkDepth) return false;
  for (TDataLink* link : dataLinks_) {
    TDataSet* detail = link->GetDetailDataSet();
    if (!detail) continue;
    if (detail == dataSet) return true;
    // The sources that show the detail lead on to its own details.
    for (TDataSource* next : detail->dataSources_)
      if (next != this && next->LinksReach(dataSet, depth + 1)) return true;
  }
  return false;
}

bool TDataSource::IsLinkedTo(const TDataSet* dataSet) const { return dataSet && LinksReach(dataSet, 0); }

void TDataSource::SetDataSet(TDataSet* value) {
  if (value == dataSet_) return;
  // Checked before anything changes, so the exception leaves the old data set connected.
  if (value && IsLinkedTo(value)) DatabaseError(u"Circular datalinks are not allowed", this);
  if (dataSet_) {
    dataSet_->RemoveDataSource(this);
    if (dataSet_->Owner() != Owner()) RemoveFreeNotification(dataSet_);
  }
  TDataSet* old = dataSet_;
  dataSet_ = value;
  if (dataSet_) {
    dataSet_->AddDataSource(this);
    FreeNotification(dataSet_);
  }
  UpdateState();
  if (old) old->UpdateBufferCount();
  if (dataSet_) dataSet_->UpdateBufferCount();
}

TDataSet* TDataSource::OpenDetail() const {
  for (TDataLink* link : dataLinks_) {
    TDataSet* detail = link->GetDetailDataSet();
    if (detail && detail->Active()) return detail;
  }
  return nullptr;
}

void TDataSource::CheckReadChange(const UnicodeString& property) const {
  TComponent::CheckReadChange(property);
  if (dataLinks_.empty() || !MatchText(property, {u"DataSet", u"Enabled"})) return;
  // Active, the source's links see another data set or none; inactive, it may become active
  // (enabled over an open data set, or given one), and an open detail then moves into its
  // master's range. Only a source that neither shows data nor feeds an open detail may change.
  if (state_ != TDataSetState::dsInactive) DatabaseError(u"Cannot perform this operation on an open dataset", this);
  if (const TDataSet* detail = OpenDetail()) DatabaseError(u"Cannot perform this operation on an open dataset", detail);
}

void TDataSource::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  if (AutoEdit && state_ == TDataSetState::dsBrowse && dataSet_) dataSet_->Edit();
}

void TDataSource::AddDataLink(TDataLink* link) {
  if (std::find(dataLinks_.begin(), dataLinks_.end(), link) == dataLinks_.end()) dataLinks_.push_back(link);
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  dataLinks_.erase(std::remove(dataLinks_.begin(), dataLinks_.end(), link), dataLinks_.end());
}

void TDataSource::SetState(TDataSetState value) {
  if (state_ == value) return;
  state_ = value;
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::UpdateState() {
  TDataSetState state = TDataSetState::dsInactive;
  if (enabled_ && dataSet_ && IsBrowseOrEdit(dataSet_->State())) state = dataSet_->State();
  const TDataSetState old = state_;
  // Stored before the links are called, because they read it back through State(). OnStateChange
  // comes last, when the links have already followed.
  state_ = state;
  for (TDataLink* link : std::vector<TDataLink*>(dataLinks_)) link->UpdateState();
  if (old != state_ && OnStateChange) OnStateChange(this);
}

void TDataSource::NotifyDataLinks(TDataEvent event, NativeInt info) {
  for (TDataLink* link : std::vector<TDataLink*>(dataLinks_)) link->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, NativeInt info) {
  // Handled ahead of the inactive test, since this event can bring an inactive source to life.
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == TDataSetState::dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case TDataEvent::deFieldChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default:
      break;
  }
}

// ---- TDataLink ----------------------------------------------------------------------------

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  if (dataSource_) {
    TDataSource* source = dataSource_;
    // No UpdateState here: its virtual calls would no longer reach the derived class, which is
    // already destroyed.
    dataSource_ = nullptr;
    source->RemoveDataLink(this);
    if (source->DataSet()) source->DataSet()->UpdateBufferCount();
  }
}

TDataSet* TDataLink::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* value) {
  if (value == dataSource_) return;
  if (value) {
    TDataSet* detail = GetDetailDataSet();
    // Only a link with a detail can close a circle. The test precedes any change, so a refused
    // source leaves the link where it was.
    if (detail && detail->IsLinkedTo(value)) DatabaseError(u"Circular datalinks are not allowed", value);
  }
  if (dataSource_) {
    TDataSource* old = dataSource_;
    old->RemoveDataLink(this);
    dataSource_ = nullptr;
    if (old->DataSet()) old->DataSet()->UpdateBufferCount();
  }
  dataSource_ = value;
  if (dataSource_) dataSource_->AddDataLink(this);
  UpdateState();
  if (dataSource_ && dataSource_->DataSet()) dataSource_->DataSet()->UpdateBufferCount();
}

void TDataLink::SetReadOnly(bool value) {
  if (readOnly_ == value) return;
  readOnly_ = value;
  UpdateState();
}

void TDataLink::SetBufferCount(Int32 value) {
  value = std::max(value, 1);
  if (bufferCount_ == value) return;
  bufferCount_ = value;
  if (active_ && DataSet()) {
    DataSet()->UpdateBufferCount();
    UpdateRange();
  }
}

void TDataLink::UpdateState() {
  const TDataSetState state = dataSource_ ? dataSource_->State() : TDataSetState::dsInactive;
  // Active is settled before editing: when a source is disabled during an edit, ActiveChanged
  // still sees Editing() true.
  SetActive(state != TDataSetState::dsInactive);
  SetEditing((state == TDataSetState::dsEdit || state == TDataSetState::dsInsert ||
              state == TDataSetState::dsSetKey) &&
             !readOnly_);
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  firstRecord_ = 0;
  if (value) UpdateRange();
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (editing_ == value) return;
  editing_ = value;
  EditingChanged();
}

// Keeps the active record inside the link's range of the window, and the range as full as
// the window allows.
void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  const Int32 active = ds->ActiveRecord();
  const Int32 count = ds->WindowRecordCount();
  // The earliest start that still shows the active record. With 5 buffers and active record 7, low
  // is 3: a firstRecord_ of 0 becomes 3, and the range covers 3 to 7.
  const Int32 low = std::max(0, active - bufferCount_ + 1);
  Int32 first = std::clamp(firstRecord_, low, std::max(active, low));
  // A range running past the last record is pulled back, but not below low. With 8 records, 5
  // buffers, active 7 and first 6, it would end at 11, so first becomes 3.
  if (first + bufferCount_ > count) first = std::max(low, std::min(first, count - bufferCount_));
  firstRecord_ = std::max(first, 0);
}

Int32 TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  return active_ && ds ? ds->ActiveRecord() - firstRecord_ : 0;
}

void TDataLink::SetActiveRecord(Int32 value) {
  TDataSet* ds = DataSet();
  if (!active_ || !ds || ds->WindowRecordCount() == 0 || ds->State() != TDataSetState::dsBrowse) return;
  // The value counts from the start of the link's range: 2 with firstRecord_ 3 selects window
  // record 5. The limit is the window, not the range.
  ds->activeRecord_ = std::clamp(value + firstRecord_, 0, ds->WindowRecordCount() - 1);
  ds->CursorPosChanged();
}

Int32 TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!active_ || !ds) return 0;
  return std::clamp(ds->WindowRecordCount() - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Eof() const { return active_ && DataSet() && DataSet()->Eof(); }

bool TDataLink::Bof() const { return active_ && DataSet() && DataSet()->Bof(); }

bool TDataLink::Edit() {
  if (!readOnly_ && dataSource_) dataSource_->Edit();
  // Read after the call: SetEditing alone changes it, so the answer is true only once an editing
  // state has reached this link.
  return editing_;
}

// While UpdateData runs, field and record changes do not reach RecordChanged, so a control storing
// its value is not told to reload it. The guard object clears the flag even after an exception.
void TDataLink::UpdateRecord() {
  updating_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{updating_};
  UpdateData();
}

void TDataLink::DataEvent(TDataEvent event, NativeInt info) {
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(event == TDataEvent::deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case TDataEvent::deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case TDataEvent::deDataSetScroll: {
      // info: how far the window's records moved towards its start.
      const Int32 shift = static_cast<Int32>(info);
      const Int32 oldFirst = firstRecord_;
      // The range first moves along with its records and is then fitted again; the override gets
      // the distance left over. With firstRecord_ 4, a shift of 2 and a range forced to 3, that is
      // 2 + 3 - 4 = 1. Had it stayed at 2, it would be 0.
      firstRecord_ = oldFirst - shift;
      UpdateRange();
      DataSetScrolled(shift + firstRecord_ - oldFirst);
      break;
    }
    case TDataEvent::deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// ---- TMasterDataLink ----------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(const UnicodeString& value) {
  if (fieldNames_ == value) return;
  fieldNames_ = value;
  // Looks up the new names and calls OnMasterChange when active; an inactive link calls
  // OnMasterDisable instead.
  ActiveChanged();
}

void TMasterDataLink::ReadFields() {
  // Emptied first, so an inactive link or a failing lookup keeps no old field pointers.
  fields_.clear();
  TDataSet* master = DataSet();
  if (Active() && master) fields_ = master->GetFieldList(fieldNames_);
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    ReadFields();
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (detail_ && detail_->Active()) detail_->CheckBrowseMode();
}

void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  if (!Active() || !OnMasterChange) return;
  // A null field stands for the whole record and passes. With names "a;b", a change of field c is
  // ignored and one of b goes through.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  OnMasterChange();
}

}  // namespace fw
