#include "app/command_line.h"

namespace zep {

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> split_command_line(const wchar_t* command_line, const std::wstring& program_path) {
    std::vector<std::wstring> args;
    const wchar_t* s = command_line;
    if (!s || !*s) {
        args.push_back(program_path);
        return args;
    }

    // The program: up to the closing quote, or up to the first blank (which
    // is consumed with it).
    std::wstring program;
    if (*s == L'"') {
        ++s;
        while (*s && *s != L'"') program += *s++;
        if (*s) ++s;
    } else {
        while (*s && !is_blank(*s)) program += *s++;
        if (*s) ++s;
    }
    args.push_back(program);

    while (is_blank(*s)) ++s;
    if (!*s) return args;

    std::wstring current;
    std::size_t backslashes = 0;
    int quotes = 0;  // 0 outside quotes, 1 inside
    while (*s) {
        if (is_blank(*s) && quotes == 0) {
            args.push_back(current);
            current.clear();
            backslashes = 0;
            while (is_blank(*s)) ++s;
            if (!*s) return args;
        } else if (*s == L'\\') {
            current += *s++;
            ++backslashes;
        } else if (*s == L'"') {
            if (backslashes % 2 == 0) {
                // Half the backslashes; the quote opens or closes.
                current.erase(current.size() - backslashes / 2);
                ++quotes;
            } else {
                // Half the backslashes and a literal quote.
                current.erase(current.size() - backslashes / 2 - 1);
                current += L'"';
            }
            ++s;
            backslashes = 0;
            // Quotes right after: every third of the run is a literal one.
            while (*s == L'"') {
                if (++quotes == 3) {
                    current += L'"';
                    quotes = 0;
                }
                ++s;
            }
            if (quotes == 2) quotes = 0;
        } else {
            current += *s++;
            backslashes = 0;
        }
    }
    args.push_back(current);
    return args;
}

}  // namespace zep
