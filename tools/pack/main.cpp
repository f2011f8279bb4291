// zep-pack: turns a product folder into an installer (see command_line.h).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

#include "pack/command_line.h"
#include "pack/listing.h"
#include "pack/platform/console.h"
#include "pack/platform/file_io.h"
#include "pack/packer.h"
#include "pack/platform/platform.h"
#include "pack/product/product_init.h"

namespace {

using namespace zep::pack;

// _Exit runs no destructors and no exit handlers, so the pending output has to be removed by hand
// first. The exit code follows the shell convention of 128 plus the signal: SIGINT, which is 2,
// gives 130.
extern "C" void on_signal(int sig) {
  remove_pending_output();
  std::_Exit(128 + sig);
}

// Descriptor 2 is standard error, the stream the Console in run writes to; standard output may be
// redirected without changing the answer.
bool stderr_is_terminal() {
#ifndef _WIN32
  return ::isatty(2) != 0;
#else
  return ::_isatty(2) != 0;
#endif
}

// Line breaks in the message become blanks so that an error stays on one line. The numeric value
// of the error's kind is the exit code, so renumbering those kinds changes what scripts see.
int report_error(const Error& error) {
  std::string line = error.message;
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::cerr << "zep-pack: error: " << line << '\n';
  return static_cast<int>(error.kind);
}

// The whole text is built before the first byte is printed, so a file that fails partway leaves
// standard output empty.
int list(const std::filesystem::path& file) {
  Result<std::string> text = list_text(file);
  if (!text) return report_error(text.error());
  std::cout << *text;
  return 0;
}

// The stub a release ships beside the packer: in the same folder (the Windows
// zip) or in ../share/zep (the Debian package). A packer in its build tree
// finds the stub of that build through the file the build writes beside it
// (zep-pack.stub, the stub's path); a packer copied out of the tree has none,
// so it never reaches into a build tree.
struct StubSearch {
  std::string found;   // empty when none was found
  std::string looked;  // where it looked, for the message
};

// The candidates are tried in order and the first regular file wins, which puts a stub beside the
// packer ahead of the build note's. The error_code overloads make an unreadable path count as not
// found instead of throwing.
StubSearch default_stub() {
  StubSearch search;
  const std::filesystem::path self = own_executable();
  if (self.empty()) {
    search.looked = "the packer's own place is unknown";
    return search;
  }
  const std::filesystem::path dir = self.parent_path();
  std::error_code ec;
  // For a packer at /usr/bin/zep-pack the second candidate is /usr/share/zep/zep-stub.exe.
  std::vector<std::filesystem::path> candidates = {dir / "zep-stub.exe",
                                                   (dir.parent_path() / "share" / "zep" / "zep-stub.exe").lexically_normal()};
  const std::filesystem::path build_note = dir / "zep-pack.stub";
  if (std::filesystem::is_regular_file(build_note, ec)) {
    if (Result<std::vector<std::uint8_t>> text = read_file(build_note)) {
      // The note is a text file, so its line end is trimmed; left in place, it would become part
      // of the path. A note that is empty after that adds no candidate.
      std::string path(text->begin(), text->end());
      while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
      if (!path.empty()) candidates.push_back(std::filesystem::u8path(path));
    }
  }
  for (const auto& candidate : candidates) {
    if (std::filesystem::is_regular_file(candidate, ec)) {
      search.found = candidate.u8string();
      return search;
    }
    search.looked += (search.looked.empty() ? "" : ", ") + quoted(candidate.u8string());
  }
  search.looked = "looked for " + search.looked;
  return search;
}

// Returns the process's exit code. Results go to standard output, errors and the console's
// messages to standard error.
int run(const std::vector<std::string>& args) {
  // Finding no stub is not an error here: the empty path and the places searched go to the parser,
  // so commands such as --help are not stopped at this point.
  const StubSearch stub = default_stub();
  Result<Command> command = parse_command_line(args, environment_variable("ZEP_STUB"), stub.found, stub.looked);
  if (!command) {
    Error error = command.error();
    error.message += " (see zep-pack --help)";
    return report_error(error);
  }
  switch (command->kind) {
    case Command::Kind::kHelp:
      std::cout << usage_text();
      return 0;
    case Command::Kind::kVersion:
      std::cout << "zep-pack " << ZEP_VERSION << '\n';
      return 0;
    case Command::Kind::kList:
      return list(command->list_file);
    case Command::Kind::kInit: {
      Result<std::vector<std::string>> written = init_product(command->init_dir, command->init_identity);
      if (!written) return report_error(written.error());
      for (const auto& f : *written) std::cout << "  " << f << '\n';
      const std::string dir = quoted(command->init_dir.u8string());
      std::cout << "wrote a new product in " << dir << "; pack it with: zep-pack " << dir << " -o setup.exe\n";
      return 0;
    }
    case Command::Kind::kPack:
    case Command::Kind::kCheck:
      break;
  }
  // Read only for packing and checking, so a malformed value cannot stop --list or --init. An
  // unset variable is passed on as a null pointer.
  const std::optional<std::string> epoch_text = environment_variable("SOURCE_DATE_EPOCH");
  Result<std::optional<std::int64_t>> epoch = parse_source_date_epoch(epoch_text ? epoch_text->c_str() : nullptr);
  if (!epoch) return report_error(epoch.error());
  command->options.source_date_epoch = *epoch;
  Console console(std::cerr, stderr_is_terminal());
  if (command->kind == Command::Kind::kCheck) {
    Result<std::size_t> let_through = check(command->options, console);
    if (!let_through) return report_error(let_through.error());
    std::cout << command->options.product_dir.u8string() << ": "
              << (*let_through == 0 ? std::string("ready to pack")
                                    : std::to_string(*let_through) + " problem(s) let through by --allow-incomplete")
              << '\n';
    // Problems let through by --allow-incomplete are counted in the message but still end with
    // exit code 0.
    return 0;
  }
  std::optional<WingetProduct> winget;
  if (command->winget) {
    // Done before packing, so that a product that cannot have manifests is refused before pack()
    // is called. The manifests themselves have to wait, because write_winget takes the path of the
    // finished installer.
    Result<WingetProduct> product = prepare_winget(command->options.product_dir, *command->winget);
    if (!product) return report_error(product.error());
    winget = std::move(*product);
  }
  Result<PackReport> report = pack(command->options, console);
  if (!report) return report_error(report.error());
  std::cout << "wrote " << command->options.output.u8string() << '\n' << format_summary(*report);
  if (winget) {
    Result<std::vector<std::filesystem::path>> written = write_winget(*command->winget, *winget, command->options.output);
    if (!written) return report_error(written.error());
    for (const auto& path : *written) std::cout << "wrote " << path.u8string() << '\n';
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The handlers are in place before any work starts, so an interrupt during packing goes through
  // on_signal.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  prepare_process();
  try {
    return run(program_arguments(argc, argv));
  } catch (const std::exception& e) {
    // Out of memory and the like: nothing the input could fix.
    std::cerr << "zep-pack: error: " << e.what() << '\n';
    // Errors that the code foresees travel as Result values and exit with their kind; only
    // exceptions end here.
    return 1;
  }
}
