/*
 * Builds the Lua source that runs ahead of a product's scripts, by appending text section by
 * section. make_prelude() writes the product table, then the payload manifest, then on request the
 * library modules, and last the call that handles the standard switches. That call requires "zep",
 * so the module definitions must come before it. Text taken from the product, the manifest or the
 * library goes through lua_quote(), which keeps it from breaking the generated source.
 */
#include "pack/product/prelude.h"

#include <cstdio>

#include "pack/product/product_init.h"

namespace zep::pack {

// Generated from lua/ at build time.
extern const EmbeddedFile kLibraryFiles[];
extern const std::size_t kLibraryFilesCount;

std::vector<std::pair<std::string, std::string>> library_files() {
  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < kLibraryFilesCount; ++i) {
    const EmbeddedFile& f = kLibraryFiles[i];
    // Built from pointer and size, so the data needs no terminator and zero bytes in it are kept.
    files.emplace_back(f.path, std::string(reinterpret_cast<const char*>(f.data), f.size));
  }
  return files;
}

std::string lua_quote(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not count as negative and fall under the control
    // character test; UTF-8 text passes through unchanged.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      // A raw line break would end a quoted Lua string with a syntax error.
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      // Three digits always: a digit that follows cannot join the escape.
      char escape[8];
      // Lua reads at most three digits: byte 1 followed by the character "2" is written \0012 and
      // read back as those two bytes, where \12 would be a line feed.
      std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

namespace {

// "zep.lua" -> "zep", "zep/entry.lua" -> "zep.entry"; empty for what is no module.
std::string module_name(const std::string& path) {
  // Five characters is the least that leaves a name in front of the extension, so ".lua" alone is
  // no module.
  if (path.size() < 5 || path.compare(path.size() - 4, 4, ".lua") != 0) return {};
  std::string name = path.substr(0, path.size() - 4);
  for (char& c : name)
    if (c == '/') c = '.';
  return name;
}

std::string product_table(const std::optional<ProductInfo>& product) {
  std::string out = "global_product = {";
  if (!product) return out + "}\n";
  out += "\n";
  const auto text = [&](const char* key, const std::optional<std::string>& value) {
    // A missing value writes no line, so the script sees nil rather than an empty string.
    if (value) out += std::string("  ") + key + " = " + lua_quote(*value) + ",\n";
  };
  text("id", product->id);
  text("name", product->name);
  text("publisher", product->publisher);
  text("version", product->version_text);
  text("elevation", product->elevation);
  text("architecture", product->architecture);
  text("switches", product->switches);
  text("language", product->language);
  // Has three states: absent leaves the key out, while a given false is written as false.
  if (product->allow_downgrade) out += std::string("  allow_downgrade = ") + (*product->allow_downgrade ? "true" : "false") + ",\n";
  return out + "}\n";
}

}  // namespace

std::string make_prelude(const std::optional<PayloadManifest>& manifest, const std::optional<ProductInfo>& product,
                         LibrarySource library) {
  std::string out = "-- Written by zep-pack: runs before the product's scripts.\n"
                    "-- The product's identity (product.json).\n";
  out += product_table(product);
  out += "-- What the payload installs, relative to the destination folder.\n";
  // `m` may refer to this object, so it has to live as long as `m` does.
  const PayloadManifest empty;
  const PayloadManifest& m = manifest ? *manifest : empty;
  out += "global_payload_manifest = {\n  bytes = " + std::to_string(m.bytes) + ",\n  files = {\n";
  for (const auto& f : m.files) {
    out += "    {path = " + lua_quote(f.path) + ", size = " + std::to_string(f.size);
    if (f.crc) out += ", crc = " + std::to_string(*f.crc);
    out += "},\n";
  }
  out += "  },\n  folders = {\n";
  for (const auto& d : m.folders) out += "    " + lua_quote(d) + ",\n";
  out += "  },\n}\n";
  if (library == LibrarySource::kPrelude) {
    // The stub carries no library: each module is loaded as its own chunk,
    // so its messages cite its own file and line numbers.
    out += "-- The script library: local zep = require(\"zep\")\n"
           "do\n"
           "  local function preload(name, file, source)\n"
           "    package.preload[name] = function(...)\n"
           "      return assert(load(source, \"=\" .. file, \"t\"))(...)\n"
           "    end\n"
           "  end\n";
    for (const auto& [path, text] : library_files()) {
      const std::string name = module_name(path);
      if (name.empty()) continue;
      // This only registers a loader; the module's source is compiled when it is first required.
      // Modules can therefore require each other whatever their order here.
      out += "  preload(" + lua_quote(name) + ", " + lua_quote(path) + ", " + lua_quote(text) + ")\n";
    }
    out += "end\n";
  }
  // Other values of `switches` appear in global_product but add no call. With
  // LibrarySource::kStub, the stub has to provide the "zep" module that is required here.
  if (product && product->switches && *product->switches == "standard") {
    out += "-- The standard switches, read before the product's scripts run.\n"
           "require(\"zep\").command_line.apply_standard()\n";
  }
  return out;
}

}  // namespace zep::pack
