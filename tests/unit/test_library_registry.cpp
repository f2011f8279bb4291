// The registry functions against the real registry, below scratch keys.
#include "base/text.h"
#include "library/registry_functions.h"
#include "log_capture.h"
#include "test_library_fixture.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The raw value: its kind and bytes; kind REG_NONE when it is missing.
struct RawValue {
    DWORD kind = REG_NONE;
    std::string bytes;
};

// The view flag picks the 32-bit or 64-bit registry view; 0 leaves the process's default. The
// value is queried twice, first for its size and then for its bytes, which for strings include the
// stored terminator.
RawValue raw_value(HKEY root, const std::string& subkey, const std::string& name, REGSAM view = 0) {
    RawValue out;
    HKEY key;
    if (RegOpenKeyExW(root, zep::utf8_to_wide(subkey).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return out;
    DWORD size = 0, kind = 0;
    const std::wstring wide_name = zep::utf8_to_wide(name);
    if (RegQueryValueExW(key, wide_name.c_str(), nullptr, &kind, nullptr, &size) == ERROR_SUCCESS) {
        out.bytes.resize(size);
        RegQueryValueExW(key, wide_name.c_str(), nullptr, &kind, reinterpret_cast<BYTE*>(&out.bytes[0]), &size);
        // Set only once the value was found. A value of zero bytes thus has its real kind with
        // empty bytes, while a missing one stays at REG_NONE.
        out.kind = kind;
    }
    RegCloseKey(key);
    return out;
}

bool key_exists(HKEY root, const std::string& subkey, REGSAM view = 0) {
    HKEY key;
    // Any failure to open counts as "does not exist", so a key that cannot be read for lack of
    // rights also gives false.
    if (RegOpenKeyExW(root, zep::utf8_to_wide(subkey).c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Writes through the Windows API directly, which allows kinds the tests do not write through
// lua_reg_add. The key is created when missing, and the size includes the terminator that c_str()
// supplies.
void set_raw(const std::string& subkey, const std::string& name, DWORD kind, const std::wstring& text) {
    HKEY key;
    RegCreateKeyExW(HKEY_CURRENT_USER, zep::utf8_to_wide(subkey).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, zep::utf8_to_wide(name).c_str(), 0, kind, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::string wide_bytes(const std::wstring& text) {
    // The form in which Windows stores a string value: two bytes per character plus the
    // terminator, so "x" becomes the four bytes 78 00 00 00.
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

}  // namespace

TEST(RegistryParsing, RootKeysAndHexText) {
    LogCapture log;
    EXPECT_EQ(zep::library::parse_root_key("HKEY_CLASSES_ROOT"), HKEY_CLASSES_ROOT);
    EXPECT_EQ(zep::library::parse_root_key("HKEY_CURRENT_USER"), HKEY_CURRENT_USER);
    EXPECT_EQ(zep::library::parse_root_key("HKEY_LOCAL_MACHINE"), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(zep::library::parse_root_key("HKEY_USERS"), HKEY_USERS);
    EXPECT_EQ(zep::library::parse_root_key("HKEY_CURRENT_CONFIG"), HKEY_CURRENT_CONFIG);
    // The names must match exactly: the short form, lower case, a trailing space and empty text
    // all give null.
    for (const char* bad : {"HKLM", "hkey_local_machine", "HKEY_LOCAL_MACHINE ", ""})
        EXPECT_EQ(zep::library::parse_root_key(bad), nullptr) << bad;
    EXPECT_EQ(log.find("get regedit major key error, key string: HKLM").size(), 1u);

    // Digits are taken in pairs from the left and a single last digit forms its own byte: "0aFF1"
    // gives 0a, ff, 01. Expected bytes that contain zero need an explicit length, since a plain
    // literal would end at the zero.
    const struct {
        const char* text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"0aFF1", true, std::string("\x0a\xff\x01", 3)},
        {"", true, ""},
        {"00", true, std::string(1, '\0')},
        {"abCDef", true, "\xab\xcd\xef"},
        {"f", true, "\x0f"},
        {"0g", false, ""},
        {"0a 1", false, ""},
        {"x", false, ""},
    };
    for (const auto& c : cases) {
        std::string bytes;
        EXPECT_EQ(zep::library::parse_hex_bytes(c.text, bytes), c.ok) << c.text;
        // The output is compared only after success; what a failed parse leaves in it is not part
        // of the check.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST_F(Library, RegAddEachKind) {
    SetEnvironmentVariableW(L"ZEP_LIB_VAR", L"expanded");
    LogCapture log;
    // 0xFFFFFFFF is stored as four ff bytes and read back as -1, because the query returns a
    // signed 32-bit number. The text "305419896" is decimal for 0x12345678. A lower-case or
    // unsupported kind still returns true, although the checks below show that nothing is written.
    EXPECT_TRUE(Run(R"lua(
local R = "HKEY_CURRENT_USER"
eq(lua_reg_add(R, REGKEY, "sz", "REG_SZ", "%ZEP_LIB_VAR%\\x"), true, "REG_SZ")
eq(lua_reg_add(R, REGKEY, "num", "REG_SZ", 12), true, "REG_SZ from a number")
eq(lua_reg_add(R, REGKEY, "dw", "REG_DWORD", 0xFFFFFFFF), true, "REG_DWORD")
eq(lua_reg_add(R, REGKEY, "dwtext", "REG_DWORD", "305419896"), true, "REG_DWORD from text")
eq(lua_reg_add(R, REGKEY, "bin", "REG_BINARY", "0aFF1"), true, "REG_BINARY")
eq(lua_reg_add(R, REGKEY, "empty", "REG_BINARY", ""), true, "empty REG_BINARY")
eq(lua_reg_add(R, REGKEY, "bad", "REG_BINARY", "0aZZ"), false, "not hexadecimal")
eq(lua_reg_add(R, REGKEY .. "\\lower", "v", "reg_sz", "x"), true, "lower-case kind")
eq(lua_reg_add(R, REGKEY .. "\\qword", "v", "REG_QWORD", "1"), true, "unsupported kind")
eq(lua_registry_query(R, REGKEY, "sz"), "expanded\\x", "read back REG_SZ")
eq(lua_registry_query(R, REGKEY, "num"), "12", "read back number text")
eq(lua_registry_query(R, REGKEY, "dw"), -1, "DWORD reads back signed")
eq(lua_registry_query(R, REGKEY, "dwtext"), 0x12345678, "DWORD from text")
eq(lua_registry_query(R, REGKEY, "bin"), nil, "binary reads as nil")
)lua"));
    const std::string k = reg_key_;
    EXPECT_EQ(raw_value(HKEY_CURRENT_USER, k, "sz").kind, static_cast<DWORD>(REG_SZ));
    const RawValue bin = raw_value(HKEY_CURRENT_USER, k, "bin");
    EXPECT_EQ(bin.kind, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(bin.bytes, std::string("\x0a\xff\x01", 3));
    const RawValue empty = raw_value(HKEY_CURRENT_USER, k, "empty");
    // The kind is what proves that the empty value was written, as its bytes look the same as
    // those of a missing value.
    EXPECT_EQ(empty.kind, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(empty.bytes, "");
    EXPECT_EQ(raw_value(HKEY_CURRENT_USER, k, "dw").bytes, std::string("\xff\xff\xff\xff", 4));
    // Text that is not hexadecimal is refused as a whole; the valid leading "0a" must not end up
    // in the registry.
    EXPECT_EQ(raw_value(HKEY_CURRENT_USER, k, "bad").kind, static_cast<DWORD>(REG_NONE));
    // For a kind that is not handled, not even the key may be created.
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, k + "\\lower"));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, k + "\\qword"));
    EXPECT_EQ(log.find("0aZZ is not hexadecimal text").size(), 1u);
}

TEST_F(Library, RegAddKeepsExistingValuesUnlessTold) {
    // The result is true even when the old value was kept, so a script can learn what is stored
    // only by querying. With the flag set to true, the kind is replaced along with the data:
    // "first" as REG_SZ becomes 5 as REG_DWORD.
    EXPECT_TRUE(Run(R"lua(
local R = "HKEY_CURRENT_USER"
lua_reg_add(R, REGKEY, "v", "REG_SZ", "first")
eq(lua_reg_add(R, REGKEY, "v", "REG_SZ", "second"), true, "absent flag")
eq(lua_registry_query(R, REGKEY, "v"), "first", "kept")
eq(lua_reg_add(R, REGKEY, "v", "REG_SZ", "third", false), true, "false flag")
eq(lua_reg_add(R, REGKEY, "v", "REG_SZ", "fourth", nil), true, "nil flag")
eq(lua_registry_query(R, REGKEY, "v"), "first", "still kept")
eq(lua_reg_add(R, REGKEY, "v", "REG_DWORD", 5, true), true, "overwrite")
eq(lua_registry_query(R, REGKEY, "v"), 5, "overwritten with another kind")
)lua"));
}

TEST_F(Library, RegistryQueryKindsAndFailures) {
    // The length 4 keeps the embedded zeros that would otherwise end the literal. With the
    // terminator added by set_raw, the list ends in the two zeros that REG_MULTI_SZ requires.
    set_raw(reg_key_, "multi", REG_MULTI_SZ, std::wstring(L"a\0b\0", 4));
    set_raw(reg_key_, "expand", REG_EXPAND_SZ, L"%WINDIR%\\x");
    LogCapture log;
    // Two outcomes that both look like nil are told apart by counting results: a value of an
    // unsupported kind gives one nil, while a failed query gives no result at all.
    EXPECT_TRUE(Run(R"lua(
local R = "HKEY_CURRENT_USER"
eq(count(lua_registry_query(R, REGKEY, "multi")), 1, "one result for a multi-string")
eq(lua_registry_query(R, REGKEY, "multi"), nil, "multi-string is nil")
eq(lua_registry_query(R, REGKEY, "expand"), "%WINDIR%\\x", "as stored")
eq(count(lua_registry_query(R, REGKEY, "missing")), 0, "missing value: no result")
eq(count(lua_registry_query(R, REGKEY .. "\\newkey", "missing")), 0, "missing key: no result")
eq(count(lua_registry_query("HKCU", REGKEY, "expand")), 0, "unknown root: no result")
)lua"));
    // One message for each failed query: the missing value, the missing key and the unknown root.
    EXPECT_EQ(log.find("error msg : ").size(), 3u);
    // Reading a missing key creates it, empty.
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, reg_key_ + "\\newkey"));
}

TEST_F(Library, UnknownRootFailsTheWrite) {
    LogCapture log;
    EXPECT_TRUE(Run(R"lua(
eq(lua_reg_add("HKLM", REGKEY, "v", "REG_SZ", "x"), false, "abbreviated root")
)lua"));
    const auto records = log.records();
    // Only the first two records are fixed, the root error and then the failed write that follows
    // from it; further ones may come after them.
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].text, "get regedit major key error, key string: HKLM");
    EXPECT_EQ(records[0].priority, Poco::Message::PRIO_CRITICAL);
    EXPECT_EQ(records[1].text, "error add reg(HKLM\\" + reg_key_ + ").");
}

TEST_F(Library, RegCreate) {
    LogCapture log;
    // Missing parents are created in the same call and an existing key counts as success. Without
    // a subkey the call refers to the root, which already exists.
    EXPECT_TRUE(Run(R"lua(
eq(lua_reg_create("HKEY_CURRENT_USER", REGKEY .. "\\a\\b"), true, "nested key")
eq(lua_reg_create("HKEY_CURRENT_USER", REGKEY .. "\\a\\b"), true, "again")
eq(lua_reg_create("HKEY_CURRENT_USER"), true, "the root itself")
eq(lua_reg_create("HKCU", REGKEY .. "\\c"), false, "unknown root")
)lua"));
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, reg_key_ + "\\a\\b"));
    EXPECT_EQ(log.find("get regedit major key error, key string: HKCU").size(), 1u);
}

TEST_F(Library, RegDelete) {
    LogCapture log;
    // Deleting what is not there counts as success. An empty or absent subkey is refused, since it
    // would name the root itself. A value name given as nil is refused too, so a script variable
    // that is unexpectedly nil does not turn the removal of one value into that of the whole key.
    EXPECT_TRUE(Run(R"lua(
local R = "HKEY_CURRENT_USER"
lua_reg_add(R, REGKEY .. "\\tree\\a\\b", "v", "REG_SZ", "x")
lua_reg_add(R, REGKEY .. "\\tree\\c", "v", "REG_SZ", "x")
lua_reg_add(R, REGKEY .. "\\vals", "keep", "REG_SZ", "x")
lua_reg_add(R, REGKEY .. "\\vals", "drop", "REG_SZ", "x")
eq(lua_reg_delete(R, REGKEY .. "\\vals", "drop"), true, "one value")
eq(lua_reg_delete(R, REGKEY .. "\\vals", "drop"), true, "a missing value")
eq(lua_reg_delete(R, REGKEY .. "\\tree"), true, "a tree")
eq(lua_reg_delete(R, REGKEY .. "\\nothing"), true, "a missing key")
eq(lua_reg_delete(R, REGKEY .. "\\nothing", "v"), true, "a value of a missing key")
eq(lua_reg_delete(R, ""), false, "an empty subkey")
eq(lua_reg_delete(R), false, "no subkey")
eq(lua_reg_delete(R, REGKEY .. "\\vals", nil), false, "a nil value name")
eq(lua_reg_delete("HKLM", REGKEY .. "\\vals"), true, "unknown root finds nothing")
)lua"));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, reg_key_ + "\\tree"));
    // Unlike a query, a delete must not create the missing key it was asked about.
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, reg_key_ + "\\nothing"));
    EXPECT_EQ(raw_value(HKEY_CURRENT_USER, reg_key_ + "\\vals", "keep").kind, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(raw_value(HKEY_CURRENT_USER, reg_key_ + "\\vals", "drop").kind, static_cast<DWORD>(REG_NONE));
    // Removing a single value leaves its key and the other values in place.
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, reg_key_ + "\\vals"));
    EXPECT_EQ(log.find("lua_reg_delete: refusing an empty subkey").size(), 1u);
}

TEST_F(Library, MachineSoftwareLandsInTheThirtyTwoBitView) {
    // Takes the last part of the test's own key, with its leading backslash, so the machine-wide
    // key is as distinct as the scratch key. Writing there needs rights to change
    // HKEY_LOCAL_MACHINE.
    const std::string subkey = "Software\\ZepLibraryTest" + reg_key_.substr(reg_key_.rfind('\\'));
    EXPECT_TRUE(Run("K = [==[" + subkey + "]==]\n" + R"lua(
eq(lua_reg_add("HKEY_LOCAL_MACHINE", K, "v", "REG_SZ", "x"), true, "write")
eq(lua_registry_query("HKEY_LOCAL_MACHINE", K, "v"), "x", "read back")
)lua"));
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    if (info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL) {
        const std::string redirected = "Software\\Wow6432Node" + subkey.substr(8);
        EXPECT_EQ(raw_value(HKEY_LOCAL_MACHINE, redirected, "v", KEY_WOW64_64KEY).bytes, wide_bytes(L"x"));
        EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, subkey, KEY_WOW64_64KEY));
    }
    // The fixture removes only its key below HKEY_CURRENT_USER, so this test has to delete the
    // machine-wide one itself.
    EXPECT_TRUE(Run("eq(lua_reg_delete('HKEY_LOCAL_MACHINE', K), true, 'clean up')"));
    EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, subkey));
    // RegDeleteKeyW fails on a key that still has subkeys, so the shared parent goes only when
    // nothing else is left in it; the result is ignored for that reason.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\ZepLibraryTest");
}

