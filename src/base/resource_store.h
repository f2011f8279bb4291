#pragma once
// Resources of the program's own module, descrambled in place.
//
// A located resource is a pointer into the mapped image plus its size; nothing
// is copied and the pointer stays valid for the life of the process.
// Descrambling writes into the process's copy of the image pages, so a
// resource stays clear once it has been descrambled. To serve a resource a
// second time without scrambling it again, the store remembers how many
// leading bytes of each resource (keyed by its address) are already clear and
// only ever descrambles bytes beyond that.
#include <windows.h>

#include <cstdint>

namespace zep {

bool find_named_resource(HMODULE module, const char* name, const char* type, const std::uint8_t** data,
                         std::uint32_t* size);
bool find_numbered_resource(HMODULE module, unsigned id, const char* type, const std::uint8_t** data,
                            std::uint32_t* size);

// Exclusive-or with the scramble table; returns the number of bytes processed.
std::int32_t descramble(std::uint8_t* data, std::int32_t length);

// Makes the first min(head or 5120, size) bytes writable, descrambles those
// not yet clear, restores the protection. False if the protection could not
// be changed.
bool descramble_head(const std::uint8_t* data, std::uint32_t size, std::uint32_t head);

// Own module; head 0 descrambles nothing.
bool load_resource_head(const char* name, const char* type, std::uint32_t head, const std::uint8_t** data,
                        std::uint32_t* size);
bool load_numbered_resource_head(unsigned id, const char* type, std::uint32_t head, const std::uint8_t** data,
                                 std::uint32_t* size);

// How many leading bytes of the resource at `data` are already clear.
std::uint32_t cleared_length(const std::uint8_t* data);

}  // namespace zep
