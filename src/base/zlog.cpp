/*
 * Keeps the logger source in an atomic pointer, read once per call so that clearing it meanwhile
 * cannot cause a null call.
 */
#include "base/zlog.h"

#include <atomic>

namespace zep {

namespace {
std::atomic<Poco::Logger& (*)()> g_source{nullptr};
}

Poco::Logger& app_logger() {
    if (auto source = g_source.load()) return source();
    return Poco::Logger::get("Application");
}

void set_app_logger_source(Poco::Logger& (*source)()) { g_source.store(source); }

}  // namespace zep
