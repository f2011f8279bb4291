// The uninstaller the packer builds from uninstall/ and embeds, the prelude
// (payload manifest and script library), elevation and the sign command.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "pack/packer.h"
#include "pack/product/packed_script.h"
#include "pack/product/prelude.h"
#include "pack/pe/scramble_mode.h"
#include "support.h"

namespace zep::pack::test {
namespace {

// Calling apply_scramble on the stored bytes turns them back into plain ones, done on a copy so
// the entry keeps its stored form. The mode has to be the one the resource was stored with: kHead
// for the embedded uninstaller, kAll for scripts. A null entry gives empty bytes, so a missing
// resource fails the comparison that follows instead of being dereferenced here.
Bytes plain(const ResourceEntry* e, ScrambleMode mode) {
  if (e == nullptr) return {};
  Bytes copy = e->data;
  apply_scramble(copy, mode);
  return copy;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Having these scripts is what makes the packer build an uninstaller. A test that leaves this call
// out packs an installer alone, which the last part of RefusedInputStopsPackingWithTheReason
// relies on.
void add_uninstall_scripts(const fs::path& product) {
  write_text(product / "uninstall/scripts/configure.lua", "-- uninstall configure\nu = 1\n");
  write_text(product / "uninstall/scripts/common.lua", "u = u + 1\n");
  write_text(product / "uninstall/scripts/execute.lua", "function install_application() end\n");
}

// Paths are quoted because the arguments travel as one string. Callers append further options to
// the end, so the result has to stay open to that.
std::string pack_args(const fs::path& product, const fs::path& out) {
  return quote(product) + " -o " + quote(out) + " --stub " + quote(fixture_stub_stripped());
}

// The manifest text a program carries (resource type 24).
std::string manifest_of(const Entries& entries) {
  for (const auto& e : entries) {
    // The type is checked for a name first, so the number is compared for numeric types alone. The
    // first match is returned, and a program without a manifest gives an empty string.
    if (!e.type.is_name() && e.type.number == 24) return text_of(e.data);
  }
  return {};
}

// Packs a product once, takes the uninstaller out of the installer and compares the two resource
// by resource, then packs again with a skin under uninstall/ to see that one part change.
TEST(Uninstaller, IsTheSameStubWithItsOwnScriptsAndTheProductsSkinAndIdentity) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  add_uninstall_scripts(product.dir);
  write_text(product.dir / "product.json", "{\"id\": \"Demo\", \"name\": \"Demo\", \"publisher\": \"P\", \"version\": \"2.5\", \"elevation\": \"user\"}");
  const fs::path out = dir / "setup.exe";
  const CommandResult run = run_packer(pack_args(product.dir, out));
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const Entries installer = resources_of(out);
  const ResourceEntry* embedded = find(installer, "UNINSTALLER/#1/2052");
  ASSERT_NE(embedded, nullptr);
  // Carried as a 7z archive of the one file the script library renames, its
  // head scrambled in the installer, smaller than the executable.
  const Bytes archive = plain(embedded, ScrambleMode::kHead);
  // The size is asserted before begin() + 6 is formed, since stepping past the end of a shorter
  // vector is undefined.
  ASSERT_GE(archive.size(), 6u);
  // These six bytes are the signature that opens a 7z archive. Finding them after unscrambling
  // shows that kHead was the right mode.
  EXPECT_EQ(Bytes(archive.begin(), archive.begin() + 6), (Bytes{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}));
  // The stored form must not start with the signature, or the head would not have been scrambled
  // at all.
  EXPECT_NE(embedded->data[0], '7');
  // From here on the test works with the unpacked executable, not the archive: this helper goes
  // from the installer's resources to the program itself, whose first byte is the M of the MZ
  // header.
  const std::optional<Bytes> image = embedded_uninstaller(installer);
  ASSERT_TRUE(image.has_value());
  ASSERT_GE(image->size(), 2u);
  EXPECT_EQ((*image)[0], 'M');
  EXPECT_LT(archive.size(), image->size());
  Result<Entries> inner = list_resources(*image, "uninstaller");
  ASSERT_TRUE(inner.ok()) << inner.error().message;

  // Scripts are scrambled over their whole length, hence kAll. The text must equal
  // uninstall/scripts/configure.lua to the byte, which tells it apart from the product's own
  // configure script.
  EXPECT_EQ(text_of(plain(find(*inner, "SCRIPT/CONFIGURE/2052"), ScrambleMode::kAll)), "-- uninstall configure\nu = 1\n");
  // An uninstaller has no automatic script, no payload and no uninstaller nested inside it.
  EXPECT_EQ(find(*inner, "SCRIPT/AUTO_SCRIPT/2052"), nullptr);
  EXPECT_EQ(find(*inner, "APP/SETUP.PKG/2052"), nullptr);
  EXPECT_EQ(find(*inner, "UNINSTALLER/#1/2052"), nullptr);
  // The product's skin (no uninstall/skin), the installer's prelude (the same
  // manifest), icon, version resource and manifest.
  for (const char* key : {"UI/ZIPRES/2052", "SCRIPT/PRELUDE/2052", "#16/#1/1033", "#24/#1/1033", "#14/#1/1033"}) {
    // Both lookups are asserted before the pointers are used. The data is compared as stored,
    // without unscrambling, because the same content stored the same way gives the same bytes.
    ASSERT_NE(find(*inner, key), nullptr) << key;
    ASSERT_NE(find(installer, key), nullptr) << key;
    EXPECT_EQ(find(*inner, key)->data, find(installer, key)->data) << key;
  }
  EXPECT_NE(manifest_of(*inner).find("level=\"asInvoker\""), std::string::npos) << manifest_of(*inner);

  // --list shows what it carries.
  const CommandResult list = run_packer("--list " + quote(out));
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // The number listed is the size of the stored archive, not of the unpacked program. The newline
  // in the searched text keeps a longer number with the same leading digits from matching.
  EXPECT_NE(list.out.find("UNINSTALLER/#1/2052 " + std::to_string(embedded->data.size()) + "\n"), std::string::npos)
      << list.out;
  // Resources inside the uninstaller are listed under a prefix, so they can't be mistaken for the
  // installer's resource of the same key.
  EXPECT_NE(list.out.find("  uninstaller: SCRIPT/CONFIGURE/2052 "), std::string::npos) << list.out;

  // A skin of its own replaces the product's.
  write_text(product.dir / "uninstall/skin/layout/install_ui.xml", "<Window size=\"300,200\"/>\n");
  // Packing goes to the same path again, so an existing setup.exe is replaced and the resources
  // must be read afresh from it.
  ASSERT_EQ(run_packer(pack_args(product.dir, out)).exit_code, 0);
  const Entries again = resources_of(out);
  Result<Entries> own = list_resources(*embedded_uninstaller(again), "uninstaller");
  ASSERT_TRUE(own.ok());
  // The two skins differ now, although they were equal in the first pack: the new file went into
  // the uninstaller while the installer kept the product's.
  EXPECT_NE(find(*own, "UI/ZIPRES/2052")->data, find(again, "UI/ZIPRES/2052")->data);
}

// --list reads the product back from the packed file: its identity, the
// elevation its manifest asks for, the signatures of both programs and the
// sizes of the payload and the uninstaller.
TEST(List, ShowsTheProductItsElevationSignaturesAndSizes) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  add_uninstall_scripts(product.dir);
  // The publisher holds an ampersand and quotes on purpose. They need escaping in JSON and in XML,
  // and the list must still show them as Acme & "Co".
  write_text(product.dir / "product.json",
             "{\"id\": \"AcmeNotes\", \"name\": \"Acme Notes\", \"version\": \"2.5.1\", \"publisher\": \"Acme & \\\"Co\\\"\", "
             "\"elevation\": \"user\", \"architecture\": \"x64\"}");
  const fs::path out = dir / "setup.exe";
  ASSERT_EQ(run_packer(pack_args(product.dir, out)).exit_code, 0);
  const Entries installer = resources_of(out);
  // Three sizes are taken from the packed file itself: the stored payload, the stored archive of
  // the uninstaller, and the program unpacked from it. The list has to show the last two side by
  // side.
  const std::string payload = std::to_string(find(installer, "APP/SETUP.PKG/2052")->data.size());
  const std::string uninstaller = std::to_string(find(installer, "UNINSTALLER/#1/2052")->data.size());
  const std::string unpacked = std::to_string(embedded_uninstaller(installer)->size());
  const CommandResult list = run_packer("--list " + quote(out));
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // Each entry is searched for as a piece of the output, so the payload line can stop at its
  // opening bracket and leave the rest unchecked. The last entry also fixes the payload as the
  // first resource listed.
  const std::vector<std::string> lines = {
       std::string("name:          Acme Notes\n"), "id:            AcmeNotes\n", "version:       2.5.1\n",
        "publisher:     Acme & \"Co\"\n", "elevation:     user (asInvoker)\n", "architecture:  x64\n",
        "signature:     not signed\n",
        "payload:       " + payload + " bytes (", "uninstaller:   " + uninstaller + " bytes (" + unpacked + " bytes installed), not signed\n",
        "resources:\nAPP/SETUP.PKG/2052 " + payload + "\n"};
  for (const std::string& line : lines) {
    EXPECT_NE(list.out.find(line), std::string::npos) << line << "\n" << list.out;
  }

