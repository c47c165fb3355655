// The stream a data set hands out for a BLOB or memo field: it wraps the engine cursor's
// stream on that field of the active record and, when freed, closes the field's BLOB in
// the cursor (which keeps a written value in the record buffer) and tells the data set
// whether the field changed.
#pragma once

#include "dbengine/core/CrvStreams.h"
#include "framework/db/Fields.h"

namespace crv {

class TCrvDataSet;

class TCrvBLOBStream : public TCrvStream {
 public:
  // A writing mode on a ReadOnly data set: ECrvException 10106 "Dataset is in read only
  // mode". bmWrite empties the value (the stream is cut at its position). When the data
  // set gives no engine stream (the record no longer exists) the stream reads nothing and
  // ignores writes.
  TCrvBLOBStream(fw::TField* field, fw::TBlobStreamMode mode);
  // Closes the field's BLOB in the cursor; a changed field is marked modified and the data
  // set announces the change (an error of that goes to the application's handler).
  ~TCrvBLOBStream() override;

  Int64 Read(void* buffer, Int64 count) override;
  Int64 Write(const void* buffer, Int64 count) override;
  Int64 Seek(Int64 offset, fw::TSeekOrigin origin) override;
  Int64 GetSize() override;
  void SetSize(Int64 newSize) override;
  void Truncate() { SetSize(GetPosition()); }

  // Whether the data set gave an engine stream.
  bool HasEngineStream() const { return engine_ != nullptr; }

 private:
  // The engine stream while the cursor still holds it, else null.
  fw::TStream* Engine() const;
  void MarkEngineModified();
  bool EngineModified() const;

  fw::TField* field_ = nullptr;
  TCrvDataSet* dataSet_ = nullptr;
  fw::TStream* engine_ = nullptr;  // owned by the cursor
  bool modified_ = false;
  bool readOnly_ = false;
};

}  // namespace crv
