#pragma once
// UTF-8 <-> UTF-16 for resource names, without the C library's locale.
#include <string>

namespace zep::pack {

// Invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(const std::string& text);
std::string utf16_to_utf8(const std::u16string& text);

// Upper case for the ASCII letters only; Windows stores string resource names
// upper case and upper-cases the name it is asked for.
std::u16string ascii_upper(std::u16string text);

}  // namespace zep::pack