  // The signed case needs outside tools. GTEST_SKIP leaves the test at this point, so the unsigned
  // checks above have already run on a machine that lacks them.
  const CommandResult tools = run_shell("command -v osslsigncode && command -v openssl");
  if (tools.exit_code != 0) GTEST_SKIP() << "osslsigncode and openssl are needed for the signed case";
  // A self-signed certificate and its key are made in the scratch directory, so nothing has to be
  // kept with the tests. The error stream is joined to the output because the assertion below
  // prints key.out.
  const CommandResult key = run_shell("cd " + quote(dir.path()) +
                                      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem "
                                      "-days 2 -subj /CN=Zep-List-Test 2>&1");
  ASSERT_EQ(key.exit_code, 0) << key.out;
  // The packer fills in {in} and {out} for each program it signs, so one template serves both the
  // uninstaller and the installer.
  const std::string sign = "osslsigncode sign -certs " + quote(dir / "cert.pem") + " -key " + quote(dir / "key.pem") +
                           " -in {in} -out {out} >/dev/null";
  const fs::path signed_out = dir / "signed.exe";
  const CommandResult packed = run_packer(pack_args(product.dir, signed_out) + " --sign-command " + quote(sign));
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  const CommandResult signed_list = run_packer("--list " + quote(signed_out));
  ASSERT_EQ(signed_list.exit_code, 0) << signed_list.err;
  // Two separate texts are needed: this one belongs to the installer's signature line, the next to
  // the uninstaller's line, where the signature follows the unpacked size.
  EXPECT_NE(signed_list.out.find("signature:     signed (certificate table of "), std::string::npos) << signed_list.out;
  EXPECT_NE(signed_list.out.find(" bytes installed), signed (certificate table of "), std::string::npos) << signed_list.out;
}

TEST(Uninstaller, RefusedInputStopsPackingWithTheReason) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing. It
    // changes the product directory, while extra_args changes the command line, so a case can go
    // wrong in either place.
    void (*spoil)(const fs::path& product);
    std::string extra_args;
    const char* message;
  };
  // The signer cases name both {in} and {out} so that they pass the template check and reach the
  // signing step. In "exit 3; {in} {out}" the shell leaves before the names matter, and "true {in}
  // {out}" succeeds without writing a file.
  const Case cases[] = {
      {"payload", [](const fs::path& p) { write_text(p / "uninstall/payload/x.txt", "x"); }, "",
       "an uninstaller carries no payload"},
      {"elevation", [](const fs::path& p) { write_text(p / "product.json", "{\"elevation\": \"root\"}"); }, "",
       "\"elevation\" must be \"admin\""},
      {"template without {out}", [](const fs::path&) {}, " --sign-command 'cp {in} signed.exe'",
       "the command must name {in} (the program to sign) and {out}"},
      {"failing signer", [](const fs::path&) {}, " --sign-command 'echo no key here >&2; exit 3; {in} {out}'",
       "--sign-command failed on the uninstaller (exit status 3)"},
      {"signer writing nothing", [](const fs::path&) {}, " --sign-command 'true {in} {out}'",
       "--sign-command wrote nothing to {out} for the uninstaller"},
  };
  for (const Case& c : cases) {
    // A new directory for every case keeps the entry count at the end of the loop meaningful.
    ScratchDir dir;
    const Product product = make_product(dir / "product");
    add_uninstall_scripts(product.dir);
    c.spoil(product.dir);
    const fs::path out = dir / "setup.exe";
    const CommandResult run = run_packer(pack_args(product.dir, out) + c.extra_args);
    EXPECT_EQ(run.exit_code, 2) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    EXPECT_FALSE(fs::exists(out)) << c.what;
    // The product directory must be the one entry left. A count of 2 would mean that a partial
    // installer or a temporary file stayed behind after the refusal.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.what;
  }
  // The signer's own words are shown.
  ScratchDir dir;
  // No uninstall scripts are added here, so the installer is the first program to be signed, and
  // the message names it instead of the uninstaller.
  const Product product = make_product(dir / "product");
  const CommandResult run =
      run_packer(pack_args(product.dir, dir / "setup.exe") + " --sign-command 'echo no key here >&2; exit 3; {in} {out}'");
  EXPECT_NE(run.err.find("zep-pack: sign command: no key here"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("failed on the installer"), std::string::npos) << run.err;
  // A check writes no program, so combining it with a sign command is refused with the same exit
  // code as bad input.
  EXPECT_EQ(run_packer("--check " + quote(product.dir) + " --sign-command 'x {in} {out}'").exit_code, 2);
}

