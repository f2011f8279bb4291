// The archives made from product folders, read by independent tools: the
// payload 7z by 7-Zip, the skin zip by unzip.
#include <gtest/gtest.h>

#include <sstream>

#include "pack/payload/archive_writer.h"
#include "pack/platform/console.h"
#include "pack/packer.h"
#include "pack/pe/scramble_mode.h"
#include "support.h"

namespace zep::pack::test {
namespace {

// Splits on line feeds with getline, so a final line feed adds no empty last element: "a\nb\n"
// gives two strings, and empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The payload resource of a packed product, descrambled.
Bytes packed_resource(const fs::path& exe, const std::string& key) {
  // Throws instead of asserting, because gtest's ASSERT macros return without a value and so need
  // a void function; gtest reports the exception as a failure of the calling test.
  Result<std::vector<ResourceEntry>> entries = list_resources(exe);
  if (!entries) throw std::runtime_error(entries.error().message);
  for (auto& e : *entries) {
    if (e.key() == key) {
      // The scrambling is undone on the entry held in memory, so the packed file keeps its form
      // and can be read again for another key.
      apply_scramble(e.data, ScrambleMode::kHead);
      return e.data;
    }
  }
  throw std::runtime_error(key + " not packed");
}

class PackedProduct : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one packs its own product. A failed ASSERT
  // here keeps gtest from running the test body, which can therefore take setup.exe as written.
  void SetUp() override {
    product_ = make_product(dir_ / "product");
    const CommandResult run = run_packer(quote(product_.dir) + " -o " + quote(dir_ / "setup.exe") + " --stub " +
                                         quote(fixture_stub_stripped()));
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  ScratchDir dir_;
  Product product_;
};

TEST_F(PackedProduct, PayloadExtractsWith7ZipIncludingEmptyFoldersAndUnicodeNames) {
  if (std::string(ZEP_7ZZ).empty()) GTEST_SKIP() << "7-Zip not installed";
  write_bytes(dir_ / "payload.7z", packed_resource(dir_ / "setup.exe", "APP/SETUP.PKG/2052"));
  const std::string seven = "LC_ALL=C.UTF-8 " + quote(ZEP_7ZZ);

  const CommandResult list = run_shell(seven + " l -slt " + quote(dir_ / "payload.7z"));
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // Only the start of the value is matched, so a dictionary size that 7-Zip prints after the name,
  // as in "LZMA2:24", makes no difference.
  EXPECT_NE(list.out.find("Method = LZMA2"), std::string::npos) << list.out;

  const CommandResult extract = run_shell(seven + " x -y -o" + quote(dir_ / "extracted") + " " + quote(dir_ / "payload.7z"));
  ASSERT_EQ(extract.exit_code, 0) << extract.err;
  const std::vector<std::string> got = tree_listing(dir_ / "extracted");
  EXPECT_EQ(got, tree_listing(product_.dir / "payload"));
  // The equality above would also hold if both trees lacked these entries, so the two names are
  // looked for on their own.
  EXPECT_NE(std::find(got.begin(), got.end(), "logs/empty/"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "données/版本说明.txt"), got.end());
  for (const char* file : {"bin/app.exe", "readme.txt", "empty.dat", "données/版本说明.txt"}) {
    EXPECT_EQ(read_bytes(dir_ / "extracted" / fs::u8path(file)), read_bytes(product_.dir / "payload" / fs::u8path(file))) << file;
  }
}

TEST_F(PackedProduct, SkinZipHasTheLayoutAtItsRoot) {
  if (std::string(ZEP_UNZIP).empty()) GTEST_SKIP() << "unzip not installed";
  write_bytes(dir_ / "skin.zip", packed_resource(dir_ / "setup.exe", "UI/ZIPRES/2052"));
  const CommandResult names = run_shell(quote(ZEP_UNZIP) + " -Z1 " + quote(dir_ / "skin.zip"));
  ASSERT_EQ(names.exit_code, 0) << names.err;
  // With -Z1 unzip prints one entry name per line in archive order. The exact match also rules out
  // a leading skin/ and separate entries for the folders.
  EXPECT_EQ(lines(names.out), (std::vector<std::string>{"image/background.png", "layout/install_ui.xml"}));
  const CommandResult layout = run_shell(quote(ZEP_UNZIP) + " -p " + quote(dir_ / "skin.zip") + " layout/install_ui.xml");
  EXPECT_EQ(bytes_of(layout.out), read_bytes(product_.dir / "skin/layout/install_ui.xml"));
}

TEST(ProductArchives, ReadyArchivesAreStoredAsGiven) {
  ScratchDir dir;
  write_text(dir / "product/scripts/configure.lua", "x = 1\n");
  // The two blocks differ in size and variant, so a swap of skin and payload would show in the
  // last two comparisons.
  const Bytes skin = patterned(6000, 4);  // let through as they are by --allow-incomplete
  const Bytes payload = patterned(9000, 5);
  write_bytes(dir / "product/skin.zip", skin);
  write_bytes(dir / "product/payload.7z", payload);
  const CommandResult run = run_packer(quote(dir / "product") + " -o " + quote(dir / "setup.exe") + " --stub " +
                                       quote(fixture_stub_stripped()) + " --allow-incomplete");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("warning: " + (dir / "product/skin.zip").string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("warning: " + (dir / "product/payload.7z").string()), std::string::npos) << run.err;
  EXPECT_EQ(packed_resource(dir / "setup.exe", "UI/ZIPRES/2052"), skin);
  EXPECT_EQ(packed_resource(dir / "setup.exe", "APP/SETUP.PKG/2052"), payload);
}

TEST(ProductArchives, SameFolderGivesTheSameArchive) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  // Nothing in the folder changes between the two calls, so a difference could come only from the
  // archiver, for instance from the time of the run or an unsorted folder listing.
  Result<Archive> a = zip_folder(product.dir / "skin");
  Result<Archive> b = zip_folder(product.dir / "skin");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->bytes, b->bytes);
  Result<Archive> c = sevenzip_folder(product.dir / "payload", std::nullopt, nullptr);
  Result<Archive> d = sevenzip_folder(product.dir / "payload", std::nullopt, nullptr);
  ASSERT_TRUE(c.ok() && d.ok());
  EXPECT_EQ(c->bytes, d->bytes);
  // The four files are the ones compared by content in the 7-Zip test; the payload folder itself
  // is not counted among the directories.
  EXPECT_EQ(c->input.files, 4u);
  EXPECT_EQ(c->input.directories, 4u);  // bin, données, logs, logs/empty
}

