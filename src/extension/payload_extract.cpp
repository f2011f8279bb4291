/*
 * Unpacks a 7z archive, read from a file or from memory, below an existing folder with libarchive.
 * Both entry points resolve the destination, open a reader and hand it to one loop, which checks
 * each item's path and passes files and folders to a writer. File content goes to a temporary file
 * beside its target and is moved into place once complete, so a read error part-way leaves the old
 * file as it was. Folder times and read-only marks wait until the items are written. The first
 * failure ends the run with its code, and items already in place stay there.
 */
#include "extension/payload_extract.h"

#include "base/text.h"
#include "base/zlog.h"
#include "extension/payload_paths.h"

#include <windows.h>
#include <psapi.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zep {

namespace {

// Owns one Windows handle. Null and INVALID_HANDLE_VALUE both count as empty, because Windows
// functions differ in which of them reports failure, and neither is passed to CloseHandle.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Closes the held handle before taking the new one, so the handle already held must not be
    // passed in. On an empty object no Windows call is made, which leaves GetLastError intact for
    // a caller that passes CreateFileW's result straight in.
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
    // Several IDs may share a name: 0x04 and 0x03030103 both give BCJ. An ID that is not listed
    // gives null, and the caller then leaves the message as it is.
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
    // libarchive returns null when it recorded no error text, so a general sentence stands in.
    const char* text = archive_error_string(a);
    std::string message = text ? text : "the archive is damaged or truncated";
    // The markers are tried in order until one is followed by a hexadecimal number. "codec ID: 21"
    // parses as 0x21 and gets " (method LZMA2)" appended. The digits point into the message
    // itself, so they must be parsed before anything is appended to it.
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

// Each time has its own flag. A time that the archive lacks, or that does not fit a FILETIME,
// keeps its flag false and is left alone on disk.
struct ItemTimes {
    FILETIME created{}, accessed{}, modified{};
    bool has_created = false, has_accessed = false, has_modified = false;

    bool any() const { return has_created || has_accessed || has_modified; }
};

// Seconds and nanoseconds since 1970 to 100-ns ticks since 1601.
bool to_filetime(std::int64_t seconds, long nanoseconds, FILETIME* out) {
    constexpr std::int64_t kEpochDelta = 11644473600LL;
    // The limits keep the multiplication below inside 64 bits: (900000000000 + 11644473600) *
    // 10000000 is about 9.12e18, under the maximum of about 9.22e18. Second 0, the start of 1970,
    // becomes 116444736000000000 ticks.
    if (seconds < -kEpochDelta || seconds > 900000000000LL) return false;
    const std::int64_t ticks = (seconds + kEpochDelta) * 10000000LL + nanoseconds / 100;
    // A negative nanosecond part at the lowest accepted second could still fall before 1601.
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
    // A birth time takes precedence, and ctime is consulted when no birth time is set. A birth
    // time that is set but out of range does not fall back to ctime.
    if (archive_entry_birthtime_is_set(entry))
        t.has_created = to_filetime(archive_entry_birthtime(entry), archive_entry_birthtime_nsec(entry), &t.created);
    else if (archive_entry_ctime_is_set(entry))
        t.has_created = to_filetime(archive_entry_ctime(entry), archive_entry_ctime_nsec(entry), &t.created);
    return t;
}

bool set_times(HANDLE handle, const ItemTimes& t) {
    // With no times to set this is a success without a Windows call. Otherwise a null pointer
    // tells SetFileTime to leave that one time unchanged.
    if (!t.any()) return true;
    return SetFileTime(handle, t.has_created ? &t.created : nullptr, t.has_accessed ? &t.accessed : nullptr,
                       t.has_modified ? &t.modified : nullptr) != 0;
}

// The 7z reader keeps the read-only attribute as a mode without write bits.
bool is_read_only(archive_entry* entry) { return (archive_entry_perm(entry) & 0222) == 0; }

bool make_read_only(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it is removed before the read-only bit is
    // added.
    return SetFileAttributesW(path.c_str(), (attributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_READONLY) != 0;
}

// A new file beside the file it will replace, removed again unless it was
// moved into place.
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        // The file was opened without sharing, so the handle must be closed before DeleteFileW can
        // remove it by path.
        handle_.reset();
        if (!path_.empty() && !kept_) DeleteFileW(path_.c_str());
    }

