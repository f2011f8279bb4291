/*
 * Reads a packed installer's bytes as a PE image and turns its resources into a short report. The
 * facts come first: elevation from the manifest, product fields from the version resource and then
 * from the descrambled prelude, whose values win, and signature and size of the uninstaller it
 * carries, which is parsed as a second PE image. The prelude is searched as text and not run as
 * Lua. list_text then formats those facts and appends the resources of both programs. A failure to
 * parse either image ends the listing, while an absent resource only leaves its fact unset or
 * worded as none.
 */
#include "pack/listing.h"

#include <cctype>

#include "pack/packer.h"
#include "pack/pe/pe_image.h"
#include "pack/pe/resource_tree.h"
#include "pack/pe/version_info.h"
#include "pack/platform/file_io.h"
#include "pack/product/packed_script.h"
#include "pack/product/prelude.h"

namespace zep::pack {

namespace {

// The Windows resource type numbers RT_VERSION and RT_MANIFEST; resources of these types are
// looked up by number, whatever their own name or language.
constexpr std::uint16_t kTypeVersion = 16;
constexpr std::uint16_t kTypeManifest = 24;

// Both ids are dereferenced without a check, so a caller must pass text that ResourceId::parse
// accepts. The pointer goes into `entries` and lasts only as long as that vector is left
// unchanged.
const ResourceEntry* find_entry(const std::vector<ResourceEntry>& entries, const char* type, const char* name) {
  const ResourceId t = *ResourceId::parse(type);
  const ResourceId n = *ResourceId::parse(name);
  for (const auto& e : entries) {
    if (compare_ids(e.type, t) == 0 && compare_ids(e.name, n) == 0) return &e;
  }
  return nullptr;
}

// The first match in the vector's order wins. A type given by name is skipped before its number is
// looked at.
const ResourceEntry* find_numbered_type(const std::vector<ResourceEntry>& entries, std::uint16_t type) {
  for (const auto& e : entries) {
    if (!e.type.is_name() && e.type.number == type) return &e;
  }
  return nullptr;
}

// Where the line `NAME = {` (or `NAME = N`) of the prelude puts its value:
// the prelude assigns its globals at the start of a line; the library it
// carries only reads them.
std::size_t global_value(const std::string& prelude, const std::string& name) {
  for (std::size_t line = 0; line < prelude.size();) {
    // Matching the name is not enough: the next character after optional spaces must be '=', so a
    // search for global_product passes over a line that starts with global_product_x.
    if (prelude.compare(line, name.size(), name) == 0) {
      std::size_t q = line + name.size();
      while (q < prelude.size() && prelude[q] == ' ') ++q;
      if (q < prelude.size() && prelude[q] == '=') {
        ++q;
        while (q < prelude.size() && prelude[q] == ' ') ++q;
        return q;
      }
    }
    const std::size_t next = prelude.find('\n', line);
    // The last line may lack a newline; stopping here also keeps npos + 1, which wraps to 0, from
    // starting the search over.
    if (next == std::string::npos) break;
    line = next + 1;
  }
  return std::string::npos;
}

// `key = "value"` inside the prelude's global_product table (written by the
// packer, so its strings are plain Lua literals).
std::optional<std::string> product_field(const std::string& prelude, const std::string& key) {
  // global_value gives the offset of the value itself, so the character there must be the table's
  // opening brace.
  const std::size_t open = global_value(prelude, "global_product");
  if (open == std::string::npos || prelude[open] != '{') return std::nullopt;
  // The table ends at its closing brace; values are strings, which may hold braces.
  std::size_t at = open + 1;
  int depth = 1;
  while (at < prelude.size() && depth > 0) {
    const char c = prelude[at];
    if (c == '"') {
      // Strings are skipped whole so that a brace inside a value does not change the depth. A
      // backslash takes the next character with it, so an escaped quote does not end the string
      // early.
      for (++at; at < prelude.size() && prelude[at] != '"'; ++at) {
        if (prelude[at] == '\\') ++at;
      }
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    }
    ++at;
  }
  // `at` is already one past the closing brace, so the body holds the table with both braces and
  // nothing of the script after it.
  const std::string body = prelude.substr(open, at - open);
  for (std::size_t p = body.find(key); p != std::string::npos; p = body.find(key, p + 1)) {
    const char before = p == 0 ? ' ' : body[p - 1];
    // The key must not be the tail of a longer identifier: a search for name must not stop at
    // display_name. A hit that fails this or a later test moves the search one character on.
    if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') continue;
    std::size_t q = p + key.size();
    while (q < body.size() && body[q] == ' ') ++q;
    if (q >= body.size() || body[q] != '=') continue;
    ++q;
    while (q < body.size() && body[q] == ' ') ++q;
    if (q >= body.size() || body[q] != '"') continue;
    std::string value;
    for (++q; q < body.size() && body[q] != '"'; ++q) {
      if (body[q] == '\\' && q + 1 < body.size()) {
        ++q;
        if (body[q] == 'n') {
          value += '\n';
          continue;
        }
        if (body[q] >= '0' && body[q] <= '9' && q + 2 < body.size()) {
          // Lua's numeric escapes are decimal and the literal is expected to use three digits:
          // \065 gives 65, the letter A. The loop's own ++q then steps past the third digit.
          value += static_cast<char>(std::stoi(body.substr(q, 3)));
          q += 2;
          continue;
        }
      }
      // Reached for ordinary characters and also for escapes such as \" and \\, where the
      // backslash has been dropped and the character after it stands for itself.
      value += body[q];
    }
    return value;
  }
  return std::nullopt;
}

// Looks at the manifest as plain text, not as parsed XML. The level is searched for from the
// requestedExecutionLevel element onwards, and a value other than the two known here is returned
// as it stands.
std::string elevation_of(const std::vector<ResourceEntry>& entries) {
  const ResourceEntry* manifest = find_numbered_type(entries, kTypeManifest);
  if (manifest == nullptr) return "none (no manifest)";
  const std::string text(manifest->data.begin(), manifest->data.end());
  const std::size_t element = text.find("<requestedExecutionLevel");
  const std::size_t attribute = element == std::string::npos ? element : text.find("level=\"", element);
  if (attribute == std::string::npos) return "none (the manifest asks for no level)";
  // The 7 is the length of level=" including its quote, so the value starts right after it.
  // Without a closing quote the rest of the text is taken.
  const std::size_t end = text.find('"', attribute + 7);
  const std::string level = text.substr(attribute + 7, end == std::string::npos ? std::string::npos : end - attribute - 7);
  if (level == "requireAdministrator") return "admin (requireAdministrator)";
  if (level == "asInvoker") return "user (asInvoker)";
  return level;
}

// Only the size of the certificate directory is read; the signature itself is not verified, so
// "signed" in the listing means that a table is present.
std::optional<std::uint32_t> signature_of(const PeImage& image) {
  const DataDirectory certificates = image.directory(kCertificateDirectoryIndex);
  if (certificates.size == 0) return std::nullopt;
  return certificates.size;
}

std::string signature_text(const std::optional<std::uint32_t>& bytes) {
  return bytes ? "signed (certificate table of " + std::to_string(*bytes) + " bytes)" : "not signed";
}

}  // namespace

Result<InstallerFacts> installer_facts(const std::vector<std::uint8_t>& bytes, const std::string& label) {
  Result<PeImage> image = parse_pe(bytes, label);
  if (!image) return image.error();
  Result<std::vector<ResourceEntry>> entries = read_resources(*image);
  if (!entries) return entries.error();
  InstallerFacts facts;
  facts.signature_bytes = signature_of(*image);
  facts.elevation = elevation_of(*entries);
  facts.architecture = "x86";

  if (const ResourceEntry* version = find_numbered_type(*entries, kTypeVersion)) {
    // A version resource that does not parse is passed over without an error, since the prelude
    // may still give the same fields.
    if (Result<VersionNode> root = parse_version_info(version->data, label + " (version resource)")) {
      const auto first = [&](const char* key) -> std::optional<std::string> {
        std::vector<std::string> values = version_strings(*root, key);
        // An empty string counts as absent, so the listing shows "(none)" instead of a blank.
        if (values.empty() || values[0].empty()) return std::nullopt;
        return values[0];
      };
      facts.name = first("ProductName");
      facts.version = first("ProductVersion");
      facts.publisher = first("CompanyName");
    }
  }
  if (const ResourceEntry* prelude = find_entry(*entries, "SCRIPT", kPreludeName)) {
    // The descrambling works in place, so it is done on a copy and the entry keeps the bytes the
    // file holds.
    std::vector<std::uint8_t> plain = prelude->data;
    apply_scramble(plain, ScrambleMode::kAll);
    const std::string text = script_text(plain);
    // Each field replaces the version resource's value only when the prelude has it, so the two
    // sources can be mixed field by field.
    if (auto v = product_field(text, "name")) facts.name = v;
    if (auto v = product_field(text, "version")) facts.version = v;
    if (auto v = product_field(text, "publisher")) facts.publisher = v;
    if (auto v = product_field(text, "id")) facts.id = v;
    if (auto v = product_field(text, "architecture")) facts.architecture = *v;
    // global_payload_manifest = {\n  bytes = N,
    const std::size_t manifest = global_value(text, "global_payload_manifest");
    const std::size_t count = manifest == std::string::npos ? manifest : text.find("bytes = ", manifest);
    // In the layout above, "bytes = " starts 4 characters after the brace. The limit of 16 keeps a
    // count that belongs to something further down the script from being taken for the total.
    if (count != std::string::npos && count - manifest < 16) {
      std::uint64_t n = 0;
      std::size_t q = count + 8;
      // The bound on n is tested before each step, so n * 10 plus a digit stays below 2^64. The
      // check after the loop leaves the fact unset when no digit followed.
      for (; q < text.size() && text[q] >= '0' && text[q] <= '9' && n < (1ull << 58); ++q) n = n * 10 + (text[q] - '0');
      if (q > count + 8) facts.payload_installed_bytes = n;
    }
  }
  if (const ResourceEntry* payload = find_entry(*entries, "APP", "SETUP.PKG")) facts.payload_bytes = payload->data.size();
  if (std::optional<std::vector<std::uint8_t>> uninstaller = embedded_uninstaller(*entries)) {
    if (const ResourceEntry* carried = find_entry(*entries, kUninstallerType, "#1")) {
      facts.uninstaller_bytes = carried->data.size();
    }
    // The size must be taken before the next statement moves the vector away.
    facts.uninstaller_installed_bytes = uninstaller->size();
    Result<PeImage> inner = parse_pe(std::move(*uninstaller), label + " (its uninstaller)");
    if (!inner) return inner.error();
    facts.uninstaller_signature_bytes = signature_of(*inner);
  }
  return facts;
}

// Reads the file once; the same bytes serve for the facts and then for the resource list.
Result<std::string> list_text(const std::filesystem::path& file) {
  Result<std::vector<std::uint8_t>> bytes = read_file(file);
  if (!bytes) return bytes.error();
  Result<InstallerFacts> facts = installer_facts(*bytes, file.u8string());
  if (!facts) return facts.error();
  const auto or_none = [](const std::optional<std::string>& v) { return v ? *v : std::string("(none)"); };
  std::string out;
  out += "name:          " + or_none(facts->name) + "\n";
  if (facts->id) out += "id:            " + *facts->id + "\n";
  out += "version:       " + or_none(facts->version) + "\n";
  out += "publisher:     " + or_none(facts->publisher) + "\n";
  out += "elevation:     " + facts->elevation + "\n";
  out += "architecture:  " + facts->architecture + "\n";
  out += "signature:     " + signature_text(facts->signature_bytes) + "\n";
  std::string payload = "none";
  if (facts->payload_bytes) {
    payload = std::to_string(*facts->payload_bytes) + " bytes";
    if (facts->payload_installed_bytes) payload += " (" + std::to_string(*facts->payload_installed_bytes) + " bytes installed)";
  }
  out += "payload:       " + payload + "\n";
  std::string uninstaller = "none";
  if (facts->uninstaller_installed_bytes) {
    uninstaller = std::to_string(facts->uninstaller_bytes.value_or(0)) + " bytes (" +
                  std::to_string(*facts->uninstaller_installed_bytes) + " bytes installed), " +
                  signature_text(facts->uninstaller_signature_bytes);
  }
  out += "uninstaller:   " + uninstaller + "\n";
  out += "resources:\n";
  // The bytes are moved here because nothing after this needs them; installer_facts, which only
  // reads them, has to run first.
  Result<std::vector<ResourceEntry>> entries = list_resources(std::move(*bytes), file.u8string());
  if (!entries) return entries.error();
  for (const auto& e : *entries) out += e.key() + ' ' + std::to_string(e.data.size()) + '\n';
  // The uninstaller's own resources follow with a prefix, so that the same key in both programs
  // can be told apart.
  if (std::optional<std::vector<std::uint8_t>> uninstaller = embedded_uninstaller(*entries)) {
    Result<std::vector<ResourceEntry>> inner = list_resources(std::move(*uninstaller), file.u8string() + " (its uninstaller)");
    if (!inner) return inner.error();
    for (const auto& e : *inner) out += "  uninstaller: " + e.key() + ' ' + std::to_string(e.data.size()) + '\n';
  }
  return out;
}

}  // namespace zep::pack
