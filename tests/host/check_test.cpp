// What setup.exe would fail on is refused at pack time: each broken product
// gives exit 2, names the file and the fault, and writes nothing; with
// --allow-incomplete it packs as before.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "pack/payload/payload_check.h"
#include "pack/product/script_check.h"
#include "support.h"

namespace zep::pack::test {
namespace {

// The product the round-trip tests use minus the optional parts: three
// required scripts, a skin folder, a payload folder.
fs::path good_product(const ScratchDir& dir) {
  // Nothing here creates the folders first, so the helper relies on write_text making missing
  // parents. Each caller gets its own tree under its own ScratchDir and may damage it freely.
  const fs::path p = dir / "product";
  write_text(p / "scripts/configure.lua", "product = 'demo'\n");
  write_text(p / "scripts/common.lua", "function helper() return 1 end\n");
  // Both hooks are needed here: a product in which no script defines install_application gets a
  // warning, and AGoodProductPassesAndPacks expects an error stream without the word "warning".
  write_text(p / "scripts/execute.lua", "function install_init() end\nfunction install_application() end\n");
  // The size value has to be two numbers. With "600,x" in its place the same layout draws a
  // warning, as LayoutWarningsNameFileAndLineAndDoNotStopPacking shows.
  write_text(p / "skin/layout/install_ui.xml", "<Window size=\"600,400\"><VerticalLayout/></Window>\n");
  write_text(p / "payload/readme.txt", "readme\n");
  return p;
}

// Gives the patterned bytes as a string, because Item holds its data as one. The iterator pair
// keeps zero bytes, which a conversion from a C string would stop at.
std::string noise(std::size_t size, std::uint8_t variant) {
  const Bytes b = patterned(size, variant);
  return std::string(b.begin(), b.end());
}

// One archive entry. Most tests give only name and data, which leaves `folder` false; a folder
// entry is written as {"bin", "", true}, with empty data.
struct Item {
  std::string name;
  std::string data;
  bool folder = false;
};

// A 7z archive of `items` with the given libarchive compression.
Bytes make_7z(const std::vector<Item>& items, const char* compression = "lzma2") {
  // Declared before the writer, so that it outlives it: the write callback holds a pointer to
  // `out`, and the writer is freed first when the function ends.
  Bytes out;
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_7zip(a.get());
  // The option must come after the format is chosen, since the "7zip:" prefix addresses that
  // format's writer, and before the archive is opened. For "copy" the text is
  // "7zip:compression=copy", which stores the data as it is.
  archive_write_set_options(a.get(), (std::string("7zip:compression=") + compression).c_str());
  archive_write_open(
      a.get(), &out, nullptr,
      [](archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
        // The client pointer is the `&out` passed to archive_write_open. libarchive may hand over
        // the archive in several blocks, so each one is appended to what is there.
        auto* o = static_cast<Bytes*>(client);
        o->insert(o->end(), static_cast<const std::uint8_t*>(buffer), static_cast<const std::uint8_t*>(buffer) + length);
        // Returning the full length tells libarchive that the whole block was taken. A smaller
        // count would make it offer the rest again, and a negative one would mean failure.
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& item : items) {
    // A fresh entry for each item, so that no type or size carries over from the one before.
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), item.name.c_str());
    archive_entry_set_filetype(e.get(), item.folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    // The size has to be set before the header is written, because libarchive takes no more data
    // for an entry than its header announced.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(item.data.size()));
    archive_write_header(a.get(), e.get());
    if (!item.data.empty()) archive_write_data(a.get(), item.data.data(), item.data.size());
  }
  // Closing is what completes the archive: the 7z headers that list the items go out after the
  // data. It has to happen before `out` is returned, or the result would lack them.
  archive_write_close(a.get());
  return out;
}

// One way to break a product. `spoil` gets a good product and adds a single fault; `file` and
// `fault` are then looked for in the packer's error output. `file` may be just the start of the
// path named: "skin" also matches a message about skin/layout/install_ui.xml.
struct BrokenCase {
  const char* what;
  std::function<void(const fs::path& product)> spoil;
  const char* file;   // the product file the message names, relative to the product
  const char* fault;  // part of the message
};

// The fixture holds no state; everything that varies comes from the BrokenCase parameter.
class BrokenProduct : public ::testing::TestWithParam<BrokenCase> {};

// Runs the packer three times on one spoiled product: plainly, with --check, and with
// --allow-incomplete. The order matters, because the last run writes setup.exe and the first must
// be seen to leave none.
TEST_P(BrokenProduct, IsRefusedNamingFileAndFault) {
  const BrokenCase& c = GetParam();
  ScratchDir dir;
  const fs::path product = good_product(dir);
  // The product was good until this call, so an error reported below comes from this one fault.
  c.spoil(product);
  const fs::path out = dir / "setup.exe";
  const std::string args = quote(product) + " -o " + quote(out) + " --stub " + quote(fixture_stub_stripped());

  const CommandResult run = run_packer(args);
  EXPECT_EQ(run.exit_code, 2) << run.err;
  // For the case MissingExecute this is "zep-pack: error: " followed by the full path of
  // scripts/execute.lua. The --check run below is searched for the same text.
  const std::string line = "zep-pack: error: " + (product / c.file).string();
  const std::size_t at = run.err.find(line);
  // Stops the test here on a miss, because `at` is the starting point of the next search.
  ASSERT_NE(at, std::string::npos) << run.err;
  // Searching from `at` requires the fault to come after the file name. The same words in an
  // earlier message do not count.
  EXPECT_NE(run.err.find(c.fault, at), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("no installer written"), std::string::npos) << run.err;
  // Must stay ahead of the --allow-incomplete run, which creates this very file.
  EXPECT_FALSE(fs::exists(out));

  // --check finds the same without a stub or an output.
  const CommandResult checked = run_packer("--check " + quote(product));
  EXPECT_EQ(checked.exit_code, 2) << checked.err;
  EXPECT_NE(checked.err.find(line), std::string::npos) << checked.err;

  // --allow-incomplete packs it anyway, the problem as a warning.
  const CommandResult allowed = run_packer(args + " --allow-incomplete");
  EXPECT_EQ(allowed.exit_code, 0) << allowed.err;
  // The path is the same as in the refusal; only the word "error" has become "warning".
  EXPECT_NE(allowed.err.find("zep-pack: warning: " + (product / c.file).string()), std::string::npos) << allowed.err;
  EXPECT_TRUE(fs::exists(out));
}

// A precompiled chunk header as a 64-bit luac writes it (size_t of 8 bytes).
std::string chunk_for_64_bit() {
  std::string h = "\x1bLua\x53";
  // Appended as a character of its own: a zero byte inside the literal would end it when it is
  // turned into a string, and the rest would be lost.
  h += '\0';
  h += "\x19\x93\r\n\x1a\n";
  h += std::string("\x04\x08\x04\x08\x08", 5);
  // Zero bytes after the header, so that the file does not simply end there. The count is passed
  // explicitly because zeros cannot come from a C string.
  return h + std::string(40, '\0');
}

// An uninstall/ folder with the three required scripts, but for `left_out`.
void add_uninstaller(const fs::path& product, const std::string& left_out = "") {
  for (const char* name : {"configure.lua", "common.lua", "execute.lua"}) {
    // The comparison is by content, since one side is a std::string. The line written is valid Lua
    // and not empty, so the scripts that are present add no fault of their own.
    if (name != left_out) write_text(product / "uninstall/scripts" / name, "local _ = 1\n");
  }
}

// One row for each fault. The texts are matched literally, so a changed message in the checks
// needs the same change here. A number such as ":2:" is the line in the script or layout written
// by that row: in "x = 1\nx = = 2\n" the second line holds the mistake.
const BrokenCase kBroken[] = {
    {"UninstallerWithoutConfigure", [](const fs::path& p) { add_uninstaller(p, "configure.lua"); },
     "uninstall/scripts/configure.lua", "not found"},
    {"UninstallerScriptThatDoesNotCompile",
     [](const fs::path& p) {
       // Has to run before the next line: it writes a valid execute.lua too, and would otherwise
       // replace the faulty one.
       add_uninstaller(p);
       write_text(p / "uninstall/scripts/execute.lua", "function install_application()\n  x = = 1\nend\n");
     },
     "uninstall/scripts/execute.lua", ":2: unexpected symbol near '='"},
    {"UninstallerSkinWithoutLayout",
     [](const fs::path& p) {
       add_uninstaller(p);
       // The skin folder exists and holds a file, but not at layout/install_ui.xml. That tells a
       // skin without a layout from a skin that is missing altogether.
       write_text(p / "uninstall/skin/layout.xml", "<Window/>");
     },
     "uninstall/skin", "has no layout/install_ui.xml"},
    {"NoScripts", [](const fs::path& p) { fs::remove_all(p / "scripts"); }, "scripts/configure.lua",
     "not found; setup.exe stops at start without SCRIPT/CONFIGURE"},
    {"MissingExecute", [](const fs::path& p) { fs::remove(p / "scripts/execute.lua"); }, "scripts/execute.lua",
     "not found"},
    {"SyntaxError", [](const fs::path& p) { write_text(p / "scripts/configure.lua", "x = 1\nx = = 2\n"); },
     "scripts/configure.lua", ":2: unexpected symbol near '='"},
    {"UnfinishedBlock", [](const fs::path& p) { write_text(p / "scripts/execute.lua", "function f()\n  return 1\n"); },
     "scripts/execute.lua", ":3: 'end' expected"},
    {"EmptyScript", [](const fs::path& p) { write_text(p / "scripts/common.lua", ""); }, "scripts/common.lua",
     "the script is empty"},
    {"ByteOrderMark", [](const fs::path& p) { write_text(p / "scripts/common.lua", "\xEF\xBB\xBFx = 1\n"); },
     "scripts/common.lua", "byte order mark"},
    {"SyntaxErrorInTheOptionalScript", [](const fs::path& p) { write_text(p / "scripts/auto_script.lua", "if then"); },
     "scripts/auto_script.lua", ":1: unexpected symbol near 'then'"},
    {"ChunkForAnotherLua", [](const fs::path& p) { write_text(p / "scripts/configure.lua", chunk_for_64_bit()); },
     "scripts/configure.lua", "precompiled chunk made by a Lua build other than setup.exe's"},
    {"NoSkin", [](const fs::path& p) { fs::remove_all(p / "skin"); }, "skin", "not found; setup.exe stops at start without a skin"},
    {"SkinWithoutLayout", [](const fs::path& p) { fs::rename(p / "skin/layout", p / "skin/layouts"); }, "skin",
     "has no layout/install_ui.xml"},
    {"StringFileNotWellFormed",
     [](const fs::path& p) { write_text(p / "skin/lang/de.xml", "<Strings>\n<String name=\"a\" value=\"x\">\n"); },
     "skin/lang/de.xml", "line 2: element <String> is not closed"},
    {"SkinLayoutNotWellFormed",
     [](const fs::path& p) { write_text(p / "skin/layout/install_ui.xml", "<Window>\n<VerticalLayout>\n</Window>\n"); },
     "skin", "is not well-formed"},
    {"SkinLayoutRootIsNoWindow",
     [](const fs::path& p) { write_text(p / "skin/layout/install_ui.xml", "<VerticalLayout/>\n"); },
     "skin/layout/install_ui.xml", ":1: root element is <VerticalLayout>, not <Window>"},
    {"SkinZipOfGarbage",
     [](const fs::path& p) {
       // The skin folder goes away so that skin.zip is the only skin the packer can find.
       fs::remove_all(p / "skin");
       write_bytes(p / "skin.zip", patterned(3000, 1));
     },
     "skin.zip", "not a zip archive"},
    {"SkinZipThatIsA7z",
     [](const fs::path& p) {
       fs::remove_all(p / "skin");
       // The archive is sound and has its layout at the right place, so only its format can be the
       // reason for the refusal.
       write_bytes(p / "skin.zip", make_7z({{"layout/install_ui.xml", "<Window/>"}}));
     },
     "skin.zip", "not a zip archive"},
    {"PayloadOfGarbage",
     [](const fs::path& p) {
       fs::remove_all(p / "payload");
       write_bytes(p / "payload.7z", patterned(3000, 2));
     },
     "payload.7z", "not a 7z archive setup.exe can read"},
    {"PayloadTruncated",
     [](const fs::path& p) {
       fs::remove_all(p / "payload");
       // Two unlike stretches of data, 250000 bytes in all, so that the archive still has content
       // left after it is cut in half.
       Bytes a = make_7z({{"big.bin", std::string(200000, 'z') + noise(50000, 3)}});
       // Drops the end of the archive, where the 7z headers are, and keeps the signature at its
       // start. That is why the expected message differs from PayloadOfGarbage: the file is known
       // as a 7z archive, yet cannot be read.
       a.resize(a.size() / 2);
       write_bytes(p / "payload.7z", a);
     },
     "payload.7z", "cannot read the archive"},
    {"PayloadClimbsOut",
     [](const fs::path& p) {
       fs::remove_all(p / "payload");
       // Going down into docs and up twice ends one level above the destination. A path that goes
       // up no further than it went down, such as a/b/../c.txt, is taken; see
       // NamesTakenAndRefused.
       write_bytes(p / "payload.7z", make_7z({{"docs/../../evil.txt", "x"}}));
     },
     "payload.7z", "item docs/../../evil.txt would be refused by setup.exe: the path leaves the destination folder"},
    {"PayloadAbsolute",
     [](const fs::path& p) {
       fs::remove_all(p / "payload");
       write_bytes(p / "payload.7z", make_7z({{"/etc/passwd", "x"}}));
     },
     "payload.7z", "the path is absolute"},
    {"PayloadDriveLetter",
     [](const fs::path& p) {
       fs::remove_all(p / "payload");
       // Uses forward slashes, so the drive colon is what gives the path away and not a backslash.
       write_bytes(p / "payload.7z", make_7z({{"C:/Windows/evil.dll", "x"}}));
     },
     "payload.7z", "drive or stream colon"},
    {"PayloadDeviceName", [](const fs::path& p) { write_text(p / "payload/docs/com1.txt", "x"); }, "payload/",
     "item docs/com1.txt would be refused by setup.exe: a path component names a device"},
    {"PayloadTrailingDot", [](const fs::path& p) { write_text(p / "payload/notes.", "x"); }, "payload/",
     "ends with a dot or a space"},
    {"PayloadTrailingSpace", [](const fs::path& p) { fs::create_directories(p / "payload/dir /sub"); }, "payload/",
     "ends with a dot or a space"},
    {"PayloadForbiddenCharacter", [](const fs::path& p) { write_text(p / "payload/what?.txt", "x"); }, "payload/",
     "characters Windows does not allow"},
    {"PayloadFileWhereAFolderGoes",
     [](const fs::path& p) {
       fs::remove_all(p / "payload");
       // The two names differ only in case. Windows would treat them as one, so a file Docs and a
       // folder docs cannot both be unpacked. The archive is built in memory, so the case rules of
       // the host's file system play no part.
       write_bytes(p / "payload.7z", make_7z({{"Docs", "a file"}, {"docs/readme.txt", "x"}}));
     },
     "payload.7z", "item Docs is a file, and item docs/readme.txt needs a folder of that name"},
};

// `what` becomes the end of the test's name, as in
// Checks/BrokenProduct.IsRefusedNamingFileAndFault/NoScripts. GoogleTest wants these names unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Checks, BrokenProduct, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Checks, AGoodProductPassesAndPacks) {
  ScratchDir dir;
  const fs::path product = good_product(dir);
  // Holds a folder entry, a file inside it, and a path with a "." component, all of which must
  // pass. The payload folder is removed next, leaving the archive as the only payload.
  write_bytes(product / "payload.7z", make_7z({{"bin", "", true}, {"bin/tool.exe", "MZ"}, {"a/b/./c.txt", "x"}}));
  fs::remove_all(product / "payload");
  const CommandResult checked = run_packer("--check " + quote(product));
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
  EXPECT_NE(checked.out.find("ready to pack"), std::string::npos) << checked.out;
  const CommandResult run = run_packer(quote(product) + " -o " + quote(dir / "setup.exe") + " --stub " + quote(fixture_stub()));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Stricter than the exit code: warnings leave it at 0, so only the text shows that there were
  // none.
  EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
}

TEST(Checks, LayoutWarningsNameFileAndLineAndDoNotStopPacking) {
  ScratchDir dir;
  const fs::path product = good_product(dir);
  write_text(product / "skin/layout/install_ui.xml",
             "<Window size=\"600,x\">\n  <VerticalLayout bkimage=\"img/none.png\" colour=\"red\"/>\n</Window>\n");
  const CommandResult run = run_packer(quote(product) + " -o " + quote(dir / "setup.exe") + " --stub " + quote(fixture_stub()));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string file = "zep-pack: warning: " + (product / "skin/layout/install_ui.xml").string();
  for (const std::string& text : {file + ":1: <Window>: bad value \"600,x\" of attribute \"size\"",
                                 file + ":2: <VerticalLayout>: attribute \"bkimage\": image \"img/none.png\" not found",
                                 file + ":2: <VerticalLayout>: unknown attribute \"colour\""}) {
    EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
  }
  // In a ready skin.zip the entry is named after the archive.
  fs::remove_all(product / "skin");
  // Zipping from inside z makes the entry layout/install_ui.xml and not z/layout/install_ui.xml,
  // which would not be at the place where a skin keeps its layout.
  const CommandResult zipped = run_shell("cd " + quote(dir.path()) + " && mkdir -p z/layout && printf '<Window><Lable/></Window>' > "
                                         "z/layout/install_ui.xml && cd z && zip -q -r " + quote(product / "skin.zip") + " layout");
  // The expectations on the skin folder have already run by now; only the part about the archive
  // is skipped.
  if (zipped.exit_code != 0) GTEST_SKIP() << "zip not installed";
  const CommandResult run2 = run_packer("--check " + quote(product));
  EXPECT_EQ(run2.exit_code, 0) << run2.err;
  // The name has two parts here, the archive's path and then the entry with its line. The
  // misspelled element is just a warning, so the exit code stays 0.
  EXPECT_NE(run2.err.find((product / "skin.zip").string() + ": layout/install_ui.xml:1: unknown element <Lable>"),
            std::string::npos) << run2.err;
}

TEST(Checks, AStringALanguageLacksIsAWarningNamingLanguageAndString) {
  ScratchDir dir;
  const fs::path product = good_product(dir);
  write_text(product / "skin/layout/install_ui.xml",
             "<Window>\n  <VerticalLayout>\n    <Label text=\"%[title]\"/>\n    <Label text=\"%[hint] %[title]\"/>\n"
             "  </VerticalLayout>\n</Window>\n");
  write_text(product / "skin/lang/en.xml",
             "<Strings><String name=\"title\" value=\"Hello\"/><String name=\"hint\" value=\"Hint\"/></Strings>");
  // The only file with a gap: it has the title but no hint.
  write_text(product / "skin/lang/de.xml", "<Strings><String name=\"title\" value=\"Hallo\"/></Strings>");
  write_text(product / "skin/lang/fr.xml",
             "<Strings><String name=\"title\" value=\"Bonjour\"/><String name=\"hint\" value=\"Conseil\"/></Strings>");
  const CommandResult run = run_packer("--check " + quote(product));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("lang/de.xml lacks the string \"hint\" that layout/install_ui.xml:4 names; language de shows "
                         "the English one"),
            std::string::npos)
      << run.err;
  // French has both strings, so its file must not be mentioned at all.
  EXPECT_EQ(run.err.find("fr.xml"), std::string::npos) << run.err;
  // Each language has the title. Finding it quoted in the output would mean that a string which is
  // there was reported.
  EXPECT_EQ(run.err.find("\"title\""), std::string::npos) << run.err;
  // Without string files a named string shows as written: a warning too.
  fs::remove_all(product / "skin/lang");
  const CommandResult bare = run_packer("--check " + quote(product));
  EXPECT_NE(bare.err.find("names the string \"title\" but the skin has no string files"), std::string::npos) << bare.err;
}

