#include "pack/product/product.h"

#include <algorithm>
#include <system_error>

#include "pack/platform/file_io.h"

namespace zep::pack {

namespace fs = std::filesystem;

const ProductResource kProductResources[6] = {
    {"SCRIPT", "AUTO_SCRIPT", ScrambleMode::kAll}, {"SCRIPT", "CONFIGURE", ScrambleMode::kAll},
    {"SCRIPT", "COMMON", ScrambleMode::kAll},      {"SCRIPT", "EXECUTE", ScrambleMode::kAll},
    {"UI", "ZIPRES", ScrambleMode::kHead},         {"APP", "SETUP.PKG", ScrambleMode::kHead},
};

namespace {

ResourceInput make_input(const ProductResource& known) {
  ResourceInput input;
  input.type = *ResourceId::parse(known.type);
  input.name = *ResourceId::parse(known.name);
  input.mode = known.mode;
  return input;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A part given as a folder (archived here) or as a ready archive file.
// Empty optional: neither exists.
Result<std::optional<ResourceInput>> read_archive_part(const ProductResource& known, const fs::path& folder,
                                                       const fs::path& file, bool seven_zip,
                                                       const std::optional<std::int64_t>& fixed_time, Console& console) {
  const bool have_folder = path_exists(folder);
  const bool have_file = path_exists(file);
  if (have_folder && have_file) {
    return bad_input(folder.u8string() + " and " + file.u8string() + " both exist; keep one");
  }
  if (!have_folder && !have_file) return std::optional<ResourceInput>{};
  ResourceInput input = make_input(known);
  if (have_file) {
    Result<std::vector<std::uint8_t>> bytes = read_file(file);
    if (!bytes) return bytes.error();
    input.data = std::move(*bytes);
    input.source = file.u8string();
    return std::optional<ResourceInput>(std::move(input));
  }
  if (!is_folder(folder)) return bad_input(folder.u8string() + ": not a folder");
  Result<Archive> archive = seven_zip ? sevenzip_folder(folder, fixed_time,
                                                       [&](std::uint64_t done, std::uint64_t total) {
                                                         console.progress("compressing payload", done, total);
                                                       })
                                       : zip_folder(folder, fixed_time);
  if (!archive) return archive.error();
  input.data = std::move(archive->bytes);
  input.folder = archive->input;
  input.source = folder.u8string() + "/";
  return std::optional<ResourceInput>(std::move(input));
}

}  // namespace

std::optional<ScrambleMode> product_scramble_mode(const ResourceId& type, const ResourceId& name) {
  for (const auto& known : kProductResources) {
    if (compare_ids(type, *ResourceId::parse(known.type)) == 0 && compare_ids(name, *ResourceId::parse(known.name)) == 0) {
      return known.mode;
    }
  }
  return std::nullopt;
}

Result<std::vector<ResourceInput>> read_product(const fs::path& product_dir, const SkipFn& skip,
                                                const std::optional<std::int64_t>& fixed_time, Console& console) {
  if (!is_folder(product_dir)) return bad_input(product_dir.u8string() + ": not a folder");
  std::vector<ResourceInput> inputs;
  const auto skipped = [&](const ProductResource& known) {
    return skip && skip(*ResourceId::parse(known.type), *ResourceId::parse(known.name));
  };

  static const char* const kScriptFiles[4] = {"auto_script.lua", "configure.lua", "common.lua", "execute.lua"};
  for (int i = 0; i < 4; ++i) {
    const ProductResource& known = kProductResources[i];
    if (skipped(known)) continue;
    const fs::path file = product_dir / "scripts" / kScriptFiles[i];
    if (!path_exists(file)) {
      // The three required ones are reported by the checks.
      if (i == 0) console.note(file.u8string() + " not found; the installer has no " + known.type + "/" + known.name);
      continue;
    }
    Result<std::vector<std::uint8_t>> bytes = read_file(file);
    if (!bytes) return bytes.error();
    ResourceInput input = make_input(known);
    input.data = std::move(*bytes);
    input.source = file.u8string();
    inputs.push_back(std::move(input));
  }

  const ProductResource& skin = kProductResources[4];
  if (!skipped(skin)) {
    auto part = read_archive_part(skin, product_dir / "skin", product_dir / "skin.zip", false, fixed_time, console);
    if (!part) return part.error();
    if (*part) inputs.push_back(std::move(**part));
  }

  const ProductResource& payload = kProductResources[5];
  if (!skipped(payload)) {
    auto part = read_archive_part(payload, product_dir / "payload", product_dir / "payload.7z", true, fixed_time,
                                  console);
    if (!part) return part.error();
    if (*part) {
      inputs.push_back(std::move(**part));
    } else {
      console.note("no payload/ or payload.7z in " + product_dir.u8string() + "; the installer has no APP/SETUP.PKG");
    }
  }
  return inputs;
}

}  // namespace zep::pack
