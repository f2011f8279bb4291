/*
 * Builds zip archives and skin file sources in memory, so tests need no files on disk. make_zip
 * packs each ZipEntry, through raw_deflate where asked, and writes the local parts while it
 * gathers the central directory in a second string; the directory and the end record follow last.
 * map_files does without an archive and answers file requests from a map, and has_warning searches
 * what a layout complained about.
 */
#pragma once
// Helpers of the toolkit tests: zip archives built in memory, skin files from
// a map.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "toolkit/layout.h"

namespace toolkit_test {

struct ZipEntry {
    std::string name;
    std::string data;
    // When false the data goes in unpacked, as method 0 instead of 8.
    bool deflate = true;
};

// Low byte first, as zip requires; bits above the lower 16 are dropped.
inline void put16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

inline std::string raw_deflate(const std::string& data) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    // Negative window bits give a bare deflate stream without the zlib header, which is what zip
    // method 8 holds.
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so that one deflate call with Z_FINISH can take the whole input.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A zip archive of the entries, as a zip tool writes it.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
    std::string zip, central;
    for (const ZipEntry& e : entries) {
        const std::string body = e.deflate ? raw_deflate(e.data) : e.data;
        // Taken over the unpacked data, whichever way the entry is stored.
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        // Must be read before the header is added. With a 5-byte name and a 10-byte body in the
        // first entry, the second starts at 30 + 5 + 10 = 45.
        const std::uint32_t offset = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t method = e.deflate ? 8 : 0;
        put32(zip, 0x04034b50); put16(zip, 20); put16(zip, 0); put16(zip, method); put16(zip, 0); put16(zip, 0);
        put32(zip, crc); put32(zip, static_cast<std::uint32_t>(body.size()));
        put32(zip, static_cast<std::uint32_t>(e.data.size()));
        put16(zip, static_cast<std::uint32_t>(e.name.size())); put16(zip, 0);
        zip += e.name;
        zip += body;
        put32(central, 0x02014b50); put16(central, 20); put16(central, 20); put16(central, 0); put16(central, method);
        put16(central, 0); put16(central, 0); put32(central, crc); put32(central, static_cast<std::uint32_t>(body.size()));
        put32(central, static_cast<std::uint32_t>(e.data.size()));
        put16(central, static_cast<std::uint32_t>(e.name.size())); put16(central, 0); put16(central, 0);
        put16(central, 0); put16(central, 0); put32(central, 0); put32(central, offset);
        central += e.name;
    }
    const std::uint32_t cd_offset = static_cast<std::uint32_t>(zip.size());
    zip += central;
    put32(zip, 0x06054b50); put16(zip, 0); put16(zip, 0);
    put16(zip, static_cast<std::uint32_t>(entries.size())); put16(zip, static_cast<std::uint32_t>(entries.size()));
    put32(zip, static_cast<std::uint32_t>(central.size())); put32(zip, cd_offset); put16(zip, 0);
    return zip;
}

// Skin files served from a map (path → content).
inline ui::SkinFiles map_files(const std::map<std::string, std::string>& files) {
    ui::SkinFiles f;
    // Captures a copy of the map, so the caller's may go away.
    f.read = [files](const std::string& path, std::string& out, std::string& error) {
        auto it = files.find(path);
        if (it == files.end()) {
            error = "no such file";
            return false;
        }
        out = it->second;
        return true;
    };
    f.exists = [files](const std::string& path) { return files.count(path) != 0; };
    return f;
}

inline bool has_warning(const ui::Layout& layout, const std::string& part) {
    for (const std::string& w : layout.warnings)
        if (w.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace toolkit_test
