#include "pack/product/prelude.h"

#include <cstdio>

namespace zep::pack {

// Generated from lua/zep.lua at build time.
extern const unsigned char kZepLibrary[];
extern const std::size_t kZepLibrarySize;

std::string library_source() { return std::string(reinterpret_cast<const char*>(kZepLibrary), kZepLibrarySize); }

std::string lua_quote(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      // Three digits always: a digit that follows cannot join the escape.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string make_prelude(const std::optional<PayloadManifest>& manifest) {
  std::string out =
      "-- Written by zep-pack: runs before the product's scripts.\n"
      "-- What the payload installs, relative to the destination folder.\n";
  const PayloadManifest empty;
  const PayloadManifest& m = manifest ? *manifest : empty;
  out += "global_payload_manifest = {\n  bytes = " + std::to_string(m.bytes) + ",\n  files = {\n";
  for (const auto& f : m.files) out += "    {path = " + lua_quote(f.path) + ", size = " + std::to_string(f.size) + "},\n";
  out += "  },\n  folders = {\n";
  for (const auto& d : m.folders) out += "    " + lua_quote(d) + ",\n";
  out += "  },\n}\n";
  // The library is loaded as its own chunk, so its messages cite zep.lua and
  // its own line numbers.
  out += "-- The script library: local zep = require(\"zep\")\n"
         "local zep_source = " + lua_quote(library_source()) + "\n"
         "package.preload[\"zep\"] = function(...)\n"
         "  return assert(load(zep_source, \"=zep.lua\", \"t\"))(...)\n"
         "end\n";
  return out;
}

}  // namespace zep::pack
