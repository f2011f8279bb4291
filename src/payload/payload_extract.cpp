#include "payload/payload_extract.h"

#include "base/text.h"
#include "base/zlog.h"
#include "payload/bounded_queue.h"
#include "payload/payload_paths.h"
#include "payload/sevenzip_reader.h"

#include <windows.h>
#include <psapi.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zep {

namespace {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// 7z coder IDs that libarchive's messages give only as numbers.
const char* method_name(unsigned long id) {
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

struct ItemTimes {
    FILETIME created{}, accessed{}, modified{};
    bool has_created = false, has_accessed = false, has_modified = false;

    bool any() const { return has_created || has_accessed || has_modified; }
};

// Seconds and nanoseconds since 1970 to 100-ns ticks since 1601.
bool to_filetime(std::int64_t seconds, long nanoseconds, FILETIME* out) {
    constexpr std::int64_t kEpochDelta = 11644473600LL;
    if (seconds < -kEpochDelta || seconds > 900000000000LL) return false;
    const std::int64_t ticks = (seconds + kEpochDelta) * 10000000LL + nanoseconds / 100;
    if (ticks < 0) return false;
    out->dwLowDateTime = static_cast<DWORD>(ticks);
    out->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return true;
}

// 7z records creation, access and modification times; libarchive gives the
// creation time as ctime.
ItemTimes times_of(archive_entry* entry) {
    ItemTimes t;
    if (archive_entry_mtime_is_set(entry))
        t.has_modified = to_filetime(archive_entry_mtime(entry), archive_entry_mtime_nsec(entry), &t.modified);
    if (archive_entry_atime_is_set(entry))
        t.has_accessed = to_filetime(archive_entry_atime(entry), archive_entry_atime_nsec(entry), &t.accessed);
    if (archive_entry_birthtime_is_set(entry))
        t.has_created = to_filetime(archive_entry_birthtime(entry), archive_entry_birthtime_nsec(entry), &t.created);
    else if (archive_entry_ctime_is_set(entry))
        t.has_created = to_filetime(archive_entry_ctime(entry), archive_entry_ctime_nsec(entry), &t.created);
    return t;
}

bool set_times(HANDLE handle, const ItemTimes& t) {
    if (!t.any()) return true;
    return SetFileTime(handle, t.has_created ? &t.created : nullptr, t.has_accessed ? &t.accessed : nullptr,
                       t.has_modified ? &t.modified : nullptr) != 0;
}

// The 7z reader keeps the read-only attribute as a mode without write bits.
bool is_read_only(archive_entry* entry) { return (archive_entry_perm(entry) & 0222) == 0; }

// Adds attributes (read-only, hidden, system) to what the path has.
bool add_attributes(const std::wstring& path, DWORD added) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    return SetFileAttributesW(path.c_str(), (attributes & ~FILE_ATTRIBUTE_NORMAL) | added) != 0;
}

// The file an item is written to: either the item's own path, new (nothing
// was there), or a temporary name beside an existing file that it will
// replace. Removed again unless it was kept, so a failure leaves no partial
// file behind.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        handle_.reset();
        if (!path_.empty() && !kept_) DeleteFileW(path_.c_str());
    }

    // The target itself, when no file or folder of that name exists.
    bool create_new(const std::wstring& target) {
        HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        handle_.reset(h);
        path_ = target;
        return true;
    }

    bool create_temporary(const std::wstring& folder) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::wstring path = win32_long_path(folder + L"\\~zep" + std::to_wstring(GetCurrentProcessId()) +
                                                      L"_" + std::to_wstring(counter++) + L".tmp");
            if (create_new(path)) return true;
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
        }
        return false;
    }
    HANDLE handle() const { return handle_.get(); }
    const std::wstring& path() const { return path_; }
    void close() { handle_.reset(); }
    void keep() { kept_ = true; }

private:
    UniqueHandle handle_;
    std::wstring path_;
    bool kept_ = false;
};