TEST(Checks, CheckTakesNoOutput) {
  ScratchDir dir;
  // The product is good, so exit code 2 can only come from giving --check together with -o.
  const CommandResult run = run_packer("--check " + quote(good_product(dir)) + " -o " + quote(dir / "x.exe"));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--check writes nothing"), std::string::npos) << run.err;
}

TEST(Checks, EveryProblemIsListedBeforeTheRunStops) {
  ScratchDir dir;
  const fs::path product = good_product(dir);
  // Three faults of different kinds: a syntax error, a missing script, and a payload file with a
  // device name. A check that stopped at the first would miss the other two.
  write_text(product / "scripts/configure.lua", "x = = 1");
  fs::remove(product / "scripts/common.lua");
  write_text(product / "payload/aux.log", "x");
  const CommandResult run = run_packer("--check " + quote(product));
  EXPECT_EQ(run.exit_code, 2);
  // The last text is the closing count. It must agree with the three faults, so nothing may be
  // reported twice or in addition.
  for (const char* text : {"configure.lua:1:", "common.lua not found", "item aux.log", "3 problems"}) {
    EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
  }
}

// The payload rules, in process: names the installer takes and refuses.
TEST(PayloadCheck, NamesTakenAndRefused) {
  // `refused` says whether a 7z archive with just this item must give at least one problem. The
  // wording is not compared here.
  struct Case {
    const char* name;
    bool refused;
  };
  // Several rows sit on the edge of a rule. a/b/../c.txt stays inside, while a/../../b climbs one
  // level too far. A backslash may separate folders. Device names count in any case, with an
  // extension, and with a space before it, as in Con .txt; console.txt and com10.txt only begin
  // like one and are taken.
  const Case cases[] = {
      {"readme.txt", false},       {"a/b/../c.txt", false},  {"./x/y.txt", false},     {"données/版本.txt", false},
      {"a\\b.txt", false},         {"..", true},             {"a/../../b", true},      {"\\\\server\\share\\x", true},
      {"D:x.txt", true},           {"file.txt:stream", true}, {"NUL", true},           {"lpt1.log", true},
      {"sub/Con .txt", true},      {"dots...", true},        {"tab\there", true},      {"pipe|name", true},
      {"conin$", true},            {"console.txt", false},   {"com10.txt", false},
  };
  for (const auto& c : cases) {
    // Each name gets an archive to itself, so the verdict belongs to that name and a clash between
    // two items cannot disturb it.
    const std::vector<std::string> problems = check_payload(make_7z({{c.name, "x"}}), "p.7z", true);
    EXPECT_EQ(!problems.empty(), c.refused) << c.name << (problems.empty() ? "" : ": " + problems.front());
  }
}

