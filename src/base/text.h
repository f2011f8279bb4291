#pragma once
// UTF-8 inside the program, UTF-16 only at a Win32 call.
#include <string>

namespace zep {

std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);
std::string wide_to_utf8(const wchar_t* text);

}  // namespace zep
