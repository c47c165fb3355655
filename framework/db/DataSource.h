// Data sources and data links: how controls and detail data sets follow a data set.
#pragma once

#include <functional>
#include <vector>

#include "framework/db/DataSet.h"

namespace fw {

class TDataLink;

// Joins a data set to the data links that show or follow it. Disabled, it tells its links
// the data set is inactive.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataSet_; }
  // EDatabaseError "Circular datalinks are not allowed" when the data set leads back here.
  void SetDataSet(TDataSet* value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  // Edit puts the data set into edit mode when AutoEdit and browsing.
  bool AutoEdit = true;
  void Edit();
  // The data set's state, dsInactive without one or while disabled.
  TDataSetState State() const { return state_; }
  // Whether a data link of this source leads to a data set with dataSet as its master.
  bool IsLinkedTo(const TDataSet* dataSet) const;
  Int32 DataLinkCount() const { return static_cast<Int32>(dataLinks_.size()); }
  TDataLink* DataLinks(Int32 index) const { return dataLinks_.at(static_cast<size_t>(index)); }
  // While the source shows an open data set, or feeds a detail that is open (even disabled or
  // over a closed or no data set), another data set or enabling it acts on every link (a
  // detail posts its edit and moves to its new range): a read refuses to change them.
  void CheckReadChange(const UnicodeString& property) const override;
  // A detail data set a link of the source leads to that is open (nullptr: none).
  TDataSet* OpenDetail() const;

  std::function<void(TDataSource* sender)> OnStateChange;
  std::function<void(TDataSource* sender, TField* field)> OnDataChange;
  std::function<void(TDataSource* sender)> OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void DataEvent(TDataEvent event, NativeInt info);
  void NotifyDataLinks(TDataEvent event, NativeInt info);
  void SetState(TDataSetState value);
  void UpdateState();
  bool LinksReach(const TDataSet* dataSet, Int32 depth) const;

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  TDataSetState state_ = TDataSetState::dsInactive;
  std::vector<TDataLink*> dataLinks_;
};

// Something that follows a data source: a control showing BufferCount records, a detail
// data set. ActiveRecord is the data set's active record within the link's own range of
// BufferCount records of the data set's window.
class TDataLink : public TPersistent {
 public:
  TDataLink();
  ~TDataLink() override;

  TDataSource* DataSource() const { return dataSource_; }
  void SetDataSource(TDataSource* value);
  TDataSet* DataSet() const;
  // The source is enabled and its data set open.
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  Int32 BufferCount() const { return bufferCount_; }
  void SetBufferCount(Int32 value);
  Int32 ActiveRecord() const;
  void SetActiveRecord(Int32 value);
  // Records of the link's range that hold data.
  Int32 RecordCount() const;
  bool Eof() const;
  bool Bof() const;
  // Puts the data set into edit mode (through AutoEdit of the source); whether editing.
  bool Edit();
  void UpdateRecord();
  // The data set that follows this link, for the circular-link check (nullptr here).
  virtual TDataSet* GetDetailDataSet() { return nullptr; }

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(Int32 distance) { (void)distance; DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* field) { (void)field; }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* field) { (void)field; }
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, NativeInt info);
  void UpdateState();
  void SetActive(bool value);
  void SetEditing(bool value);
  void UpdateRange();

  TDataSource* dataSource_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool readOnly_ = false;
  bool updating_ = false;
  Int32 bufferCount_ = 1;
  Int32 firstRecord_ = 0;
};

// A link through which a detail data set follows its master.
class TDetailDataLink : public TDataLink {
 public:
  TDataSet* GetDetailDataSet() override { return nullptr; }
};

// The master side of a master-detail pair: the master's fields named by FieldNames
// ("a;b"). OnMasterChange runs when the master's active record changes (or the link
// becomes active), OnMasterDisable when the link becomes inactive.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}
  TDataSet* GetDetailDataSet() override { return detail_; }
  const UnicodeString& FieldNames() const { return fieldNames_; }
  void SetFieldNames(const UnicodeString& value);
  // The master's fields (empty while inactive).
  const std::vector<TField*>& Fields() const { return fields_; }
  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  void ReadFields();

  TDataSet* detail_;
  UnicodeString fieldNames_;
  std::vector<TField*> fields_;
};

}  // namespace fw
