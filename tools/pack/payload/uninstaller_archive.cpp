#include "pack/payload/uninstaller_archive.h"

#include "pack/payload/sevenzip_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

namespace zep::pack {

namespace fs = std::filesystem;

namespace {

// A folder of its own below the system's temporary folder, removed with
// everything in it when it goes out of scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    static std::atomic<unsigned> serial{0};
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = base / ("zep-pack-" + std::to_string(stamp) + "-" + std::to_string(serial++));
      if (fs::create_directory(candidate, ec) && !ec) {
        path_ = std::move(candidate);
        return;
      }
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

Result<std::vector<std::uint8_t>> pack_uninstaller(const std::vector<std::uint8_t>& exe) {
  ScratchFolder scratch;
  if (scratch.path().empty()) return io_error("the uninstaller: cannot make a folder in the temporary folder");
  const fs::path file = scratch.path() / kUninstallerItem;
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
    if (!out.flush()) return io_error(file.u8string() + ": cannot write the uninstaller");
  }
  SevenZipOptions options;
  options.level = 9;
  options.block_size = std::uint64_t{1} << 40;  // one block
  options.threads = 1;
  options.record_times = false;
  Result<Archive> archive = write_sevenzip(scratch.path(), std::nullopt, {}, options);
  if (!archive) return archive.error();
  return std::move(archive->bytes);
}

std::optional<std::vector<std::uint8_t>> unpack_uninstaller(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<archive, ReaderDeleter> a(archive_read_new());
  if (!a) return std::nullopt;
  archive_read_support_format_7zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return std::nullopt;
  archive_entry* entry = nullptr;
  if (archive_read_next_header(a.get(), &entry) != ARCHIVE_OK) return std::nullopt;
  const char* name = archive_entry_pathname(entry);
  if (name == nullptr || std::string(name) != kUninstallerItem) return std::nullopt;
  std::vector<std::uint8_t> exe;
  std::vector<std::uint8_t> buffer(1 << 20);
  la_ssize_t n;
  while ((n = archive_read_data(a.get(), buffer.data(), buffer.size())) > 0) {
    exe.insert(exe.end(), buffer.begin(), buffer.begin() + n);
  }
  if (n < 0 || archive_read_next_header(a.get(), &entry) != ARCHIVE_EOF) return std::nullopt;
  return exe;
}

}  // namespace zep::pack
