#pragma once
// A check of a whole skin archive, for the packer (portable: std and zlib).
#include <cstddef>
#include <string>
#include <vector>

#include "toolkit/layout.h"

namespace ui {

struct SkinReport {
    bool archive_ok = false;  // the zip archive could be indexed
    bool layout_ok = false;   // the layout file was read and parsed, with a root control
    std::vector<std::string> problems;  // archive errors and layout warnings, one line each
};

// Opens the archive, reads every entry (so damaged entries are found) and
// parses `layout_path` with its includes, as the window will.
SkinReport check_skin_archive(const void* data, std::size_t size,
                              const std::string& layout_path = "layout/install_ui.xml");

}  // namespace ui
