#pragma once
// The payload's 7z writer. Files are grouped into solid blocks ("folders" in
// the 7z header) of about the block size of input: executables (found by
// their PE header) in blocks of the x86 branch filter fed by LZMA2, everything
// else in blocks of LZMA2 alone. Within each group files are ordered by
// extension, then by name, so that similar files share a dictionary.
//
// Blocks are compressed independently on several threads and written in
// order, so the archive is the same bytes whatever the number of threads.
// The layout is the one setup.exe's reader takes (src/payload/sevenzip_reader):
// one packed stream per folder, simple coders, the header packed with LZMA2.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "pack/payload/archive_writer.h"
#include "pack/result.h"

namespace zep::pack {

struct SevenZipOptions {
  std::uint32_t level = 6;                  // LZMA preset, 0 to 9
  // Input bytes per solid block, at most (a larger file is a block of its
  // own); 0: the size follows the payload (payload_block_size). Each block's
  // dictionary is the block (up to kLargestBlock).
  std::uint64_t block_size = 0;
  unsigned threads = 0;                     // 0: one per core, at most 8 (fewer when memory asks)
  // Record each entry's modification time; without, an unpacked file carries
  // the time it was written.
  bool record_times = true;
};

// Blocks as setup.exe decodes them best (src/payload/folder_decoder_pool.h):
// at least as many as it has decoding threads (kMinBlocks), and none larger
// than kLargestBlock, three of which fit the decoded blocks it holds (two
// cores decode while one block is written). Within that, few large blocks:
// each block's dictionary is the block, and independent blocks cost matches
// across their boundaries. A payload below kMinBlocks times kSmallestBlock is
// cut into blocks of kSmallestBlock (one block when it is smaller than that).
constexpr std::uint64_t kMinBlocks = 4;
constexpr std::uint64_t kSmallestBlock = 16ull << 20;
constexpr std::uint64_t kLargestBlock = 48ull << 20;

// The block size for `total` input bytes: the input in max(kMinBlocks,
// total / kLargestBlock rounded up) equal parts, within kSmallestBlock and
// kLargestBlock.
std::uint64_t payload_block_size(std::uint64_t total);

// 7z of `folder`'s files and directories, empty ones included. `fixed_time`
// and `progress` as for sevenzip_folder.
Result<Archive> write_sevenzip(const std::filesystem::path& folder, const std::optional<std::int64_t>& fixed_time,
                               const ProgressFn& progress, const SevenZipOptions& options);

// The one-byte LZMA2 property of the smallest dictionary the format can name
// that holds `dictionary` bytes, and that dictionary's size.
std::uint8_t lzma2_dictionary_property(std::uint64_t dictionary);
std::uint64_t lzma2_dictionary_size(std::uint8_t property);

}  // namespace zep::pack
