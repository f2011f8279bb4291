#pragma once
// The skin as the installer will read it, with the installer's own zip reader
// and layout parser (src/toolkit): a zip archive holding the layout file
// layout/install_ui.xml, which must parse. The parser's warnings (unknown
// elements and attributes, bad values, missing images) come back as warnings.
#include <cstdint>
#include <string>
#include <vector>

namespace zep::pack {

struct SkinFindings {
  std::vector<std::string> problems;  // the installer would open no window
  std::vector<std::string> warnings;  // it opens, but not as the skin says
};

extern const char* const kSkinLayoutPath;  // "layout/install_ui.xml"

// `label` names the skin in messages (skin.zip, or the skin/ folder).
SkinFindings check_skin(const std::vector<std::uint8_t>& zip, const std::string& label);

}  // namespace zep::pack
