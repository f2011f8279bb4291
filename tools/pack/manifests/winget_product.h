#pragma once
// What `zep-pack PRODUCT -o setup.exe --winget DIR --installer-url URL` does
// beside packing: before packing, check that the product can have winget
// manifests (its identity in product.json, the standard switches); after
// packing, write them for the final (signed) setup.exe.
#include <filesystem>
#include <string>
#include <vector>

#include "pack/manifests/winget_manifest.h"
#include "pack/pe/version_info.h"
#include "pack/result.h"

namespace zep::pack {

struct WingetRequest {
  std::filesystem::path dir;  // where the manifests go
  std::string installer_url;
  std::string license = "Proprietary";
};

// The manifests' view of product.json; refuses a product without its identity.
Result<WingetProduct> winget_product_from(const ProductInfo& info, const std::string& label);

// Reads the product folder's product.json and checks every field the
// manifests take, so that a product that cannot have them is refused before
// anything is written.
Result<WingetProduct> prepare_winget(const std::filesystem::path& product_dir, const WingetRequest& request);

// Writes the manifests for `installer` (its SHA-256 taken from the file).
Result<std::vector<std::filesystem::path>> write_winget(const WingetRequest& request, const WingetProduct& product,
                                                        const std::filesystem::path& installer);

}  // namespace zep::pack
