#pragma once
// Parallel decoding of an archive of several folders (independent blocks),
// for the built-in reader.
//
// Each folder is decoded whole into memory on a pool thread, ahead of the one
// being written, in order. The folder being written counts among those held:
// one more folder than threads (kMaxDecodeThreads at most), so that every
// thread decodes while one folder is written, as long as all of them together
// stay within kHeldBudget; the next folder to be written is always decoded.
// The memory is those folders' output (the decoder uses the output as its
// dictionary): at most kHeldBudget. A folder larger than kMaxPrefetchFolder
// (one big file, or another tool's solid archive) is streamed on the calling
// thread when its turn comes, with a dictionary of its own, and so is an
// archive of one folder.
#include "payload/sevenzip_reader.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zep {

constexpr unsigned kMaxDecodeThreads = 4;
constexpr std::uint64_t kMaxPrefetchFolder = 64u << 20;
// Three of the packer's largest blocks (48 MiB): on two cores, both decode
// while one is written.
constexpr std::uint64_t kHeldBudget = 144u << 20;

// How many threads decode the archive's folders: 1 when it is streamed on the
// calling thread (fewer than two folders to decode ahead, or content that
// does not come folder by folder in order).
unsigned decode_threads(const sevenzip::Archive& archive);

class FolderDecoderPool {
public:
    // Starts the threads; throws when they cannot be had.
    FolderDecoderPool(const sevenzip::Archive& archive, unsigned threads);
    ~FolderDecoderPool();
    FolderDecoderPool(const FolderDecoderPool&) = delete;
    FolderDecoderPool& operator=(const FolderDecoderPool&) = delete;

    // Whether the pool decodes folder `index` (else the caller streams it).
    bool decodes(std::uint32_t index) const;

    // The caller streams folder `index - 1` itself: the folders before `index` are given up.
    void release_before(std::uint32_t index);

    // Folder `index` decoded (waiting for it); the folders before it are given
    // up. The caller makes sure that no step holds an earlier folder's block
    // any more: the pool decodes the next folders into that memory's room.
    bool take(std::uint32_t index, std::shared_ptr<const std::vector<std::uint8_t>>* out, std::string* error);

private:
    struct Slot {
        bool done = false, ok = false;
        std::vector<std::uint8_t> data;
        std::string error;
    };

    void work();
    void release_locked(std::uint32_t index);
    bool may_start_locked() const;

    const sevenzip::Archive& archive_;
    std::vector<Slot> slots_;
    const std::size_t threads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0, released_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// The output of the folder being read: streamed by a folder reader, or taken
// whole from the pool.
class FolderSource {
public:
    FolderSource();
    ~FolderSource();
    FolderSource(const FolderSource&) = delete;
    FolderSource& operator=(const FolderSource&) = delete;

    // `pool` may be null: the folder is streamed.
    bool start(const sevenzip::Archive& archive, std::uint32_t folder, FolderDecoderPool* pool, std::string* error);
    bool read(void* out, std::size_t size, std::size_t* got, std::string* error);

    // A folder taken whole from the pool: its next `size` bytes are read in
    // place, at `*at` inside block().
    bool in_memory() const { return data_ != nullptr; }
    bool view(std::size_t size, const std::uint8_t** at, std::string* error);
    const std::shared_ptr<const std::vector<std::uint8_t>>& block() const { return data_; }

private:
    std::unique_ptr<sevenzip::FolderReader> reader_;
    std::shared_ptr<const std::vector<std::uint8_t>> data_;
    std::size_t position_ = 0;
};

}  // namespace zep
