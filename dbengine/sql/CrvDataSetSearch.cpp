// Filters, searching, the provider interface and the record copier of the engine's data
// set. First version: the filter plumbing that opening a data set needs; searching and
// copying keep the framework's behaviour until their own implementation lands.
#include <memory>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvDataSet.h"
#include "framework/db/DBError.h"

namespace crv {

void TCrvDataSet::SetFiltered(bool value) { fw::TDataSet::SetFiltered(value); }

void TCrvDataSet::SetFilterOptions(fw::TFilterOptions value) { fw::TDataSet::SetFilterOptions(value); }

void TCrvDataSet::SetFilterText(const UnicodeString& value) { fw::TDataSet::SetFilterText(value); }

void TCrvDataSet::SetOnFilterRecord(const fw::TFilterRecordEvent& value) { fw::TDataSet::SetOnFilterRecord(value); }

void TCrvDataSet::SetFilterTextAndOptions(const UnicodeString& text, fw::TFilterOptions options) {
  fw::TDataSet::SetFilterText(text);
  fw::TDataSet::SetFilterOptions(options);
}

void TCrvDataSet::ApplyFilter() {
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) throw ECrvException(10269, u"Nil pointer occured");
  if (!Filter().empty())
    cursor->SetFilter(Filter(), FilterOptions().Contains(fw::TFilterOption::foCaseInsensitive),
                      !FilterOptions().Contains(fw::TFilterOption::foNoPartialCompare));
  else
    cursor->ClearFilter();
  if (OnFilterRecord())
    cursor->FilterCallback = [this](Byte* buffer) { return FilterRecordCallback(buffer); };
  else
    cursor->FilterCallback = nullptr;
}

void TCrvDataSet::ClearFilter() {
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) throw ECrvException(10270, u"Nil pointer occured");
  cursor->ClearFilter();
}

bool TCrvDataSet::HasFilterHandler() const { return Filtered() && static_cast<bool>(OnFilterRecord()); }

bool TCrvDataSet::FilterRecordCallback(Byte* buffer) {
  if (!HasFilterHandler()) return true;
  Byte* saved = filterBuffer_;
  filterBuffer_ = buffer;
  const fw::TDataSetState state = SetTempState(fw::TDataSetState::dsFilter);
  bool accept = true;
  try {
    OnFilterRecord()(this, accept);
  } catch (const std::exception& e) {
    InternalHandleException(e);
  }
  RestoreState(state);
  filterBuffer_ = saved;
  return accept;
}

bool TCrvDataSet::FindRecord(bool restart, bool goForward) { return fw::TDataSet::FindRecord(restart, goForward); }

bool TCrvDataSet::Locate(const UnicodeString& keyFields, const std::vector<fw::Variant>& keyValues,
                         fw::TLocateOptions options) {
  return fw::TDataSet::Locate(keyFields, keyValues, options);
}

fw::Variant TCrvDataSet::Lookup(const UnicodeString& keyFields, const std::vector<fw::Variant>& keyValues,
                                const UnicodeString& resultFields) {
  return fw::TDataSet::Lookup(keyFields, keyValues, resultFields);
}

bool TCrvDataSet::LocateRecord(const UnicodeString& keyFields, const std::vector<fw::Variant>& keyValues,
                               fw::TLocateOptions options) {
  return fw::TDataSet::Locate(keyFields, keyValues, options);
}

Int32 TCrvDataSet::PSExecuteStatement(const UnicodeString& sql, fw::TParams* params, fw::TDataSet** resultSet) {
  return fw::TDataSet::PSExecuteStatement(sql, params, resultSet);
}

UnicodeString TCrvDataSet::PSGetQuoteChar() { return u"`"; }

void TCrvDataSet::PSEndTransaction(bool commit) { fw::TDataSet::PSEndTransaction(commit); }

bool TCrvDataSet::PSInTransaction() {
  TCrvCursor* cursor = EngineCursor();
  return cursor && cursor->InTransaction();
}

bool TCrvDataSet::PSIsSQLBased() { return true; }

bool TCrvDataSet::PSIsSQLSupported() { return true; }

void TCrvDataSet::PSReset() { fw::TDataSet::PSReset(); }

void TCrvDataSet::PSStartTransaction() { fw::TDataSet::PSStartTransaction(); }

bool TCrvDataSet::PSUpdateRecord(fw::TUpdateKind updateKind, fw::TDataSet* delta) {
  if (!OnUpdateRecord) return false;
  fw::TUpdateAction action = fw::TUpdateAction::uaFail;
  OnUpdateRecord(delta, updateKind, action);
  return action == fw::TUpdateAction::uaApplied;
}

void TCrvDataSet::SetSQLCondition(TCrvExpression* expression, bool option1, bool option2) {
  TCrvCursor* cursor = EngineCursor();
  if (!cursor) throw ECrvException(10300, u"Nil pointer occured");
  cursor->SetSQLCondition(expression, option1, option2);
}

void TCrvDataSet::ApplyProjection(fw::TStrings& /*fields*/, fw::TStrings& /*aliases*/) {
  throw ECrvException(10320, u"Nil pointer occured");
}

bool TCrvDataSet::CopyRecords(fw::TComponent* /*owner*/, fw::TDataSet* /*source*/, fw::TDataSet* /*destination*/,
                              Int32 /*progressTo*/, Int32 /*progressFrom*/, const TCrvProgressEvent& /*onProgress*/,
                              bool /*matchByDefinitions*/, bool /*ignoreErrors*/, bool& /*cont*/,
                              UnicodeString& /*log*/) {
  throw ECrvException(30039, u"Not implemented yet");
}

}  // namespace crv
