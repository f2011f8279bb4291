#pragma once
// Which bytes of a resource the packer scrambles: the scripts whole (up to
// kScrambleWholeLimit), the skin and the payload only their head.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zep::pack {

enum class ScrambleMode { kAll, kHead, kNone };

const char* to_string(ScrambleMode mode);
std::optional<ScrambleMode> parse_scramble_mode(const std::string& text);  // "all", "head", "none"

// How many leading bytes of a resource of `size` bytes are scrambled.
std::size_t scrambled_length(std::size_t size, ScrambleMode mode);

// Scrambles (or, applied again, restores) the leading bytes in place.
void apply_scramble(std::vector<std::uint8_t>& data, ScrambleMode mode);

}  // namespace zep::pack
