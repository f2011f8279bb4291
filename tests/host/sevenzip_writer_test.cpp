// The payload's 7z writer, read back by libarchive (as the packer's payload
// check does) and by 7-Zip.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "pack/payload/payload_check.h"
#include "pack/payload/sevenzip_writer.h"
#include "support.h"

namespace zep::pack::test {
namespace {

// Packs a scratch folder into a 7z archive and checks the result through two independent readers:
// libarchive for names, data, times and permissions, and the 7-Zip command line for the method and
// block of each file. The fixture rebuilds its folder before each test, and single tests add files
// to it to force several blocks. Tests that need 7-Zip skip themselves when its path is empty. The
// last tests check the dictionary and block size arithmetic on plain numbers, then the edge cases
// of an empty folder and a name that is not UTF-8.
constexpr std::int64_t kFixedTime = 1700000000;

// An executable by its headers: "MZ", the PE header's offset at 0x3C, and
// "PE\0\0" there; then code full of relative calls for the branch filter.
Bytes pe_image(std::size_t size, std::uint32_t pe_offset = 0x80) {
  // The size must be at least 0x40, because the offset field at 0x3C to 0x3F is written without a
  // check.
  Bytes out = patterned(size, 9);
  out[0] = 'M';
  out[1] = 'Z';
  // Little-endian, lowest byte first: 0x80 is stored as 80 00 00 00.
  for (int i = 0; i < 4; ++i) out[0x3C + i] = static_cast<std::uint8_t>(pe_offset >> (8 * i));
  // An offset past the end leaves the signature out, so with 0x7FFFFFF0 in 5000 bytes the file has
  // "MZ" and an offset but no PE header.
  if (pe_offset + 4 <= size) std::copy_n("PE\0\0", 4, out.begin() + pe_offset);
  for (std::size_t at = 0x200; at + 5 <= size; at += 16) out[at] = 0xE8;  // call rel32
  return out;
}

struct Item {
  bool directory = false;
  unsigned permissions = 0;
  std::int64_t mtime = 0;
  Bytes data;
};

// Every entry of a 7z archive as libarchive reads it, by name.
std::map<std::string, Item> read_back(const Bytes& archive) {
  // libarchive converts names through the C library's locale.
  const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // uselocale changes the calling thread only. The previous locale has to be put back before
  // freelocale, as a locale still in use must not be freed.
  const locale_t previous = uselocale(utf8);
  std::map<std::string, Item> items;
  struct archive* a = archive_read_new();
  archive_read_support_format_7zip(a);
  EXPECT_EQ(archive_read_open_memory(a, archive.data(), archive.size()), ARCHIVE_OK) << archive_error_string(a);
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  // A warning still delivers a usable entry, so reading goes on. Anything else ends the loop, and
  // the check after it tells the normal end from an error.
  while ((status = archive_read_next_header(a, &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    Item item;
    item.directory = archive_entry_filetype(entry) == AE_IFDIR;
    item.permissions = archive_entry_perm(entry);
    item.mtime = archive_entry_mtime(entry);
    char buffer[1 << 16];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) item.data.insert(item.data.end(), buffer, buffer + n);
    const char* utf8 = archive_entry_pathname_utf8(entry);
    std::string name = utf8 != nullptr ? utf8 : "(undecodable)";
    // The read loop stops at 0 for the end of the data and below 0 for an error; only the second
    // fails here.
    EXPECT_GE(n, 0) << name << ": " << archive_error_string(a);
    // Folder names can arrive with a trailing slash. Without it the keys match relative paths, and
    // the directory flag still tells folders from files.
    if (!name.empty() && name.back() == '/') name.pop_back();
    items[name] = std::move(item);
  }
  EXPECT_EQ(status, ARCHIVE_EOF) << archive_error_string(a);
  archive_read_free(a);
  uselocale(previous);
  freelocale(utf8);
  return items;
}

std::int64_t mtime_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

Archive write(const fs::path& folder, const SevenZipOptions& options, std::optional<std::int64_t> time = {}) {
  // Throws on failure because gtest's ASSERT macros cannot be used in a function that returns a
  // value; the exception fails the calling test.
  Result<Archive> archive = write_sevenzip(folder, time, nullptr, options);
  if (!archive) throw std::runtime_error(archive.error().message);
  return std::move(*archive);
}

// 7-Zip's technical listing: for every path, its "Method" and "Block" lines.
struct Listed {
  std::string method, block;
};
std::map<std::string, Listed> seven_zip_listing(const fs::path& archive) {
  const CommandResult run = run_shell("LC_ALL=C.UTF-8 " + quote(ZEP_7ZZ) + " l -slt " + quote(archive));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::map<std::string, Listed> out;
  // Skips the part about the archive itself, which has Path and Method lines of its own. If the
  // separator is missing, find gives npos and the min turns that into the text's length, so substr
  // yields an empty string instead of throwing.
  std::istringstream in(run.out.substr(std::min(run.out.size(), run.out.find("----------"))));
  std::string path;
  for (std::string line; std::getline(in, line);) {
    // The path stays in force until the next Path line, so the Method and Block lines that follow
    // belong to it. A line with nothing after the "=" still creates the entry, with an empty
    // value.
    if (line.rfind("Path = ", 0) == 0) path = line.substr(7);
    if (line.rfind("Method = ", 0) == 0) out[path].method = line.substr(9);
    if (line.rfind("Block = ", 0) == 0) out[path].block = line.substr(8);
  }
  return out;
}

// The folder mixes two real executables with two files that only start with "MZ", an empty file, a
// read-only file, a non-ASCII path and an empty folder. That makes eight files and four folders,
// numbers the first test relies on; changing the tree means changing its counts.
class SevenZipWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = dir_ / "payload";
    write_text(root / "readme.txt", std::string(5000, 'r') + "\n");
    write_bytes(root / "bin/app.exe", pe_image(300000));
    write_bytes(root / "bin/plugin.dll", pe_image(70000, 0x100));
    write_text(root / "bin/not-pe.txt", "MZ and nothing after");             // "MZ" without a PE header
    write_bytes(root / "bin/far.bin", pe_image(5000, 0x7FFFFFF0));          // PE offset past the end
    write_text(root / fs::u8path("données/版本说明.txt"), "unicode\n");
    write_bytes(root / "empty.dat", {});
    write_text(root / "locked.ini", "[locked]\n");
    fs::permissions(root / "locked.ini", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(root / "logs/empty");
  }
  fs::path payload() const { return dir_ / "payload"; }
  ScratchDir dir_;
};

TEST_F(SevenZipWriter, LibarchiveReadsBackEveryItemAsWritten) {
  const Archive archive = write(payload(), SevenZipOptions{});
  EXPECT_EQ(archive.input.files, 8u);
  EXPECT_EQ(archive.input.directories, 4u);  // bin, données, logs, logs/empty

  const std::map<std::string, Item> items = read_back(archive.bytes);
  std::vector<std::string> names;
  // Folders get their slash back here to match the form tree_listing gives.
  for (const auto& [name, item] : items) names.push_back(item.directory ? name + "/" : name);
  std::vector<std::string> expected = tree_listing(payload());
  // Both lists are sorted because an added slash can change a name's place, and the order of
  // tree_listing is not part of the check.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const auto& [name, item] : items) {
    const fs::path source = payload() / fs::u8path(name);
    // Compared in whole seconds, and for folders as well as files.
    EXPECT_EQ(item.mtime, mtime_of(source)) << name;
    if (item.directory) {
      EXPECT_EQ(item.permissions, 0755u) << name;
      continue;
    }
    EXPECT_EQ(item.data, read_bytes(source)) << name;
    EXPECT_EQ(item.permissions, name == "locked.ini" ? 0444u : 0644u) << name;
  }
  // As the packer checks a ready-made payload: every item decompressed.
  EXPECT_EQ(check_payload(archive.bytes, "payload", true, nullptr, nullptr, nullptr), std::vector<std::string>{});
}

TEST_F(SevenZipWriter, SourceDateEpochIsEveryEntrysTime) {
  const Archive archive = write(payload(), SevenZipOptions{}, kFixedTime);
  // Covers folders too: the given time replaces the one each item has on disk.
  for (const auto& [name, item] : read_back(archive.bytes)) EXPECT_EQ(item.mtime, kFixedTime) << name;
}

TEST_F(SevenZipWriter, SevenZipTestsItAndSeesExecutablesBehindTheBranchFilter) {
  if (std::string(ZEP_7ZZ).empty()) GTEST_SKIP() << "7-Zip not installed";
  write_bytes(dir_ / "payload.7z", write(payload(), SevenZipOptions{}).bytes);
  const CommandResult test = run_shell("LC_ALL=C.UTF-8 " + quote(ZEP_7ZZ) + " t " + quote(dir_ / "payload.7z"));
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;

  const std::map<std::string, Listed> listed = seven_zip_listing(dir_ / "payload.7z");
  const struct {
    const char* path;
    bool executable;
  } kCases[] = {
      {"bin/app.exe", true},      {"bin/plugin.dll", true}, {"bin/not-pe.txt", false},
      {"bin/far.bin", false},     {"readme.txt", false},    {"données/版本说明.txt", false},
      {"locked.ini", false},
  };
  for (const auto& c : kCases) {
    // Stops the test on a missing path, since at() below would throw.
    ASSERT_EQ(listed.count(c.path), 1u) << c.path;
    const std::string& method = listed.at(c.path).method;
    // rfind with position 0 is a starts-with test. The plain prefix also proves that no filter is
    // in front, because a filtered method would begin with "BCJ".
    EXPECT_EQ(method.rfind(c.executable ? "BCJ LZMA2:" : "LZMA2:", 0), 0u) << c.path << ": " << method;
  }
  // One executable block, one other block: the whole input is below 32 MiB.
  EXPECT_EQ(listed.at("bin/app.exe").block, listed.at("bin/plugin.dll").block);
  // far.bin starts with "MZ" but has no PE signature at its offset, so it shares the block of the
  // ordinary files.
  EXPECT_EQ(listed.at("readme.txt").block, listed.at("bin/far.bin").block);
  EXPECT_NE(listed.at("readme.txt").block, listed.at("bin/app.exe").block);
  // An empty file has no packed data and thus belongs to no block.
  EXPECT_EQ(listed.at("empty.dat").block, "");
}

TEST_F(SevenZipWriter, SmallBlocksSplitAtFileBoundariesAndBigFilesStandAlone) {
  if (std::string(ZEP_7ZZ).empty()) GTEST_SKIP() << "7-Zip not installed";
  for (int i = 0; i < 6; ++i) write_bytes(payload() / ("parts/part" + std::to_string(i) + ".bin"), patterned(30000, i));
  SevenZipOptions options;
  // Two parts take 60000 of the 65536 bytes and a third would make 90000, so a block holds two
  // parts at most.
  options.block_size = 64 * 1024;
  const Archive archive = write(payload(), options);
  write_bytes(dir_ / "payload.7z", archive.bytes);
  const CommandResult test = run_shell("LC_ALL=C.UTF-8 " + quote(ZEP_7ZZ) + " t " + quote(dir_ / "payload.7z"));
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;

  const std::map<std::string, Listed> listed = seven_zip_listing(dir_ / "payload.7z");
  std::map<std::string, int> files_in_block;
  for (const auto& [path, item] : listed) {
    // Folders and empty files have no block and would otherwise be counted together under an empty
    // name.
    if (!item.block.empty()) ++files_in_block[item.block];
  }
  // app.exe (300000 bytes) has a block to itself; the six parts of 30000
  // bytes share blocks two by two.
  EXPECT_EQ(files_in_block[listed.at("bin/app.exe").block], 1);
  std::map<std::string, int> parts_in_block;
  for (int i = 0; i < 6; ++i) ++parts_in_block[listed.at("parts/part" + std::to_string(i) + ".bin").block];
  // Six parts, two to a block at most, need at least three blocks. There may be more, because a
  // part can also share a block with other small files.
  EXPECT_GE(parts_in_block.size(), 3u);
  for (const auto& [block, count] : parts_in_block) EXPECT_LE(count, 2) << "block " << block;
  // Both readers must find the same number of items, folders and empty files included.
  EXPECT_EQ(read_back(archive.bytes).size(), listed.size());
}

TEST_F(SevenZipWriter, SameBytesWhateverTheNumberOfThreads) {
  // Two parts of 50000 bytes exceed the 64 KiB block, so the input splits into many blocks and
  // four threads can finish them in varying order. The output must not show it.
  for (int i = 0; i < 8; ++i) write_bytes(payload() / ("parts/part" + std::to_string(i) + ".bin"), patterned(50000, i));
  SevenZipOptions one, four;
  one.block_size = four.block_size = 64 * 1024;
  one.threads = 1;
  four.threads = 4;
  EXPECT_EQ(write(payload(), one, kFixedTime).bytes, write(payload(), four, kFixedTime).bytes);
}

TEST(SevenZipDictionary, PropertyNamesTheSmallestDictionaryThatHoldsTheInput) {
  // Properties below 40 stand for (2 | (p & 1)) << (p / 2 + 11) bytes, alternating between powers
  // of two and one and a half times them. For 100000 bytes, property 9 gives 98304, which is too
  // small, so 10 with 131072 is taken. Property 40 is the special case of 4 GiB less one byte.
  const struct {
    std::uint64_t bytes;
    std::uint8_t property;
    std::uint64_t dictionary;
  } kCases[] = {
      {1, 0, 4096},
      {4096, 0, 4096},
      {4097, 1, 6144},
      {100000, 10, 128 << 10},
      {(16u << 20) - 1, 24, 16u << 20},
      {(16u << 20) + 1, 25, 24u << 20},
      {0xFFFFFFFFull, 40, 0xFFFFFFFFull},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(lzma2_dictionary_property(c.bytes), c.property) << c.bytes;
    EXPECT_EQ(lzma2_dictionary_size(c.property), c.dictionary) << c.bytes;
  }
}

TEST(SevenZipBlocks, FollowThePayloadWithinWhatSetupHolds) {
  constexpr std::uint64_t MiB = 1 << 20;
  // Uneven sizes are rounded up so that no short extra block is left over: 216 MiB needs five
  // blocks of at most 48 MiB, and 226492416 / 5 = 45298483.2 becomes 45298484. For 1000 MiB, 21
  // blocks give 49932191.
  const struct {
    std::uint64_t total, block;
  } kCases[] = {
      {0, 16 * MiB},          {2 * MiB, 16 * MiB},    // a small product: one block
      {64 * MiB, 16 * MiB},   {100 * MiB, 25 * MiB},  // four blocks, one per decoding thread
      {192 * MiB, 48 * MiB},                                  // then blocks of at most 48 MiB,
      {216 * MiB, 45298484}, {1000 * MiB, 49932191},          // as equal as can be: 5 and 21 blocks
  };
  for (const auto& c : kCases) {
    const std::uint64_t block = payload_block_size(c.total);
    EXPECT_EQ(block, c.block) << c.total;
    EXPECT_LE(block, kLargestBlock) << c.total;
    // The quotient rounds up to count a partly filled last block. Smaller totals are left out
    // because they cannot fill the minimum number of blocks at the smallest size.
    if (c.total >= kMinBlocks * kSmallestBlock) EXPECT_GE((c.total + block - 1) / block, kMinBlocks) << c.total;
  }
}

TEST(SevenZipWriterEdges, EmptyFolderAndUndecodableNames) {
  ScratchDir dir;
  fs::create_directories(dir / "empty");
  const Archive archive = write(dir / "empty", SevenZipOptions{});
  // A folder without content still gives an archive that opens and ends normally, with no entries,
  // and the payload check has no complaint about it.
  EXPECT_TRUE(read_back(archive.bytes).empty());
  EXPECT_EQ(check_payload(archive.bytes, "payload", true, nullptr, nullptr, nullptr), std::vector<std::string>{});

  // The byte 0xFF cannot occur in UTF-8. The name is joined as a plain string, so the raw byte
  // reaches the file system.
  write_text(dir / "bad" / std::string("name-\xff.txt"), "x");
  // Calls the writer directly, since write() would turn the expected error into an exception.
  Result<Archive> refused = write_sevenzip(dir / "bad", std::nullopt, nullptr, SevenZipOptions{});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("not UTF-8"), std::string::npos) << refused.error().message;
}

}  // namespace
}  // namespace zep::pack::test
