#pragma once
// Unpacking of a 7z archive, from a file or from a block of memory, into a
// folder.
//
// The archive is decoded on the calling thread (by the built-in reader, with
// a pool of threads for an archive of several blocks, or by libarchive for
// the kinds it declines) while a second thread creates and writes the files;
// between them travel at most a few pieces of 1 MiB, so memory use does not
// grow with the size of the archive or of its solid blocks (the decoder's
// dictionary and buffers stay, and the blocks the pool holds). A memory block
// is read in place, never copied.
//
// Each item is written at the destination joined with the item's path; item
// paths that would leave the destination or are not valid Windows names are
// refused and fail the extraction. A file that does not exist yet is written
// at its own path and removed again if the extraction fails before it is
// complete. An existing file is replaced only by complete content: the new one
// is written under a temporary name in its folder and then moved over it; when
// it cannot be replaced (it is open without delete sharing, say) the
// extraction fails, the old file stays as it was and the temporary file is
// removed. Modification, access and creation times recorded in the archive
// are set on files and folders, and a read-only item is made read-only. After
// a failure nothing behind the failed item is written.
//
// Failures are logged (critical) with what went wrong and the item; files
// written before a failure stay. With a journal (payload_journal()), each
// folder and file created and each file replaced is named in it before the
// step, and a replaced file is kept there (moved aside before the new one
// is written at its name, and back if the new one fails), so
// that the scripts can undo the extraction. A cancel of the installation
// stops it at the next file or piece of a file.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zep {

enum ExtractResult : int {
    kExtractOk = 0,
    // Not a 7z archive, damaged or truncated, encrypted, or a method this
    // reader does not decode.
    kExtractUnreadable = 1,
    // An item path is absolute, leaves the destination, names a device or
    // is not a valid Windows name.
    kExtractRefused = 2,
    // A folder or file could not be created, written or replaced.
    kExtractWriteFailed = 3,
    // The user cancelled the installation (cancel_requested()).
    kExtractCancelled = 4,
    // The archive file could not be opened (the system's code for a failed open).
    kExtractOpenFailed = 110,
};

// Paths are UTF-8. The destination folder must exist.
int extract_7z_file(const std::string& archive_path, const std::string& destination);
int extract_7z_memory(const void* data, std::size_t size, const std::string& destination);

// The extraction running now (or the last one): the bytes of file content
// written so far and the total its archive records (0 until known). Reset when
// an extraction starts; safe to read on any thread, for a progress display.
std::uint64_t extract_bytes_written();
std::uint64_t extract_bytes_total();
// The writer counts what it has written.
void add_extract_bytes_written(std::uint64_t bytes);

}  // namespace zep
