#pragma once
// The packing step: a stub executable plus a product folder (and explicit
// resources) give an installer whose resources are scrambled as the stub
// expects. The output is verified by reading it back before it is renamed into
// place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/platform/console.h"
#include "pack/pe/pe_image.h"
#include "pack/pe/resource_tree.h"
#include "pack/result.h"
#include "pack/pe/scramble_mode.h"

namespace zep::pack {

struct ResourceKey {
  ResourceId type;
  ResourceId name;
  static Result<ResourceKey> parse(const std::string& text);  // "TYPE/NAME"
  std::string to_string() const;
  bool matches(const ResourceId& t, const ResourceId& n) const;
};

struct ExtraResource {
  ResourceKey key;
  std::filesystem::path file;
  std::optional<ScrambleMode> mode;  // unset: the rule of the six, else head
};

struct PackOptions {
  std::filesystem::path product_dir;
  std::filesystem::path output;
  std::filesystem::path stub;
  std::vector<ExtraResource> extra;  // added or replacing, after the product's
  std::vector<ResourceKey> omit;     // left out, also when the stub carries them
  bool verify = true;
  bool allow_incomplete = false;     // the checks' problems are warnings, not errors
  std::optional<std::int64_t> source_date_epoch;  // time recorded in the archives made here
  std::optional<std::string> sign_command;         // template with {in} and {out}
};

struct PackedResource {
  std::string key;  // TYPE/NAME/LANG
  std::uint64_t size = 0;
  ScrambleMode mode = ScrambleMode::kNone;
  std::string source;
  std::optional<std::uint64_t> folder_bytes;  // input size when archived here
};

struct PackReport {
  std::vector<PackedResource> added;
  std::vector<std::string> kept;  // the stub's own resources, TYPE/NAME/LANG
  std::vector<std::string> identity;  // written from product.ico and product.json, TYPE/NAME/LANG
  std::uint64_t output_size = 0;
  double seconds = 0;
};

// Packs, after the product checks (product_check.h): their problems stop it
// unless options.allow_incomplete.
Result<PackReport> pack(const PackOptions& options, Console& console);

// The checks alone, with nothing written and no stub needed. Returns how many
// problems were let through (allow_incomplete).
Result<std::size_t> check(const PackOptions& options, Console& console);

// What a resource of the output must hold: its key, and the digest of its
// content after descrambling with `mode`.
struct ExpectedResource {
  ResourceEntry key;  // data unused
  ScrambleMode mode = ScrambleMode::kNone;
  std::uint64_t digest = 0;
  std::uint64_t size = 0;
};

// 64-bit FNV-1a of `stored` after descrambling it with `mode` (without copying).
std::uint64_t content_digest(const std::vector<std::uint8_t>& stored, ScrambleMode mode);

// Checks that `bytes` is a loadable packed image holding exactly `expected`.
// `signed_image`: the output of a signing tool, which carries a certificate
// table and need not keep the packer's checksum.
Status verify_packed(const std::vector<std::uint8_t>& bytes, const std::string& label,
                     const std::vector<ExpectedResource>& expected, bool signed_image = false);

// Every resource of a PE32 file, or of an image in memory.
Result<std::vector<ResourceEntry>> list_resources(const std::filesystem::path& exe);
Result<std::vector<ResourceEntry>> list_resources(std::vector<std::uint8_t> bytes, const std::string& label);

// The uninstaller an installer carries (UNINSTALLER/#1), descrambled and
// unpacked; none when it carries none (or none this packer made).
std::optional<std::vector<std::uint8_t>> embedded_uninstaller(const std::vector<ResourceEntry>& installer);

// The closing summary: one line per resource, payload ratio, size and time.
std::string format_summary(const PackReport& report);

}  // namespace zep::pack
