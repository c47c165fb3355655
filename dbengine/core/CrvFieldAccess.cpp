#include "dbengine/core/CrvFieldAccess.h"

#include <cstdint>
#include <cstring>

#include "dbengine/core/CrvCipher.h"
#include "dbengine/core/CrvCompression.h"
#include "dbengine/core/CrvDecUtil.h"
#include "dbengine/core/CrvDefinitionLists.h"
#include "dbengine/core/CrvMemory.h"
#include "dbengine/core/CrvWideStrings.h"
#include "dbengine/core/CrvWorkTypes.h"

namespace crv {

namespace {

const char16_t kFieldNoMessage[] = u"Invalid field number - FieldNo = %d, FieldCount = %d";

}  // namespace

bool GetRecordFieldData(Int32 fieldNo, const TCrvFieldDefs& fieldDefs, void* dest, const Byte* recordBuffer) {
  if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount()) {
    throw ECrvException(10000, kFieldNoMessage, {fieldNo, fieldDefs.GetCount()});
  }
  if (!recordBuffer) throw ECrvException(10003, u"Nil pointer occured");
  if (GetBufferBit(fieldNo, recordBuffer)) return false;
  if (!dest) return true;
  const TCrvFieldDef& f = *fieldDefs.GetItem(fieldNo);
  if (IsBlobAdvancedFieldType(f.AdvancedFieldType)) return true;
  if (f.MemoryOffset < fieldDefs.GetNullBitmapSize() || f.MemoryDataSize < 0) {
    throw ECrvException(10002, u"Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
                        {fieldNo, f.MemoryOffset, f.MemoryDataSize});
  }
  const Byte* p = recordBuffer + f.MemoryOffset;
  switch (f.AdvancedFieldType) {
    case adtShortInt: {
      std::int8_t v;
      std::memcpy(&v, p, 1);
      const std::int16_t wide = v;
      std::memcpy(dest, &wide, 2);
      break;
    }
    case adtCardinal: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      const std::int64_t wide = v;
      std::memcpy(dest, &wide, 8);
      break;
    }
    case adtSingle: {
      float v;
      std::memcpy(&v, p, 4);
      const double wide = v;
      std::memcpy(dest, &wide, 8);
      break;
    }
    case adtExtended: {
      const double wide = ExtendedToDouble(p);
      std::memcpy(dest, &wide, 8);
      break;
    }
    default:
      // Most values read are numbers of 4 or 8 bytes: copied in place, not through a call.
      switch (f.MemoryDataSize) {
        case 4: std::memcpy(dest, p, 4); break;
        case 8: std::memcpy(dest, p, 8); break;
        default: std::memcpy(dest, p, static_cast<std::size_t>(f.MemoryDataSize)); break;
      }
  }
  return true;
}

void SetRecordFieldData(Int32 fieldNo, const TCrvFieldDefs& fieldDefs, const void* source, Byte* recordBuffer) {
  if (fieldNo < 0 || fieldNo >= fieldDefs.GetCount()) {
    throw ECrvException(10004, kFieldNoMessage, {fieldNo, fieldDefs.GetCount()});
  }
  if (!recordBuffer) throw ECrvException(10001, u"Nil pointer occured");
  const TCrvFieldDef& f = *fieldDefs.GetItem(fieldNo);
  const auto* s = static_cast<const Byte*>(source);
  const bool wide = IsWideStringAdvancedFieldType(f.AdvancedFieldType);
  const bool text = IsStringAdvancedFieldType(f.AdvancedFieldType);  // 1 to 4 and GUID
  if (!s || (text && !wide && s[0] == 0) || (wide && s[0] == 0 && s[1] == 0)) {
    SetBufferBit(true, fieldNo, recordBuffer);
    return;
  }
  SetBufferBit(false, fieldNo, recordBuffer);
  Byte* p = recordBuffer + f.MemoryOffset;
  switch (f.AdvancedFieldType) {
    case adtShortInt:
      p[0] = s[0];  // the low byte of the 16-bit value
      break;
    case adtCardinal:
      std::memcpy(p, s, 4);  // the low four bytes of the 64-bit value
      break;
    case adtSingle: {
      double v;
      std::memcpy(&v, s, 8);
      const float narrow = static_cast<float>(v);
      std::memcpy(p, &narrow, 4);
      break;
    }
    case adtExtended: {
      double v;
      std::memcpy(&v, s, 8);
      DoubleToExtended(v, p);
      break;
    }
    default:
      std::memcpy(p, s, static_cast<std::size_t>(f.MemoryDataSize));
  }
}

bool BuffersEqual(const void* a, const void* b, Int32 count) {
  if (!a) throw ECrvException(10122, u"Nil pointer occured");
  if (!b) throw ECrvException(10123, u"Nil pointer occured");
  return count <= 0 || std::memcmp(a, b, static_cast<std::size_t>(count)) == 0;
}

void InitializeFoundationUnits() {
  // The binary-to-text formats in their fixed order (the byte-order routines need no
  // choosing: the stored forms are read and written byte by byte).
  (void)RegisteredTextFormats();
  // The cipher registry with Rijndael.
  (void)CipherRegistry();
  // The memory manager is constant-initialised; the PPM coder's lock is a process-wide
  // object; the UTF-16 routines are bound constants; the date formatter's longest token
  // is computed at compile time.
  (void)&MemoryManager;
  (void)PPMLock();
  (void)WideCompareString;
}

}  // namespace crv