bool write_all(HANDLE handle, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

// Times and the read-only, hidden and system attributes in one call on the open handle.
bool set_basic_info(HANDLE handle, const ItemTimes& t, bool read_only, DWORD extra_attributes) {
    if (!t.any() && !read_only && extra_attributes == 0) return true;
    FILE_BASIC_INFO info{};
    auto put = [](bool has, const FILETIME& from, LARGE_INTEGER* to) {
        if (has) to->QuadPart = static_cast<LONGLONG>((std::uint64_t(from.dwHighDateTime) << 32) | from.dwLowDateTime);
    };
    put(t.has_created, t.created, &info.CreationTime);
    put(t.has_accessed, t.accessed, &info.LastAccessTime);
    put(t.has_modified, t.modified, &info.LastWriteTime);
    if (read_only || extra_attributes != 0)
        info.FileAttributes = (read_only ? FILE_ATTRIBUTE_READONLY : 0) | extra_attributes | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0;
}

std::uint64_t peak_working_set() {
    // Looked up at run time: K32GetProcessMemoryInfo is not in Vista's kernel32.
    using Fn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    static const Fn fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "K32GetProcessMemoryInfo")));
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!fn || !fn(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

struct Stats {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
};

// One folder or file item as the writer needs it.
struct Item {
    std::wstring relative;
    std::string name;
    ItemTimes times;
    bool read_only = false;
    DWORD extra_attributes = 0;  // hidden and system, as recorded (the built-in reader's)
    std::int64_t size = -1;  // a file's recorded size, -1 when not recorded
    // A checksum the writer verifies before it keeps the file (the 7z
    // reader's; libarchive checks its own).
    bool crc_defined = false;
    std::uint32_t crc = 0;

    DWORD attributes_to_add() const { return (read_only ? FILE_ATTRIBUTE_READONLY : 0) | extra_attributes; }
};

// What the decoder hands the writer: a folder, or one piece of a file's
// content. The first piece of a file carries the item; `last` closes it.
struct Step {
    bool folder = false;
    std::unique_ptr<Item> item;
    std::vector<char> data;
    std::int64_t offset = 0;
    bool last = false;
};

// Writes the items of one archive below one folder, on a thread of its own:
// it takes steps from one queue and gives the emptied buffers back through
// another. After a failure it only drains the queue; the decoder sees
// failed() and stops.
class FolderWriter {
public:
    FolderWriter(std::wstring root, std::string archive_label)
        : root_(std::move(root)), archive_label_(std::move(archive_label)) {}

    void run(BoundedQueue<Step>& steps, BoundedQueue<std::vector<char>>& spare) {
        Step step;
        while (steps.pop(&step)) {
            if (result_ == kExtractOk) {
                try {
                    result_ = apply(step);
                } catch (const std::exception& e) {
                    ZLOG_CRITICAL("cannot write below %s: %s", wide_to_utf8(root_), e.what());
                    result_ = kExtractWriteFailed;
                }
                if (result_ != kExtractOk) {
                    current_.reset();
                    failed_.store(true);
                }
            }
            if (step.data.capacity() > 0) {
                step.data.clear();
                spare.push(std::move(step.data));
            }
            step = Step();
        }
        current_.reset();  // a file the decoder did not finish: it stopped on an error
    }

    bool failed() const { return failed_.load(); }
    int result() const { return result_; }

    // Folder times last: writing files into a folder changes its times.
    int finish() {
        for (const Item& f : pending_folders_) {
            const std::wstring path = win32_long_path(full_path(f.relative));
            if (f.times.any()) {
                UniqueHandle h(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
                if (!h.valid() || !set_times(h.get(), f.times)) return write_error(f.name);
            }
            if ((f.read_only || f.extra_attributes) && !add_attributes(path, f.attributes_to_add()))
                return write_error(f.name);
        }
        return kExtractOk;
    }

    const Stats& stats() const { return stats_; }

private:
    struct OpenFile {
        std::unique_ptr<Item> item;
        PendingFile file;
        bool in_place = false;  // written at the item's own path: nothing was there
        std::int64_t position = 0;
        std::uint32_t crc = 0;
    };

    int apply(Step& step) {
        if (step.folder) return folder(std::move(step.item));
        if (step.item) {
            if (const int r = open(std::move(step.item))) return r;
        }
        if (!current_) {
            ZLOG_CRITICAL("cannot write below %s: content without an item", wide_to_utf8(root_));
            return kExtractWriteFailed;
        }
        OpenFile& f = *current_;
        if (!step.data.empty()) {
            if (step.offset != f.position) {
                LARGE_INTEGER to;
                to.QuadPart = step.offset;
                if (!SetFilePointerEx(f.file.handle(), to, nullptr, FILE_BEGIN)) return write_error(f.item->name);
                f.position = step.offset;
            }
            if (!write_all(f.file.handle(), step.data.data(), step.data.size())) return write_error(f.item->name);
            if (f.item->crc_defined) f.crc = sevenzip::crc32_update(f.crc, step.data.data(), step.data.size());
            f.position += static_cast<std::int64_t>(step.data.size());
            stats_.bytes += step.data.size();
        }
        return step.last ? close_current() : kExtractOk;
    }

    int folder(std::unique_ptr<Item> item) {
        if (const int r = ensure_folder(item->relative, item->name)) return r;
        if (!item->relative.empty()) pending_folders_.push_back(std::move(*item));
        ++stats_.folders;
        return kExtractOk;
    }

    // A new file is written in place; an existing one is replaced through a
    // temporary file only once the new content is complete.
    int open(std::unique_ptr<Item> item) {
        current_.reset();
        const std::size_t slash = item->relative.rfind(L'\\');
        const std::wstring parent = slash == std::wstring::npos ? std::wstring() : item->relative.substr(0, slash);
        if (const int r = ensure_folder(parent, item->name)) return r;
        std::unique_ptr<OpenFile> f(new OpenFile);
        f->in_place = f->file.create_new(win32_long_path(full_path(item->relative)));
        if (!f->in_place && !f->file.create_temporary(full_path(parent))) {
            const DWORD error = GetLastError();
            ZLOG_CRITICAL("cannot create a file in %s for item %s (error %u)", wide_to_utf8(full_path(parent)),
                          item->name, static_cast<unsigned>(error));
            return kExtractWriteFailed;
        }
        f->item = std::move(item);
        current_ = std::move(f);
        return kExtractOk;
    }

    int close_current() {
        std::unique_ptr<OpenFile> f = std::move(current_);
        const Item& item = *f->item;
        if (item.crc_defined && f->crc != item.crc) {  // the new file goes again, an old one stays
            ZLOG_CRITICAL("cannot read %s at item %s: the content does not match its checksum (the archive is damaged)",
                          archive_label_, item.name);
            return kExtractUnreadable;
        }
        if (item.size > f->position) {  // a sparse tail
            LARGE_INTEGER to;
            to.QuadPart = item.size;
            if (!SetFilePointerEx(f->file.handle(), to, nullptr, FILE_BEGIN) || !SetEndOfFile(f->file.handle()))
                return write_error(item.name);
        }
        if (f->in_place) {
            if (!set_basic_info(f->file.handle(), item.times, item.read_only, item.extra_attributes))
                return write_error(item.name);
            f->file.close();
            f->file.keep();
            ++stats_.files;
            return kExtractOk;
        }
        if (!set_times(f->file.handle(), item.times)) return write_error(item.name);
        f->file.close();
        const std::wstring target = win32_long_path(full_path(item.relative));
        if (!replace(f->file.path(), target)) {
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(target.c_str());
            const char* why = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                                  ? ": a folder of that name is in the way"
                                  : "";
            ZLOG_CRITICAL("cannot replace %s with item %s (error %u)%s", wide_to_utf8(full_path(item.relative)),
                          item.name, static_cast<unsigned>(error), why);
            return kExtractWriteFailed;
        }
        f->file.keep();
        if ((item.read_only || item.extra_attributes) && !add_attributes(target, item.attributes_to_add()))
            return write_error(item.name);
        ++stats_.files;
        return kExtractOk;
    }

    std::wstring full_path(const std::wstring& relative) const {
        return relative.empty() ? root_ : root_ + L"\\" + relative;
    }

    int write_error(const std::string& name) {
        const DWORD error = GetLastError();
        ZLOG_CRITICAL("cannot write item %s below %s (error %u)", name, wide_to_utf8(root_),
                      static_cast<unsigned>(error));
        return kExtractWriteFailed;
    }

    // The folder and its missing parents below the root. An existing folder
    // that is a link (junction or symbolic link) is refused: writing through
    // it could leave the destination.
    int ensure_folder(const std::wstring& relative, const std::string& name) {
        if (relative.empty() || known_folders_.count(relative)) return kExtractOk;
        const std::size_t slash = relative.rfind(L'\\');
        if (slash != std::wstring::npos) {
            if (const int r = ensure_folder(relative.substr(0, slash), name)) return r;
        }
        const std::wstring path = win32_long_path(full_path(relative));
        if (!CreateDirectoryW(path.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(path.c_str());
            if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES) {
                ZLOG_CRITICAL("cannot create folder %s for item %s (error %u)", wide_to_utf8(full_path(relative)),
                              name, static_cast<unsigned>(error));
                return kExtractWriteFailed;
            }
            if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                ZLOG_CRITICAL("cannot create folder %s for item %s: a file of that name is in the way",
                              wide_to_utf8(full_path(relative)), name);
                return kExtractWriteFailed;
            }
            if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                ZLOG_CRITICAL("payload item refused, %s: folder %s is a link", name,
                              wide_to_utf8(full_path(relative)));
                return kExtractRefused;
            }
        }
        known_folders_.insert(relative);
        return kExtractOk;
    }

    // Moves the complete new file over the old one. A read-only old file is
    // replaced too; its attribute comes back if the move still fails.
    static bool replace(const std::wstring& from, const std::wstring& to) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(to.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) || !SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            SetLastError(error);
            return false;
        }
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD retry_error = GetLastError();
        SetFileAttributesW(to.c_str(), attributes);
        SetLastError(retry_error);
        return false;
    }

    std::wstring root_;
    std::string archive_label_;
    std::unordered_set<std::wstring> known_folders_;
    std::vector<Item> pending_folders_;
    std::unique_ptr<OpenFile> current_;
    Stats stats_;
    int result_ = kExtractOk;
    std::atomic<bool> failed_{false};
};

