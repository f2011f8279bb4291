// Payload extraction: item names, archives made by 7-Zip (see
// tests/e2e/payload_fixtures/make_archives.py, run at build time), replacing
// existing files, and lua_uncompress as scripts call it.
#include "base/text.h"
#include "base/run_state.h"
#include "payload/bounded_queue.h"
#include "extension/install_lua_functions.h"
#include "payload/payload_extract.h"
#include "payload/payload_paths.h"
#include "payload/sevenzip_reader.h"
#include "script/lua_script_engine.h"

#include "log_capture.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zep::utf8_to_wide;
using zep::wide_to_utf8;
using test_files::remove_tree;

const char* const kLuaFunctionsFile = "src/extension/install_lua_functions.cpp";

// The fixture folder of the build, as wine sees it (the host's root is Z:).
std::string fixtures() {
    std::string path = ZEP_PAYLOAD_FIXTURES;
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}
std::string fixture(const std::string& name) { return fixtures() + "\\" + name; }

std::string read_bytes(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
    CloseHandle(h);
    return out;
}

void write_bytes(const std::wstring& path, const std::string& data) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << wide_to_utf8(path);
    DWORD written = 0;
    WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Every file and folder below root: relative path (UTF-8, forward slashes) -> attributes.
void list_tree(const std::wstring& root, const std::string& prefix, std::map<std::string, DWORD>* out) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::string rel = prefix + wide_to_utf8(name);
        (*out)[rel] = data.dwFileAttributes;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) list_tree(root + L"\\" + name, rel + "/", out);
    } while (FindNextFileW(find, &data));
    FindClose(find);
}
std::map<std::string, DWORD> list_tree(const std::wstring& root) {
    std::map<std::string, DWORD> out;
    list_tree(root, "", &out);
    return out;
}

std::wstring windows_path(const std::wstring& root, const std::string& rel) {
    std::wstring out = root + L"\\" + utf8_to_wide(rel);
    for (wchar_t& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

// A fresh folder under %TEMP%, removed again with everything in it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"zep_payload_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(counter++);
        remove_tree(path_);
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempDir() { remove_tree(path_); }
    const std::wstring& path() const { return path_; }
    std::string utf8() const { return wide_to_utf8(path_); }
    std::wstring operator/(const std::string& rel) const { return windows_path(path_, rel); }

private:
    std::wstring path_;
};

// What 7zz listed for an archive (make_archives.py writes <name>.list).
struct ListedItem {
    bool folder;
    std::uint64_t created, accessed, modified;
    bool read_only;
    std::string path;
};

std::vector<ListedItem> read_listing(const std::string& name) {
    std::istringstream in(read_bytes(utf8_to_wide(fixture(name + ".list"))));
    std::vector<ListedItem> items;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        ListedItem item;
        std::string kind, read_only;
        std::getline(fields, kind, '\t');
        fields >> item.created >> item.accessed >> item.modified >> read_only;
        fields.get();  // the tab before the path
        std::getline(fields, item.path);
        item.folder = kind == "D";
        item.read_only = read_only == "1";
        items.push_back(item);
    }
    return items;
}

