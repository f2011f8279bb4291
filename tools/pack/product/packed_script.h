#pragma once
// Script resources stored LZMA-compressed, for a stub that reads them (one
// that carries the script library, src/app/script_resources.cpp):
//
//   "\0ZLZ"  <the text's size, 4 bytes little-endian>  <the text, .lzma format>
//
// No Lua text starts with a zero byte, so a stub tells a packed script from a
// plain one by its first byte. A script is packed only when that makes it
// smaller; the scramble is applied on top as before.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zep::pack {

// `text` packed, or nullopt when packing would not make it smaller.
std::optional<std::vector<std::uint8_t>> pack_script(const std::vector<std::uint8_t>& text);

// Whether `data` is a packed script.
bool is_packed_script(const std::vector<std::uint8_t>& data);

// A packed script's text; nullopt when it does not decode to its recorded size.
std::optional<std::vector<std::uint8_t>> unpack_script(const std::vector<std::uint8_t>& data);

// `data` as text: unpacked when it is packed, as it is otherwise.
std::string script_text(const std::vector<std::uint8_t>& data);

}  // namespace zep::pack
