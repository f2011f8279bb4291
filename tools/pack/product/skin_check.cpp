#include "pack/product/skin_check.h"

#include "toolkit/layout.h"
#include "toolkit/zip_reader.h"

namespace zep::pack {

const char* const kSkinLayoutPath = "layout/install_ui.xml";

namespace {

// "skin/" + "layout/install_ui.xml:3: ..." reads as the product file it is;
// "skin.zip: layout/install_ui.xml:3: ..." names the entry in the archive.
std::string skin_message(const std::string& label, const std::string& text) {
  const std::size_t colon = text.find(':');
  if (!label.empty() && label.back() == '/' && colon != std::string::npos && colon < text.find(' ')) return label + text;
  return label + ": " + text;
}

}  // namespace

// The installer's own zip reader and layout parser do the reading, so what
// passes here opens there.
SkinFindings check_skin(const std::vector<std::uint8_t>& zip, const std::string& label) {
  SkinFindings found;
  ui::ZipReader reader;
  std::string error;
  if (!reader.open(zip.data(), zip.size(), &error)) {
    found.problems.push_back(label + ": not a zip archive setup.exe can read: " + error);
    return found;
  }
  if (!reader.contains(kSkinLayoutPath)) {
    found.problems.push_back(label + " has no " + kSkinLayoutPath + " at its root; setup.exe would open no install window");
    return found;
  }
  ui::SkinFiles files;
  files.read = [&](const std::string& path, std::string& out, std::string& why) { return reader.read(path, out, &why); };
  files.exists = [&](const std::string& path) { return reader.contains(path); };
  const ui::Layout layout = ui::parse_layout(files, kSkinLayoutPath);
  if (!layout.loaded) {
    // The parser's last words say why it gave up.
    const std::string why = layout.warnings.empty() ? std::string("it cannot be parsed") : layout.warnings.back();
    found.problems.push_back(skin_message(label, why + "; setup.exe would show a window without controls"));
    for (std::size_t i = 0; i + 1 < layout.warnings.size(); ++i) found.warnings.push_back(skin_message(label, layout.warnings[i]));
    return found;
  }
  for (const auto& w : layout.warnings) found.warnings.push_back(skin_message(label, w));
  return found;
}

}  // namespace zep::pack
