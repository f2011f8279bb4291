#pragma once
// The process's one Lua state and the thin layer through which the rest of the
// program loads chunks, calls global functions, reads globals and registers
// userdata classes.
//
// The state is not safe for concurrent use. Every entry into it holds the
// engine lock (a re-entrant mutex): the operations below take it themselves;
// code that works on the state directly (luaopen functions, window
// notifications with arguments) holds an EngineLock for its whole sequence.
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace zep {

std::recursive_mutex& engine_mutex();

class EngineLock {
public:
    EngineLock() : lock_(engine_mutex()) {}

private:
    std::lock_guard<std::recursive_mutex> lock_;
};

// The one state, made at static initialisation with all standard libraries.
lua_State* script_state();

// Compiles and runs a chunk. False for an empty buffer, a compile error
// (logged with the chunk name) or a run that failed without ending the process.
bool load_script_buffer(const char* data, std::size_t size, const std::string& chunk_name);

// Calls a global function with no arguments and no results: 0, or -1 when the
// global is nil.
int call_script_function(const std::string& name);

// lua_pcall of the function below the nargs arguments on the stack, with the
// program's message handler.
int call_protected(lua_State* L, int nargs, int nresults);

bool get_global_bool(const std::string& name);
int get_global_int(const std::string& name);
std::string get_global_string(const std::string& name);
std::wstring get_global_wstring(const std::string& name);
int set_global_string(const std::string& name, const std::string& value);

// Leaves the method table on the stack (a luaopen function returns it).
void register_class_library(lua_State* L, const luaL_Reg* methods, const char* name,
                            const luaL_Reg* metamethods);
void register_class_metatable(lua_State* L, const char* name, const luaL_Reg* functions);

std::wstring to_wide_string(const std::string& text);

// The message handler: shows the traceback and ends the process with exit
// code 1, unless the error value turns itself into a string (__tostring).
int script_message_handler(lua_State* L);

// Traceback of L1 from `level` on, headed by msg (may be null).
std::string build_traceback(lua_State* L, lua_State* L1, const char* msg, int level);

// How the handler reports a fatal script error; the default shows a message
// box and terminates the process. Unit tests replace it.
using FatalScriptErrorHandler = void (*)(const std::string& traceback);
FatalScriptErrorHandler set_fatal_script_error_handler(FatalScriptErrorHandler handler);

}  // namespace zep
