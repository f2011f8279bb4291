#include "pack/pe/resource_tree.h"

#include <algorithm>
#include <map>
#include <set>

#include "pack/pe/byte_order.h"
#include "pack/platform/text.h"

namespace zep::pack {

namespace {

constexpr std::uint32_t kDirectoryHeaderSize = 16;
constexpr std::uint32_t kDirectoryEntrySize = 8;
constexpr std::uint32_t kDataEntrySize = 16;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint64_t kMaxSectionSize = 0x7FFF0000;
constexpr int kLevels = 3;  // type, name, language

// Walks a resource tree whose offsets are relative to the directory's start.
class TreeReader {
 public:
  TreeReader(const PeImage& image, ByteView tree) : image_(image), tree_(tree) {}

  Status read_directory(std::uint32_t offset, int level, ResourceEntry& path, std::vector<ResourceEntry>& out) {
    if (!visited_.insert(offset).second) {
      return fail("resource directory at offset " + std::to_string(offset) + " is reached twice (a loop)");
    }
    std::uint16_t named = 0, numbered = 0;
    if (!tree_.u16(std::uint64_t{offset} + 12, named) || !tree_.u16(std::uint64_t{offset} + 14, numbered)) {
      return fail("resource directory at offset " + std::to_string(offset) + " lies outside the resource section");
    }
    const std::uint64_t count = std::uint64_t{named} + numbered;
    const std::uint64_t first = std::uint64_t{offset} + kDirectoryHeaderSize;
    if (!tree_.contains(first, count * kDirectoryEntrySize)) {
      return fail("resource directory at offset " + std::to_string(offset) + " has entries past the resource section");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint32_t id_field = 0, target = 0;
      tree_.u32(first + i * kDirectoryEntrySize, id_field);
      tree_.u32(first + i * kDirectoryEntrySize + 4, target);
      Result<ResourceId> id = read_id(id_field);
      if (!id) return id.error();
      if (level == 0) path.type = *id;
      if (level == 1) path.name = *id;
      if (level == kLevels - 1) {
        if (id->is_name()) return fail("resource " + path.key() + " has a named language");
        path.language = id->number;
      }
      const bool is_directory = (target & kHighBit) != 0;
      if (is_directory) {
        if (level == kLevels - 1) {
          if (visited_.count(target & ~kHighBit) != 0) {
            return fail("resource directory at offset " + std::to_string(target & ~kHighBit) +
                        " is reached twice (a loop)");
          }
          return fail("resource tree is deeper than type/name/language");
        }
        Status s = read_directory(target & ~kHighBit, level + 1, path, out);
        if (!s) return s;
      } else {
        if (level != kLevels - 1) return fail("resource tree has data above the language level");
        Status s = read_data_entry(target, path, out);
        if (!s) return s;
      }
    }
    return ok_status();
  }

 private:
  Error fail(const std::string& what) const { return bad_input(image_.label + ": " + what); }

  Result<ResourceId> read_id(std::uint32_t field) const {
    if ((field & kHighBit) == 0) return ResourceId::from_number(static_cast<std::uint16_t>(field));
    const std::uint32_t offset = field & ~kHighBit;
    std::uint16_t length = 0;
    if (!tree_.u16(offset, length) || !tree_.contains(std::uint64_t{offset} + 2, std::uint64_t{length} * 2)) {
      return fail("resource name at offset " + std::to_string(offset) + " lies outside the resource section");
    }
    if (length == 0) return fail("empty resource name at offset " + std::to_string(offset));
    ResourceId id;
    for (std::uint32_t k = 0; k < length; ++k) {
      std::uint16_t unit = 0;
      tree_.u16(std::uint64_t{offset} + 2 + 2 * k, unit);
      id.name += static_cast<char16_t>(unit);
    }
    return id;
  }

  Status read_data_entry(std::uint32_t offset, const ResourceEntry& path, std::vector<ResourceEntry>& out) {
    std::uint32_t rva = 0, size = 0, codepage = 0;
    if (!tree_.contains(offset, kDataEntrySize)) {
      return fail("resource " + path.key() + ": data entry lies outside the resource section");
    }
    tree_.u32(offset, rva);
    tree_.u32(std::uint64_t{offset} + 4, size);
    tree_.u32(std::uint64_t{offset} + 8, codepage);
    ResourceEntry entry = path;
    entry.codepage = codepage;
    if (size != 0) {
      const auto file = image_.file_offset(rva, size);
      if (!file) return fail("resource " + path.key() + ": data (RVA " + std::to_string(rva) + ", " +
                             std::to_string(size) + " bytes) is not inside a section's file data");
      entry.data.assign(image_.bytes.begin() + *file, image_.bytes.begin() + *file + size);
    }
    out.push_back(std::move(entry));
    return ok_status();
  }

