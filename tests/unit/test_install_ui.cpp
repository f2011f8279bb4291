// Poco headers come before <windows.h>.
#include "install_mode/install_ui.h"

#include <gtest/gtest.h>

#include "base/path_service.h"
#include "install_mode/install_mode.h"

namespace {

// One row: the text typed, the base name, and the path expected to be shown.
struct PathCase {
    const char* text;
    const char* base;
    const char* shown;
};

TEST(InstallUiDisplayPath, AppendsTheBaseNameUnlessTheLastComponentIsIt) {
    const PathCase cases[] = {
        {"C:\\Apps", "Tool", "C:\\Apps\\Tool"},
        {"C:\\Apps\\Tool", "Tool", "C:\\Apps\\Tool"},
        {"C:\\Apps\\Tool\\", "Tool", "C:\\Apps\\Tool"},
        // The whole last component counts, dots and all.
        {"C:\\Apps\\Tool 2.0", "Tool 2.0", "C:\\Apps\\Tool 2.0"},
        {"C:\\Apps\\Tool.old", "Tool", "C:\\Apps\\Tool.old\\Tool"},
        // Case is kept and compared exactly.
        {"C:\\Apps\\tool", "Tool", "C:\\Apps\\tool\\Tool"},
        // A base given with separators is joined once.
        {"C:\\Apps", "\\Tool", "C:\\Apps\\Tool"},
        {"C:\\", "Tool", "C:\\Tool"},
        {"D:/data/x", "Tool", "D:\\data\\x\\Tool"},
        {"C:\\Apps", "", "C:\\Apps"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::InstallUI::display_path(c.text, c.base), c.shown) << c.text;
}

TEST(InstallUiDisplayPath, EmptyTextIsTheProgramFilesFolder) {
    const std::string x86 = zep::default_install_folder("");
    ASSERT_FALSE(x86.empty());
    EXPECT_EQ(ui::InstallUI::display_path("", "\\Zep Demo"), x86 + "\\Zep Demo");
    EXPECT_EQ(zep::default_install_folder("\\Zep Demo\\"), x86 + "\\Zep Demo");
}

// Every row formats 42, so %03x gives 02a. A refused format returns false but still fills the
// output with its own text. Refusal matters because printf would take the integer for a pointer
// with %s or %n, and would read a missing argument with a second %d.
TEST(InstallUiProgress, FormatsOneIntegerAndShowsAnythingElseLiterally) {
    struct Case {
        const char* format;
        bool ok;
        const char* text;
    } cases[] = {
        {"%d%%", true, "42%"},
        {"%3d %%", true, " 42 %"},
        {"%-4d|", true, "42  |"},
        {"%03x", true, "02a"},
        {"Installing", true, "Installing"},
        {"%s", false, "%s"},
        {"%n", false, "%n"},
        {"%ls", false, "%ls"},
        {"%d %d", false, "%d %d"},
        {"%.5d", false, "%.5d"},
        {"%lld", false, "%lld"},
        {"%99999d", false, "%99999d"},
        {"50%", false, "50%"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(ui::InstallUI::format_progress(c.format, 42, out), c.ok) << c.format;
        EXPECT_EQ(out, c.text) << c.format;
    }
}

}  // namespace
