// Packing a product into the fixture stubs and reading the result back, with
// our reader and with independent tools.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/scramble.h"
#include "pack/packer.h"
#include "pack/pe/scramble_mode.h"
#include "support.h"

namespace zep::pack::test {
namespace {

// Scrambling is an XOR with a table chosen by position, so applying it a second time restores the
// input. The work is done on a copy, which leaves the entry as it was read.
Bytes descrambled(const ResourceEntry& e, ScrambleMode mode) {
  Bytes copy = e.data;
  apply_scramble(copy, mode);
  return copy;
}

// The top byte is widened to unsigned before the shift; as a plain int, a byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t u16_at(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }

// The section table as the loader sees it, read straight from the bytes.
struct RawSection {
  std::string name;
  std::uint32_t vsize, va, raw_size, raw_offset;
};
struct RawHeaders {
  std::uint32_t section_alignment, file_alignment, size_of_image, symbol_table, resource_rva;
  std::uint32_t relocations_rva, relocations_size;
  std::vector<RawSection> sections;
};
RawHeaders raw_headers(const Bytes& b) {
  RawHeaders h{};
  const std::uint32_t pe = u32_at(b, 0x3c);
  const std::uint32_t opt = pe + 24;
  h.symbol_table = u32_at(b, pe + 12);
  h.section_alignment = u32_at(b, opt + 32);
  h.file_alignment = u32_at(b, opt + 36);
  h.size_of_image = u32_at(b, opt + 56);
  h.resource_rva = u32_at(b, opt + 96 + 16);
  h.relocations_rva = u32_at(b, opt + 96 + 40);
  h.relocations_size = u32_at(b, opt + 96 + 44);
  const std::uint32_t table = opt + u16_at(b, pe + 20);
  for (std::uint32_t i = 0; i < u16_at(b, pe + 6); ++i) {
    const std::uint32_t s = table + 40 * i;
    RawSection sec;
    sec.name.assign(reinterpret_cast<const char*>(&b[s]), strnlen(reinterpret_cast<const char*>(&b[s]), 8));
    sec.vsize = u32_at(b, s + 8);
    sec.va = u32_at(b, s + 12);
    sec.raw_size = u32_at(b, s + 16);
    sec.raw_offset = u32_at(b, s + 20);
    h.sections.push_back(sec);
  }
  return h;
}

// The extra text goes to the shell as it stands, so callers quote any paths inside it.
std::string pack_args(const Product& p, const fs::path& out, const fs::path& stub, const std::string& extra = "") {
  return quote(p.dir) + " -o " + quote(out) + " --stub " + quote(stub) + " " + extra;
}

// Parameter: the fixture stub's file name.
class PackInto : public ::testing::TestWithParam<std::string> {
 protected:
  // The parameter is a bare file name, looked up in the folder of the unstripped fixture.
  fs::path stub() const { return fixture_stub().parent_path() / GetParam(); }
};

TEST_P(PackInto, ResourcesDescrambleToTheInputsAndTheStubsOwnSurvive) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  const fs::path out = dir / "setup.exe";
  const CommandResult run = run_packer(pack_args(product, out, stub()));
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const Entries packed = resources_of(out);
  struct Script {
    const char* key;
    // A reference into the product, which outlives the loop.
    const Bytes& plain;
  };
  for (const Script& s : {Script{"SCRIPT/AUTO_SCRIPT/2052", product.auto_script}, Script{"SCRIPT/CONFIGURE/2052", product.configure},
                          Script{"SCRIPT/COMMON/2052", product.common}, Script{"SCRIPT/EXECUTE/2052", product.execute}}) {
    const ResourceEntry* e = find(packed, s.key);
    ASSERT_NE(e, nullptr) << s.key;
    // A script stored plain would fail the next check as well; this one names the reason.
    EXPECT_NE(e->data, s.plain) << s.key << " is stored plain";
    EXPECT_EQ(descrambled(*e, ScrambleMode::kAll), s.plain) << s.key;
  }
  ASSERT_NE(find(packed, "UI/ZIPRES/2052"), nullptr);
  ASSERT_NE(find(packed, "APP/SETUP.PKG/2052"), nullptr);

