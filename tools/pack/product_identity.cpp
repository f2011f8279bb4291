/*
 * Reads the optional product.ico and product.json of a product folder, and writes what they held
 * into a list of resources. read_identity leaves a part unset when its file is absent, and
 * apply_identity then leaves the matching resources alone.
 */
#include "pack/product_identity.h"

#include <system_error>

#include "pack/file_io.h"

namespace zep::pack {

namespace fs = std::filesystem;

// An absent file is no error, but one that exists and cannot be read or parsed ends the call with
// its error.
Result<ProductIdentity> read_identity(const fs::path& product_dir) {
  ProductIdentity identity;
  std::error_code ec;
  const fs::path icon = product_dir / "product.ico";
  if (fs::exists(icon, ec)) {
    Result<std::vector<std::uint8_t>> bytes = read_file(icon);
    if (!bytes) return bytes.error();
    Result<std::vector<IconImage>> images = parse_icon_file(*bytes, icon.u8string());
    if (!images) return images.error();
    identity.icon = std::move(*images);
    identity.icon_source = icon.u8string();
  }
  const fs::path json = product_dir / "product.json";
  if (fs::exists(json, ec)) {
    Result<std::vector<std::uint8_t>> bytes = read_file(json);
    if (!bytes) return bytes.error();
    Result<ProductInfo> info = parse_product_info(std::string(bytes->begin(), bytes->end()), json.u8string());
    if (!info) return info.error();
    identity.info = std::move(*info);
    identity.info_source = json.u8string();
  }
  return identity;
}

// Changes `resources` in place, icon first. When the product info fails, the icon is already
// replaced, so the list is half changed on an error.
Status apply_identity(std::vector<ResourceEntry>& resources, const ProductIdentity& identity, Console& console) {
  if (identity.icon) {
    const std::string group = replace_icon_group(resources, *identity.icon);
    console.note("icon " + group + " from " + identity.icon_source + " (" + std::to_string(identity.icon->size()) +
                 " image" + (identity.icon->size() == 1 ? "" : "s") + ")");
  }
  if (identity.info) {
    if (Status s = apply_product_info(resources, *identity.info); !s) return s;
  }
  return ok_status();
}

}  // namespace zep::pack
