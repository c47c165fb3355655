// One fuzz input for the lexer and the expression grammar: the bytes as text (one
// character per byte), every statement parsed as a condition and as a value and the
// trees evaluated. The engine's own errors are the expected way to refuse; any other
// exception, a crash or a hang is a fault. Shared by the fuzzer and the bounded test run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbengine/core/CrvException.h"
#include "dbengine/sql/CrvExpression.h"

namespace crv::testing {

inline void FuzzExpressionInput(const std::uint8_t* data, std::size_t size) {
  UnicodeString text;
  text.reserve(size);
  for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char16_t>(data[i]));

  // A subquery reads its tokens up to the ")" that closes around it.
  const TCrvSubqueryFactory subqueries = [](TCrvLexer& lexer, bool, bool) -> TCrvExprNodePtr {
    TToken t;
    int depth = 0;
    for (bool more = lexer.GetCurrentToken(t); more; more = lexer.GetCurrentToken(t)) {
      if (t.Kind == tktLeftParenthesis) ++depth;
      if (t.Kind == tktRightParenthesis && depth-- == 0) break;
      lexer.GetNextToken(t);
    }
    auto one = std::make_unique<TCrvExprNodeConst>();
    one->Value.SetAsInteger(1);
    return one;
  };
  auto evaluate = [](TCrvExprNode* root) {
    if (!root) return;
    try {
      root->Prepare();
      root->GetValue();
    } catch (const fw::Exception&) {
    }
  };
  try {
    TCrvLexer lexer(text, true, nullptr);
    while (lexer.NextCommand()) {
      const Int32 start = lexer.GetCurrentTokenIndex();
      for (bool condition : {true, false}) {
        TToken token;
        lexer.GotoToken(start, token);
        try {
          TCrvExprParser parser(lexer, nullptr, condition, !condition);
          parser.SubqueryFactory = subqueries;
          TCrvExprNodePtr root = condition ? parser.SearchCondition() : parser.ValueExpression();
          evaluate(root.get());
        } catch (const fw::Exception&) {
        }
      }
    }
  } catch (const fw::Exception&) {
  }
  TCrvExpression().ParseText(text);
}

}  // namespace crv::testing