  // Everything the stub carried is still there, byte for byte.
  const Entries original = resources_of(stub());
  ASSERT_GE(original.size(), 4u);  // manifest, version, icon, icon group
  // Entries are matched by type, name and language, so a resource that was kept but moved to
  // another key also fails.
  for (const auto& e : original) {
    const ResourceEntry* kept = find(packed, e.key());
    ASSERT_NE(kept, nullptr) << e.key();
    EXPECT_EQ(kept->data, e.data) << e.key();
  }
  // The six, and the packer's prelude.
  ASSERT_NE(find(packed, "SCRIPT/PRELUDE/2052"), nullptr);
  // Four scripts, the UI archive, the payload and the prelude make seven. The exact total rules
  // out stray entries: a stub with 4 resources must give 11.
  EXPECT_EQ(packed.size(), original.size() + 7);
}

TEST_P(PackInto, OutputKeepsTheLoadersLayoutRules) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  const fs::path out = dir / "setup.exe";
  ASSERT_EQ(run_packer(pack_args(product, out, stub())).exit_code, 0);

  const Bytes before = read_bytes(stub());
  const Bytes after = read_bytes(out);
  const RawHeaders in = raw_headers(before);
  const RawHeaders h = raw_headers(after);
  const auto align = [](std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; };
  for (std::size_t i = 1; i < h.sections.size(); ++i) {
    const RawSection& p = h.sections[i - 1];
    EXPECT_EQ(h.sections[i].va, align(p.va + (p.vsize ? p.vsize : p.raw_size), h.section_alignment)) << h.sections[i].name;
  }
  // .rsrc is not last in either fixture. After the unstripped one's .rsrc come
  // debug sections: the new one is appended. The stripped one ends with .rsrc
  // and .reloc, as the stub does: the new .rsrc takes the old one's place and
  // the relocations, the same bytes, move behind it.
  const bool moved = GetParam() == fixture_stub_stripped().filename().string();
  ASSERT_EQ(h.sections.size(), in.sections.size() + (moved ? 0 : 1));
  const RawSection& last = h.sections.back();
  const RawSection& rsrc = h.sections[h.sections.size() - (moved ? 2 : 1)];
  EXPECT_EQ(rsrc.name, ".rsrc");
  EXPECT_EQ(h.resource_rva, rsrc.va);
  EXPECT_EQ(h.size_of_image, align(last.va + last.vsize, h.section_alignment));
  for (const RawSection* s : {&rsrc, &last}) {
    EXPECT_EQ(s->raw_offset % h.file_alignment, 0u);
    EXPECT_EQ(s->raw_size % h.file_alignment, 0u);
    EXPECT_LE(std::uint64_t{s->raw_offset} + s->raw_size, after.size());
  }
  if (moved) {
    const RawSection& old_rsrc = in.sections[in.sections.size() - 2];
    const RawSection& old_reloc = in.sections.back();
    EXPECT_EQ(rsrc.va, old_rsrc.va);
    EXPECT_EQ(rsrc.raw_offset, old_rsrc.raw_offset);
    EXPECT_EQ(last.name, ".reloc");
    EXPECT_EQ(last.raw_offset, rsrc.raw_offset + rsrc.raw_size);
    EXPECT_EQ(h.relocations_rva - last.va, in.relocations_rva - old_reloc.va);
    EXPECT_EQ(h.relocations_size, in.relocations_size);
    ASSERT_EQ(last.raw_size, old_reloc.raw_size);
    EXPECT_TRUE(std::equal(before.begin() + old_reloc.raw_offset, before.begin() + old_reloc.raw_offset + old_reloc.raw_size,
                           after.begin() + last.raw_offset));
    // Nothing of the old resource section is left behind.
    EXPECT_EQ(after.size(), before.size() - old_rsrc.raw_size + rsrc.raw_size);
  }

  // Whatever trailed the sections (the symbol table) trails them still, and
  // PointerToSymbolTable follows it.
  std::uint64_t raw_end = 0;
  for (const auto& s : in.sections) raw_end = std::max<std::uint64_t>(raw_end, std::uint64_t{s.raw_offset} + s.raw_size);
  const std::size_t overlay = before.size() - raw_end;
  ASSERT_GE(after.size(), overlay);
  EXPECT_TRUE(std::equal(before.end() - overlay, before.end(), after.end() - overlay));
  if (in.symbol_table != 0) {
    EXPECT_EQ(after.size() - h.symbol_table, before.size() - in.symbol_table);
  }
}

// File names contain dots, which test names may not, so the index picks the label. The order of
// the two values and the labels must stay in step.
INSTANTIATE_TEST_SUITE_P(Fixtures, PackInto,
                         ::testing::Values(fixture_stub().filename().string(), fixture_stub_stripped().filename().string()),
                         [](const auto& info) { return info.index == 0 ? std::string("Unstripped") : std::string("Stripped"); });