TEST_F(Library, Regsvr32) {
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring dir(module);
    // Cuts the file name and the backslash before it, leaving the folder of the test program,
    // where the test DLL is expected.
    dir.resize(dir.rfind(L'\\'));
    SetEnvironmentVariableW(L"ZEP_LIB_TESTDIR", dir.c_str());
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::string marker = "Software\\ZepLibraryTest\\ComServer";
    // Removes a marker left by an earlier run; otherwise the check after registering could pass
    // without the DLL having done anything.
    RegDeleteKeyW(HKEY_CURRENT_USER, zep::utf8_to_wide(marker).c_str());
    write_file(scratch_ + "\\not_a_dll.dll", "plain text");
    LogCapture log;
    EXPECT_TRUE(Run("SYSTEM = [==[" + zep::wide_to_utf8(system) + "]==]\n" + R"lua(
local dll = "%ZEP_LIB_TESTDIR%\\zep_test_com_server.dll"
eq(lua_regsvr32(dll, true), true, "register")
MARKED = true
)lua"));
    EXPECT_TRUE(key_exists(HKEY_CURRENT_USER, marker));
    EXPECT_TRUE(Run(R"lua(
local dll = "%ZEP_LIB_TESTDIR%\\zep_test_com_server.dll"
eq(lua_regsvr32(dll, false), true, "unregister")
eq(lua_regsvr32(dll), true, "unregister again: S_FALSE is success")
)lua"));
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, marker));
    // Makes the test DLL report a failure from here on. The other cases in this chunk fail by
    // themselves, at the export, the file or the load.
    SetEnvironmentVariableW(L"ZEP_COM_SERVER_FAIL", L"1");
    EXPECT_TRUE(Run(R"lua(
eq(lua_regsvr32("%ZEP_LIB_TESTDIR%\\zep_test_com_server.dll", true), false, "a failure code")
eq(lua_regsvr32(SYSTEM .. "\\kernel32.dll", true), false, "no export")
eq(lua_regsvr32(SCRATCH .. "\\missing.dll", true), false, "missing")
eq(lua_regsvr32(SCRATCH .. "\\not_a_dll.dll", true), false, "not a DLL")
eq(lua_regsvr32("", true), false, "empty path")
)lua"));
    // A null value deletes the variable, so later tests in this process do not inherit the forced
    // failure.
    SetEnvironmentVariableW(L"ZEP_COM_SERVER_FAIL", nullptr);
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, marker));
    EXPECT_EQ(log.find("path " + scratch_ + "\\missing.dll not exists!").size(), 1u);
    EXPECT_EQ(log.find("lib " + scratch_ + "\\not_a_dll.dll load faile!").size(), 1u);
    // A DLL that loads but lacks the export gives false without any log record that names it,
    // unlike the missing and the unloadable file.
    EXPECT_EQ(log.find("kernel32").size(), 0u);
}
