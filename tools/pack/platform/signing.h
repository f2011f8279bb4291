#pragma once
// --sign-command: the author's signing tool, run on each program the packer
// makes (the uninstaller before it is embedded, then the installer). The
// command is a template; {in} and {out} become the unsigned program and the
// file the tool must write, quoted for the shell that runs the command.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/platform/console.h"
#include "pack/result.h"

namespace zep::pack {

// Checks the template: it must name both {in} and {out}.
Status check_sign_template(const std::string& command);

// The template with {in} and {out} replaced, each path quoted.
std::string sign_command_line(const std::string& command, const std::filesystem::path& in,
                              const std::filesystem::path& out);

// Writes `unsigned_image` to a private folder, runs the command on it and
// returns what it wrote. A failing command (exit status, or no output file)
// is an error that carries the command's output. `what` names the program in
// messages ("the uninstaller").
Result<std::vector<std::uint8_t>> sign_image(const std::string& command, const std::vector<std::uint8_t>& unsigned_image,
                                             const std::string& what, Console& console);

}  // namespace zep::pack
