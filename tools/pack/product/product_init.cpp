#include "pack/product/product_init.h"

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

std::string fill(std::string text, const std::string& name, const std::string& id, const std::string& guid) {
  const std::pair<const char*, const std::string*> fields[] = {{"@NAME@", &name}, {"@ID@", &id}, {"@GUID@", &guid}};
  for (const auto& [marker, value] : fields) {
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value->size())) {
      text.replace(at, std::char_traits<char>::length(marker), *value);
    }
  }
  return text;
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

Result<std::vector<std::string>> init_product(const fs::path& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) return bad_input(dir.u8string() + ": exists and is not a folder");
    if (fs::directory_iterator(dir, ec) != fs::directory_iterator()) {
      return bad_input(dir.u8string() + ": exists and is not empty; --init writes only into a new or empty folder");
    }
  }
  const std::string name = product_name_for(dir);
  const std::string id = product_id_for(name);
  const std::string guid = name + new_guid();

  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < kInitFilesCount; ++i) {
    const EmbeddedFile& f = kInitFiles[i];
    files.emplace_back(f.path, fill(std::string(reinterpret_cast<const char*>(f.data), f.size), name, id, guid));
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
