#pragma once
#include <windows.h>

#include <cstddef>

namespace ui {

// The process-wide module instance of the toolkit and the module it loads
// resources from.
void set_instance(HINSTANCE instance);
void set_resource_instance(HINSTANCE instance);
HINSTANCE instance();

// The skin: an in-memory zip archive that stays valid for the life of the
// process (it points into the program's own image).
void set_resource_archive(const void* data, std::size_t size);
const void* resource_archive_data();
std::size_t resource_archive_size();

}  // namespace ui
