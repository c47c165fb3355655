// Basic types shared by every library: string kinds, fixed-size integers, date-time.
#pragma once

#include <cstdint>
#include <string>

namespace fw {

// UTF-16 text (the platform's wide and Unicode strings).
using UnicodeString = std::u16string;
using WideString = std::u16string;
using WideChar = char16_t;
// Bytes in the system's 8-bit code page.
using AnsiString = std::string;
using AnsiChar = char;
// Raw bytes (cipher input, passwords, binary values).
using RawByteString = std::string;

using Byte = std::uint8_t;
using Word = std::uint16_t;
using LongWord = std::uint32_t;
using Cardinal = std::uint32_t;
using Int32 = std::int32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using NativeInt = std::intptr_t;
using NativeUInt = std::uintptr_t;

// Days since 1899-12-30; the fraction is the time of day.
using TDateTime = double;

}  // namespace fw
