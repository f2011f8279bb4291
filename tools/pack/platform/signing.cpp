/*
 * Runs an external signing command on a program image and returns the signed bytes. sign_image()
 * writes the image into a fresh private folder, fills the paths into the template, runs the line
 * through the system's shell and reads back the file the command wrote. The folder object lives
 * until sign_image() returns, so its removal covers success and failure alike. The command's
 * output is gathered as it runs and quoted when the command fails or leaves no signed file.
 */
#include "pack/platform/signing.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

#include "pack/platform/file_io.h"

#ifdef _WIN32
#include <cwchar>
#include <windows.h>
#else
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
  std::string out = "'";
  for (char c : path.u8string()) {
    // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote added
    // and the string opened again: it's becomes 'it'\''s'.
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
    // Tries up to 16 random names and stops at the first folder it creates. If none can be made,
    // path_ stays empty, which sign_image() turns into an error.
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
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Keeps the last `limit` bytes rather than whole lines, so the cut can fall inside a line or a
// UTF-8 character. The three dots come on top of the limit.
std::string last_lines(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return "..." + text.substr(text.size() - limit);
}

#ifdef _WIN32
// A handle closed when it goes out of scope (or at reset()).
class OwnedHandle {
 public:
  OwnedHandle() = default;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; storing null for
  // both leaves reset() one empty value to test.
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  // For calls that store a handle through a pointer. Use it only while empty: a handle already
  // held would be overwritten without being closed.
  HANDLE* out() { return &h_; }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// Runs `line` with cmd.exe, its output and error output into one pipe (cmd's
// own "2>&1" on a parenthesised command is not understood everywhere).
bool run_shell_command(const std::string& line, std::string* output, int* code) {
  // TRUE makes both ends of the pipe inheritable. The read end is taken out again right after, so
  // the child gets only the end it writes to.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle read_end, write_end;
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) return false;
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  OwnedHandle null_input(
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_input.get();
  startup.hStdOutput = write_end.get();
  startup.hStdError = write_end.get();
  wchar_t comspec[MAX_PATH] = L"";
  if (::GetEnvironmentVariableW(L"ComSpec", comspec, MAX_PATH) == 0 || comspec[0] == L'\0') {
    ::GetSystemDirectoryW(comspec, MAX_PATH - 8);
    // The size passed above leaves out 8 characters, exactly the length of "\cmd.exe", so the
    // joined path and its terminator fit in MAX_PATH.
    std::wcscat(comspec, L"\\cmd.exe");
  }
  // With /s, cmd removes just the first and the last quote after /c, so the quotes around the
  // paths inside `line` survive. /d skips the AutoRun commands of the registry.
  std::wstring command = L"\"" + std::wstring(comspec) + L"\" /d /s /c \"" + fs::u8path(line).wstring() + L"\"";
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(comspec, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &info);
  write_end.reset();  // the child's copy stays: the pipe ends when the command does
  null_input.reset();
  if (!started) return false;
  const OwnedHandle process(info.hProcess), thread(info.hThread);
  // The pipe is emptied before the wait: a command that fills it stops until someone reads, and
  // waiting first could then last forever.
  char buffer[4096];
  DWORD n = 0;
  while (::ReadFile(read_end.get(), buffer, sizeof buffer, &n, nullptr) && n > 0) output->append(buffer, n);
  ::WaitForSingleObject(process.get(), INFINITE);
  // Stays 1 if the exit code cannot be read, which the caller takes as a failed command.
  DWORD exit_code = 1;
  ::GetExitCodeProcess(process.get(), &exit_code);
  *code = static_cast<int>(exit_code);
  return true;
}
#endif

}  // namespace

// Looks for the two names as plain text. sign_image() does not repeat the check, so the caller has
// to run it before signing.
Status check_sign_template(const std::string& command) {
  if (command.find("{in}") == std::string::npos || command.find("{out}") == std::string::npos) {
    return bad_input("--sign-command '" + command + "': the command must name {in} (the program to sign) and {out} "
                     "(the signed program it writes)");
  }
  return ok_status();
}

std::string sign_command_line(const std::string& command, const fs::path& in, const fs::path& out) {
  std::string line;
  // One pass over the template, copying what is not a placeholder. Inserted paths are not scanned
  // again, so a path that itself contains {in} stays as it is; a placeholder that occurs twice is
  // replaced twice.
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
    // The enclosing block closes the stream, and so writes out its buffer, before the command
    // opens the file.
    std::ofstream file(in, std::ios::binary);
    file.write(reinterpret_cast<const char*>(unsigned_image.data()), static_cast<std::streamsize>(unsigned_image.size()));
    if (!file) return io_error(in.u8string() + ": cannot write " + what + " for signing");
  }
  const std::string line = sign_command_line(command, in, out);
  console.note("signing " + what + ": " + line);
  // Flushes the open stdio output streams, so no buffered text waits while the command runs.
  std::fflush(nullptr);
  // The whole command's error output joins its output.
  std::string output;
  int code = -1;
#ifdef _WIN32
  if (!run_shell_command(line, &output, &code)) return bad_input("--sign-command: cannot run '" + line + "'");
#else
  // A line break ends a comment the template may have.
  FILE* pipe = popen(("(" + line + "\n) 2>&1").c_str(), "r");
  if (pipe == nullptr) return bad_input("--sign-command: cannot run '" + line + "'");
  char buffer[4096];
  // Reads to the end of the output before pclose() waits for the shell; a full pipe would
  // otherwise hold up the command.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = pclose(pipe);
  // A normal exit gives its own status; a shell ended by a signal gives 128 plus the signal, so
  // signal 9 becomes 137. Either way, only 0 counts as success.
  code = status == -1 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
#endif
  std::string shown = last_lines(output, 8000);
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  if (code != 0) {
    console.quote("sign command", shown);
    return bad_input("--sign-command failed on " + what + " (exit status " + std::to_string(code) + "): " + line);
  }
  std::error_code ec;
  // Exit status 0 is not enough: a tool may report success without having written to {out}.
  if (!fs::is_regular_file(out, ec) || fs::file_size(out, ec) == 0) {
    console.quote("sign command", shown);
    return bad_input("--sign-command wrote nothing to {out} for " + what + ": " + line);
  }
  // The bytes are in memory before `folder` is destroyed and takes the signed file with it.
  return read_file(out);
}

}  // namespace zep::pack
