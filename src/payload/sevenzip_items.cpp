/*
 * Walks the entries of a 7z archive in order and turns them into steps for the writer. For each
 * entry run() checks the path, works out type and attributes, and then sends a folder, sends a
 * file's content or reads past content that is not extracted. Entries that share a 7z folder are
 * read one after another from a single FolderSource, which reach() replaces when the folder
 * changes. Content is copied into slot buffers when it is streamed, or sent as views when the
 * folder is decoded in memory. A failed writer ends the walk with kWriterStopped.
 */
#include "payload/sevenzip_items.h"

#include "base/text.h"
#include "base/zlog.h"
#include "payload/folder_decoder_pool.h"
#include "payload/payload_paths.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace zep {

namespace {

// 7z keeps a POSIX mode in the high half of the attributes when the archive
// was made on such a system; items are typed and made read-only the way
// libarchive does it, so both readers give the same result.
constexpr std::uint32_t kTypeMask = 0170000, kTypeDir = 0040000, kTypeFile = 0100000, kTypeLink = 0120000;

// Attributes 0x81A40000 give the mode 0100644, a regular file. A high half of zero means no mode
// was kept, and a default is chosen from the stream and empty-file flags.
std::uint32_t mode_of(const sevenzip::Entry& e) {
    std::uint32_t mode = e.attributes_defined ? e.attributes >> 16 : 0;
    if (e.has_stream) {
        if (mode == 0) mode = kTypeFile | 0666;
    } else {
        // An entry without content is a folder unless it is flagged as an empty file. A folder's
        // type bits are forced to match, while its permission bits stay.
        const bool folder = !e.empty_file;
        if (mode == 0)
            mode = folder ? (kTypeDir | 0777) : (kTypeFile | 0666);
        else if (folder && (mode & kTypeMask) != kTypeDir)
            mode = (mode & ~kTypeMask) | kTypeDir;
    }
    // The Windows read-only bit clears the write bits, so 0666 becomes 0444 and run() needs to
    // look at the mode alone.
    if (e.attributes_defined && (e.attributes & FILE_ATTRIBUTE_READONLY)) mode &= ~0222u;
    return mode;
}

// Holds references to the archive, the label and the sender, which must outlive it.
class ItemSender {
public:
    ItemSender(const sevenzip::Archive& archive, const std::string& archive_label, Sender& sender)
        : archive_(archive), label_(archive_label), sender_(sender) {}

    int run() {
        const unsigned threads = decode_threads(archive_);
        if (threads > 1) {
            try {
                // If this throws, pool_ stays null, and reach() passes that null on so the folders
                // are decoded without a pool.
                pool_.reset(new FolderDecoderPool(archive_, threads));
            } catch (const std::exception& exc) {  // no threads to be had: stream instead
                ZLOG_WARNING("%s: folders decoded on this thread: %s", label_, std::string(exc.what()));
            }
        }
        if (pool_) {
            ZLOG_DEBUG("%s: %u folders decoded on %u threads", label_, static_cast<unsigned>(archive_.folders().size()),
                       threads);
        }
        for (const sevenzip::Entry& e : archive_.entries()) {
            if (sender_.writer_failed()) return kWriterStopped;
            std::unique_ptr<Item> item(new Item);
            item->name = wide_to_utf8(e.name);
            std::string reason;
            // A refused name ends the whole extraction, not just this item. Entries before it have
            // already been sent.
            if (!item_relative_path(e.name, &item->relative, &reason)) {
                ZLOG_CRITICAL("payload item refused, %s: %s", item->name, reason);
                return kExtractRefused;
            }
            const std::uint32_t mode = mode_of(e);
            // Read-only means that nobody may write: 0100444 qualifies, 0100644 still has the
            // owner's 0200. take_recorded() can add to this but not take it back.
            item->read_only = (mode & 0222) == 0;
            take_recorded(e, item.get());
            int result = kExtractOk;
            const std::uint32_t type = mode & kTypeMask;
            if (type == kTypeFile) {
                // A name such as "." or "a/.." resolves to an empty path, which is fine for a
                // folder but not for a file.
                if (item->relative.empty()) {
                    ZLOG_CRITICAL("payload item refused, %s: a file cannot take the destination folder's place",
                                  item->name);
                    return kExtractRefused;
                }
                item->size = static_cast<std::int64_t>(e.size);
                result = file(e, std::move(item));
            } else {
                if (type == kTypeLink)
                    ZLOG_WARNING("payload item %s is a link; links are not extracted", item->name);
                else if (type != kTypeDir)
                    ZLOG_WARNING("payload item %s is neither a file nor a folder; not extracted", item->name);
                else if (!sender_.send_folder(std::move(item)))
                    return kWriterStopped;
                // The content lies in the middle of the folder's data, so it has to be read past
                // for the next entry to start at its own first byte.
                if (e.has_stream) result = skip(e);
            }
            if (result != kExtractOk) return result;
        }
        return kExtractOk;
    }

private:
    // The folder that holds the entry's content, started when it is first needed.
    bool reach(const sevenzip::Entry& e, const std::string& name, int* result) {
        if (source_ && folder_ == e.folder) return true;
        // The last folder's block is freed once the writer is done with it,
        // before the pool may decode another folder into its room.
        const bool held = source_ && source_->in_memory();
        // in_memory() was asked before this line because the source is gone after it. A streamed
        // folder needs no wait, since its steps carry copies.
        source_.reset();
        if (held && !sender_.wait_written()) {
            *result = kWriterStopped;
            return false;
        }
        source_.reset(new FolderSource);
        folder_ = e.folder;
        std::string error;
        if (source_->start(archive_, e.folder, pool_.get(), &error)) return true;
        ZLOG_CRITICAL("cannot read %s at item %s: %s", label_, name, error);
        *result = kExtractUnreadable;
        return false;
    }