TEST(PayloadCheck, FilesThatAreOneOnWindowsAreAWarning) {
  std::vector<std::string> warnings;
  // Only the second and third items are the same once case is ignored. The folder Docs and the
  // paths that spell it otherwise must not count as a clash, because folders can be shared.
  const Bytes a = make_7z({{"Docs", "", true}, {"docs/Readme.txt", "1"}, {"DOCS/README.TXT", "2"}, {"docs/other.txt", "3"}});
  // The returned list holds what stops packing, while warnings go to the vector passed in. The
  // clash must appear in the second and not in the first.
  EXPECT_TRUE(check_payload(a, "p.7z", true, &warnings).empty());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "p.7z: items docs/Readme.txt and DOCS/README.TXT are one file on Windows; the later one replaces the other");
}

TEST(PayloadCheck, DataIsReadThroughOnlyWhenAsked) {
  // The "copy" method stores the data uncompressed. A 7z file starts with a 32-byte header, so
  // byte 32 + 500 lies well inside the 100000 stored bytes. Flipping all its bits is certain to
  // change it, and the item then no longer fits its checksum.
  Bytes a = make_7z({{"one.bin", noise(100000, 4)}}, "copy");
  // Damage the stored data (not the headers at the end): only reading it finds that.
  a[32 + 500] ^= 0xFF;
  // With the flag off only the listing is looked at, and the listing is intact. Reading the data
  // is what turns the same bytes into one problem.
  EXPECT_TRUE(check_payload(a, "p.7z", false).empty());
  const std::vector<std::string> problems = check_payload(a, "p.7z", true);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("item one.bin cannot be read"), std::string::npos) << problems[0];
}

