#include "extension/raw_buffer.h"

#include "base/text.h"
#include "script/lua_guard.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace zep {

const char* const kRawBufferMeta = "RawBufferMetaTable";

namespace {

constexpr std::size_t kUnknownExtent = std::numeric_limits<std::size_t>::max();

// Where an accessor reads or writes: `room` bytes are known to follow `address`
// inside the value's block (kUnknownExtent behind a bare pointer).
struct Place {
    unsigned char* address;
    std::size_t room;
};

// Resolves the target and offset of an accessor. The arguments are taken by
// their position from the top of the stack: target, offset[, value] are the
// last `nargs`. The target is used only as an address, whatever its type: the
// block of a full userdata or the pointer of a light userdata.
//
// Inside a full userdata every access must fit the block; one that does not
// raises a script error naming the accessor, the offset and the block size.
// Behind a light userdata the extent is unknown and the access is made as
// asked (32-bit address arithmetic), except through a null pointer.
Place locate(lua_State* L, const char* accessor, int nargs, std::size_t width) {
    const int base = lua_gettop(L) - nargs + 1;
    if (base < 1) luaL_error(L, "%s: expected %d arguments", accessor, nargs);
    const lua_Integer offset = lua_tointegerx(L, base + 1, nullptr);
    void* target = lua_touserdata(L, base);
    if (target == nullptr) luaL_error(L, "%s: argument is not a buffer or a pointer", accessor);
    if (lua_type(L, base) == LUA_TLIGHTUSERDATA) {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(target) + static_cast<std::uintptr_t>(offset);
        return {reinterpret_cast<unsigned char*>(at), kUnknownExtent};
    }
    const std::size_t size = lua_rawlen(L, base);
    if (offset < 0 || static_cast<std::uint64_t>(offset) > size || width > size - static_cast<std::size_t>(offset))
        luaL_error(L, "%s: offset %I with width %d is outside the block of %d bytes", accessor, offset,
                   static_cast<int>(width), static_cast<int>(size));
    return {static_cast<unsigned char*>(target) + offset, size - static_cast<std::size_t>(offset)};
}

// Accessor names, for the bounds errors.
constexpr char kGetInt8[] = "OffsetGetAsInt8";
constexpr char kSetInt8[] = "OffsetSetAsInt8";
constexpr char kGetUInt8[] = "OffsetGetAsUInt8";
constexpr char kSetUInt8[] = "OffsetSetAsUInt8";
constexpr char kGetInt16[] = "OffsetGetAsInt16";
constexpr char kSetInt16[] = "OffsetSetAsInt16";
constexpr char kGetUInt16[] = "OffsetGetAsUInt16";
constexpr char kSetUInt16[] = "OffsetSetAsUInt16";
constexpr char kGetInt32[] = "OffsetGetAsInt32";
constexpr char kSetInt32[] = "OffsetSetAsInt32";
constexpr char kGetUInt32[] = "OffsetGetAsUInt32";
constexpr char kSetUInt32[] = "OffsetSetAsUInt32";
constexpr char kGetBoolean[] = "OffsetGetAsBoolean";
constexpr char kSetBoolean[] = "OffsetSetAsBoolean";
constexpr char kGetPointer[] = "OffsetGetAsPointer";
constexpr char kSetPointer[] = "OffsetSetAsPointer";
constexpr char kGetAString[] = "OffsetGetAsAString";
constexpr char kGetWString[] = "OffsetGetAsWString";
constexpr char kSetAString[] = "OffsetSetAsAString";
constexpr char kSetWString[] = "OffsetSetAsWString";

// Integers in the machine's order at any alignment; the signedness of T
// decides the sign extension when read.
template <typename T, const char* Name>
int get_integer(lua_State* L) {
    const Place at = locate(L, Name, 2, sizeof(T));
    T value;
    std::memcpy(&value, at.address, sizeof(T));
    lua_pushinteger(L, static_cast<lua_Integer>(value));
    return 1;
}

// Stores the low bits of the value's integer conversion (0 when it has none).
template <typename T, const char* Name>
int set_integer(lua_State* L) {
    const Place at = locate(L, Name, 3, sizeof(T));
    const T value = static_cast<T>(static_cast<std::uint64_t>(lua_tointegerx(L, -1, nullptr)));
    std::memcpy(at.address, &value, sizeof(T));
    return 0;
}

int get_boolean(lua_State* L) {
    const Place at = locate(L, kGetBoolean, 2, 4);
    std::uint32_t value;
    std::memcpy(&value, at.address, 4);
    lua_pushboolean(L, value != 0);
    return 1;
}

int set_boolean(lua_State* L) {
    const Place at = locate(L, kSetBoolean, 3, 4);
    const std::uint32_t value = lua_toboolean(L, -1) ? 1 : 0;
    std::memcpy(at.address, &value, 4);
    return 0;
}

// The address of the bytes at the offset, not the pointer stored there.
int get_pointer(lua_State* L) {
    const Place at = locate(L, kGetPointer, 2, 0);
    lua_pushlightuserdata(L, at.address);
    return 1;
}

// The address of a userdata value (its block, or a light userdata's pointer);
// any other value stores 0.
int set_pointer(lua_State* L) {
    const Place at = locate(L, kSetPointer, 3, 4);
    const std::uint32_t value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(lua_touserdata(L, -1)));
    std::memcpy(at.address, &value, 4);
    return 0;
}

