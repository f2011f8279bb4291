/*
 * Reads a 7z archive with libarchive and passes its folders and file contents to a Sender, in
 * archive order. One of the open functions attaches the input, use_recorded_items may then supply
 * the entries read from the archive's own headers, and send_items runs the loop. For each entry
 * the loop checks the path, collects times and attributes, lets the recorded entry replace them,
 * and hands a folder over whole or a file in pieces. A failure ends the loop with a result code,
 * and what was sent before it stays sent. The reader and the recorded position are state shared by
 * these steps, so the order matters.
 */
#include "payload/archive_fallback.h"

#include "base/text.h"
#include "base/zlog.h"
#include "payload/payload_paths.h"
#include "payload/sevenzip_items.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace zep {

namespace {

// 7z coder IDs that libarchive's messages give only as numbers.
const char* method_name(unsigned long id) {
    // Some methods have a short and a long ID, so rows can share a name: 0x04 and 0x03030103 both
    // give BCJ. An ID without a row gives null, and reader_message then adds nothing.
    struct Method {
        unsigned long id;
        const char* name;
    };
    static const Method kMethods[] = {
        {0x00, "Copy"},          {0x03, "Delta"},         {0x04, "BCJ"},          {0x05, "PPC"},
        {0x06, "IA64"},          {0x07, "ARM"},           {0x08, "ARMT"},         {0x09, "SPARC"},
        {0x0A, "ARM64"},         {0x0B, "RISCV"},         {0x21, "LZMA2"},        {0x030101, "LZMA"},
        {0x030401, "PPMD"},      {0x03030103, "BCJ"},     {0x0303011B, "BCJ2"},   {0x03030205, "PPC"},
        {0x03030401, "IA64"},    {0x03030501, "ARM"},     {0x03030701, "ARMT"},   {0x03030805, "SPARC"},
        {0x040108, "Deflate"},   {0x040109, "Deflate64"}, {0x040202, "BZip2"},    {0x06F10101, "ZipCrypto"},
        {0x06F10303, "RAR AES"}, {0x06F10701, "AES-256"},
    };
    for (const Method& m : kMethods)
        if (m.id == id) return m.name;
    return nullptr;
}

// libarchive's message, with the method's name added where the message gives
// only its number ("Unexpected codec ID: A" is the ARM64 filter).
std::string reader_message(archive* a) {
    const char* text = archive_error_string(a);
    std::string message = text ? text : "the archive is damaged or truncated";
    // The number is read as hexadecimal right after the marker: "codec ID: A" gives 10, which is
    // 0x0A, and " (method ARM64)" is appended. A marker with no digits after it is passed over for
    // the next one.
    for (const char* marker : {"codec ID: ", "(ID: 0x", "Unsupported filter "}) {
        const std::size_t at = message.find(marker);
        if (at == std::string::npos) continue;
        const char* digits = message.c_str() + at + std::char_traits<char>::length(marker);
        char* end = nullptr;
        const unsigned long id = std::strtoul(digits, &end, 16);
        if (end == digits) continue;
        if (const char* name = method_name(id)) message += std::string(" (method ") + name + ")";
        break;
    }
    return message;
}

// 7z records creation, access and modification times; libarchive gives the
// creation time as birthtime or ctime.
ItemTimes times_of(archive_entry* entry) {
    ItemTimes t;
    // Each time is asked for first, because libarchive returns 0 for an unset one, which would
    // otherwise pass for 1 January 1970.
    if (archive_entry_mtime_is_set(entry))
        t.has_modified = filetime_from_unix(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry), &t.modified);
    if (archive_entry_atime_is_set(entry))
        t.has_accessed = filetime_from_unix(archive_entry_atime(entry), archive_entry_atime_nsec(entry), &t.accessed);
    // Birthtime wins when both are set; ctime is only the substitute.
    if (archive_entry_birthtime_is_set(entry))
        t.has_created =
            filetime_from_unix(archive_entry_birthtime(entry), archive_entry_birthtime_nsec(entry), &t.created);
    else if (archive_entry_ctime_is_set(entry))
        t.has_created = filetime_from_unix(archive_entry_ctime(entry), archive_entry_ctime_nsec(entry), &t.created);
    return t;
}

// The 7z reader keeps the read-only attribute as a mode without write bits.
bool is_read_only(archive_entry* entry) { return (archive_entry_perm(entry) & 0222) == 0; }

}  // namespace

// Reads an archive file through the caller's handle.
struct ArchiveFallback::FileSource {
    // Borrowed: nothing here closes it, so the caller must keep it open for as long as the archive
    // is read.
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::vector<char> buffer = std::vector<char>(256 * 1024);

