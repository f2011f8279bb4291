#pragma once
// The library registered in the script state, for tests written as script
// chunks, plus a scratch folder and a scratch registry key per test.
#include "extension/extension_libs_table.h"
#include "script/lua_script_engine.h"

#include <gtest/gtest.h>

#include <string>

class Library : public ::testing::Test {
public:
    static void SetUpTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a chunk; a script error fails with its traceback. Before the chunk
    // the globals SCRATCH (the test's folder, no trailing separator) and
    // REGKEY (the test's key below HKEY_CURRENT_USER) are set.
    ::testing::AssertionResult Run(const std::string& code);

    std::string scratch_;   // UTF-8, removed with its contents after the test
    std::string reg_key_;   // below HKEY_CURRENT_USER, removed after the test
    int top_ = 0;
};

// Writes a file (creating nothing else); UTF-8 path.
void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
