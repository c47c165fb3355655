// Table copy, import and restructure. First version: the start, progress and end handlers
// call the events; the three operations come with their own implementation.
#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvTable.h"

namespace crv {

bool TCrvTable::CopyTable(const UnicodeString& /*newTableName*/, UnicodeString& /*log*/, bool& /*cont*/,
                          const UnicodeString& /*destFileName*/, const UnicodeString& /*destPassword*/,
                          bool /*ignoreErrors*/, bool /*overwrite*/, bool /*copyIndexes*/, Int32 /*percentFrom*/,
                          Int32 /*percentTo*/) {
  throw ECrvException(30039, u"Not implemented yet");
}

bool TCrvTable::ImportTable(fw::TDataSet* /*source*/, UnicodeString& /*log*/, fw::TIndexDefs* /*sourceIndexDefs*/) {
  throw ECrvException(30039, u"Not implemented yet");
}

bool TCrvTable::RestructureTable(UnicodeString& /*log*/) { throw ECrvException(30039, u"Not implemented yet"); }

void TCrvTable::DoBeforeCopy() {
  if (BeforeCopy) BeforeCopy(this);
}

void TCrvTable::DoCopyProgress(fw::TObject* sender, Int32 percentDone, bool& cont) {
  if (OnCopyProgress) OnCopyProgress(sender, percentDone, cont);
}

void TCrvTable::DoAfterCopy() {
  if (AfterCopy) AfterCopy(this);
}

void TCrvTable::DoBeforeImport() {
  if (BeforeImport) BeforeImport(this);
}

void TCrvTable::DoImportProgress(fw::TObject* sender, Int32 percentDone, bool& cont) {
  if (OnImportProgress) OnImportProgress(sender, percentDone, cont);
}

void TCrvTable::DoAfterImport() {
  if (AfterImport) AfterImport(this);
}

void TCrvTable::DoBeforeRestructure() {
  if (BeforeRestructure) BeforeRestructure(this);
}

void TCrvTable::DoRestructureProgress(fw::TObject* sender, Int32 percentDone, bool& cont) {
  if (OnRestructureProgress) OnRestructureProgress(sender, percentDone, cont);
}

void TCrvTable::DoAfterRestructure() {
  if (AfterRestructure) AfterRestructure(this);
}

}  // namespace crv
