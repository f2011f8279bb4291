// The script library the stub carries (resource SCRIPTLIB/ZEP): its modules
// as package.preload entries, each loaded as its own chunk, and the faults of
// a damaged resource.
#include "base/resource_store.h"
#include "script/script_library.h"

#include <gtest/gtest.h>
#include <lauxlib.h>
#include <lualib.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct StateCloser {
    void operator()(lua_State* L) const { lua_close(L); }
};
using State = std::unique_ptr<lua_State, StateCloser>;

State new_state() {
    State L(luaL_newstate());
    luaL_openlibs(L.get());
    return L;
}

std::vector<std::uint8_t> library_resource() {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    if (!zep::find_named_resource(GetModuleHandleW(nullptr), zep::kScriptLibraryName, zep::kScriptLibraryType, &data,
                                  &size)) {
        return {};
    }
    return std::vector<std::uint8_t>(data, data + size);
}

// Runs `code` and returns its one result as text, or "error: " and the message.
std::string run(lua_State* L, const std::string& code) {
    if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        std::string error = std::string("error: ") + lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    const char* text = luaL_tolstring(L, -1, nullptr);
    std::string out = text ? text : "";
    lua_pop(L, 2);
    return out;
}

TEST(ScriptLibrary, EveryModuleIsAPreloadThatLoadsAsItsOwnFile) {
    const std::vector<std::uint8_t> resource = library_resource();
    ASSERT_FALSE(resource.empty()) << "the test carries no SCRIPTLIB/ZEP";
    State L = new_state();
    std::string error;
    ASSERT_TRUE(zep::provide_script_library(L.get(), resource.data(), resource.size(), &error)) << error;
    EXPECT_EQ(lua_gettop(L.get()), 0) << "the stack was left changed";

    zep::ScriptLibraryIndex index;
    ASSERT_TRUE(zep::read_script_library_index(resource.data(), resource.size(), &index, &error)) << error;
    ASSERT_GE(index.modules.size(), 10u);
    EXPECT_EQ(index.modules.front().path, "zep.lua");
    for (const auto& m : index.modules) {
        const std::string name = zep::script_module_name(m.path);
        EXPECT_EQ(run(L.get(), "return type(package.preload['" + name + "'])"), "function") << name;
    }
    EXPECT_EQ(zep::script_module_name("zep/user_shortcuts.lua"), "zep.user_shortcuts");

    // require("zep") is the whole library; each function comes from its
    // module's file, and an error raised there cites that file and line.
    EXPECT_EQ(run(L.get(), "local zep = require('zep'); return zep.join('C:\\\\a', 'b')"), "C:\\a\\b");
    EXPECT_EQ(run(L.get(), "return require('zep') == require('zep')"), "true");
    EXPECT_EQ(run(L.get(), "return debug.getinfo(require('zep').join, 'S').source"), "=zep/paths.lua");
    EXPECT_EQ(run(L.get(), "return debug.getinfo(require('zep').fail, 'S').short_src"), "zep/outcome.lua");
    const std::string raised =
        run(L.get(), "return select(2, xpcall(require('zep').join, debug.traceback, nil, 'b'))");
    EXPECT_NE(raised.find("zep/paths.lua:7: in function"), std::string::npos) << raised;
    EXPECT_NE(raised.find("zep/base.lua:"), std::string::npos) << raised;

    // Every module loads on its own, whatever requires it first.
    for (const auto& m : index.modules) {
        State fresh = new_state();
        ASSERT_TRUE(zep::provide_script_library(fresh.get(), resource.data(), resource.size(), &error)) << error;
        const std::string name = zep::script_module_name(m.path);
        EXPECT_EQ(run(fresh.get(), "return type(require('" + name + "'))").rfind("error", 0), std::string::npos) << name;
    }
}

TEST(ScriptLibrary, AScriptsOwnPreloadBeforeTheFirstRequireWins) {
    const std::vector<std::uint8_t> resource = library_resource();
    State L = new_state();
    std::string error;
    ASSERT_TRUE(zep::provide_script_library(L.get(), resource.data(), resource.size(), &error)) << error;
    EXPECT_EQ(run(L.get(), "package.preload['zep.paths'] = function() return function(zep) function zep.join() "
                           "return 'mine' end end end; return require('zep').join('a', 'b')"),
              "mine");
}

