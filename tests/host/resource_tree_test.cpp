// The resource section layout: Windows' directory order, and a tree that reads
// back to what was written.
#include <gtest/gtest.h>

#include "pack/pe/resource_tree.h"
#include "pack/platform/text.h"

namespace zep::pack {
namespace {

// Builds a resource section from a flat list of entries, wraps the bytes in an in-memory image and
// reads them back, so that order, data and the root header can be compared with the input. The
// other tests cover merging one entry list into another and turning text into a resource id.
// Building and reading must agree on the section's address, because the tree refers to its data by
// RVA and not by offset within the section; both sides therefore use kRva.
constexpr std::uint32_t kRva = 0x5000;

ResourceEntry entry(ResourceId type, ResourceId name, std::uint16_t language, std::vector<std::uint8_t> data) {
  ResourceEntry e;
  e.type = std::move(type);
  e.name = std::move(name);
  e.language = language;
  e.data = std::move(data);
  return e;
}

ResourceId named(const char16_t* raw) { return ResourceId{raw, 0}; }  // stored as is, like a stub's names

// An image whose only section is `section`, mapped at kRva.
PeImage image_of(const std::vector<std::uint8_t>& section) {
  PeImage image;
  image.label = "test image";
  image.bytes = section;
  Section s;
  s.name = ".rsrc";
  s.virtual_address = kRva;
  s.virtual_size = s.raw_size = static_cast<std::uint32_t>(section.size());
  image.sections.push_back(s);
  // Index 2 is the resource table's slot in the PE data directories, so three slots are the fewest
  // that reach it.
  image.directories.resize(3);
  image.directories[2] = {kRva, s.raw_size};
  return image;
}

TEST(ResourceSection, ReadsBackInWindowsDirectoryOrder) {
  // Names first, compared upper case ("a" before "_Z" although 'a' > '_'),
  // then numbers ascending; languages ascending.
  std::vector<ResourceEntry> entries = {
      entry(ResourceId::from_number(5), named(u"X"), 2052, {1}),
      entry(named(u"_Z"), named(u"N"), 2052, {2, 2}),
      entry(named(u"a"), named(u"N"), 2052, {3}),
      entry(ResourceId::from_number(2), ResourceId::from_number(9), 2052, {4}),
      entry(ResourceId::from_number(2), ResourceId::from_number(1), 1033, {}),
      entry(ResourceId::from_number(2), ResourceId::from_number(1), 0, {5, 5, 5}),
      entry(named(u"B"), named(u"SETUP.PKG"), 2052, std::vector<std::uint8_t>(3000, 6)),
  };
  Result<std::vector<std::uint8_t>> section = build_resource_section(entries, kRva);
  ASSERT_TRUE(section.ok()) << section.error().message;

  Result<std::vector<ResourceEntry>> read = read_resources(image_of(*section));
  ASSERT_TRUE(read.ok()) << read.error().message;
  std::vector<std::string> keys;
  for (const auto& e : *read) keys.push_back(e.key());
  // Keys show names in their stored case: "a" stays lower case although it sorts as "A", because
  // named() skips the upper-casing that parse() does.
  EXPECT_EQ(keys, (std::vector<std::string>{"a/N/2052", "B/SETUP.PKG/2052", "_Z/N/2052", "#2/#1/0", "#2/#1/1033",
                                            "#2/#9/2052", "#5/X/2052"}));
  // Data comes back through the entries' RVAs.
  EXPECT_EQ((*read)[1].data, std::vector<std::uint8_t>(3000, 6));
  EXPECT_EQ((*read)[3].data, (std::vector<std::uint8_t>{5, 5, 5}));
  // An entry without data keeps its place in the tree and reads back empty; it is not dropped.
  EXPECT_TRUE((*read)[4].data.empty());

  // Root header: three named types, two numbered.
  EXPECT_EQ((*section)[12] | ((*section)[13] << 8), 3);
  // The two 16-bit little-endian counts at offsets 12 and 14 count distinct types, not entries: #2
  // holds three entries but counts once, which with #5 makes two.
  EXPECT_EQ((*section)[14] | ((*section)[15] << 8), 2);
}

TEST(ResourceSection, RefusesTheSameResourceTwice) {
  // The two keys differ only in case and their data differs, so the refusal rests on the
  // case-insensitive key alone.
  std::vector<ResourceEntry> entries = {entry(named(u"SCRIPT"), named(u"COMMON"), 2052, {1}),
                                        entry(named(u"script"), named(u"common"), 2052, {2})};
  Result<std::vector<std::uint8_t>> section = build_resource_section(entries, kRva);
  ASSERT_FALSE(section.ok());
  EXPECT_NE(section.error().message.find("given twice"), std::string::npos);
}

TEST(ResourceMerge, ReplacesSameTypeNameAndLanguageOnly) {
  std::vector<ResourceEntry> entries = {entry(named(u"SCRIPT"), named(u"COMMON"), 2052, {1}),
                                        entry(named(u"SCRIPT"), named(u"COMMON"), 1033, {2}),
                                        entry(ResourceId::from_number(24), ResourceId::from_number(1), 1033, {3})};
  // parse() upper-cases, so "script" and "Common" match the stored SCRIPT/COMMON. The same name in
  // language 1033 must stay untouched, since language is part of the key.
  merge_resources(entries, {entry(*ResourceId::parse("script"), *ResourceId::parse("Common"), 2052, {9}),
                            entry(*ResourceId::parse("UI"), *ResourceId::parse("ZIPRES"), 2052, {8})});
  // Three entries plus two merged ones, less one replacement, gives four. The replacement keeps
  // index 0 and the new resource goes to the end.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].data, std::vector<std::uint8_t>{9});
  EXPECT_EQ(entries[1].data, std::vector<std::uint8_t>{2});
  EXPECT_EQ(entries[2].data, std::vector<std::uint8_t>{3});
  EXPECT_EQ(entries[3].key(), "UI/ZIPRES/2052");
}

TEST(ResourceIdParse, NamesAreUpperCasedAndNumbersBounded) {
  struct Case {
    const char* text;
    const char* parsed;  // nullptr: refused
  };
  // Numbers run from 1 to 65535, what a 16-bit id can hold without zero. A lone "#" or trailing
  // characters after the digits are refused too.
  const Case cases[] = {
      {"setup.pkg", "SETUP.PKG"}, {"#24", "#24"},  {"#65535", "#65535"}, {"#0", nullptr},
      {"#65536", nullptr},        {"#", nullptr}, {"#1x", nullptr},     {"", nullptr},
      {"Ünï", "ÜNï"},  // only ASCII letters change case
  };
  for (const auto& c : cases) {
    Result<ResourceId> id = ResourceId::parse(c.text);
    if (c.parsed == nullptr) {
      EXPECT_FALSE(id.ok()) << c.text;
    } else {
      // Has to be an ASSERT, because the next line dereferences the result.
      ASSERT_TRUE(id.ok()) << c.text;
      EXPECT_EQ(id->to_string(), c.parsed) << c.text;
    }
  }
}

}  // namespace
}  // namespace zep::pack
