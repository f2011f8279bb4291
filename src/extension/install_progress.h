#pragma once
// The installation's real progress, as the scripts and lua_uncompress report
// it; the install window shows it when the scripts opt in
// (global_real_progress = true).
//
//   lua_set_progress(percent)             the installation stands at percent (0..100)
//   lua_set_progress_range(from, to)      the next lua_uncompress moves the
//                                         progress from `from` to `to` as it
//                                         writes the payload's bytes (default
//                                         0 to 100)
//
// A weighted installation: lua_set_progress_range(0, 90) before the payload,
// then lua_set_progress(95) after the registry entries, and so on. The
// progress never goes back; 100 is shown only once the hooks have ended.
#include "script/lua_script_engine.h"

namespace zep {

// The progress in hundredths of a percent (0..10000), safe to read on any thread.
int install_progress_hundredths();
// Whether anything reported progress since the process started.
bool install_progress_reported();
void set_install_progress(double percent);
void set_install_progress_range(double from, double to);
// lua_uncompress brackets its extraction with these: while it runs, the
// progress follows the payload's bytes written across the range.
void begin_payload_progress();
void end_payload_progress(bool ok);

int lua_set_progress(lua_State* L);
int lua_set_progress_range(lua_State* L);

}  // namespace zep