std::uint64_t ticks(const FILETIME& t) { return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

struct Times {
    std::uint64_t created = 0, accessed = 0, modified = 0;
};
Times times_of(const std::wstring& path) {
    Times out;
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    FILETIME c, a, m;
    if (GetFileTime(h, &c, &a, &m)) out = {ticks(c), ticks(a), ticks(m)};
    CloseHandle(h);
    return out;
}

// The destination holds exactly the items 7zz listed for the archive, with the
// tree's content, the recorded times and the read-only attribute.
void expect_extracted(const TempDir& dest, const std::string& archive) {
    const std::vector<ListedItem> items = read_listing(archive);
    ASSERT_FALSE(items.empty());
    // Times first: reading a file or listing a folder may move its access time.
    for (const ListedItem& item : items) {
        SCOPED_TRACE(item.path);
        const Times t = times_of(dest / item.path);
        EXPECT_EQ(t.modified, item.modified);
        EXPECT_EQ(t.accessed, item.accessed);
    }
    std::set<std::string> expected;
    const std::map<std::string, DWORD> present = list_tree(dest.path());
    for (const ListedItem& item : items) {
        SCOPED_TRACE(item.path);
        expected.insert(item.path);
        auto it = present.find(item.path);
        ASSERT_NE(it, present.end());
        EXPECT_EQ((it->second & FILE_ATTRIBUTE_DIRECTORY) != 0, item.folder);
        EXPECT_EQ((it->second & FILE_ATTRIBUTE_READONLY) != 0, item.read_only);
        if (!item.folder) {
            EXPECT_EQ(read_bytes(dest / item.path), read_bytes(windows_path(utf8_to_wide(fixtures()), "tree/" + item.path)));
        }
    }
    std::set<std::string> names;
    for (const auto& entry : present) names.insert(entry.first);
    EXPECT_EQ(names, expected) << "nothing more, no temporary files";
}

// Every file in the destination is complete and right, or still holds what
// was there before (`before`), and no temporary file is left.
void expect_no_garbage(const TempDir& dest, const std::map<std::string, std::string>& before) {
    for (const auto& entry : list_tree(dest.path())) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(entry.first.find("~zep"), std::string::npos) << "a temporary file was left";
        if (entry.second & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string content = read_bytes(dest / entry.first);
        const auto old = before.find(entry.first);
        if (old == before.end() || content != old->second) {
            EXPECT_EQ(content, read_bytes(windows_path(utf8_to_wide(fixtures()), "tree/" + entry.first)));
        }
    }
}

bool logged_critical(const LogCapture& log, const std::string& part) {
    for (const LogCapture::Record& r : log.find(part))
        if (r.priority == Poco::Message::PRIO_CRITICAL) return true;
    return false;
}

}  // namespace

TEST(PayloadItemPath, NamesBecomePathsBelowTheDestination) {
    struct Case {
        const wchar_t* name;
        const wchar_t* relative;  // null: refused
    };
    const Case cases[] = {
        {L"a.txt", L"a.txt"},
        {L"dir/sub/a.txt", L"dir\\sub\\a.txt"},
        {L"dir\\sub\\a.txt", L"dir\\sub\\a.txt"},
        {L"./a//b/./c.txt", L"a\\b\\c.txt"},
        {L"a/../b.txt", L"b.txt"},
        {L"dir/", L"dir"},
        {L"a/..", L""},
        {L"\u4e2d\u6587/\u0444\u0430\u0439\u043b \U0001F600.txt", L"\u4e2d\u6587\\\u0444\u0430\u0439\u043b \U0001F600.txt"},
        {L"console.txt", L"console.txt"},
        {L"COM10", L"COM10"},
        {L"nul_file.txt", L"nul_file.txt"},
        {L".hidden", L".hidden"},
        // Leaving the destination.
        {L"../a", nullptr},
        {L"a/../../b", nullptr},
        {L"a\\..\\..\\b", nullptr},
        {L"..", nullptr},
        // Absolute, drives, streams.
        {L"/etc/passwd", nullptr},
        {L"\\x.txt", nullptr},
        {L"\\\\server\\share\\x.txt", nullptr},
        {L"C:/x.txt", nullptr},
        {L"c:x.txt", nullptr},
        {L"a/b.txt:stream", nullptr},
        // Devices, with or without extension, any case.
        {L"CON", nullptr},
        {L"dir/con.txt", nullptr},
        {L"Nul", nullptr},
        {L"aux .txt", nullptr},
        {L"COM1", nullptr},
        {L"lpt9.log", nullptr},
        {L"COM\u00b9", nullptr},
        {L"CONIN$", nullptr},
        // Names Windows would change or cannot hold.
        {L"a./b.txt", nullptr},
        {L"b.txt ", nullptr},
        {L"...", nullptr},
        {L"a<b", nullptr},
        {L"a?b", nullptr},
        {L"a*b", nullptr},
        {L"a|b", nullptr},
        {L"a\"b", nullptr},
        {L"tab\tname", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wide_to_utf8(c.name));
        std::wstring relative = L"untouched";
        std::string reason;
        const bool accepted = zep::item_relative_path(c.name, &relative, &reason);
        EXPECT_EQ(accepted, c.relative != nullptr) << reason;
        if (c.relative) {
            EXPECT_EQ(relative, c.relative);
        } else {
            EXPECT_FALSE(reason.empty());
        }
    }
}

TEST(PayloadItemPath, LongPathsGetThePrefix) {
    const std::wstring longer = L"C:\\" + std::wstring(300, L'x');
    EXPECT_EQ(zep::win32_long_path(L"C:\\short"), L"C:\\short");
    EXPECT_EQ(zep::win32_long_path(longer), L"\\\\?\\" + longer);
    EXPECT_EQ(zep::win32_long_path(L"\\\\srv\\share\\" + std::wstring(300, L'y')),
              L"\\\\?\\UNC\\srv\\share\\" + std::wstring(300, L'y'));
}

