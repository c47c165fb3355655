// The character sets the utility library knows by name: one record for each name of a
// set, with the Windows code page of that set. The table lives from the program's start
// until the unit's shut-down releases it.
#pragma once

#include <vector>

#include "framework/rtl/Types.h"
#include "utility/WexkitUnitVersioning.h"

namespace wexkit {

extern const TUnitVersionRecord WexkitCharsetsVersion;

struct TWexkitCharsetRecord {
  fw::Word CodePage;
  fw::UnicodeString Name;  // in lower case, e.g. "iso-8859-6" (28596), "windows-1256" (1256)
};

class TWexkitCharsetTable {
 public:
  // Filled from the public lists: every Windows code page under the name Windows gives it
  // and the names and aliases that the registry of character-set names gives that set.
  TWexkitCharsetTable();
  int Count() const { return static_cast<int>(items_.size()); }
  const TWexkitCharsetRecord& Items(int index) const { return items_.at(static_cast<size_t>(index)); }
  // Gives the records and their storage back; the table is empty afterwards.
  void Release();

 private:
  std::vector<TWexkitCharsetRecord> items_;
};

// The unit's table.
const TWexkitCharsetTable& WexkitCharsetTable();

// Unit shut-down: releases the table.
void FinalizeWexkitCharsets();

}  // namespace wexkit
