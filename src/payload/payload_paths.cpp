/*
 * Turns the path recorded for an archive item into a relative path below the destination, and
 * prepares absolute paths for Win32 calls. item_relative_path splits the name at either slash,
 * resolves . and .. on a list of components without asking the system, and refuses what Windows
 * would reject or read as something else. absolute_folder_path makes a folder path absolute, and
 * win32_long_path lets an absolute path exceed the usual length limit.
 */
#include "payload/payload_paths.h"

// item_relative_path is plain C++ and is compiled into the packer too, which
// refuses at pack time what the installer would refuse; the two path
// functions below it are Win32 only.
#ifdef _WIN32
#include <windows.h>
#endif

#include <vector>

namespace zep {

namespace {

bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

wchar_t ascii_upper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// upper must already be in capitals, as only text is folded. The final test rejects longer text,
// such as CONX against CON.
bool equals_upper(const std::wstring& text, const wchar_t* upper) {
    std::size_t i = 0;
    for (; upper[i]; ++i)
        if (i >= text.size() || ascii_upper(text[i]) != upper[i]) return false;
    return i == text.size();
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (also with the superscript digits
// Windows accepts), CONIN$, CONOUT$: the part before the first dot decides,
// trailing spaces ignored.
bool is_device_name(const std::wstring& component) {
    // nul.tar.gz gives nul, and "con .txt" gives con once its space is dropped; both are devices.
    std::wstring base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (equals_upper(base, device)) return true;
    if (base.size() == 4 && (equals_upper(base.substr(0, 3), L"COM") || equals_upper(base.substr(0, 3), L"LPT"))) {
        const wchar_t digit = base[3];
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
    }
    return false;
}

bool has_forbidden_character(const std::wstring& component) {
    for (wchar_t c : component) {
        if (c < 0x20) return true;
        switch (c) {
        case L'<': case L'>': case L'"': case L'|': case L'?': case L'*':
            return true;
        default:
            break;
        }
    }
    return false;
}

}  // namespace

bool item_relative_path(const std::wstring& name, std::wstring* relative, std::string* reason) {
    const auto refuse = [reason](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    if (name.empty()) return refuse("the name is empty");
    if (is_separator(name[0])) return refuse("the path is absolute");
    if (name.find(L':') != std::wstring::npos) return refuse("the name has a drive or stream colon");

    std::vector<std::wstring> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::wstring component = name.substr(start, end - start);
        start = end + 1;
        // Doubled and trailing separators give empty components, so a/./b//c/ becomes a\b\c.
        if (component.empty() || component == L".") continue;
        if (component == L"..") {
            // a/../b becomes b, but a/../../b finds the list empty at its second .. and is
            // refused.
            if (parts.empty()) return refuse("the path leaves the destination folder");
            parts.pop_back();
            continue;
        }
        // Windows strips these endings, so the file would get another name than the one checked.
        // This must follow the tests for . and .., which also end with a dot.
        if (component.back() == L'.' || component.back() == L' ')
            return refuse("a path component ends with a dot or a space");
        if (has_forbidden_character(component)) return refuse("the name has characters Windows does not allow");
        if (is_device_name(component)) return refuse("a path component names a device");
        parts.push_back(component);
    }

    std::wstring out;
    for (const std::wstring& part : parts) {
        if (!out.empty()) out += L'\\';
        out += part;
    }
    // A name such as a/.. succeeds with an empty path.
    if (relative) *relative = out;
    return true;
}

#ifdef _WIN32
std::wstring win32_long_path(const std::wstring& absolute) {
    if (absolute.size() < MAX_PATH) return absolute;
    if (absolute.compare(0, 4, L"\\\\?\\") == 0) return absolute;
    if (absolute.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

std::wstring absolute_folder_path(const std::wstring& path) {
    if (path.empty()) return std::wstring();
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::wstring();
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    // needed counts the terminator and a successful written does not, so written >= needed means
    // the buffer was too small.
    if (written == 0 || written >= needed) return std::wstring();
    full.resize(written);
    // Keep "C:\" and "\\server\share\" style roots whole, drop other trailing separators.
    while (full.size() > 3 && is_separator(full.back())) full.pop_back();
    return full;
}
#endif  // _WIN32

}  // namespace zep
