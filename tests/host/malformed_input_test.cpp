// Stubs the packer must refuse: exit code 2, one line on stderr naming the
// problem, and no output file (temporary or final).
#include <gtest/gtest.h>

#include <functional>

#include "pack/pe/pe_image.h"
#include "support.h"

namespace zep::pack::test {
namespace {

// Stores the value little-endian, lowest byte first, as PE fields are: 0x80000000 becomes 00 00 00
// 80. It overwrites in place, so four bytes must already exist at the offset.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Where things are in the stripped fixture.
struct Layout {
  // File offsets, not RVAs, because the mutations edit the file's bytes directly.
  std::size_t pe, optional, section_table, resource_root;
  std::size_t number_of_sections;
};
Layout layout_of(const Bytes& b) {
  // Parsing has to succeed here: the offsets come from an intact fixture, and a parse failure
  // throws so that no case runs on wrong positions.
  Result<PeImage> image = parse_pe(b, "fixture");
  if (!image) throw std::runtime_error(image.error().message);
  Layout l{};
  // Two bytes of the header offset are enough as long as the PE header starts below 64 KiB.
  l.pe = b[0x3c] | (b[0x3d] << 8);
  // The 4-byte signature and the 20-byte COFF header come before the optional header.
  l.optional = l.pe + 24;
  l.section_table = image->section_table_offset;
  l.number_of_sections = image->sections.size();
  // Directory 2 is the resource table. Its RVA is turned into a file offset, asking for the 16
  // bytes of the root directory header.
  l.resource_root = *image->file_offset(image->directory(2).rva, 16);
  return l;
}

struct Case {
  const char* name;
  std::function<void(Bytes&, const Layout&)> mutate;
  const char* message;
};

const Case kCases[] = {
    {"NotAnExecutable", [](Bytes& b, const Layout&) { b.assign({'-', '-', ' ', 'l', 'u', 'a'}); }, "no MZ header"},
    {"TruncatedDosHeader", [](Bytes& b, const Layout&) { b.resize(40); }, "truncated DOS header"},
    {"TruncatedOptionalHeader", [](Bytes& b, const Layout& l) { b.resize(l.optional + 60); }, "truncated optional header"},
    {"SectionTablePastEnd", [](Bytes& b, const Layout& l) { b.resize(l.section_table + 100); }, "section table"},
    {"SectionCountPastEnd", [](Bytes& b, const Layout& l) { put16(b, l.pe + 6, 0xFFFF); }, "runs past the end of the file"},
    {"SectionDataPastEnd",
     [](Bytes& b, const Layout& l) { put32(b, l.section_table + 20, static_cast<std::uint32_t>(b.size())); },
     "raw data"},
    {"Pe32Plus", [](Bytes& b, const Layout& l) { put16(b, l.optional, 0x20b); }, "64-bit (PE32+)"},
    {"ConsoleSubsystem", [](Bytes& b, const Layout& l) { put16(b, l.optional + 68, 3); }, "console"},
    {"Dll", [](Bytes& b, const Layout& l) { put16(b, l.pe + 22, static_cast<std::uint16_t>(b[l.pe + 22] | 0x2000)); }, "DLL"},
    {"Signed",
     [](Bytes& b, const Layout& l) {
       put32(b, l.optional + 96 + 8 * 4, static_cast<std::uint32_t>(b.size()));
       put32(b, l.optional + 96 + 8 * 4 + 4, 8);
     },
     "sign after packing"},
    {"ResourceDirectoryLoop",
     [](Bytes& b, const Layout& l) {
       // The first type directory's first entry points back at the root.
       const std::uint32_t type_dir = (b[l.resource_root + 20] | (b[l.resource_root + 21] << 8)) & 0x7FFF;
       put32(b, l.resource_root + type_dir + 20, 0x80000000u);
     },
     "(a loop)"},
    {"ResourceOffsetOutsideSection",
     [](Bytes& b, const Layout& l) { put32(b, l.resource_root + 20, 0x8FFFFFF0u); }, "outside the resource section"},
    {"NoRoomForASectionHeader",
     [](Bytes& b, const Layout& l) {
       // Without relocations behind the resource section the new one is
       // appended, and its header would overwrite this byte.
       put32(b, l.optional + 96 + 8 * 5, 0);
       put32(b, l.optional + 96 + 8 * 5 + 4, 0);
       b[l.section_table + 40 * l.number_of_sections + 3] = 0x01;
     },
     "no room in the headers"},
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the
// struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RefusedStub : public ::testing::TestWithParam<Case> {};

TEST_P(RefusedStub, ExitsTwoWithOneLineAndNoOutput) {
  ScratchDir dir;
  write_text(dir / "product/scripts/configure.lua", "x = 1\n");
  Bytes stub = read_bytes(fixture_stub_stripped());
  // The layout is measured before the mutation, since the damaged bytes may no longer parse.
  const Layout layout = layout_of(stub);
  GetParam().mutate(stub, layout);
  write_bytes(dir / "stub.exe", stub);
  // The output folder starts empty and the stub lies outside it, so whatever is found there after
  // the run came from the packer.
  fs::create_directories(dir / "out");

  const CommandResult run =
      run_packer(quote(dir / "product") + " -o " + quote(dir / "out/setup.exe") + " --stub " + quote(dir / "stub.exe"));
  EXPECT_EQ(run.exit_code, 2) << run.err;
  // Counting newlines catches a second diagnostic as well as a message without its line end.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// The case name becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Malformed, RefusedStub, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(RefusedOutput, NothingIsLeftBesideTheTargetWhenTheProductIsBad) {
  ScratchDir dir;
  write_text(dir / "product/scripts/configure.lua", "x = 1\n");
  write_text(dir / "product/skin.zip", "not a zip");
  // skin/ next to skin.zip is the conflict under test. The stub is an intact one, so the refusal
  // has to come from the product.
  fs::create_directories(dir / "product/skin");
  fs::create_directories(dir / "out");
  const CommandResult run =
      run_packer(quote(dir / "product") + " -o " + quote(dir / "out/setup.exe") + " --stub " + quote(fixture_stub()));
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_NE(run.err.find("both exist"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

}  // namespace
}  // namespace zep::pack::test