// Each method and filter that 7-Zip writes and the reader decodes; every
// archive also holds empty files, an empty folder, Unicode names, a read-only
// file and all three times.
TEST(PayloadExtract, EachMethodFromAFile) {
    // The common methods go to the built-in decoders, the others to libarchive.
    const std::set<std::string> built_in = {"lzma2", "lzma2_bcj", "lzma", "copy", "lzma2_folders"};
    for (const char* method : {"lzma2", "lzma2_bcj", "lzma2_bcj2", "lzma2_delta", "lzma", "copy", "lzma2_folders"}) {
        SCOPED_TRACE(method);
        TempDir dest;
        LogCapture log(Poco::Message::PRIO_DEBUG);
        ASSERT_EQ(zep::extract_7z_file(fixture(std::string(method) + ".7z"), dest.utf8()), zep::kExtractOk);
        expect_extracted(dest, method);
        EXPECT_EQ(log.find(" 7 files, 9 folders, 799938 bytes in ").size(), 1u);
        EXPECT_EQ(log.find("decoded by the built-in reader").size(), built_in.count(method));
        EXPECT_EQ(log.find("goes to the general reader").size(), 1 - built_in.count(method));
        // The general reader takes times and attributes from the headers, which the built-in reader parses
        // whatever the coders (BCJ2's four packed streams included).
        EXPECT_EQ(log.find("as its headers record them").size(), 1 - built_in.count(method));
        // An archive of several folders is decoded on several threads (it is logged only then).
        if (std::string(method) == "lzma2_folders") EXPECT_EQ(log.find(" folders decoded on ").size(), 1u);
    }
}

