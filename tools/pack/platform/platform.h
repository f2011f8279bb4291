#pragma once
// What the packer asks of the system it runs on, the same on Linux and on
// Windows: its arguments and environment as UTF-8, where its own executable
// is, and a file's modification time and write protection. Both systems read
// a product folder the same way, so the same folder gives the same installer.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zep::pack {

// The program's arguments after its name, UTF-8 (on Windows from the wide
// command line, whatever the code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// An environment variable as UTF-8; nothing when it is unset.
std::optional<std::string> environment_variable(const char* name);

// The running packer's executable, absolute; empty when the system cannot say.
std::filesystem::path own_executable();

// Standard output and error write bytes as given: no line-ending translation,
// UTF-8 on a Windows console. And local time is UTC for this process: the
// zip format records local times (libarchive converts with localtime), so a
// skin zipped on machines in other time zones would differ otherwise.
void prepare_process();

struct FileStatus {
  std::int64_t mtime = 0;  // whole seconds since 1970, rounded down (before 1970 too)
  bool read_only = false;  // Linux: nobody may write it; Windows: the read-only attribute
};
std::optional<FileStatus> file_status(const std::filesystem::path& path);

}  // namespace zep::pack
