/*
 * Runs Lua chunks in the engine's script state and turns script errors into GoogleTest results.
 * The extensions, two native helpers and a Lua prelude are registered once and then shared, so
 * globals set by one chunk remain visible to later ones. SetUp installs a handler that collects
 * tracebacks in g_errors, and Run clears that list, executes the chunk and reports the first
 * entry. TearDown puts the previous handler back and checks that the stack height is unchanged.
 */
#include "test_values_fixture.h"

#include <cstdint>

namespace {

std::vector<std::string> g_errors;
void record_error(const std::string& traceback) { g_errors.push_back(traceback); }
zep::FatalScriptErrorHandler g_previous = nullptr;

// block_hex(value): the whole block of a full userdata in hex ("nil" for nil),
// so a test sees sizes, terminators and trailing bytes at once.
int block_hex(lua_State* L) {
    if (lua_isnil(L, 1)) {
        lua_pushliteral(L, "nil");
        return 1;
    }
    // Light userdata is a different Lua type and is refused here, since it has no block whose
    // length could be read.
    luaL_checktype(L, 1, LUA_TUSERDATA);
    const auto* p = static_cast<const unsigned char*>(lua_touserdata(L, 1));
    const std::size_t n = lua_rawlen(L, 1);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

// address_of(userdata): the address of a block or a light userdata's pointer.
int address_of(lua_State* L) {
    // lua_touserdata gives null for a value that is no userdata, so such a value yields 0 just as
    // a null pointer does.
    lua_pushinteger(L, static_cast<lua_Integer>(reinterpret_cast<std::uintptr_t>(lua_touserdata(L, 1))));
    return 1;
}

const char* const kPrelude = R"lua(
function eq(actual, expected, label)
  if actual ~= expected then
    error(string.format("%s: expected %s, got %s", tostring(label), tostring(expected), tostring(actual)), 2)
  end
end
-- raises(fragment, f, ...): f(...) must raise an error whose text contains fragment.
function raises(fragment, f, ...)
  local ok, err = pcall(f, ...)
  if ok then error("no error, expected one with: " .. fragment, 2) end
  if not tostring(err):find(fragment, 1, true) then
    error(string.format("error '%s' lacks '%s'", tostring(err), fragment), 2)
  end
end
acc = debug.getregistry().RawBufferMetaTable
)lua";

}  // namespace

void Values::SetUpTestSuite() {
    // GoogleTest calls this for each suite derived from Values, but the state needs the
    // registration once.
    static bool registered = false;
    if (registered) return;
    registered = true;
    zep::register_extensions();
    zep::EngineLock lock;
    lua_State* L = zep::script_state();
    lua_register(L, "block_hex", block_hex);
    lua_register(L, "address_of", address_of);
    ASSERT_TRUE(zep::load_script_buffer(kPrelude, std::char_traits<char>::length(kPrelude), "=prelude"));
}

void Values::SetUp() {
    g_errors.clear();
    g_previous = zep::set_fatal_script_error_handler(&record_error);
    top_ = lua_gettop(zep::script_state());
}

void Values::TearDown() {
    zep::set_fatal_script_error_handler(g_previous);
    EXPECT_EQ(lua_gettop(zep::script_state()), top_) << "the stack was left changed";
}

::testing::AssertionResult Values::Run(const std::string& code) {
    g_errors.clear();
    zep::EngineLock lock;
    lua_State* L = zep::script_state();
    // A syntax error never reaches the traceback handler, so its message is copied from the stack
    // before being popped.
    if (luaL_loadbufferx(L, code.data(), code.size(), "=test", nullptr) != LUA_OK) {
        const std::string message = lua_tostring(L, -1);
        lua_pop(L, 1);
        return ::testing::AssertionFailure() << message;
    }
    const int status = zep::call_protected(L, 0, 0);
    // A failed call leaves one error value even though no results were requested. Popping it keeps
    // TearDown's check valid.
    if (status != LUA_OK) lua_pop(L, 1);
    if (!g_errors.empty()) return ::testing::AssertionFailure() << g_errors.front();
    if (status != LUA_OK) return ::testing::AssertionFailure() << "the chunk failed without a traceback";
    return ::testing::AssertionSuccess();
}
