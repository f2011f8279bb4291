#pragma once
// The general reader: libarchive's 7z support, for the archives the built-in
// reader declines (other methods and filters, encryption, external data). It
// decodes on the calling thread and hands items and content to the writer.
#include "payload/payload_writer.h"
#include "payload/sevenzip_reader.h"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct archive;

namespace zep {

class ArchiveFallback {
public:
    // `archive_label` names the archive in log records.
    explicit ArchiveFallback(std::string archive_label);
    ~ArchiveFallback();
    ArchiveFallback(const ArchiveFallback&) = delete;
    ArchiveFallback& operator=(const ArchiveFallback&) = delete;

    // Opens the archive read through `file` from its start (the handle stays
    // the caller's and must outlive this reader), or held in memory (read in
    // place). An ExtractResult: kExtractOk, or the failure, logged.
    int open_file(HANDLE file);
    int open_memory(const void* data, std::size_t size);

    // What the archive's headers record for its items (sevenzip::read_items).
    // libarchive's 7z reader gives times before 1970 as 1970 and keeps no
    // hidden or system attribute, so each item's times and attributes are
    // taken from here when the item is the recorded one at its place (same
    // path); from the first that is not, libarchive's are used.
    void use_recorded_items(std::vector<sevenzip::Entry> entries);

    // The items, in order; an ExtractResult or kWriterStopped.
    int send_items(Sender& sender);

private:
    struct FileSource;
    struct ReaderFree {
        void operator()(archive* a) const;
    };

    int file(std::unique_ptr<Item> item, Sender& sender);
    void take_recorded_item(Item* item);

    std::string label_;
    std::unique_ptr<FileSource> source_;
    std::unique_ptr<archive, ReaderFree> reader_;
    std::vector<sevenzip::Entry> recorded_;
    std::size_t next_recorded_ = 0;
};

}  // namespace zep
