// The winget manifests zep-pack writes beside an installer: the identifier,
// what each manifest says, the text quoting, the digest, and the packer's
// refusals.
#include <gtest/gtest.h>

#include <string>

#include "pack/command_line.h"
#include "pack/manifests/sha256.h"
#include "pack/manifests/winget_manifest.h"
#include "support.h"

namespace zep::pack::test {
namespace {

// A product that passes all the checks, so a test can change one field and know the result comes
// from that change. Fields left alone show the defaults: machine scope, x86 and en-US in the
// manifests.
WingetProduct demo_product() {
  WingetProduct p;
  p.id = "ZepDemo";
  p.name = "Zep Demo";
  p.publisher = "The Zep Demo Makers";
  p.version = "1.0.0";
  p.standard_switches = true;
  return p;
}

// The digest is 64 characters, the length of a SHA-256 in hex. The tool version is one that can be
// recognised in the "Written by zep-pack 9.9" line of each manifest.
WingetOptions demo_options() {
  WingetOptions o;
  o.installer_url = "https://example.com/zep/setup.exe";
  o.installer_sha256 = std::string(64, 'A');
  o.tool_version = "9.9";
  return o;
}


bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // Lengths are chosen around the 64-byte block. The empty text is padding alone, and 1000000
  // bytes are exactly 15625 blocks, so the padding there needs a block of its own.
  const Case cases[] = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the length spills a block
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
  };
  for (const auto& c : cases) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(c.input.data());
    EXPECT_EQ(sha256_hex(data, c.input.size()), c.digest) << c.input.size() << " bytes";
    // Pieces of odd sizes that straddle the 64-byte blocks.
    Sha256 sha;
    // The step runs 1, 4, 13, 40, 24, 73 and so on, never 0 and at most 97. The first four pieces
    // fill 58 bytes and the fifth crosses the block border at 64, while 73 is longer than a block.
    // For the 56-byte text the fourth piece is cut from 40 to 38.
    std::size_t at = 0, step = 1;
    while (at < c.input.size()) {
      const std::size_t n = std::min(step, c.input.size() - at);
      sha.update(data + at, n);
      at += n;
      step = step * 3 % 97 + 1;
    }
    const auto digest = sha.finish();
    // Holds 64 digits and the closing zero. Every snprintf writes two digits and a zero, which the
    // next pair overwrites, and the last zero lands at index 64.
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    EXPECT_EQ(std::string(hex), c.digest) << c.input.size() << " bytes in pieces";
  }
  ScratchDir dir;
  // The same million letters as in the fourth case, so that case's digest can be used for the file
  // as well.
  write_text(dir / "file.bin", std::string(1000000, 'a'));
  Result<std::string> of_file = sha256_of_file(dir / "file.bin");
  ASSERT_TRUE(of_file.ok()) << of_file.error().message;
  EXPECT_EQ(*of_file, cases[3].digest);
  // A file that can't be read must give an error, not the digest of empty input, which would look
  // like a valid one.
  EXPECT_FALSE(sha256_of_file(dir / "missing.bin").ok());
}

