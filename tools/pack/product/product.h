#pragma once
// A product folder and the six installer resources made from it:
//
//   scripts/auto_script.lua  SCRIPT/AUTO_SCRIPT  optional
//   scripts/configure.lua    SCRIPT/CONFIGURE    }
//   scripts/common.lua       SCRIPT/COMMON       } required (see product_check.h)
//   scripts/execute.lua      SCRIPT/EXECUTE      }
//   skin/ or skin.zip        UI/ZIPRES           zipped here when a folder
//   payload/ or payload.7z   APP/SETUP.PKG       7z (LZMA2) here when a folder
//
// Scripts are scrambled whole, the skin and payload archives by their head.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/payload/archive_writer.h"
#include "pack/platform/console.h"
#include "pack/pe/resource_tree.h"
#include "pack/result.h"
#include "pack/pe/scramble_mode.h"

namespace zep::pack {

struct ResourceInput {
  ResourceId type;
  ResourceId name;
  ScrambleMode mode = ScrambleMode::kNone;
  std::vector<std::uint8_t> data;  // plain
  std::string source;              // the file or folder it came from
  std::optional<FolderStats> folder;  // set when an archive was made from a folder
};

struct ProductResource {
  const char* type;
  const char* name;
  ScrambleMode mode;
};
extern const ProductResource kProductResources[6];

// The scramble rule of one of the six, if type/name is one of them.
std::optional<ScrambleMode> product_scramble_mode(const ResourceId& type, const ResourceId& name);

// Reads `product_dir`; resources for which `skip` answers true are neither read
// nor built. Missing parts are left out (the checks report the required ones).
// `fixed_time`: the modification time recorded for every archived file.
using SkipFn = std::function<bool(const ResourceId& type, const ResourceId& name)>;
Result<std::vector<ResourceInput>> read_product(const std::filesystem::path& product_dir, const SkipFn& skip,
                                                const std::optional<std::int64_t>& fixed_time, Console& console);

}  // namespace zep::pack
