// zep-pack --init: a new product folder that passes the checks and packs.
#include <gtest/gtest.h>

#include <algorithm>

#include "pack/packer.h"
#include "pack/product/prelude.h"
#include "pack/product/product_init.h"
#include "support.h"

namespace zep::pack::test {
namespace {

TEST(Init, WritesAProductThatPassesTheChecksAndPacksWithItsUninstaller) {
  ScratchDir dir;
  const fs::path product = dir / "Acme Tool";
  const CommandResult init = run_packer("--init " + quote(product));
  ASSERT_EQ(init.exit_code, 0) << init.err;
  std::vector<std::string> expected = {
      ".luarc.json", ".zep/", ".zep/zep-api.lua", "payload/", "payload/readme.txt", "product.json",
      "scripts/", "scripts/auto_script.lua", "scripts/common.lua", "scripts/configure.lua", "scripts/execute.lua",
      "skin/", "skin/lang/",
      "skin/lang/ar.xml", "skin/lang/de.xml", "skin/lang/en.xml", "skin/lang/es.xml", "skin/lang/fr.xml", "skin/lang/he.xml", "skin/lang/it.xml", "skin/lang/ja.xml", "skin/lang/ko.xml", "skin/lang/nl.xml", "skin/lang/pl.xml", "skin/lang/pt-BR.xml", "skin/lang/ru.xml", "skin/lang/tr.xml", "skin/lang/uk.xml", "skin/lang/zh-CN.xml", "skin/lang/zh-TW.xml",
      "skin/layout/", "skin/layout/install_ui.xml", "uninstall/", "uninstall/scripts/",
      "uninstall/scripts/auto_script.lua", "uninstall/scripts/common.lua", "uninstall/scripts/configure.lua",
      "uninstall/scripts/execute.lua", "uninstall/skin/", "uninstall/skin/lang/",
      "uninstall/skin/lang/ar.xml", "uninstall/skin/lang/de.xml", "uninstall/skin/lang/en.xml", "uninstall/skin/lang/es.xml", "uninstall/skin/lang/fr.xml", "uninstall/skin/lang/he.xml", "uninstall/skin/lang/it.xml", "uninstall/skin/lang/ja.xml", "uninstall/skin/lang/ko.xml", "uninstall/skin/lang/nl.xml", "uninstall/skin/lang/pl.xml", "uninstall/skin/lang/pt-BR.xml", "uninstall/skin/lang/ru.xml", "uninstall/skin/lang/tr.xml", "uninstall/skin/lang/uk.xml", "uninstall/skin/lang/zh-CN.xml", "uninstall/skin/lang/zh-TW.xml",
      "uninstall/skin/layout/", "uninstall/skin/layout/install_ui.xml"};
  // The script library's files, for the editor.
  for (const auto& [path, text] : library_files()) {
    expected.push_back(".zep/" + path);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) expected.push_back(".zep/" + path.substr(0, slash + 1));
  }
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  EXPECT_EQ(tree_listing(product), expected);
  const Bytes configure = read_bytes(product / "scripts/configure.lua");
  const std::string text(configure.begin(), configure.end());
  const Bytes identity = read_bytes(product / "product.json");
  EXPECT_NE(std::string(identity.begin(), identity.end()).find("\"name\": \"Acme Tool\""), std::string::npos);
  EXPECT_NE(text.find("global_install_basepath = \"\\\\\" .. product.name"), std::string::npos) << text;
  EXPECT_EQ(text.find('@'), std::string::npos) << "a placeholder is left: " << text;

  const CommandResult check = run_packer("--check " + quote(product));
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.err.find("warning"), std::string::npos) << check.err;
  ASSERT_EQ(run_packer(quote(product) + " -o " + quote(dir / "setup.exe") + " --stub " + quote(fixture_stub_stripped()))
                .exit_code,
            0);
  Result<std::vector<ResourceEntry>> packed = list_resources(dir / "setup.exe");
  ASSERT_TRUE(packed.ok());
  EXPECT_TRUE(embedded_uninstaller(*packed).has_value());

  // Two products get two guard names.
  ASSERT_EQ(run_packer("--init " + quote(dir / "other")).exit_code, 0);
  const Bytes other = read_bytes(dir / "other/scripts/configure.lua");
  EXPECT_NE(std::string(other.begin(), other.end()).substr(text.find("global_install_guid")),
            text.substr(text.find("global_install_guid")));
}

TEST(Init, RefusesAFolderThatIsNotEmpty) {
  ScratchDir dir;
  write_text(dir / "taken/notes.txt", "mine");
  const CommandResult run = run_packer("--init " + quote(dir / "taken"));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("exists and is not empty"), std::string::npos) << run.err;
  // The user's file is still the only entry, so the refusal came before anything was written.
  EXPECT_EQ(tree_listing(dir / "taken"), std::vector<std::string>{"notes.txt"});
  write_text(dir / "file", "x");
  // A plain file at the path is refused as well.
  EXPECT_EQ(run_packer("--init " + quote(dir / "file")).exit_code, 2);
  fs::create_directories(dir / "empty");
  EXPECT_EQ(run_packer("--init " + quote(dir / "empty")).exit_code, 0);
}

