#pragma once
// A small, strict XML reader for skin layouts. Portable: std only.
//
// Reads elements and attributes (entities and character references decoded,
// attribute whitespace normalised); comments, processing instructions, CDATA
// and character data are skipped. A document type declaration is refused, so
// no entity can expand. UTF-8 (with or without BOM) and UTF-16 with a BOM are
// accepted. Nesting depth and element count are bounded.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ui {

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // in document order
    std::vector<XmlElement> children;
    int line = 0;

    // The value of an attribute, or nullptr.
    const std::string* attribute(const std::string& attr_name) const;
};

struct XmlLimits {
    int max_depth = 128;
    std::size_t max_elements = 100000;
};

// Parses `text`. false with `error` ("line N: ...") when the document is not
// well-formed or exceeds the limits; `root` is then empty.
bool parse_xml(const std::string& text, XmlElement& root, std::string& error, const XmlLimits& limits = XmlLimits());

// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void append_utf8(std::string& out, unsigned long code_point);

}  // namespace ui
