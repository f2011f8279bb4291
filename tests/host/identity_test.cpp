// The product's own icon and version on setup.exe, and the same bytes for
// the same product folder.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "pack/pe/icon_file.h"
#include "pack/packer.h"
#include "pack/pe/scramble_mode.h"
#include "pack/pe/version_info.h"
#include "support.h"

namespace zep::pack::test {
namespace {

// Writes the low byte first, as icon files and version resources want it: 0x0102 becomes 02 01.
// The second cast drops nothing, because only eight bits are left after the shift.
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  // Same order as put16, so 40 becomes 28 00 00 00 in hex.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A 32-bit bitmap icon image of side `side` (pixels patterned by `variant`).
Bytes bitmap_image(std::uint32_t side, std::uint8_t variant) {
  Bytes out;
  // The mask has one bit for each pixel, and its rows are padded to whole 32-bit units. Side 16
  // gives (16 + 31) / 32 * 4 = 4 bytes a row, and side 48 gives 8.
  const std::uint32_t mask_row = (side + 31) / 32 * 4;
  // Starts the 40-byte bitmap header. The height is doubled because a bitmap in an icon counts the
  // colour rows and the mask rows together.
  put32(out, 40); put32(out, side); put32(out, side * 2);
  put16(out, 1); put16(out, 32); put32(out, 0); put32(out, side * side * 4 + mask_row * side);
  put32(out, 0); put32(out, 0); put32(out, 0); put32(out, 0);
  // Four bytes for each pixel. An image of side 16 comes to 40 + 1024 + 64 = 1128 bytes, the size
  // that the message for the icon cut short must name.
  const Bytes pixels = patterned(side * side * 4, variant);
  out.insert(out.end(), pixels.begin(), pixels.end());
  out.insert(out.end(), mask_row * side, 0);
  return out;
}

// An .ico file of the given sides, laid out as icon editors write it.
Bytes icon_file(const std::vector<std::uint32_t>& sides) {
  std::vector<Bytes> images;
  // The variant differs for each image, so a mixed-up order shows in the pixels and not just in
  // the sizes.
  for (std::size_t i = 0; i < sides.size(); ++i) images.push_back(bitmap_image(sides[i], static_cast<std::uint8_t>(i + 10)));
  Bytes out;
  put16(out, 0); put16(out, 1); put16(out, static_cast<std::uint16_t>(sides.size()));
  // Image data starts after the 6-byte header and one 16-byte directory entry for each image. With
  // a single image that is at 22.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    // Width and height have one byte each in the directory, which cannot hold 256; the format
    // writes 0 for that size.
    out.push_back(static_cast<std::uint8_t>(sides[i] >= 256 ? 0 : sides[i]));
    out.push_back(static_cast<std::uint8_t>(sides[i] >= 256 ? 0 : sides[i]));
    out.push_back(0); out.push_back(0);
    put16(out, 1); put16(out, 32); put32(out, static_cast<std::uint32_t>(images[i].size())); put32(out, offset);
    // Moves on by the size of the image just listed. This holds only because the images are
    // appended below in the same order and without gaps.
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

// A product that packs. Its payload comes to three archive entries, the folder bin and two files,
// and SourceDateEpochFixesTheArchivedTimes counts on that number.
fs::path small_product(const ScratchDir& dir) {
  const fs::path p = dir / "product";
  write_text(p / "scripts/configure.lua", "x = 1\n");
  write_text(p / "scripts/common.lua", "y = 2\n");
  write_text(p / "scripts/execute.lua", "function install_init() end\n");
  write_text(p / "skin/layout/install_ui.xml", "<Window><VerticalLayout/></Window>\n");
  write_text(p / "payload/readme.txt", "readme\n");
  write_bytes(p / "payload/bin/tool.bin", patterned(4000, 9));
  return p;
}

// Picks the resources whose type is a number equal to `type`; named types are passed over. The
// pointers lead into `entries`, so the caller must keep it alive and unchanged while using them.
std::vector<const ResourceEntry*> of_type(const Entries& entries, std::uint16_t type) {
  std::vector<const ResourceEntry*> out;
  for (const auto& e : entries) {
    if (!e.type.is_name() && e.type.number == type) out.push_back(&e);
  }
  return out;
}

CommandResult pack(const fs::path& product, const fs::path& out, const std::string& env = "") {
  // Goes through the shell so that `env` can stand before the command as an assignment such as
  // SOURCE_DATE_EPOCH=1700000000. It then applies to this run alone and not to the test process.
  return run_shell(env + " " + quote(ZEP_PACK_EXE) + " " + quote(product) + " -o " + quote(out) + " --stub " +
                   quote(fixture_stub()));
}

std::string utf16(const std::string& ascii_or_utf8) {
  std::string out;
  // Each byte becomes one 16-bit unit, low byte first, so callers pass ASCII. "Co" comes out as 43
  // 00 6F 00.
  for (char16_t c : std::u16string(ascii_or_utf8.begin(), ascii_or_utf8.end())) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(ProductIcon, ReplacesTheStubsIconGroupWithEverySize) {
  ScratchDir dir;
  const fs::path product = small_product(dir);
  // Three sizes, so that the group on setup.exe must take over the whole file and not just its
  // first image.
  const Bytes ico = icon_file({16, 32, 48});
  write_bytes(product / "product.ico", ico);
  const fs::path out = dir / "setup.exe";
  const CommandResult run = pack(product, out);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // Read to compare with: the group's key, the manifest and the version resource of the packed
  // file must be those of the stub.
  const Entries stub = resources_of(fixture_stub());
  const Entries packed = resources_of(out);
  const auto groups = of_type(packed, kResourceTypeGroupIcon);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->key(), of_type(stub, kResourceTypeGroupIcon)[0]->key());  // same name and language
  EXPECT_EQ(of_type(packed, kResourceTypeIcon).size(), 3u);  // the stub's own icon is gone
  // Follows the group to the image resources it refers to, which shows that the group and the
  // separate images fit together.
  Result<std::vector<IconImage>> images = icon_group_images(packed, *groups[0]);
  ASSERT_TRUE(images.ok()) << images.error().message;
  // Parses the same icon file directly. The loop below then compares both lists image by image, so
  // their order must agree as well.
  Result<std::vector<IconImage>> given = parse_icon_file(ico, "product.ico");
  ASSERT_TRUE(given.ok());
  ASSERT_EQ(images->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*images)[i].width, (*given)[i].width);
    EXPECT_EQ((*images)[i].bit_count, 32);
    EXPECT_EQ((*images)[i].data, (*given)[i].data) << i;
  }
  // The manifest and the version stay the stub's.
  for (std::uint16_t type : {std::uint16_t{24}, kResourceTypeVersion}) {
    EXPECT_EQ(of_type(packed, type)[0]->data, of_type(stub, type)[0]->data) << type;
  }

