#pragma once
// The uninstaller a product may carry: the same stub, made from the product's
// uninstall/ folder and embedded in the installer as UNINSTALLER/#1 (its
// first 5120 bytes scrambled), which an install script writes out with
// lua_get_resource(1, "UNINSTALLER", path).
//
//   uninstall/scripts/auto_script.lua   optional   }
//   uninstall/scripts/configure.lua     required   } the same hooks and rules
//   uninstall/scripts/common.lua        required   } as the installer's
//   uninstall/scripts/execute.lua       required   }
//   uninstall/skin/ or skin.zip         optional: the product's skin otherwise
//
// It has no payload; its prelude carries the installer's payload manifest.
// Icon, version resource and elevation are the installer's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "pack/platform/console.h"
#include "pack/product/product.h"
#include "pack/result.h"

namespace zep::pack {

bool has_uninstall_folder(const std::filesystem::path& product_dir);

// The uninstaller's scripts and skin; `product_skin` (may be null) stands in
// for a skin of its own.
Result<std::vector<ResourceInput>> read_uninstaller(const std::filesystem::path& product_dir,
                                                    const ResourceInput* product_skin,
                                                    const std::optional<std::int64_t>& fixed_time, Console& console);

}  // namespace zep::pack