TEST(PeChecksum, MatchesTheLinkersValue) {
  for (const fs::path& stub : {fixture_stub(), fixture_stub_stripped()}) {
    const Bytes b = read_bytes(stub);
    // The checksum sits 64 bytes into the optional header, which starts 24 bytes after the PE
    // signature.
    const std::size_t field = u32_at(b, 0x3c) + 24 + 64;
    // Zero stands for no checksum, which would leave nothing to compare against.
    ASSERT_NE(u32_at(b, field), 0u) << "the linker wrote no checksum into " << stub;
    // The stored sum is still in the file at this point. The field's offset is passed because a PE
    // checksum is computed as if those four bytes were zero.
    EXPECT_EQ(pe_checksum(b, field), u32_at(b, field)) << stub;
  }
}

// The first output serves as the stub of the second run. Its .rsrc is already the last section, so
// it can be rewritten where it is without adding another.
TEST(PackAgain, ReplacesEntriesInPlaceWithoutGrowing) {
  ScratchDir dir;
  Product product = make_product(dir / "product");
  const fs::path first = dir / "first.exe";
  const fs::path second = dir / "second.exe";
  ASSERT_EQ(run_packer(pack_args(product, first, fixture_stub())).exit_code, 0);

  // The two dashes make the whole script one Lua comment, and the x's fill it to the old length:
  // 10 bytes become 2 + 8. The original must have at least two bytes, or the subtraction wraps.
  const std::string changed = "--" + std::string(product.configure.size() - 2, 'x');  // same size, still Lua
  write_text(product.dir / "scripts/configure.lua", changed);
  const CommandResult run = run_packer(pack_args(product, second, first));
  ASSERT_EQ(run.exit_code, 0) << run.err;

  EXPECT_EQ(raw_headers(read_bytes(second)).sections.size(), raw_headers(read_bytes(first)).sections.size());
  // Equal script sizes are what make equal file sizes a fair demand.
  EXPECT_EQ(fs::file_size(second), fs::file_size(first));
  const Entries a = resources_of(first);
  const Entries b = resources_of(second);
  ASSERT_EQ(b.size(), a.size());
  EXPECT_EQ(descrambled(*find(b, "SCRIPT/CONFIGURE/2052"), ScrambleMode::kAll), bytes_of(changed));
}

// The stub here already carries a payload from the first run. Once the product has none, that old
// payload must not be carried over.
TEST(PackAgain, ProductResourcesComeOnlyFromTheNewRun) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  const fs::path first = dir / "first.exe";
  ASSERT_EQ(run_packer(pack_args(product, first, fixture_stub())).exit_code, 0);

  fs::remove_all(product.dir / "payload");
  const fs::path second = dir / "second.exe";
  const CommandResult run = run_packer(pack_args(product, second, first));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(find(resources_of(second), "APP/SETUP.PKG/2052"), nullptr);
  // A missing payload is reported on stderr, yet the run succeeds.
  EXPECT_NE(run.err.find("no payload/"), std::string::npos) << run.err;
}

TEST(PackOptions, OmitAndExplicitResources) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  // An empty file must give a resource of zero length, which is different from leaving the
  // resource out.
  write_bytes(dir / "empty.lua", {});
  write_bytes(dir / "blob.bin", patterned(100, 3));
  const fs::path out = dir / "setup.exe";
  // The single quotes keep the shell from reading #10 as the start of a comment; the quoted path
  // follows directly, so both join into one argument. The lower-case omit must still match the
  // upper-case name.
  const CommandResult run = run_packer(pack_args(
      product, out, fixture_stub(),
      "--omit SCRIPT/CONFIGURE --omit app/setup.pkg --resource SCRIPT/EXECUTE=" + quote(dir / "empty.lua") +
          " --resource '#10/#7='" + quote(dir / "blob.bin") + "@none --allow-incomplete"));
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const Entries packed = resources_of(out);
  EXPECT_EQ(find(packed, "SCRIPT/CONFIGURE/2052"), nullptr);
  EXPECT_EQ(find(packed, "APP/SETUP.PKG/2052"), nullptr);
  ASSERT_NE(find(packed, "SCRIPT/EXECUTE/2052"), nullptr);
  EXPECT_TRUE(find(packed, "SCRIPT/EXECUTE/2052")->data.empty());
  ASSERT_NE(find(packed, "#10/#7/2052"), nullptr);
  // Stored with @none, so the bytes are compared without descrambling.
  EXPECT_EQ(find(packed, "#10/#7/2052")->data, patterned(100, 3));
  EXPECT_NE(find(packed, "SCRIPT/COMMON/2052"), nullptr);
}

