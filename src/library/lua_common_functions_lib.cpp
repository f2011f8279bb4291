/*
 * Binds script-visible names to the C++ functions behind them through one constant table, which
 * both functions below read. Registration walks the table and stores each entry as a Lua global,
 * while the accessor hands the same rows to callers, so a row added or removed changes both
 * together. The second template argument of a row fixes what a script sees after an exception, and
 * it has to match what the function itself returns on failure: lua_get_process_pid_by_filename
 * gives -1 either way, and lua_delete_file gives no result either way. The script state must be
 * obtainable before registration runs.
 */
#include "library/lua_common_functions_lib.h"

#include "library/basic_functions.h"
#include "library/file_functions.h"
#include "library/lua_args.h"
#include "library/process_functions.h"
#include "library/registry_functions.h"
#include "library/service_functions.h"
#include "library/shortcut_functions.h"
#include "library/system_functions.h"
#include "script/lua_guard.h"
#include "script/lua_script_engine.h"

namespace zep {

namespace {

using namespace library;

// Each entry: the global, and the function wrapped with the result a C++
// exception inside it turns into (logged at critical priority). The functions
// live in one file per area (basic, registry, file, process, service,
// shortcut, system); an area not built yet has stand-ins there that log and
// return the failure result, and building it replaces that file alone.
const CommonFunction kCommonFunctions[] = {
    {"lua_regsvr32", guarded<lua_regsvr32, push_false_result>},
    {"lua_registry_query", guarded<lua_registry_query, push_no_result>},
    {"lua_reg_add", guarded<lua_reg_add, push_false_result>},
    {"lua_reg_create", guarded<lua_reg_create, push_false_result>},
    {"lua_reg_delete", guarded<lua_reg_delete, push_false_result>},
    {"lua_create_shortcut", guarded<lua_create_shortcut, push_false_result>},
    {"lua_create_desktop_shortcut", guarded<lua_create_desktop_shortcut, push_false_result>},
    {"lua_create_quick_launch_shortcut", guarded<lua_create_quick_launch_shortcut, push_false_result>},
    {"lua_create_startmenu_shortcut", guarded<lua_create_startmenu_shortcut, push_false_result>},
    {"lua_remove_desktop_shortcut", guarded<lua_remove_desktop_shortcut, push_false_result>},
    {"lua_create_directory", guarded<lua_create_directory, push_false_result>},
    {"lua_copy_file", guarded<lua_copy_file, push_false_result>},
    {"lua_move_file", guarded<lua_move_file, push_false_result>},
    {"lua_replace_file", guarded<lua_replace_file, push_false_result>},
    {"lua_delete_file", guarded<lua_delete_file, push_no_result>},
    {"lua_path_exist", guarded<lua_path_exist, push_false_result>},
    {"lua_exec", guarded<lua_exec, push_false_result>},
    {"lua_kill_process", guarded<lua_kill_process, push_false_result>},
    {"lua_service_control", guarded<lua_service_control, push_false_result>},
    {"lua_get_resource", guarded<lua_get_resource, push_false_result>},
    {"lua_get_windows_version", guarded<lua_get_windows_version, push_zero_result>},
    {"lua_log", guarded<lua_log, push_no_result>},
    {"lua_log_info", guarded<lua_log_info, push_no_result>},
    {"lua_log_error", guarded<lua_log_error, push_no_result>},
    {"lua_messagebox", guarded<lua_messagebox, push_zero_result>},
    {"lua_create_process", guarded<lua_create_process, push_false_result>},
    {"lua_get_commandline_param", guarded<lua_get_commandline_param, push_no_result>},
    {"lua_enable_privilege", guarded<lua_enable_privilege, push_false_result>},
    {"lua_create_temporary_file", guarded<lua_create_temporary_file, push_nil_result>},
    {"lua_create_temporary_path", guarded<lua_create_temporary_path, push_nil_result>},
    {"lua_delete_file_after_reboot", guarded<lua_delete_file_after_reboot, push_false_result>},
    {"lua_is_wow_64", guarded<lua_is_wow_64, push_false_result>},
    {"lua_get_environment", guarded<lua_get_environment, pass_last_argument>},
    {"lua_get_process_pid_by_filename", guarded<lua_get_process_pid_by_filename, push_minus_one_result>},
    {"lua_get_exe_file_by_pid", guarded<lua_get_exe_file_by_pid, push_no_result>},
    {"lua_get_current_module_filename", guarded<lua_get_current_module_filename, push_empty_text_result>},
    {"lua_get_program_files", guarded<lua_get_program_files, push_empty_text_result>},
    {"lua_find_window", guarded<lua_find_window, push_nil_result>},
    {"lua_close_window", guarded<lua_close_window, push_false_result>},
    {"lua_create_appid", guarded<lua_create_appid, push_nil_result>},
    {"lua_sleep", guarded<lua_sleep, push_no_result>},
};

}  // namespace

// Returns a pointer to the constant table itself, not a copy, so the caller must not free it and
// it stays valid for as long as the program runs.
const CommonFunction* common_functions(std::size_t* count) {
    // A null count is accepted and skipped. The size is computed from the array, so it follows the
    // table when rows change; the table has no terminating row, so a caller that iterates needs
    // this number.
    if (count) *count = sizeof(kCommonFunctions) / sizeof(kCommonFunctions[0]);
    return kCommonFunctions;
}

// Running this again is harmless: it stores the same functions under the same names, and it
// overwrites a global that a script has redefined meanwhile.
void register_common_functions() {
    // Declared before the state is fetched and destroyed on return, so the whole loop runs within
    // its lifetime.
    EngineLock lock;
    lua_State* L = script_state();
    for (const CommonFunction& entry : kCommonFunctions) {
        lua_pushcclosure(L, entry.function, 0);
        // Pops the function just pushed, so the stack is level after each entry and does not grow
        // with the table. If two rows shared a name, the later one would win.
        lua_setglobal(L, entry.name);
    }
}

}  // namespace zep
