#include "app/instance_guard.h"

#include "base/zlog.h"

namespace zep {

bool InstanceGuard::is_another_running() const {
    ZLOG_INFO("instance guard (not built yet): would check mutex %s and window class %s", mutex_name, window_class);
    return false;
}

void InstanceGuard::activate_other() const {}

}  // namespace zep
