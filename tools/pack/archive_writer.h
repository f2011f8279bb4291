#pragma once
// Archives made from folders with libarchive: the skin as zip, the payload as
// 7z (LZMA2). Entries are named relative to the folder with forward slashes
// and written in sorted order, so the same folder gives the same entry list.
//
// Solid blocks: libarchive's 7z writer (3.6) offers only the options
// "compression" and "compression-level"; it puts every file into one solid
// folder and has no way to cap its size. The decoder's memory is bounded by
// the LZMA2 dictionary (8 MiB at the default level), not by the block, but
// extracting one file means decoding everything before it in the archive.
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

// Called while data is compressed: bytes of file content read so far, and the total.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// `fixed_time` (seconds since 1970), when given, is recorded as every entry's
// modification time in place of the file's own (SOURCE_DATE_EPOCH).

// Zip (deflate) of the files below `folder`; directories are implied by paths.
Result<Archive> zip_folder(const std::filesystem::path& folder, const std::optional<std::int64_t>& fixed_time = {});

// 7z (LZMA2) of `folder`'s files and directories, empty ones included.
Result<Archive> sevenzip_folder(const std::filesystem::path& folder, const std::optional<std::int64_t>& fixed_time,
                                const ProgressFn& progress);

}  // namespace zep::pack
