#pragma once
// A reader for the common kind of 7z archive, held in memory: its headers
// parsed here with every field checked against the bytes that hold it, its
// folders decoded as a stream by 7-Zip's C decoders.
//
// It takes only what it decodes fast: folders of one coder (LZMA2, LZMA or
// Copy), optionally behind the x86 branch filter (BCJ), each with one packed
// stream; a header that is plain or packed the same way. Everything else
// (BCJ2, Delta, ARM filters, PPMd, BZip2, Deflate, encryption, anti-items,
// external data) makes `open` decline, and the caller reads the archive with
// its general reader, which also reports damaged headers in its own words.
//
// Memory: a folder is decoded through the decoder's dictionary (its size, or
// the folder's when that is smaller) and the caller's buffers; no folder is
// ever held whole. Only a packed header is unpacked into memory, up to
// kMaxHeaderBytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zep {
namespace sevenzip {

constexpr std::uint64_t kMaxHeaderBytes = 64u << 20;

// `open`'s reason for an archive whose start header points past its end.
extern const char* const kHeaderOutside;

struct Coder {
    std::uint64_t id = 0;
    std::vector<std::uint8_t> properties;
};

// One folder: a decoder (coders[decoder]) and, when filtered, the branch
// filter (coders[filter]) that turns the decoder's output into the folder's.
struct Folder {
    std::vector<Coder> coders;
    std::size_t decoder = 0;
    int filter = -1;
    std::uint64_t unpack_size = 0;       // the folder's output
    std::uint64_t packed_offset = 0;     // from the start of the archive
    std::uint64_t packed_size = 0;
    bool crc_defined = false;
    std::uint32_t crc = 0;
    std::uint64_t substreams = 1;        // the files whose content it holds
};

struct FileTime {
    bool defined = false;
    std::uint64_t ticks = 0;  // 100-ns ticks since 1601, as Windows keeps them
};

struct Entry {
    std::wstring name;
    bool has_stream = false;   // content in a folder; otherwise a folder item or an empty file
    bool empty_file = false;   // no content and not a folder item
    bool attributes_defined = false;
    std::uint32_t attributes = 0;
    FileTime created, accessed, modified;
    std::uint64_t size = 0;
    std::uint32_t folder = 0;  // with has_stream
    bool crc_defined = false;
    std::uint32_t crc = 0;
};

class Archive {
public:
    // Parses the headers of the archive in [data, data + size). False, with
    // the reason, when the archive is not of the kind this reader takes or
    // its headers are damaged. The bytes must stay valid while the archive
    // and its folder readers are used.
    bool open(const void* data, std::size_t size, std::string* why);

    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<Folder>& folders() const { return folders_; }
    const std::uint8_t* data() const { return data_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::vector<Folder> folders_;
    std::vector<Entry> entries_;
};

// The items of a 7z archive whatever methods its folders use (their names,
// kinds, times and attributes as recorded, sizes and checksums), for a reader
// that decodes the content itself: the headers must be plain or packed the
// way `open` takes them (7-Zip packs them with LZMA). False, with the reason,
// when the headers cannot be read so.
bool read_items(const void* data, std::size_t size, std::vector<Entry>* entries, std::string* why);

// The output of one folder, in order.
class FolderReader {
public:
    FolderReader();
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // False, with the reason, when the decoder cannot be set up (its
    // dictionary cannot be allocated, say).
    bool start(const Archive& archive, std::uint32_t folder, std::string* error);
    // The same for a folder of an archive whose headers are still being read
    // (a packed header); `folder` must have been placed within the archive.
    bool start(const Folder& folder, const std::uint8_t* archive_data, std::string* error);
    // Up to `size` bytes of output; fewer only at the folder's end. False,
    // with the reason, when the data is damaged or ends early.
    bool read(void* out, std::size_t size, std::size_t* got, std::string* error);
    std::uint64_t remaining() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Decodes a whole folder into `out` (resized to the folder's output), which
// the decoder uses as its dictionary: the memory it takes is the output's.
// False, with the reason, when the data is damaged or ends early, or the
// memory cannot be had. Safe to call for different folders on several
// threads at once.
bool decode_folder(const Archive& archive, std::uint32_t folder, std::vector<std::uint8_t>* out, std::string* error);

// The CRC-32 of 7z archives, continued from `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace sevenzip
}  // namespace zep
