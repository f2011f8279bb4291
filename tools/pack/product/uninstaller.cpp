/*
 * Gathers the resource inputs of the uninstaller from the product's uninstall/ folder.
 * read_uninstaller refuses a payload there, has read_product read the rest, and adds the product's
 * skin when the folder brought none.
 */
#include "pack/product/uninstaller.h"

#include <system_error>

namespace zep::pack {

namespace fs = std::filesystem;

// Tests existence only: a plain file named uninstall counts too, and read_uninstaller then refuses
// it with a message.
bool has_uninstall_folder(const fs::path& product_dir) {
  std::error_code ec;
  return fs::exists(product_dir / "uninstall", ec);
}

Result<std::vector<ResourceInput>> read_uninstaller(const fs::path& product_dir, const ResourceInput* product_skin,
                                                    const std::optional<std::int64_t>& fixed_time, Console& console) {
  const fs::path folder = product_dir / "uninstall";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return bad_input(folder.u8string() + ": not a folder");
  if (fs::exists(folder / "payload", ec) || fs::exists(folder / "payload.7z", ec)) {
    return bad_input(folder.u8string() + ": an uninstaller carries no payload; remove its payload/ or payload.7z");
  }
  const ResourceId payload_type = *ResourceId::parse("APP");
  Result<std::vector<ResourceInput>> inputs = read_product(
      folder, [&](const ResourceId& type, const ResourceId&) { return compare_ids(type, payload_type) == 0; },
      fixed_time, console);
  if (!inputs) return inputs.error();
  const ResourceId skin_type = *ResourceId::parse("UI");
  bool has_skin = false;
  for (const auto& in : *inputs) has_skin = has_skin || compare_ids(in.type, skin_type) == 0;
  if (!has_skin && product_skin != nullptr) {
    ResourceInput skin = *product_skin;
    // Only the copy loses its folder; the caller's product_skin stays as it was.
    skin.folder.reset();
    inputs->push_back(std::move(skin));
  }
  return inputs;
}

}  // namespace zep::pack