// Content goes to the writer in pieces of up to kPieceBytes; at most kPieces
// buffers exist, which bounds the memory between decoder and writer.
constexpr std::size_t kPieceBytes = 1u << 20;
constexpr std::size_t kPieces = 6;
constexpr std::size_t kSteps = 64;
// The writer failed: its result is the one that counts.
constexpr int kWriterStopped = -1;

// The decoding side's end of the two queues: content goes to the writer in
// pieces, each in a buffer the writer gave back.
class Sender {
public:
    Sender(const FolderWriter& writer, BoundedQueue<Step>& steps, BoundedQueue<std::vector<char>>& spare)
        : writer_(writer), steps_(steps), spare_(spare) {}

    bool writer_failed() const { return writer_.failed(); }

    bool take(std::vector<char>* buffer) {
        if (!spare_.pop(buffer)) return false;
        if (buffer->capacity() < kPieceBytes) buffer->reserve(kPieceBytes);
        return true;
    }

    bool send(std::unique_ptr<Item>& item, std::vector<char>& buffer, std::int64_t offset, bool last) {
        Step step;
        step.item = std::move(item);
        step.data = std::move(buffer);
        step.offset = offset;
        step.last = last;
        buffer = std::vector<char>();
        return steps_.push(std::move(step));
    }