// Without a given winget_id the identifier is built from the publisher and the id. A given one
// replaces both, but is held to the same rules.
TEST(WingetIdentifier, MadeFromPublisherAndIdOrGiven) {
  struct Case {
    const char* publisher;
    const char* id;
    std::optional<std::string> winget_id;
    const char* expected;  // empty: refused
  };
  // Blanks and punctuation are dropped from the publisher and its words joined with capitals:
  // "acme, inc." becomes AcmeInc. A long publisher is cut to 32 characters, while an id that is
  // too long is refused, not cut. A given identifier needs at least two parts, and nine are too
  // many.
  const Case cases[] = {
      {"The Zep Demo Makers", "ZepDemo", std::nullopt, "TheZepDemoMakers.ZepDemo"},
      {"acme, inc.", "Notes", std::nullopt, "AcmeInc.Notes"},
      {"Société Générale", "Banque", std::nullopt, "SociétéGénérale.Banque"},
      {"Acme", "Notes.Pro", std::nullopt, "Acme.Notes.Pro"},  // the id's dots make parts
      {"A Publisher Whose Name Runs On And On Forever", "X", std::nullopt, "APublisherWhoseNameRunsOnAndOnFo.X"},
      {"Acme", "{8A3C5E60-1B2D-4C3E-9F40-5A6B7C8D9E0F}", std::nullopt, ""},  // 38 characters: too long a part
      {"Acme", "a..b", std::nullopt, ""},
      {"!!!", "Notes", std::nullopt, ""},
      {"Acme", "{8A3C5E60-1B2D-4C3E-9F40-5A6B7C8D9E0F}", std::string("Acme.Notes"), "Acme.Notes"},
      {"Acme", "Notes", std::string("AcmeNotes"), ""},       // one part
      {"Acme", "Notes", std::string("Acme.My Notes"), ""},   // a blank
      {"Acme", "Notes", std::string("Acme.Notes:2"), ""},
      {"Acme", "Notes", std::string("A.B.C.D.E.F.G.H.I"), ""},  // nine parts
  };
  for (const auto& c : cases) {
    WingetProduct p = demo_product();
    p.publisher = c.publisher;
    p.id = c.id;
    p.winget_id = c.winget_id;
    Result<std::string> id = winget_identifier(p);
    if (std::string(c.expected).empty()) {
      // *id is read for the failure message alone, which gtest builds when the assertion fails,
      // and then the result does hold a value.
      ASSERT_FALSE(id.ok()) << c.publisher << " / " << c.id << " gave " << *id;
      // Whatever the reason, the message must name winget_id, the field with which the user can
      // set an identifier directly.
      EXPECT_TRUE(has(id.error().message, "winget_id")) << id.error().message;
      EXPECT_EQ(id.error().kind, ErrorKind::kBadInput);
    } else {
      ASSERT_TRUE(id.ok()) << c.publisher << " / " << c.id << ": " << id.error().message;
      EXPECT_EQ(*id, c.expected);
    }
  }
}

