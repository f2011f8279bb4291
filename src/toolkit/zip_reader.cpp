/*
 * Indexes a zip archive from its central directory and unpacks single entries on demand. open()
 * finds the end record, walks the directory it points to and keeps name, sizes, checksum and
 * offset for each usable file. read() looks an entry up, follows its offset to the local header,
 * copies or inflates the data and checks the CRC. Both work on the caller's buffer through `data_`
 * and `size_`, and before a successful open() there are no entries, so lookups find nothing.
 */
#include "toolkit/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace ui {

namespace {

// Zip fields are little-endian, so this value is stored as the bytes 50 4B 05 06, "PK" and two
// numbers.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// The fixed parts of the three records; names, extra fields and comments of varying length follow
// them.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxNameLength = 1024;

// Built byte by byte, so neither alignment nor the machine's byte order matters: 34 12 gives
// 0x1234. The caller checks that the bytes exist.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Changes ASCII letters only and ignores the locale, so the bytes of UTF-8 names stay as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

}  // namespace

std::string normalize_entry_path(const std::string& path) {
    std::string out = path;
    std::replace(out.begin(), out.end(), '\\', '/');
    // Repeats because removing one prefix can bare another: "/.//a" becomes ".//a", then "/a",
    // then "a".
    for (;;) {
        if (!out.empty() && out[0] == '/')
            out.erase(0, 1);
        else if (out.compare(0, 2, "./") == 0)
            out.erase(0, 2);
        else
            break;
    }
    return out;
}

bool ZipReader::open(const void* data, std::size_t size, std::string* error) {
    // Cleared first, so a failed open() leaves nothing of an earlier archive.
    data_ = nullptr;
    size_ = 0;
    entries_.clear();
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!bytes || size < kEndSize) return fail(error, "too small for a zip archive");

    // The end record: the last signature within the comment's reach.
    std::size_t end = 0;
    bool found = false;
    // A comment has at most 0xFFFF bytes, so the record cannot start further from the end than
    // this.
    const std::size_t lowest = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
    // The decrement happens inside the test, so the first position tried is size - kEndSize and
    // the last is `lowest`, without the unsigned counter passing below 0 when that is 0.
    for (std::size_t pos = size - kEndSize + 1; pos-- > lowest;) {
        // The comment length must fit too, which passes over many chance matches of the signature
        // inside a comment.
        if (u32(bytes + pos) == kEndSignature && pos + kEndSize + u16(bytes + pos + 20) <= size) {
            end = pos;
            found = true;
            break;
        }
    }
    if (!found) return fail(error, "no end of central directory record");

    const unsigned char* e = bytes + end;
    const std::uint16_t disk = u16(e + 4), cd_disk = u16(e + 6);
    const std::uint16_t count = u16(e + 10);
    const std::uint32_t cd_size = u32(e + 12), cd_offset = u32(e + 16);
    if (disk != 0 || cd_disk != 0 || u16(e + 8) != count) return fail(error, "multi-volume archives are not supported");
    if (cd_offset == 0xFFFFFFFFu || cd_size == 0xFFFFFFFFu || count == 0xFFFF)
        return fail(error, "zip64 archives are not supported");
    if (cd_size > end) return fail(error, "central directory larger than the archive");
    // Data in front of the archive (a prefix) shifts every offset alike.
    const std::size_t cd_start = end - cd_size;
    if (cd_offset > cd_start) return fail(error, "central directory offset beyond its place");
    // With 100 bytes in front, a directory recorded at 500 is found at 600, so `shift` is 100 and
    // is added to each local offset. The two checks above keep these subtractions from wrapping.
    const std::size_t shift = cd_start - cd_offset;

    std::size_t pos = cd_start;
    std::vector<Entry> entries;
    entries.reserve(std::min<std::size_t>(count, kMaxEntries));
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pos + kCentralSize > end || u32(bytes + pos) != kCentralSignature)
            return fail(error, "damaged central directory entry " + std::to_string(i));
        const unsigned char* c = bytes + pos;
        const std::size_t name_len = u16(c + 28), extra_len = u16(c + 30), comment_len = u16(c + 32);
        const std::size_t record = kCentralSize + name_len + extra_len + comment_len;
        if (pos + record > end) return fail(error, "central directory entry " + std::to_string(i) + " runs past its end");
        Entry entry;
        entry.flags = u16(c + 8);
        entry.method = u16(c + 10);
        entry.crc = u32(c + 16);
        entry.compressed = u32(c + 20);
        entry.size = u32(c + 24);
        // Widened before adding, so the sum cannot wrap at 32 bits.
        entry.local_offset = static_cast<std::uint64_t>(u32(c + 42)) + shift;
        const std::string raw(reinterpret_cast<const char*>(c + kCentralSize), name_len);
        // Must advance before the `continue` lines below, or a skipped entry would be read again.
        pos += record;
        if (name_len == 0 || name_len > kMaxNameLength || raw.find('\0') != std::string::npos)
            continue;  // unusable name: the entry cannot be asked for
        entry.name = normalize_entry_path(raw);
        if (entry.name.empty() || entry.name.back() == '/') continue;  // folders
        entries.push_back(std::move(entry));
    }
    // Stored only once the whole directory has passed, so a failure in the loop leaves the reader
    // closed.
    data_ = bytes;
    size_ = size;
    entries_ = std::move(entries);
    return true;
}

