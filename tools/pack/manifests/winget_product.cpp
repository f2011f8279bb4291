#include "pack/manifests/winget_product.h"

#include "pack/manifests/sha256.h"
#include "pack/product/product_identity.h"

namespace zep::pack {

namespace {

WingetOptions options_of(const WingetRequest& request, std::string sha256) {
  WingetOptions options;
  options.installer_url = request.installer_url;
  options.installer_sha256 = std::move(sha256);
  options.license = request.license;
  options.tool_version = ZEP_VERSION;
  return options;
}

}  // namespace

Result<WingetProduct> winget_product_from(const ProductInfo& info, const std::string& label) {
  const auto missing = [&](const std::string& key) {
    return bad_input("--winget: " + label + " has no \"" + key +
                     "\"; the manifests take the product's identity (id, name, publisher, version) from it");
  };
  WingetProduct product;
  if (!info.id || info.id->empty()) return missing("id");
  if (!info.name || info.name->empty()) return missing("name");
  if (!info.publisher || info.publisher->empty()) return missing("publisher");
  if (!info.version_text || info.version_text->empty()) return missing("version");
  product.id = *info.id;
  product.name = *info.name;
  product.publisher = *info.publisher;
  product.version = *info.version_text;
  product.per_user = info.elevation && *info.elevation == "user";
  product.architecture = info.architecture.value_or("x86");
  product.standard_switches = info.switches && *info.switches == "standard";
  product.winget_id = info.winget_id;
  product.description = info.description;
  product.copyright = info.copyright;
  product.language = info.language;
  return product;
}

Result<WingetProduct> prepare_winget(const std::filesystem::path& product_dir, const WingetRequest& request) {
  Result<ProductIdentity> identity = read_identity(product_dir);
  if (!identity) return identity.error();
  if (!identity->info) {
    return bad_input("--winget: " + (product_dir / "product.json").u8string() +
                     " is missing; the manifests take the product's identity (id, name, publisher, version) from it");
  }
  Result<WingetProduct> product = winget_product_from(*identity->info, identity->info_source);
  if (!product) return product.error();
  // Every check but the digest's, which needs the installer.
  Result<std::vector<WingetFile>> trial = make_winget_manifests(*product, options_of(request, std::string(64, '0')));
  if (!trial) return trial.error();
  return product;
}

Result<std::vector<std::filesystem::path>> write_winget(const WingetRequest& request, const WingetProduct& product,
                                                        const std::filesystem::path& installer) {
  Result<std::string> digest = sha256_of_file(installer);
  if (!digest) return digest.error();
  Result<std::vector<WingetFile>> files = make_winget_manifests(product, options_of(request, *digest));
  if (!files) return files.error();
  return write_manifest_files(request.dir, *files);
}

}  // namespace zep::pack