TEST(Init, NamesComeFromTheFolder) {
  const std::pair<const char*, const char*> cases[] = {
      {"/x/My App", "My App"}, {"/x/a\"b\\c'd", "abcd"}, {"/x/...", "My Product"}, {"/x/v1.2.", "v1.2"}};
  // Quotes and backslashes are dropped, so a"b\c'd becomes abcd. Trailing dots go while inner ones
  // stay: v1.2. gives v1.2, and a name of dots alone falls back to My Product.
  for (const auto& [dir, name] : cases) EXPECT_EQ(product_name_for(fs::u8path(dir)), name) << dir;
  // The id also loses its spaces, and it has its own fallback when nothing usable is left.
  EXPECT_EQ(product_id_for("My App 2"), "MyApp2");
  EXPECT_EQ(product_id_for("..."), "MyProduct");
}

// --name, --publisher and --id fill every place from one command line, each
// written as its file's language writes a string; the hint quotes the folder.
TEST(Init, TheIdentityGivenFillsEveryFile) {
  ScratchDir dir;
  const fs::path product = dir / "acme-notes";
  const CommandResult init = run_packer("--init " + quote(product) + " --name \"Acme Notes\" --publisher " +
                                        quote("Smith & \"Sons\" <Ltd>") + " --id Acme.Notes-2");
  ASSERT_EQ(init.exit_code, 0) << init.err;
  EXPECT_NE(init.out.find("pack it with: zep-pack \"" + product.string() + "\" -o setup.exe"), std::string::npos) << init.out;
  const auto text = [&](const char* rel) {
    const Bytes b = read_bytes(product / rel);
    return std::string(b.begin(), b.end());
  };
  const std::string json = text("product.json"), lua = text("scripts/configure.lua"),
                    xml = text("skin/layout/install_ui.xml"), uninstall = text("uninstall/skin/layout/install_ui.xml");
  EXPECT_NE(json.find("\"id\": \"Acme.Notes-2\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"name\": \"Acme Notes\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"publisher\": \"Smith & \\\"Sons\\\" <Ltd>\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"version\": \"1.0.0\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"switches\": \"standard\""), std::string::npos) << json;
  EXPECT_NE(lua.find("global_install_guid = \"Acme.Notes-2{"), std::string::npos) << lua;
  // The skins' texts come from their string files, where {product} is the
  // name product.json gives the window at run time.
  EXPECT_NE(xml.find("text=\"%[welcome_title]\""), std::string::npos) << xml;
  EXPECT_NE(uninstall.find("text=\"%[remove_title]\""), std::string::npos) << uninstall;
  EXPECT_NE(text("skin/lang/en.xml").find("value=\"Welcome to {product}\""), std::string::npos);
  EXPECT_NE(text("uninstall/skin/lang/de.xml").find("value=\"{product} entfernen\""), std::string::npos);
  for (const std::string* t : {&json, &lua, &xml, &uninstall}) {
    EXPECT_EQ(t->find("acme-notes"), std::string::npos) << "the folder's name is left in: " << *t;
    EXPECT_EQ(t->find('@'), std::string::npos) << "a placeholder is left: " << *t;
  }
  const CommandResult check = run_packer("--check " + quote(product));
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(check.err.find("warning"), std::string::npos) << check.err;

  // A name with a markup character keeps the skin well-formed (the window
  // takes it from product.json).
  ASSERT_EQ(run_packer("--init " + quote(dir / "amp") + " --name " + quote("R&D Tools")).exit_code, 0);
  const Bytes amp = read_bytes(dir / "amp/product.json");
  EXPECT_NE(std::string(amp.begin(), amp.end()).find("\"name\": \"R&D Tools\""), std::string::npos);
  const CommandResult amp_check = run_packer("--check " + quote(dir / "amp"));
  EXPECT_EQ(amp_check.exit_code, 0) << amp_check.err;
  EXPECT_EQ(amp_check.err.find("warning"), std::string::npos) << amp_check.err;
}

TEST(Init, RefusesAnIdentityItCannotUse) {
  ScratchDir dir;
  const char* const cases[][2] = {
      {"--name \"\"", "--name is empty"},
      {"--name \"Acme: Notes\"", "default install folder"},
      {"--name \"Notes.\"", "default install folder"},
      {"--publisher \"\"", "--publisher is empty"},
      {"--id \"Acme Notes\"", "letters, digits and . _ - { } only"},
      {"--id \"\"", "letters, digits and . _ - { } only"},
  };
  for (const auto& [option, fault] : cases) {
    const CommandResult run = run_packer("--init " + quote(dir / "p") + " " + option);
    EXPECT_EQ(run.exit_code, 2) << option;
    EXPECT_NE(run.err.find(fault), std::string::npos) << option << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir / "p")) << option;
  }
  const CommandResult misplaced = run_packer("--check " + quote(dir / "p") + " --name X");
  EXPECT_EQ(misplaced.exit_code, 2);
  EXPECT_NE(misplaced.err.find("--name goes with --init DIR"), std::string::npos) << misplaced.err;
}

}  // namespace
}  // namespace zep::pack::test
