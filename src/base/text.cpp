/*
 * Converts between UTF-8 and UTF-16 through Poco's UnicodeConverter; the pointer overload turns
 * null into an empty string, so callers need no check for it.
 */
#include "base/text.h"

#include <Poco/UnicodeConverter.h>

namespace zep {

std::wstring utf8_to_wide(const std::string& text) {
    std::wstring out;
    Poco::UnicodeConverter::convert(text, out);
    return out;
}

std::string wide_to_utf8(const std::wstring& text) {
    std::string out;
    Poco::UnicodeConverter::convert(text, out);
    return out;
}

std::string wide_to_utf8(const wchar_t* text) { return text ? wide_to_utf8(std::wstring(text)) : std::string(); }

}  // namespace zep