  const PeImage& image_;
  ByteView tree_;
  std::set<std::uint32_t> visited_;
};

struct NameGroup {
  const ResourceEntry* first = nullptr;
  std::vector<const ResourceEntry*> languages;
  std::uint32_t offset = 0;
};
struct TypeGroup {
  const ResourceEntry* first = nullptr;
  std::vector<NameGroup> names;
  std::uint32_t offset = 0;
};

bool entry_less(const ResourceEntry& a, const ResourceEntry& b) {
  if (int c = compare_ids(a.type, b.type)) return c < 0;
  if (int c = compare_ids(a.name, b.name)) return c < 0;
  return a.language < b.language;
}

void put_directory_header(std::vector<std::uint8_t>& out, std::uint32_t offset, std::uint16_t named, std::uint16_t numbered) {
  put_u16(out, offset + 12, named);
  put_u16(out, offset + 14, numbered);
}

}  // namespace

Result<ResourceId> ResourceId::parse(const std::string& text) {
  if (text.empty()) return bad_input("empty resource type or name");
  if (text[0] == '#') {
    const std::string digits = text.substr(1);
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return bad_input("bad resource number '" + text + "' (expected #1 to #65535)");
    }
    const unsigned long n = std::stoul(digits);
    if (n == 0 || n > 0xFFFF) return bad_input("bad resource number '" + text + "' (expected #1 to #65535)");
    return from_number(static_cast<std::uint16_t>(n));
  }
  ResourceId id{ascii_upper(utf8_to_utf16(text)), 0};
  if (id.name.size() > 0xFFFF) return bad_input("resource type or name too long");
  return id;
}

std::string ResourceId::to_string() const { return is_name() ? utf16_to_utf8(name) : "#" + std::to_string(number); }

int compare_ids(const ResourceId& a, const ResourceId& b) {
  if (a.is_name() != b.is_name()) return a.is_name() ? -1 : 1;
  if (a.is_name()) {
    const int c = ascii_upper(a.name).compare(ascii_upper(b.name));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
}

std::string ResourceEntry::key() const {
  return type.to_string() + "/" + name.to_string() + "/" + std::to_string(language);
}

bool same_resource(const ResourceEntry& a, const ResourceEntry& b) {
  return a.language == b.language && compare_ids(a.type, b.type) == 0 && compare_ids(a.name, b.name) == 0;
}

Result<std::vector<ResourceEntry>> read_resources(const PeImage& image) {
  std::vector<ResourceEntry> entries;
  const DataDirectory dir = image.directory(kResourceDirectoryIndex);
  if (dir.rva == 0) return entries;
  const Section* section = image.section_at(dir.rva);
  const std::uint32_t start = section ? dir.rva - section->virtual_address : 0;
  const std::uint32_t backed = section ? std::min(section->raw_size, section->mapped_size()) : 0;
  if (section == nullptr || start >= backed) {
    return bad_input(image.label + ": resource directory (RVA " + std::to_string(dir.rva) + ") is not inside a section");
  }
  const ByteView tree(image.bytes.data() + section->raw_offset + start, backed - start);
  TreeReader reader(image, tree);
  ResourceEntry path;
  Status s = reader.read_directory(0, 0, path, entries);
  if (!s) return s.error();
  return entries;
}

void merge_resources(std::vector<ResourceEntry>& entries, std::vector<ResourceEntry> additions) {
  for (auto& add : additions) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const ResourceEntry& e) { return same_resource(e, add); });
    if (it != entries.end()) {
      *it = std::move(add);
    } else {
      entries.push_back(std::move(add));
    }
  }
}

std::size_t remove_resources(std::vector<ResourceEntry>& entries, const ResourceId& type, const ResourceId& name) {
  const auto before = entries.size();
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const ResourceEntry& e) {
                                 return compare_ids(e.type, type) == 0 && compare_ids(e.name, name) == 0;
                               }),
                entries.end());
  return before - entries.size();
}

