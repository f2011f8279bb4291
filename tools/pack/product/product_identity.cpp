#include "pack/product/product_identity.h"

#include <system_error>

#include "pack/platform/file_io.h"

namespace zep::pack {

namespace fs = std::filesystem;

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

namespace {

constexpr std::uint16_t kResourceTypeManifest = 24;

// Sets level="..." of requestedExecutionLevel in every application manifest.
Status set_execution_level(std::vector<ResourceEntry>& resources, const std::string& level) {
  bool found = false;
  for (auto& e : resources) {
    if (e.type.is_name() || e.type.number != kResourceTypeManifest) continue;
    std::string text(e.data.begin(), e.data.end());
    const std::size_t element = text.find("<requestedExecutionLevel");
    const std::size_t close = element == std::string::npos ? element : text.find('>', element);
    const std::size_t attribute = close == std::string::npos ? close : text.find("level=\"", element);
    const std::size_t value = attribute == std::string::npos || attribute > close ? std::string::npos : attribute + 7;
    const std::size_t value_end = value == std::string::npos ? value : text.find('"', value);
    if (value_end == std::string::npos || value_end > close) {
      return bad_input("the stub's manifest " + e.key() + " has no requestedExecutionLevel level to set");
    }
    text.replace(value, value_end - value, level);
    e.data.assign(text.begin(), text.end());
    found = true;
  }
  if (!found) return bad_input("the stub has no application manifest; its elevation cannot be set");
  return ok_status();
}

}  // namespace

Status apply_identity(std::vector<ResourceEntry>& resources, const ProductIdentity& identity, Console* console) {
  if (identity.icon) {
    const std::string group = replace_icon_group(resources, *identity.icon);
    if (console != nullptr) console->note("icon " + group + " from " + identity.icon_source + " (" + std::to_string(identity.icon->size()) +
                 " image" + (identity.icon->size() == 1 ? "" : "s") + ")");
  }
  if (identity.info) {
    if (Status s = apply_product_info(resources, *identity.info); !s) return s;
    if (identity.info->elevation) {
      const bool user = *identity.info->elevation == "user";
      if (Status s = set_execution_level(resources, user ? "asInvoker" : "requireAdministrator"); !s) return s;
    }
  }
  return ok_status();
}

}  // namespace zep::pack
