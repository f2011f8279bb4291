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
  // The identity across versions: id (the Apps & Features key name and the
  // upgrade identity), name, publisher, version.
  std::optional<std::string> id, name, publisher, company, copyright, description;
  std::optional<std::string> version_text;      // as written, "2.1"
  std::array<std::uint16_t, 4> version{};       // "2.1" -> 2.1.0.0
  std::optional<std::string> elevation;         // "admin" (the stub's manifest) or "user" (asInvoker)
  std::optional<std::string> architecture;      // "x86" (default) or "x64"
  std::optional<std::string> switches;          // "standard": the library reads the standard switches
  std::optional<std::string> language;          // a language tag the window is forced to ("fr", "pt-BR")
  std::optional<std::string> winget_id;         // the winget PackageIdentifier, when not made from the rest
  std::optional<bool> allow_downgrade;          // an older version may install over a newer one
};

// Reads product.json: one object with the string members id, name, publisher,
// version (one to four numbers 0-65535 joined by dots), company, copyright,
// description, elevation ("admin" or "user"), architecture ("x86" or "x64"),
// switches ("standard"), language (a tag such as "de" or "pt-BR"), winget_id,
// and the boolean allow_downgrade. id, name and version are required, and a
// publisher (or, in older files, a company, which then is the publisher).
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