    // Fills the one buffer from the handle's current position. At the end of the file ReadFile
    // succeeds with 0 bytes, which libarchive takes as the end of input. The block handed out is
    // overwritten by the next read.
    static la_ssize_t read(archive* a, void* self, const void** out) {
        auto* source = static_cast<FileSource*>(self);
        DWORD got = 0;
        if (!ReadFile(source->handle, source->buffer.data(), static_cast<DWORD>(source->buffer.size()), &got,
                      nullptr)) {
            archive_set_error(a, EIO, "read error %u", static_cast<unsigned>(GetLastError()));
            return -1;
        }
        *out = source->buffer.data();
        return got;
    }
    // Moves the handle's own file pointer, which read then continues from, and returns the new
    // absolute position. Other code must not move the same handle in the meantime.
    static la_int64_t seek(archive* a, void* self, la_int64_t offset, int whence) {
        auto* source = static_cast<FileSource*>(self);
        LARGE_INTEGER to, now;
        to.QuadPart = offset;
        const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
        if (!SetFilePointerEx(source->handle, to, &now, method)) {
            archive_set_error(a, EIO, "seek error %u", static_cast<unsigned>(GetLastError()));
            return ARCHIVE_FATAL;
        }
        return now.QuadPart;
    }
    // Returns the distance really moved, as the difference of two absolute positions: from 1000 to
    // 1500 is 500. A failure gives 0, meaning nothing was skipped, and libarchive can read through
    // the data instead.
    static la_int64_t skip(archive* a, void* self, la_int64_t request) {
        auto* source = static_cast<FileSource*>(self);
        LARGE_INTEGER zero, before;
        zero.QuadPart = 0;
        if (!SetFilePointerEx(source->handle, zero, &before, FILE_CURRENT)) return 0;
        const la_int64_t after = seek(a, self, request, SEEK_CUR);
        return after < 0 ? 0 : after - before.QuadPart;
    }
};

// Also closes an archive that is still open before freeing it.
void ArchiveFallback::ReaderFree::operator()(archive* a) const { archive_read_free(a); }

// Only the 7z format is registered, so no other kind of archive is recognised. If libarchive
// cannot allocate a reader, reader_ stays null and both open functions return kExtractOpenFailed.
ArchiveFallback::ArchiveFallback(std::string archive_label) : label_(std::move(archive_label)) {
    reader_.reset(archive_read_new());
    if (reader_) archive_read_support_format_7zip(reader_.get());
}

// Defined here, below FileSource, because destroying source_ needs the complete type.
ArchiveFallback::~ArchiveFallback() = default;

// The callbacks must be in place before archive_read_open1. Seeking is needed because a 7z archive
// usually keeps its headers behind the packed data. libarchive keeps the bare pointer to source_,
// so that object has to live as long as the reader is in use.
int ArchiveFallback::open_file(HANDLE file) {
    if (!reader_) return kExtractOpenFailed;
    source_.reset(new FileSource);
    source_->handle = file;
    archive_read_set_callback_data(reader_.get(), source_.get());
    archive_read_set_read_callback(reader_.get(), &FileSource::read);
    archive_read_set_seek_callback(reader_.get(), &FileSource::seek);
    archive_read_set_skip_callback(reader_.get(), &FileSource::skip);
    if (archive_read_open1(reader_.get()) != ARCHIVE_OK) {
        ZLOG_CRITICAL("cannot read %s: %s", label_, reader_message(reader_.get()));
        return kExtractUnreadable;
    }
    return kExtractOk;
}

// libarchive reads straight from this memory and makes no copy, so the caller must keep it valid
// until send_items has returned.
int ArchiveFallback::open_memory(const void* data, std::size_t size) {
    if (!reader_) return kExtractOpenFailed;
    if (archive_read_open_memory(reader_.get(), data, size) != ARCHIVE_OK) {
        ZLOG_CRITICAL("cannot read %s: %s", label_, reader_message(reader_.get()));
        return kExtractUnreadable;
    }
    return kExtractOk;
}

// Call it before send_items: entries are matched to items by position, starting from the first.
void ArchiveFallback::use_recorded_items(std::vector<sevenzip::Entry> entries) {
    recorded_ = std::move(entries);
    next_recorded_ = 0;
}

// Pairs the item with the next recorded entry. At the first disagreement the whole list is
// dropped, since every later pair would be in doubt too; the empty list then makes further calls
// return silently, so the warning appears once.
void ArchiveFallback::take_recorded_item(Item* item) {
    if (next_recorded_ >= recorded_.size()) {
        if (!recorded_.empty()) {
            ZLOG_WARNING("%s: item %s is not among the items its headers record; its times and attributes are "
                         "libarchive's", label_, item->name);
            recorded_.clear();
        }
        return;
    }
    const sevenzip::Entry& entry = recorded_[next_recorded_++];
    std::wstring relative;
    std::string reason;
    // The recorded name goes through the same path conversion as libarchive's, so the two are
    // compared in the same form.
    if (!item_relative_path(entry.name, &relative, &reason) || relative != item->relative) {
        ZLOG_WARNING("%s: item %s is not the one its headers record at its place; from it on, times and "
                     "attributes are libarchive's", label_, item->name);
        recorded_.clear();
        return;
    }
    take_recorded(entry, item);
}