    // Content is read in pieces of at most kPieceBytes into one scratch buffer and dropped: 2.5
    // MiB takes at least three reads. Nothing goes to the writer.
    int skip(const sevenzip::Entry& e) {
        int result = kExtractOk;
        if (!reach(e, wide_to_utf8(e.name), &result)) return result;
        std::vector<char> scratch(std::min<std::uint64_t>(e.size, kPieceBytes));
        for (std::uint64_t left = e.size; left > 0;) {
            std::size_t got = 0;
            std::string error;
            if (!source_->read(scratch.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, scratch.size())),
                               &got, &error)) {
                ZLOG_CRITICAL("cannot read %s at item %s: %s", label_, wide_to_utf8(e.name), error);
                return kExtractUnreadable;
            }
            left -= got;
        }
        return kExtractOk;
    }

    // The item's content in pieces; the item travels with the first one. The
    // writer checks the recorded checksum (on its thread, beside decoding).
    int file(const sevenzip::Entry& e, std::unique_ptr<Item> item) {
        // A copy, because the item leaves with the first piece and later errors still need the
        // name.
        const std::string name = item->name;
        int result = kExtractOk;
        if (e.has_stream && !reach(e, name, &result)) return result;
        item->crc_defined = e.has_stream && e.crc_defined;
        item->crc = e.crc;
        if (e.has_stream && source_->in_memory()) return file_in_place(e, std::move(item));
        std::vector<char> buffer;
        // Taken only after reach(), which may wait until all slots are back; a buffer held here
        // would keep that wait from ending.
        if (!sender_.take(&buffer)) return kWriterStopped;
        std::int64_t buffer_offset = 0;
        std::uint64_t left = e.has_stream ? e.size : 0;
        while (left > 0) {
            // A full buffer is sent only while more content is left, so the final piece can be
            // marked last. 2.5 MiB goes out at offsets 0, 1 MiB and 2 MiB; exactly 1 MiB goes out
            // once, after the loop.
            if (buffer.size() == kPieceBytes) {
                if (!sender_.send(item, buffer, buffer_offset, false) || !sender_.take(&buffer)) return kWriterStopped;
                buffer_offset = static_cast<std::int64_t>(e.size - left);
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceBytes - buffer.size()));
            const std::size_t at = buffer.size();
            // Stays within the capacity that take() reserved, so the buffer does not move.
            buffer.resize(at + n);
            std::size_t got = 0;
            std::string error;
            if (!source_->read(buffer.data() + at, n, &got, &error)) {
                ZLOG_CRITICAL("cannot read %s at item %s: %s", label_, name, error);
                return kExtractUnreadable;
            }
            left -= n;
            if (sender_.writer_failed()) return kWriterStopped;
        }
        // An empty file comes straight here and sends one empty piece, which is what makes the
        // writer create it.
        return sender_.send(item, buffer, buffer_offset, true) ? kExtractOk : kWriterStopped;
    }

    // The same from a folder decoded whole: the pieces are views into its
    // block, written from there.
    int file_in_place(const sevenzip::Entry& e, std::unique_ptr<Item> item) {
        const std::string name = item->name;
        std::uint64_t done = 0;
        // The body runs at least once, so a size of zero still sends the item with an empty last
        // piece. For 2.5 MiB the views start at 0, 1 MiB and 2 MiB, and the third is last because
        // 2 + 0.5 equals the size.
        do {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.size - done, kPieceBytes));
            const std::uint8_t* at = nullptr;
            std::string error;
            if (!source_->view(n, &at, &error)) {
                ZLOG_CRITICAL("cannot read %s at item %s: %s", label_, name, error);
                return kExtractUnreadable;
            }
            const bool last = done + n == e.size;
            if (!sender_.send_view(item, source_->block(), at, n, static_cast<std::int64_t>(done), last))
                return kWriterStopped;
            done += n;
            if (sender_.writer_failed()) return kWriterStopped;
        } while (done < e.size);
        return kExtractOk;
    }

    const sevenzip::Archive& archive_;
    const std::string& label_;
    Sender& sender_;
    // Declared before source_ and so destroyed after it, because the source was started with a
    // plain pointer to this pool.
    std::unique_ptr<FolderDecoderPool> pool_;
    std::unique_ptr<FolderSource> source_;
    // Means something only while source_ is set; 0 is also a real folder index, which is why
    // reach() tests source_ first.
    std::uint32_t folder_ = 0;
};

}  // namespace

void take_recorded(const sevenzip::Entry& entry, Item* item) {
    // The archive keeps FILETIMEs: set as recorded, times before 1970 included.
    ItemTimes& t = item->times;
    // A time beyond the FILETIME range is treated as not recorded, and the item is still
    // extracted.
    t.has_created = entry.created.defined && filetime_from_ticks(entry.created.ticks, &t.created);
    t.has_accessed = entry.accessed.defined && filetime_from_ticks(entry.accessed.ticks, &t.accessed);
    t.has_modified = entry.modified.defined && filetime_from_ticks(entry.modified.ticks, &t.modified);
    if (entry.attributes_defined) item->take_windows_attributes(entry.attributes);
}

// kExtractOk means that all steps were queued, not that they were written; the writer's own result
// tells that.
int send_sevenzip_items(const sevenzip::Archive& archive, const std::string& archive_label, Sender& sender) {
    return ItemSender(archive, archive_label, sender).run();
}

}  // namespace zep