  // Read back by icoutils: the icon wrestool rebuilds from the group is the one given.
  if (std::string(ZEP_WRESTOOL).empty()) GTEST_SKIP() << "icoutils not installed";
  // Type 14 is the icon group. wrestool puts the .ico file back together from it and writes that
  // to its output.
  const CommandResult extracted = run_shell(quote(ZEP_WRESTOOL) + " -x --type=14 " + quote(out));
  ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
  // (wrestool writes some bytes past the last image; the stub's own icon
  // comes back the same way.)
  ASSERT_GE(extracted.out.size(), ico.size());
  // Compares only as many bytes as the given file has. They can match exactly because icon_file
  // puts the images behind the directory in order and without gaps.
  EXPECT_EQ(bytes_of(extracted.out.substr(0, ico.size())), ico);
  write_bytes(dir / "back.ico", bytes_of(extracted.out));
  const CommandResult listed = run_shell("icotool -l " + quote(dir / "back.ico"));
  // The shell returns 127 when it cannot find a command. Any other failure still counts against
  // the icon.
  if (listed.exit_code == 127) GTEST_SKIP() << "icotool not installed";
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  for (const char* size : {"--width=16 --height=16 --bit-depth=32", "--width=32 --height=32 --bit-depth=32",
                           "--width=48 --height=48 --bit-depth=32"}) {
    EXPECT_NE(listed.out.find(size), std::string::npos) << size << "\n" << listed.out;
  }
}

TEST(ProductIcon, MalformedIconsAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* reason;
  };
  Bytes past_end = icon_file({16});
  // The directory still promises 1128 bytes at 22, up to 1150, but the file now ends at 1140.
  past_end.resize(past_end.size() - 10);
  Bytes cursor = icon_file({16});
  // Byte 2 is the low byte of the type field, which is 1 for an icon and 2 for a cursor.
  cursor[2] = 2;
  Bytes not_bitmap = icon_file({16});
  // With one image, byte 22 is the first byte of its bitmap header and gives that header's size,
  // normally 40.
  not_bitmap[22] = 12;  // a core header, which icons do not use
  // The rows that give their bytes here stop at different points. The truncated directory
  // announces two images, which would need 6 + 32 = 38 bytes, and has eight.
  const Case cases[] = {
      {"empty", {}, "too short for an icon directory"},
      {"a cursor", cursor, "no icon directory at its start"},
      {"no images", {0, 0, 1, 0, 0, 0}, "it holds no image"},
      {"truncated directory", {0, 0, 1, 0, 2, 0, 16, 16}, "the directory is truncated"},
      {"image past the end", past_end, "image 1 (1128 bytes at 22) lies past the end of the file"},
      {"not an image", not_bitmap, "image 1 is neither a bitmap nor a PNG"},
      {"a PNG file", bytes_of("\x89PNG\r\n\x1a\n...."), "no icon directory at its start"},
  };
  ScratchDir dir;
  const fs::path product = small_product(dir);
  for (const auto& c : cases) {
    // Replaces the icon of the round before. A refused run leaves no setup.exe, so the check at
    // the end of the loop holds for each round without any cleaning up.
    write_bytes(product / "product.ico", c.bytes);
    const CommandResult run = pack(product, dir / "setup.exe");
    EXPECT_EQ(run.exit_code, 2) << c.what;
    EXPECT_NE(run.err.find((product / "product.ico").string() + ": not a usable icon file: " + c.reason), std::string::npos)
        << c.what << "\n" << run.err;
    EXPECT_FALSE(fs::exists(dir / "setup.exe")) << c.what;
  }
}

