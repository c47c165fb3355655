// Texts for the statement tests' seeded mutation runs: the shared fuzz corpus, and one
// random edit step over a statement's text.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace crv::testing {

// The files of the shared corpus whose names start with namePrefix, as bytes.
inline std::vector<std::string> LoadFuzzCorpus(std::string_view namePrefix = {}) {
  std::string folder = CRV_EXPR_CORPUS;
#ifdef _WIN32
  // The tests of Windows code run under Wine, whose drive Z: is the host's root.
  if (!folder.empty() && folder[0] == '/') folder = "Z:" + folder;
#endif
  std::vector<std::string> inputs;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().rfind(namePrefix, 0) != 0) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return inputs;
}

// One to four edits at random places: a short cut, a character of alphabet put in, or one
// replaced by it.
inline void MutateText(std::u16string& text, std::u16string_view alphabet, std::mt19937& rng) {
  for (int edits = 1 + static_cast<int>(rng() % 4); edits > 0; --edits) {
    const std::size_t at = text.empty() ? 0 : rng() % text.size();
    const char16_t c = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0: if (!text.empty()) text.erase(at, 1 + rng() % 3); break;
      case 1: text.insert(at, 1, c); break;
      default: if (!text.empty()) text[at] = c; break;
    }
  }
}

}  // namespace crv::testing