// The product holds one script. The absent common and execute scripts each bring a warning, while
// an absent auto_script brings none.
TEST(PackOptions, AllowIncompleteWarnsAndStillPacks) {
  ScratchDir dir;
  write_text(dir / "product/scripts/configure.lua", "x = 1\n");
  const fs::path out = dir / "setup.exe";
  const CommandResult run =
      run_packer(quote(dir / "product") + " -o " + quote(out) + " --stub " + quote(fixture_stub()) + " --allow-incomplete");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("warning: " + (dir / "product/scripts/common.lua").string()), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("warning: " + (dir / "product/scripts/execute.lua").string()), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("warning: " + (dir / "product/scripts/auto_script.lua").string()), std::string::npos) << run.err;
  const Entries packed = resources_of(out);
  EXPECT_NE(find(packed, "SCRIPT/CONFIGURE/2052"), nullptr);
  // A missing script is left out of the result and not stored as an empty entry.
  EXPECT_EQ(find(packed, "SCRIPT/COMMON/2052"), nullptr);
}

TEST(Scramble, HeadAllAndNoneRules) {
  // The position restarts at 0 for every resource and wraps every 1024 bytes;
  // a head shorter than 5120 bytes is scrambled whole.
  struct Case {
    const char* name;
    std::size_t size;
    const char* mode;
    // How many leading bytes are expected to be changed; the rest must be stored as given.
    std::size_t scrambled;
  };
  const Case cases[] = {
      {"SHORTHEAD", 3000, "head", 3000}, {"LONGHEAD", 12000, "head", 5120},
      {"ALL", 12000, "all", 12000},      {"NONE", 3000, "none", 0},
  };
  ScratchDir dir;
  write_text(dir / "product/scripts/configure.lua", "x = 1\n");
  std::string args = quote(dir / "product") + " -o " + quote(dir / "setup.exe") + " --stub " +
                     quote(fixture_stub_stripped()) + " --allow-incomplete";
  // All four resources go into one run, so a position carried over from one to the next would
  // spoil the later comparisons.
  for (const auto& c : cases) {
    write_bytes(dir / c.name, patterned(c.size, 7));
    args += std::string(" --resource TEST/") + c.name + "=" + quote(dir / c.name) + "@" + c.mode;
  }
  const CommandResult run = run_packer(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const Entries packed = resources_of(dir / "setup.exe");
  for (const auto& c : cases) {
    const ResourceEntry* e = find(packed, std::string("TEST/") + c.name + "/2052");
    ASSERT_NE(e, nullptr) << c.name;
    const Bytes plain = patterned(c.size, 7);
    // The sizes must agree before the loop uses one index for both buffers.
    ASSERT_EQ(e->data.size(), plain.size());
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      // For LONGHEAD, byte 1024 uses table entry 0 again, byte 5119 uses entry 1023 and is the
      // last one changed, and byte 5120 is plain.
      const std::uint8_t want = i < c.scrambled ? plain[i] ^ kScrambleTable[i % 1024] : plain[i];
      // Mismatches are counted so that a wrong resource gives one failure instead of thousands.
      mismatches += e->data[i] != want;
    }
    EXPECT_EQ(mismatches, 0u) << c.name;
  }
}

