/*
 * Builds the surroundings a packer test runs in: temporary folders, files with known contents, a
 * sample product and child processes. A test usually makes a scratch folder, fills it through
 * make_product, calls run_packer and inspects the output with resources_of and find. Text helpers
 * go through the byte writers, so no newline conversion occurs, and run_packer goes through
 * run_shell, which captures both output streams and the exit code.
 */
#include "support.h"

#include <gtest/gtest.h>

#include "pack/packer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace zep::pack::test {

ScratchDir::ScratchDir() {
  std::random_device rd;
  // The process id separates test programs running at once; the random number separates folders
  // within one process.
  path_ = fs::temp_directory_path() / ("zep-pack-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // With an error_code, remove_all reports a failed deletion there instead of throwing out of a
  // destructor, which would end the test program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  // A bare file name has an empty parent, for which there is no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const fs::path& path, const std::string& text) { write_bytes(path, bytes_of(text)); }

Bytes patterned(std::size_t size, std::uint8_t variant) {
  Bytes out(size);
  std::uint32_t x = 0x9E3779B9u * (variant + 1u);
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short cycles.
    // Variants differ in their start value: 0 begins at 0x9E3779B9, 1 at 0x3C6EF372 after 32-bit
    // wraparound.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

CommandResult run_shell(const std::string& command) {
  // The name depends on the process alone, so calls within one process share this file and must
  // not overlap.
  const fs::path err_file = fs::temp_directory_path() / ("zep-pack-test-stderr-" + std::to_string(::getpid()));
  CommandResult result;
  // The redirection is appended as text: for `a; b` it covers only `b`.
  FILE* pipe = ::popen((command + " 2>" + quote(err_file)).c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code: exit 3 arrives as 768. A shell ended by a
  // signal gives -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Bytes err = read_bytes(err_file);
  result.err.assign(err.begin(), err.end());
  fs::remove(err_file);
  return result;
}

std::string quote(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: a'b becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

CommandResult run_packer(const std::string& args) { return run_shell(quote(ZEP_PACK_EXE) + " " + args); }

fs::path fixture_stub() { return fs::path(ZEP_FIXTURE_DIR) / "fixture.exe"; }
fs::path fixture_stub_stripped() { return fs::path(ZEP_FIXTURE_DIR) / "fixture_stripped.exe"; }

Product make_product(const fs::path& dir) {
  Product p;
  p.dir = dir;
  p.auto_script = bytes_of("-- auto\nglobal_order = 'auto'\n");
  p.configure = bytes_of("global_install_guid = '{6F1A}'\nglobal_order = global_order .. ',configure'\n");
  p.common = bytes_of(std::string(3000, '-') + "\nfunction install_init() end\n");  // crosses a 1024 boundary
  p.execute = bytes_of("global_order = global_order .. ',execute'\n");
  write_bytes(dir / "scripts/auto_script.lua", p.auto_script);
  write_bytes(dir / "scripts/configure.lua", p.configure);
  write_bytes(dir / "scripts/common.lua", p.common);
  write_bytes(dir / "scripts/execute.lua", p.execute);
  write_text(dir / "skin/layout/install_ui.xml", "<Window size=\"600,400\"><VerticalLayout/></Window>\n");
  write_bytes(dir / "skin/image/background.png", patterned(7000, 1));
  // The payload sizes are 20000, 9000, 0 and 8 bytes; the prelude test expects their sum, 29008,
  // so changes here must be made there too.
  write_bytes(dir / "payload/bin/app.exe", patterned(20000, 2));
  write_text(dir / "payload/readme.txt", std::string(9000, 'r'));
  write_bytes(dir / "payload/empty.dat", {});
  write_text(dir / fs::u8path("payload/données/版本说明.txt"), "unicode\n");
  fs::create_directories(dir / "payload/logs/empty");
  return p;
}

Entries resources_of(const fs::path& exe) {
  Result<Entries> entries = list_resources(exe);
  // ADD_FAILURE does not stop the test; the caller goes on with an empty list, in which find
  // returns null.
  if (!entries) ADD_FAILURE() << entries.error().message;
  return entries ? *entries : Entries{};
}

// The pointer refers into `entries` and is valid only while that vector lives unchanged.
const ResourceEntry* find(const Entries& entries, const std::string& key) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const ResourceEntry& e) { return e.key() == key; });
  return it == entries.end() ? nullptr : &*it;
}

std::vector<std::string> tree_listing(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().lexically_relative(root).generic_u8string();
    if (e.is_directory()) name += "/";
    names.push_back(name);
  }
  // Directory iteration has no defined order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zep::pack::test
