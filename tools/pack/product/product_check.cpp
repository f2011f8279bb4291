#include "pack/product/product_check.h"

#include <algorithm>
#include <system_error>

#include "pack/payload/payload_check.h"
#include "pack/product/script_check.h"
#include "pack/product/skin_check.h"

namespace zep::pack {

namespace fs = std::filesystem;

namespace {

const ResourceInput* find_input(const std::vector<ResourceInput>& inputs, const ProductResource& known) {
  const ResourceId type = *ResourceId::parse(known.type);
  const ResourceId name = *ResourceId::parse(known.name);
  // A later input replaces an earlier one for the same resource.
  for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
    if (compare_ids(it->type, type) == 0 && compare_ids(it->name, name) == 0) return &*it;
  }
  return nullptr;
}

std::string missing_message(const fs::path& file, const ProductResource& known, const std::string& consequence) {
  std::error_code ec;
  const std::string key = std::string(known.type) + "/" + known.name;
  if (fs::exists(file, ec)) return file.u8string() + " is left out (" + key + "); " + consequence;
  return file.u8string() + " not found; " + consequence;
}

}  // namespace

CheckFindings check_inputs(const std::vector<ResourceInput>& inputs, const fs::path& product_dir, Console& console) {
  CheckFindings found;
  static const char* const kScriptFiles[4] = {"auto_script.lua", "configure.lua", "common.lua", "execute.lua"};
  std::vector<ScriptText> scripts;  // those that compile, in the order setup.exe runs them
  for (int i = 0; i < 4; ++i) {
    const ProductResource& known = kProductResources[i];
    const ResourceInput* script = find_input(inputs, known);
    if (script == nullptr) {
      if (i != 0) {
        found.problems.push_back(missing_message(product_dir / "scripts" / kScriptFiles[i], known,
                                                 "setup.exe stops at start without " + std::string(known.type) + "/" +
                                                     known.name));
      }
      continue;
    }
    if (auto fault = check_script(script->data, script->source)) {
      found.problems.push_back(*fault);
    } else {
      scripts.push_back({script->source, &script->data});
    }
  }
  // Names are read once every required script compiles: a missing or broken
  // one is already a problem, and what it defines is unknown.
  if (found.problems.empty()) {
    std::vector<std::string> w = script_names_check(scripts, (product_dir / "scripts").u8string());
    found.warnings.insert(found.warnings.end(), w.begin(), w.end());
  }

  if (const ResourceInput* skin = find_input(inputs, kProductResources[4])) {
    SkinFindings s = check_skin(skin->data, skin->source);
    found.problems.insert(found.problems.end(), s.problems.begin(), s.problems.end());
    found.warnings.insert(found.warnings.end(), s.warnings.begin(), s.warnings.end());
  } else {
    found.problems.push_back(missing_message(product_dir / "skin", kProductResources[4],
                                             "setup.exe stops at start without a skin (skin/ or skin.zip holding " +
                                                 std::string(kSkinLayoutPath) + ")"));
  }

  if (const ResourceInput* payload = find_input(inputs, kProductResources[5])) {
    // An archive made here from a folder holds only LZMA2: its names are
    // checked; a ready archive is read through.
    PayloadManifest manifest;
    std::vector<std::string> p = check_payload(
        payload->data, payload->source, !payload->folder.has_value(), &found.warnings,
        [&](std::uint64_t done, std::uint64_t total) { console.progress("checking payload", done, total); }, &manifest);
    if (payload->folder) {
      std::string folder = payload->source;
      if (!folder.empty() && folder.back() == '/') folder.pop_back();
      add_folder_crcs(manifest, fs::u8path(folder));
    }
    found.manifest = std::move(manifest);
    found.problems.insert(found.problems.end(), p.begin(), p.end());
  }
  return found;
}

}  // namespace zep::pack
