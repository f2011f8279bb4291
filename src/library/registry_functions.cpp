/*
 * Gives Lua scripts access to the Windows registry and to the registration entry points of COM
 * DLLs. The registry calls follow one path: read the arguments through Args, turn the root's name
 * into a predefined handle with parse_root_key, then work on the key through a Poco key object or
 * the Windows API. Failures arrive as Poco exceptions or status codes and are logged and turned
 * into a Lua result. The calls share no state: each opens its own key or module and holds it no
 * longer than the call.
 */
#include "library/registry_functions.h"

#include "base/text.h"
#include "base/win_handle.h"
#include "base/zlog.h"
#include "library/lua_args.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Util/WinRegistryKey.h>

#include <cstring>
#include <string>
#include <vector>

namespace zep {
namespace library {

namespace {

using Poco::Util::WinRegistryKey;

// Every key object: not read-only, with KEY_ALL_ACCESS as extra access, and no
// registry view flag: a 32-bit process works in the 32-bit view.
const REGSAM kKeyAccess = KEY_ALL_ACCESS;

// The value 0 to 15 of one digit in either case, so 'b' gives 11. Any other character gives -1,
// which parse_hex_bytes tests for with < 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stores a REG_BINARY value; an empty one is written directly (the key object
// would index into an empty buffer).
void set_binary(WinRegistryKey& key, HKEY root, const std::string& subkey, const std::string& name,
                const std::string& bytes) {
    if (!bytes.empty()) {
        key.setBinary(name, std::vector<char>(bytes.begin(), bytes.end()));
        return;
    }
    UniqueRegKey handle;
    const std::wstring wide_subkey = utf8_to_wide(subkey);
    const std::wstring wide_name = utf8_to_wide(name);
    // Opens the key, or creates it with any missing parents, so this path also works when the key
    // is new. The value is set only if that succeeded, and status carries the first failure to the
    // throw below.
    LONG status = RegCreateKeyExW(root, wide_subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE | kKeyAccess, nullptr, handle.put(), nullptr);
    if (status == ERROR_SUCCESS) status = RegSetValueExW(handle.get(), wide_name.c_str(), 0, REG_BINARY, nullptr, 0);
    // Thrown as a Poco exception so that lua_reg_add handles this path and a failing setBinary in
    // the same catch block.
    if (status != ERROR_SUCCESS) throw Poco::SystemException("cannot set value", name, static_cast<int>(status));
}

}  // namespace

// Only the five full names match; a short form such as HKLM gives null like any other text.
HKEY parse_root_key(const std::string& text) {
    if (text == "HKEY_CLASSES_ROOT") return HKEY_CLASSES_ROOT;
    if (text == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
    if (text == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
    if (text == "HKEY_USERS") return HKEY_USERS;
    if (text == "HKEY_CURRENT_CONFIG") return HKEY_CURRENT_CONFIG;
    ZLOG_CRITICAL("get regedit major key error, key string: %s", text);
    return nullptr;
}

// Walks the text in pairs, high digit first: "7f" gives 7 * 16 + 15 = 127. Empty text succeeds
// with no bytes. On false, bytes still holds what was decoded before the bad character, so a
// caller must not use it.
bool parse_hex_bytes(const std::string& text, std::string& bytes) {
    bytes.clear();
    bytes.reserve((text.size() + 1) / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        if (high < 0) return false;
        // A last digit with no partner is a whole byte, not the high half of one: "1" gives 0x01,
        // not 0x10.
        if (i + 1 == text.size()) {
            bytes.push_back(static_cast<char>(high));
            break;
        }
        const int low = hex_digit(text[i + 1]);
        if (low < 0) return false;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// lua_registry_query(root, subkey, name) -> text or integer, nil for another
// kind, no result when the value cannot be read.
int lua_registry_query(lua_State* L) {
    Args args(L, "lua_registry_query");
    std::string root_name, subkey, name;
    if (!args.text(1, "root", root_name) || !args.text(2, "subkey", subkey) || !args.text(3, "name", name)) return 0;
    const HKEY root = parse_root_key(root_name);
    try {
        WinRegistryKey key(root, subkey, false, kKeyAccess);
        // The kind is read first because the getter has to match it. A missing value makes type()
        // throw, which ends in the catch below with no result rather than nil.
        switch (key.type(name)) {
            case REG_SZ:
            case REG_EXPAND_SZ:
                return push_text(L, key.getString(name));  // as stored, references not expanded
            case REG_DWORD:
                return push_integer(L, key.getInt(name));  // signed: 0xFFFFFFFF is -1
            default:
                return push_nil_result(L);
        }
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("error msg : %s", e.displayText());
        return 0;
    }
}

// lua_reg_add(root, subkey, name, kind, data [, overwrite]) -> boolean. An
// existing value is kept unless overwrite is true; an unknown kind stores
// nothing.
int lua_reg_add(lua_State* L) {
    Args args(L, "lua_reg_add");
    std::string root_name, subkey, name, kind;
    if (!args.text(1, "root", root_name) || !args.text(2, "subkey", subkey) || !args.text(3, "name", name) ||
        !args.text(4, "kind", kind))
        return push_false_result(L);
    const bool overwrite = args.boolean(6);
    const HKEY root = parse_root_key(root_name);
    try {
        WinRegistryKey key(root, subkey, false, kKeyAccess);
        // Checked before the kind and the data are looked at, so a value that is already there
        // gives true whatever those two arguments hold.
        if (!overwrite && key.exists(name)) return push_true_result(L);
        if (kind == "REG_SZ") {
            std::string data;
            if (!args.text(5, "data", data)) return push_false_result(L);
            // Environment references are resolved now, so the stored text keeps what they mean in
            // this process at this moment.
            key.setString(name, Poco::Path::expand(data));
        } else if (kind == "REG_DWORD") {
            key.setInt(name, args.int32(5));
        } else if (kind == "REG_BINARY") {
            std::string data, bytes;
            if (!args.text(5, "data", data)) return push_false_result(L);
            // The whole text is decoded before anything is written, so a bad digit leaves an old
            // value as it was.
            if (!parse_hex_bytes(data, bytes)) {
                ZLOG_CRITICAL("lua_reg_add: %s is not hexadecimal text, nothing written to %s\\%s", data, root_name,
                              subkey);
                return push_false_result(L);
            }
            set_binary(key, root, subkey, name, bytes);
        } else {
            ZLOG_WARNING("lua_reg_add: unknown value kind %s, nothing written to %s\\%s", kind, root_name, subkey);
        }
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("error add reg(%s\\%s).", root_name, subkey);
        ZLOG_CRITICAL("error msg : %s", e.displayText());
        return push_false_result(L);
    }
    return push_true_result(L);
}

// lua_reg_create(root [, subkey]) -> true when the key exists afterwards.
int lua_reg_create(lua_State* L) {
    Args args(L, "lua_reg_create");
    std::string root_name;
    if (!args.text(1, "root", root_name)) return push_false_result(L);
    const std::string subkey = args.text_or(2, "subkey");
    const HKEY root = parse_root_key(root_name);
    // There is no root handle to create under; parse_root_key has already logged the text.
    if (root == nullptr) return push_false_result(L);
    UniqueRegKey key;
    const std::wstring wide_subkey = utf8_to_wide(subkey);
    // Opens an existing key unchanged, or creates it together with missing parents; both count as
    // success.
    const LONG status = RegCreateKeyExW(root, wide_subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_READ | KEY_WRITE | kKeyAccess, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS) {
        ZLOG_CRITICAL("error create reg(%s\\%s), error %d", root_name, subkey, static_cast<int>(status));
        return push_false_result(L);
    }
    return push_true_result(L);
}

// lua_reg_delete(root, subkey) deletes the key with all its subkeys;
// lua_reg_delete(root, subkey, name) deletes one value. True also when there
// was nothing to delete. An empty subkey is refused: it would name the root.
int lua_reg_delete(lua_State* L) {
    Args args(L, "lua_reg_delete");
    std::string root_name, subkey, name;
    if (!args.text(1, "root", root_name) || !args.text(2, "subkey", subkey)) return push_false_result(L);
    if (subkey.empty()) {
        ZLOG_CRITICAL("lua_reg_delete: refusing an empty subkey of %s", root_name);
        return push_false_result(L);
    }
    // The argument count alone selects the deletion of the whole key. A third argument that cannot
    // be read as text ends the call with false and never widens it to the whole key.
    const bool whole_key = args.count() == 2;
    if (!whole_key && !args.text(3, "name", name)) return push_false_result(L);
    const HKEY root = parse_root_key(root_name);
    try {
        WinRegistryKey key(root, subkey, false, kKeyAccess);
        if (!key.exists()) return push_true_result(L);
        // The value is looked up first because deleteValue throws for a missing one, which would
        // turn the promised true into false.
        if (whole_key)
            key.deleteKey();
        else if (key.exists(name))
            key.deleteValue(name);
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("error delete reg(%s\\%s): %s", root_name, subkey, e.displayText());
        return push_false_result(L);
    }
    return push_true_result(L);
}

// lua_regsvr32(path, register) -> boolean: calls DllRegisterServer (register
// true) or DllUnregisterServer of the DLL in this process.
int lua_regsvr32(lua_State* L) {
    Args args(L, "lua_regsvr32");
    // Declared before the module and so destroyed after it: the DLL is let go while this scope
    // still stands.
    OleInitScope ole;
    std::string path;
    if (!args.text(1, "path", path)) return push_false_result(L);
    const bool do_register = args.boolean(2);
    path = Poco::Path::expand(path);
    if (path.empty() || !Poco::File(path).exists()) {
        ZLOG_CRITICAL("path %s not exists!", path);
        return push_false_result(L);
    }
    const std::wstring wide = utf8_to_wide(path);
    UniqueModule module(LoadLibraryW(wide.c_str()));
    if (!module) {
        ZLOG_CRITICAL("lib %s load faile!", path);
        return push_false_result(L);
    }
    using ServerFunction = HRESULT(STDAPICALLTYPE*)();
    const auto function = reinterpret_cast<ServerFunction>(
        GetProcAddress(module.get(), do_register ? "DllRegisterServer" : "DllUnregisterServer"));
    if (function == nullptr) return push_false_result(L);
    // An HRESULT is negative on failure, so S_OK (0) and S_FALSE (1) both give true and E_FAIL
    // (0x80004005) gives false. The call must run while module still holds the DLL.
    return push_bool(L, function() >= 0);
}

}  // namespace library
}  // namespace zep
