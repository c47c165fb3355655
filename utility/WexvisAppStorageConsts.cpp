#include "utility/WexvisAppStorageConsts.h"

namespace wexvis {

namespace {

fw::UnicodeString appStorage = u"AppStorage";
fw::UnicodeString appStoragePath = u"AppStoragePath";
fw::UnicodeString autoLoad = u"AutoLoad";

}  // namespace

const fw::UnicodeString& AppStoragePropName() { return appStorage; }
const fw::UnicodeString& AppStoragePathPropName() { return appStoragePath; }
const fw::UnicodeString& AutoLoadPropName() { return autoLoad; }

void FinalizeWexvisAppStorageConsts() {
  // Swapping with empty texts gives their storage back, which clear() would keep.
  fw::UnicodeString().swap(appStorage);
  fw::UnicodeString().swap(appStoragePath);
  fw::UnicodeString().swap(autoLoad);
}

}  // namespace wexvis
