#pragma once
// The process-wide toolkit state: the module instance and the skin archive.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ui {

class ZipReader;

// The process-wide module instance of the toolkit and the module it loads
// resources from ("res" images).
void set_instance(HINSTANCE instance);
void set_resource_instance(HINSTANCE instance);
HINSTANCE instance();
HINSTANCE resource_instance();

// The skin: an in-memory zip archive that stays valid for the life of the
// process (it points into the program's own image). It is indexed here (a
// damaged archive gives a log line and an empty skin); entries are read from
// it in place, nothing goes to disk. Setting it again replaces the skin.
void set_resource_archive(const void* data, std::size_t size);
const void* resource_archive_data();
std::size_t resource_archive_size();

// Reads one file of the skin ("layout/install_ui.xml"); false with `error`.
bool read_skin_file(const std::string& path, std::string& out, std::string& error);
bool skin_file_exists(const std::string& path);
// The entries of the skin, in archive order.
std::vector<std::string> skin_file_names();

}  // namespace ui