    bool create(const std::wstring& folder) {
        // The counter is shared by all TempFile objects of the process. Together with the process
        // ID it gives names such as ~zep1234_0.tmp, and a leftover of an earlier process with the
        // same ID just costs one of the eight attempts.
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 8; ++attempt) {
            const std::wstring path = win32_long_path(folder + L"\\~zep" + std::to_wstring(GetCurrentProcessId()) +
                                                      L"_" + std::to_wstring(counter++) + L".tmp");
            // CREATE_NEW fails on an existing name instead of truncating a file that belongs to
            // someone else. The file lies in the target's folder, so the later move is a rename
            // within one volume and not a copy.
            HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                handle_.reset(h);
                path_ = path;
                return true;
            }
            const DWORD error = GetLastError();
            // Another name would not cure other errors, such as a denied access, so they end the
            // attempts at once.
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
        }
        return false;
    }
    HANDLE handle() const { return handle_.get(); }
    const std::wstring& path() const { return path_; }
    void close() { handle_.reset(); }
    // To be called once the move has succeeded. From then on the destructor has nothing to delete.
    void keep() { kept_ = true; }

private:
    UniqueHandle handle_;
    std::wstring path_;
    bool kept_ = false;
};

bool write_all(HANDLE handle, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so large blocks go out in pieces of at most 1 GiB. A
        // call that reports success but writes nothing counts as a failure below, otherwise the
        // loop could spin for ever.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, p, chunk, &written, nullptr) || written == 0) return false;
        p += written;
        size -= written;
    }
    return true;
}

std::uint64_t peak_working_set() {
    // Looked up at run time: K32GetProcessMemoryInfo is not in Vista's kernel32.
    using Fn = BOOL(WINAPI*)(HANDLE, PPROCESS_MEMORY_COUNTERS, DWORD);
    // The lookup happens once, on the first call. A missing function or a failed query gives 0,
    // which affects just the figure in the closing log line.
    static const Fn fn = reinterpret_cast<Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "K32GetProcessMemoryInfo")));
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!fn || !fn(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.PeakWorkingSetSize;
}

// Totals for the closing log line. Folders counts the folder items of the archive, including ones
// that already existed on disk, but not parents created on the way to a file.
struct Stats {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::uint64_t bytes = 0;
};

// Writes the items of one archive below one folder.
class FolderWriter {
public:
    FolderWriter(std::wstring root, std::string archive_label)
        : root_(std::move(root)), archive_label_(std::move(archive_label)) {}

    int folder(archive_entry* entry, const std::wstring& relative, const std::string& name) {
        // This form, used throughout the writer, relies on kExtractOk being zero: a nonzero code
        // is a failure and is passed up unchanged.
        if (const int r = ensure_folder(relative, name)) return r;
        // An empty relative path is the destination itself, whose times and attributes stay
        // untouched. The times are copied out now because libarchive reuses the entry for the next
        // header.
        if (!relative.empty()) pending_folders_.push_back({relative, times_of(entry), is_read_only(entry)});
        ++stats_.folders;
        return kExtractOk;
    }

