#pragma once
// The general reader: libarchive's 7z support, for the archives the built-in
// reader declines (other methods and filters, encryption, external data). It
// decodes on the calling thread and hands items and content to the writer.
#include "payload/payload_writer.h"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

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

    // The items, in order; an ExtractResult or kWriterStopped.
    int send_items(Sender& sender);

private:
    struct FileSource;
    struct ReaderFree {
        void operator()(archive* a) const;
    };

    int file(std::unique_ptr<Item> item, Sender& sender);

    std::string label_;
    std::unique_ptr<FileSource> source_;
    std::unique_ptr<archive, ReaderFree> reader_;
};

}  // namespace zep
