#include "pack/payload/archive_writer.h"

#include "pack/payload/sevenzip_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <system_error>

#include "pack/platform/platform.h"

#ifndef _WIN32
#include <locale.h>
#endif

namespace zep::pack {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1 << 20;

// The modification time and whether no one may write, from the file's status.
void read_status(const fs::path& path, TreeItem* item) {
  if (std::optional<FileStatus> status = file_status(path)) {
    item->mtime = status->mtime;
    item->read_only = !item->directory && status->read_only;
  }
}

#ifndef _WIN32
// libarchive converts entry names from the C library's multibyte locale to the
// UTF-16 of 7z; our names are UTF-8, so that locale must be a UTF-8 one while
// the archive is written. Thread-local, so the process locale is untouched.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() {
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8_ != static_cast<locale_t>(0)) previous_ = uselocale(utf8_);
  }
  ~ScopedUtf8Locale() {
    if (utf8_ != static_cast<locale_t>(0)) {
      uselocale(previous_);
      freelocale(utf8_);
    }
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t utf8_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};
#else
struct ScopedUtf8Locale {};
#endif

struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t append_to_vector(archive*, void* client, const void* buffer, size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(client);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), bytes, bytes + length);
  return static_cast<la_ssize_t>(length);
}

std::string archive_message(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown libarchive error";
}

Result<Archive> write_archive(const fs::path& folder, bool with_directories, const char* format_options,
                              int (*set_format)(archive*), const std::optional<std::int64_t>& fixed_time,
                              const ProgressFn& progress) {
  [[maybe_unused]] const ScopedUtf8Locale locale;
  Result<std::vector<TreeItem>> items = collect_tree(folder, with_directories);
  if (!items) return items.error();

  Archive result;
  result.input = stats_of(*items);

  const std::string label = folder.u8string();
  std::unique_ptr<archive, WriterDeleter> a(archive_write_new());
  if (!a || set_format(a.get()) != ARCHIVE_OK || archive_write_set_options(a.get(), format_options) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open(a.get(), &result.bytes, nullptr, append_to_vector, nullptr) != ARCHIVE_OK) {
    return io_error(label + ": cannot start archive: " + (a ? archive_message(a.get()) : "out of memory"));
  }

  std::vector<char> buffer(kChunk);
  std::uint64_t done = 0;
  if (progress) progress(0, result.input.bytes);
  for (const auto& item : *items) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), item.name.c_str());
    archive_entry_set_mtime(entry.get(), fixed_time.value_or(item.mtime), 0);
    archive_entry_set_filetype(entry.get(), item.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), item.directory ? 0755 : 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.size));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
      return io_error(label + ": cannot add " + item.name + ": " + archive_message(a.get()));
    }
    if (item.directory) continue;

    std::ifstream in(item.path, std::ios::binary);
    if (!in) return bad_input(item.path.u8string() + ": cannot open");
    std::uint64_t left = item.size;
    while (left > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      in.read(buffer.data(), static_cast<std::streamsize>(want));
      if (static_cast<std::size_t>(in.gcount()) != want) return bad_input(item.path.u8string() + ": read failed (file changed?)");
      if (archive_write_data(a.get(), buffer.data(), want) != static_cast<la_ssize_t>(want)) {
        return io_error(label + ": compressing " + item.name + " failed: " + archive_message(a.get()));
      }
      left -= want;
      done += want;
      if (progress) progress(done, result.input.bytes);
    }
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return io_error(label + ": cannot finish archive: " + archive_message(a.get()));
  return result;
}

}  // namespace

Result<std::vector<TreeItem>> collect_tree(const fs::path& folder, bool with_directories) {
  std::vector<TreeItem> items;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return bad_input(folder.u8string() + ": cannot read folder: " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return bad_input(folder.u8string() + ": cannot read folder: " + ec.message());
    const fs::path& p = it->path();
    TreeItem item;
    item.path = p;
    item.name = p.lexically_relative(folder).generic_u8string();
    const bool is_link = it->is_symlink(ec);
    if (!is_link && it->is_directory(ec)) {
      if (!with_directories) continue;
      item.directory = true;
    } else if (it->is_regular_file(ec)) {
      item.size = it->file_size(ec);
      if (ec) return bad_input(p.u8string() + ": " + ec.message());
    } else {
      return bad_input(p.u8string() + ": neither a file nor a folder (links to folders and special files are not packed)");
    }
    read_status(p, &item);
    items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end(), [](const TreeItem& a, const TreeItem& b) { return a.name < b.name; });
  return items;
}

FolderStats stats_of(const std::vector<TreeItem>& items) {
  FolderStats stats;
  for (const auto& item : items) {
    if (item.directory) {
      ++stats.directories;
    } else {
      ++stats.files;
      stats.bytes += item.size;
    }
  }
  return stats;
}

Result<Archive> zip_folder(const fs::path& folder, const std::optional<std::int64_t>& fixed_time) {
  return write_archive(folder, false, "zip:compression=deflate", archive_write_set_format_zip, fixed_time, nullptr);
}

Result<Archive> sevenzip_folder(const fs::path& folder, const std::optional<std::int64_t>& fixed_time,
                                const ProgressFn& progress) {
  return write_sevenzip(folder, fixed_time, progress, SevenZipOptions{});
}

}  // namespace zep::pack