TEST(ProductVersion, WritesNameVersionAndPublisherIntoTheVersionResource) {
  ScratchDir dir;
  const fs::path product = small_product(dir);
  write_text(product / "product.json", R"({
  "id": "DemoProduct",
  "name": "Demo Product \u00e9",
  "version": "2.5.17",
  "company": "Example Software Ltd.",
  "copyright": "(c) 2026 Example",
  "description": "Demo Product Setup"
})");
  const fs::path out = dir / "setup.exe";
  const CommandResult run = pack(product, out);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const Entries packed = resources_of(out);
  const auto versions = of_type(packed, kResourceTypeVersion);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0]->language, 1033);
  Result<VersionNode> root = parse_version_info(versions[0]->data, "version");
  ASSERT_TRUE(root.ok()) << root.error().message;
  const auto fixed = fixed_versions(*root);
  ASSERT_TRUE(fixed.has_value());
  // The first four numbers are the file version and the last four the product version. 2.5.17 has
  // three parts, so the fourth is filled with 0.
  EXPECT_EQ(*fixed, (std::array<std::uint16_t, 8>{2, 5, 17, 0, 2, 5, 17, 0}));
  const std::pair<const char*, const char*> strings[] = {
      {"ProductName", "Demo Product \xC3\xA9"}, {"FileVersion", "2.5.17"},      {"ProductVersion", "2.5.17"},
      {"CompanyName", "Example Software Ltd."}, {"LegalCopyright", "(c) 2026 Example"},
      {"FileDescription", "Demo Product Setup"},
  };
  for (const auto& [key, value] : strings) {
    // version_strings gives one value for each string table that has the key. A list of exactly
    // one value also shows that the string was not written twice.
    EXPECT_EQ(version_strings(*root, key), std::vector<std::string>{value}) << key;
  }

  // wrestool finds the same resource, the strings in it as Windows reads them.
  if (std::string(ZEP_WRESTOOL).empty()) GTEST_SKIP() << "wrestool not installed";
  const CommandResult raw = run_shell(quote(ZEP_WRESTOOL) + " -x --raw --type=16 " + quote(out));
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  EXPECT_EQ(bytes_of(raw.out), versions[0]->data);
  // In the resource, keys and values end with a zero UTF-16 unit, which is two zero bytes. Looking
  // for them too makes sure that the text is complete and not just the start of a longer one.
  EXPECT_NE(raw.out.find(utf16("CompanyName") + std::string(2, '\0')), std::string::npos);
  EXPECT_NE(raw.out.find(utf16("Example Software Ltd.") + std::string(2, '\0')), std::string::npos);
}

