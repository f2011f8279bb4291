#pragma once
// Archives made from folders: the skin as zip (libarchive), the payload as 7z
// (our own writer, sevenzip_writer.h: LZMA2 in solid blocks that follow the payload,
// executables behind the x86 branch filter). Entries are named relative to
// the folder with forward slashes, so the same folder gives the same archive.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/result.h"

namespace zep::pack {

struct FolderStats {
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t bytes = 0;  // sum of the file sizes
};

struct Archive {
  std::vector<std::uint8_t> bytes;
  FolderStats input;
};

// A file or directory below the folder being archived.
struct TreeItem {
  std::string name;  // relative, forward slashes, UTF-8
  std::filesystem::path path;
  bool directory = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;       // seconds since 1970
  bool read_only = false;       // a file without any write permission
};

// Every file (and, when asked, directory) below `folder`, sorted by name.
// Symbolic links to files count as files; anything else that is neither a
// file nor a directory is refused.
Result<std::vector<TreeItem>> collect_tree(const std::filesystem::path& folder, bool with_directories);

// How many files and directories the items are, and the files' bytes.
FolderStats stats_of(const std::vector<TreeItem>& items);

// Called while data is compressed: bytes of file content read so far, and the total.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// `fixed_time` (seconds since 1970), when given, is recorded as every entry's
// modification time in place of the file's own (SOURCE_DATE_EPOCH).

// Zip (deflate) of the files below `folder`; directories are implied by paths.
Result<Archive> zip_folder(const std::filesystem::path& folder, const std::optional<std::int64_t>& fixed_time = {});

// 7z (LZMA2) of `folder`'s files and directories, empty ones included, with
// the writer's default options.
Result<Archive> sevenzip_folder(const std::filesystem::path& folder, const std::optional<std::int64_t>& fixed_time,
                                const ProgressFn& progress);

}  // namespace zep::pack
