// Checksums and the digest of the reporter: CRC-32 (ISO-HDLC), CRC-16/XMODEM (the bug
// identifier) and MD5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/rtl/Types.h"

namespace errvane {

// 0 for a null address or an empty buffer.
std::uint32_t BufferCRC32(const void* data, std::size_t length);
std::uint16_t StringCRC16(const std::string& text);
// UTF-16 text: the CRC of its bytes in the system code page.
std::uint16_t StringCRC16(const fw::UnicodeString& text);
void BufferMD5(std::uint8_t digest[16], const void* data, std::size_t length);

}  // namespace errvane
