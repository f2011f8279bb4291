#include "library/file_functions.h"

#include "base/path_service.h"
#include "base/text.h"
#include "base/win_handle.h"
#include "base/zlog.h"
#include "library/lua_args.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/TemporaryFile.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zep {
namespace library {

namespace {

// Reads a required path argument and expands its %NAME% references. An empty
// path is refused with a log line.
bool expanded_path(const Args& args, int idx, const char* what, std::string& out) {
    if (!args.text(idx, what, out)) return false;
    out = Poco::Path::expand(out);
    if (out.empty()) {
        ZLOG_CRITICAL("%s: argument %d (%s) is an empty path", std::string(args.function()), idx, std::string(what));
        return false;
    }
    return true;
}

// The absolute path in one spelling, for comparing two paths.
std::string comparable(const std::string& path) {
    Poco::Path p(path);
    p.makeAbsolute();
    p.makeDirectory();
    return Poco::toLower(p.toString());
}

// Where a copy of `source` to `destination` lands: into an existing directory,
// or a destination ending in a separator, under the source's own name.
std::string copy_target(const std::string& source, const std::string& destination) {
    Poco::Path target(destination);
    Poco::File existing(destination);
    if ((existing.exists() && existing.isDirectory()) || target.isDirectory()) {
        target.makeDirectory();
        target.setFileName(Poco::Path(source).getFileName());
    }
    return target.toString();
}

// A copy onto the source itself, or of a directory into itself, is refused:
// the first would let a move delete its only copy, the second recurses until
// the path grows too long.
bool copies_onto_itself(const char* function, const std::string& source, const std::string& destination) {
    const std::string s = comparable(source);
    const std::string d = comparable(copy_target(source, destination));
    const bool onto = d == s || (Poco::File(source).isDirectory() && d.compare(0, s.size(), s) == 0);
    if (onto) ZLOG_CRITICAL("%s: cannot copy %s onto itself (%s)", std::string(function), source, destination);
    return onto;
}

// Copies the file `source` to `target` through a temporary file beside the
// target: the target is replaced only by a complete copy, so a failure (a full
// disk, a locked file) leaves an existing target as it was and no partial
// file. The log line names both.
bool copy_file_through_temporary(const char* function, const std::string& source, const std::string& target) {
    Poco::Path absolute(target);
    absolute.makeAbsolute();
    const std::wstring wide_source = utf8_to_wide(source);
    const std::wstring wide_target = utf8_to_wide(absolute.toString());
    std::wstring wide_temporary;
    DWORD error = 0;
    try {
        wide_temporary = utf8_to_wide(unique_temporary_name(absolute.parent().toString()));
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("%s: cannot copy %s to %s: %s", std::string(function), source, absolute.toString(), e.displayText());
        return false;
    }
    if (!CopyFileW(wide_source.c_str(), wide_temporary.c_str(), TRUE)) {
        error = GetLastError();
    } else if (!MoveFileExW(wide_temporary.c_str(), wide_target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = GetLastError();
    }
    if (error == 0) return true;
    SetFileAttributesW(wide_temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide_temporary.c_str());
    ZLOG_CRITICAL("%s: cannot copy %s to %s: error %u", std::string(function), source, absolute.toString(),
                  static_cast<unsigned>(error));
    return false;
}

// A file, or a directory with everything in it, copied to `target` (which a
// directory becomes); each file through a temporary file. False after the
// first failure, which is logged.
bool copy_tree(const char* function, const std::string& source, const std::string& target) {
    const DWORD attributes = GetFileAttributesW(utf8_to_wide(source).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ZLOG_CRITICAL("%s: cannot copy %s to %s: error %u", std::string(function), source, target,
                      static_cast<unsigned>(GetLastError()));
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return copy_file_through_temporary(function, source, target);
    try {
        Poco::File(target).createDirectories();
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("%s: cannot copy %s to %s: %s", std::string(function), source, target, e.displayText());
        return false;
    }
    std::vector<std::string> names;
    Poco::File(source).list(names);
    Poco::Path from(source), to(target);
    from.makeDirectory();
    to.makeDirectory();
    for (const std::string& name : names) {
        if (!copy_tree(function, Poco::Path(from, name).toString(), Poco::Path(to, name).toString())) return false;
    }
    return true;
}

}  // namespace

std::string unique_temporary_name(const std::string& directory) {
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string name = Poco::Path(Poco::TemporaryFile::tempName(directory)).toString();
        if (!Poco::File(name).exists()) return name;
    }
    throw Poco::FileExistsException("no free temporary name in", directory);
}

void remove_tree(const std::string& path) {
    const std::wstring wide = utf8_to_wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    Poco::File file(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        file.remove();  // reports the failure (not found, access denied, ...)
        return;
    }
    const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (attributes & FILE_ATTRIBUTE_READONLY) file.setWriteable(true);
    if (directory && !link) {
        std::vector<std::string> names;
        file.list(names);
        Poco::Path base(path);
        base.makeDirectory();
        for (const std::string& name : names) remove_tree(Poco::Path(base, name).toString());
    }
    if (directory && link) {
        // A junction or directory link: remove the link, not what it points to.
        if (!RemoveDirectoryW(wide.c_str())) throw Poco::FileAccessDeniedException("cannot remove link", path);
        return;
    }
    file.remove(false);
}

bool write_file_atomically(const std::string& path, const void* data, std::size_t size) {
    Poco::Path target(path);
    target.makeAbsolute();
    Poco::Path parent(target.parent());
    Poco::File(parent).createDirectories();
    const std::string temporary = unique_temporary_name(parent.toString());
    const std::wstring wide_temporary = utf8_to_wide(temporary);
    bool complete = false;
    {
        UniqueHandle file(CreateFileW(wide_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            ZLOG_CRITICAL("cannot create %s, error %u", temporary, static_cast<unsigned>(GetLastError()));
            return false;
        }
        const auto* bytes = static_cast<const char*>(data);
        std::size_t done = 0;
        complete = true;
        while (done < size) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
            DWORD written = 0;
            if (!WriteFile(file.get(), bytes + done, chunk, &written, nullptr) || written == 0) {
                complete = false;
                break;
            }
            done += written;
        }
        if (complete && !FlushFileBuffers(file.get())) complete = false;
    }
    if (complete) {
        const std::wstring wide_target = utf8_to_wide(target.toString());
        complete = MoveFileExW(wide_temporary.c_str(), wide_target.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }
    if (!complete) {
        ZLOG_CRITICAL("cannot write %s, error %u", target.toString(), static_cast<unsigned>(GetLastError()));
        DeleteFileW(wide_temporary.c_str());
    }
    return complete;
}

// lua_create_directory(path) -> true when a directory exists there afterwards.
int lua_create_directory(lua_State* L) {
    Args args(L, "lua_create_directory");
    std::string path;
    if (!expanded_path(args, 1, "path", path)) return push_false_result(L);
    Poco::File directory(path);
    directory.createDirectories();
    if (!directory.exists() || !directory.isDirectory()) {
        ZLOG_CRITICAL("error create path: %s", path);
        return push_false_result(L);
    }
    return push_true_result(L);
}

// lua_copy_file(source, destination) -> true. Into an existing directory, or a
// destination ending in a separator, the source keeps its own name. Each file
// goes through a temporary file beside its target: false, with the old target
// as it was and no partial file, when a copy fails.
int lua_copy_file(lua_State* L) {
    Args args(L, "lua_copy_file");
    std::string source, destination;
    if (!expanded_path(args, 1, "source", source) || !expanded_path(args, 2, "destination", destination))
        return push_false_result(L);
    if (copies_onto_itself("lua_copy_file", source, destination)) return push_false_result(L);
    return push_bool(L, copy_tree("lua_copy_file", source, copy_target(source, destination)));
}

// lua_move_file(destination, source) -> true: a copy as lua_copy_file makes
// it, then the source is removed; when the copy fails, the source stays.
int lua_move_file(lua_State* L) {
    Args args(L, "lua_move_file");
    std::string destination, source;
    if (!expanded_path(args, 1, "destination", destination) || !expanded_path(args, 2, "source", source))
        return push_false_result(L);
    if (copies_onto_itself("lua_move_file", source, destination)) return push_false_result(L);
    if (!copy_tree("lua_move_file", source, copy_target(source, destination))) return push_false_result(L);
    remove_tree(source);
    return push_true_result(L);
}

// lua_replace_file(destination, source) -> true: a rename that replaces an
// existing destination, on one volume.
int lua_replace_file(lua_State* L) {
    Args args(L, "lua_replace_file");
    std::string destination, source;
    if (!expanded_path(args, 1, "destination", destination) || !expanded_path(args, 2, "source", source))
        return push_false_result(L);
    Poco::File(source).renameTo(destination);
    return push_true_result(L);
}

// lua_delete_file(path) -> true, or no result when it fails.
int lua_delete_file(lua_State* L) {
    Args args(L, "lua_delete_file");
    std::string path;
    if (!expanded_path(args, 1, "path", path)) return 0;
    try {
        remove_tree(Poco::Path(path).toString());
    } catch (const Poco::Exception& e) {
        ZLOG_CRITICAL("error to delete files : %s", e.message().empty() ? e.displayText() : e.message());
        return 0;
    }
    return push_true_result(L);
}

// lua_path_exist(..., path) -> boolean; the last argument, not expanded.
int lua_path_exist(lua_State* L) {
    Args args(L, "lua_path_exist");
    std::string path;
    if (!args.text(-1, "path", path) || path.empty()) return push_false_result(L);
    return push_bool(L, Poco::File(path).exists());
}

// lua_create_temporary_file(directory, unused) -> a name in the expanded
// directory under which nothing exists yet. Creates nothing.
int lua_create_temporary_file(lua_State* L) {
    Args args(L, "lua_create_temporary_file");
    std::string directory, unused;
    if (!args.text(1, "directory", directory)) return push_nil_result(L);
    args.try_text(2, unused);
    return push_text(L, unique_temporary_name(Poco::Path::expand(directory)));
}

// lua_create_temporary_path([directory]) -> a name in the directory as given
// (the system's temporary folder without one). Creates nothing.
int lua_create_temporary_path(lua_State* L) {
    Args args(L, "lua_create_temporary_path");
    return push_text(L, unique_temporary_name(args.text_or(1, "directory")));
}

// lua_delete_file_after_reboot(path or variable name) -> boolean. Records the
// deletion for the next system start.
int lua_delete_file_after_reboot(lua_State* L) {
    Args args(L, "lua_delete_file_after_reboot");
    std::string path;
    if (!args.text(1, "path", path)) return push_false_result(L);
    if (!path.empty() && Poco::Environment::has(path)) path = Poco::Environment::get(path);
    if (path.empty()) return push_false_result(L);
    path = Poco::Path(path).toString();
    if (path.size() >= MAX_PATH) return push_false_result(L);
    const std::wstring wide = utf8_to_wide(path);
    return push_bool(L, MoveFileExW(wide.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING) != 0);
}

// lua_get_current_module_filename() -> the installer's own path, or "".
int lua_get_current_module_filename(lua_State* L) { return push_text(L, PathService::LookupString(FILE_EXE)); }

// lua_get_program_files() -> the 32-bit program-files folder, or "".
int lua_get_program_files(lua_State* L) { return push_text(L, PathService::LookupString(DIR_PROGRAM_FILESX86)); }

}  // namespace library
}  // namespace zep