TEST(WingetManifests, SayWhatSetupDoesForAMachineAndAUserProduct) {
  Result<std::vector<WingetFile>> files = make_winget_manifests(demo_product(), demo_options());
  ASSERT_TRUE(files.ok()) << files.error().message;
  ASSERT_EQ(files->size(), 3u);
  // The order is fixed as version, installer, locale, and the references below pick the texts by
  // index.
  EXPECT_EQ((*files)[0].name, "TheZepDemoMakers.ZepDemo.yaml");
  EXPECT_EQ((*files)[1].name, "TheZepDemoMakers.ZepDemo.installer.yaml");
  EXPECT_EQ((*files)[2].name, "TheZepDemoMakers.ZepDemo.locale.en-US.yaml");
  const std::string& version = (*files)[0].text;
  const std::string& installer = (*files)[1].text;
  const std::string& locale = (*files)[2].text;
  for (const auto& f : *files) {
    EXPECT_TRUE(has(f.text, "PackageIdentifier: \"TheZepDemoMakers.ZepDemo\"\n")) << f.name;
    EXPECT_TRUE(has(f.text, "PackageVersion: \"1.0.0\"\n")) << f.name;
    EXPECT_TRUE(has(f.text, "ManifestVersion: 1.10.0\n")) << f.name;
    EXPECT_TRUE(has(f.text, "# Written by zep-pack 9.9\n")) << f.name;
  }
  EXPECT_TRUE(has(version, "DefaultLocale: \"en-US\"\nManifestType: version\n")) << version;
  // Many parts span several lines, so they check the order and indentation of neighbouring keys as
  // well as their values. The last one stops where the digest begins.
  for (const char* part : {
           "InstallerType: exe\nScope: machine\n",
           "InstallModes:\n  - interactive\n  - silent\n  - silentWithProgress\n",
           "  Silent: \"/S\"\n  SilentWithProgress: \"/SILENT\"\n"
           "  InstallLocation: \"/DIR=\\\"<INSTALLPATH>\\\"\"\n  Log: \"/LOG=\\\"<LOGPATH>\\\"\"\n",
           "  - InstallerReturnCode: 1602\n    ReturnResponse: cancelledByUser\n",
           "  - InstallerReturnCode: 1603\n    ReturnResponse: contactSupport\n",
           "  - InstallerReturnCode: 1618\n    ReturnResponse: installInProgress\n",
           "  - InstallerReturnCode: 1638\n    ReturnResponse: downgrade\n",
           "  - InstallerReturnCode: 3010\n    ReturnResponse: rebootRequiredToFinish\n",
           "  - InstallerReturnCode: 1\n    ReturnResponse: contactSupport\n",
           "UpgradeBehavior: install\nElevationRequirement: elevatesSelf\nProductCode: \"ZepDemo\"\n",
           "AppsAndFeaturesEntries:\n  - DisplayName: \"Zep Demo\"\n    Publisher: \"The Zep Demo Makers\"\n"
           "    DisplayVersion: \"1.0.0\"\n    ProductCode: \"ZepDemo\"\n",
           "Installers:\n  - Architecture: x86\n    InstallerUrl: \"https://example.com/zep/setup.exe\"\n"
           "    InstallerSha256: \"" }) {
    EXPECT_TRUE(has(installer, part)) << part << "\nin:\n" << installer;
  }
  // The colon matters: "UpgradeBehavior:" is expected in the text and does not contain "Upgrade:".
  EXPECT_FALSE(has(installer, "Upgrade:")) << installer;
  // Code 0 is success, so it must not appear among the codes that are mapped to a failure.
  EXPECT_FALSE(has(installer, "InstallerReturnCode: 0\n")) << installer;
  // Neither a license nor a description is set in the demo data, so these lines show what takes
  // their place: "Proprietary", and the product's name as the short description.
  for (const char* part : {"PackageLocale: \"en-US\"\n", "Publisher: \"The Zep Demo Makers\"\n",
                           "PackageName: \"Zep Demo\"\n", "License: \"Proprietary\"\n",
                           "ShortDescription: \"Zep Demo\"\nManifestType: defaultLocale\n"}) {
    EXPECT_TRUE(has(locale, part)) << part << "\nin:\n" << locale;
  }

  // The second product sets the fields the first one left out, so the defaults seen above must
  // give way: per_user changes both the scope and the elevation requirement.
  WingetProduct user = demo_product();
  user.per_user = true;
  user.architecture = "x64";
  user.language = "fr";
  user.description = "Une démo";
  user.copyright = "(c) 2027 Zep";
  Result<std::vector<WingetFile>> user_files = make_winget_manifests(user, demo_options());
  ASSERT_TRUE(user_files.ok()) << user_files.error().message;
  // The language ends up in two places, the name of the locale file and the default locale of the
  // version manifest, and they have to agree.
  EXPECT_EQ((*user_files)[2].name, "TheZepDemoMakers.ZepDemo.locale.fr.yaml");
  const std::string& user_installer = (*user_files)[1].text;
  EXPECT_TRUE(has(user_installer, "Scope: user\n")) << user_installer;
  EXPECT_TRUE(has(user_installer, "ElevationRequirement: elevationProhibited\n")) << user_installer;
  EXPECT_TRUE(has(user_installer, "  - Architecture: x64\n")) << user_installer;
  EXPECT_TRUE(has((*user_files)[0].text, "DefaultLocale: \"fr\"\n"));
  EXPECT_TRUE(has((*user_files)[2].text, "Copyright: \"(c) 2027 Zep\"\nShortDescription: \"Une démo\"\n"))
      << (*user_files)[2].text;
}

