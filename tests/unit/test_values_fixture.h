#pragma once
// A Lua state with the extensions registered, for tests written as script
// chunks. A chunk that raises an error fails the test with the traceback.
#include "extension/extension_libs_table.h"
#include "script/lua_script_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class Values : public ::testing::Test {
public:
    static void SetUpTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a chunk; a failure is reported with the chunk's traceback.
    static ::testing::AssertionResult Run(const std::string& code);

    int top_ = 0;
};
