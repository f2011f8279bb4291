/*
 * Parses a document held in memory into a tree of XmlElement by recursive descent. parse_xml turns
 * UTF-16 into UTF-8 first, then one Parser walks the bytes with a single position, `p_`, that its
 * methods share and move forward. A method that cannot go on records the error through fail() and
 * returns false, which each caller passes up until document() adds the line number. The tree is
 * handed over only on success; a failure empties it.
 */
#include "toolkit/xml_reader.h"

#include <cstring>

namespace ui {

// Returns a pointer into `attributes`, so it is good only until that vector changes. A present but
// empty attribute gives a pointer to an empty string, not nullptr.
const std::string* XmlElement::attribute(const std::string& attr_name) const {
    for (const auto& a : attributes)
        if (a.first == attr_name) return &a.second;
    return nullptr;
}

void append_utf8(std::string& out, unsigned long cp) {
    // Surrogates and values past the Unicode range have no UTF-8 form; replacing them here lets
    // callers pass such values without checking.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// UTF-16 (with BOM) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(const std::string& text, bool big_endian) {
    std::string out;
    out.reserve(text.size());
    // An odd last byte is no full unit and is dropped.
    const std::size_t units = text.size() / 2;
    auto unit = [&](std::size_t i) {
        const unsigned char a = static_cast<unsigned char>(text[2 * i]), b = static_cast<unsigned char>(text[2 * i + 1]);
        return big_endian ? static_cast<unsigned>((a << 8) | b) : static_cast<unsigned>((b << 8) | a);
    };
    for (std::size_t i = 1; i < units; ++i) {  // unit 0 is the BOM
        unsigned long cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The second half is consumed here, so the loop must skip it.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        }
        append_utf8(out, cp);
    }
    return out;
}

class Parser {
public:
    Parser(const std::string& text, const XmlLimits& limits) : s_(text), limits_(limits) {}

    bool document(XmlElement& root, std::string& error) {
        // compare() clamps the length to the text, so input shorter than three bytes is fine here.
        // Converted UTF-16 has already lost its mark.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) p_ = 3;
        if (!misc()) return report(error);
        if (p_ >= s_.size() || s_[p_] != '<') {
            fail("no root element");
            return report(error);
        }
        if (!element(root, 1)) return report(error);
        if (!misc()) return report(error);
        if (p_ < s_.size()) {
            fail("content after the root element");
            return report(error);
        }
        return true;
    }

private:
    bool report(std::string& error) {
        error = "line " + std::to_string(line_at(fail_pos_)) + ": " + error_;
        return false;
    }
    // Keeps only the first error and its position. It returns false so that a caller can fail and
    // leave in one statement.
    bool fail(const std::string& text) {
        if (error_.empty()) {
            error_ = text;
            fail_pos_ = p_;
        }
        return false;
    }
    int line_at(std::size_t pos) {
        // Lines are counted incrementally: positions only grow.
        if (pos > s_.size()) pos = s_.size();
        // A position behind the last one restarts the count from the top, so the result does not
        // depend on the order of calls.
        if (pos < line_pos_) {
            line_pos_ = 0;
            line_ = 1;
        }
        for (; line_pos_ < pos; ++line_pos_)
            if (s_[line_pos_] == '\n') ++line_;
        return line_;
    }

    // compare() throws when `p_` is past the end, so `p_` must stay at or below the size; at the
    // end itself this is just false.
    bool at(const char* lit) const { return s_.compare(p_, std::strlen(lit), lit) == 0; }
    static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    void skip_space() {
        while (p_ < s_.size() && space(s_[p_])) ++p_;
    }
    static bool name_start(char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are taken as they are, so names in UTF-8 pass without being decoded.
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || u >= 0x80;
    }
    static bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

    bool name(std::string& out) {
        if (p_ >= s_.size() || !name_start(s_[p_])) return fail("name expected");
        const std::size_t start = p_;
        while (p_ < s_.size() && name_char(s_[p_])) ++p_;
        out.assign(s_, start, p_ - start);
        return true;
    }