TEST(ProductArchives, LinksToFoldersAreRefused) {
  ScratchDir dir;
  fs::create_directories(dir / "payload/real");
  // The target lies inside the payload itself, so the refusal does not depend on a link leading
  // out of the folder.
  fs::create_directory_symlink(dir / "payload/real", dir / "payload/link");
  Result<Archive> archive = sevenzip_folder(dir / "payload", std::nullopt, nullptr);
  ASSERT_FALSE(archive.ok());
  EXPECT_NE(archive.error().message.find("link"), std::string::npos) << archive.error().message;
}

TEST(Progress, PlainLinesAtEveryTenthOnce) {
  ScratchDir dir;
  // 3 << 20 and 1 << 20 bytes are 3 MiB and 1 MiB, the 4.0 MiB total in the expected lines.
  write_bytes(dir / "payload/a.bin", patterned(3 << 20, 6));  // several read chunks
  write_bytes(dir / "payload/b.bin", patterned(1 << 20, 7));
  std::ostringstream out;
  Console console(out, false);
  Result<Archive> archive = sevenzip_folder(dir / "payload", std::nullopt, [&](std::uint64_t done, std::uint64_t total) {
    console.progress("compressing payload", done, total);
  });
  ASSERT_TRUE(archive.ok()) << archive.error().message;
  const std::vector<std::string> got = lines(out.str());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "compressing payload: 0% (0 bytes of 4.0 MiB)");
  EXPECT_EQ(got.back(), "compressing payload: 100% (4.0 MiB of 4.0 MiB)");
  int previous = -1;
  for (const auto& line : got) {
    // In "compressing payload: 40% (..." the number starts two characters after the first colon,
    // and stoi stops at the percent sign. Starting from -1 lets 0% pass, and the strict comparison
    // catches a repeated value as well as a falling one.
    const int percent = std::stoi(line.substr(line.find(": ") + 2));
    EXPECT_GT(percent, previous) << "repeated or out of order: " << line;
    previous = percent;
  }
}

}  // namespace
}  // namespace zep::pack::test