    bool send_folder(std::unique_ptr<Item> item) {
        Step step;
        step.folder = true;
        step.item = std::move(item);
        return steps_.push(std::move(step));
    }

private:
    const FolderWriter& writer_;
    BoundedQueue<Step>& steps_;
    BoundedQueue<std::vector<char>>& spare_;
};

// Reads items and content with libarchive on the calling thread and hands
// them to the writer's thread.
class Decoder {
public:
    Decoder(archive* reader, const std::string& archive_label, Sender& sender)
        : reader_(reader), label_(archive_label), sender_(sender) {}

    int run() {
        for (;;) {
            if (sender_.writer_failed()) return kWriterStopped;
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(reader_, &entry);
            if (r == ARCHIVE_EOF) return kExtractOk;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {  // ARCHIVE_RETRY gives no entry either
                ZLOG_CRITICAL("cannot read %s: %s", label_, reader_message(reader_));
                return kExtractUnreadable;
            }
            const wchar_t* wide_name = archive_entry_pathname_w(entry);
            if (!wide_name) {
                ZLOG_CRITICAL("cannot read %s: an item name cannot be decoded", label_);
                return kExtractUnreadable;
            }
            std::unique_ptr<Item> item(new Item);
            item->name = wide_to_utf8(wide_name);
            if (r == ARCHIVE_WARN) ZLOG_WARNING("%s, item %s: %s", label_, item->name, reader_message(reader_));

            std::string reason;
            if (!item_relative_path(wide_name, &item->relative, &reason)) {
                ZLOG_CRITICAL("payload item refused, %s: %s", item->name, reason);
                return kExtractRefused;
            }
            item->times = times_of(entry);
            item->read_only = is_read_only(entry);
            int result = kExtractOk;
            const auto type = archive_entry_filetype(entry);
            if (archive_entry_hardlink(entry) || type == AE_IFLNK) {
                ZLOG_WARNING("payload item %s is a link; links are not extracted", item->name);
            } else if (type == AE_IFDIR) {
                if (!sender_.send_folder(std::move(item))) return kWriterStopped;
            } else if (type == AE_IFREG) {
                if (archive_entry_is_data_encrypted(entry)) {
                    ZLOG_CRITICAL("cannot read %s at item %s: the item is encrypted and no password is given",
                                  label_, item->name);
                    return kExtractUnreadable;
                }
                if (item->relative.empty()) {
                    ZLOG_CRITICAL("payload item refused, %s: a file cannot take the destination folder's place",
                                  item->name);
                    return kExtractRefused;
                }
                if (archive_entry_size_is_set(entry)) item->size = archive_entry_size(entry);
                result = file(std::move(item));
            } else {
                ZLOG_WARNING("payload item %s is neither a file nor a folder; not extracted", item->name);
            }
            if (result != kExtractOk) return result;
        }
    }

private:
    // The item's content in pieces; the item travels with the first one.
    int file(std::unique_ptr<Item> item) {
        const std::string name = item->name;
        std::vector<char> buffer;
        if (!sender_.take(&buffer)) return kWriterStopped;
        std::int64_t buffer_offset = 0, position = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(reader_, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) {  // ARCHIVE_WARN here is a CRC mismatch: the content is wrong
                ZLOG_CRITICAL("cannot read %s at item %s: %s", label_, name, reader_message(reader_));
                return kExtractUnreadable;
            }
            if (offset != position) {
                if (!buffer.empty()) {
                    if (!sender_.send(item, buffer, buffer_offset, false) || !sender_.take(&buffer))
                        return kWriterStopped;
                }
                buffer_offset = position = offset;
            }
            const char* p = static_cast<const char*>(block);
            while (size > 0) {
                if (buffer.size() == kPieceBytes) {
                    if (!sender_.send(item, buffer, buffer_offset, false) || !sender_.take(&buffer))
                        return kWriterStopped;
                    buffer_offset = position;
                }
                const std::size_t n = std::min(size, kPieceBytes - buffer.size());
                buffer.insert(buffer.end(), p, p + n);
                p += n;
                size -= n;
                position += static_cast<std::int64_t>(n);
            }
            if (sender_.writer_failed()) return kWriterStopped;
        }
        return sender_.send(item, buffer, buffer_offset, true) ? kExtractOk : kWriterStopped;
    }

    archive* reader_;
    const std::string& label_;
    Sender& sender_;
};