std::vector<std::string> ZipReader::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.push_back(e.name);
    return out;
}

// Two passes, so an exact match wins even when a name differing only in case comes earlier. Among
// equal names the first in the directory wins. The pointer is good until the next open().
const ZipReader::Entry* ZipReader::find(const std::string& path) const {
    const std::string wanted = normalize_entry_path(path);
    if (wanted.empty()) return nullptr;
    for (const Entry& e : entries_)
        if (e.name == wanted) return &e;
    for (const Entry& e : entries_)
        if (equal_nocase(e.name, wanted)) return &e;
    return nullptr;
}

bool ZipReader::contains(const std::string& path) const { return find(path) != nullptr; }

bool ZipReader::read(const std::string& path, std::string& out, std::string* error) const {
    out.clear();
    const Entry* e = find(path);
    if (!e) return fail(error, "no entry \"" + path + "\" in the archive");
    const std::string what = "entry \"" + e->name + "\": ";
    if (e->flags & 1) return fail(error, what + "encrypted entries are not supported");
    if (e->method != 0 && e->method != 8) return fail(error, what + "unsupported method " + std::to_string(e->method));
    // Tested before the buffer is allocated, so a declared size cannot demand more memory than the
    // limit.
    if (e->size > kMaxEntrySize) return fail(error, what + "larger than " + std::to_string(kMaxEntrySize) + " bytes");
    if (e->method == 0 && e->compressed != e->size) return fail(error, what + "stored sizes differ");
    // The first test keeps the subtraction in the second from wrapping.
    if (e->local_offset > size_ || size_ - e->local_offset < kLocalSize)
        return fail(error, what + "local header outside the archive");
    const unsigned char* l = data_ + e->local_offset;
    if (u32(l) != kLocalSignature) return fail(error, what + "bad local header signature");
    // The name and extra lengths come from the local header, because its extra field may differ in
    // length from the one in the directory.
    const std::uint64_t start = e->local_offset + kLocalSize + u16(l + 26) + u16(l + 28);
    if (start > size_ || size_ - start < e->compressed) return fail(error, what + "data runs past the end of the archive");
    const unsigned char* src = data_ + start;

    std::string buffer;
    if (e->method == 0) {
        buffer.assign(reinterpret_cast<const char*>(src), e->size);
    } else {
        buffer.resize(e->size);
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // Negative window bits select raw deflate data, as zip entries have no zlib header.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return fail(error, what + "cannot start inflating");
        z.next_in = const_cast<Bytef*>(src);
        z.avail_in = e->compressed;
        unsigned char spare = 0;
        // An empty entry still needs a valid output pointer for zlib; with `avail_out` at 0
        // nothing is written to it.
        z.next_out = buffer.empty() ? &spare : reinterpret_cast<Bytef*>(&buffer[0]);
        z.avail_out = static_cast<uInt>(buffer.size());
        int rc = inflate(&z, Z_FINISH);
        // The stream must end and fill exactly the declared size; a shorter result is refused as
        // well.
        const bool complete = rc == Z_STREAM_END && z.total_out == e->size;
        inflateEnd(&z);
        if (!complete) {
            if (rc == Z_BUF_ERROR && z.avail_out == 0 && !buffer.empty())
                return fail(error, what + "inflates to more than its declared size");
            return fail(error, what + "damaged or truncated compressed data");
        }
    }
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(buffer.data()),
                            static_cast<uInt>(buffer.size()));
    if (crc != e->crc) return fail(error, what + "CRC mismatch");
    // `out` is filled only after the CRC matches, so on failure it stays empty.
    out.swap(buffer);
    return true;
}

}  // namespace ui
