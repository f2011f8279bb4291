// Poco headers come before <windows.h>.
#include "app/instance_guard.h"

#include "base/single_instance.h"
#include "base/zlog.h"

#include <windows.h>

namespace zep {

bool InstanceGuard::is_another_running() const {
    const bool by_mutex =
        Poco::Util::check_single_instance(mutex_name, Poco::Util::CheckSingleInstance::SCOPE_DESKTOP);
    // The title is passed as given, also when empty: only a window with that
    // very title matches. (The install window's title is its class name, so
    // installers of different products never match each other here.)
    const bool by_window = FindWindowA(window_class.c_str(), window_title.c_str()) != nullptr;
    return by_mutex || by_window;
}

void InstanceGuard::activate_other() const {
    HWND other = FindWindowA(window_class.c_str(), window_title.empty() ? nullptr : window_title.c_str());
    if (!other || IsHungAppWindow(other)) return;
    PostMessageW(other, WM_SYSCOMMAND, SC_RESTORE, 0);
    ShowWindow(other, SW_SHOW);
    SetForegroundWindow(other);
}

}  // namespace zep
