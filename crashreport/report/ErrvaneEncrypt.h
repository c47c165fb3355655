// The reporter's 64-bit block cipher (a TEA-family round keyed through MD5) and the
// buffer deciphering that reads enciphered parts of a module's embedded data and of the
// report log. Key and chaining register are process-wide: keying and deciphering are one
// sequence that two threads must not run at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace errvane {

void SetCipherKey(const std::string& key);
void EncipherBlock(const void* source, void* dest);
void DecipherBlock(const void* source, void* dest);
// CBC with an all-0xFF initial vector; a tail shorter than 8 bytes is XORed with the
// enciphered last cipher block (or initial vector). Source and dest may be the same.
void DecipherBuffer(const void* source, void* dest, std::size_t size);
void XorBytes(void* target, const void* mask, std::size_t count);

}  // namespace errvane
