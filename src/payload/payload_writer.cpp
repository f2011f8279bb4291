#include "payload/payload_writer.h"

#include "base/run_state.h"
#include "base/text.h"
#include "base/win_handle.h"
#include "base/zlog.h"
#include "payload/payload_paths.h"
#include "payload/sevenzip_reader.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zep {

// The upper limit is the largest signed 64-bit value: set_basic_info() passes the same ticks as a
// signed LONGLONG, where anything above would turn negative. The value is split into halves, so
// 0x0000000100000002 gives high 1 and low 2.
bool filetime_from_ticks(std::uint64_t ticks, FILETIME* out) {
    if (ticks > 0x7FFFFFFFFFFFFFFFULL) return false;
    out->dwLowDateTime = static_cast<DWORD>(ticks);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return true;
}

bool filetime_from_unix(std::int64_t seconds, long nanoseconds, FILETIME* out) {
    constexpr std::int64_t kEpochDelta = 11644473600LL;  // seconds from 1601 to 1970
    // The bounds are tested before the arithmetic so that it cannot overflow: the largest sum,
    // 911644473600 seconds, times 10000000 is about 9.12e18, below the signed limit of about
    // 9.22e18. Second 0 becomes 116444736000000000 ticks.
    if (seconds < -kEpochDelta || seconds > 900000000000LL) return false;
    const std::int64_t ticks = (seconds + kEpochDelta) * 10000000LL + nanoseconds / 100;
    // Only negative nanoseconds at the lower bound get here: -11644473600 seconds with -100 ns
    // gives -1 tick.
    if (ticks < 0) return false;
    return filetime_from_ticks(static_cast<std::uint64_t>(ticks), out);
}

// read_only is only ever raised here, so a value the caller derived from other data before the
// call survives. The hidden and system bits are overwritten instead, and other bits are dropped.
void Item::take_windows_attributes(std::uint32_t attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) read_only = true;
    extra_attributes = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
}

namespace {

bool set_times(HANDLE handle, const ItemTimes& t) {
    if (!t.any()) return true;
    // A null pointer tells SetFileTime to leave that time as it is, so a time that was not
    // recorded is not overwritten with zero.
    return SetFileTime(handle, t.has_created ? &t.created : nullptr, t.has_accessed ? &t.accessed : nullptr,
                       t.has_modified ? &t.modified : nullptr) != 0;
}

// Adds attributes (read-only, hidden, system) to what the path has.
bool add_attributes(const std::wstring& path, DWORD added) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is taken out before other bits are
    // added.
    return SetFileAttributesW(path.c_str(), (attributes & ~FILE_ATTRIBUTE_NORMAL) | added) != 0;
}

// Times and the read-only, hidden and system attributes in one call on the open handle.
bool set_basic_info(HANDLE handle, const ItemTimes& t, bool read_only, DWORD extra_attributes) {
    if (!t.any() && !read_only && extra_attributes == 0) return true;
    // Windows leaves a time or the attributes unchanged where the field is zero, so the zeroed
    // structure means "change nothing" until a field is filled in.
    FILE_BASIC_INFO info{};
    auto put = [](bool has, const FILETIME& from, LARGE_INTEGER* to) {
        if (has) to->QuadPart = static_cast<LONGLONG>((std::uint64_t(from.dwHighDateTime) << 32) | from.dwLowDateTime);
    };
    put(t.has_created, t.created, &info.CreationTime);
    put(t.has_accessed, t.accessed, &info.LastAccessTime);
    put(t.has_modified, t.modified, &info.LastWriteTime);
    // A nonzero value replaces the whole attribute set, so the archive bit is passed along with
    // the others. Read-only and hidden together give 0x01 | 0x02 | 0x20 = 0x23.
    if (read_only || extra_attributes != 0)
        info.FileAttributes = (read_only ? FILE_ATTRIBUTE_READONLY : 0) | extra_attributes | FILE_ATTRIBUTE_ARCHIVE;
    return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0;
}

