// Pieces of the install pipeline: the default folder, the 64-bit read of the
// space global, the free space of folders that do not exist yet, the message.
#include "base/path_service.h"
#include "install_mode/install_mode.h"
#include "log_capture.h"
#include "script/lua_script_engine.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Runs a chunk in the shared script state while holding the engine lock. ASSERT_EQ returns from
// this helper only, so after a failing chunk the calling test is marked failed but still goes on.
void run_lua(const std::string& code) {
    zep::EngineLock lock;
    lua_State* L = zep::script_state();
    ASSERT_EQ(luaL_dostring(L, code.c_str()), LUA_OK) << lua_tostring(L, -1);
}

}  // namespace

TEST(InstallPipeline, DefaultFolderIsTheX86ProgramFilesFolderAndTheBaseName) {
    const std::string program_files = zep::PathService::LookupString(zep::DIR_PROGRAM_FILESX86);
    ASSERT_FALSE(program_files.empty());
    // The expectation is built from the looked-up folder, not from a literal, so it holds wherever
    // Program Files lies.
    std::string expected = program_files;
    while (!expected.empty() && expected.back() == '\\') expected.pop_back();
    EXPECT_EQ(zep::default_install_folder("Zep Product"), expected + "\\Zep Product");
    EXPECT_EQ(zep::default_install_folder("Vendor\\Product"), expected + "\\Vendor\\Product");
    EXPECT_EQ(zep::default_install_folder(""), expected);
    EXPECT_EQ(zep::default_install_folder("Zep Product").back(), 't');
}

TEST(InstallPipeline, SpaceGlobalIsReadWith64Bits) {
    // Each value is pasted in as Lua source, so 'nil' unsets the global and '2048' in quotes is a
    // string that converts to a number. Fractions round up (1.25 gives 2), 1e300 is held at
    // INT64_MAX, and what is no number, NaN from 0/0 included, gives the default of -1.
    const struct {
        const char* value;
        std::int64_t expected;
    } cases[] = {
        {"nil", -1},
        {"5368709120", 5368709120LL},  // 5 GiB
        {"3000000000", 3000000000LL},  // 3 GB, past the signed 32-bit range
        {"104857600", 104857600},
        {"0", 0},
        {"-5", -5},
        {"'2048'", 2048},
        {"1.25", 2},
        {"'lots'", -1},
        {"true", -1},
        {"{}", -1},
        {"1e300", INT64_MAX},
        {"0/0", -1},
    };
    for (const auto& c : cases) {
        run_lua(std::string("zep_test_space = ") + c.value);
        EXPECT_EQ(zep::get_global_int64("zep_test_space", -1), c.expected) << c.value;
    }
    // The script state outlives the test, so the global is taken away again.
    run_lua("zep_test_space = nil");
}

TEST(InstallPipeline, FreeSpaceOfAMissingFolderIsAskedAtItsNearestParent) {
    Poco::TemporaryFile dir;
    dir.createDirectories();
    std::uint64_t at_dir = 0, below = 0;
    ASSERT_TRUE(zep::usable_space(dir.path(), &at_dir));
    EXPECT_GT(at_dir, 0u);
    Poco::Path missing(dir.path());
    // Without this the last component of the path would count as a file name, and setFileName
    // below would replace it, putting the missing path beside the temporary folder instead of
    // inside it.
    missing.makeDirectory();
    missing.pushDirectory("not");
    missing.pushDirectory("yet");
    missing.setFileName("there");
    ASSERT_TRUE(zep::usable_space(missing.toString(), &below));
    EXPECT_GT(below, 0u);
    EXPECT_FALSE(Poco::File(missing).exists());

    // The 7 is a marker: a failed query must leave the caller's variable alone. The second call
    // relies on the machine having no drive Q.
    std::uint64_t untouched = 7;
    EXPECT_FALSE(zep::usable_space("", &untouched));
    EXPECT_FALSE(zep::usable_space("Q:\\no\\such\\drive", &untouched));
    EXPECT_EQ(untouched, 7u);
}

TEST(InstallPipeline, SpaceMessageShowsMegabytesWithTwoDecimals) {
    EXPECT_EQ(zep::disk_space_message(104857600), L"The application need 100.00MB disk space to install.");
    EXPECT_EQ(zep::disk_space_message(5368709120LL), L"The application need 5120.00MB disk space to install.");
    // 1576864 / 1048576 is about 1.5038, which shows as 1.50.
    EXPECT_EQ(zep::disk_space_message(1572864 + 4000), L"The application need 1.50MB disk space to install.");
}

TEST(InstallPipeline, MainApplicationThatCannotStartIsLogged) {
    LogCapture log(Poco::Message::PRIO_CRITICAL);
    run_lua("global_install_path = [[C:\\no\\such\\folder]] global_main_app_name = 'missing.exe' "
            "global_start_parameter = 'x'");
    zep::launch_main_application();
    EXPECT_EQ(log.find("main application C:\\no\\such\\folder\\missing.exe cannot be started").size(), 1u);
    // The folder is still set, so the missing name alone leads to the other log line.
    run_lua("global_main_app_name = nil");
    zep::launch_main_application();
    EXPECT_EQ(log.find("no main application to start").size(), 1u);
    run_lua("global_install_path = nil global_start_parameter = nil");
}