    // Skips up to and past `terminator`.
    bool skip_past(const char* terminator, const char* what) {
        const std::size_t end = s_.find(terminator, p_);
        // `p_` has not moved, so the error names the line where the construct began, not the end
        // of the document.
        if (end == std::string::npos) return fail(std::string("unterminated ") + what);
        p_ = end + std::strlen(terminator);
        return true;
    }

    // Comments, processing instructions and blanks between elements.
    bool misc() {
        for (;;) {
            skip_space();
            if (at("<!--")) {
                p_ += 4;
                if (!skip_past("-->", "comment")) return false;
            } else if (at("<?")) {
                // An XML declaration takes this path too, so the encoding it names plays no part.
                p_ += 2;
                if (!skip_past("?>", "processing instruction")) return false;
            } else if (at("<!DOCTYPE") || at("<!doctype")) {
                return fail("document type declarations are not accepted");
            } else {
                return true;
            }
        }
    }

    // Appends the decoded character to `out` and moves past the semicolon. On failure `p_` stays
    // on the ampersand, which is the position reported.
    bool reference(std::string& out) {
        // s_[p_] == '&'
        const std::size_t semi = s_.find(';', p_);
        // The distance limit keeps a stray ampersand from pairing with a semicolon far away. The
        // longest useful hex form, &#x10FFFF;, has a distance of 9.
        if (semi == std::string::npos || semi - p_ > 12) return fail("bad entity reference");
        const std::string ref = s_.substr(p_ + 1, semi - p_ - 1);
        if (ref == "lt") out += '<';
        else if (ref == "gt") out += '>';
        else if (ref == "amp") out += '&';
        else if (ref == "quot") out += '"';
        else if (ref == "apos") out += '\'';
        else if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x';
            const std::size_t first = hex ? 2 : 1;
            // Catches "&#x;", which has a prefix but no digits.
            if (first >= ref.size()) return fail("bad character reference");
            unsigned long cp = 0;
            for (std::size_t i = first; i < ref.size(); ++i) {
                const char c = ref[i];
                int d;
                if (c >= '0' && c <= '9') d = c - '0';
                else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
                else return fail("bad character reference");
                cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
                // Checked after each digit, so `cp` cannot overflow however many digits follow.
                // Surrogates pass this test and become U+FFFD in append_utf8.
                if (cp > 0x10FFFF) return fail("character reference out of range");
            }
            if (cp == 0) return fail("character reference to NUL");
            append_utf8(out, cp);
        } else {
            return fail("unknown entity &" + ref + ";");
        }
        p_ = semi + 1;
        return true;
    }

    // Appends to `out`, so the caller passes an empty string. The value ends at the same kind of
    // quote that opened it; the other kind is ordinary text.
    bool attribute_value(std::string& out) {
        if (p_ >= s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return fail("quoted attribute value expected");
        const char quote = s_[p_++];
        for (;;) {
            if (p_ >= s_.size()) return fail("unterminated attribute value");
            const char c = s_[p_];
            if (c == quote) {
                ++p_;
                return true;
            }
            if (c == '<') return fail("'<' in attribute value");
            if (c == '&') {
                if (!reference(out)) return false;
                continue;
            }
            // Only literal whitespace becomes a blank, one for each character, so CR LF gives two.
            // A newline written as &#10; goes through reference() and is kept.
            out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
            ++p_;
        }
    }

    // Expects `p_` on the opening '<' and a fresh `el`; on success `p_` is just past the element's
    // end. The root has depth 1, and each level of nesting is one recursive call, so the depth
    // limit also bounds the stack.
    bool element(XmlElement& el, int depth) {
        if (depth > limits_.max_depth) return fail("elements nested deeper than " + std::to_string(limits_.max_depth));
        // Counts over the whole document, not per parent.
        if (++elements_ > limits_.max_elements)
            return fail("more than " + std::to_string(limits_.max_elements) + " elements");
        el.line = line_at(p_);
        ++p_;  // '<'
        if (!name(el.name)) return false;
        for (;;) {
            // Remembers whether whitespace was skipped: <a b="1"c="2"> is refused because nothing
            // separates the two attributes. The end of the tag is tested first, as it needs no
            // blank before it.
            const std::size_t before = p_;
            skip_space();
            if (p_ >= s_.size()) return fail("unterminated start tag <" + el.name + ">");
            if (at("/>")) {
                p_ += 2;
                return true;
            }
            if (s_[p_] == '>') {
                ++p_;
                break;
            }
            if (p_ == before) return fail("blank expected in tag <" + el.name + ">");
            std::string attr_name, value;
            if (!name(attr_name)) return false;
            skip_space();
            if (p_ >= s_.size() || s_[p_] != '=') return fail("'=' expected after attribute " + attr_name);
            ++p_;
            skip_space();
            if (!attribute_value(value)) return false;
            // Must come before the move below, which takes the name out of `attr_name`. Names are
            // compared exactly, so "A" and "a" are two attributes.
            if (el.attribute(attr_name)) return fail("attribute " + attr_name + " given twice");
            el.attributes.emplace_back(std::move(attr_name), std::move(value));
        }
        // Content.
        for (;;) {
            // Jumping to the next '<' is what skips character data; an ampersand in it is never
            // decoded or checked.
            const std::size_t lt = s_.find('<', p_);
            if (lt == std::string::npos) return fail("element <" + el.name + "> is not closed");
            p_ = lt;
            if (at("</")) {
                p_ += 2;
                std::string end_name;
                if (!name(end_name)) return false;
                if (end_name != el.name) return fail("</" + end_name + "> closes <" + el.name + ">");
                skip_space();
                if (p_ >= s_.size() || s_[p_] != '>') return fail("'>' expected");
                ++p_;
                return true;
            }
            if (at("<!--")) {
                p_ += 4;
                if (!skip_past("-->", "comment")) return false;
            } else if (at("<![CDATA[")) {
                // Skipped as a whole, so a '<' inside the section does not start an element. This
                // test and the comment test must precede the plain "<!" one, which would match
                // both.
                p_ += 9;
                if (!skip_past("]]>", "CDATA section")) return false;
            } else if (at("<?")) {
                p_ += 2;
                if (!skip_past("?>", "processing instruction")) return false;
            } else if (at("<!")) {
                return fail("markup declaration inside an element");
            } else {
                // The child is built in place. The reference stays valid during the call, because
                // the recursion adds to the child's own vectors and not to this one.
                el.children.emplace_back();
                if (!element(el.children.back(), depth + 1)) return false;
            }
        }
    }

    // Held by reference, so the text must outlive the parser.
    const std::string& s_;
    XmlLimits limits_;
    std::size_t p_ = 0;
    std::size_t elements_ = 0;
    std::string error_;
    std::size_t fail_pos_ = 0;
    // `line_` is 1 plus the newlines before `line_pos_`; both move together, so numbering all
    // elements costs one pass over the text.
    std::size_t line_pos_ = 0;
    int line_ = 1;
};

}  // namespace

bool parse_xml(const std::string& text, XmlElement& root, std::string& error, const XmlLimits& limits) {
    root = XmlElement();
    std::string converted;
    const std::string* input = &text;
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
        converted = utf16_to_utf8(text, false);
        input = &converted;
    } else if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE &&
               static_cast<unsigned char>(text[1]) == 0xFF) {
        converted = utf16_to_utf8(text, true);
        input = &converted;
    }
    // Tested after the conversion, since UTF-16 holds a zero byte in each ASCII character. UTF-16
    // markup without a byte order mark is therefore refused here.
    if (input->find('\0') != std::string::npos) {
        error = "line 1: NUL byte in the document";
        return false;
    }
    Parser parser(*input, limits);
    if (!parser.document(root, error)) {
        root = XmlElement();
        return false;
    }
    return true;
}

}  // namespace ui
