/*
 * Locates resources in a module's mapped image and clears their leading bytes in place. The
 * loaders find a resource in the program's own module and pass its address to descramble_head,
 * which keeps a shared table of how far each resource is already clear. Exclusive-or undoes
 * itself, so a second pass over the same bytes would scramble them again; the table prevents that.
 */
#include "base/resource_store.h"

#include "base/scramble.h"
#include "base/zlog.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace zep {

namespace {

std::mutex& cleared_mutex() {
    static std::mutex m;
    return m;
}

// Use only with cleared_mutex() held.
std::map<const std::uint8_t*, std::uint32_t>& cleared_map() {
    static std::map<const std::uint8_t*, std::uint32_t> m;
    return m;
}

bool locate(HMODULE module, LPCSTR name, const char* type, const std::uint8_t** data, std::uint32_t* size) {
    HRSRC info = FindResourceA(module, name, type);
    if (!info) return false;
    const DWORD bytes = SizeofResource(module, info);
    HGLOBAL loaded = LoadResource(module, info);
    if (!loaded) return false;
    const void* pointer = LockResource(loaded);
    if (!pointer) return false;
    *data = static_cast<const std::uint8_t*>(pointer);
    *size = bytes;
    return true;
}

}  // namespace

bool find_named_resource(HMODULE module, const char* name, const char* type, const std::uint8_t** data,
                         std::uint32_t* size) {
    if (!name || !type || !data || !size) return false;
    return locate(module, name, type, data, size);
}

bool find_numbered_resource(HMODULE module, unsigned id, const char* type, const std::uint8_t** data,
                            std::uint32_t* size) {
    // MAKEINTRESOURCEA keeps just 16 bits: 65536 would silently become 0.
    if (!module || id >= 65536 || !type || !data || !size) return false;
    return locate(module, MAKEINTRESOURCEA(id), type, data, size);
}

std::int32_t descramble(std::uint8_t* data, std::int32_t length) { return scramble_bytes(data, length); }

std::uint32_t cleared_length(const std::uint8_t* data) {
    std::lock_guard<std::mutex> lock(cleared_mutex());
    auto it = cleared_map().find(data);
    return it == cleared_map().end() ? 0 : it->second;
}

bool descramble_head(const std::uint8_t* data, std::uint32_t size, std::uint32_t head) {
    if (!data || size == 0) return true;
    // A head of 0 means 5120 here, and the size caps it: a 3000-byte resource gives n = 3000.
    std::uint32_t n = head ? head : kScrambleHeadLength;
    n = std::min(n, size);
    // Held until the bytes are changed and counted, so two threads cannot both flip the same
    // range.
    std::lock_guard<std::mutex> lock(cleared_mutex());
    // A new address starts at 0. With 1000 bytes clear and n = 5120, the loop covers 1000 to 5119,
    // and byte 1024 uses table entry 0.
    std::uint32_t& done = cleared_map()[data];
    if (done >= n) return true;
    auto* begin = const_cast<std::uint8_t*>(data);
    DWORD old_protect = 0;
    if (!VirtualProtect(begin, n, PAGE_READWRITE, &old_protect)) {
        ZLOG_CRITICAL("cannot make resource bytes writable, error %u", static_cast<unsigned>(GetLastError()));
        return false;
    }
    // Only the bytes not yet clear; the table position counts from the
    // resource's first byte.
    for (std::uint32_t i = done; i < n; ++i) begin[i] ^= kScrambleTable[i & (kScrambleTableSize - 1)];
    DWORD ignored = 0;
    // VirtualProtect fails without a place for the old protection, hence the dummy.
    VirtualProtect(begin, n, old_protect, &ignored);
    done = n;
    return true;
}

bool load_resource_head(const char* name, const char* type, std::uint32_t head, const std::uint8_t** data,
                        std::uint32_t* size) {
    if (!find_named_resource(GetModuleHandleW(nullptr), name, type, data, size)) return false;
    // Here 0 means leave the bytes alone, so it must not reach descramble_head, which would take
    // it as 5120.
    if (head != 0) return descramble_head(*data, *size, head);
    return true;
}

bool load_numbered_resource_head(unsigned id, const char* type, std::uint32_t head, const std::uint8_t** data,
                                 std::uint32_t* size) {
    if (!find_numbered_resource(GetModuleHandleW(nullptr), id, type, data, size)) return false;
    if (head != 0) return descramble_head(*data, *size, head);
    return true;
}

}  // namespace zep