TEST(Elevation, ProductJsonSetsTheRequestedLevelBothWays) {
  // The fixture stub asks for asInvoker; the demo's stub for requireAdministrator.
  for (const auto& [elevation, level] : {std::pair<std::string, std::string>{"admin", "requireAdministrator"},
                                         std::pair<std::string, std::string>{"user", "asInvoker"}}) {
    // Running both values matters because the stub already has one of them: "admin" shows that the
    // level is rewritten, "user" that asking for the stub's own level leaves it correct.
    ScratchDir dir;
    const Product product = make_product(dir / "product");
    write_text(product.dir / "product.json", "{\"id\": \"P\", \"name\": \"P\", \"publisher\": \"P\", \"version\": \"1\", "
                                             "\"elevation\": \"" + elevation + "\"}");
    ASSERT_EQ(run_packer(pack_args(product.dir, dir / "setup.exe")).exit_code, 0);
    const std::string manifest = manifest_of(resources_of(dir / "setup.exe"));
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"" + level + "\""), std::string::npos) << manifest;
  }
}

// Lets unique_ptr close the Lua state on all paths out of a test, including an early return from a
// failed assertion.
struct LuaCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};

// Runs `chunk` then `check` (which returns a string: "" when all is well) in a fresh host Lua.
std::string run_lua(const std::string& chunk, const std::string& check) {
  std::unique_ptr<lua_State, LuaCloser> L(luaL_newstate());
  luaL_openlibs(L.get());
  // Both pieces run in one state, so globals and preloaded modules set up by the chunk are there
  // for the check. The chunk's own result stays lower on the stack and the check's ends up at -1.
  for (const std::string* code : {&chunk, &check}) {
    // A failed load skips the call. Whichever of the two fails leaves its message on top of the
    // stack, so one line can report both.
    if (luaL_loadbuffer(L.get(), code->data(), code->size(), "=test") != LUA_OK || lua_pcall(L.get(), 0, 1, 0) != LUA_OK) {
      return std::string("error: ") + lua_tostring(L.get(), -1);
    }
  }
  // lua_tostring gives null for anything but a string or a number. The text belongs to the Lua
  // state, so it is copied into the returned string before L closes the state.
  const char* result = lua_tostring(L.get(), -1);
  return result ? result : "(not a string)";
}