TEST(WingetManifests, TextIsQuotedSoItReadsBackAsWritten) {
  WingetProduct p = demo_product();
  // Puts quotes, a colon, backslashes, a hash, a tab and a control byte into one name. C2 85 and
  // E2 80 A8 are the UTF-8 forms of U+0085 and U+2028, which YAML readers may take for line
  // breaks, so they are expected as escapes.
  p.name = "Zep \"Pro\": C:\\Tools # 1\t\x01 \xC2\x85 \xE2\x80\xA8 end";
  p.winget_id = "Zep.Pro";
  Result<std::vector<WingetFile>> files = make_winget_manifests(p, demo_options());
  ASSERT_TRUE(files.ok()) << files.error().message;
  EXPECT_TRUE(has((*files)[2].text,
                  "PackageName: \"Zep \\\"Pro\\\": C:\\\\Tools # 1\\t\\u0001 \\u0085 \\u2028 end\"\n"))
      << (*files)[2].text;

  // C3 opens a two-byte sequence and nothing follows it. Such a name is refused, not written in a
  // repaired form.
  p.name = "bad \xC3";  // not UTF-8
  Result<std::vector<WingetFile>> bad = make_winget_manifests(p, demo_options());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(has(bad.error().message, "not UTF-8")) << bad.error().message;
}

TEST(WingetManifests, RefuseWhatTheSchemaOrSetupCannotTake) {
  struct Case {
    const char* what;
    // Takes both structures because a refusal can come from the product's own data or from the
    // command line options. Every case starts from the valid demo pair and spoils one thing.
    void (*spoil)(WingetProduct&, WingetOptions&);
    const char* message;
  };
  // "Zp" is long enough for a name, which needs 2 characters, but too short for the description
  // that it stands in for. The message therefore asks for "description" and not for another name.
  const Case cases[] = {
      {"no switches", [](WingetProduct& p, WingetOptions&) { p.standard_switches = false; },
       "\"switches\": \"standard\""},
      {"no id", [](WingetProduct& p, WingetOptions&) { p.id.clear(); }, "\"id\""},
      {"short name", [](WingetProduct& p, WingetOptions&) { p.name = "Z"; }, "2 to 256 characters"},
      {"short publisher", [](WingetProduct& p, WingetOptions&) { p.publisher = "Z"; }, "2 to 256 characters"},
      {"ftp address", [](WingetProduct&, WingetOptions& o) { o.installer_url = "ftp://example.com/setup.exe"; },
       "--installer-url"},
      {"address with a blank", [](WingetProduct&, WingetOptions& o) { o.installer_url = "https://a b/setup.exe"; },
       "--installer-url"},
      {"short license", [](WingetProduct&, WingetOptions& o) { o.license = "MI"; }, "--winget-license"},
      {"locale", [](WingetProduct& p, WingetOptions&) { p.language = "pt_BR"; }, "\"language\""},
      {"name too short to describe", [](WingetProduct& p, WingetOptions&) { p.name = "Zp"; }, "\"description\""},
  };
  for (const auto& c : cases) {
    WingetProduct p = demo_product();
    WingetOptions o = demo_options();
    c.spoil(p, o);
    Result<std::vector<WingetFile>> files = make_winget_manifests(p, o);
    ASSERT_FALSE(files.ok()) << c.what;
    EXPECT_TRUE(has(files.error().message, c.message)) << c.what << ": " << files.error().message;
    // The kind is checked along with the text, since all of these are mistakes in the input and
    // not failures while reading or writing.
    EXPECT_EQ(files.error().kind, ErrorKind::kBadInput) << c.what;
  }
}

TEST(WingetCommandLine, OptionsGoTogether) {
  // Parses without starting a process, so a case is nothing more than a list of arguments.
  const auto parse = [](std::vector<std::string> args) { return parse_command_line(args, std::nullopt, "stub.exe"); };
  Result<Command> ok = parse({"p", "-o", "o.exe", "--winget", "m", "--installer-url", "https://x/y.exe",
                              "--winget-license", "MIT"});
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  ASSERT_TRUE(ok->winget.has_value());
  EXPECT_EQ(ok->winget->dir, "m");
  EXPECT_EQ(ok->winget->installer_url, "https://x/y.exe");
  EXPECT_EQ(ok->winget->license, "MIT");
  // With none of these options the field stays empty, which is how a pack without manifests is
  // told apart.
  EXPECT_FALSE(parse({"p", "-o", "o.exe"})->winget.has_value());
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The dependency is tested in both directions: --winget needs an address, and the address or the
  // license is refused without --winget. The last case ends right after --winget, where a value is
  // expected.
  const Case cases[] = {
      {{"p", "-o", "o.exe", "--winget", "m"}, "--winget needs --installer-url"},
      {{"p", "-o", "o.exe", "--installer-url", "https://x/y.exe"}, "--installer-url goes with --winget"},
      {{"p", "-o", "o.exe", "--winget-license", "MIT"}, "--winget-license goes with --winget"},
      {{"--check", "p", "--winget", "m", "--installer-url", "https://x/y.exe"}, "only when packing"},
      {{"p", "-o", "o.exe", "--winget"}, "--winget needs a value"},
  };
  for (const auto& c : cases) {
    Result<Command> command = parse(c.args);
    ASSERT_FALSE(command.ok()) << c.message;
    EXPECT_TRUE(has(command.error().message, c.message)) << command.error().message;
  }
}

