#pragma once
// A reader of zip archives held in memory (the skin). Portable: no Win32, so
// the packer can check skins with the same code.
//
// Only the central directory is trusted for sizes; every offset and length is
// checked against the buffer. Entries are stored (method 0) or deflated
// (method 8); encrypted and zip64 entries are refused. The buffer is not
// copied and must outlive the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

class ZipReader {
public:
    // Largest entry read whole (uncompressed), and most entries indexed.
    static constexpr std::uint32_t kMaxEntrySize = 64u * 1024 * 1024;
    static constexpr std::size_t kMaxEntries = 65535;

    // Indexes the archive. false (and `error` says why) when it is no zip or
    // its directory is damaged; the reader then holds no entries.
    bool open(const void* data, std::size_t size, std::string* error = nullptr);

    bool is_open() const { return data_ != nullptr; }
    // Entry paths as stored, with "\" turned into "/".
    std::vector<std::string> names() const;
    // An entry by its path ("layout/install_ui.xml"): exact first, then
    // ignoring ASCII case. A leading "/" or "./" is ignored.
    bool contains(const std::string& path) const;
    // Reads one entry whole into `out`. false with `error` when it is missing,
    // too large, of an unknown method, or damaged (bad offsets, truncated,
    // CRC mismatch).
    bool read(const std::string& path, std::string& out, std::string* error = nullptr) const;

private:
    struct Entry {
        std::string name;
        std::uint16_t flags = 0;
        std::uint16_t method = 0;
        std::uint32_t crc = 0;
        std::uint32_t compressed = 0;
        std::uint32_t size = 0;
        std::uint64_t local_offset = 0;
    };
    const Entry* find(const std::string& path) const;

    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    std::vector<Entry> entries_;
};

// "a\b/./c" → "a/b/c"-like normal form used for lookups: "\" → "/", leading
// "/" and "./" dropped.
std::string normalize_entry_path(const std::string& path);

}  // namespace ui