TEST(PayloadCheck, MethodsSetupCannotDecompressAreRefusedByName) {
  // This program's libarchive reads BZip2; setup.exe's does not.
  const std::vector<std::string> problems = check_payload(make_7z({{"a.txt", noise(5000, 5)}}, "bzip2"), "p.7z", true);
  // Exactly one: an unsupported method is reported once, with no second message about the item
  // itself. The data can be decoded here, so the refusal has to come from the method recorded in
  // the archive.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("p.7z: compressed with BZip2, which setup.exe cannot decompress"), std::string::npos)
      << problems[0];
  // Name and data are the same as in the BZip2 archive, so the method alone decides between taken
  // and refused.
  for (const char* fine : {"lzma2", "lzma1", "deflate", "ppmd", "copy"}) {
    EXPECT_TRUE(check_payload(make_7z({{"a.txt", noise(5000, 5)}}, fine), "p.7z", true).empty()) << fine;
  }
}

// Uses archives made by 7-Zip itself. By default it compresses the 7z header too, so
// sevenzip_methods has to decode that before it can see which methods the data uses. The rows with
// -mhc=off leave the header plain and cover the direct way.
TEST(PayloadCheck, MethodsAreReadFromHeadersThatSevenZipEncodes) {
  if (std::string(ZEP_7ZZ).empty()) GTEST_SKIP() << "7-Zip not installed";
  ScratchDir dir;
  write_text(dir / "in/readme.txt", std::string(3000, 'r'));
  write_bytes(dir / "in/tool.exe", patterned(20000, 6));
  // `id` is the 7z number of a method that must be among those found. `refusal` is a part of the
  // expected message.
  struct Case {
    const char* switches;
    unsigned long id;
    const char* refusal;  // null: taken
  };
  const Case cases[] = {
      {"", 0x21, nullptr},  // LZMA2 (BCJ before it for the .exe), header LZMA-encoded
      {"-mhc=off -m0=LZMA", 0x030101, nullptr},
      {"-m0=BCJ2 -m1=LZMA:d20 -m2=LZMA:d20 -m3=LZMA:d20 -mb0:1 -mb0s1:2 -mb0s2:3", 0x0303011B, nullptr},
      {"-m0=PPMd", 0x030401, nullptr},
      {"-m0=BZip2", 0x040202, "compressed with BZip2, which setup.exe cannot decompress"},
      {"-m0=BZip2 -mhc=off", 0x040202, "compressed with BZip2"},
      {"-mf=ARM64", 0x0A, "(method ARM64)"},  // as libarchive reports it, with the name added
  };
  // Gives each row its own archive. The "a" command adds to an archive that already exists, so a
  // shared name would mix the methods of several rows.
  int n = 0;
  for (const auto& c : cases) {
    const fs::path archive = dir / ("a" + std::to_string(n++) + ".7z");
    // The switches go in unquoted on purpose: one row holds several, and the shell has to split
    // them into separate arguments.
    const CommandResult made = run_shell("cd " + quote(dir / "in") + " && " + quote(ZEP_7ZZ) + " a -bso0 -bsp0 " + c.switches +
                                         " " + quote(archive) + " readme.txt tool.exe");
    // Only this row may be left out when 7-Zip fails. For the others a failure ends the test at
    // the next line.
    if (made.exit_code != 0 && std::string(c.switches) == "-mf=ARM64") continue;  // an older 7-Zip
    ASSERT_EQ(made.exit_code, 0) << c.switches << ": " << made.err;
    const Bytes bytes = read_bytes(archive);
    const auto methods = sevenzip_methods(bytes);
    ASSERT_TRUE(methods.has_value()) << c.switches;
    // Looks for the one number and does not compare the whole list, since filters such as BCJ
    // stand in it beside the compression method.
    EXPECT_NE(std::find(methods->begin(), methods->end(), c.id), methods->end()) << c.switches;
    const std::vector<std::string> problems = check_payload(bytes, "p.7z", true);
    if (c.refusal == nullptr) {
      // Calling front() is fine here: the message is built only when the expectation fails, and
      // the list then has an entry.
      EXPECT_TRUE(problems.empty()) << c.switches << ": " << problems.front();
    } else {
      ASSERT_FALSE(problems.empty()) << c.switches;
      EXPECT_NE(problems.front().find(c.refusal), std::string::npos) << c.switches << ": " << problems.front();
    }
  }
}