// 7z keeps a POSIX mode in the high half of the attributes when the archive
// was made on such a system; items are typed and made read-only the way
// libarchive does it, so both readers give the same result.
constexpr std::uint32_t kTypeMask = 0170000, kTypeDir = 0040000, kTypeFile = 0100000, kTypeLink = 0120000;

std::uint32_t mode_of(const sevenzip::Entry& e) {
    std::uint32_t mode = e.attributes_defined ? e.attributes >> 16 : 0;
    if (e.has_stream) {
        if (mode == 0) mode = kTypeFile | 0666;
    } else {
        const bool folder = !e.empty_file;
        if (mode == 0)
            mode = folder ? (kTypeDir | 0777) : (kTypeFile | 0666);
        else if (folder && (mode & kTypeMask) != kTypeDir)
            mode = (mode & ~kTypeMask) | kTypeDir;
    }
    if (e.attributes_defined && (e.attributes & FILE_ATTRIBUTE_READONLY)) mode &= ~0222u;
    return mode;
}

// The archive keeps FILETIMEs: set as recorded, times before 1970 included.
bool ticks_to_filetime(const sevenzip::FileTime& t, FILETIME* out) {
    if (!t.defined || t.ticks > 0x7FFFFFFFFFFFFFFFULL) return false;
    out->dwLowDateTime = static_cast<DWORD>(t.ticks);
    out->dwHighDateTime = static_cast<DWORD>(t.ticks >> 32);
    return true;
}

// An archive of several folders (independent blocks) is decoded on several
// threads: each folder whole into memory, ahead of the one being written, in
// order. At most as many folders as threads (kMaxDecodeThreads at most) are
// held at a time, so the memory is that many folders' output (the decoder
// uses the output as its dictionary). A folder larger than kMaxPrefetchFolder
// (one big file) is streamed on the calling thread when its turn comes, and
// so is an archive of one folder (another tool's, typically).
constexpr unsigned kMaxDecodeThreads = 4;
constexpr std::uint64_t kMaxPrefetchFolder = 48u << 20;

bool prefetched(const sevenzip::Folder& folder) { return folder.unpack_size <= kMaxPrefetchFolder; }

unsigned decode_threads(const sevenzip::Archive& archive) {
    const auto& folders = archive.folders();
    if (std::count_if(folders.begin(), folders.end(), prefetched) < 2) return 1;
    // The folders must be needed in order: content entries by folder, ascending.
    std::uint32_t last = 0;
    for (const auto& e : archive.entries()) {
        if (!e.has_stream) continue;
        if (e.folder < last) return 1;
        last = e.folder;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return std::max(1u, std::min<unsigned>(kMaxDecodeThreads, info.dwNumberOfProcessors));
}

class FolderPrefetch {
public:
    FolderPrefetch(const sevenzip::Archive& archive, unsigned threads)
        : archive_(archive), slots_(archive.folders().size()), window_(threads) {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }
    ~FolderPrefetch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (auto& t : workers_) t.join();
    }
    FolderPrefetch(const FolderPrefetch&) = delete;
    FolderPrefetch& operator=(const FolderPrefetch&) = delete;

    // The caller streams folder `index - 1` itself: the folders before `index` are given up.
    void release_before(std::uint32_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = released_; i < index && i < slots_.size(); ++i) std::vector<std::uint8_t>().swap(slots_[i].data);
        released_ = std::max<std::size_t>(released_, index);
        changed_.notify_all();
    }

    // Folder `index` decoded (waiting for it); the folders before it are given up.
    bool take(std::uint32_t index, std::vector<std::uint8_t>* out, std::string* error) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (std::size_t i = released_; i < index && i < slots_.size(); ++i) std::vector<std::uint8_t>().swap(slots_[i].data);
        released_ = std::max<std::size_t>(released_, index);
        changed_.notify_all();
        changed_.wait(lock, [&] { return slots_[index].done; });
        Slot& slot = slots_[index];
        if (!slot.ok) {
            *error = slot.error;
            return false;
        }
        out->swap(slot.data);
        std::vector<std::uint8_t>().swap(slot.data);  // the caller's old block is freed here
        return true;
    }

