#pragma once
// Scripts are compiled (never run) with the host's Lua 5.3, the version the
// installer runs, so a syntax error stops packing instead of the installation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zep::pack {

// What is wrong with one script, in Lua's words ("scripts/configure.lua:3:
// unexpected symbol near '='"); nothing when it compiles. `label` names the
// file in the message. An empty script, one the installer would only partly
// descramble, and a precompiled chunk made for a Lua build other than the
// installer's (32-bit) are refused as well.
std::optional<std::string> check_script(const std::vector<std::uint8_t>& source, const std::string& label);

}  // namespace zep::pack
