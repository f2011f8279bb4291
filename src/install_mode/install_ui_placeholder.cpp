// Stand-ins for the install window, which is not built yet. They log what the
// window would do; the window's own source replaces this file.
#include "base/zlog.h"
#include "install_mode/install_mode.h"

namespace zep {

void run_ui_install() { ZLOG_INFO("install window (not built yet): would show the install window"); }

void show_complete_window(const Poco::Path& install_folder) {
    ZLOG_INFO("completion window (not built yet): would show the completion page for %s",
              install_folder.toString(Poco::Path::PATH_WINDOWS));
}

}  // namespace zep
