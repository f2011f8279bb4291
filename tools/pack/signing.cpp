/*
 * Signs a program by writing it to a temporary folder, running a command template through the
 * shell and reading back the file the command wrote. sign_command_line fills the template with
 * quoted paths and sign_image runs the result. sign_image does not test for the placeholders
 * itself, so check_sign_template has to come first. The folder object lives as long as the
 * sign_image call, so its cleanup runs on every return.
 */
#include "pack/signing.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "pack/file_io.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zep::pack {

namespace fs = std::filesystem;

namespace {

std::string quote_path(const fs::path& path) {
#ifdef _WIN32
  // cmd.exe: a path cannot hold a double quote.
  return "\"" + path.u8string() + "\"";
#else
  // Inside single quotes the shell takes everything literally except the quote itself, which has
  // to close the string, add an escaped quote and reopen it: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : path.u8string()) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
#endif
}

// A folder only this run uses, removed with everything in it at the end.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::random_device random;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    // path_ stays empty when all 16 attempts fail; sign_image tests for that before it writes
    // anything.
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      char name[40];
      std::snprintf(name, sizeof name, "zep-pack-sign-%08x%08x", random(), random());
      const fs::path candidate = base / name;
      // create_directory is false when it already exists: never reuse one.
      if (fs::create_directory(candidate, ec) && !ec) {
        fs::permissions(candidate, fs::perms::owner_all, ec);
        path_ = candidate;
      }
    }
  }
  ~PrivateFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, or while the other object still uses it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string last_lines(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return "..." + text.substr(text.size() - limit);
}

}  // namespace

Status check_sign_template(const std::string& command) {
  if (command.find("{in}") == std::string::npos || command.find("{out}") == std::string::npos) {
    return bad_input("--sign-command '" + command + "': the command must name {in} (the program to sign) and {out} "
                     "(the signed program it writes)");
  }
  return ok_status();
}

std::string sign_command_line(const std::string& command, const fs::path& in, const fs::path& out) {
  std::string line;
  // Each branch advances i itself. Inserted paths are not scanned again, so a path that contains
  // "{out}" stays as it is, and a placeholder used twice is filled twice.
  for (std::size_t i = 0; i < command.size();) {
    if (command.compare(i, 4, "{in}") == 0) {
      line += quote_path(in);
      i += 4;
    } else if (command.compare(i, 5, "{out}") == 0) {
      line += quote_path(out);
      i += 5;
    } else {
      line += command[i++];
    }
  }
  return line;
}

Result<std::vector<std::uint8_t>> sign_image(const std::string& command, const std::vector<std::uint8_t>& unsigned_image,
                                             const std::string& what, Console& console) {
  PrivateFolder folder;
  if (folder.path().empty()) return io_error("cannot make a private folder to sign " + what + " in");
  const fs::path in = folder.path() / "unsigned.exe";
  const fs::path out = folder.path() / "signed.exe";
  {
    // The inner block closes the stream, which writes out its buffer before the command opens the
    // file.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(unsigned_image.data()), static_cast<std::streamsize>(unsigned_image.size()));
    if (!file) return io_error(in.u8string() + ": cannot write " + what + " for signing");
  }
  const std::string line = sign_command_line(command, in, out);
  console.note("signing " + what + ": " + line);
  std::fflush(nullptr);
  // The whole command's error output joins its output (a line break ends a
  // comment the template may have).
#ifdef _WIN32
  // cmd.exe, with the command line as UTF-16 whatever the code page.
  FILE* pipe = ::_wpopen(fs::u8path("(" + line + ") 2>&1").c_str(), L"rb");
#else
  FILE* pipe = popen(("(" + line + "\n) 2>&1").c_str(), "r");
#endif
  if (pipe == nullptr) return bad_input("--sign-command: cannot run '" + line + "'");
  std::string output;
  char buffer[4096];
  // Reads until the command closes its output; waiting for its exit first could hang once the pipe
  // is full.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
#ifdef _WIN32
  const int status = _pclose(pipe);
  const int code = status;
#else
  const int status = pclose(pipe);
  // Follows the shell's convention: an exit with 3 gives 3, a kill by signal 9 gives 137. -1 means
  // the status could not be obtained.
  const int code = status == -1 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
#endif
  std::string shown = last_lines(output, 8000);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  if (code != 0) {
    console.quote("sign command", shown);
    return bad_input("--sign-command failed on " + what + " (exit status " + std::to_string(code) + "): " + line);
  }
  std::error_code ec;
  // Exit status 0 is not enough: a command may report success and leave no file, or an empty one.
  if (!fs::is_regular_file(out, ec) || fs::file_size(out, ec) == 0) {
    console.quote("sign command", shown);
    return bad_input("--sign-command wrote nothing to {out} for " + what + ": " + line);
  }
  // The bytes are in the result before the folder's destructor removes the file.
  return read_file(out);
}

}  // namespace zep::pack
