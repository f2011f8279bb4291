#include "payload/folder_decoder_pool.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <exception>

namespace zep {

namespace {

bool prefetched(const sevenzip::Folder& folder) { return folder.unpack_size <= kMaxPrefetchFolder; }

}  // namespace

unsigned decode_threads(const sevenzip::Archive& archive) {
    const auto& folders = archive.folders();
    if (std::count_if(folders.begin(), folders.end(), prefetched) < 2) return 1;
    // The folders must be needed in order: content entries by folder, ascending.
    std::uint32_t last = 0;
    // Folders 0, 0, 1, 3 pass; 0, 2, 1 does not, since taking folder 2 gives up folder 1.
    for (const auto& e : archive.entries()) {
        if (!e.has_stream) continue;
        if (e.folder < last) return 1;
        last = e.folder;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return std::max(1u, std::min<unsigned>(kMaxDecodeThreads, info.dwNumberOfProcessors));
}

FolderDecoderPool::FolderDecoderPool(const sevenzip::Archive& archive, unsigned threads)
    : archive_(archive), slots_(archive.folders().size()), threads_(threads) {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

// Waits for folders still being decoded: a worker looks at stop_ only between folders.
FolderDecoderPool::~FolderDecoderPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (auto& t : workers_) t.join();
}

bool FolderDecoderPool::decodes(std::uint32_t index) const { return prefetched(archive_.folders()[index]); }

// Needs mutex_ held. Swapping with an empty vector frees the memory, which clear() would keep.
// released_ never goes back.
void FolderDecoderPool::release_locked(std::uint32_t index) {
    for (std::size_t i = released_; i < index && i < slots_.size(); ++i) std::vector<std::uint8_t>().swap(slots_[i].data);
    released_ = std::max<std::size_t>(released_, index);
    changed_.notify_all();
}

void FolderDecoderPool::release_before(std::uint32_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    release_locked(index);
}

// The block is moved out of its slot, not copied, so take each folder only once.
bool FolderDecoderPool::take(std::uint32_t index, std::shared_ptr<const std::vector<std::uint8_t>>* out,
                             std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Must come before the wait: the room it makes may be what lets a worker start this very
    // folder.
    release_locked(index);
    changed_.wait(lock, [&] { return slots_[index].done; });
    Slot& slot = slots_[index];
    if (!slot.ok) {
        *error = slot.error;
        return false;
    }
    *out = std::make_shared<const std::vector<std::uint8_t>>(std::move(slot.data));
    std::vector<std::uint8_t>().swap(slot.data);
    return true;
}

// Whether folder next_ may be decoded now (see the header).
bool FolderDecoderPool::may_start_locked() const {
    if (next_ >= slots_.size() || next_ > released_ + threads_) return false;
    if (next_ == released_) return true;
    std::uint64_t held = 0;
    for (std::size_t i = released_; i <= next_; ++i) {
        const sevenzip::Folder& folder = archive_.folders()[i];
        if (prefetched(folder)) held += folder.unpack_size;
    }
    return held <= kHeldBudget;
}

void FolderDecoderPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || may_start_locked(); });
        if (stop_) return;
        const std::size_t index = next_++;
        lock.unlock();
        std::vector<std::uint8_t> data;
        std::string error;
        bool ok = false;
        try {
            // A large folder is left to the caller, which streams it.
            ok = !prefetched(archive_.folders()[index]) ||
                 sevenzip::decode_folder(archive_, static_cast<std::uint32_t>(index), &data, &error);
        } catch (const std::exception& exc) {  // memory, on a thread of its own: reported as the folder's failure
            error = exc.what();
        }
        lock.lock();
        Slot& slot = slots_[index];
        slot.ok = ok;
        slot.error = error;
        // The caller may have passed this folder during decoding; its data is then dropped here,
        // as no later release would reach the slot.
        if (index >= released_) slot.data.swap(data);
        slot.done = true;
        changed_.notify_all();
    }
}

FolderSource::FolderSource() = default;
FolderSource::~FolderSource() = default;

bool FolderSource::start(const sevenzip::Archive& archive, std::uint32_t folder, FolderDecoderPool* pool,
                         std::string* error) {
    reader_.reset();
    data_.reset();  // the last folder's memory goes before the next comes
    position_ = 0;
    if (pool && pool->decodes(folder)) return pool->take(folder, &data_, error);
    // Gives up this folder too, so the workers can go further ahead while it is streamed.
    if (pool) pool->release_before(folder + 1);
    reader_.reset(new sevenzip::FolderReader);
    return reader_->start(archive, folder, error);
}

bool FolderSource::read(void* out, std::size_t size, std::size_t* got, std::string* error) {
    if (reader_) return reader_->read(out, size, got, error);
    const std::uint8_t* at = nullptr;
    *got = 0;
    if (!view(size, &at, error)) return false;
    std::memcpy(out, at, size);
    *got = size;
    return true;
}

bool FolderSource::view(std::size_t size, const std::uint8_t** at, std::string* error) {
    // position_ never exceeds the block's size, so the subtraction cannot wrap. With 10 bytes
    // left, a request for 11 fails and consumes nothing.
    if (!data_ || data_->size() - position_ < size) {
        *error = "the compressed data ends before its recorded size";
        return false;
    }
    *at = data_->data() + position_;
    position_ += size;
    return true;
}

}  // namespace zep