private:
    struct Slot {
        bool done = false, ok = false;
        std::vector<std::uint8_t> data;
        std::string error;
    };

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || (next_ < slots_.size() && next_ < released_ + window_); });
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
            if (index >= released_) slot.data.swap(data);
            slot.done = true;
            changed_.notify_all();
        }
    }

    const sevenzip::Archive& archive_;
    std::vector<Slot> slots_;
    const std::size_t window_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0, released_ = 0;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// The output of the folder being read: streamed by a folder reader, or
// taken whole from the prefetch.
class FolderSource {
public:
    bool start(const sevenzip::Archive& archive, std::uint32_t folder, FolderPrefetch* prefetch, std::string* error) {
        reader_.reset();
        std::vector<std::uint8_t>().swap(data_);  // the last folder's memory goes before the next comes
        position_ = 0;
        if (prefetch && prefetched(archive.folders()[folder])) return prefetch->take(folder, &data_, error);
        if (prefetch) prefetch->release_before(folder + 1);
        reader_.reset(new sevenzip::FolderReader);
        return reader_->start(archive, folder, error);
    }
    bool read(void* out, std::size_t size, std::size_t* got, std::string* error) {
        if (reader_) return reader_->read(out, size, got, error);
        const std::size_t n = std::min(size, data_.size() - position_);
        std::memcpy(out, data_.data() + position_, n);
        position_ += n;
        *got = n;
        if (n < size) {
            *error = "the compressed data ends before its recorded size";
            return false;
        }
        return true;
    }

private:
    std::unique_ptr<sevenzip::FolderReader> reader_;
    std::vector<std::uint8_t> data_;
    std::size_t position_ = 0;
};

// Reads the common kind of archive (see sevenzip_reader.h) with 7-Zip's
// decoders and hands items and content, in order, to the writer: folders are
// decoded ahead on other threads when the archive has several (see above),
// streamed on the calling thread otherwise.
class FastDecoder {
public:
    FastDecoder(const sevenzip::Archive& archive, const std::string& archive_label, Sender& sender)
        : archive_(archive), label_(archive_label), sender_(sender) {}

    int run() {
        const unsigned threads = decode_threads(archive_);
        if (threads > 1) {
            try {
                prefetch_.reset(new FolderPrefetch(archive_, threads));
            } catch (const std::exception& exc) {  // no threads to be had: stream instead
                ZLOG_WARNING("%s: folders decoded on this thread: %s", label_, std::string(exc.what()));
            }
        }
        if (prefetch_) {
            ZLOG_DEBUG("%s: %u folders decoded on %u threads", label_, static_cast<unsigned>(archive_.folders().size()),
                       threads);
        }
        for (const sevenzip::Entry& e : archive_.entries()) {
            if (sender_.writer_failed()) return kWriterStopped;
            std::unique_ptr<Item> item(new Item);
            item->name = wide_to_utf8(e.name);
            std::string reason;
            if (!item_relative_path(e.name, &item->relative, &reason)) {
                ZLOG_CRITICAL("payload item refused, %s: %s", item->name, reason);
                return kExtractRefused;
            }
            item->times.has_created = ticks_to_filetime(e.created, &item->times.created);
            item->times.has_accessed = ticks_to_filetime(e.accessed, &item->times.accessed);
            item->times.has_modified = ticks_to_filetime(e.modified, &item->times.modified);
            const std::uint32_t mode = mode_of(e);
            item->read_only = (mode & 0222) == 0;
            if (e.attributes_defined)
                item->extra_attributes = e.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
            int result = kExtractOk;
            const std::uint32_t type = mode & kTypeMask;
            if (type == kTypeFile) {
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
                if (e.has_stream) result = skip(e);
            }
            if (result != kExtractOk) return result;
        }
        return kExtractOk;
    }

private:
    // The folder that holds the entry's content, started when it is first needed.
    bool reach(const sevenzip::Entry& e, const std::string& name, int* result) {
        if (reader_ && folder_ == e.folder) return true;
        reader_.reset(new FolderSource);
        folder_ = e.folder;
        std::string error;
        if (reader_->start(archive_, e.folder, prefetch_.get(), &error)) return true;
        ZLOG_CRITICAL("cannot read %s at item %s: %s", label_, name, error);
        *result = kExtractUnreadable;
        return false;
    }