// Bytes up to the first zero byte, or up to the end of the block.
int get_astring(lua_State* L) {
    const Place at = locate(L, kGetAString, 2, 0);
    std::size_t n = 0;
    while (n < at.room && at.address[n] != 0) ++n;
    lua_pushlstring(L, reinterpret_cast<const char*>(at.address), n);
    return 1;
}

// 16-bit units up to the first zero unit, or up to the end of the block; UTF-8.
int get_wstring(lua_State* L) {
    const Place at = locate(L, kGetWString, 2, 0);
    std::wstring text;
    for (std::size_t i = 0; i + 2 <= at.room; i += 2) {
        wchar_t unit;
        std::memcpy(&unit, at.address + i, 2);
        if (unit == 0) break;
        text.push_back(unit);
    }
    const std::string utf8 = wide_to_utf8(text);
    lua_pushlstring(L, utf8.data(), utf8.size());
    return 1;
}

// Copies the whole block of a full userdata value to the offset. A light
// userdata (no known extent) or a value that is not a userdata copies nothing.
template <const char* Name>
int set_block(lua_State* L) {
    if (lua_gettop(L) < 3) luaL_error(L, "%s: expected %d arguments", Name, 3);
    const bool copies = lua_type(L, -1) == LUA_TUSERDATA;
    const std::size_t size = copies ? lua_rawlen(L, -1) : 0;
    const Place at = locate(L, Name, 3, size);
    if (size > 0) std::memmove(at.address, lua_touserdata(L, -1), size);
    return 0;
}

// new_raw_buffer(size): the low 32 bits of the size count; 0 gives nil.
int new_raw_buffer(lua_State* L) {
    const std::uint32_t size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(lua_tointegerx(L, 1, nullptr)));
    if (size == 0) {
        lua_pushnil(L);
        return 1;
    }
    void* block = lua_newuserdata(L, size);
    std::memset(block, 0, size);
    luaL_setmetatable(L, kRawBufferMeta);
    return 1;
}

int open(lua_State* L) {
    static const luaL_Reg methods[] = {
        {"new_raw_buffer", guarded<new_raw_buffer, push_nil_result>},
        {nullptr, nullptr},
    };
    static const luaL_Reg accessors[] = {
        {kGetInt8, guarded<get_integer<std::int8_t, kGetInt8>, push_nil_result>},
        {kSetInt8, guarded<set_integer<std::int8_t, kSetInt8>, push_no_result>},
        {kGetUInt8, guarded<get_integer<std::uint8_t, kGetUInt8>, push_nil_result>},
        {kSetUInt8, guarded<set_integer<std::uint8_t, kSetUInt8>, push_no_result>},
        {kGetInt16, guarded<get_integer<std::int16_t, kGetInt16>, push_nil_result>},
        {kSetInt16, guarded<set_integer<std::int16_t, kSetInt16>, push_no_result>},
        {kGetUInt16, guarded<get_integer<std::uint16_t, kGetUInt16>, push_nil_result>},
        {kSetUInt16, guarded<set_integer<std::uint16_t, kSetUInt16>, push_no_result>},
        {kGetInt32, guarded<get_integer<std::int32_t, kGetInt32>, push_nil_result>},
        {kSetInt32, guarded<set_integer<std::int32_t, kSetInt32>, push_no_result>},
        {kGetUInt32, guarded<get_integer<std::uint32_t, kGetUInt32>, push_nil_result>},
        {kSetUInt32, guarded<set_integer<std::uint32_t, kSetUInt32>, push_no_result>},
        {kGetBoolean, guarded<get_boolean, push_nil_result>},
        {kSetBoolean, guarded<set_boolean, push_no_result>},
        {kGetPointer, guarded<get_pointer, push_nil_result>},
        {kSetPointer, guarded<set_pointer, push_no_result>},
        {kGetAString, guarded<get_astring, push_nil_result>},
        {kGetWString, guarded<get_wstring, push_nil_result>},
        {kSetAString, guarded<set_block<kSetAString>, push_no_result>},
        {kSetWString, guarded<set_block<kSetWString>, push_no_result>},
        {nullptr, nullptr},
    };
    register_class_library(L, methods, kRawBufferMeta, accessors);
    return 1;
}

}  // namespace

int luaopen_RawBuffer(lua_State* L) { return lua_guard(L, open, push_nil_result); }

}  // namespace zep
