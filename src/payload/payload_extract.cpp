// The extraction pipeline: the archive goes to the built-in reader when it
// takes it, to the general reader otherwise; either decodes on the calling
// thread (the built-in one with its pool of decoding threads) while the
// writer creates and writes the files on a thread of its own.
#include "payload/payload_extract.h"

#include "base/text.h"
#include "base/win_handle.h"
#include "base/zlog.h"
#include "payload/archive_fallback.h"
#include "payload/bounded_queue.h"
#include "payload/payload_paths.h"
#include "payload/payload_writer.h"
#include "payload/sevenzip_items.h"
#include "payload/sevenzip_reader.h"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zep {

namespace {

std::atomic<std::uint64_t> g_bytes_written{0};
std::atomic<std::uint64_t> g_bytes_total{0};

void start_extract_progress(std::uint64_t total) {
    g_bytes_written = 0;
    g_bytes_total = total;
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

// Decoding and writing overlap: `decode` runs on the calling thread while a
// second thread creates and writes the files, a few pieces behind.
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
        if (!mapping_) return;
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

// The archive with the built-in reader when it is of the kind that reader
// takes; false (nothing written) when the general reader must read it, with
// the items as the headers record them in `recorded` when they can be read.
bool extract_built_in(const void* data, std::size_t size, const std::wstring& root, const std::string& label,
                      const std::string& destination, int* result, std::vector<sevenzip::Entry>* recorded) {
    sevenzip::Archive archive;
    std::string why;
    if (!archive.open(data, size, &why)) {
        if (why == sevenzip::kHeaderOutside) {
            // The general reader would take what it finds before the end for the whole archive.
            ZLOG_CRITICAL("cannot read %s: %s (it is cut short)", label, why);
            *result = kExtractUnreadable;
            return true;
        }
        ZLOG_DEBUG("%s goes to the general reader: %s", label, why);
        std::string items_why;
        if (sevenzip::read_items(data, size, recorded, &items_why))
            ZLOG_DEBUG("%s: times and attributes of its %z items as its headers record them", label,
                       recorded->size());
        else
            ZLOG_DEBUG("%s: times and attributes as libarchive gives them: %s", label, items_why);
        return false;
    }
    ZLOG_DEBUG("%s: %z items, %z folders, decoded by the built-in reader", label, archive.entries().size(),
               archive.folders().size());
    std::uint64_t total = 0;
    for (const auto& entry : archive.entries()) total += entry.size;
    start_extract_progress(total);
    *result = extract_items([&](Sender& sender) { return send_sevenzip_items(archive, label, sender); }, root, label,
                            destination);
    return true;
}

int extract_general(ArchiveFallback& fallback, const std::wstring& root, const std::string& label,
                    const std::string& destination) {
    start_extract_progress(0);
    return extract_items([&](Sender& sender) { return fallback.send_items(sender); }, root, label, destination);
}

}  // namespace

std::uint64_t extract_bytes_written() { return g_bytes_written.load(); }
std::uint64_t extract_bytes_total() { return g_bytes_total.load(); }
void add_extract_bytes_written(std::uint64_t bytes) { g_bytes_written += bytes; }

int extract_7z_file(const std::string& archive_path, const std::string& destination) {
    std::wstring root;
    if (!resolve_destination(destination, &root)) return kExtractWriteFailed;

    const std::wstring path = utf8_to_wide(archive_path);
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        ZLOG_CRITICAL("cannot open the archive %s (error %u)", archive_path, static_cast<unsigned>(error));
        return kExtractOpenFailed;
    }
    std::vector<sevenzip::Entry> recorded;
    {
        // The archive is read in place, as the installer's own payload is.
        const FileView view(file.get());
        int result = kExtractOk;
        if (view.data() &&
            extract_built_in(view.data(), view.size(), root, archive_path, destination, &result, &recorded))
            return result;
    }
    ArchiveFallback fallback(archive_path);
    fallback.use_recorded_items(std::move(recorded));
    if (const int r = fallback.open_file(file.get())) return r;
    return extract_general(fallback, root, archive_path, destination);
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
    std::vector<sevenzip::Entry> recorded;
    if (extract_built_in(data, size, root, kLabel, destination, &result, &recorded)) return result;
    ArchiveFallback fallback(kLabel);
    fallback.use_recorded_items(std::move(recorded));
    if (const int r = fallback.open_memory(data, size)) return r;
    return extract_general(fallback, root, kLabel, destination);
}

}  // namespace zep