    int skip(const sevenzip::Entry& e) {
        int result = kExtractOk;
        if (!reach(e, wide_to_utf8(e.name), &result)) return result;
        std::vector<char> scratch(std::min<std::uint64_t>(e.size, kPieceBytes));
        for (std::uint64_t left = e.size; left > 0;) {
            std::size_t got = 0;
            std::string error;
            if (!reader_->read(scratch.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, scratch.size())),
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
        const std::string name = item->name;
        int result = kExtractOk;
        if (e.has_stream && !reach(e, name, &result)) return result;
        std::vector<char> buffer;
        if (!sender_.take(&buffer)) return kWriterStopped;
        std::int64_t buffer_offset = 0;
        item->crc_defined = e.has_stream && e.crc_defined;
        item->crc = e.crc;
        std::uint64_t left = e.has_stream ? e.size : 0;
        while (left > 0) {
            if (buffer.size() == kPieceBytes) {
                if (!sender_.send(item, buffer, buffer_offset, false) || !sender_.take(&buffer)) return kWriterStopped;
                buffer_offset = static_cast<std::int64_t>(e.size - left);
            }
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceBytes - buffer.size()));
            const std::size_t at = buffer.size();
            buffer.resize(at + n);
            std::size_t got = 0;
            std::string error;
            if (!reader_->read(buffer.data() + at, n, &got, &error)) {
                ZLOG_CRITICAL("cannot read %s at item %s: %s", label_, name, error);
                return kExtractUnreadable;
            }
            left -= n;
            if (sender_.writer_failed()) return kWriterStopped;
        }
        return sender_.send(item, buffer, buffer_offset, true) ? kExtractOk : kWriterStopped;
    }

    const sevenzip::Archive& archive_;
    const std::string& label_;
    Sender& sender_;
    std::unique_ptr<FolderPrefetch> prefetch_;
    std::unique_ptr<FolderSource> reader_;
    std::uint32_t folder_ = 0;
};

// Decoding and writing overlap: libarchive decodes on the calling thread
// while a second thread creates and writes the files, a few pieces behind.
template <typename Decode>
int extract_items(Decode decode, const std::wstring& root, const std::string& archive_label,
                  const std::string& destination) {
    const ULONGLONG started = GetTickCount64();
    FolderWriter writer(root, archive_label);
    BoundedQueue<Step> steps(kSteps);
    BoundedQueue<std::vector<char>> spare(kPieces);
    for (std::size_t i = 0; i < kPieces; ++i) spare.push(std::vector<char>());
    int decoded = kExtractOk;
    {
        std::thread writing([&] { writer.run(steps, spare); });
        // The writer ends once the steps are closed, also when decoding throws.
        struct Join {
            BoundedQueue<Step>& steps;
            std::thread& thread;
            ~Join() {
                steps.close();
                thread.join();
            }
        } join{steps, writing};
        Sender sender(writer, steps, spare);
        decoded = decode(sender);
    }
    if (writer.result() != kExtractOk) return writer.result();
    if (decoded != kExtractOk) return decoded;
    if (const int r = writer.finish()) return r;

    const Stats& s = writer.stats();
    ZLOG_INFO("extracted %s to %s: %Lu files, %Lu folders, %Lu bytes in %Lu ms, peak working set %Lu KiB",
              archive_label, destination, s.files, s.folders, s.bytes,
              static_cast<std::uint64_t>(GetTickCount64() - started), peak_working_set() / 1024);
    return kExtractOk;
}

ArchivePtr new_7z_reader() {
    ArchivePtr reader(archive_read_new());
    if (reader) archive_read_support_format_7zip(reader.get());
    return reader;
}

// The destination as an absolute path, which must be an existing folder.
bool resolve_destination(const std::string& destination, std::wstring* root) {
    *root = absolute_folder_path(utf8_to_wide(destination));
    const DWORD attributes = root->empty() ? INVALID_FILE_ATTRIBUTES
                                           : GetFileAttributesW(win32_long_path(*root).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ZLOG_CRITICAL("the destination %s is not a folder", destination);
        return false;
    }
    return true;
}

// Reads an archive file through our own handle (read-only, shared for reading).
struct FileSource {
    UniqueHandle handle;
    std::vector<char> buffer = std::vector<char>(256 * 1024);

