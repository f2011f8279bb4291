#pragma once

namespace zep {

// Makes the crash-dump filter the process's unhandled-exception filter.
void install_crash_handler(bool enable);

}  // namespace zep