TEST(Prelude, DefinesThePayloadManifestAndTheLibrary) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  const fs::path out = dir / "setup.exe";
  ASSERT_EQ(run_packer(pack_args(product.dir, out)).exit_code, 0);
  const std::string prelude = text_of(plain(find(resources_of(out), "SCRIPT/PRELUDE/2052"), ScrambleMode::kAll));
  ASSERT_FALSE(prelude.empty());
  // Flattens the manifest and two library calls into one line for a single comparison.
  // uninstall_key returns several values, which the table constructor collects. Being a raw
  // string, it passes the doubled backslashes on to Lua as escapes.
  const std::string check = R"(
    local m = global_payload_manifest
    local got = {}
    for _, f in ipairs(m.files) do got[#got + 1] = f.path .. "=" .. f.size end
    local folders = table.concat(m.folders, ";")
    local zep = require("zep")
    return table.concat(got, ";") .. "|" .. folders .. "|" .. m.bytes .. "|" .. zep.join("C:\\a\\", "b") .. "|" ..
           table.concat({zep.uninstall_key("Demo", true)}, " "))";
  // The literal is split after \xA9 because the following "e" is a hex digit and would be read as
  // part of the escape. The total is 20000 + 8 + 0 + 9000 = 29008. The folders include logs\empty,
  // which holds no file, and its parent.
  const std::string expected = std::string("bin\\app.exe=20000;") + "donn\xC3\xA9" "es\\\xE7\x89\x88\xE6\x9C\xAC\xE8\xAF\xB4\xE6\x98\x8E.txt=8;" +
                               "empty.dat=0;readme.txt=9000|bin;donn\xC3\xA9" "es;logs;logs\\empty|29008|C:\\a\\b|" +
                               "HKEY_CURRENT_USER SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo";
  EXPECT_EQ(run_lua(prelude, check), expected);

  // Without a payload the manifest is empty, and the library is there all the same.
  fs::remove_all(product.dir / "payload");
  ASSERT_EQ(run_packer(pack_args(product.dir, out)).exit_code, 0);
  const std::string bare = text_of(plain(find(resources_of(out), "SCRIPT/PRELUDE/2052"), ScrambleMode::kAll));
  EXPECT_EQ(run_lua(bare, "return #global_payload_manifest.files .. ' ' .. type(require('zep').remove_payload)"),
            "0 function");
}

