#pragma once
// The resource tree of a PE image as a flat list of (type, name, language)
// entries: read from an image, merged, and laid out as a new section.
#include <cstdint>
#include <string>
#include <vector>

#include "pack/pe/pe_image.h"
#include "pack/result.h"

namespace zep::pack {

// A resource type or name: a string (stored upper case) or a 16-bit number.
struct ResourceId {
  std::u16string name;  // empty for a number
  std::uint16_t number = 0;

  bool is_name() const { return !name.empty(); }
  static ResourceId from_number(std::uint16_t n) { return ResourceId{u"", n}; }
  // "SCRIPT" (upper-cased) or "#24" for a number; empty text is refused.
  static Result<ResourceId> parse(const std::string& text);
  std::string to_string() const;  // the form parse() reads
};

// Windows' order in a directory: names first, compared upper case by UTF-16
// code unit, then numbers ascending. Equality in this order is identity.
int compare_ids(const ResourceId& a, const ResourceId& b);

constexpr std::uint16_t kLanguageChinesePrc = 2052;

struct ResourceEntry {
  ResourceId type;
  ResourceId name;
  std::uint16_t language = kLanguageChinesePrc;
  std::uint32_t codepage = 0;
  std::vector<std::uint8_t> data;

  std::string key() const;  // "TYPE/NAME/LANG" for messages
};

bool same_resource(const ResourceEntry& a, const ResourceEntry& b);  // type, name and language

// All resources of the image in directory order; none when it has no resource
// directory. Refuses a tree that loops, shares a directory, has an offset
// outside its section, or is not three levels deep.
Result<std::vector<ResourceEntry>> read_resources(const PeImage& image);

// Adds `additions` to `entries`; an entry with the same type, name and
// language is replaced.
void merge_resources(std::vector<ResourceEntry>& entries, std::vector<ResourceEntry> additions);

// Removes every language of type/name; returns how many entries went.
std::size_t remove_resources(std::vector<ResourceEntry>& entries, const ResourceId& type, const ResourceId& name);

// Lays the entries out as a resource section at `section_rva`: directory
// tables, name strings, data entries, then the data, each 8-byte aligned.
Result<std::vector<std::uint8_t>> build_resource_section(std::vector<ResourceEntry> entries, std::uint32_t section_rva);

}  // namespace zep::pack
