#pragma once
// zep-pack --list FILE.exe: what a packed installer says about itself, read
// from the file alone: the product (from the prelude's global_product, else
// the version resource), the elevation its manifest asks for, whether it and
// the uninstaller it carries are signed, the sizes of its payload and its
// uninstaller, then every resource (and the uninstaller's).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/result.h"

namespace zep::pack {

struct InstallerFacts {
  std::optional<std::string> name, version, publisher, id;
  std::string elevation;     // "admin", "user", or what the manifest says otherwise ("none": no manifest)
  std::string architecture;  // "x86" unless the product says otherwise
  std::optional<std::uint32_t> signature_bytes;  // the certificate table, when signed
  std::optional<std::uint64_t> payload_bytes;            // the archive
  std::optional<std::uint64_t> payload_installed_bytes;  // its files, from the prelude's manifest
  std::optional<std::uint64_t> uninstaller_bytes;            // as carried (compressed)
  std::optional<std::uint64_t> uninstaller_installed_bytes;  // the program it unpacks to
  std::optional<std::uint32_t> uninstaller_signature_bytes;
};

Result<InstallerFacts> installer_facts(const std::vector<std::uint8_t>& bytes, const std::string& label);

// The whole listing --list prints.
Result<std::string> list_text(const std::filesystem::path& file);

}  // namespace zep::pack
