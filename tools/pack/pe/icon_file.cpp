#include "pack/pe/icon_file.h"

#include <algorithm>
#include <set>

#include "pack/pe/byte_order.h"

namespace zep::pack {

namespace {

constexpr std::size_t kDirectoryHeader = 6;
constexpr std::size_t kFileEntry = 16;   // ICONDIRENTRY: ..., bytes, file offset
constexpr std::size_t kGroupEntry = 14;  // GRPICONDIRENTRY: ..., bytes, icon number
constexpr std::uint16_t kMaxImages = 256;

bool is_png(const std::vector<std::uint8_t>& data) {
  static const std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return data.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), data.begin());
}

bool is_type(const ResourceEntry& e, std::uint16_t type) { return !e.type.is_name() && e.type.number == type; }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Icon numbers a group directory names (empty when it cannot be read).
std::vector<std::uint16_t> group_icon_numbers(const ResourceEntry& group) {
  std::vector<std::uint16_t> numbers;
  const ByteView view(group.data);
  std::uint16_t count = 0;
  if (!view.u16(4, count)) return numbers;
  for (std::uint16_t i = 0; i < count; ++i) {
    std::uint16_t id = 0;
    if (!view.u16(kDirectoryHeader + i * kGroupEntry + 12, id)) break;
    numbers.push_back(id);
  }
  return numbers;
}

}  // namespace

Result<std::vector<IconImage>> parse_icon_file(const std::vector<std::uint8_t>& bytes, const std::string& label) {
  const auto fail = [&](const std::string& why) { return bad_input(label + ": not a usable icon file: " + why); };
  const ByteView view(bytes);
  std::uint16_t reserved = 0, type = 0, count = 0;
  if (!view.u16(0, reserved) || !view.u16(2, type) || !view.u16(4, count)) return fail("too short for an icon directory");
  if (reserved != 0 || type != 1) return fail("no icon directory at its start (a .cur, or another format?)");
  if (count == 0) return fail("it holds no image");
  if (count > kMaxImages) return fail(std::to_string(count) + " images (at most " + std::to_string(kMaxImages) + ")");
  if (!view.contains(kDirectoryHeader, std::uint64_t{count} * kFileEntry)) return fail("the directory is truncated");

  std::vector<IconImage> images;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = kDirectoryHeader + i * kFileEntry;
    IconImage image;
    image.width = bytes[at];
    image.height = bytes[at + 1];
    image.colors = bytes[at + 2];
    std::uint32_t size = 0, offset = 0;
    view.u16(at + 4, image.planes);
    view.u16(at + 6, image.bit_count);
    view.u32(at + 8, size);
    view.u32(at + 12, offset);
    const std::string which = "image " + std::to_string(i + 1);
    if (size == 0) return fail(which + " is empty");
    if (!view.contains(offset, size)) {
      return fail(which + " (" + std::to_string(size) + " bytes at " + std::to_string(offset) + ") lies past the end of the file");
    }
    image.data.assign(bytes.begin() + offset, bytes.begin() + offset + size);
    if (!is_png(image.data)) {
      std::uint32_t header = 0;
      if (!ByteView(image.data).u32(0, header) || header < 40 || header > size) {
        return fail(which + " is neither a bitmap nor a PNG");
      }
    }
    images.push_back(std::move(image));
  }
  return images;
}

std::string replace_icon_group(std::vector<ResourceEntry>& resources, const std::vector<IconImage>& images) {
  ResourceEntry group;
  group.type = ResourceId::from_number(kResourceTypeGroupIcon);
  group.name = ResourceId::from_number(1);
  group.language = 1033;
  auto first = std::find_if(resources.begin(), resources.end(),
                            [](const ResourceEntry& e) { return is_type(e, kResourceTypeGroupIcon); });
  if (first != resources.end()) {
    group.name = first->name;
    group.language = first->language;
    // The icons the old group used, unless another group uses them too.
    std::set<std::uint16_t> dropped;
    for (std::uint16_t id : group_icon_numbers(*first)) dropped.insert(id);
    const ResourceEntry old = *first;
    resources.erase(first);
    for (const auto& e : resources) {
      if (is_type(e, kResourceTypeGroupIcon)) {
        for (std::uint16_t id : group_icon_numbers(e)) dropped.erase(id);
      }
    }
    resources.erase(std::remove_if(resources.begin(), resources.end(),
                                   [&](const ResourceEntry& e) {
                                     return is_type(e, kResourceTypeIcon) && !e.name.is_name() && dropped.count(e.name.number) &&
                                            e.language == old.language;
                                   }),
                    resources.end());
  }

  std::set<std::uint16_t> used;
  for (const auto& e : resources) {
    if (is_type(e, kResourceTypeIcon) && !e.name.is_name()) used.insert(e.name.number);
  }
  std::vector<std::uint8_t> directory;
  put16(directory, 0);
  put16(directory, 1);
  put16(directory, static_cast<std::uint16_t>(images.size()));
  std::uint16_t next = 1;
  std::vector<ResourceEntry> added;
  for (const auto& image : images) {
    while (used.count(next)) ++next;
    used.insert(next);
    directory.push_back(image.width);
    directory.push_back(image.height);
    directory.push_back(image.colors);
    directory.push_back(0);
    put16(directory, image.planes);
    put16(directory, image.bit_count);
    put32(directory, static_cast<std::uint32_t>(image.data.size()));
    put16(directory, next);
    ResourceEntry icon;
    icon.type = ResourceId::from_number(kResourceTypeIcon);
    icon.name = ResourceId::from_number(next);
    icon.language = group.language;
    icon.data = image.data;
    added.push_back(std::move(icon));
  }
  group.data = std::move(directory);
  const std::string key = group.key();
  added.push_back(std::move(group));
  merge_resources(resources, std::move(added));
  return key;
}

Result<std::vector<IconImage>> icon_group_images(const std::vector<ResourceEntry>& resources, const ResourceEntry& group) {
  std::vector<IconImage> images;
  const ByteView view(group.data);
  std::uint16_t count = 0;
  if (!view.u16(4, count) || !view.contains(kDirectoryHeader, std::uint64_t{count} * kGroupEntry)) {
    return bad_input(group.key() + ": damaged icon group");
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = kDirectoryHeader + i * kGroupEntry;
    IconImage image;
    image.width = group.data[at];
    image.height = group.data[at + 1];
    image.colors = group.data[at + 2];
    std::uint16_t id = 0;
    view.u16(at + 4, image.planes);
    view.u16(at + 6, image.bit_count);
    view.u16(at + 12, id);
    auto it = std::find_if(resources.begin(), resources.end(), [&](const ResourceEntry& e) {
      return is_type(e, kResourceTypeIcon) && !e.name.is_name() && e.name.number == id && e.language == group.language;
    });
    if (it == resources.end()) return bad_input(group.key() + ": icon #" + std::to_string(id) + " is missing");
    image.data = it->data;
    images.push_back(std::move(image));
  }
  return images;
}

}  // namespace zep::pack
