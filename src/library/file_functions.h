#pragma once
// Files and directories: create, copy, move, replace, delete, test,
// temporary names, deletion at the next start, and the two path queries.
#include <lua.h>

#include <cstddef>
#include <string>

namespace zep {
namespace library {

int lua_create_directory(lua_State* L);
int lua_copy_file(lua_State* L);
int lua_move_file(lua_State* L);
int lua_replace_file(lua_State* L);
int lua_delete_file(lua_State* L);
int lua_path_exist(lua_State* L);
int lua_create_temporary_file(lua_State* L);
int lua_create_temporary_path(lua_State* L);
int lua_delete_file_after_reboot(lua_State* L);
int lua_get_current_module_filename(lua_State* L);
int lua_get_program_files(lua_State* L);

// A name in `directory` (the system's temporary folder when empty) under which
// nothing exists yet. Nothing is created.
std::string unique_temporary_name(const std::string& directory);

// Removes a file or a directory tree. Read-only files are made writable
// first; a link or junction is removed itself, never followed. Throws the
// file classes' exceptions (a missing path included).
void remove_tree(const std::string& path);

// Writes the bytes to `path` through a temporary file in the same directory
// and a replacing rename, creating missing parent directories: the file shows
// under its name only when complete. False (and nothing left behind but the
// directories) on failure.
bool write_file_atomically(const std::string& path, const void* data, std::size_t size);

}  // namespace library
}  // namespace zep
