#pragma once
// zep-pack --init DIR: a new product folder that packs and installs at once.
// The files come from tools/pack/product/init (built into the packer) with
// @NAME@, @PUBLISHER@, @ID@ and @GUID@ filled in (written as a string of the
// file's language: Lua, XML or JSON), plus the editor settings: .luarc.json
// pointing at .zep/, which holds the annotations of the installer's script API
// and the script library's source.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/result.h"

namespace zep::pack {

struct EmbeddedFile {
  const char* path;  // relative, forward slashes
  const unsigned char* data;
  std::size_t size;
};

// What --name, --publisher and --id give; each left out comes from the one
// before it: the name from the folder's name, the publisher is the name, the
// identifier is made of the name.
struct InitIdentity {
  std::optional<std::string> name, publisher, id;
};

// The identity filled in, or why a given value cannot be used: the name
// names the default install folder (no <>:"/\|?*, no trailing dot or space),
// the identifier the Apps & Features key (letters, digits, . _ - { }).
Result<InitIdentity> resolve_identity(const std::filesystem::path& dir, const InitIdentity& given);

// Writes the product; refuses a DIR that exists and is not empty. Returns the
// files written, relative.
Result<std::vector<std::string>> init_product(const std::filesystem::path& dir, const InitIdentity& given = {});

// The name a folder gives a product ("my app" -> "my app", odd characters
// dropped) and the identifier made of it ("myapp").
std::string product_name_for(const std::filesystem::path& dir);
std::string product_id_for(const std::string& name);

}  // namespace zep::pack