TEST(ProductVersion, EveryStringTableIsRewrittenAndOthersKept) {
  // A version resource with two languages, as a stub localised for both has.
  VersionNode root{u"VS_VERSION_INFO", 0, Bytes(52, 0), {}};
  // The signature of the fixed version block, 0xFEEF04BD, with its low byte first. The rest of the
  // 52 bytes stays zero.
  root.value[0] = 0xBD; root.value[1] = 0x04; root.value[2] = 0xEF; root.value[3] = 0xFE;
  // Makes a string value as the resource stores it: UTF-16 with the low byte first and a closing
  // zero unit.
  const auto text = [](const std::u16string& s) {
    Bytes b;
    for (char16_t c : s) put16(b, c);
    put16(b, 0);
    return b;
  };
  VersionNode strings{u"StringFileInfo", 1, {}, {}};
  // A table's name is its language and code page in hex: 0409 with 04b0, and 0804 with 04b0.
  // Neither table has a CompanyName, so that one has to be added, while ProductName has to be
  // replaced.
  for (const char16_t* table : {u"040904b0", u"080404b0"}) {
    strings.children.push_back(VersionNode{table, 1, {}, {VersionNode{u"OriginalFilename", 1, text(u"setup.exe"), {}},
                                                          VersionNode{u"ProductName", 1, text(u"Setup"), {}}}});
  }
  root.children.push_back(strings);
  // The same two pairs as 16-bit numbers with the low byte first: 9, 4 is 0x0409 and 0xB0, 4 is
  // 0x04B0. They have to stay in step with the table names.
  root.children.push_back(VersionNode{u"VarFileInfo", 1, {}, {VersionNode{u"Translation", 0, {9, 4, 0xB0, 4, 4, 8, 0xB0, 4}, {}}}});
  ResourceEntry e;
  e.type = ResourceId::from_number(kResourceTypeVersion);
  e.name = ResourceId::from_number(1);
  e.language = 2052;
  e.data = serialize_version_info(root);
  Result<VersionNode> again = parse_version_info(e.data, "v");
  ASSERT_TRUE(again.ok()) << again.error().message;
  // Checked before anything is edited, so that a difference found later points to
  // apply_product_info and not to reading or writing the resource.
  EXPECT_EQ(serialize_version_info(*again), e.data);  // reads back to the same bytes

  Entries resources{e};
  // Only name and company are set. Strings for the members left out must stay as they are, which
  // OriginalFilename shows.
  ProductInfo info;
  info.name = "Product";
  info.company = "Maker";
  ASSERT_TRUE(apply_product_info(resources, info).ok());
  Result<VersionNode> written = parse_version_info(resources[0].data, "v");
  ASSERT_TRUE(written.ok()) << written.error().message;
  // One value for each language table. A single "Product" would mean that only one of the tables
  // was rewritten.
  EXPECT_EQ(version_strings(*written, "ProductName"), (std::vector<std::string>{"Product", "Product"}));
  EXPECT_EQ(version_strings(*written, "CompanyName"), (std::vector<std::string>{"Maker", "Maker"}));
  EXPECT_EQ(version_strings(*written, "OriginalFilename"), (std::vector<std::string>{"setup.exe", "setup.exe"}));
  // VarFileInfo was added second and must still be second, with the language list untouched.
  EXPECT_EQ(written->children[1].children[0].value, (Bytes{9, 4, 0xB0, 4, 4, 8, 0xB0, 4}));
  EXPECT_EQ(resources[0].language, 2052);

  // Without a version resource, one is made.
  Entries none;
  // `info` still has the name and company from above. The text goes into the strings as written,
  // "3", while the four numbers go into the fixed part.
  info.version_text = "3";
  info.version = {3, 0, 0, 0};
  ASSERT_TRUE(apply_product_info(none, info).ok());
  ASSERT_EQ(none.size(), 1u);
  Result<VersionNode> made = parse_version_info(none[0].data, "v");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(fixed_versions(*made)->at(0), 3);
  EXPECT_EQ(version_strings(*made, "FileVersion"), std::vector<std::string>{"3"});
}