// The memory block is read in place (it is read-only here) and can be
// extracted again.
TEST(PayloadExtract, FromMemoryInPlaceTwice) {
    const std::string bytes = read_bytes(utf8_to_wide(fixture("lzma2.7z")));
    ASSERT_GT(bytes.size(), 100000u);
    void* pages = VirtualAlloc(nullptr, bytes.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(pages, nullptr);
    memcpy(pages, bytes.data(), bytes.size());
    DWORD old = 0;
    VirtualProtect(pages, bytes.size(), PAGE_READONLY, &old);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TempDir dest;
        ASSERT_EQ(zep::extract_7z_memory(pages, bytes.size(), dest.utf8()), zep::kExtractOk);
        expect_extracted(dest, "lzma2");
    }
    VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(PayloadExtract, UnreadableArchivesFailWithoutGarbage) {
    struct Case {
        const char* archive;
        const char* logged;  // part of the critical line that names the problem
    };
    const Case cases[] = {
        {"bzip2.7z", "BZ2"},
        {"arm64.7z", "ARM64"},
        {"encrypted.7z", "encrypted"},
        {"encrypted_header.7z", "encrypted"},
        {"corrupt.7z", "cannot read"},
        {"truncated.7z", "cannot read"},
        {"not_7z.7z", "cannot read"},
        {"copy_damaged.7z", "does not match its checksum"},
        {"folders_corrupt.7z", "cannot read"},  // folders decoded ahead on other threads
    };
    // bin/code.bin is the archive's first file, and the one corrupt.7z damages:
    // the old file must survive a failure while its replacement is decoded.
    const std::map<std::string, std::string> before = {{"bin/code.bin", "old content"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir dest;
        CreateDirectoryW((dest / "bin").c_str(), nullptr);
        write_bytes(dest / "bin/code.bin", "old content");
        LogCapture log;
        EXPECT_EQ(zep::extract_7z_file(fixture(c.archive), dest.utf8()), zep::kExtractUnreadable);
        EXPECT_TRUE(logged_critical(log, c.logged));
        EXPECT_TRUE(logged_critical(log, fixture(c.archive))) << "the line names the archive";
        expect_no_garbage(dest, before);
    }
    TempDir dest;
    EXPECT_EQ(zep::extract_7z_file(fixture("no_such.7z"), dest.utf8()), zep::kExtractOpenFailed);
    const char empty[1] = {0};
    EXPECT_EQ(zep::extract_7z_memory(empty, 0, dest.utf8()), zep::kExtractOpenFailed);
}

// The built-in reader parses headers that anyone can craft: every byte of a
// plain header changed (checksums mended, so the parser sees the change) is
// either declined or read within the archive's bounds, and whatever it then
// decodes stays within the recorded sizes.
TEST(PayloadExtract, CraftedHeadersStayWithinTheirBounds) {
    struct Case {
        const char* name;
        bool decodable;  // by the built-in reader; the others' items are still read (read_items)
    };
    for (const Case& c : {Case{"slip_0.7z", true}, Case{"copy.7z", true}, Case{"bcj2_plain_header.7z", false}}) {
        const char* name = c.name;
        SCOPED_TRACE(name);
        const std::string good = read_bytes(utf8_to_wide(fixture(name)));
        ASSERT_GT(good.size(), 32u);
        const auto le64 = [&](std::size_t at) {
            std::uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(good[at + i]);
            return v;
        };
        const std::size_t header = static_cast<std::size_t>(32 + le64(12));
        const std::size_t header_size = static_cast<std::size_t>(le64(20));
        ASSERT_LE(header + header_size, good.size());
        const auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
        };
        int opened = 0, listed = 0;
        for (std::size_t at = header; at < header + header_size; ++at) {
            for (unsigned char change : {0x01, 0x80, 0xFF}) {
                std::string bytes = good;
                bytes[at] = static_cast<char>(bytes[at] ^ change);
                put32(bytes, 28, zep::sevenzip::crc32_update(0, bytes.data() + header, header_size));
                put32(bytes, 8, zep::sevenzip::crc32_update(0, bytes.data() + 12, 20));
                std::vector<zep::sevenzip::Entry> items;
                std::string items_why;
                if (zep::sevenzip::read_items(bytes.data(), bytes.size(), &items, &items_why))
                    ++listed;
                else
                    EXPECT_FALSE(items_why.empty());
                zep::sevenzip::Archive archive;
                std::string why;
                if (!archive.open(bytes.data(), bytes.size(), &why)) {
                    EXPECT_FALSE(why.empty());
                    continue;
                }
                ++opened;
                for (std::uint32_t f = 0; f < archive.folders().size(); ++f) {
                    const auto& folder = archive.folders()[f];
                    ASSERT_LE(folder.packed_offset + folder.packed_size, bytes.size());
                    zep::sevenzip::FolderReader reader;
                    std::string error;
                    if (!reader.start(archive, f, &error)) continue;
                    std::vector<char> out(64 * 1024);
                    std::size_t got = 0;
                    for (int reads = 0; reads < 64 && reader.remaining() > 0; ++reads)
                        if (!reader.read(out.data(), out.size(), &got, &error)) break;
                }
            }
        }
        if (c.decodable) EXPECT_GT(opened, 0) << "some changes (times, attributes) leave a readable archive";
        EXPECT_GT(listed, 0) << "some changes leave readable items";
    }
    // And the unchanged archives read; the one of four packed streams (BCJ2) only as far as its items go.
    for (const Case& c : {Case{"copy.7z", true}, Case{"bcj2_plain_header.7z", false}}) {
        SCOPED_TRACE(c.name);
        const std::string good = read_bytes(utf8_to_wide(fixture(c.name)));
        zep::sevenzip::Archive archive;
        std::string why;
        EXPECT_EQ(archive.open(good.data(), good.size(), &why), c.decodable) << why;
        std::vector<zep::sevenzip::Entry> items;
        ASSERT_TRUE(zep::sevenzip::read_items(good.data(), good.size(), &items, &why)) << why;
        ASSERT_EQ(items.size(), 16u);
        std::uint64_t bytes = 0;
        for (const auto& e : items) bytes += e.size;
        EXPECT_EQ(bytes, 799938u) << "the content sizes, placed by the substreams of the folders";
    }
}

// Crafted item names (slip.list): refused ones fail the extraction, name the
// item and write nothing anywhere; a ".." that stays inside is fine.
TEST(PayloadExtract, ItemsThatLeaveTheDestinationAreRefused) {
    std::istringstream list(read_bytes(utf8_to_wide(fixture("slip.list"))));
    std::string line;
    int count = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string index, outcome, name;
        std::getline(fields, index, '\t');
        std::getline(fields, outcome, '\t');
        std::getline(fields, name);
        SCOPED_TRACE(name);
        ++count;
        TempDir base;
        CreateDirectoryW((base / "d").c_str(), nullptr);
        CreateDirectoryW((base / "d/e").c_str(), nullptr);
        LogCapture log;
        const int result = zep::extract_7z_file(fixture("slip_" + index + ".7z"), wide_to_utf8(base / "d/e"));
        if (outcome == "inside") {
            EXPECT_EQ(result, zep::kExtractOk);
            EXPECT_EQ(read_bytes(base / "d/e/inside.txt"), "slipped\n");
            EXPECT_EQ(list_tree(base.path()).size(), 3u);  // d, d/e, d/e/inside.txt
        } else {
            EXPECT_EQ(result, zep::kExtractRefused);
            EXPECT_TRUE(logged_critical(log, "payload item refused, " + name + ": "));
            EXPECT_EQ(list_tree(base.path()).size(), 2u) << "only d and d/e";
            EXPECT_FALSE(exists(L"C:\\zep_slip_evil.txt"));
        }
    }
    EXPECT_EQ(count, 5);
}

