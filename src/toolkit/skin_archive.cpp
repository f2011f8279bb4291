#include "toolkit/skin_archive.h"

#include <atomic>

namespace ui {

namespace {
std::atomic<HINSTANCE> g_instance{nullptr};
std::atomic<HINSTANCE> g_resource_instance{nullptr};
std::atomic<const void*> g_archive{nullptr};
std::atomic<std::size_t> g_archive_size{0};
}  // namespace

void set_instance(HINSTANCE instance) { g_instance = instance; }
void set_resource_instance(HINSTANCE instance) { g_resource_instance = instance; }
HINSTANCE instance() { return g_instance; }

void set_resource_archive(const void* data, std::size_t size) {
    g_archive_size = size;
    g_archive = data;
}
const void* resource_archive_data() { return g_archive; }
std::size_t resource_archive_size() { return g_archive_size; }

}  // namespace ui