    int file(archive* reader, archive_entry* entry, const std::wstring& relative, const std::string& name) {
        // For a\b\c.txt the parent is a\b; for c.txt it is empty, meaning the root.
        const std::size_t slash = relative.rfind(L'\\');
        const std::wstring parent = slash == std::wstring::npos ? std::wstring() : relative.substr(0, slash);
        if (const int r = ensure_folder(parent, name)) return r;

        // Each early return below destroys this object and so removes the unfinished file.
        TempFile temp;
        if (!temp.create(full_path(parent))) {
            const DWORD error = GetLastError();
            ZLOG_CRITICAL("cannot create a file in %s for item %s (error %u)", wide_to_utf8(full_path(parent)), name,
                          static_cast<unsigned>(error));
            return kExtractWriteFailed;
        }
        std::int64_t position = 0;
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            const int r = archive_read_data_block(reader, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) {  // ARCHIVE_WARN here is a CRC mismatch: the content is wrong
                ZLOG_CRITICAL("cannot read %s at item %s: %s", archive_label_, name, reader_message(reader));
                return kExtractUnreadable;
            }
            // Blocks carry their own offsets, and a jump marks a gap. With position at 4096 and a
            // block at 8192, the pointer moves on and the 4096 bytes between read as zeros.
            if (offset != position) {
                LARGE_INTEGER to;
                to.QuadPart = offset;
                if (!SetFilePointerEx(temp.handle(), to, nullptr, FILE_BEGIN)) return write_error(name);
                position = offset;
            }
            if (!write_all(temp.handle(), block, size)) return write_error(name);
            position += static_cast<std::int64_t>(size);
            stats_.bytes += size;
        }
        // A gap at the end has no block after it to move the pointer, so the file is extended to
        // the size the entry states.
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > position) {  // a sparse tail
            LARGE_INTEGER to;
            to.QuadPart = archive_entry_size(entry);
            if (!SetFilePointerEx(temp.handle(), to, nullptr, FILE_BEGIN) || !SetEndOfFile(temp.handle()))
                return write_error(name);
        }
        // Set after the last write, which would change the modification time again, and while the
        // handle is still open. The move keeps these times.
        if (!set_times(temp.handle(), times_of(entry))) return write_error(name);
        // The temporary file does not share access, so it cannot be moved while this handle is
        // open.
        temp.close();

        const std::wstring target = win32_long_path(full_path(relative));
        if (!replace(temp.path(), target)) {
            // Saved before the attribute query, which may overwrite the last error.
            const DWORD error = GetLastError();
            const DWORD attributes = GetFileAttributesW(target.c_str());
            const char* why = (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                                  ? ": a folder of that name is in the way"
                                  : "";
            ZLOG_CRITICAL("cannot replace %s with item %s (error %u)%s", wide_to_utf8(full_path(relative)), name,
                          static_cast<unsigned>(error), why);
            return kExtractWriteFailed;
        }
        temp.keep();
        // The mark comes after the move because DeleteFileW refuses read-only files, so a marked
        // temporary file could not be cleaned up. If marking fails, the new content is already in
        // place although the item counts as failed.
        if (is_read_only(entry) && !make_read_only(target)) return write_error(name);
        ++stats_.files;
        return kExtractOk;
    }

    // Folder times last: writing files into a folder changes its times.
    int finish() {
        // Folders are handled in archive order. When a folder is listed twice, the later entry's
        // times are applied over the earlier ones.
        for (const PendingFolder& f : pending_folders_) {
            const std::wstring path = win32_long_path(full_path(f.relative));
            if (f.times.any()) {
                // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS. Asking just for
                // attribute access and sharing everything lets the call succeed while other
                // programs have the folder open.
                UniqueHandle h(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
                if (!h.valid() || !set_times(h.get(), f.times)) return write_error(wide_to_utf8(f.relative));
            }
            if (f.read_only && !make_read_only(path)) return write_error(wide_to_utf8(f.relative));
        }
        return kExtractOk;
    }

    const Stats& stats() const { return stats_; }

private:
    struct PendingFolder {
        std::wstring relative;
        ItemTimes times;
        bool read_only;
    };

    // Gives the plain path for log messages; callers pass it through win32_long_path before using
    // it with Windows file functions.
    std::wstring full_path(const std::wstring& relative) const {
        return relative.empty() ? root_ : root_ + L"\\" + relative;
    }

    // Must follow the failing Windows call directly, since it reads GetLastError first and logs
    // afterwards.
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
        // The root was checked before the writer was made, so an empty path needs no work. A
        // folder enters known_folders_ after it was created or passed the checks, which spares
        // later items the same system calls. The set is case-sensitive; another spelling of a
        // known folder just goes through the checks again.
        if (relative.empty() || known_folders_.count(relative)) return kExtractOk;
        const std::size_t slash = relative.rfind(L'\\');
        if (slash != std::wstring::npos) {
            // CreateDirectoryW makes one level at a time, so a\b\c first ensures a, then a\b. The
            // link check thereby covers each level below the root.
            if (const int r = ensure_folder(relative.substr(0, slash), name)) return r;
        }
        const std::wstring path = win32_long_path(full_path(relative));
        if (!CreateDirectoryW(path.c_str(), nullptr)) {
            // An existing folder is the normal case here, not a failure. The error is taken before
            // the attribute query can replace it.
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
            // The attribute is tested and not the kind of link, so other reparse points are
            // refused as well.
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
        // On failure the caller logs GetLastError, so each failing path puts back the error of the
        // move that failed.
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(to.c_str());
        // MoveFileExW does not replace a read-only file. A second attempt makes sense just for
        // that case, and not when the target is missing, is a folder or keeps its attribute.
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) || !SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
            SetLastError(error);
            return false;
        }
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        const DWORD retry_error = GetLastError();
        // The attributes are restored before SetLastError, because this call may itself change the
        // last error.
        SetFileAttributesW(to.c_str(), attributes);
        SetLastError(retry_error);
        return false;
    }

    std::wstring root_;
    std::string archive_label_;
    std::unordered_set<std::wstring> known_folders_;
    std::vector<PendingFolder> pending_folders_;
    Stats stats_;
};

