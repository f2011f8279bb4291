#include "install_mode/install_mode.h"

#include "base/zlog.h"
#include "script/lua_script_engine.h"

namespace zep {

// Stand-ins: they log what the install modes will do and call nothing yet.
void run_silent_install() {
    ZLOG_INFO("silent install (not built yet): would call before_install, install_application, before_complete, after_complete");
}

void run_ui_install() {
    ZLOG_INFO("install window (not built yet): would show the install window");
}

}  // namespace zep
