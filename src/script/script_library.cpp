#include "script/script_library.h"

#include <LzmaDec.h>
#include <lauxlib.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace zep {

namespace {

constexpr char kMagic[] = "ZEPLIB 1\n";
constexpr std::size_t kMaxModules = 1000;
constexpr std::size_t kMaxTextBytes = 64u * 1024 * 1024;
constexpr std::size_t kLzmaHeader = LZMA_PROPS_SIZE + 8;  // properties, then the 8-byte size

void* lzma_alloc(ISzAllocPtr, std::size_t size) { return std::malloc(size); }
void lzma_free(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kLzmaAlloc = {lzma_alloc, lzma_free};

// Reads decimal digits up to `end` (exclusive) into *value; false for none,
// for anything else, or above `limit`.
bool read_number(const char* at, const char* end, std::size_t limit, std::size_t* value) {
    if (at == end) return false;
    std::size_t n = 0;
    for (; at != end; ++at) {
        if (*at < '0' || *at > '9') return false;
        n = n * 10 + static_cast<std::size_t>(*at - '0');
        if (n > limit) return false;
    }
    *value = n;
    return true;
}

// Decodes an LZMA-alone stream (properties, 8-byte size, data) of `stream_size`
// bytes into exactly `out_size` bytes at `out`.
SRes decode_exactly(const std::uint8_t* stream, std::size_t stream_size, char* out, std::size_t out_size) {
    if (stream_size < kLzmaHeader) return SZ_ERROR_INPUT_EOF;
    SizeT out_len = out_size;
    SizeT in_len = stream_size - kLzmaHeader;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes res = LzmaDecode(reinterpret_cast<Byte*>(out), &out_len, stream + kLzmaHeader, &in_len, stream,
                                LZMA_PROPS_SIZE, LZMA_FINISH_END, &status, &kLzmaAlloc);
    if (res != SZ_OK) return res;
    const bool whole = out_len == out_size &&
                       (status == LZMA_STATUS_FINISHED_WITH_MARK || status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK);
    return whole ? SZ_OK : SZ_ERROR_DATA;
}

// The decoded texts and the resource they come from, owned by a full userdata.
struct Library {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    ScriptLibraryIndex index;
    char* text = nullptr;  // decoded, malloc'd
    const char* error = nullptr;  // why the texts did not decode, once they failed
};

const char* const kLibraryMeta = "zep.script_library";

int library_gc(lua_State* L) {
    Library* library = static_cast<Library*>(luaL_checkudata(L, 1, kLibraryMeta));
    std::free(library->text);
    library->~Library();
    return 0;
}

// package.preload's function for one module: upvalues the Library and the
// module's position in its index. Loads the module's text as its own chunk
// and runs it with require's arguments, as `assert(load(text, "=path", "t"))(...)`.
int load_module(lua_State* L) {
    Library* library = static_cast<Library*>(lua_touserdata(L, lua_upvalueindex(1)));
    const auto at = static_cast<std::size_t>(lua_tointeger(L, lua_upvalueindex(2)));
    if (at >= library->index.modules.size()) return luaL_error(L, "no such library module");
    const ScriptLibraryModule& module = library->index.modules[at];
    if (!library->text && !library->error) {
        library->text = decode_script_library(library->data, library->size, library->index, &library->error);
    }
    if (!library->text) {
        return luaL_error(L, "%s: the script library in this program is damaged (%s)", module.path.c_str(),
                          library->error);
    }
    const int nargs = lua_gettop(L);
    const std::string chunk = "=" + module.path;
    if (luaL_loadbufferx(L, library->text + module.offset, module.size, chunk.c_str(), "t") != LUA_OK) {
        return lua_error(L);
    }
    lua_insert(L, 1);
    lua_call(L, nargs, LUA_MULTRET);
    return lua_gettop(L);
}

}  // namespace

std::string script_module_name(const std::string& path) {
    std::string name = path;
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".lua") == 0) name.resize(name.size() - 4);
    for (char& c : name)
        if (c == '/') c = '.';
    return name;
}

