/*
 * Reads whole files into memory, and writes an output under a temporary name so that the target
 * changes only by a final rename. write() picks the name, records it in a global slot and fills
 * the file; commit() renames it, and the destructor deletes what was not committed. The slot holds
 * one path for the whole process, so a signal handler can delete that file without reaching the
 * object.
 */
#include "pack/platform/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace zep::pack {

namespace fs = std::filesystem;

namespace {

// The temporary file in flight, for remove_pending_output() (in the
// system's own path characters: UTF-16 on Windows).
fs::path::value_type g_pending[4096];
std::atomic<bool> g_has_pending{false};

void set_pending(const fs::path& path) {
  const fs::path::string_type& text = path.native();
  if (text.size() >= sizeof g_pending / sizeof g_pending[0]) return;
  // The flag drops before the copy and rises after it, so a handler that interrupts the copy finds
  // no path rather than half of one.
  g_has_pending = false;
  std::memcpy(g_pending, text.c_str(), (text.size() + 1) * sizeof g_pending[0]);
  g_has_pending = true;
}

std::string describe(const fs::path& path, const std::string& what) { return path.u8string() + ": " + what; }

}  // namespace

Result<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::error_code ec;
  // On Linux a stream can open a folder, so this is checked first to give a clear message.
  if (fs::is_directory(path, ec)) return bad_input(describe(path, "is a folder, not a file"));
  std::ifstream in(path, std::ios::binary);
  if (!in) return bad_input(describe(path, "cannot open (" + std::string(std::strerror(errno)) + ")"));
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return bad_input(describe(path, "cannot read"));
  in.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) return bad_input(describe(path, "cannot read"));
  return bytes;
}

TempOutput::~TempOutput() {
  if (!temp_.empty() && !committed_) {
    g_has_pending = false;
    std::error_code ec;
    fs::remove(temp_, ec);
  }
}

Status TempOutput::write(const std::vector<std::uint8_t>& bytes) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
#ifndef _WIN32
  const std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
#else
  const std::string suffix = ".tmp-" + std::to_string(counter++);
#endif
  // For the target out/setup.exe this gives, on Linux, a name like out/setup.exe.tmp-1234-0.
  // Staying in the target's folder lets commit() rename without crossing file systems.
  temp_ = dir / fs::u8path(target_.filename().u8string() + suffix);
  {
    // The output's folder is made when it is missing, as any build output's.
    std::error_code ec;
    fs::create_directories(dir, ec);
  }
  // Recorded before the file exists, so no signal can fall between its creation and the record.
  set_pending(temp_);

#ifndef _WIN32
  const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    // Nothing was created here. With the name forgotten, the destructor does not delete a file
    // that already stood under it.
    temp_.clear();
    g_has_pending = false;
    return io_error(describe(target_, "cannot create output (" + reason + ")"));
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    // One call may take fewer bytes than asked, so the loop goes on from `written`; a call
    // interrupted by a signal is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string reason = std::strerror(errno);
      ::close(fd);
      return io_error(describe(target_, "write failed (" + reason + ")"));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return io_error(describe(target_, "write failed (" + std::string(std::strerror(errno)) + ")"));
#else
  {
    std::ofstream out(temp_, std::ios::binary | std::ios::trunc);
    if (!out) {
      temp_.clear();
      g_has_pending = false;
      return io_error(describe(target_, "cannot create output"));
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return io_error(describe(target_, "write failed"));
  }
#endif
  return ok_status();
}

Status TempOutput::commit() {
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  // committed_ stays false on this path, so the destructor still removes the temporary file.
  if (ec) return io_error(describe(target_, "cannot rename the finished output into place (" + ec.message() + ")"));
  committed_ = true;
  // A signal between the rename and this line finds nothing left under the temporary name.
  g_has_pending = false;
  return ok_status();
}

void remove_pending_output() {
#ifndef _WIN32
  if (g_has_pending) ::unlink(g_pending);
#else
  if (g_has_pending) ::_wremove(g_pending);
#endif
}

}  // namespace zep::pack