// A stub that carries the library (SCRIPTLIB/ZEP, as the build's stub does)
// keeps it, and the prelude of the installer and of its uninstaller leaves
// it out; omitted, the prelude carries the packer's copy again.
TEST(Prelude, LeavesTheLibraryToAStubThatCarriesIt) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  add_uninstall_scripts(product.dir);
  // The content is no real library. The packer must carry it through unread, which the byte
  // comparison further down confirms.
  write_text(dir / "library.bin", "ZEPLIB 1\n0\n\nnot decoded by the packer");
  const fs::path stub = dir / "stub.exe";
  // The packer makes the stub itself: an ordinary pack with one resource added is then used as the
  // stub of the next. "@none" stores the library unscrambled, so later it can be compared without
  // calling plain().
  ASSERT_EQ(run_packer(quote(product.dir) + " -o " + quote(stub) + " --stub " + quote(fixture_stub_stripped()) +
                       " --resource SCRIPTLIB/ZEP=" + quote(dir / "library.bin") + "@none")
                .exit_code,
            0);
  // Such a stub reads packed scripts: the prelude goes in packed, a script
  // too short to gain stays as it is.
  const auto prelude_of = [&](const Entries& e) { return script_text(plain(find(e, "SCRIPT/PRELUDE/2052"), ScrambleMode::kAll)); };
  const fs::path out = dir / "setup.exe";
  const CommandResult run = run_packer(quote(product.dir) + " -o " + quote(out) + " --stub " + quote(stub));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Entries installer = resources_of(out);
  const std::optional<Bytes> image = embedded_uninstaller(installer);
  ASSERT_TRUE(image.has_value());
  Result<Entries> uninstaller = list_resources(*image, "uninstaller");
  ASSERT_TRUE(uninstaller.ok());
  // The cast gives both elements the type const Entries*. Without it the list would mix const and
  // non-const pointers and its type could not be deduced.
  for (const Entries* e : {&installer, static_cast<const Entries*>(&*uninstaller)}) {
    const ResourceEntry* library = find(*e, "SCRIPTLIB/ZEP/2052");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(text_of(library->data), "ZEPLIB 1\n0\n\nnot decoded by the packer");
    const std::string prelude = prelude_of(*e);
    EXPECT_NE(prelude.find("global_payload_manifest = {"), std::string::npos);
    // package.preload is how the prelude registers the library, so its absence shows that the copy
    // was left out. The size limit below guards the same thing in another way.
    EXPECT_EQ(prelude.find("package.preload"), std::string::npos) << prelude.substr(0, 2000);
    EXPECT_LT(prelude.size(), 2000u);
  }
  EXPECT_TRUE(is_packed_script(plain(find(installer, "SCRIPT/PRELUDE/2052"), ScrambleMode::kAll)));
  // Scripts are packed one by one: in the same installer the prelude is packed, while this short
  // one must equal the product's file to the byte.
  const Bytes configure = plain(find(installer, "SCRIPT/CONFIGURE/2052"), ScrambleMode::kAll);
  EXPECT_FALSE(is_packed_script(configure));
  EXPECT_EQ(configure, product.configure);
  // --list reads the packed prelude like a plain one.
  const CommandResult list = run_packer("--list " + quote(out));
  EXPECT_NE(list.out.find("bytes installed)"), std::string::npos) << list.out;
  // The prelude alone then defines no library: the stub's must.
  EXPECT_EQ(run_lua(prelude_of(installer), "return tostring(package.preload.zep)"), "nil");

  // Dropping the stub's library must bring the packer's copy back into the prelude, or
  // require('zep') would find nothing in the finished installer.
  ASSERT_EQ(run_packer(quote(product.dir) + " -o " + quote(out) + " --stub " + quote(stub) + " --omit SCRIPTLIB/ZEP").exit_code, 0);
  const Entries omitted = resources_of(out);
  EXPECT_EQ(find(omitted, "SCRIPTLIB/ZEP/2052"), nullptr);
  EXPECT_EQ(run_lua(prelude_of(omitted), "return type(require('zep').join)"), "function");
}

