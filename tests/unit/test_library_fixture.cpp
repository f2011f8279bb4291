/*
 * Runs Lua chunks against the script library and turns their errors into test results. The suite's
 * setup loads the prelude helpers once into the shared script state; each test then gets its own
 * scratch folder and registry key, which Run hands to the chunk as globals. Failures reach Run
 * through a recording error handler that is installed for the length of a test, after which the
 * previous handler returns and the stack height is checked.
 */
#include "test_library_fixture.h"

#include "base/text.h"
#include "test_files.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::vector<std::string> g_errors;
void record_error(const std::string& traceback) { g_errors.push_back(traceback); }
zep::FatalScriptErrorHandler g_previous = nullptr;
// Together with the process id this keeps names distinct within a run and between processes
// running at the same time.
int g_counter = 0;

// Level 2 in eq makes the error point at the calling line in the test.
const char* const kPrelude = R"lua(
function eq(actual, expected, label)
  if actual ~= expected then
    error(string.format("%s: expected %s, got %s", tostring(label), tostring(expected), tostring(actual)), 2)
  end
end
-- count(...): how many values a call returned.
function count(...) return select('#', ...) end
function exists(path) local f = io.open(path, 'rb') if f then f:close() return true end return false end
function slurp(path) local f = assert(io.open(path, 'rb')) local s = f:read('a') f:close() return s end
function spit(path, text) local f = assert(io.open(path, 'wb')) f:write(text) f:close() end
)lua";

}  // namespace

void Library::SetUpTestSuite() {
    // Stays set for the life of the process, so repeating the suite does not register the
    // extensions again.
    static bool registered = false;
    if (registered) return;
    registered = true;
    zep::register_extensions();
    zep::EngineLock lock;
    ASSERT_TRUE(zep::load_script_buffer(kPrelude, std::char_traits<char>::length(kPrelude), "=prelude"));
}

void Library::SetUp() {
    g_errors.clear();
    g_previous = zep::set_fatal_script_error_handler(&record_error);
    top_ = lua_gettop(zep::script_state());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::string unique = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++g_counter);
    scratch_ = zep::wide_to_utf8(temp) + "zep-library-" + unique;
    // Process ids are reused, so an earlier run may have left a folder of this name.
    test_files::remove_tree(zep::utf8_to_wide(scratch_));
    CreateDirectoryW(zep::utf8_to_wide(scratch_).c_str(), nullptr);
    reg_key_ = "Software\\ZepLibraryTest\\" + unique;
}

void Library::TearDown() {
    zep::set_fatal_script_error_handler(g_previous);
    EXPECT_EQ(lua_gettop(zep::script_state()), top_) << "the stack was left changed";
    test_files::remove_tree(zep::utf8_to_wide(scratch_));
    RegDeleteTreeW(HKEY_CURRENT_USER, zep::utf8_to_wide(reg_key_).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, zep::utf8_to_wide(reg_key_).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\ZepLibraryTest");  // only when empty
}

::testing::AssertionResult Library::Run(const std::string& code) {
    g_errors.clear();
    zep::EngineLock lock;
    lua_State* L = zep::script_state();
    lua_pushlstring(L, scratch_.data(), scratch_.size());
    lua_setglobal(L, "SCRATCH");
    lua_pushlstring(L, reg_key_.data(), reg_key_.size());
    lua_setglobal(L, "REGKEY");
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", nullptr) != LUA_OK) {
        // Copied before the pop, because Lua guarantees the pointer only while the value is on the
        // stack.
        const std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        return ::testing::AssertionFailure() << message;
    }
    const int status = zep::call_protected(L, 0, 0);
    // Takes the error value off, or the stack check in TearDown would fail too.
    if (status != LUA_OK) lua_pop(L, 1);
    if (!g_errors.empty()) return ::testing::AssertionFailure() << g_errors.front();
    if (status != LUA_OK) return ::testing::AssertionFailure() << "the chunk failed without a traceback";
    return ::testing::AssertionSuccess();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(zep::utf8_to_wide(path).c_str(), std::ios::binary);
    out << content;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(zep::utf8_to_wide(path).c_str(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
