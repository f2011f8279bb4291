#include "pack/pe/scramble_mode.h"

#include <algorithm>

#include "base/scramble.h"

namespace zep::pack {

const char* to_string(ScrambleMode mode) {
  switch (mode) {
    case ScrambleMode::kAll: return "all";
    case ScrambleMode::kHead: return "head";
    case ScrambleMode::kNone: return "none";
  }
  return "?";
}

std::optional<ScrambleMode> parse_scramble_mode(const std::string& text) {
  for (ScrambleMode m : {ScrambleMode::kAll, ScrambleMode::kHead, ScrambleMode::kNone}) {
    if (text == to_string(m)) return m;
  }
  return std::nullopt;
}

std::size_t scrambled_length(std::size_t size, ScrambleMode mode) {
  switch (mode) {
    case ScrambleMode::kAll: return std::min<std::size_t>(size, kScrambleWholeLimit);
    case ScrambleMode::kHead: return std::min<std::size_t>(size, kScrambleHeadLength);
    case ScrambleMode::kNone: return 0;
  }
  return 0;
}

void apply_scramble(std::vector<std::uint8_t>& data, ScrambleMode mode) {
  // Both limits fit a signed 32-bit length.
  scramble_bytes(data.data(), static_cast<std::int32_t>(scrambled_length(data.size(), mode)));
}

}  // namespace zep::pack