// Returns kExtractOk only at the end of the archive. Otherwise the code tells an unreadable
// archive, a refused item and a stopped writer apart.
int ArchiveFallback::send_items(Sender& sender) {
    archive* reader = reader_.get();
    for (;;) {
        if (sender.writer_failed()) return kWriterStopped;
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader, &entry);
        if (r == ARCHIVE_EOF) return kExtractOk;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {  // ARCHIVE_RETRY gives no entry either
            ZLOG_CRITICAL("cannot read %s: %s", label_, reader_message(reader));
            return kExtractUnreadable;
        }
        const wchar_t* wide_name = archive_entry_pathname_w(entry);
        if (!wide_name) {
            ZLOG_CRITICAL("cannot read %s: an item name cannot be decoded", label_);
            return kExtractUnreadable;
        }
        std::unique_ptr<Item> item(new Item);
        item->name = wide_to_utf8(wide_name);
        // With ARCHIVE_WARN the entry is still usable, so it is logged and processed like the
        // others.
        if (r == ARCHIVE_WARN) ZLOG_WARNING("%s, item %s: %s", label_, item->name, reader_message(reader));

        std::string reason;
        if (!item_relative_path(wide_name, &item->relative, &reason)) {
            ZLOG_CRITICAL("payload item refused, %s: %s", item->name, reason);
            return kExtractRefused;
        }
        item->times = times_of(entry);
        item->read_only = is_read_only(entry);
        // Runs after libarchive's values are set, so that recorded ones can replace them, and
        // before the type is looked at: links and other skipped items must use up their recorded
        // entry too, or the positions would shift.
        take_recorded_item(item.get());
        int result = kExtractOk;
        const auto type = archive_entry_filetype(entry);
        // The hard link test cannot be left to the type, since a hard link can carry the type of a
        // regular file.
        if (archive_entry_hardlink(entry) || type == AE_IFLNK) {
            ZLOG_WARNING("payload item %s is a link; links are not extracted", item->name);
        } else if (type == AE_IFDIR) {
            if (!sender.send_folder(std::move(item))) return kWriterStopped;
        } else if (type == AE_IFREG) {
            if (archive_entry_is_data_encrypted(entry)) {
                ZLOG_CRITICAL("cannot read %s at item %s: the item is encrypted and no password is given", label_,
                              item->name);
                return kExtractUnreadable;
            }
            // An empty relative path stands for the destination folder itself, which is acceptable
            // for a folder entry but not for a file.
            if (item->relative.empty()) {
                ZLOG_CRITICAL("payload item refused, %s: a file cannot take the destination folder's place",
                              item->name);
                return kExtractRefused;
            }
            if (archive_entry_size_is_set(entry)) item->size = archive_entry_size(entry);
            result = file(std::move(item), sender);
        } else {
            ZLOG_WARNING("payload item %s is neither a file nor a folder; not extracted", item->name);
        }
        if (result != kExtractOk) return result;
    }
}

// The item's content in pieces; the item travels with the first one.
int ArchiveFallback::file(std::unique_ptr<Item> item, Sender& sender) {
    archive* reader = reader_.get();
    // Copied because the item leaves with the first piece, while later errors still need its name.
    const std::string name = item->name;
    std::vector<char> buffer;
    if (!sender.take(&buffer)) return kWriterStopped;
    // buffer_offset is the place in the file of the buffer's first byte; position is the place
    // just after the last byte taken in.
    std::int64_t buffer_offset = 0, position = 0;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(reader, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) {  // ARCHIVE_WARN here is a CRC mismatch: the content is wrong
            ZLOG_CRITICAL("cannot read %s at item %s: %s", label_, name, reader_message(reader));
            return kExtractUnreadable;
        }
        // A jump in the offsets is a gap in the content. With 100 bytes buffered and the next
        // block at 500, those 100 go out at their own offset and the next piece starts at 500.
        if (offset != position) {
            if (!buffer.empty()) {
                if (!sender.send(item, buffer, buffer_offset, false) || !sender.take(&buffer)) return kWriterStopped;
            }
            buffer_offset = position = offset;
        }
        const char* p = static_cast<const char*>(block);
        while (size > 0) {
            // A full buffer is sent only when more bytes follow. Content of exactly kPieceBytes
            // therefore goes out once, as the last piece, and two and a half times that much gives
            // pieces at 0, kPieceBytes and 2 * kPieceBytes.
            if (buffer.size() == kPieceBytes) {
                if (!sender.send(item, buffer, buffer_offset, false) || !sender.take(&buffer)) return kWriterStopped;
                buffer_offset = position;
            }
            const std::size_t n = std::min(size, kPieceBytes - buffer.size());
            buffer.insert(buffer.end(), p, p + n);
            p += n;
            size -= n;
            position += static_cast<std::int64_t>(n);
        }
        // Asked after each block, so a failed writer is noticed even while the buffer is still
        // filling.
        if (sender.writer_failed()) return kWriterStopped;
    }
    // The last piece is sent even when it is empty, so a file without content still reaches the
    // writer.
    return sender.send(item, buffer, buffer_offset, true) ? kExtractOk : kWriterStopped;
}

}  // namespace zep
