#pragma once
// Scripts are compiled (never run) with the host's Lua 5.3, the version the
// installer runs, so a syntax error stops packing instead of the installation.
// The scripts of one program are then read together, as setup.exe runs them
// in one state, for names an author mistyped (script_names_check).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zep::pack {

// What is wrong with one script, in Lua's words ("scripts/configure.lua:3:
// unexpected symbol near '='"); nothing when it compiles. `label` names the
// file in the message. An empty script, one the installer would only partly
// descramble, and a precompiled chunk made for a Lua build other than the
// installer's (32-bit) are refused as well.
std::optional<std::string> check_script(const std::vector<std::uint8_t>& source, const std::string& label);

// One script of a program, in the order setup.exe runs them.
struct ScriptText {
  std::string label;  // the file, as messages name it
  const std::vector<std::uint8_t>* source = nullptr;
};

// The hooks setup.exe calls when a script defines them, in the order it calls them.
extern const char* const kHookNames[];
extern const std::size_t kHookCount;

// The lua_ functions setup.exe registers (from docs/reference.md, which the
// tests hold to what the stub registers).
const std::set<std::string>& registered_functions();

// Warnings about the names the scripts define and call, each naming file and
// line: a global function whose name is close to a hook's ("install_applicaton"
// for install_application), no script defining install_application (named
// after `scripts_label`), and a call of a lua_ name that setup.exe does not
// register and no script defines. Precompiled chunks are not read.
std::vector<std::string> script_names_check(const std::vector<ScriptText>& scripts, const std::string& scripts_label,
                                            const std::set<std::string>& registered = registered_functions());

// The hook `name` is close to (differs by case, underscores or up to two
// letters), if any; none for a hook's own name.
std::optional<std::string> near_hook(const std::string& name);

}  // namespace zep::pack
