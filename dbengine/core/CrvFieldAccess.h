// One field's value between an engine record buffer and the buffer format in which the
// data-set layer's fields exchange values; byte-wise buffer comparison; and the start-up
// of the engine's foundation units.
//
// Conversions by the field's advanced type (every other type is copied as it is,
// MemoryDataSize bytes): SHORTINT 1 byte in the record, 16-bit signed in the data-set
// buffer; CARDINAL 4 bytes unsigned, 64-bit signed; SINGLE 4-byte float, 8-byte float;
// EXTENDED 10-byte float, 8-byte float. The record's null bitmap (bit set: null) decides
// whether a field has a value. Records are packed: fields are copied byte-wise.
#pragma once

#include "framework/rtl/Types.h"

namespace crv {

using fw::Byte;
using fw::Int32;

class TCrvFieldDefs;

// Copies field fieldNo of recordBuffer into dest (nothing when dest is null: a presence
// test; nothing for BLOB fields, whose data is read through a BLOB stream); false when the
// field is null. 10000 "Invalid field number - FieldNo = %d, FieldCount = %d", 10003 "Nil
// pointer occured" for a null record buffer, 10002 "Error getting field data - FieldNo =
// %d, MemoryOffset = %d, MemoryDataSize = %d" for a field whose place cannot be read.
bool GetRecordFieldData(Int32 fieldNo, const TCrvFieldDefs& fieldDefs, void* dest, const Byte* recordBuffer);
// Writes field fieldNo of recordBuffer from source. The field becomes null (its data
// unchanged) for a null source, an empty 8-bit string (first byte 0) in a string or GUID
// field, or an empty UTF-16 string (first unit 0) in a wide-string field. 10004 "Invalid
// field number - FieldNo = %d, FieldCount = %d"; 10001 "Nil pointer occured" for a null
// record buffer.
void SetRecordFieldData(Int32 fieldNo, const TCrvFieldDefs& fieldDefs, const void* source, Byte* recordBuffer);
// True when the first count bytes are equal (always for a count of 0 or less). 10122 /
// 10123 "Nil pointer occured" for a null first / second buffer.
bool BuffersEqual(const void* a, const void* b, Int32 count);

// Sets up what the foundation units keep for the whole process, in their fixed order,
// before any engine object exists: the text formats of the binary-to-text coders, the
// cipher registry with Rijndael, the memory manager, the PPM coder's lock, the bound
// UTF-16 routines, the date formatter's token table. Each unit also sets itself up on first
// use, so calling this more than once, or not at all, changes nothing but the moment.
void InitializeFoundationUnits();

}  // namespace crv
