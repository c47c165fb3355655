#pragma once

#include "framework/rtl/Components.h"
#include "framework/rtl/Filer.h"
#include "framework/rtl/PropTables.h"
#include "framework/rtl/SysUtils.h"

namespace fw::testing {

// A component whose Loaded refuses while Refuse is set: a read fails after every component
// before it ran its Loaded. Register it for streams with
// RegisterStreamClassOf<TRefusingComponent>(&kRefusingClass, {}).
class TRefusingComponent : public fw::TComponent {
 public:
  using fw::TComponent::TComponent;
  static inline bool Refuse = false;
  void Loaded() override {
    fw::TComponent::Loaded();
    if (Refuse) throw fw::EReadError(u"refused");
  }
};
inline const fw::TPersistentClass kRefusingClass{u"TTestRefusingComponent", &fw::kComponentClass};

}  // namespace fw::testing