// The root is the resolved path used for writing; destination is the caller's spelling and serves
// the log alone.
int extract_items(archive* reader, const std::wstring& root, const std::string& archive_label,
                  const std::string& destination) {
    const ULONGLONG started = GetTickCount64();
    FolderWriter writer(root, archive_label);
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(reader, &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {  // ARCHIVE_RETRY gives no entry either
            ZLOG_CRITICAL("cannot read %s: %s", archive_label, reader_message(reader));
            return kExtractUnreadable;
        }
        // A null here means the stored name could not be converted, and without a name the item
        // has no place to go.
        const wchar_t* wide_name = archive_entry_pathname_w(entry);
        if (!wide_name) {
            ZLOG_CRITICAL("cannot read %s: an item name cannot be decoded", archive_label);
            return kExtractUnreadable;
        }
        const std::string name = wide_to_utf8(wide_name);
        if (r == ARCHIVE_WARN) ZLOG_WARNING("%s, item %s: %s", archive_label, name, reader_message(reader));

        std::wstring relative;
        std::string reason;
        // The path is checked before the item's type, so even a link, which would be skipped, ends
        // the run when its name is refused.
        if (!item_relative_path(wide_name, &relative, &reason)) {
            ZLOG_CRITICAL("payload item refused, %s: %s", name, reason);
            return kExtractRefused;
        }
        int result = kExtractOk;
        const auto type = archive_entry_filetype(entry);
        // The hard link test cannot be left to the type, as such an entry may be typed as a
        // regular file. A skipped link leaves the result at kExtractOk and the run goes on.
        if (archive_entry_hardlink(entry) || type == AE_IFLNK) {
            ZLOG_WARNING("payload item %s is a link; links are not extracted", name);
        } else if (type == AE_IFDIR) {
            result = writer.folder(entry, relative, name);
        } else if (type == AE_IFREG) {
            if (archive_entry_is_data_encrypted(entry)) {
                ZLOG_CRITICAL("cannot read %s at item %s: the item is encrypted and no password is given",
                              archive_label, name);
                return kExtractUnreadable;
            }
            // An empty path is fine for a folder item, where it means the destination, but a file
            // needs a name of its own.
            if (relative.empty()) {
                ZLOG_CRITICAL("payload item refused, %s: a file cannot take the destination folder's place", name);
                return kExtractRefused;
            }
            result = writer.file(reader, entry, relative, name);
        } else {
            ZLOG_WARNING("payload item %s is neither a file nor a folder; not extracted", name);
        }
        // Leaving here skips finish, so folders written so far keep the times and attributes they
        // have now.
        if (result != kExtractOk) return result;
    }
    if (const int r = writer.finish()) return r;

    const Stats& s = writer.stats();
    ZLOG_INFO("extracted %s to %s: %Lu files, %Lu folders, %Lu bytes in %Lu ms, peak working set %Lu KiB",
              archive_label, destination, s.files, s.folders, s.bytes,
              static_cast<std::uint64_t>(GetTickCount64() - started), peak_working_set() / 1024);
    return kExtractOk;
}

