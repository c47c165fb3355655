/*
 * Presents a BLOB field of a dataset as a framework stream by forwarding reads, writes, seeks and
 * sizing to an engine stream that the dataset opens. Before each forwarded call, Engine() checks
 * that the cursor still holds that stream. Successful changes set a flag on the engine stream, and
 * the destructor turns that flag into the dataset's modified state and a field change event.
 */
#include "dbengine/sql/CrvBlobStream.h"

#include <algorithm>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDataSet.h"
#include "dbengine/storage/CrvLocalCursor.h"

namespace crv {

TCrvBLOBStream::TCrvBLOBStream(fw::TField* field, fw::TBlobStreamMode mode) {
  auto* dataSet = field ? dynamic_cast<TCrvDataSet*>(field->DataSet()) : nullptr;
  if (!dataSet) throw ECrvException(10105, u"Nil pointer occured");
  if (mode != fw::TBlobStreamMode::bmRead && dataSet->GetReadOnly())
    throw ECrvException(10106, u"Dataset is in read only mode");
  // The field object may have been replaced since the caller took it.
  fw::TField* current = dataSet->FieldByName(field->FieldName());
  engine_ = dataSet->OpenBlob(current, mode);
  // Without an engine stream the wrapper stays usable but empty: reads, writes, seeks and sizes
  // all give 0.
  if (!engine_) return;
  dataSet_ = dataSet;
  if (auto* engine = dynamic_cast<TCrvStream*>(engine_)) CopyBlockSize = engine->CopyBlockSize;
  field_ = current;
  readOnly_ = mode == fw::TBlobStreamMode::bmRead;
  if (mode == fw::TBlobStreamMode::bmWrite) Truncate();
}

TCrvBLOBStream::~TCrvBLOBStream() {
  if (!Engine()) return;
  try {
    // Must be read before engine_ is cleared, because EngineModified looks at engine_ and would
    // then report false.
    modified_ = EngineModified();
    engine_ = nullptr;
    dataSet_->CloseBlob(field_);
    if (readOnly_) dataSet_->ReleaseReadBlob(field_);
    if (modified_) {
      dataSet_->SetModified(true);
      dataSet_->DataEvent(fw::TDataEvent::deFieldChange, reinterpret_cast<fw::NativeInt>(field_));
    }
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the program, so standard ones go to the UI
    // handler and others are dropped.
    fw::DataSetUI().HandleException(dataSet_, e);
  } catch (...) {
  }
}

bool TCrvBLOBStream::EngineModified() const {
  if (auto* local = dynamic_cast<TCrvLocalBLOBStream*>(engine_)) return local->Modified;
  if (auto* engine = dynamic_cast<TCrvStream*>(engine_)) return engine->Modified;
  return false;
}

void TCrvBLOBStream::MarkEngineModified() {
  if (auto* local = dynamic_cast<TCrvLocalBLOBStream*>(engine_))
    local->Modified = true;
  else if (auto* engine = dynamic_cast<TCrvStream*>(engine_))
    engine->Modified = true;
}

fw::TStream* TCrvBLOBStream::Engine() const {
  // The cursor frees the streams of a record it posts or cancels; a wrapper kept beyond
  // that finds its stream gone and behaves as one without a stream.
  if (!engine_ || !dataSet_) return nullptr;
  TCrvCursor* cursor = dataSet_->EngineCursor();
  if (!cursor) return nullptr;
  // Compares addresses only, so engine_ is not dereferenced until it is found in the list.
  for (const auto& stream : cursor->BlobStreams)
    if (stream.get() == engine_) return engine_;
  return nullptr;
}

Int64 TCrvBLOBStream::Read(void* buffer, Int64 count) {
  fw::TStream* engine = Engine();
  return engine ? engine->Read(buffer, count) : 0;
}

Int64 TCrvBLOBStream::Write(const void* buffer, Int64 count) {
  if (!Engine()) return 0;
  const Int64 n = engine_->Write(buffer, count);
  // A write that stores nothing leaves the field unmodified.
  if (n > 0) MarkEngineModified();
  return n;
}

Int64 TCrvBLOBStream::Seek(Int64 offset, fw::TSeekOrigin origin) {
  fw::TStream* engine = Engine();
  return engine ? engine->Seek(offset, origin) : 0;
}

Int64 TCrvBLOBStream::GetSize() {
  fw::TStream* engine = Engine();
  return engine ? engine->GetSize() : 0;
}

void TCrvBLOBStream::SetSize(Int64 newSize) {
  if (!Engine()) return;
  engine_->SetSize(newSize);
  // Counts as a change only if the engine reached the requested size; setting the current size
  // again also counts.
  if (engine_->GetSize() == newSize) MarkEngineModified();
}

}  // namespace crv
