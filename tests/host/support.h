#pragma once
// Helpers shared by the packer tests: scratch folders, files, running the
// packer and other tools, and the fixture stubs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/pe/resource_tree.h"

namespace zep::pack::test {

namespace fs = std::filesystem;

// A fresh folder removed at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / fs::u8path(name); }

 private:
  fs::path path_;
};

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& text);
Bytes read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const Bytes& bytes);  // creates parent folders
void write_text(const fs::path& path, const std::string& text);
Bytes patterned(std::size_t size, std::uint8_t variant);  // deterministic, not constant

struct CommandResult {
  int exit_code = -1;
  std::string out;  // stdout
  std::string err;  // stderr
};
// Runs `command` through the shell.
CommandResult run_shell(const std::string& command);
std::string quote(const fs::path& path);

// Runs zep-pack with `args` (already quoted as needed).
CommandResult run_packer(const std::string& args);

fs::path fixture_stub();           // unstripped: debug sections after .rsrc, symbol table in the overlay
fs::path fixture_stub_stripped();  // stripped: .reloc after .rsrc, no overlay

// The product used by the round-trip tests: four scripts, a skin folder and a
// payload folder with an empty folder and a non-ASCII file name.
struct Product {
  fs::path dir;
  Bytes auto_script, configure, common, execute;
};
Product make_product(const fs::path& dir);

// Every resource of a PE32 file (a failure to read it fails the test), and
// the one with the key TYPE/NAME/LANG among them.
using Entries = std::vector<ResourceEntry>;
Entries resources_of(const fs::path& exe);
const ResourceEntry* find(const Entries& entries, const std::string& key);

// Names below `root`, relative with forward slashes; folders end in "/".
std::vector<std::string> tree_listing(const fs::path& root);

}  // namespace zep::pack::test
