#pragma once
// The uninstaller an installer carries, compressed: a 7z archive of the one
// file kUninstallerItem (LZMA2 behind the x86 branch filter, at the encoder's
// highest preset), which the installer's script library unpacks with
// lua_uncompress and renames onto the uninstaller's path. The entry records
// no time, so the file written at install time carries that time, as a file
// written whole does.
#include <cstdint>
#include <optional>
#include <vector>

#include "pack/result.h"

namespace zep::pack {

// The archive's one item: the name zep.write_uninstaller renames.
constexpr const char* kUninstallerItem = "uninstall.exe";

// `exe` (signed already, when it is signed) as that archive.
Result<std::vector<std::uint8_t>> pack_uninstaller(const std::vector<std::uint8_t>& exe);

// The executable inside such an archive; none when `archive` is not one.
std::optional<std::vector<std::uint8_t>> unpack_uninstaller(const std::vector<std::uint8_t>& archive);

}  // namespace zep::pack
