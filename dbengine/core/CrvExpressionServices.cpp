/*
 * Holds one lazily built service table and frees owned expressions through it.
 */
#include "dbengine/core/CrvExpressionServices.h"

namespace crv {

TCrvExpressionServices& ExpressionServices() {
  static TCrvExpressionServices services;
  return services;
}

void TCrvExpressionDeleter::operator()(TCrvExpression* expression) const {
  // Calling an empty std::function throws, so FreeExpression is tested first.
  if (expression && ExpressionServices().FreeExpression) ExpressionServices().FreeExpression(expression);
}

}  // namespace crv