TEST(ProductVersion, MalformedJsonIsRefusedWithTheReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ":1: not valid JSON: expected an object"},
      {"[\"name\"]", ":1: not valid JSON: expected an object"},
      {"{\"name\": \"a\",}", ":1: not valid JSON: expected a string"},
      {"{\n\"name\": \"a\"\n\"version\": \"1\"}", ":3: not valid JSON: expected , or }"},
      {"{\"name\": \"unterminated}", "a string is not closed"},
      {"{\"name\": \"a\\q\"}", "unknown escape \\q"},
      {"{\"name\": \"\\ud800\"}", "unpaired surrogate"},
      {"{\"name\": \"a\"} x", "text after the object"},
      {"{\"name\": 7}", "\"name\" must be a string"},
      {"{\"version\": 2}", "\"version\" must be a string"},
      {"{\"version\": \"1.2.3.4.5\"}", "\"version\" must be one to four numbers"},
      {"{\"version\": \"1.70000\"}", "\"version\" must be one to four numbers"},
      {"{\"version\": \"1..2\"}", "\"version\" must be one to four numbers"},
      {"{\"version\": \"v1\"}", "\"version\" must be one to four numbers"},
      {"{\"verison\": \"1\"}", "\"verison\" is not a known member"},
      {"{\"name\": \"a\", \"name\": \"b\"}", "\"name\" is given twice"},
      {"{\"name\": {\"nested\": [1, 2, {\"x\": null}]}}", "\"name\" must be a string"},
      {"{\"elevation\": \"root\"}", "\"elevation\" must be \"admin\""},
      {"{\"elevation\": \"User\"}", "\"elevation\" must be \"admin\""},
      {"{\"elevation\": true}", "\"elevation\" must be a string"},
      {"{\"name\": \"a\", \"version\": \"1\", \"publisher\": \"p\"}", "\"id\" is required"},
      {"{\"id\": \"a\", \"name\": \"a\", \"publisher\": \"p\"}", "\"version\" is required"},
      {"{\"id\": \"a\", \"name\": \"a\", \"version\": \"1\"}", "\"publisher\" is required"},
      {"{\"id\": \"Acme Notes\"}", "\"id\" must be a plain name"},
      {"{\"id\": \"..\\\\x\"}", "\"id\" must be a plain name"},
      {"{\"architecture\": \"arm64\"}", "\"architecture\" must be \"x86\""},
      {"{\"switches\": \"nsis\"}", "\"switches\" must be \"standard\""},
      {"{\"language\": \"de DE\"}", "\"language\" must be a language tag"},
      {"{\"allow_downgrade\": \"yes\"}", "\"allow_downgrade\" must be true or false"},
  };
  for (const auto& [json, reason] : cases) {
    Result<ProductInfo> info = parse_product_info(json, "product.json");
    ASSERT_FALSE(info.ok()) << json;
    // rfind with position 0 matches only at the very start, so the message has to begin with the
    // file's name.
    EXPECT_EQ(info.error().message.rfind("product.json:", 0), 0u) << info.error().message;
    EXPECT_NE(info.error().message.find(reason), std::string::npos) << json << " -> " << info.error().message;
  }
  // Gathers what must be accepted: a byte order mark, blanks around the punctuation, escapes,
  // braces in the id, and 65535 as the largest part of a version.
  Result<ProductInfo> fine = parse_product_info(
      "\xEF\xBB\xBF { \"version\" : \"65535.0.1\" , \"name\":\"\\u4e2d\\\"\", \"id\": \"Zh{1}\", \"company\": \"C\", "
      "\"allow_downgrade\": true }",
      "p");
  ASSERT_TRUE(fine.ok()) << fine.error().message;
  // "65535.0.1" has three parts; the missing fourth becomes 0.
  EXPECT_EQ(fine->version, (std::array<std::uint16_t, 4>{65535, 0, 1, 0}));
  EXPECT_EQ(*fine->name, "\xE4\xB8\xAD\"");
  EXPECT_EQ(*fine->publisher, "C");  // an older file's company is the publisher
  EXPECT_TRUE(*fine->allow_downgrade);

  // Through the packer: exit 2 and the reason.
  ScratchDir dir;
  const fs::path product = small_product(dir);
  // This text lacks the id and the publisher as well; the version is still the fault that must be
  // named.
  write_text(product / "product.json", "{\"name\": \"x\", \"version\": \"1.2.3.4.5\"}");
  const CommandResult run = pack(product, dir / "setup.exe");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find((product / "product.json").string() + ":1: \"version\" must be"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir / "setup.exe"));
}