    static la_ssize_t read(archive* a, void* self, const void** out) {
        auto* source = static_cast<FileSource*>(self);
        DWORD got = 0;
        if (!ReadFile(source->handle.get(), source->buffer.data(), static_cast<DWORD>(source->buffer.size()), &got,
                      nullptr)) {
            archive_set_error(a, EIO, "read error %u", static_cast<unsigned>(GetLastError()));
            return -1;
        }
        *out = source->buffer.data();
        return got;
    }
    static la_int64_t seek(archive* a, void* self, la_int64_t offset, int whence) {
        auto* source = static_cast<FileSource*>(self);
        LARGE_INTEGER to, now;
        to.QuadPart = offset;
        const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
        if (!SetFilePointerEx(source->handle.get(), to, &now, method)) {
            archive_set_error(a, EIO, "seek error %u", static_cast<unsigned>(GetLastError()));
            return ARCHIVE_FATAL;
        }
        return now.QuadPart;
    }
    static la_int64_t skip(archive* a, void* self, la_int64_t request) {
        auto* source = static_cast<FileSource*>(self);
        LARGE_INTEGER zero, before;
        zero.QuadPart = 0;
        if (!SetFilePointerEx(source->handle.get(), zero, &before, FILE_CURRENT)) return 0;
        const la_int64_t after = seek(a, self, request, SEEK_CUR);
        return after < 0 ? 0 : after - before.QuadPart;
    }
};

// A read-only view of a whole file; empty when the file cannot be mapped
// (too large for the address space, say).
class FileView {
public:
    explicit FileView(HANDLE file) {
        LARGE_INTEGER size;
        if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0 ||
            static_cast<std::uint64_t>(size.QuadPart) > std::numeric_limits<std::size_t>::max() / 2)
            return;
        mapping_.reset(CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr));
        if (!mapping_.valid()) return;
        data_ = MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0);
        if (data_) size_ = static_cast<std::size_t>(size.QuadPart);
    }
    ~FileView() {
        if (data_) UnmapViewOfFile(data_);
    }
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
    const void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    UniqueHandle mapping_;
    const void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The archive with 7-Zip's decoders when it is of the kind they take; false
// (nothing written) when the general reader must read it.
bool extract_fast(const void* data, std::size_t size, const std::wstring& root, const std::string& label,
                  const std::string& destination, int* result) {
    sevenzip::Archive fast;
    std::string why;
    if (!fast.open(data, size, &why)) {
        if (why == sevenzip::kHeaderOutside) {
            // The general reader would take what it finds before the end for the whole archive.
            ZLOG_CRITICAL("cannot read %s: %s (it is cut short)", label, why);
            *result = kExtractUnreadable;
            return true;
        }
        ZLOG_DEBUG("%s goes to the general reader: %s", label, why);
        return false;
    }
    ZLOG_DEBUG("%s: %z items, %z folders, decoded by the built-in reader", label, fast.entries().size(),
               fast.folders().size());
    *result = extract_items([&](Sender& sender) { return FastDecoder(fast, label, sender).run(); }, root, label,
                            destination);
    return true;
}

}  // namespace

int extract_7z_file(const std::string& archive_path, const std::string& destination) {
    std::wstring root;
    if (!resolve_destination(destination, &root)) return kExtractWriteFailed;

    FileSource source;
    const std::wstring path = utf8_to_wide(archive_path);
    source.handle.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.handle.valid()) {
        const DWORD error = GetLastError();
        ZLOG_CRITICAL("cannot open the archive %s (error %u)", archive_path, static_cast<unsigned>(error));
        return kExtractOpenFailed;
    }
    {
        // The archive is read in place, as the installer's own payload is.
        const FileView view(source.handle.get());
        int result = kExtractOk;
        if (view.data() && extract_fast(view.data(), view.size(), root, archive_path, destination, &result))
            return result;
    }
    ArchivePtr reader = new_7z_reader();
    if (!reader) return kExtractOpenFailed;
    archive_read_set_callback_data(reader.get(), &source);
    archive_read_set_read_callback(reader.get(), &FileSource::read);
    archive_read_set_seek_callback(reader.get(), &FileSource::seek);
    archive_read_set_skip_callback(reader.get(), &FileSource::skip);
    if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
        ZLOG_CRITICAL("cannot read %s: %s", archive_path, reader_message(reader.get()));
        return kExtractUnreadable;
    }
    return extract_items([&](Sender& sender) { return Decoder(reader.get(), archive_path, sender).run(); }, root,
                         archive_path, destination);
}

int extract_7z_memory(const void* data, std::size_t size, const std::string& destination) {
    static const std::string kLabel = "the archive in memory";
    std::wstring root;
    if (!resolve_destination(destination, &root)) return kExtractWriteFailed;
    if (!data || size == 0) {
        ZLOG_CRITICAL("cannot read %s: it is empty", kLabel);
        return kExtractOpenFailed;
    }
    int result = kExtractOk;
    if (extract_fast(data, size, root, kLabel, destination, &result)) return result;
    ArchivePtr reader = new_7z_reader();
    if (!reader) return kExtractOpenFailed;
    if (archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK) {
        ZLOG_CRITICAL("cannot read %s: %s", kLabel, reader_message(reader.get()));
        return kExtractUnreadable;
    }
    return extract_items([&](Sender& sender) { return Decoder(reader.get(), kLabel, sender).run(); }, root, kLabel,
                         destination);
}

}  // namespace zep
