// Rijndael with 128-bit blocks on the processor's AES instructions, for the processors that
// have them (asked at run time: the program runs on processors without them too). Round
// keys are the cipher's own schedule in the byte order of its state: rounds + 1 keys of 16
// bytes, for decryption those of the equivalent inverse cipher. The bytes produced are those
// of the portable code in CrvBlockCiphers. rounds is 10, 12 or 14 (a key of 16, 24 or 32
// bytes); any other count stops the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crv::aeshw {

// True when the processor executes the AES instructions; asked once.
bool Available();

void EncryptBlock(const std::uint8_t* roundKeys, int rounds, std::uint8_t* block);
void DecryptBlock(const std::uint8_t* roundKeys, int rounds, std::uint8_t* block);

// The engine's chaining over `blocks` whole blocks, with F the 16 feedback bytes (updated):
// encoding C := E(P xor F), F := C xor F; decoding P := D(C) xor F, F := C xor F. Decoding's
// feedback depends on the ciphertext alone, so it deciphers several blocks at once. dest
// may be source.
void EncodeChained(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* source, std::uint8_t* dest,
                   std::size_t blocks, std::uint8_t* feedback);
void DecodeChained(const std::uint8_t* roundKeys, int rounds, const std::uint8_t* source, std::uint8_t* dest,
                   std::size_t blocks, std::uint8_t* feedback);

// The encoding above over n separate buffers of `blocks` blocks each, every one starting
// from the same feedback (which is not changed); each chain's final feedback goes to
// finals (16 bytes per buffer). The plain text is read from sources (one per buffer) when
// given, else the buffers are enciphered in place. Encoding one buffer is a chain that waits on every
// block; several chains side by side keep the processor's AES unit busy. Any n: up to
// kMaxParallelChains buffers go through together.
inline constexpr int kMaxParallelChains = 8;
void EncodeChainedMany(const std::uint8_t* roundKeys, int rounds, std::uint8_t* const* buffers, int n,
                       std::size_t blocks, const std::uint8_t* feedback, std::uint8_t* finals,
                       const std::uint8_t* const* sources = nullptr);

}  // namespace crv::aeshw
