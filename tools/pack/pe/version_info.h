#pragma once
// The version resource (RT_VERSION, a VS_VERSIONINFO tree) and the product's
// identity written into it: name, version, publisher, copyright, description.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/pe/resource_tree.h"
#include "pack/result.h"

namespace zep::pack {

constexpr std::uint16_t kResourceTypeVersion = 16;

// What product.json says; every field is optional.
struct ProductInfo {
  std::optional<std::string> name, company, copyright, description;
  std::optional<std::string> version_text;      // as written, "2.1"
  std::array<std::uint16_t, 4> version{};       // "2.1" -> 2.1.0.0
  std::optional<std::string> elevation;         // "admin" (the stub's manifest) or "user" (asInvoker)
};

// Reads product.json: one object with string members name, version (one to
// four numbers 0-65535 joined by dots), company, copyright, description and
// elevation ("admin" or "user").
// Anything else (other members, other types, bad JSON) is refused with the
// reason and, for syntax, the line.
Result<ProductInfo> parse_product_info(const std::string& json, const std::string& label);

// One node of a VS_VERSIONINFO tree.
struct VersionNode {
  std::u16string key;
  std::uint16_t type = 0;           // 1: the value is text
  std::vector<std::uint8_t> value;  // as stored (text: UTF-16LE with its terminator)
  std::vector<VersionNode> children;
};

Result<VersionNode> parse_version_info(const std::vector<std::uint8_t>& bytes, const std::string& label);
std::vector<std::uint8_t> serialize_version_info(const VersionNode& root);

// The value of a string ("ProductName") in every string table, in table order.
std::vector<std::string> version_strings(const VersionNode& root, const std::string& key);
// FileVersion and ProductVersion of the fixed part (4 numbers each), if present.
std::optional<std::array<std::uint16_t, 8>> fixed_versions(const VersionNode& root);

// Writes `info` into the version resource: the fixed part's file and product
// versions, and the strings of every string table the resource has (a new
// U.S. English table when it has none). With no version resource in
// `resources`, one is made (#1, language 1033).
Status apply_product_info(std::vector<ResourceEntry>& resources, const ProductInfo& info);

}  // namespace zep::pack
