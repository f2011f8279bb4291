#include "pack/product/script_check.h"

#include <cstring>
#include <memory>


extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "base/scramble.h"

namespace zep::pack {

namespace {

struct StateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};

// A precompiled chunk is loaded by the installer's 32-bit Lua; the host's
// Lua cannot load it (its size_t differs), so only the header is checked:
// version, format and the sizes of the installer's build.
std::optional<std::string> check_precompiled(const std::vector<std::uint8_t>& chunk, const std::string& label) {
  // ESC "Lua", version 0x53, format 0, LUAC_DATA, then the sizes of int,
  // size_t, Instruction, lua_Integer and lua_Number.
  static const std::uint8_t kHeader[] = {0x1b, 'L', 'u', 'a', 0x53, 0x00, 0x19, 0x93, '\r', '\n', 0x1a, '\n'};
  static const std::uint8_t kSizes[] = {4, 4, 4, 8, 8};
  const std::size_t need = sizeof kHeader + sizeof kSizes;
  if (chunk.size() < need) return label + ": precompiled chunk is truncated";
  if (chunk[4] != 0x53) return label + ": precompiled chunk is not for Lua 5.3";
  if (std::memcmp(chunk.data(), kHeader, sizeof kHeader) != 0) return label + ": precompiled chunk has a damaged header";
  if (std::memcmp(chunk.data() + sizeof kHeader, kSizes, sizeof kSizes) != 0) {
    return label + ": precompiled chunk made by a Lua build other than setup.exe's (32-bit, 64-bit integers and floats); "
                   "give the source or compile it with a 32-bit luac 5.3";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_script(const std::vector<std::uint8_t>& source, const std::string& label) {
  if (source.empty()) return label + ": the script is empty; setup.exe refuses an empty script";
  if (source.size() > kScrambleWholeLimit) {
    return label + ": the script is larger than " + std::to_string(kScrambleWholeLimit) +
           " bytes; setup.exe descrambles no more than that";
  }
  if (source[0] == 0x1b) return check_precompiled(source, label);

  std::unique_ptr<lua_State, StateCloser> L(luaL_newstate());
  if (!L) return label + ": cannot start Lua to compile it (out of memory)";
  // Lua cites the chunk as "S:line: message"; the file name goes in its
  // place afterwards (Lua would cut a long one short).
  const int status = luaL_loadbufferx(L.get(), reinterpret_cast<const char*>(source.data()), source.size(), "=S", "t");
  if (status == LUA_OK) return std::nullopt;
  const char* message = lua_tostring(L.get(), -1);
  std::string text = message != nullptr ? message : "S: does not compile";
  if (text.compare(0, 2, "S:") == 0) {
    text = label + text.substr(1);
  } else {
    text = label + ": " + text;
  }
  if (source.size() >= 3 && source[0] == 0xEF && source[1] == 0xBB && source[2] == 0xBF) {
    text += " (the file starts with a UTF-8 byte order mark, which Lua does not accept; save it without)";
  }
  return text;
}

}  // namespace zep::pack