// What the archive records is what the disk gets: the hidden and system
// attributes of a file and a folder, and a time before 1970, whichever reader
// decodes the content (libarchive gives neither; the items' headers do).
TEST(PayloadExtract, AttributesAndTimesBefore1970AreKept) {
    struct Case {
        const char* archive;
        bool from_memory;
        const char* reader;  // logged
    };
    const Case cases[] = {
        {"attributes.7z", false, "decoded by the built-in reader"},
        {"attributes_deflate.7z", false, "as its headers record them"},
        {"attributes_deflate.7z", true, "as its headers record them"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + (c.from_memory ? " from memory" : ""));
        TempDir dest;
        LogCapture log(Poco::Message::PRIO_DEBUG);
        if (c.from_memory) {
            const std::string bytes = read_bytes(utf8_to_wide(fixture(c.archive)));
            ASSERT_EQ(zep::extract_7z_memory(bytes.data(), bytes.size(), dest.utf8()), zep::kExtractOk);
        } else {
            ASSERT_EQ(zep::extract_7z_file(fixture(c.archive), dest.utf8()), zep::kExtractOk);
        }
        EXPECT_EQ(log.find(c.reader).size(), 1u);
        const DWORD folder = GetFileAttributesW((dest / "kept").c_str());
        const DWORD file = GetFileAttributesW((dest / "kept/old.txt").c_str());
        ASSERT_NE(folder, INVALID_FILE_ATTRIBUTES);
        ASSERT_NE(file, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(folder & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                  FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
        const DWORD wanted = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
        EXPECT_EQ(file & wanted, wanted);
        EXPECT_EQ(read_bytes(dest / "kept/old.txt"), "recorded before 1970\n");
        const std::uint64_t old_ticks = 116444736000000000ULL - 617716800ULL * 10000000ULL;  // 1950-06-05 12:00 UTC
        EXPECT_EQ(times_of(dest / "kept/old.txt").modified, old_ticks);
        EXPECT_EQ(times_of(dest / "kept").modified, old_ticks);
        // The test folder must go away: take the attributes off again.
        SetFileAttributesW((dest / "kept/old.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        SetFileAttributesW((dest / "kept").c_str(), FILE_ATTRIBUTE_DIRECTORY);
    }
}

TEST(PayloadExtract, ExistingFilesAreReplacedAndOthersLeftAlone) {
    TempDir dest;
    write_bytes(dest / "readme.txt", "old readme");
    write_bytes(dest / "readonly.txt", "old read-only");
    SetFileAttributesW((dest / "readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    CreateDirectoryW((dest / "bin").c_str(), nullptr);
    write_bytes(dest / "bin/random.bin", std::string(1000000, 'x'));  // longer than the new content
    write_bytes(dest / "mine.txt", "mine");
    CreateDirectoryW((dest / "mine").c_str(), nullptr);
    write_bytes(dest / "mine/notes.txt", "notes");
    ASSERT_EQ(zep::extract_7z_file(fixture("lzma2.7z"), dest.utf8()), zep::kExtractOk);
    // Times first: reading the files moves the folder's access time.
    for (const ListedItem& item : read_listing("lzma2")) EXPECT_EQ(times_of(dest / item.path).modified, item.modified);
    EXPECT_EQ(read_bytes(dest / "mine.txt"), "mine");
    EXPECT_EQ(read_bytes(dest / "mine/notes.txt"), "notes");
    remove_tree(dest / "mine.txt");
    remove_tree(dest / "mine");
    expect_extracted(dest, "lzma2");
}

// A file held open without delete sharing cannot be replaced: the extraction
// fails, names it, and the old content and no temporary file remain. A folder
// where a file belongs fails alike.
TEST(PayloadExtract, WhatCannotBeReplacedFailsTheExtraction) {
    {
        TempDir dest;
        write_bytes(dest / "readme.txt", "old readme");
        HANDLE held = CreateFileW((dest / "readme.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        LogCapture log;
        EXPECT_EQ(zep::extract_7z_file(fixture("lzma2.7z"), dest.utf8()), zep::kExtractWriteFailed);
        CloseHandle(held);
        EXPECT_TRUE(logged_critical(log, "with item readme.txt"));
        EXPECT_EQ(read_bytes(dest / "readme.txt"), "old readme");
        for (const auto& entry : list_tree(dest.path())) EXPECT_EQ(entry.first.find("~zep"), std::string::npos);
    }
    {
        TempDir dest;
        CreateDirectoryW((dest / "readme.txt").c_str(), nullptr);
        LogCapture log;
        EXPECT_EQ(zep::extract_7z_file(fixture("lzma2.7z"), dest.utf8()), zep::kExtractWriteFailed);
        EXPECT_TRUE(logged_critical(log, "a folder of that name is in the way"));
        for (const auto& entry : list_tree(dest.path())) EXPECT_EQ(entry.first.find("~zep"), std::string::npos);
    }
}

// When the scripts allow it (zep.install_payload), a file in use stays as it
// is, its complete new content beside it, and the two trade places at the
// next start of Windows; the run then asks for a restart.
TEST(PayloadExtract, AFileInUseIsReplacedAtTheNextStartWhenAllowed) {
    TempDir dest;
    write_bytes(dest / "readme.txt", "old readme");
    HANDLE held = CreateFileW((dest / "readme.txt").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    zep::set_replace_in_use_at_restart(true);
    LogCapture log;
    const int result = zep::extract_7z_file(fixture("lzma2.7z"), dest.utf8());
    zep::set_replace_in_use_at_restart(false);
    CloseHandle(held);
    EXPECT_EQ(result, zep::kExtractOk);
    EXPECT_TRUE(zep::restart_needed());
    EXPECT_TRUE(logged_critical(log, "is replaced at the next start of Windows"));
    EXPECT_EQ(read_bytes(dest / "readme.txt"), "old readme");
    // The new content waits beside it under its temporary name, named in the
    // system's list of renames for the next start.
    std::string pending;
    for (const auto& entry : list_tree(dest.path())) {
        if (entry.first.find("~zep") != std::string::npos) pending = entry.first;
    }
    ASSERT_FALSE(pending.empty());
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    std::wstring value(size / 2 + 1, L'\0');
    RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, reinterpret_cast<BYTE*>(&value[0]), &size);
    EXPECT_NE(value.find(utf8_to_wide(pending)), std::wstring::npos);
    RegCloseKey(key);
}

// big.7z: files of several pieces, many small files and a read-only one, the
// same as its tree in the fixture folder.
void expect_big_tree(const TempDir& dest) {
    const std::wstring tree = windows_path(utf8_to_wide(fixtures()), "big");
    const std::map<std::string, DWORD> expected = list_tree(tree), present = list_tree(dest.path());
    ASSERT_EQ(present.size(), expected.size());
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.first);
        auto it = present.find(entry.first);
        ASSERT_NE(it, present.end());
        EXPECT_EQ(it->second & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY),
                  entry.second & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
        if (!(entry.second & FILE_ATTRIBUTE_DIRECTORY))
            EXPECT_EQ(read_bytes(dest / entry.first), read_bytes(windows_path(tree, entry.first)));
    }
}

// Written in place into an empty folder, then once more over itself (every
// file replaced through a temporary one, the read-only one included).
// One solid folder is streamed; folders of a few files each are decoded
// ahead on other threads and written from there, a file in several pieces.
TEST(PayloadExtract, LargeAndManyFilesNewThenReplaced) {
    for (const char* archive : {"big.7z", "big_folders.7z"}) {
        TempDir dest;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(archive) + " round " + std::to_string(round));
            LogCapture log(Poco::Message::PRIO_DEBUG);
            ASSERT_EQ(zep::extract_7z_file(fixture(archive), dest.utf8()), zep::kExtractOk);
            expect_big_tree(dest);
            EXPECT_EQ(log.find(" 153 files, 8 folders, 8429354 bytes in ").size(), 1u);
            EXPECT_EQ(log.find(" folders decoded on ").size(), std::string(archive) == "big_folders.7z" ? 1u : 0u);
        }
    }
}

// A file written in place that fails to decode (corrupt.7z damages the
// first file) is removed: nothing half-written stays.
TEST(PayloadExtract, ANewFileThatFailsIsRemoved) {
    TempDir dest;
    LogCapture log;
    EXPECT_EQ(zep::extract_7z_file(fixture("corrupt.7z"), dest.utf8()), zep::kExtractUnreadable);
    EXPECT_FALSE(exists(dest / "bin/code.bin"));
    expect_no_garbage(dest, {});
}

// When the writing side fails, decoding stops: no item behind the failed
// one is written, and the call returns (the decoder is never left waiting).
TEST(PayloadExtract, AWriteFailureStopsTheItemsBehindIt) {
    for (const char* archive : {"big.7z", "big_folders.7z"}) {
        SCOPED_TRACE(archive);
        TempDir dest;
        CreateDirectoryW((dest / "large").c_str(), nullptr);
        write_bytes(dest / "large/text.txt", "old text");
        HANDLE held = CreateFileW((dest / "large/text.txt").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        LogCapture log;
        EXPECT_EQ(zep::extract_7z_file(fixture(archive), dest.utf8()), zep::kExtractWriteFailed);
        CloseHandle(held);
        EXPECT_TRUE(logged_critical(log, "with item large/text.txt"));
        EXPECT_EQ(read_bytes(dest / "large/text.txt"), "old text");
        for (const auto& entry : list_tree(dest.path())) {
            SCOPED_TRACE(entry.first);
            EXPECT_EQ(entry.first.find("~zep"), std::string::npos);
            if (entry.first.rfind("many/", 0) == 0) EXPECT_TRUE(entry.second & FILE_ATTRIBUTE_DIRECTORY);
        }
    }
}

TEST(BoundedQueue, HandsOverInOrderAndDrainsAfterClose) {
    zep::BoundedQueue<int> queue(3);
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) ASSERT_TRUE(queue.push(i));
        queue.close();
        EXPECT_FALSE(queue.push(1000));
    });
    std::vector<int> got;
    int value = 0;
    while (queue.pop(&value)) got.push_back(value);
    producer.join();
    ASSERT_EQ(got.size(), 1000u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

// A full queue holds its producer back until the consumer takes an item or
// cancels; after cancel nothing goes in or comes out.
TEST(BoundedQueue, FullQueueWaitsAndCancelReleasesTheProducer) {
    zep::BoundedQueue<int> queue(1);
    ASSERT_TRUE(queue.push(1));
    std::atomic<int> pushed{0};
    std::thread producer([&] {
        pushed = queue.push(2) ? 1 : 2;
        pushed = pushed + (queue.push(3) ? 10 : 20);
    });
    Sleep(100);
    EXPECT_EQ(pushed.load(), 0) << "the second push waits";
    int value = 0;
    ASSERT_TRUE(queue.pop(&value));
    EXPECT_EQ(value, 1);
    for (int i = 0; i < 500 && pushed.load() == 0; ++i) Sleep(10);
    EXPECT_EQ(pushed.load(), 1) << "the second push went in, the third waits";
    queue.cancel();
    producer.join();
    EXPECT_EQ(pushed.load(), 21);
    EXPECT_FALSE(queue.pop(&value));
}

namespace {

class LuaUncompress : public ::testing::Test {
protected:
    void SetUp() override {
        lua_register(zep::script_state(), "lua_uncompress", zep::lua_uncompress);
        top_ = lua_gettop(zep::script_state());
    }
    void TearDown() override { EXPECT_EQ(lua_gettop(zep::script_state()), top_); }

    // Runs `lua_uncompress(<args>)` and gives its result as text.
    static std::string call(const std::string& args) {
        const std::string code = "result = tostring(lua_uncompress(" + args + "))";
        if (!zep::load_script_buffer(code.data(), code.size(), "=payload test")) return "<script failed>";
        return zep::get_global_string("result");
    }
    // A Lua string literal for a path.
    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out + "'";
    }

    TempDir base_;
    int top_ = 0;
};

}  // namespace

TEST_F(LuaUncompress, ArgumentCountOutsideTwoToFiveDoesNothing) {
    const std::string dest = quoted(wide_to_utf8(base_ / "made"));
    const std::string source = quoted(fixture("lzma2.7z"));
    LogCapture log;
    for (const std::string& args : {std::string(), dest, source + ", " + dest + ", true, 1, 2, 3"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(call(args), "true");
        EXPECT_FALSE(exists(base_ / "made"));
    }
    EXPECT_TRUE(log.records().empty());
}

TEST_F(LuaUncompress, ArchiveFileWithExpandedPaths) {
    SetEnvironmentVariableW(L"ZEP_UNIT_FIXTURES", utf8_to_wide(fixtures()).c_str());
    SetEnvironmentVariableW(L"ZEP_UNIT_OUT", base_.path().c_str());
    struct Case {
        std::string args;
        std::string folder;
    };
    const Case cases[] = {
        {"'%ZEP_UNIT_FIXTURES%\\\\lzma2.7z', '%ZEP_UNIT_OUT%\\\\expanded\\\\deeper', true", "expanded/deeper"},
        {quoted(fixture("copy.7z")) + ", " + quoted(wide_to_utf8(base_ / "five")) + ", true, 'x', {}", "five"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(call(c.args), "true");
        EXPECT_EQ(read_bytes(base_ / (c.folder + "/deep/a/b/c/d/leaf.txt")), "leaf\n");
    }
}

// Without a third argument that is the boolean true, the embedded payload is
// meant and argument 1 is ignored; this test program has no payload resource.
TEST_F(LuaUncompress, EmbeddedPayloadUnlessTheThirdArgumentIsTrue) {
    const std::string source = quoted(fixture("lzma2.7z"));
    int n = 0;
    for (const char* third : {"", ", 1", ", 'true'", ", false", ", nil"}) {
        SCOPED_TRACE(third);
        const std::string folder = "embedded" + std::to_string(n++);
        LogCapture log;
        EXPECT_EQ(call(source + ", " + quoted(wide_to_utf8(base_ / folder)) + third), "false");
        const auto records = log.find("LoadResource failed! resource name SETUP.PKG");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].priority, Poco::Message::PRIO_CRITICAL);
        EXPECT_EQ(records[0].file, kLuaFunctionsFile);
        EXPECT_TRUE(list_tree(base_ / folder).empty()) << "created, and nothing from argument 1 in it";
        EXPECT_TRUE(exists(base_ / folder));
    }
    // %TEMP% is expanded and the destination made before the payload is looked for.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring expanded = std::wstring(temp) + L"zep_unit_payload_temp";
    remove_tree(expanded);
    EXPECT_EQ(call("'', '%TEMP%\\\\zep_unit_payload_temp'"), "false");
    EXPECT_TRUE(exists(expanded));
    remove_tree(expanded);
}

TEST_F(LuaUncompress, FailuresGiveFalseAndTheirLogLine) {
    write_bytes(base_ / "a_file", "x");
    struct Case {
        std::string args;
        std::string line;        // the critical line
        std::string created;     // a folder that exists afterwards, or empty
    };
    const std::string corrupt_dest = wide_to_utf8(base_ / "corrupt");
    const Case cases[] = {
        {quoted(fixture("no_such.7z")) + ", " + quoted(wide_to_utf8(base_ / "missing")) + ", true",
         "error file not exit", "missing"},
        {"nil, " + quoted(wide_to_utf8(base_ / "nil_source")) + ", true", "error file not exit", "nil_source"},
        {quoted(fixture("corrupt.7z")) + ", " + quoted(corrupt_dest) + ", true",
         "decompress 7z to dir(" + corrupt_dest + ") failed", "corrupt"},
        {quoted(fixture("lzma2.7z")) + ", " + quoted(wide_to_utf8(base_ / "a_file/below")) + ", true",
         "cannot create the destination", ""},
        {quoted(fixture("lzma2.7z")) + ", " + quoted(wide_to_utf8(base_ / "a_file")) + ", true",
         "decompress 7z to dir(" + wide_to_utf8(base_ / "a_file") + ") failed", ""},
        {quoted(fixture("lzma2.7z")) + ", {}, true", "the destination (argument 2) is not a text", ""},
        {quoted(fixture("lzma2.7z")) + ", '', true", "the destination is empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        LogCapture log;
        EXPECT_EQ(call(c.args), "false");
        const auto records = log.find(c.line);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].priority, Poco::Message::PRIO_CRITICAL);
        EXPECT_EQ(records[0].file, kLuaFunctionsFile);
        if (!c.created.empty()) {
            EXPECT_TRUE(exists(base_ / c.created));
        }
    }
}
