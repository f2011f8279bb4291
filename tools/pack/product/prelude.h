#pragma once
// SCRIPT/PRELUDE: a Lua chunk the packer writes into every installer (and
// uninstaller) it makes. setup.exe runs it before the product's own scripts,
// which keep their own chunks, names and line numbers. It defines
//
//   global_payload_manifest   what the payload installs:
//       { bytes = N, files = { {path = "bin\\app.exe", size = N}, ... },
//         folders = { "bin", ... } }
//     paths relative to the destination folder, with backslashes
//   require("zep")            the script library shipped with the packer
//                             (tools/pack/lua/zep.lua)
#include <optional>
#include <string>

#include "pack/payload/payload_check.h"

namespace zep::pack {

// Resource name of the prelude (type SCRIPT) and of the uninstaller carried
// inside an installer (type UNINSTALLER, numbered).
constexpr const char* kPreludeName = "PRELUDE";
constexpr const char* kUninstallerType = "UNINSTALLER";
constexpr unsigned kUninstallerId = 1;

// The prelude's source; without a manifest the payload is empty.
std::string make_prelude(const std::optional<PayloadManifest>& manifest);

// The library's source as it is built into the packer.
std::string library_source();

// `text` as a Lua string literal ("..."), every byte kept.
std::string lua_quote(const std::string& text);

}  // namespace zep::pack
