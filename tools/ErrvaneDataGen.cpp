// Writes the reporter's embedded data block into a linked Windows image: reads the
// image's DWARF line table (as decoded by the toolchain's objdump --dwarf=decodedline)
// and its code symbols (nm -C --defined-only), turns addresses into offsets from the start
// of the code section, and appends the block with its debug block to the image.
//
//   ErrvaneDataGen <image.exe> <decodedline.txt> <symbols.txt> [<leak switch>]
//
// The leak switch (a number, 0 when left out) is the block's first option byte: bit 0
// switches the leak-tracking memory manager on.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crashreport/intercept/ErrvaneDataWriter.h"
#include "crashreport/intercept/ErrvaneOptions.h"

namespace {

using errvane::TDebugProc;
using errvane::TDebugRow;
using errvane::TDebugUnitInput;

constexpr std::uint32_t kMagic = 0x100FAB10u;

std::uint64_t Load(const std::vector<unsigned char>& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}

bool ImageBase(const std::vector<unsigned char>& image, std::uint64_t& base) {
  if (image.size() < 64 || image[0] != 'M' || image[1] != 'Z') return false;
  std::size_t pe = static_cast<std::size_t>(Load(image, 0x3C, 4));
  if (pe + 24 + 32 > image.size() || Load(image, pe, 4) != 0x4550) return false;
  std::size_t opt = pe + 24;
  std::uint64_t magic = Load(image, opt, 2);
  if (magic == 0x20B) base = Load(image, opt + 24, 8);
  else if (magic == 0x10B) base = Load(image, opt + 28, 4);
  else return false;
  return true;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct TRow {
  std::string File;
  std::int32_t Line;
  bool End;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: ErrvaneDataGen <image> <decodedline.txt> <symbols.txt> [<leak switch>]\n";
    return 2;
  }
  unsigned long leakSwitch = argc == 5 ? std::strtoul(argv[4], nullptr, 0) : 0;
  if (leakSwitch > 255) {
    std::cerr << "ErrvaneDataGen: the leak switch is one byte\n";
    return 2;
  }
  std::vector<unsigned char> image;
  {
    std::ifstream in(argv[1], std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::uint64_t base = 0;
  if (!ImageBase(image, base)) {
    std::cerr << argv[1] << ": not a Windows image\n";
    return 1;
  }
  // An image that already carries a block (a step run twice) gets it replaced.
  std::size_t imageEnd = image.size();
  if (imageEnd >= 8 && Load(image, imageEnd - 4, 4) == kMagic) {
    std::uint64_t s = Load(image, imageEnd - 8, 4);
    if (s + 8 <= imageEnd) imageEnd -= static_cast<std::size_t>(s + 8);
  }
  const std::uint64_t code = base + 0x1000;
  auto offsetOf = [&](std::uint64_t va, std::uint32_t& off) {
    if (va < code || va - code > 0xFFFFFFF0u) return false;
    off = static_cast<std::uint32_t>(va - code);
    return true;
  };

  // Line rows, one per address: a row wins over an end-of-sequence mark there.
  std::map<std::uint32_t, TRow> rows;
  {
    std::ifstream in(argv[2]);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ss(line);
      std::string file, number, address;
      if (!(ss >> file >> number >> address) || address.rfind("0x", 0) != 0) continue;
      std::uint32_t off = 0;
      if (!offsetOf(std::stoull(address, nullptr, 16), off)) continue;
      if (number == "-") {
        rows.emplace(off, TRow{std::string(), 0, true});
        continue;
      }
      if (number.find_first_not_of("0123456789") != std::string::npos) continue;
      rows[off] = TRow{BaseName(file), static_cast<std::int32_t>(std::stol(number)), false};
    }
  }
  std::map<std::uint32_t, std::string> symbols;
  {
    std::ifstream in(argv[3]);
    std::string line;
    while (std::getline(in, line)) {
      if (line.size() < 20) continue;
      std::size_t sp = line.find(' ');
      if (sp == std::string::npos || sp + 3 > line.size() || line[sp + 2] != ' ') continue;
      char type = line[sp + 1];
      if (type != 'T' && type != 't') continue;
      std::string name = line.substr(sp + 3);
      if (name.empty() || name[0] == '.') continue;
      std::uint32_t off = 0;
      if (!offsetOf(std::stoull(line.substr(0, sp), nullptr, 16), off)) continue;
      std::string proc = errvane::DebugProcName(name);
      if (proc.empty()) continue;
      symbols.emplace(off, proc);  // the first name given for an address stays
    }
  }

  // Runs of rows of one source file become units; each ends where the next run starts.
  std::vector<TDebugUnitInput> units;
  const std::string* runFile = nullptr;
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    const TRow& r = it->second;
    if (!units.empty() && runFile) units.back().End = it->first;
    if (r.End) {
      runFile = nullptr;
      continue;
    }
    if (!runFile || *runFile != r.File) {
      units.push_back(TDebugUnitInput{r.File, {}, {}, it->first + 1});
      runFile = &r.File;
      // The procedure in force at the run's start.
      auto s = symbols.upper_bound(it->first);
      if (s != symbols.begin()) {
        --s;
        units.back().Procs.push_back(TDebugProc{s->first, s->second, 0});
      }
    }
    units.back().Rows.push_back(TDebugRow{it->first, r.Line});
    auto s = symbols.find(it->first);
    if (s != symbols.end() && (units.back().Procs.empty() || units.back().Procs.back().Offset != s->first))
      units.back().Procs.push_back(TDebugProc{s->first, s->second, r.Line});
  }

  std::vector<std::uint8_t> debug = errvane::WriteDebugBlock(units, std::string());
  double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The module runs with the reporter's default options.
  std::string options = errvane::TErrvaneModuleOptions("").SaveToStream();
  std::vector<std::uint8_t> block = errvane::WriteAppendedData(now / 86400.0 + 25569.0, options, debug,
                                                               static_cast<std::uint8_t>(leakSwitch));

  image.resize(imageEnd);
  image.insert(image.end(), block.begin(), block.end());
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::cerr << argv[1] << ": cannot write\n";
    return 1;
  }
  std::cout << "ErrvaneDataGen: " << units.size() << " source runs, " << rows.size() << " rows, " << symbols.size()
            << " procedures, debug block " << debug.size() << " bytes\n";
  return 0;
}