ArchivePtr new_7z_reader() {
    ArchivePtr reader(archive_read_new());
    // The 7z format is the only one registered, so other archive types are not recognised. The
    // pointer is null when libarchive cannot allocate a reader, which both callers check.
    if (reader) archive_read_support_format_7zip(reader.get());
    return reader;
}

// The destination as an absolute path, which must be an existing folder.
bool resolve_destination(const std::string& destination, std::wstring* root) {
    *root = absolute_folder_path(utf8_to_wide(destination));
    // An empty root means the path could not be made absolute. It is treated like a missing
    // folder, without asking Windows about an empty name.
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
    // Supplies libarchive's callbacks with their state. The reader gets pointers into the buffer,
    // so this object must stay alive and in place for as long as the reader does.
    UniqueHandle handle;
    std::vector<char> buffer = std::vector<char>(256 * 1024);

    static la_ssize_t read(archive* a, void* self, const void** out) {
        auto* source = static_cast<FileSource*>(self);
        DWORD got = 0;
        // At the end of the file ReadFile succeeds with 0 bytes, and a return of 0 is how
        // libarchive learns of the end. Failures are -1 with an error text.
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
        // The callback has to return the new absolute position, which Windows delivers in now.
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
        // A move by zero just reports the current position. Returning 0 says that nothing was
        // skipped, and libarchive then reads through the bytes instead.
        if (!SetFilePointerEx(source->handle.get(), zero, &before, FILE_CURRENT)) return 0;
        const la_int64_t after = seek(a, self, request, SEEK_CUR);
        // The result is the distance covered, not the position: from 1000 with a request of 500
        // the seek gives 1500 and this returns 500.
        return after < 0 ? 0 : after - before.QuadPart;
    }
};

}  // namespace

int extract_7z_file(const std::string& archive_path, const std::string& destination) {
    std::wstring root;
    // The destination is checked first, so when both paths are bad the result is
    // kExtractWriteFailed.
    if (!resolve_destination(destination, &root)) return kExtractWriteFailed;

    FileSource source;
    const std::wstring path = utf8_to_wide(archive_path);
    // Other programs may read the archive meanwhile, but cannot open it for writing or delete it
    // while it is being unpacked.
    source.handle.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.handle.valid()) {
        const DWORD error = GetLastError();
        ZLOG_CRITICAL("cannot open the archive %s (error %u)", archive_path, static_cast<unsigned>(error));
        return kExtractOpenFailed;
    }
    // Declared after source and therefore destroyed before it, so the callbacks still have their
    // data while the reader is freed.
    ArchivePtr reader = new_7z_reader();
    if (!reader) return kExtractOpenFailed;
    archive_read_set_callback_data(reader.get(), &source);
    archive_read_set_read_callback(reader.get(), &FileSource::read);
    // The 7z format keeps its item list at the end of the archive, so reading forward is not
    // enough. The callbacks must be set before the open call, which starts using them.
    archive_read_set_seek_callback(reader.get(), &FileSource::seek);
    archive_read_set_skip_callback(reader.get(), &FileSource::skip);
    if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
        ZLOG_CRITICAL("cannot read %s: %s", archive_path, reader_message(reader.get()));
        return kExtractUnreadable;
    }
    return extract_items(reader.get(), root, archive_path, destination);
}

// libarchive reads the block in place without copying it, so the caller must keep it valid and
// unchanged until this returns.
int extract_7z_memory(const void* data, std::size_t size, const std::string& destination) {
    // Takes the place of the archive's path in log messages.
    static const std::string kLabel = "the archive in memory";
    std::wstring root;
    if (!resolve_destination(destination, &root)) return kExtractWriteFailed;
    if (!data || size == 0) {
        ZLOG_CRITICAL("cannot read %s: it is empty", kLabel);
        return kExtractOpenFailed;
    }
    ArchivePtr reader = new_7z_reader();
    if (!reader) return kExtractOpenFailed;
    if (archive_read_open_memory(reader.get(), data, size) != ARCHIVE_OK) {
        ZLOG_CRITICAL("cannot read %s: %s", kLabel, reader_message(reader.get()));
        return kExtractUnreadable;
    }
    return extract_items(reader.get(), root, kLabel, destination);
}

}  // namespace zep
