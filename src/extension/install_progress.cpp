#include "extension/install_progress.h"

#include "base/zlog.h"
#include "payload/payload_extract.h"
#include "script/lua_guard.h"

#include <algorithm>
#include <atomic>

namespace zep {

namespace {

std::atomic<int> g_progress{0};        // hundredths, what was last reported
std::atomic<int> g_range_from{0};      // hundredths
std::atomic<int> g_range_to{10000};
std::atomic<bool> g_in_payload{false};
std::atomic<bool> g_reported{false};

int hundredths(double percent) {
    if (!(percent >= 0)) return 0;  // NaN too
    if (percent >= 100) return 10000;
    return static_cast<int>(percent * 100 + 0.5);
}

void raise_to(int value) {
    int now = g_progress.load();
    while (value > now && !g_progress.compare_exchange_weak(now, value)) {
    }
    g_reported = true;
}

}  // namespace

int install_progress_hundredths() {
    int value = g_progress.load();
    if (g_in_payload.load()) {
        const std::uint64_t total = extract_bytes_total(), written = extract_bytes_written();
        if (total > 0) {
            const int from = g_range_from.load(), to = g_range_to.load();
            const double share = std::min(1.0, static_cast<double>(written) / static_cast<double>(total));
            value = std::max(value, from + static_cast<int>((to - from) * share));
        }
    }
    return std::min(10000, std::max(0, value));
}

bool install_progress_reported() { return g_reported.load(); }

void set_install_progress(double percent) { raise_to(hundredths(percent)); }

void set_install_progress_range(double from, double to) {
    const int f = hundredths(from), t = hundredths(to);
    g_range_from = std::min(f, t);
    g_range_to = std::max(f, t);
}

void begin_payload_progress() {
    raise_to(g_range_from.load());
    g_in_payload = true;
}

void end_payload_progress(bool ok) {
    const int reached = install_progress_hundredths();
    g_in_payload = false;
    raise_to(ok ? g_range_to.load() : reached);
    // The next extraction, unless told otherwise, runs over what is left.
    g_range_from = g_range_to.load();
    g_range_to = 10000;
}

int lua_set_progress(lua_State* L) {
    return lua_guard(
        L,
        [](lua_State* state) {
            if (lua_type(state, 1) != LUA_TNUMBER) {
                ZLOG_CRITICAL("lua_set_progress: the percent (argument 1) is not a number");
                lua_pushboolean(state, 0);
                return 1;
            }
            set_install_progress(lua_tonumber(state, 1));
            lua_pushboolean(state, 1);
            return 1;
        },
        push_false_result);
}

int lua_set_progress_range(lua_State* L) {
    return lua_guard(
        L,
        [](lua_State* state) {
            if (lua_type(state, 1) != LUA_TNUMBER || lua_type(state, 2) != LUA_TNUMBER) {
                ZLOG_CRITICAL("lua_set_progress_range: from and to (arguments 1 and 2) must be numbers");
                lua_pushboolean(state, 0);
                return 1;
            }
            set_install_progress_range(lua_tonumber(state, 1), lua_tonumber(state, 2));
            lua_pushboolean(state, 1);
            return 1;
        },
        push_false_result);
}

}  // namespace zep
