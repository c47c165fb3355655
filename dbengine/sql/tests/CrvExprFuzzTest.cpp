// The bounded share of the lexer and grammar fuzzing that runs with the tests: every
// corpus input, then seeded byte mutations and splices of them. Long runs are by hand
// with the libFuzzer target.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dbengine/sql/tests/CrvExprFuzzInput.h"
#include "dbengine/sql/tests/CrvSQLTestTexts.h"

namespace crv::testing {
namespace {

void FuzzOne(const std::string& input) {
  FuzzExpressionInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

TEST(CrvExprFuzz, CorpusAndItsMutationsAreRefusedOrParsedCleanly) {
  const std::vector<std::string> corpus = LoadFuzzCorpus();
  ASSERT_GE(corpus.size(), 10u) << "corpus not found at " << CRV_EXPR_CORPUS;
  for (const std::string& input : corpus) FuzzOne(input);

  const std::string pieces = "()[]',.;:=<>+-*/|%_!\" \n\t0123456789eEASELECTNOTINANDORALLNULL\xff\x80";
  std::mt19937 rng(20261212);
  for (int round = 0; round < 1200; ++round) {
    std::string text = corpus[rng() % corpus.size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      switch (rng() % 5) {
        case 0:
          if (at < text.size()) text.erase(at, 1 + rng() % 4);
          break;
        case 1: text.insert(at, 1, pieces[rng() % pieces.size()]); break;
        case 2:
          if (at < text.size()) text[at] = static_cast<char>(rng());
          break;
        case 3: {  // a piece of another input
          const std::string& other = corpus[rng() % corpus.size()];
          const std::size_t from = rng() % other.size();
          text.insert(at, other.substr(from, 1 + rng() % 12));
          break;
        }
        default:  // repeat a stretch, for nesting and long lists
          if (at < text.size()) {
            const std::string stretch = text.substr(at, 1 + rng() % 6);
            for (int k = 0; k < 1 + static_cast<int>(rng() % 20); ++k) text.insert(at, stretch);
          }
          break;
      }
    }
    FuzzOne(text);
  }
}

}  // namespace
}  // namespace crv::testing
