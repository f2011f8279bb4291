#pragma once
// SCRIPT/PRELUDE: a Lua chunk the packer writes into every installer (and
// uninstaller) it makes. setup.exe runs it before the product's own scripts,
// which keep their own chunks, names and line numbers. It defines
//
//   global_product            the product's identity from product.json:
//       { id = "...", name = "...", publisher = "...", version = "1.2.0",
//         elevation = "admin", architecture = "x86", switches = "standard",
//         language = "fr", allow_downgrade = false }
//     (members product.json does not give are absent; without product.json
//     the table is empty)
//   global_payload_manifest   what the payload installs:
//       { bytes = N, files = { {path = "bin\\app.exe", size = N, crc = N}, ... },
//         folders = { "bin", ... } }
//     paths relative to the destination folder, with backslashes; crc is the
//     file's CRC-32
//   require("zep")            the script library (tools/pack/lua/zep.lua and its
//                             modules zep/*.lua): a stub built with it carries
//                             it (resource SCRIPTLIB/ZEP) and the prelude leaves
//                             it out; for a stub without it (one built before)
//                             the prelude defines the packer's own copy
// With "switches": "standard" it then reads the command line through the
// library (zep.command_line), before any of the product's scripts runs.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pack/payload/payload_check.h"
#include "pack/pe/version_info.h"

namespace zep::pack {

// Resource name of the prelude (type SCRIPT) and of the uninstaller carried
// inside an installer (type UNINSTALLER, numbered).
constexpr const char* kPreludeName = "PRELUDE";
constexpr const char* kUninstallerType = "UNINSTALLER";
constexpr unsigned kUninstallerId = 1;

// The stub's copy of the script library (see src/script/script_library.h).
constexpr const char* kStubLibraryType = "SCRIPTLIB";
constexpr const char* kStubLibraryName = "ZEP";

// Where the prelude takes the script library from.
enum class LibrarySource { kStub, kPrelude };

// The prelude's source; without a manifest the payload is empty, without
// `product` global_product is. With LibrarySource::kPrelude it defines the
// library's modules itself.
std::string make_prelude(const std::optional<PayloadManifest>& manifest, const std::optional<ProductInfo>& product,
                         LibrarySource library);

// The library's files as they are built into the packer: paths relative to
// its folder ("zep.lua", "zep/entry.lua", ...), in path order, and their text.
std::vector<std::pair<std::string, std::string>> library_files();

// `text` as a Lua string literal ("..."), every byte kept.
std::string lua_quote(const std::string& text);

}  // namespace zep::pack
