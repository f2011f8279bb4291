// The file functions, each test inside its own scratch folder.
#include "base/text.h"
#include "base/win_handle.h"
#include "log_capture.h"
#include "test_library_fixture.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so it must be ruled out
// before that bit is tested.
bool is_directory(const std::string& path) {
    const DWORD a = GetFileAttributesW(zep::utf8_to_wide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}
// Asks for the attributes without opening anything, so it answers for files and directories alike.
bool exists(const std::string& path) {
    return GetFileAttributesW(zep::utf8_to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
void make_read_only(const std::string& path) {
    SetFileAttributesW(zep::utf8_to_wide(path).c_str(), FILE_ATTRIBUTE_READONLY);
}

const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The strings of PendingFileRenameOperations.
std::vector<std::wstring> pending_renames() {
    std::vector<std::wstring> out;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    DWORD size = 0, type = 0;
    // The first query passes no buffer and only learns the size in bytes; the second one reads the
    // data.
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // The two spare nulls end the last string even when the stored data lacks its terminator,
        // so building a string from any offset below stays inside the buffer.
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
        RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size);
        // Pairs of source and target; an empty target means deletion.
        std::size_t i = 0;
        const std::size_t n = size / sizeof(wchar_t);
        // Each step skips a string and its null. For a source "ab" marked for deletion the units
        // are a, b and three nulls: the entries are "ab" at 0, an empty one at 3, and another
        // empty one at 4, which is the null closing the whole list.
        while (i < n) {
            std::wstring s(data.data() + i);
            out.push_back(s);
            i += s.size() + 1;
        }
    }
    RegCloseKey(key);
    return out;
}

// Drops the pairs whose source contains `marker`, so the prefix keeps no
// deletions of ours for its next start.
void forget_pending(const std::wstring& marker) {
    std::vector<std::wstring> all = pending_renames();
    std::wstring kept;
    // Walks in pairs; the condition i + 1 < size leaves out the unpaired entry that the closing
    // null of the list produces.
    for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
        if (all[i].find(marker) != std::wstring::npos) continue;
        // The nulls are appended as characters, so they become part of the string and count in its
        // size.
        kept += all[i] + L'\0' + all[i + 1] + L'\0';
    }
    HKEY key;
    // Writing below HKEY_LOCAL_MACHINE needs elevated rights; without them the list stays as it
    // is.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    // With no pair left the value is removed instead of being stored as an empty list.
    if (kept.empty()) {
        RegDeleteValueW(key, L"PendingFileRenameOperations");
    } else {
        // REG_MULTI_SZ ends with one more null after that of the last string. The size passed
        // below is in bytes and covers all the embedded nulls.
        kept += L'\0';
        RegSetValueExW(key, L"PendingFileRenameOperations", 0, REG_MULTI_SZ,
                       reinterpret_cast<const BYTE*>(kept.data()), static_cast<DWORD>(kept.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
}

}  // namespace

TEST_F(Library, CreateDirectories) {
    // The variable lives in this process's environment, where the script's %ZEP_LIB_SCRATCH% is
    // looked up.
    SetEnvironmentVariableW(L"ZEP_LIB_SCRATCH", zep::utf8_to_wide(scratch_).c_str());
    write_file(scratch_ + "\\file", "content");
    LogCapture log;
    EXPECT_TRUE(Run(R"lua(
eq(lua_create_directory("%ZEP_LIB_SCRATCH%\\a\\b\\c"), true, "three levels")
eq(lua_create_directory("%ZEP_LIB_SCRATCH%\\a\\b\\c"), true, "again")
eq(lua_create_directory(SCRATCH .. "\\file"), false, "a file is not a directory")
eq(lua_create_directory(SCRATCH .. "\\file\\below"), false, "below a file")
eq(lua_create_directory(""), false, "empty path")
eq(lua_create_directory(), false, "no path")
)lua"));
    EXPECT_TRUE(is_directory(scratch_ + "\\a\\b\\c"));
    // The refused calls must not have replaced or emptied the file that stood in the way.
    EXPECT_EQ(read_file(scratch_ + "\\file"), "content");
    EXPECT_EQ(log.find("error create path: " + scratch_ + "\\file").size(), 1u);
}

TEST_F(Library, CopyIntoFilesAndDirectories) {
    const std::string s = scratch_;
    write_file(s + "\\src.txt", "source");
    write_file(s + "\\old.txt", "old");
    CreateDirectoryW(zep::utf8_to_wide(s + "\\into").c_str(), nullptr);
    CreateDirectoryW(zep::utf8_to_wide(s + "\\tree").c_str(), nullptr);
    CreateDirectoryW(zep::utf8_to_wide(s + "\\tree\\sub").c_str(), nullptr);
    write_file(s + "\\tree\\top.txt", "top");
    write_file(s + "\\tree\\sub\\deep.txt", "deep");
    EXPECT_TRUE(Run(R"lua(
local S = SCRATCH .. "\\"
eq(lua_copy_file(S .. "src.txt", S .. "copy.txt"), true, "to a new name")
eq(lua_copy_file(S .. "src.txt", S .. "old.txt"), true, "over a file")
eq(lua_copy_file(S .. "src.txt", S .. "into"), true, "into a directory")
eq(lua_copy_file(S .. "src.txt", S .. "into\\"), true, "into a directory named with a separator")
eq(lua_copy_file(S .. "tree", S .. "into"), true, "a tree into a directory")
eq(lua_copy_file(S .. "tree", S .. "tree"), false, "a tree into itself")
eq(lua_copy_file(S .. "tree", S .. "tree\\sub"), false, "a tree into its own subdirectory")
eq(lua_copy_file(S .. "src.txt", ""), false, "empty destination")
eq(lua_copy_file(S .. "src.txt"), false, "no destination")
)lua"));
    EXPECT_EQ(read_file(s + "\\copy.txt"), "source");
    EXPECT_EQ(read_file(s + "\\old.txt"), "source");
    EXPECT_EQ(read_file(s + "\\into\\src.txt"), "source");
    EXPECT_EQ(read_file(s + "\\into\\tree\\top.txt"), "top");
    EXPECT_EQ(read_file(s + "\\into\\tree\\sub\\deep.txt"), "deep");
    EXPECT_EQ(read_file(s + "\\src.txt"), "source");
    // A tree copied into itself would keep finding its own output, so the refusal has to come
    // before anything is created; these two checks look for such leftovers.
    EXPECT_FALSE(exists(s + "\\tree\\tree"));
    EXPECT_FALSE(exists(s + "\\tree\\sub\\tree"));
}

// A copy that fails (here the source is locked; a full disk fails the same
// way) leaves the old destination as it was and no partial file; a failed
// move keeps its source. The log names both ends.
TEST_F(Library, AFailedCopyOrMoveLosesNothing) {
    const std::string s = scratch_;
    write_file(s + "\\locked.txt", "new content");
    write_file(s + "\\old.txt", "old content");
    CreateDirectoryW(zep::utf8_to_wide(s + "\\tree").c_str(), nullptr);
    write_file(s + "\\tree\\a.txt", "a");
    // Share mode 0 makes each further attempt to open the file fail, reading included, until the
    // handle is closed.
    zep::UniqueHandle lock(CreateFileW(zep::utf8_to_wide(s + "\\locked.txt").c_str(), GENERIC_READ, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    LogCapture log;
    // The copy takes the source first, the move takes the destination first, so the first two
    // calls both try to read locked.txt and write old.txt.
    EXPECT_TRUE(Run(R"lua(
local S = SCRATCH .. "\\"
eq(lua_copy_file(S .. "locked.txt", S .. "old.txt"), false, "copy onto an existing file")
eq(lua_move_file(S .. "old.txt", S .. "locked.txt"), false, "move onto an existing file")
eq(lua_copy_file(S .. "locked.txt", S .. "fresh.txt"), false, "copy to a new name")
eq(lua_copy_file(S .. "tree", S .. "tree2"), true, "a tree still copies")
)lua"));
    // Has to come before the reads below: with the exclusive handle still open, read_file would
    // give an empty string for locked.txt.
    lock.reset();
    EXPECT_EQ(read_file(s + "\\old.txt"), "old content");
    EXPECT_EQ(read_file(s + "\\locked.txt"), "new content");
    EXPECT_FALSE(exists(s + "\\fresh.txt"));
    EXPECT_EQ(read_file(s + "\\tree2\\a.txt"), "a");
    WIN32_FIND_DATAW found;
    // Comparing the whole listing finds a leftover partial file whatever its name. The names are
    // sorted because the order in which Windows returns them depends on the file system.
    std::vector<std::wstring> names;
    HANDLE find = FindFirstFileW(zep::utf8_to_wide(s + "\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L".", L"..", L"locked.txt", L"old.txt", L"tree", L"tree2"}));
    // The searched text stops before the error number, so the test does not depend on a particular
    // code.
    const auto lines = log.find("lua_copy_file: cannot copy " + s + "\\locked.txt to " + s + "\\old.txt: error ");
    EXPECT_EQ(lines.size(), 1u);
    // A failed move is reported under its own function name, but with the wording of the copy.
    EXPECT_EQ(log.find("lua_move_file: cannot copy " + s + "\\locked.txt to " + s + "\\old.txt: error ").size(), 1u);
}

TEST_F(Library, MoveAndReplaceTakeTheDestinationFirst) {
    const std::string s = scratch_;
    write_file(s + "\\a.txt", "A");
    write_file(s + "\\target.txt", "target");
    write_file(s + "\\r.txt", "R");
    CreateDirectoryW(zep::utf8_to_wide(s + "\\dir").c_str(), nullptr);
    CreateDirectoryW(zep::utf8_to_wide(s + "\\tree").c_str(), nullptr);
    write_file(s + "\\tree\\locked.txt", "locked");
    // The read-only attribute must not keep the tree from being moved.
    make_read_only(s + "\\tree\\locked.txt");
    // The calls build on one another: a.txt goes to b.txt, back to a.txt, and then into dir. moved
    // does not exist yet, so tree takes that name instead of landing inside it.
    EXPECT_TRUE(Run(R"lua(
local S = SCRATCH .. "\\"
eq(lua_move_file(S .. "b.txt", S .. "a.txt"), true, "move a to b")
eq(lua_move_file(S .. "a.txt", S .. "b.txt"), true, "and back")
eq(lua_move_file(S .. "dir", S .. "a.txt"), true, "into a directory")
eq(lua_move_file(S .. "moved", S .. "tree"), true, "a tree with a read-only file")
eq(lua_replace_file(S .. "target.txt", S .. "r.txt"), true, "replacing rename")
eq(lua_move_file(S .. "x.txt", S .. "missing.txt"), false, "missing source")
-- onto itself: refused, nothing lost
eq(lua_move_file(SCRATCH, S .. "target.txt"), false, "a file into its own directory")
eq(lua_move_file(S .. "target.txt", S .. "target.txt"), false, "a file onto itself")
eq(lua_move_file(SCRATCH, S .. "dir"), false, "a directory into its own parent")
eq(lua_copy_file(S .. "target.txt", S), false, "copy into its own directory")
)lua"));
    EXPECT_EQ(read_file(s + "\\dir\\a.txt"), "A");
    EXPECT_FALSE(exists(s + "\\a.txt"));
    EXPECT_FALSE(exists(s + "\\b.txt"));
    EXPECT_EQ(read_file(s + "\\moved\\locked.txt"), "locked");
    EXPECT_FALSE(exists(s + "\\tree"));
    // The content R comes from r.txt through the replacing rename, and its presence here also
    // shows that the refused calls after it did not harm target.txt.
    EXPECT_EQ(read_file(s + "\\target.txt"), "R");
    EXPECT_FALSE(exists(s + "\\r.txt"));
}

TEST_F(Library, DeleteFiles) {
    const std::string s = scratch_;
    CreateDirectoryW(zep::utf8_to_wide(s + "\\tree").c_str(), nullptr);
    CreateDirectoryW(zep::utf8_to_wide(s + "\\tree\\sub").c_str(), nullptr);
    write_file(s + "\\tree\\sub\\ro.txt", "x");
    make_read_only(s + "\\tree\\sub\\ro.txt");
    // Windows refuses to delete read-only files and directories, so the deletion has to clear the
    // attribute at every level of the tree, not just at the top.
    make_read_only(s + "\\tree\\sub");
    write_file(s + "\\single.txt", "x");
    make_read_only(s + "\\single.txt");
    LogCapture log;
    // The last call deletes the scratch folder itself, so it must stay last. TearDown copes, since
    // remove_tree returns at once when the path is gone.
    EXPECT_TRUE(Run(R"lua(
local S = SCRATCH .. "\\"
eq(lua_delete_file(S .. "tree"), true, "a tree with read-only entries")
eq(lua_delete_file(S .. "single.txt"), true, "a read-only file")
eq(count(lua_delete_file(S .. "missing")), 0, "missing: no result")
eq(count(lua_delete_file("")), 0, "empty: no result")
eq(lua_delete_file(SCRATCH .. "/"), true, "forward slash, trailing separator")
)lua"));
    EXPECT_FALSE(exists(s + "\\tree"));
    EXPECT_FALSE(exists(s + "\\single.txt"));
    EXPECT_FALSE(exists(s));
    const auto missing = log.find("error to delete files : ");
    // Two calls gave no result, but only the missing path is logged; the empty one leaves no line.
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].text, "error to delete files : " + s + "\\missing");
}

TEST_F(Library, PathExist) {
    write_file(scratch_ + "\\there.txt", "x");
    // The variable names a folder that exists, so the false for %ZEP_LIB_SCRATCH% can only mean
    // that the text was taken literally.
    SetEnvironmentVariableW(L"ZEP_LIB_SCRATCH", zep::utf8_to_wide(scratch_).c_str());
    EXPECT_TRUE(Run(R"lua(
local S = SCRATCH .. "\\"
eq(lua_path_exist(S .. "there.txt"), true, "a file")
eq(lua_path_exist(SCRATCH), true, "a directory")
eq(lua_path_exist(S .. "nothing"), false, "missing")
eq(lua_path_exist(S .. "nothing\\below"), false, "missing parent")
eq(lua_path_exist("%ZEP_LIB_SCRATCH%"), false, "not expanded")
eq(lua_path_exist(S .. "nothing", S .. "there.txt"), true, "the last argument")
eq(lua_path_exist(S .. "there.txt", S .. "nothing"), false, "the last argument again")
eq(lua_path_exist(""), false, "empty")
eq(lua_path_exist(), false, "none")
eq(lua_path_exist("Q:\\no\\drive"), false, "missing drive")
)lua"));
}

TEST_F(Library, TemporaryNamesAreFreshAndNothingIsCreated) {
    wchar_t temp[MAX_PATH];
    // The path returned ends in a backslash, which the prefix comparison in the script includes.
    GetTempPathW(MAX_PATH, temp);
    SetEnvironmentVariableW(L"ZEP_LIB_SCRATCH", zep::utf8_to_wide(scratch_).c_str());
    // The long brackets let the Windows path stand in Lua source without escaping its backslashes.
    // In the loop each name is written to disk before the next is asked for, so a repeated name
    // would show up in taken, and a file touched by the generator would no longer read "keep".
    EXPECT_TRUE(Run("TEMP_DIR = [==[" + zep::wide_to_utf8(temp) + "]==]\n" + R"lua(
local a, b = lua_create_temporary_path(), lua_create_temporary_path(nil)
eq(a:sub(1, #TEMP_DIR):lower(), TEMP_DIR:lower(), "in the temporary folder")
eq(a ~= b, true, "two names differ")
eq(exists(a) or exists(b), false, "nothing created")
local c = lua_create_temporary_path(SCRATCH)
eq(c:sub(1, #SCRATCH + 1), SCRATCH .. "\\", "in the given folder")
local d = lua_create_temporary_file("%ZEP_LIB_SCRATCH%", "ignored")
eq(d:sub(1, #SCRATCH + 1), SCRATCH .. "\\", "expanded folder")
eq(exists(d), false, "no file")
-- names already taken on disk are skipped, and nothing of them is touched
local taken = {}
for i = 1, 20 do
  local name = lua_create_temporary_path(SCRATCH)
  eq(taken[name], nil, "fresh " .. i)
  taken[name] = true
  spit(name, "keep")
end
for name in pairs(taken) do eq(slurp(name), "keep", "kept " .. name) end
)lua"));
}

TEST_F(Library, DeleteAfterReboot) {
    // Full paths of 259 and 260 bytes, and one of 200 three-byte characters.
    const std::string base = scratch_ + "\\";
    // Pads the name until the full path has the exact length: a base of 60 bytes gets 199 letters.
    // The base must be shorter than 259 bytes, or the unsigned subtraction would wrap. 259 is the
    // limit because MAX_PATH, 260, counts the terminating null.
    const std::string p259 = base + std::string(259 - base.size(), 'x');
    const std::string p260 = base + std::string(260 - base.size(), 'y');
    std::string wide_name;
    for (int i = 0; i < 200; ++i) wide_name += "\xe4\xb8\xad";
    // The name has 600 bytes in UTF-8 but only 200 units in UTF-16, which separates a limit
    // counted in bytes from one counted in characters.
    const std::string p600 = base + wide_name;
    ASSERT_EQ(p259.size(), 259u);
    write_file(p259, "x");
    write_file(scratch_ + "\\by_variable.txt", "x");
    SetEnvironmentVariableW(L"ZEP_LIB_REBOOT_TARGET", zep::utf8_to_wide(scratch_ + "\\by_variable.txt").c_str());
    // The last component of the scratch path with its leading backslash; it holds the process id
    // and a counter, so it picks out this test's entries.
    const std::wstring marker = zep::utf8_to_wide(scratch_.substr(scratch_.rfind('\\')));
    EXPECT_TRUE(Run("P259 = [==[" + p259 + "]==] P260 = [==[" + p260 + "]==] P600 = [==[" + p600 + "]==]\n" + R"lua(
eq(lua_delete_file_after_reboot(P259), true, "259 bytes")
eq(lua_delete_file_after_reboot(P260), false, "260 bytes")
eq(lua_delete_file_after_reboot(P600), false, "600 bytes")
eq(lua_delete_file_after_reboot("ZEP_LIB_REBOOT_TARGET"), true, "a variable's name")
eq(lua_delete_file_after_reboot(""), false, "empty")
)lua"));
    const std::vector<std::wstring> pending = pending_renames();
    // Cleans the registry before the checks, which work on the copy read just above.
    forget_pending(marker);
    // Compares only the end of each source, because Windows stores these paths with a prefix in
    // front. Case is ignored, and the target must be empty, which marks a deletion and not a
    // rename.
    auto recorded = [&pending](const std::string& path) {
        const std::wstring wide = zep::utf8_to_wide(path);
        for (std::size_t i = 0; i + 1 < pending.size(); i += 2)
            if (pending[i].size() >= wide.size() &&
                _wcsicmp(pending[i].c_str() + pending[i].size() - wide.size(), wide.c_str()) == 0 &&
                pending[i + 1].empty())
                return true;
        return false;
    };
    EXPECT_TRUE(recorded(p259));
    EXPECT_TRUE(recorded(scratch_ + "\\by_variable.txt"));
    EXPECT_FALSE(recorded(p260));
    // The variable's name must have been replaced by its value, not recorded as a path.
    EXPECT_FALSE(recorded("ZEP_LIB_REBOOT_TARGET"));
}