// make_product leaves no product.json, so the identity that the manifests need is absent although
// the product would pack without --winget.
TEST(WingetPack, ProductWithoutItsIdentityIsRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  const fs::path out = dir / "setup.exe";
  const std::string args = quote(product.dir) + " -o " + quote(out) + " --stub " + quote(fixture_stub_stripped()) +
                           " --winget " + quote(dir / "manifests") + " --installer-url https://example.com/setup.exe";
  CommandResult run = run_packer(args);
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_TRUE(has(run.err, "product.json is missing")) << run.err;
  // The refusal has to come before the first write: neither the installer nor the manifest
  // directory may exist afterwards.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir / "manifests"));
}

TEST(WingetPack, WritesTheManifestsOfTheFileItWrote) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  // The publisher and id here give the identifier AcmeTools.AcmeNotes, from which the three file
  // names checked below are made.
  write_text(product.dir / "product.json",
             "{\"id\": \"AcmeNotes\", \"name\": \"Acme Notes\", \"publisher\": \"Acme Tools\", \"version\": \"2.1\", "
             "\"elevation\": \"user\", \"switches\": \"standard\"}");
  const fs::path out = dir / "setup.exe";
  const std::string args = quote(product.dir) + " -o " + quote(out) + " --stub " + quote(fixture_stub_stripped()) +
                           " --winget " + quote(dir / "manifests") + " --installer-url https://example.com/setup.exe";
  CommandResult run = run_packer(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(has(run.out, "wrote " + (dir / "manifests" / "AcmeTools.AcmeNotes.installer.yaml").u8string()))
      << run.out;
  // The digest is worked out again from the setup.exe on disk. The manifest must describe the
  // finished file, so a hash taken before the last change to it would fail here.
  const Bytes exe = read_bytes(out);
  const Bytes installer = read_bytes(dir / "manifests" / "AcmeTools.AcmeNotes.installer.yaml");
  const std::string text(installer.begin(), installer.end());
  EXPECT_TRUE(has(text, "InstallerSha256: \"" + sha256_hex(exe.data(), exe.size()) + "\"\n")) << text;
  // The scope follows from "elevation": "user" in product.json; nothing on the command line sets
  // it.
  EXPECT_TRUE(has(text, "Scope: user\n")) << text;
  EXPECT_TRUE(has(text, "    DisplayVersion: \"2.1\"\n    ProductCode: \"AcmeNotes\"\n")) << text;
  EXPECT_TRUE(fs::exists(dir / "manifests" / "AcmeTools.AcmeNotes.yaml"));
  EXPECT_TRUE(fs::exists(dir / "manifests" / "AcmeTools.AcmeNotes.locale.en-US.yaml"));

  // Without the standard switches the manifests would promise what setup.exe does not do.
  write_text(product.dir / "product.json",
             "{\"id\": \"AcmeNotes\", \"name\": \"Acme Notes\", \"publisher\": \"Acme Tools\", \"version\": \"2.2\"}");
  // Results of the first run are removed, or the checks at the end would find the old files and
  // say nothing about the second run.
  fs::remove_all(dir / "manifests");
  fs::remove(out);
  run = run_packer(args);
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_TRUE(has(run.err, "\"switches\": \"standard\"")) << run.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir / "manifests"));
}

}  // namespace
}  // namespace zep::pack::test