TEST(Scramble, WholeScriptsStopAtTheLimit) {
  // Zero bytes XORed with the table show the table itself, so the input needs no separate copy.
  // The extra 4096 bytes lie past the limit.
  Bytes data(kScrambleWholeLimit + 4096, 0);
  apply_scramble(data, ScrambleMode::kAll);
  // The last byte inside the limit is still scrambled; together with the next check this pins the
  // boundary to the exact byte.
  EXPECT_EQ(data[kScrambleWholeLimit - 1], kScrambleTable[(kScrambleWholeLimit - 1) % 1024]);
  EXPECT_TRUE(std::all_of(data.begin() + kScrambleWholeLimit, data.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Verify, CatchesAResourceThatDoesNotDescrambleToItsInput) {
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  const fs::path out = dir / "setup.exe";
  ASSERT_EQ(run_packer(pack_args(product, out, fixture_stub_stripped())).exit_code, 0);

  Bytes bytes = read_bytes(out);
  const Entries entries = resources_of(out);
  // The expectations are taken from the packed file itself, with digests over the stored bytes.
  // The first verification therefore has to pass, and a later failure can be blamed on the patch
  // alone.
  std::vector<ExpectedResource> expected;
  for (const auto& e : entries) {
    ExpectedResource x;
    x.key = e;
    x.digest = content_digest(e.data, ScrambleMode::kNone);
    x.size = e.data.size();
    expected.push_back(x);
  }
  // Patch a payload byte beyond its head (checksum fixed, so only the content is wrong).
  ASSERT_TRUE(verify_packed(bytes, "out", expected).ok());
  const ResourceEntry* payload = find(entries, "APP/SETUP.PKG/2052");
  ASSERT_NE(payload, nullptr);
  // Locates the stored payload in the file by its content.
  const auto at = std::search(bytes.begin(), bytes.end(), payload->data.begin(), payload->data.end());
  ASSERT_NE(at, bytes.end());
  // XOR with a nonzero value is certain to change the byte. It is the payload's last one.
  at[payload->data.size() - 1] ^= 0x55;
  const std::size_t field = u32_at(bytes, 0x3c) + 24 + 64;
  // Computed after the patch and written back little-endian, so verification gets past the
  // checksum and has to notice the content.
  const std::uint32_t sum = pe_checksum(bytes, field);
  for (int i = 0; i < 4; ++i) bytes[field + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  const Status s = verify_packed(bytes, "out", expected);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().message.find("APP/SETUP.PKG/2052 does not descramble"), std::string::npos) << s.error().message;
}

TEST(IndependentReaders, WrestoolListsAndExtractsEveryResource) {
  // The tool's path is set at build time; an empty one means it was not found, and the test is
  // skipped instead of failing.
  if (std::string(ZEP_WRESTOOL).empty()) GTEST_SKIP() << "wrestool not installed";
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  const fs::path out = dir / "setup.exe";
  ASSERT_EQ(run_packer(pack_args(product, out, fixture_stub())).exit_code, 0);
  const std::string wrestool = quote(ZEP_WRESTOOL);

  // (wrestool -l prints a string type in place of a string name, so names
  // are checked by extraction below.)
  const CommandResult list = run_shell(wrestool + " -l " + quote(out));
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // Counts occurrences in the listing. The type patterns end in a space so that a number such as 3
  // does not also match a longer one that starts with it.
  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = list.out.find(what); at != std::string::npos; at = list.out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("--type='SCRIPT' "), 5u) << list.out;  // the four and the prelude
  EXPECT_EQ(count("--type='UI' "), 1u) << list.out;
  EXPECT_EQ(count("--type='APP' "), 1u) << list.out;
  // Five scripts, one UI entry and one APP entry. It also shows that the stub's own resources use
  // other languages, which the loop below relies on.
  EXPECT_EQ(count("--language=2052"), 7u) << list.out;
  // Manifest, version, icon group and icon, in the standard numbering of resource types.
  for (const char* stub_type : {"--type=24 ", "--type=16 ", "--type=14 ", "--type=3 "}) {
    EXPECT_EQ(count(stub_type), 1u) << stub_type << "\n" << list.out;
  }

  const Entries ours = resources_of(out);
  for (const auto& e : ours) {
    if (e.language != 2052) continue;
    const CommandResult x = run_shell(wrestool + " -x --raw --type=" + e.type.to_string() + " --name=" + e.name.to_string() +
                                      " --language=2052 " + quote(out));
    ASSERT_EQ(x.exit_code, 0) << x.err;
    // Raw extraction gives the stored bytes, still scrambled, so they are compared with the entry
    // as it is.
    EXPECT_EQ(bytes_of(x.out), e.data) << e.key();
  }
  const CommandResult common = run_shell(wrestool + " -x --raw --type=SCRIPT --name=COMMON " + quote(out));
  // Only the data is filled in, as descrambled() reads nothing else.
  ResourceEntry e;
  e.data = bytes_of(common.out);
  EXPECT_EQ(descrambled(e, ScrambleMode::kAll), product.common);
}

TEST(IndependentReaders, ObjdumpStillNamesTheDebugSections) {
  // Long section names live in the string table behind the symbol table; they
  // resolve only if PointerToSymbolTable followed the moved overlay.
  const std::string objdump = ZEP_MINGW_OBJDUMP;
  ScratchDir dir;
  const Product product = make_product(dir / "product");
  const fs::path out = dir / "setup.exe";
  ASSERT_EQ(run_packer(pack_args(product, out, fixture_stub())).exit_code, 0);
  const CommandResult sections = run_shell(quote(objdump) + " -h " + quote(out));
  ASSERT_EQ(sections.exit_code, 0) << sections.err;
  // ".debug_info" has 11 characters and a header has room for 8, so the header holds a reference
  // into the string table. The unstripped fixture is used because it carries that table.
  EXPECT_NE(sections.out.find(".debug_info"), std::string::npos) << sections.out;
  EXPECT_NE(sections.out.find(".rsrc"), std::string::npos) << sections.out;
}

}  // namespace
}  // namespace zep::pack::test
