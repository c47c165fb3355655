// libFuzzer entry for the lexer and the expression grammar (built with -DALTROVO_FUZZERS=ON
// and clang; run by hand: dbengine_expr_fuzzer dbengine/sql/tests/corpus).
#include "dbengine/sql/tests/CrvExprFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  crv::testing::FuzzExpressionInput(data, size);
  return 0;
}