Result<std::vector<std::uint8_t>> build_resource_section(std::vector<ResourceEntry> entries, std::uint32_t section_rva) {
  std::stable_sort(entries.begin(), entries.end(), entry_less);
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (same_resource(entries[i - 1], entries[i])) return bad_input("resource " + entries[i].key() + " given twice");
  }

  std::vector<TypeGroup> types;
  for (const auto& e : entries) {
    if (types.empty() || compare_ids(types.back().first->type, e.type) != 0) types.push_back(TypeGroup{&e, {}, 0});
    auto& names = types.back().names;
    if (names.empty() || compare_ids(names.back().first->name, e.name) != 0) names.push_back(NameGroup{&e, {}, 0});
    names.back().languages.push_back(&e);
  }

  const auto too_many = [](std::size_t n) { return n > 0xFFFF; };
  if (too_many(types.size())) return bad_input("too many resource types");
  std::uint64_t offset = kDirectoryHeaderSize + kDirectoryEntrySize * std::uint64_t{types.size()};
  for (auto& t : types) {
    if (too_many(t.names.size())) return bad_input("too many resources of type " + t.first->type.to_string());
    t.offset = static_cast<std::uint32_t>(offset);
    offset += kDirectoryHeaderSize + kDirectoryEntrySize * std::uint64_t{t.names.size()};
  }
  for (auto& t : types) {
    for (auto& n : t.names) {
      if (too_many(n.languages.size())) return bad_input("too many languages of " + n.first->key());
      n.offset = static_cast<std::uint32_t>(offset);
      offset += kDirectoryHeaderSize + kDirectoryEntrySize * std::uint64_t{n.languages.size()};
    }
  }
  std::map<std::u16string, std::uint32_t> strings;
  const auto place_string = [&](const ResourceId& id) {
    if (id.is_name() && strings.emplace(id.name, static_cast<std::uint32_t>(offset)).second) offset += 2 + 2 * id.name.size();
  };
  for (const auto& t : types) {
    place_string(t.first->type);
    for (const auto& n : t.names) place_string(n.first->name);
  }
  offset = align_up(offset, 8);
  const std::uint64_t data_entries = offset;
  offset += kDataEntrySize * std::uint64_t{entries.size()};
  std::vector<std::uint64_t> data_offsets;
  for (const auto& e : entries) {
    offset = align_up(offset, 8);
    data_offsets.push_back(offset);
    offset += e.data.size();
  }
  if (offset > kMaxSectionSize || std::uint64_t{section_rva} + offset > kMaxSectionSize) {
    return bad_input("resources too large for a 32-bit image (" + std::to_string(offset) + " bytes)");
  }

  std::vector<std::uint8_t> out(offset, 0);
  const auto id_field = [&](const ResourceId& id) { return id.is_name() ? (kHighBit | strings.at(id.name)) : id.number; };
  const auto count_named = [](const auto& items, auto id_of) {
    return static_cast<std::uint16_t>(std::count_if(items.begin(), items.end(), [&](const auto& x) { return id_of(x).is_name(); }));
  };

  put_directory_header(out, 0, count_named(types, [](const TypeGroup& t) { return t.first->type; }),
                       static_cast<std::uint16_t>(types.size()) -
                           count_named(types, [](const TypeGroup& t) { return t.first->type; }));
  std::size_t entry_index = 0;
  for (std::size_t ti = 0; ti < types.size(); ++ti) {
    const TypeGroup& t = types[ti];
    put_u32(out, kDirectoryHeaderSize + kDirectoryEntrySize * ti, id_field(t.first->type));
    put_u32(out, kDirectoryHeaderSize + kDirectoryEntrySize * ti + 4, kHighBit | t.offset);
    const std::uint16_t named = count_named(t.names, [](const NameGroup& n) { return n.first->name; });
    put_directory_header(out, t.offset, named, static_cast<std::uint16_t>(t.names.size() - named));
    for (std::size_t ni = 0; ni < t.names.size(); ++ni) {
      const NameGroup& n = t.names[ni];
      const std::uint32_t slot = t.offset + kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<std::uint32_t>(ni);
      put_u32(out, slot, id_field(n.first->name));
      put_u32(out, slot + 4, kHighBit | n.offset);
      put_directory_header(out, n.offset, 0, static_cast<std::uint16_t>(n.languages.size()));
      for (std::size_t li = 0; li < n.languages.size(); ++li, ++entry_index) {
        const ResourceEntry& e = *n.languages[li];
        const std::uint32_t lang_slot = n.offset + kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<std::uint32_t>(li);
        const std::uint32_t data_entry = static_cast<std::uint32_t>(data_entries + kDataEntrySize * entry_index);
        put_u32(out, lang_slot, e.language);
        put_u32(out, lang_slot + 4, data_entry);
        put_u32(out, data_entry, section_rva + static_cast<std::uint32_t>(data_offsets[entry_index]));
        put_u32(out, data_entry + 4, static_cast<std::uint32_t>(e.data.size()));
        put_u32(out, data_entry + 8, e.codepage);
        std::copy(e.data.begin(), e.data.end(), out.begin() + data_offsets[entry_index]);
      }
    }
  }
  for (const auto& [name, at] : strings) {
    put_u16(out, at, static_cast<std::uint16_t>(name.size()));
    for (std::size_t k = 0; k < name.size(); ++k) put_u16(out, at + 2 + 2 * k, name[k]);
  }
  return out;
}

}  // namespace zep::pack