TEST(ScriptLibrary, ADamagedResourceFailsWithItsReason) {
    const std::vector<std::uint8_t> good = library_resource();
    ASSERT_FALSE(good.empty());
    zep::ScriptLibraryIndex index;
    std::string error;
    ASSERT_TRUE(zep::read_script_library_index(good.data(), good.size(), &index, &error)) << error;
    const std::string head(good.begin(), good.begin() + index.stream_at);
    const std::vector<std::uint8_t> stream(good.begin() + index.stream_at, good.end());
    const auto with_head = [&](const std::string& h) {
        std::vector<std::uint8_t> b(h.begin(), h.end());
        b.insert(b.end(), stream.begin(), stream.end());
        return b;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    };
    const Case refused[] = {
        {"empty", {}, "no library header"},
        {"another header", with_head("ZEPLIB 2" + head.substr(8)), "no library header"},
        {"count not a number", with_head("ZEPLIB 1\nx\n\n"), "module count"},
        {"count beyond the lines", with_head("ZEPLIB 1\n3\nzep.lua 10\n\n"), "module line 2"},
        {"a line without its size", with_head("ZEPLIB 1\n1\nzep.lua\n\n"), "module line 1"},
        {"a size beyond the bound", with_head("ZEPLIB 1\n1\nzep.lua 99999999999\n\n"), "module line 1"},
        {"no empty line", with_head("ZEPLIB 1\n1\nzep.lua 10\n"), "empty line"},
        {"no stream", std::vector<std::uint8_t>(head.begin(), head.end()), "compressed texts are missing"},
    };
    for (const auto& c : refused) {
        State L = new_state();
        error.clear();
        EXPECT_FALSE(zep::provide_script_library(L.get(), c.bytes.data(), c.bytes.size(), &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }

    // A stream that does not decode (a flipped byte, or cut short) fails the
    // first require with a message, and every later one the same way.
    std::vector<std::uint8_t> flipped = good;
    flipped[index.stream_at + 13 + (flipped.size() - index.stream_at - 13) / 2] ^= 0x55;
    std::vector<std::uint8_t> cut(good.begin(), good.end() - 200);
    for (const auto* bytes : {&flipped, &cut}) {
        State L = new_state();
        ASSERT_TRUE(zep::provide_script_library(L.get(), bytes->data(), bytes->size(), &error)) << error;
        for (int i = 0; i < 2; ++i) {
            const std::string got = run(L.get(), "return require('zep.paths')");
            EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
            EXPECT_NE(got.find("zep/paths.lua: the script library in this program is damaged"), std::string::npos) << got;
        }
    }
}

// A packed script resource: the library's own stream makes a real one.
TEST(ScriptLibrary, PackedScriptsReadBackOrFailWithTheirReason) {
    const std::vector<std::uint8_t> good = library_resource();
    zep::ScriptLibraryIndex index;
    std::string error;
    ASSERT_TRUE(zep::read_script_library_index(good.data(), good.size(), &index, &error)) << error;
    const auto packed = [&](std::size_t recorded, std::size_t cut) {
        std::vector<std::uint8_t> b = {0, 'Z', 'L', 'Z'};
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(recorded >> (8 * i)));
        b.insert(b.end(), good.begin() + index.stream_at, good.end() - cut);
        return b;
    };
    const std::vector<std::uint8_t> whole = packed(index.text_bytes, 0);
    ASSERT_TRUE(zep::is_packed_script(whole.data(), whole.size()));
    std::string text;
    ASSERT_TRUE(zep::unpack_script(whole.data(), whole.size(), 100u << 20, &text, &error)) << error;
    ASSERT_EQ(text.size(), index.text_bytes);
    EXPECT_EQ(text.rfind("-- zep: ", 0), 0u);

    const std::string plain = "x = 1";
    EXPECT_FALSE(zep::is_packed_script(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t limit;
        const char* message;
    };
    const Case refused[] = {
        {"cut short", packed(index.text_bytes, 300), 100u << 20, "does not decode"},
        {"a smaller size recorded", packed(index.text_bytes - 1, 0), 100u << 20, "does not decode"},
        {"a larger size recorded", packed(index.text_bytes + 1, 0), 100u << 20, "does not decode"},
        {"above the limit", packed(index.text_bytes, 0), index.text_bytes - 1, "larger than"},
        {"no stream", packed(index.text_bytes, good.size() - index.stream_at - 5), 100u << 20, "missing"},
    };
    for (const auto& c : refused) {
        error.clear();
        EXPECT_FALSE(zep::unpack_script(c.bytes.data(), c.bytes.size(), c.limit, &text, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}

}  // namespace