// --- reproducibility ---------------------------------------------------------

void set_times(const fs::path& root, std::int64_t seconds) {
  // `seconds` counts back from now, so a larger number makes the files older. One moment is taken
  // for the whole tree.
  const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
  // The iterator also yields the folders below `root`, but not `root` itself. The folders matter
  // because the payload's bin is archived with a time of its own.
  for (const auto& e : fs::recursive_directory_iterator(root)) fs::last_write_time(e.path(), when);
}

std::vector<std::int64_t> payload_times(const fs::path& exe) {
  Bytes data;
  // Takes the data out of the entry, since the list of resources is gone after the loop. A key
  // reads type, name, language.
  for (auto& e : resources_of(exe)) {
    if (e.key() == "APP/SETUP.PKG/2052") data = e.data;
  }
  // The packed payload is stored scrambled. Applying the same mode again gives back the plain 7z
  // bytes that libarchive can open.
  apply_scramble(data, ScrambleMode::kHead);
  std::vector<std::int64_t> times;
  // Freed before `data`, which was declared earlier. That order is needed because libarchive reads
  // from the memory it is given and makes no copy.
  std::unique_ptr<archive, int (*)(archive*)> a(archive_read_new(), archive_read_free);
  archive_read_support_format_7zip(a.get());
  // An archive that cannot be opened gives an empty list, which the caller's check for three
  // entries turns into a failure.
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) return times;
  // Belongs to the reader and is filled again for each entry, so it is not freed here.
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) times.push_back(archive_entry_mtime(entry));
  return times;
}

TEST(Reproducible, SameFolderGivesTheSameBytes) {
  ScratchDir dir;
  const fs::path product = small_product(dir);
  // Icon and version data are included so that the rewritten resources, too, have to come out the
  // same each time.
  write_bytes(product / "product.ico", icon_file({16, 32}));
  write_text(product / "product.json", "{\"id\": \"Same\", \"name\": \"Same\", \"publisher\": \"P\", \"version\": \"1.0\"}");
  ASSERT_EQ(pack(product, dir / "a.exe").exit_code, 0);
  ASSERT_EQ(pack(product, dir / "b.exe").exit_code, 0);
  // The two runs differ in the time they were made and in the output's name, so neither may find
  // its way into the bytes.
  EXPECT_EQ(read_bytes(dir / "a.exe"), read_bytes(dir / "b.exe"));
}

TEST(Reproducible, SourceDateEpochFixesTheArchivedTimes) {
  ScratchDir dir;
  const fs::path product = small_product(dir);
  const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";
  // Packs twice at this file age and twice at another, with and without the variable. The ages lie
  // 85000 seconds apart, far more than rounding of file times could hide.
  set_times(product, 5000);
  ASSERT_EQ(pack(product, dir / "a.exe", epoch).exit_code, 0);
  ASSERT_EQ(pack(product, dir / "plain_a.exe").exit_code, 0);
  set_times(product, 90000);
  ASSERT_EQ(pack(product, dir / "b.exe", epoch).exit_code, 0);
  ASSERT_EQ(pack(product, dir / "plain_b.exe").exit_code, 0);

  // With the variable set, the different file times must leave no trace anywhere in setup.exe.
  EXPECT_EQ(read_bytes(dir / "a.exe"), read_bytes(dir / "b.exe"));
  EXPECT_NE(read_bytes(dir / "plain_a.exe"), read_bytes(dir / "plain_b.exe"));  // the file times do count otherwise
  const std::vector<std::int64_t> times = payload_times(dir / "a.exe");
  ASSERT_EQ(times.size(), 3u);  // bin/, bin/tool.bin, readme.txt
  // Covers the folder's entry as well as the files, so each archived time must come from the
  // variable.
  for (std::int64_t t : times) EXPECT_EQ(t, 1700000000);

  // A word, a negative number and a number of fourteen digits. Each must stop the run with a
  // message naming the variable; going on with the file times instead would give a setup.exe that
  // cannot be reproduced.
  for (const char* bad : {"SOURCE_DATE_EPOCH=yesterday", "SOURCE_DATE_EPOCH=-5", "SOURCE_DATE_EPOCH=99999999999999"}) {
    const CommandResult run = pack(product, dir / "c.exe", bad);
    EXPECT_EQ(run.exit_code, 2) << bad;
    EXPECT_NE(run.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace zep::pack::test
