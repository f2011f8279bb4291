#pragma once
// The product's own identity on setup.exe, both optional in the product
// folder:
//
//   product.ico    replaces the stub's icon group (every size it holds)
//   product.json   {"name": ..., "version": "1.2.3", "company": ...,
//                   "copyright": ..., "description": ...} written into the
//                   version resource, so Explorer shows them
//
// The manifest stays the stub's.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/platform/console.h"
#include "pack/pe/icon_file.h"
#include "pack/result.h"
#include "pack/pe/version_info.h"

namespace zep::pack {

struct ProductIdentity {
  std::optional<std::vector<IconImage>> icon;
  std::optional<ProductInfo> info;
  std::string icon_source, info_source;
};

// Reads and checks product.ico and product.json; a malformed one is refused
// with the reason.
Result<ProductIdentity> read_identity(const std::filesystem::path& product_dir);

// Writes the identity into the stub's resources; `console` (may be null)
// hears what was replaced.
Status apply_identity(std::vector<ResourceEntry>& resources, const ProductIdentity& identity, Console* console);

}  // namespace zep::pack
