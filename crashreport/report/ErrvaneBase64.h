// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks) over byte strings.
#pragma once

#include <cstddef>
#include <string>

namespace errvane {

std::size_t Base64EncodedSize(std::size_t n);
std::size_t Base64DecodedSize(const char* text, std::size_t length);
std::string Base64EncodeString(const std::string& bytes);
std::string Base64EncodeBuffer(const void* data, std::size_t size);
// Texts whose length is 0 or not a multiple of 4 decode to nothing. Characters outside
// the alphabet are not rejected; they give unspecified bytes of their own group only.
std::string Base64DecodeString(const std::string& text);

}  // namespace errvane