bool read_script_library_index(const std::uint8_t* data, std::size_t size, ScriptLibraryIndex* index,
                               std::string* error) {
    *index = ScriptLibraryIndex{};
    const char* const begin = reinterpret_cast<const char*>(data);
    const char* const end = begin + (data ? size : 0);
    const std::size_t magic = sizeof kMagic - 1;
    if (static_cast<std::size_t>(end - begin) < magic || std::memcmp(begin, kMagic, magic) != 0) {
        *error = "no library header";
        return false;
    }
    const char* at = begin + magic;
    // The next line, without its '\n'; null when no '\n' ends it.
    const auto line_end = [&](const char* from) -> const char* {
        const void* nl = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
        return static_cast<const char*>(nl);
    };
    const char* eol = line_end(at);
    std::size_t count = 0;
    if (!eol || !read_number(at, eol, kMaxModules, &count)) {
        *error = "the module count is malformed";
        return false;
    }
    at = eol + 1;
    for (std::size_t i = 0; i < count; ++i) {
        eol = line_end(at);
        const char* blank = eol ? static_cast<const char*>(std::memchr(at, ' ', static_cast<std::size_t>(eol - at)))
                                : nullptr;
        std::size_t bytes = 0;
        if (!blank || blank == at || !read_number(blank + 1, eol, kMaxTextBytes, &bytes) ||
            index->text_bytes + bytes > kMaxTextBytes) {
            *error = "module line " + std::to_string(i + 1) + " is malformed";
            return false;
        }
        index->modules.push_back({std::string(at, blank), index->text_bytes, bytes});
        index->text_bytes += bytes;
        at = eol + 1;
    }
    if (at == end || *at != '\n') {
        *error = "the index does not end with an empty line";
        return false;
    }
    ++at;
    if (static_cast<std::size_t>(end - at) < kLzmaHeader) {
        *error = "the compressed texts are missing";
        return false;
    }
    index->stream_at = static_cast<std::size_t>(at - begin);
    return true;
}

char* decode_script_library(const std::uint8_t* data, std::size_t size, const ScriptLibraryIndex& index,
                            const char** error) {
    if (index.stream_at + kLzmaHeader > size) {
        *error = "the compressed texts are missing";
        return nullptr;
    }
    char* text = static_cast<char*>(std::malloc(index.text_bytes ? index.text_bytes : 1));
    if (!text) {
        *error = "out of memory";
        return nullptr;
    }
    const SRes res = decode_exactly(data + index.stream_at, size - index.stream_at, text, index.text_bytes);
    if (res != SZ_OK) {
        std::free(text);
        *error = res == SZ_ERROR_MEM ? "out of memory" : "the compressed texts do not decode";
        return nullptr;
    }
    return text;
}

bool is_packed_script(const std::uint8_t* data, std::size_t size) {
    return data && size >= 8 && data[0] == 0 && data[1] == 'Z' && data[2] == 'L' && data[3] == 'Z';
}

bool unpack_script(const std::uint8_t* data, std::size_t size, std::size_t limit, std::string* text,
                   std::string* error) {
    if (!is_packed_script(data, size)) {
        *error = "not a packed script";
        return false;
    }
    const std::size_t plain = data[4] | (data[5] << 8) | (data[6] << 16) | (std::size_t{data[7]} << 24);
    if (plain > limit) {
        *error = "its text is larger than " + std::to_string(limit) + " bytes";
        return false;
    }
    if (size < 8 + kLzmaHeader) {
        *error = "the packed text is missing";
        return false;
    }
    text->assign(plain, '\0');
    if (decode_exactly(data + 8, size - 8, &(*text)[0], plain) != SZ_OK) {
        text->clear();
        *error = "the packed text does not decode";
        return false;
    }
    return true;
}

namespace {

struct Provision {
    const std::uint8_t* data;
    std::size_t size;
    ScriptLibraryIndex* index;
};

// Run protected: the userdata and the preload entries (an allocation that
// fails raises a Lua error, which must not leave the interpreter unprotected).
int register_modules(lua_State* L) {
    Provision* p = static_cast<Provision*>(lua_touserdata(L, 1));
    void* memory = lua_newuserdata(L, sizeof(Library));
    Library* library = new (memory) Library;
    if (luaL_newmetatable(L, kLibraryMeta)) {
        lua_pushcfunction(L, library_gc);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    library->data = p->data;
    library->size = p->size;
    library->index = std::move(*p->index);
    luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_PRELOAD_TABLE);
    for (std::size_t i = 0; i < library->index.modules.size(); ++i) {
        lua_pushvalue(L, -2);
        lua_pushinteger(L, static_cast<lua_Integer>(i));
        lua_pushcclosure(L, load_module, 2);
        lua_setfield(L, -2, script_module_name(library->index.modules[i].path).c_str());
    }
    return 0;
}

}  // namespace

bool provide_script_library(lua_State* L, const std::uint8_t* data, std::size_t size, std::string* error) {
    ScriptLibraryIndex index;
    if (!read_script_library_index(data, size, &index, error)) return false;
    Provision provision{data, size, &index};
    lua_pushcfunction(L, register_modules);
    lua_pushlightuserdata(L, &provision);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        const char* text = lua_tostring(L, -1);
        *error = text ? text : "the preload entries could not be made";
        lua_pop(L, 1);
        return false;
    }
    return true;
}

}  // namespace zep
