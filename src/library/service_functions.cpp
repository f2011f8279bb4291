/*
 * Lets a script start or stop one Windows service by name through a ServiceController and reports
 * the outcome as a boolean.
 */
#include "library/service_functions.h"

#include "base/text.h"
#include "base/zlog.h"
#include "library/lua_args.h"
#include "setup_helpers/service.h"

#include <string>

namespace zep {
namespace library {

// The action is exactly "start" or "stop"; anything else touches nothing.
int lua_service_control(lua_State* L) {
    Args args(L, "lua_service_control");
    std::string name;
    if (!args.text(1, "service name", name) || name.empty()) {
        // Empty text gets a log line of its own, to tell it from an argument that is not text.
        if (name.empty() && args.is_text(1)) ZLOG_CRITICAL("lua_service_control: the service name is empty");
        ZLOG_CRITICAL("lua_service_control() fault");
        return push_false_result(L);
    }
    std::string action;
    args.try_text(2, action);
    ServiceController service(utf8_to_wide(name));
    bool outcome = false;
    // An action that matches neither word leaves outcome false, so it is logged and reported like
    // a failed start or stop.
    if (action == "start")
        outcome = service.start();
    else if (action == "stop")
        outcome = service.stop();
    if (!outcome) ZLOG_CRITICAL("lua_service_control() fault");
    service.close();
    return push_bool(L, outcome);
}

}  // namespace library
}  // namespace zep
