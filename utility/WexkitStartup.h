// Start-up and shut-down of the utility library's units in one fixed order: each unit
// does its own start-up work and registers its version record with the unit-version
// registry; shut-down runs in the reverse order, each unit withdrawing the module's
// records and doing its own shut-down work.
#pragma once

#include "utility/WexkitUnitVersioning.h"

namespace wexkit {

struct TWexkitUnit {
  const char16_t* Name;
  const TUnitVersionRecord* Version;  // the unit's own record
  void (*StartUp)();                  // none: only registers
  void (*ShutDown)();                 // none: only withdraws
};

// The units in start-up order.
const TWexkitUnit* WexkitUnits(int& count);

// Starts the units of a table in its order: each does its own work, then registers its
// record under the module. Stopping runs the table backwards: each unit withdraws the
// module's records, then does its own work. The library's units run through these with
// the module's own registry.
void StartUnits(const TWexkitUnit* units, int count, TUnitVersioningClient& registry, TModuleInstance module);
void StopUnits(const TWexkitUnit* units, int count, TUnitVersioningClient& registry, TModuleInstance module);

// Each runs once; a second call does nothing.
void InitializeWexkitUnits();
void FinalizeWexkitUnits();

}  // namespace wexkit
