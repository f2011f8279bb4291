/*
 * Turns the text of skin attributes into numbers, rectangles, colours, name and value lists and
 * image descriptions. The integer forms share one scanner that moves a position through the text,
 * and the image parser builds on the list, rectangle, colour and integer parsers. The parsers with
 * an output collect their result in a local and copy it out only after the whole text has been
 * accepted, so a rejected text leaves the caller's value as it was. No state is kept between
 * calls.
 */
#include "toolkit/layout_values.h"

#include <cstdlib>

namespace ui {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads one integer at `p`; blanks around it are skipped.
bool read_int(const std::string& s, std::size_t& p, int& out) {
    while (p < s.size() && blank(s[p])) ++p;
    bool negative = false;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) negative = s[p++] == '-';
    const std::size_t digits = p;
    long long v = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        v = v * 10 + (s[p] - '0');
        // Tested after each digit, so v never exceeds ten digits and cannot overflow: 999999999
        // passes, 1000000000 fails at its tenth digit.
        if (v >= 1000000000LL) return false;
        ++p;
    }
    // A lone sign, or nothing between two commas, is not a number.
    if (p == digits) return false;
    while (p < s.size() && blank(s[p])) ++p;
    out = static_cast<int>(negative ? -v : v);
    return true;
}

// Reads exactly `count` integers split by commas. A failure can leave the first entries of `out`
// overwritten, so callers pass a scratch array. With count 2, "3, 4" succeeds, while "3,4,5" stops
// at the second comma and fails the final end-of-text test.
bool read_ints(const std::string& s, int* out, int count) {
    std::size_t p = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (p >= s.size() || s[p] != ',') return false;
            ++p;
        }
        if (!read_int(s, p, out[i])) return false;
    }
    return p == s.size();
}

}  // namespace

bool parse_int(const std::string& text, int& out) {
    int v;
    if (!read_ints(text, &v, 1)) return false;
    out = v;
    return true;
}

bool parse_size(const std::string& text, Size& out) {
    int v[2];
    if (!read_ints(text, v, 2)) return false;
    out = {v[0], v[1]};
    return true;
}

bool parse_rect(const std::string& text, Rect& out) {
    int v[4];
    if (!read_ints(text, v, 4)) return false;
    out = {v[0], v[1], v[2], v[3]};
    return true;
}

// Digits are shifted in from the right, so a short text leaves the high bytes 0: "#FF0000" gives
// 0x00FF0000 with alpha 0, "#FFFF0000" gives opaque red.
bool parse_color(const std::string& text, Color& out) {
    std::size_t p = 0;
    while (p < text.size() && blank(text[p])) ++p;
    if (p < text.size() && text[p] == '#') ++p;
    const std::size_t digits = p;
    std::uint32_t v = 0;
    for (; p < text.size(); ++p) {
        const char c = text[p];
        std::uint32_t d;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else break;
        // A ninth digit is refused; shifting it in would push the first one out of the 32 bits.
        if (p - digits >= 8) return false;
        v = (v << 4) | d;
    }
    if (p == digits) return false;
    while (p < text.size() && blank(text[p])) ++p;
    if (p != text.size()) return false;
    out = v;
    return true;
}

bool parse_bool(const std::string& text) { return text == "true"; }

// A value runs to the next quote of the kind that opened it, so it can hold the other kind; there
// are no escapes. Blank text succeeds with an empty list, and repeated names are all kept in their
// order.
bool parse_attribute_list(const std::string& text, std::vector<std::pair<std::string, std::string>>& out,
                          std::string& error) {
    std::vector<std::pair<std::string, std::string>> items;
    std::size_t p = 0;
    for (;;) {
        while (p < text.size() && blank(text[p])) ++p;
        if (p >= text.size()) break;
        const std::size_t name_start = p;
        while (p < text.size() && !blank(text[p]) && text[p] != '=') ++p;
        const std::string name = text.substr(name_start, p - name_start);
        while (p < text.size() && blank(text[p])) ++p;
        if (name.empty() || p >= text.size() || text[p] != '=') {
            error = "'=' expected after \"" + name + "\"";
            return false;
        }
        ++p;
        while (p < text.size() && blank(text[p])) ++p;
        if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) {
            error = "quoted value expected for \"" + name + "\"";
            return false;
        }
        const char quote = text[p++];
        const std::size_t end = text.find(quote, p);
        if (end == std::string::npos) {
            error = "unterminated value of \"" + name + "\"";
            return false;
        }
        items.emplace_back(name, text.substr(p, end - p));
        p = end + 1;
    }
    out = std::move(items);
    return true;
}

bool parse_image(const std::string& text, ImageDesc& out, std::string& error, std::vector<std::string>* warnings) {
    ImageDesc d;
    d.text = text;
    // The plain form: no key='value' item anywhere.
    std::size_t first = 0;
    while (first < text.size() && blank(text[first])) ++first;
    const std::size_t eq = text.find('=');
    // An '=' alone is not enough: a path such as a=b.png, with no quote after the '=', is still a
    // plain file name.
    const bool itemized = eq != std::string::npos && text.find_first_of("'\"", eq) != std::string::npos;
    if (!itemized) {
        std::size_t last = text.size();
        while (last > first && blank(text[last - 1])) --last;
        d.file = text.substr(first, last - first);
        if (d.file.empty()) d.text.clear();
        out = d;
        return true;
    }
    std::vector<std::pair<std::string, std::string>> items;
    if (!parse_attribute_list(text, items, error)) return false;
    // Items are applied in order, so the last of a repeated key wins. Painter::draw_progress
    // relies on this when it appends its own dest and source.
    for (const auto& item : items) {
        const std::string& k = item.first;
        const std::string& v = item.second;
        bool ok = true;
        if (k == "file") d.file = v;
        else if (k == "res") d.res = v;
        else if (k == "restype") d.restype = v;
        else if (k == "dest") ok = d.has_dest = parse_rect(v, d.dest);
        else if (k == "source") ok = d.has_source = parse_rect(v, d.source);
        else if (k == "corner") ok = parse_rect(v, d.corner);
        else if (k == "mask") ok = d.has_mask = parse_color(v, d.mask);
        else if (k == "fade") {
            ok = parse_int(v, d.fade) && d.fade >= 0 && d.fade <= 255;
        } else if (k == "hole") d.hole = parse_bool(v);
        else if (k == "xtiled") d.xtiled = parse_bool(v);
        else if (k == "ytiled") d.ytiled = parse_bool(v);
        else if (warnings) warnings->push_back("unknown image key \"" + k + "\"");
        if (!ok) {
            error = "bad value \"" + v + "\" of image key \"" + k + "\"";
            return false;
        }
    }
    // Keeps the rule that an empty text means no image, for example for "fade='100'" with neither
    // file nor res.
    if (d.empty()) d.text.clear();
    out = d;
    return true;
}

}  // namespace ui
