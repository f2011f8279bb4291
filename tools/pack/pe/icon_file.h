#pragma once
// Icon files (.ico) and the icon resources made from them: one RT_ICON per
// image and an RT_GROUP_ICON directory that names them by number.
#include <cstdint>
#include <string>
#include <vector>

#include "pack/pe/resource_tree.h"
#include "pack/result.h"

namespace zep::pack {

constexpr std::uint16_t kResourceTypeIcon = 3;
constexpr std::uint16_t kResourceTypeGroupIcon = 14;

struct IconImage {
  std::uint8_t width = 0, height = 0, colors = 0;  // 0 width/height: 256
  std::uint16_t planes = 0, bit_count = 0;
  std::vector<std::uint8_t> data;  // a BITMAPINFOHEADER image or a PNG
};

// Reads an .ico file, every bound checked: the directory, each image inside
// the file, each image a bitmap (header of 40 bytes or more) or a PNG.
Result<std::vector<IconImage>> parse_icon_file(const std::vector<std::uint8_t>& bytes, const std::string& label);

// Replaces the first icon group of `resources` (the one Explorer shows) with
// `images`: the group keeps its name and language, the icons only it used
// go, and the new icons take numbers no other icon uses. Without a group in
// `resources`, group #1 is added. Returns the group's key for messages.
std::string replace_icon_group(std::vector<ResourceEntry>& resources, const std::vector<IconImage>& images);

// The images an RT_GROUP_ICON names, read from `resources` (for checking).
Result<std::vector<IconImage>> icon_group_images(const std::vector<ResourceEntry>& resources, const ResourceEntry& group);

}  // namespace zep::pack