bool write_all(HANDLE handle, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, and a plain cast would cut 5 GiB down to 1 GiB. With
        // this limit such a block goes out in pieces of at most 1 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        // A call that succeeds but writes nothing counts as a failure, because the loop would
        // otherwise never end.
        if (!WriteFile(handle, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

// Moves the complete new file over the old one. A read-only old file is
// replaced too; its attribute comes back if the move still fails.
bool replace(const std::wstring& from, const std::wstring& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    // Saved at once, because the attribute calls below can overwrite it and the callers log the
    // last error of the move.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(to.c_str());
    // The second attempt is made only for a read-only file. For a folder, a missing target or
    // another cause the first error is restored and returned.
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

// A file in use cannot be replaced now: the complete new file stays beside
// it and replaces it at the next start of Windows (which needs administrator
// rights). The run then ends asking for a restart.
bool replace_at_restart(const std::wstring& from, const std::wstring& to, const Item& item) {
    if ((item.read_only || item.extra_attributes) && !add_attributes(from, item.attributes_to_add())) return false;
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
        ZLOG_CRITICAL("%s is in use and cannot be replaced at the next start either (error %u)", wide_to_utf8(to),
                      static_cast<unsigned>(GetLastError()));
        return false;
    }
    ZLOG_CRITICAL("%s is in use: it is replaced at the next start of Windows (a restart is needed)", wide_to_utf8(to));
    set_restart_needed();
    return true;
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
        // The handle was opened without sharing, so it has to be closed before DeleteFileW can
        // remove the file.
        handle_.reset();
        if (!path_.empty() && !kept_) DeleteFileW(path_.c_str());
    }

    // The target itself, when no file or folder of that name exists.
    bool create_new(const std::wstring& target) {
        // CREATE_NEW tests and creates in one step, so an existing file is never truncated. path_
        // is set only on success, which keeps the destructor from deleting a file this object did
        // not create.
        UniqueHandle h(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (!h) return false;
        handle_ = std::move(h);
        path_ = target;
        return true;
    }

    // `before(path)` is called before each name is tried; false stops.
    template <typename Before>
    bool create_temporary(const std::wstring& folder, Before before) {
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::wstring path = win32_long_path(folder + L"\\~zep" + std::to_wstring(GetCurrentProcessId()) +
                                                      L"_" + std::to_wstring(counter++) + L".tmp");
            if (!before(path)) return false;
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
    bool kept() const { return kept_; }
    // Closes and removes the file unless it was kept.
    void discard() {
        handle_.reset();
        if (!path_.empty() && !kept_) DeleteFileW(path_.c_str());
        path_.clear();
    }

private:
    UniqueHandle handle_;
    std::wstring path_;
    bool kept_ = false;
};

}  // namespace

// The journal of one extraction: a line per step, appended before the step
// is taken, so that what the line names may or may not have happened but
// nothing happened without its line:
//   D<TAB>folder            a folder about to be created
//   F<TAB>file              a file about to be created (also a temporary one)
//   X<TAB>path              the folder or file of the line before was there
//                           already: it is not this run's
//   R<TAB>target<TAB>backup an existing file, moved to backup before the new
//                           one takes its name
// Backups go into folders of at most 100 beside the journal (lookups in a
// large folder are slow on some file systems).
// Paths are full (UTF-8). Each line is one write to the system: it survives
// the end of the process, however it ends.
class FolderWriter::Journal {
public:
    explicit Journal(const std::string& path) : path_(path) {
        handle_.reset(CreateFileW(utf8_to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle_)
            ZLOG_CRITICAL("cannot open the journal %s (error %u): nothing is extracted", path,
                          static_cast<unsigned>(GetLastError()));
        LARGE_INTEGER size{};
        resumed_ = handle_ && GetFileSizeEx(handle_.get(), &size) && size.QuadPart > 0;
        const std::size_t dot = path.rfind('.');
        const std::size_t slash = path.find_last_of("\\/");
        stem_ = utf8_to_wide(dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot)
                                                                                                    : path);
    }
    bool ok() const { return static_cast<bool>(handle_); }

    bool note(char kind, const std::wstring& first, const std::wstring& second = std::wstring()) {
        std::string line(1, kind);
        line += '\t';
        line += wide_to_utf8(first);
        if (!second.empty()) {
            line += '\t';
            line += wide_to_utf8(second);
        }
        line += '\n';
        if (write_all(handle_.get(), line.data(), line.size())) return true;
        ZLOG_CRITICAL("cannot write to the journal %s (error %u)", path_, static_cast<unsigned>(GetLastError()));
        return false;
    }

    // A name beside the journal for the old content of a replaced file.
    std::wstring next_backup() {
        for (;;) {
            const unsigned n = backups_++;
            const std::wstring folder = stem_ + L".b" + std::to_wstring(n / 100);
            if (n % 100 == 0 || resumed_) CreateDirectoryW(folder.c_str(), nullptr);
            std::wstring name = folder + L"\\" + std::to_wstring(n % 100);
            if (!resumed_ || GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
        }
    }

    std::wstring backup_beside(const std::wstring& target) {
        for (;;) {
            std::wstring name = target + L".zep-old" + std::to_wstring(++backups_);
            if (GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES) return name;
        }
    }

private:
    std::string path_;
    std::wstring stem_;
    UniqueHandle handle_;
    unsigned backups_ = 0;
    bool resumed_ = false;  // the journal had lines: names may be taken
};

struct FolderWriter::OpenFile {
    std::unique_ptr<Item> item;
    PendingFile file;
    bool in_place = false;  // written at the item's own path: nothing was there
    std::int64_t position = 0;
    std::uint32_t crc = 0;
    // With a journal, an existing file moves to its backup before the new one
    // is written at its name; a new file that is not kept gives the name back.
    std::wstring target, backup;

    ~OpenFile() {
        if (backup.empty() || file.kept()) return;
        file.discard();
        if (!MoveFileExW(backup.c_str(), target.c_str(), 0))
            ZLOG_CRITICAL("cannot put %s back from %s (error %u)", wide_to_utf8(target), wide_to_utf8(backup),
                          static_cast<unsigned>(GetLastError()));
    }
};

FolderWriter::FolderWriter(std::wstring root, std::string archive_label)
    : root_(std::move(root)), archive_label_(std::move(archive_label)) {
    const std::string journal = payload_journal();
    if (!journal.empty()) journal_.reset(new Journal(journal));
}

// Defined here because the unique_ptr to OpenFile needs the complete type, which the header only
// declares.
FolderWriter::~FolderWriter() = default;

void FolderWriter::run(BoundedQueue<Step>& steps, BoundedQueue<std::vector<char>>& spare) {
    Step step;
    while (steps.pop(&step)) {
        // After a failure the loop goes on popping and returning slots, so that a decoder waiting
        // for a slot or for room in the queue is not left blocked.
        if (result_ == kExtractOk) {
            try {
                result_ = apply(step);
            } catch (const std::exception& e) {
                ZLOG_CRITICAL("cannot write below %s: %s", wide_to_utf8(root_), e.what());
                result_ = kExtractWriteFailed;
            }
            if (result_ != kExtractOk) {
                current_.reset();
                // Stored after result_ is set, so a thread that sees failed() return true can also
                // read the final result().
                failed_.store(true);
            }
        }
        // The block goes before the slot: a decoder that waits for all slots
        // may free memory then.
        step.block.reset();
        // clear() keeps the buffer's capacity, so the next take() need not allocate. A view step
        // returns its unused buffer the same way, and a folder step holds no slot.
        if (step.holds_slot) {
            step.data.clear();
            spare.push(std::move(step.data));
        }
        step = Step();
    }
    current_.reset();  // a file the decoder did not finish: it stopped on an error
}

// Folder times last: writing files into a folder changes its times.
int FolderWriter::finish() {
    // Stops at the first folder that fails; those after it keep the times and attributes they
    // have. A folder listed twice is handled twice, and the later times win.
    for (const Item& f : pending_folders_) {
        const std::wstring path = win32_long_path(full_path(f.relative));
        if (f.times.any()) {
            // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, and the right to
            // write attributes is enough for SetFileTime.
            UniqueHandle h(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
            if (!h || !set_times(h.get(), f.times)) return write_error(f.name);
        }
        if ((f.read_only || f.extra_attributes) && !add_attributes(path, f.attributes_to_add()))
            return write_error(f.name);
    }
    return kExtractOk;
}

int FolderWriter::apply(Step& step) {
    if (cancel_requested()) {
        ZLOG_CRITICAL("the extraction below %s stops: the installation was cancelled", wide_to_utf8(root_));
        return kExtractCancelled;
    }
    if (journal_ && !journal_->ok()) return kExtractWriteFailed;
    if (step.folder) return folder(std::move(step.item));
    if (step.item) {
        if (const int r = open(std::move(step.item))) return r;
    }
    if (!current_) {
        ZLOG_CRITICAL("cannot write below %s: content without an item", wide_to_utf8(root_));
        return kExtractWriteFailed;
    }
    OpenFile& f = *current_;
    const char* data = step.view ? reinterpret_cast<const char*>(step.view) : step.data.data();
    const std::size_t size = step.view ? step.view_size : step.data.size();
    if (size > 0) {
        if (step.offset != f.position) {
            LARGE_INTEGER to;
            to.QuadPart = step.offset;
            if (!SetFilePointerEx(f.file.handle(), to, nullptr, FILE_BEGIN)) return write_error(f.item->name);
            f.position = step.offset;
        }
        if (!write_all(f.file.handle(), data, size)) return write_error(f.item->name);
        if (f.item->crc_defined) f.crc = sevenzip::crc32_update(f.crc, data, size);
        f.position += static_cast<std::int64_t>(size);
        stats_.bytes += size;
        add_extract_bytes_written(size);
    }
    return step.last ? close_current() : kExtractOk;
}

int FolderWriter::folder(std::unique_ptr<Item> item) {
    if (const int r = ensure_folder(item->relative, item->name)) return r;
    // The destination itself has an empty path and gets no times or attributes from the archive.
    // Parents that ensure_folder() creates on the way are not listed here either, as no item
    // describes them.
    if (!item->relative.empty()) pending_folders_.push_back(std::move(*item));
    ++stats_.folders;
    return kExtractOk;
}

// A new file is written in place; an existing one is replaced through a
// temporary file only once the new content is complete.
int FolderWriter::open(std::unique_ptr<Item> item) {
    current_.reset();
    const std::size_t slash = item->relative.rfind(L'\\');
    const std::wstring parent = slash == std::wstring::npos ? std::wstring() : item->relative.substr(0, slash);
    if (const int r = ensure_folder(parent, item->name)) return r;
    std::unique_ptr<OpenFile> f(new OpenFile);
    const std::wstring target = win32_long_path(full_path(item->relative));
    if (journal_ && !journal_->note('F', target)) return kExtractWriteFailed;
    f->in_place = f->file.create_new(target);
    if (journal_ && !f->in_place) {
        if (!journal_->note('X', target)) return kExtractWriteFailed;
        // The old file goes aside at once and the new one is written at its
        // name: no second rename once it is complete. One that cannot be
        // moved (in use, on another volume than the journal) takes the
        // temporary way.
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            const std::wstring backup = journal_->next_backup();
            if (!journal_->note('R', target, backup)) return kExtractWriteFailed;
            if (MoveFileExW(target.c_str(), backup.c_str(), 0)) {
                f->target = target;
                f->backup = backup;
                f->in_place = f->file.create_new(target);
                if (!f->in_place) f.reset(new OpenFile);  // the old one comes back
            }
        }
    }
    Journal* journal = journal_.get();
    if (!f->in_place &&
        !f->file.create_temporary(full_path(parent), [journal](const std::wstring& path) {
            return !journal || journal->note('F', path);
        })) {
        const DWORD error = GetLastError();
        ZLOG_CRITICAL("cannot create a file in %s for item %s (error %u)", wide_to_utf8(full_path(parent)),
                      item->name, static_cast<unsigned>(error));
        return kExtractWriteFailed;
    }
    f->item = std::move(item);
    current_ = std::move(f);
    return kExtractOk;
}

int FolderWriter::close_current() {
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
    if (journal_ ? !replace_keeping_old(f->file.path(), target) : !replace(f->file.path(), target)) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(target.c_str());
        if (replace_in_use_at_restart() &&
            (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION) &&
            attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            replace_at_restart(f->file.path(), target, item)) {
            f->file.keep();
            ++stats_.files;
            return kExtractOk;
        }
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

// With a journal the old file is not deleted: it moves to a backup beside
// the journal (the journal's line first), then the new one takes its name.
// A file that cannot be moved (in use, a folder) is left as it is and the
// error is the caller's, as with replace().
bool FolderWriter::replace_keeping_old(const std::wstring& from, const std::wstring& to) {
    const DWORD attributes = GetFileAttributesW(to.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    std::wstring backup = journal_->next_backup();
    if (!journal_->note('R', to, backup)) return false;
    if (!MoveFileExW(to.c_str(), backup.c_str(), 0)) {
        if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
        // The journal is on another volume: the old file waits beside itself.
        backup = journal_->backup_beside(to);
        if (!journal_->note('R', to, backup)) return false;
        if (!MoveFileExW(to.c_str(), backup.c_str(), 0)) return false;
    }
    if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
    const DWORD error = GetLastError();
    if (!MoveFileExW(backup.c_str(), to.c_str(), 0))
        ZLOG_CRITICAL("cannot put %s back from %s (error %u)", wide_to_utf8(to), wide_to_utf8(backup),
                      static_cast<unsigned>(GetLastError()));
    SetLastError(error);
    return false;
}

// The result has no long-path prefix and also serves for messages; callers wrap it in
// win32_long_path() for file calls.
std::wstring FolderWriter::full_path(const std::wstring& relative) const {
    return relative.empty() ? root_ : root_ + L"\\" + relative;
}

// Must directly follow the failed call, since it reads the thread's last error, and does so before
// the text conversion and logging can change it.
int FolderWriter::write_error(const std::string& name) {
    const DWORD error = GetLastError();
    ZLOG_CRITICAL("cannot write item %s below %s (error %u)", name, wide_to_utf8(root_), static_cast<unsigned>(error));
    return kExtractWriteFailed;
}

// The folder and its missing parents below the root. An existing folder
// that is a link (junction or symbolic link) is refused: writing through
// it could leave the destination.
int FolderWriter::ensure_folder(const std::wstring& relative, const std::string& name) {
    if (relative.empty() || known_folders_.count(relative)) return kExtractOk;
    const std::size_t slash = relative.rfind(L'\\');
    if (slash != std::wstring::npos) {
        if (const int r = ensure_folder(relative.substr(0, slash), name)) return r;
    }
    const std::wstring path = win32_long_path(full_path(relative));
    if (journal_ && !journal_->note('D', path)) return kExtractWriteFailed;
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (journal_ && !journal_->note('X', path)) return kExtractWriteFailed;
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES) {
            ZLOG_CRITICAL("cannot create folder %s for item %s (error %u)", wide_to_utf8(full_path(relative)), name,
                          static_cast<unsigned>(error));
            return kExtractWriteFailed;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            ZLOG_CRITICAL("cannot create folder %s for item %s: a file of that name is in the way",
                          wide_to_utf8(full_path(relative)), name);
            return kExtractWriteFailed;
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            ZLOG_CRITICAL("payload item refused, %s: folder %s is a link", name, wide_to_utf8(full_path(relative)));
            return kExtractRefused;
        }
    }
    known_folders_.insert(relative);
    return kExtractOk;
}

bool Sender::take(std::vector<char>* buffer) {
    if (!spare_.pop(buffer)) return false;
    // Allocates only for a buffer that does not yet have the room; one that has been through here
    // comes back with its capacity.
    if (buffer->capacity() < kPieceBytes) buffer->reserve(kPieceBytes);
    return true;
}

// Moving the item out leaves the caller's pointer null, so later pieces of the file carry none and
// apply() does not open it again. The buffer is gone as well, and take() must supply another.
bool Sender::send(std::unique_ptr<Item>& item, std::vector<char>& buffer, std::int64_t offset, bool last) {
    Step step;
    step.item = std::move(item);
    step.data = std::move(buffer);
    step.holds_slot = true;
    step.offset = offset;
    step.last = last;
    buffer = std::vector<char>();
    return steps_.push(std::move(step));
}

bool Sender::send_view(std::unique_ptr<Item>& item, const std::shared_ptr<const std::vector<std::uint8_t>>& block,
                       const std::uint8_t* data, std::size_t size, std::int64_t offset, bool last) {
    Step step;
    // Waiting here limits the pieces in flight although no buffer is filled. The item is moved
    // only afterwards, so the caller still has it if this fails.
    if (!spare_.pop(&step.data)) return false;  // the slot; its buffer, if any, stays unused
    step.holds_slot = true;
    step.item = std::move(item);
    step.block = block;
    step.view = data;
    step.view_size = size;
    step.offset = offset;
    step.last = last;
    return steps_.push(std::move(step));
}

// The caller must not hold a buffer from take() at this point, because its slot would be missing
// from the full count.
bool Sender::wait_written() { return spare_.wait_full(); }

// Takes no slot, as a folder has no content; only the room in the step queue holds it back.
bool Sender::send_folder(std::unique_ptr<Item> item) {
    Step step;
    step.folder = true;
    step.item = std::move(item);
    return steps_.push(std::move(step));
}

}  // namespace zep
