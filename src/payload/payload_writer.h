#pragma once
// The writing side of an extraction: items (folders and files with their
// content in pieces) come from a decoder through a bounded queue and are
// written below one folder on a thread of their own.
//
// A file that does not exist yet is written at its own path and removed again
// if it fails before it is complete. An existing file is replaced only by
// complete content: the new one is written under a temporary name in its
// folder and then moved over it. A file whose content does not match its
// recorded checksum is never kept. With a journal (run_state.h), every
// step is named in it first and an existing file is moved into the journal's
// folder before the new one is written at its name (a new file that fails
// gives the name back to the old one); one that cannot be moved (in use)
// takes the temporary way. Times are set as recorded (before 1970
// too), and the read-only, hidden and system attributes; a folder's last,
// once everything in it is written.
#include "payload/bounded_queue.h"
#include "payload/payload_extract.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace zep {

// Content goes to the writer in pieces of up to kPieceBytes; at most kPieces
// buffers exist, which bounds the memory between decoder and writer.
constexpr std::size_t kPieceBytes = 1u << 20;
constexpr std::size_t kPieces = 6;
constexpr std::size_t kSteps = 64;
// A decoder's result when the writer failed: the writer's result is the one that counts.
constexpr int kWriterStopped = -1;

struct ItemTimes {
    FILETIME created{}, accessed{}, modified{};
    bool has_created = false, has_accessed = false, has_modified = false;

    bool any() const { return has_created || has_accessed || has_modified; }
};

// 100-ns ticks since 1601, as 7z archives and Windows keep them. False when
// the value is beyond what a FILETIME holds.
bool filetime_from_ticks(std::uint64_t ticks, FILETIME* out);
// Seconds since 1970 (negative before) and the nanoseconds added to them.
// False before 1601 or far in the future.
bool filetime_from_unix(std::int64_t seconds, long nanoseconds, FILETIME* out);

// One folder or file item as the writer needs it.
struct Item {
    std::wstring relative;
    std::string name;
    ItemTimes times;
    bool read_only = false;
    DWORD extra_attributes = 0;  // hidden and system, as recorded
    std::int64_t size = -1;      // a file's recorded size, -1 when not recorded
    // A checksum the writer verifies before it keeps the file (the built-in
    // reader's; libarchive checks its own).
    bool crc_defined = false;
    std::uint32_t crc = 0;

    // The attributes an archive records for the item (Windows' bits): the
    // read-only, hidden and system ones are set on the item.
    void take_windows_attributes(std::uint32_t attributes);
    DWORD attributes_to_add() const { return (read_only ? FILE_ATTRIBUTE_READONLY : 0) | extra_attributes; }
};

// What the decoder hands the writer: a folder, or one piece of a file's
// content. The first piece of a file carries the item; `last` closes it.
// A piece is either `data` or a view into a decoded block that the step
// keeps alive (`block`, `view`, `view_size`); each content step holds one of
// the kPieces slots (its `data` buffer, empty for a view), which the writer
// gives back once the piece is written.
struct Step {
    bool folder = false;
    std::unique_ptr<Item> item;
    std::vector<char> data;
    std::shared_ptr<const std::vector<std::uint8_t>> block;
    const std::uint8_t* view = nullptr;
    std::size_t view_size = 0;
    bool holds_slot = false;
    std::int64_t offset = 0;
    bool last = false;
};

struct Stats {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
};

// Writes the items of one archive below one folder: it takes steps from one
// queue and gives the emptied buffers back through another. After a failure
// it only drains the queue; the decoder sees failed() and stops.
class FolderWriter {
public:
    FolderWriter(std::wstring root, std::string archive_label);
    ~FolderWriter();
    FolderWriter(const FolderWriter&) = delete;
    FolderWriter& operator=(const FolderWriter&) = delete;

    // The writer thread's body: returns once `steps` is closed and drained.
    void run(BoundedQueue<Step>& steps, BoundedQueue<std::vector<char>>& spare);

    bool failed() const { return failed_.load(); }
    int result() const { return result_; }

    // Folder times and attributes, after all content is written.
    int finish();

    const Stats& stats() const { return stats_; }

private:
    struct OpenFile;
    class Journal;

    int apply(Step& step);
    int folder(std::unique_ptr<Item> item);
    int open(std::unique_ptr<Item> item);
    int close_current();
    std::wstring full_path(const std::wstring& relative) const;
    bool replace_keeping_old(const std::wstring& from, const std::wstring& to);
    int write_error(const std::string& name);
    int ensure_folder(const std::wstring& relative, const std::string& name);

    std::wstring root_;
    std::string archive_label_;
    std::unordered_set<std::wstring> known_folders_;
    std::vector<Item> pending_folders_;
    std::unique_ptr<OpenFile> current_;
    std::unique_ptr<Journal> journal_;
    Stats stats_;
    int result_ = kExtractOk;
    std::atomic<bool> failed_{false};
};

// The decoding side's end of the two queues: content goes to the writer in
// pieces, each in a buffer the writer gave back.
class Sender {
public:
    Sender(const FolderWriter& writer, BoundedQueue<Step>& steps, BoundedQueue<std::vector<char>>& spare)
        : writer_(writer), steps_(steps), spare_(spare) {}

    bool writer_failed() const { return writer_.failed(); }

    // An empty buffer with room for a piece; false once the writer is gone.
    bool take(std::vector<char>* buffer);
    // One piece of the current file; `item` goes with the file's first piece.
    bool send(std::unique_ptr<Item>& item, std::vector<char>& buffer, std::int64_t offset, bool last);
    // The same for `size` bytes at `data` inside `block`, which the step
    // keeps alive until the piece is written (nothing is copied). It waits
    // for a free slot as take() does.
    bool send_view(std::unique_ptr<Item>& item, const std::shared_ptr<const std::vector<std::uint8_t>>& block,
                   const std::uint8_t* data, std::size_t size, std::int64_t offset, bool last);
    bool send_folder(std::unique_ptr<Item> item);
    // Waits until the writer has written every piece sent so far (all slots
    // are back), so that no step holds a block any more; false once the
    // writer is gone.
    bool wait_written();

private:
    const FolderWriter& writer_;
    BoundedQueue<Step>& steps_;
    BoundedQueue<std::vector<char>>& spare_;
};

}  // namespace zep
