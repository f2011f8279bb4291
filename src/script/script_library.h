#pragma once
// The script library (`require("zep")`) as the stub carries it: resource
// SCRIPTLIB/ZEP, written at build time from tools/pack/lua/ by
// cmake/script_library.cmake:
//
//   ZEPLIB 1\n  <count>\n  <path> <size>\n ...  \n  <the modules' texts, .lzma>
//
// Every module becomes package.preload["zep.upgrade"] (from "zep/upgrade.lua",
// "zep.lua" is "zep"), which loads it as its own text chunk named after its
// file ("=zep/upgrade.lua"), so that its messages cite zep/upgrade.lua:NN.
// The texts are decoded once, on the first require of any module.
#include <lua.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zep {

constexpr const char* kScriptLibraryType = "SCRIPTLIB";
constexpr const char* kScriptLibraryName = "ZEP";

struct ScriptLibraryModule {
    std::string path;  // "zep/upgrade.lua"
    std::size_t offset = 0, size = 0;  // in the decoded texts
};

struct ScriptLibraryIndex {
    std::vector<ScriptLibraryModule> modules;
    std::size_t text_bytes = 0;   // all modules' texts together
    std::size_t stream_at = 0;    // where the .lzma stream starts in the resource
};

// Reads the plain index; false with `error` for anything malformed.
bool read_script_library_index(const std::uint8_t* data, std::size_t size, ScriptLibraryIndex* index,
                               std::string* error);

// The modules' texts, all of them, decoded into a buffer of index.text_bytes
// the caller frees with std::free; null with `error`.
char* decode_script_library(const std::uint8_t* data, std::size_t size, const ScriptLibraryIndex& index,
                            const char** error);

// "zep/upgrade.lua" -> "zep.upgrade".
std::string script_module_name(const std::string& path);

// Registers the preload functions of every module of the library at `data`
// (which must stay valid as long as the state). False with `error` when the
// index is malformed; a stream that does not decode fails the first require.
bool provide_script_library(lua_State* L, const std::uint8_t* data, std::size_t size, std::string* error);

// A script resource the packer stored packed (for a stub that carries the
// library): "\0ZLZ", the text's size (4 bytes, little-endian), the text in
// the .lzma format. No Lua text starts with a zero byte.
bool is_packed_script(const std::uint8_t* data, std::size_t size);
// Its text; false with `error` when it does not decode to its recorded size
// (at most `limit` bytes).
bool unpack_script(const std::uint8_t* data, std::size_t size, std::size_t limit, std::string* text,
                   std::string* error);

}  // namespace zep
