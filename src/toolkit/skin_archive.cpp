#include "toolkit/skin_archive.h"

#include <atomic>
#include <mutex>

#include "base/zlog.h"
#include "toolkit/zip_reader.h"

namespace ui {

namespace {
std::atomic<HINSTANCE> g_instance{nullptr};
std::atomic<HINSTANCE> g_resource_instance{nullptr};
std::atomic<const void*> g_archive{nullptr};
std::atomic<std::size_t> g_archive_size{0};

struct Skin {
    std::mutex mutex;
    ZipReader reader;
};
Skin& skin() {
    static Skin s;
    return s;
}
}  // namespace

void set_instance(HINSTANCE instance) { g_instance = instance; }
void set_resource_instance(HINSTANCE instance) { g_resource_instance = instance; }
HINSTANCE instance() { return g_instance; }
HINSTANCE resource_instance() {
    HINSTANCE r = g_resource_instance;
    // Without a module of its own for resources, the toolkit's module serves them.
    return r ? r : static_cast<HINSTANCE>(g_instance);
}

void set_resource_archive(const void* data, std::size_t size) {
    // The size goes first, so that on the first call whoever already sees the pointer also gets
    // its size.
    g_archive_size = size;
    g_archive = data;
    Skin& s = skin();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::string error;
    if (!s.reader.open(data, size, &error)) {
        ZLOG_CRITICAL("skin archive (%d bytes) cannot be read: %s", static_cast<int>(size), error);
        return;
    }
    ZLOG_INFO("skin archive: %d entries", static_cast<int>(s.reader.names().size()));
}
const void* resource_archive_data() { return g_archive; }
std::size_t resource_archive_size() { return g_archive_size; }

bool read_skin_file(const std::string& path, std::string& out, std::string& error) {
    Skin& s = skin();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.reader.is_open()) {
        error = "no skin archive";
        return false;
    }
    return s.reader.read(path, out, &error);
}

std::vector<std::string> skin_file_names() {
    Skin& s = skin();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.reader.is_open()) return {};
    return s.reader.names();
}

bool skin_file_exists(const std::string& path) {
    Skin& s = skin();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.reader.contains(path);
}

}  // namespace ui
