/*
 * Checks that a skin is a zip archive whose entry list holds the layout file, without parsing the
 * layout.
 */
#include "pack/skin_check.h"

#include <algorithm>

#include "pack/archive_writer.h"

namespace zep::pack {

const char* const kSkinLayoutPath = "layout/install_ui.xml";

SkinFindings check_skin(const std::vector<std::uint8_t>& zip, const std::string& label) {
  SkinFindings found;
  // The size test keeps short input from being indexed past its end. PK 3 4 opens an archive with
  // entries, PK 5 6 an empty one, which has no layout to find.
  const bool zip_signature = zip.size() >= 4 && zip[0] == 'P' && zip[1] == 'K' &&
                             ((zip[2] == 3 && zip[3] == 4) || (zip[2] == 5 && zip[3] == 6));
  if (!zip_signature) {
    found.problems.push_back(label + ": not a zip archive; setup.exe reads its skin only from a zip");
    return found;
  }
  Result<std::vector<std::string>> names = list_archive(zip, label);
  if (!names) {
    found.problems.push_back(names.error().message);
    return found;
  }
  if (std::find(names->begin(), names->end(), kSkinLayoutPath) == names->end()) {
    found.problems.push_back(label + " has no " + kSkinLayoutPath + " at its root; setup.exe would open no install window");
  }
  return found;
}

}  // namespace zep::pack
