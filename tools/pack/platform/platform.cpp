/*
 * Answers questions about the running process and its files through two sets of the same
 * functions, one for Windows and one for Linux, chosen at compile time. The Windows set calls the
 * wide-character interfaces and converts at the edge, so callers get UTF-8 strings. Failures come
 * back as empty or missing values, without a reason. prepare_process() changes the time zone of
 * the whole process, so it has to run before anything that converts local times.
 */
#include "pack/platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <sys/stat.h>
#endif

namespace zep::pack {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

std::string utf8_of(const wchar_t* text) {
  if (text == nullptr || *text == L'\0') return {};
  // With length -1 the count includes the terminator: "ab" gives 3, and the string is made 2 long.
  // A count of 1 or less means empty text or a failed conversion.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide_of(const char* text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<std::size_t>(n - 1), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

// FILETIME ticks (100 ns since 1601) to whole seconds since 1970, rounded down.
std::int64_t unix_seconds(const FILETIME& time) {
  constexpr std::int64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kTicks1601To1970 = 116444736000000000;
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      kTicks1601To1970;
  std::int64_t seconds = ticks / kTicksPerSecond;
  // Division rounds toward zero, so a time before 1970 with a remainder must go one lower: -1 tick
  // gives 0 seconds, then -1.
  if (ticks % kTicksPerSecond < 0) --seconds;
  return seconds;
}

}  // namespace

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(utf8_of(wide[i]));
  ::LocalFree(wide);
  return out;
}

std::optional<std::string> environment_variable(const char* name) {
  const wchar_t* value = ::_wgetenv(wide_of(name).c_str());
  if (value == nullptr) return std::nullopt;
  return utf8_of(value);
}

fs::path own_executable() {
  std::wstring buffer(512, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A result equal to the buffer's size means the path was cut, so the buffer doubles and the
    // call is repeated. 65536 characters is the last size tried.
    if (n < buffer.size()) return fs::path(buffer.substr(0, n));
    if (buffer.size() > 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

void prepare_process() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
  ::_putenv("TZ=UTC0");
  ::_tzset();
}

std::optional<FileStatus> file_status(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  FileStatus status;
  status.mtime = unix_seconds(data.ftLastWriteTime);
  status.read_only = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                     (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return status;
}

#else

// Needs an argc of at least 1, since the range starts after the program's name.
std::vector<std::string> program_arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change to the environment may invalidate the pointer. A variable set
  // to nothing gives an empty string, not nullopt.
  return std::string(value);
}

fs::path own_executable() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

// The 1 replaces a TZ the user has set; tzset() then makes the C library take up the new value.
void prepare_process() {
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
}

std::optional<FileStatus> file_status(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStatus status;
  status.mtime = st.st_mtime;  // tv_sec: rounded down, also before 1970
  // One write bit of the three is enough to make a file writable: mode 0444 is read-only, 0464 is
  // not. Folders are never reported as read-only.
  status.read_only = !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0;
  return status;
}

#endif

}  // namespace zep::pack
