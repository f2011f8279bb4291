#pragma once
// The scramble table shared by the stub and the packer. Byte i of a resource
// is scrambled and restored alike: data[i] ^= table[i & 0x3ff]. The position
// restarts at 0 for every resource.
#include <cstddef>
#include <cstdint>

namespace zep {

constexpr std::size_t kScrambleTableSize = 1024;
constexpr std::uint32_t kScrambleHeadLength = 5120;              // skin and payload heads
constexpr std::uint32_t kScrambleWholeLimit = 100u * 1024 * 1024; // scripts: at most this many bytes

extern const std::uint8_t kScrambleTable[kScrambleTableSize];

// Exclusive-or of the first `length` bytes with the table; returns the number
// of bytes processed (0 for a null pointer or a length of zero or less).
std::int32_t scramble_bytes(std::uint8_t* data, std::int32_t length);

}  // namespace zep
