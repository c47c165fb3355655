// The analysis both review benchmarks save and read back: keys of 100 values each, added,
// deleted and modified in turn, with text data on both sides.
#pragma once

#include <cstddef>

#include "app/Unit_GridviewIW.h"
#include "app/Unit_IWGlobal.h"
#include "framework/rtl/StrUtils.h"
#include "framework/vcl/Controls.h"
#include "grid/TabulonGrid.h"

namespace bench {

inline void MakeReviewAnalysis(int rows, const fw::UnicodeString& name, altrovo::TIWInfoRecord& info,
                               altrovo::TIWRegChanges& reg) {
  using namespace altrovo;
  const int perKey = 100;
  reg.clear();
  for (int k = 0; k * perKey < rows; ++k) {
    TIWRegChangeRecord& r = reg.emplace_back();
    r.RootKey = u"HKEY_LOCAL_MACHINE";
    r.KeyName = u"SOFTWARE\\Product\\Component" + fw::IntToStr(k);
    r.KeyChangeStatus = csUnchanged;
    for (int v = 0; v < perKey && k * perKey + v < rows; ++v) {
      TIWRegSingleValue& value = r.Values.emplace_back();
      value.ValueName = u"Value" + fw::IntToStr(v);
      value.ValueChangeStatus = static_cast<Byte>(1 + v % 3);
      for (int side = 0; side < 2; ++side) {
        value.DataType[static_cast<std::size_t>(side)] = 1;  // REG_SZ
        value.ValStr[static_cast<std::size_t>(side)] =
            u"C:\\Program Files\\Product\\file" + fw::IntToStr(v + side) + u".dll";
      }
    }
  }
  info = TIWInfoRecord();
  info.ProtocolName = name;
  info.RegValuesAdded = rows;
}

// A hidden frame with a grid set up as the review page's registry grid: where the
// benchmarks fill in this process what selecting an analysis's "Registry" node shows.
class ReviewGridFrame : public fw::TCustomControl {
 public:
  ReviewGridFrame() : fw::TCustomControl(nullptr) {
    SetVisible(false);
    SetBounds(0, 0, 800, 500);
    Grid = new tabulon::TTabulon(this);
    Grid->SetParent(this);
    Grid->SetBounds(0, 0, 780, 480);
    altrovo::SetupRegistryGrid(*Grid);
    Grid->HandleNeeded();
  }

  tabulon::TTabulon* Grid;  // owned by the frame
};

}  // namespace bench