// Packed scripts read back as every byte, and only what gains is packed.
TEST(Prelude, PackedScriptsReadBackAndAreSmaller) {
  std::string manifest;
  for (int i = 0; i < 500; ++i) manifest += "    {path = \"bin\\\\module_" + std::to_string(i) + ".dll\", size = " + std::to_string(i * 977) + "},\n";
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The two inputs stress different things: long repetitive text, and all byte values including
  // zero. The 256 bytes are repeated four times because a single run has no repetition to gain
  // from.
  for (const std::string& text : {manifest, all + all + all + all}) {
    const Bytes bytes(text.begin(), text.end());
    const std::optional<Bytes> packed = pack_script(bytes);
    ASSERT_TRUE(packed.has_value());
    EXPECT_LT(packed->size(), bytes.size());
    EXPECT_TRUE(is_packed_script(*packed));
    // Comparing the optional with the bytes also covers failure, since an empty optional never
    // equals a value.
    EXPECT_EQ(unpack_script(*packed), bytes);
    EXPECT_EQ(script_text(*packed), text);
    // Cut short or with another recorded size, it does not read back.
    EXPECT_FALSE(unpack_script(Bytes(packed->begin(), packed->end() - 3)).has_value());
    Bytes resized = *packed;
    // Flipping one bit in the recorded size leaves the packed data intact, so the refusal must
    // come from the size not matching what was unpacked.
    resized[4] ^= 1;
    EXPECT_FALSE(unpack_script(resized).has_value());
  }
  // Text shaped like a large payload manifest has to shrink to less than a fifth, well beyond the
  // mere gain asked for in the loop.
  EXPECT_LT(pack_script(Bytes(manifest.begin(), manifest.end()))->size() * 5, manifest.size());
  // Five bytes are too short to gain, so pack_script returns nothing and the caller keeps the
  // script as it is. script_text must accept that plain form too.
  EXPECT_FALSE(pack_script(Bytes{'x', ' ', '=', ' ', '1'}).has_value());
  EXPECT_EQ(script_text(Bytes{'x', ' ', '=', ' ', '1'}), "x = 1");
}

TEST(Prelude, QuotedTextReadsBackAsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The tail holds sequences that are easy to quote wrongly. A backslash followed by 0019 would be
  // read by Lua as the escape \001 and a 9 if the backslash were left single, and CR LF must not
  // be folded into one line end.
  all += "\\0019\"\n\r\n";
  const std::string quoted = lua_quote(all);
  // No raw line break may remain, so a quoted value always fits on one line of the prelude.
  EXPECT_EQ(quoted.find('\n'), std::string::npos);
  std::unique_ptr<lua_State, LuaCloser> L(luaL_newstate());
  const std::string code = "return " + quoted;
  ASSERT_EQ(luaL_loadbuffer(L.get(), code.data(), code.size(), "=q"), LUA_OK) << lua_tostring(L.get(), -1);
  ASSERT_EQ(lua_pcall(L.get(), 0, 1, 0), LUA_OK);
  std::size_t n = 0;
  // The length is fetched along with the pointer because the text contains a zero byte, at which a
  // plain C string would end.
  const char* back = lua_tolstring(L.get(), -1, &n);
  EXPECT_EQ(std::string(back, n), all);
}

}  // namespace
}  // namespace zep::pack::test