TEST(PayloadCheck, EncryptedItemsAreRefused) {
  if (std::string(ZEP_7ZZ).empty()) GTEST_SKIP() << "7-Zip not installed";
  ScratchDir dir;
  write_text(dir / "secret.txt", "secret\n");
  // The -p switch alone encrypts the content and leaves the names readable. That is why the
  // refusal can still name secret.txt, which the last line of the test relies on.
  const CommandResult made = run_shell("cd " + quote(dir.path()) + " && " + quote(ZEP_7ZZ) +
                                       " a -bso0 -bsp0 -psecret e.7z secret.txt");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::vector<std::string> problems = check_payload(read_bytes(dir / "e.7z"), "p.7z", true);
  ASSERT_FALSE(problems.empty());
  EXPECT_NE(problems[0].find("secret.txt"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace zep::pack::test

namespace zep::pack::test {
namespace {

// The scripts are read together, as setup.exe runs them: mistyped hooks and
// lua_ functions it does not have are warnings with file and line; names in
// comments, strings and table fields, and the product's own lua_ functions,
// are not.
TEST(ScriptNames, MistypedHooksAndUnknownFunctionsAreWarnedWithTheirLines) {
  ScratchDir dir;
  const fs::path product = good_product(dir);
  // This file must give no warning at all. Its names that look wrong stand in a comment, a long
  // string, a quoted string and a table field, and lua_my_own is defined by the product before it
  // is called.
  write_text(product / "scripts/common.lua",
             "-- lua_commented_out() and function install_applicaton()\n"
             "local s = [==[ lua_in_a_string() ]==] .. \"lua_quoted()\"\n"
             "local t = { beforeinstall = function() lua_log('in a field') end }\n"
             "function lua_my_own() end\n"
             "function helper() return lua_my_own() end\n");
  // The numbers expected below are lines of this text: the mistyped hook on 1, the unknown
  // function on 3, and on 5 a hook defined by assignment. The misspelling also takes away the
  // product's only install_application, which gives the fourth warning. That one names the scripts
  // folder, as no single file is to blame.
  write_text(product / "scripts/execute.lua",
             "function install_applicaton()\n"
             "  lua_log_info(\"go\")\n"
             "  lua_no_such_function(\"x\")\n"
             "end\n"
             "after_completed = function() lua_messagebox 'done' end\n");
  const CommandResult run = run_packer("--check " + quote(product));
  EXPECT_EQ(run.exit_code, 0) << run.err;  // warnings do not stop packing
  const std::string execute = "zep-pack: warning: " + (product / "scripts/execute.lua").string();
  const std::vector<std::string> expected = {
      execute + ":1: function install_applicaton is not a hook setup.exe calls; did you mean install_application?",
      execute + ":5: function after_completed is not a hook setup.exe calls; did you mean after_complete?",
      "zep-pack: warning: " + (product / "scripts").string() + ": no script defines install_application",
      execute + ":3: lua_no_such_function is not a function setup.exe provides",
  };
  for (const std::string& text : expected) EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
  std::size_t warnings = 0;
  // Steps on by one character after each hit, so every "warning:" is counted once.
  for (std::size_t at = run.err.find("warning:"); at != std::string::npos; at = run.err.find("warning:", at + 1)) ++warnings;
  // The equal count is what proves that common.lua stayed silent, and that lua_log_info and
  // lua_messagebox are known functions.
  EXPECT_EQ(warnings, expected.size()) << run.err;

  // The uninstaller's scripts are read as its own program.
  write_text(product / "scripts/execute.lua", "function install_application() lua_log('x') end\n");
  // The uninstaller needs all three scripts as well; without them the missing files would be
  // errors and the run would not end with 0.
  write_text(product / "uninstall/scripts/configure.lua", "x = 1\n");
  write_text(product / "uninstall/scripts/common.lua", "y = 2\n");
  write_text(product / "uninstall/scripts/execute.lua", "function install_application()\n  lua_delete_fiel('x')\nend\n");
  const CommandResult uninstall = run_packer("--check " + quote(product));
  EXPECT_EQ(uninstall.exit_code, 0) << uninstall.err;
  EXPECT_NE(uninstall.err.find((product / "uninstall/scripts/execute.lua").string() +
                               ":2: lua_delete_fiel is not a function setup.exe provides; did you mean lua_delete_file?"),
            std::string::npos)
      << uninstall.err;
  // Both programs now define install_application in their own scripts, so neither may be said to
  // lack it.
  EXPECT_EQ(uninstall.err.find("no script defines"), std::string::npos) << uninstall.err;
}

TEST(ScriptNames, HookNamesCloseToAHook) {
  // Pairs a name with the hook it should suggest. A missing, extra or swapped letter, a lost
  // underscore and different case still count as near. Null is expected for a correct hook, which
  // needs no suggestion, and for names further off: before_installing has three letters too many.
  const std::pair<const char*, const char*> cases[] = {
      {"install_applicaton", "install_application"}, {"beforeinstall", "before_install"},
      {"after_completed", "after_complete"},         {"HandleUICheckbox", "handle_ui_checkbox"},
      {"install_inti", "install_init"},              {"before_compleet", "before_complete"},
      {"install_application", nullptr},              {"install_app", nullptr},
      {"before_installing", nullptr},                {"helper", nullptr},
      {"after_complete_page", nullptr}};
  for (const auto& [name, hook] : cases) {
    const std::optional<std::string> found = near_hook(name);
    // "-" stands for no suggestion on both sides, so one comparison covers both kinds of row.
    EXPECT_EQ(found.value_or("-"), hook ? hook : "-") << name;
  }
}

TEST(ScriptNames, EveryDocumentedFunctionIsKnown) {
  const std::set<std::string>& names = registered_functions();
  // The names are held in a set, where a count is 0 or 1, so 1 means that the name is known.
  for (const char* name : {"lua_log", "lua_copy_file", "lua_uncompress", "lua_get_resource"}) {
    EXPECT_EQ(names.count(name), 1u) << name;
  }
}

}  // namespace
}  // namespace zep::pack::test
