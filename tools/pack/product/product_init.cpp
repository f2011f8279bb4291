#include "pack/product/product_init.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "pack/product/prelude.h"

namespace zep::pack {

namespace fs = std::filesystem;

extern const EmbeddedFile kInitFiles[];
extern const std::size_t kInitFilesCount;
extern const unsigned char kZepAnnotations[];
extern const std::size_t kZepAnnotationsSize;

namespace {

std::string new_guid() {
  std::random_device random;
  unsigned v[4] = {random(), random(), random(), random()};
  char text[48];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%04X%08X}", v[0], v[1] >> 16, (v[1] & 0x0FFF) | 0x4000,
                (v[2] >> 16 & 0x3FFF) | 0x8000, v[2] & 0xFFFF, v[3]);
  return text;
}

enum class Language { kPlain, kLua, kXml, kJson };

Language language_of(const std::string& path) {
  const auto ends_with = [&](const char* suffix) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
  };
  if (ends_with(".lua")) return Language::kLua;
  if (ends_with(".xml")) return Language::kXml;
  if (ends_with(".json")) return Language::kJson;
  return Language::kPlain;
}

// `value` as it is written inside a string of the template's language (the
// templates put every placeholder inside double quotes).
std::string escaped(const std::string& value, Language language) {
  std::string out;
  for (char c : value) {
    switch (language) {
      case Language::kLua:
      case Language::kJson:
        if (c == '"' || c == '\\') out += '\\';
        out += c;
        break;
      case Language::kXml:
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
        break;
      case Language::kPlain:
        out += c;
        break;
    }
  }
  return out;
}

std::string fill(std::string text, const std::vector<std::pair<const char*, std::string>>& fields, Language language) {
  for (const auto& [marker, raw] : fields) {
    const std::string value = escaped(raw, language);
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
      text.replace(at, std::char_traits<char>::length(marker), value);
    }
  }
  return text;
}

bool has_control_character(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

const char* const kEditorSettings = R"({
  "$schema": "https://raw.githubusercontent.com/LuaLS/vscode-lua/master/setting/schema.json",
  "runtime.version": "Lua 5.3",
  "workspace.library": [".zep"],
  "workspace.ignoreDir": ["payload"],
  "diagnostics.globals": ["uninstall_run", "product", "log"]
}
)";

}  // namespace

std::string product_name_for(const fs::path& dir) {
  std::string base = dir.filename().u8string();
  if (base.empty() || base == "." || base == "..") base = fs::absolute(dir).lexically_normal().filename().u8string();
  std::string name;
  for (char c : base) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                      c == '-' || c == '_' || c == '.';
    if (keep) name += c;
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(0, 1);
  return name.empty() ? "My Product" : name;
}

std::string product_id_for(const std::string& name) {
  std::string id;
  for (char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
  }
  return id.empty() ? "MyProduct" : id;
}

Result<InitIdentity> resolve_identity(const fs::path& dir, const InitIdentity& given) {
  InitIdentity out;
  if (given.name) {
    const std::string& name = *given.name;
    if (name.empty() || name.find_first_not_of(' ') == std::string::npos) return bad_input("--name is empty");
    if (has_control_character(name)) return bad_input("--name \"" + name + "\" holds a control character");
    if (name.find_first_of("<>:\"/\\|?*") != std::string::npos || name.back() == '.' || name.back() == ' ' ||
        name.front() == ' ') {
      return bad_input("--name \"" + name +
                       "\": it names the default install folder, so it cannot hold any of <>:\"/\\|?*, start with "
                       "a space or end with a dot or a space");
    }
    out.name = name;
  } else {
    out.name = product_name_for(dir);
  }
  if (given.publisher) {
    if (given.publisher->empty()) return bad_input("--publisher is empty");
    if (has_control_character(*given.publisher)) {
      return bad_input("--publisher \"" + *given.publisher + "\" holds a control character");
    }
    out.publisher = given.publisher;
  } else {
    out.publisher = out.name;
  }
  if (given.id) {
    const std::string& id = *given.id;
    const bool allowed = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
             c == '-' || c == '{' || c == '}';
    });
    if (!allowed) {
      return bad_input("--id \"" + id + "\": the Apps & Features key takes letters, digits and . _ - { } only");
    }
    out.id = id;
  } else {
    out.id = product_id_for(*out.name);
  }
  return out;
}

Result<std::vector<std::string>> init_product(const fs::path& dir, const InitIdentity& given) {
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) return bad_input(dir.u8string() + ": exists and is not a folder");
    if (fs::directory_iterator(dir, ec) != fs::directory_iterator()) {
      return bad_input(dir.u8string() + ": exists and is not empty; --init writes only into a new or empty folder");
    }
  }
  Result<InitIdentity> identity = resolve_identity(dir, given);
  if (!identity) return identity.error();
  const std::string guid = *identity->id + new_guid();
  const std::vector<std::pair<const char*, std::string>> fields = {
      {"@NAME@", *identity->name}, {"@PUBLISHER@", *identity->publisher}, {"@ID@", *identity->id}, {"@GUID@", guid}};

  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < kInitFilesCount; ++i) {
    const EmbeddedFile& f = kInitFiles[i];
    files.emplace_back(f.path, fill(std::string(reinterpret_cast<const char*>(f.data), f.size), fields, language_of(f.path)));
  }
  files.emplace_back(".luarc.json", kEditorSettings);
  files.emplace_back(".zep/zep-api.lua",
                     std::string(reinterpret_cast<const char*>(kZepAnnotations), kZepAnnotationsSize));
  for (const auto& [path, text] : library_files()) files.emplace_back(".zep/" + path, text);

  std::vector<std::string> written;
  for (const auto& [rel, content] : files) {
    const fs::path path = dir / fs::u8path(rel);
    fs::create_directories(path.parent_path(), ec);
    if (ec) return io_error(path.parent_path().u8string() + ": cannot make the folder: " + ec.message());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) return io_error(path.u8string() + ": cannot write");
    written.push_back(rel);
  }
  return written;
}

}  // namespace zep::pack
