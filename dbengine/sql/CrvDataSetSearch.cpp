#include "dbengine/sql/CrvDataSetSearch.h"

#include <mutex>

#include "dbengine/core/CrvExpressionServices.h"
#include "dbengine/sql/CrvExpression.h"

namespace crv {

void InstallExpressionServices() {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  TCrvExpressionServices& s = ExpressionServices();
  if (!s.CreateExpression)
    s.CreateExpression = [](const UnicodeString& text) -> TCrvExpression* {
      auto e = std::make_unique<TCrvExpression>();
      if (!e->ParseText(text)) return nullptr;
      return e.release();
    };
  if (!s.FreeExpression) s.FreeExpression = [](TCrvExpression* e) { delete e; };
  if (!s.AssignCursor)
    s.AssignCursor = [](TCrvExpression* e, TCrvCursor* cursor, bool, bool) {
      if (e) e->AssignCursor(cursor, nullptr, nullptr);
    };
  if (!s.AssignRecordBuffer)
    s.AssignRecordBuffer = [](TCrvExpression* e, const fw::Byte* record) {
      // The tree only reads the record it is bound to.
      if (e) e->AssignRecordBuffer(const_cast<fw::Byte*>(record), false);
    };
  if (!s.GetValue) s.GetValue = [](TCrvExpression* e, bool keepNull) { return e ? e->GetValue(keepNull) : nullptr; };
  if (!s.GetBooleanValue) s.GetBooleanValue = [](TCrvExpression* e) { return e->GetBooleanValue(); };
  if (!s.IsEmptyCondition) s.IsEmptyCondition = [](TCrvExpression* e) { return !e || e->IsEmptyCondition(); };
}

}  // namespace crv
