/*
 * Splits a tagged string into styled runs in one pass from left to right. Plain characters gather
 * in `current`, and a recognised tag first pushes that text as a run, then takes effect on what
 * follows. Braces that form no usable tag are copied as text, so no input is refused.
 */
#include "toolkit/text_markup.h"

namespace ui {

MarkupText parse_markup(const std::string& text) {
    MarkupText out;
    TextRun current;
    std::string link_text;
    bool in_link = false;
    int bold = 0, italic = 0, underline = 0;
    auto flush = [&] {
        if (!current.text.empty()) out.runs.push_back(current);
        current.text.clear();
    };
    // Call it after flush(), or text already gathered takes the new style. A new link's target
    // must be pushed first, since the index is the last one.
    auto style = [&] {
        current.bold = bold > 0;
        current.italic = italic > 0;
        current.underline = underline > 0;
        current.link = in_link ? static_cast<int>(out.link_targets.size()) - 1 : -1;
    };
    std::size_t p = 0;
    while (p < text.size()) {
        if (text[p] == '{') {
            const std::size_t close = text.find('}', p + 1);
            if (close != std::string::npos) {
                const std::string tag = text.substr(p + 1, close - p - 1);
                bool known = true;
                if (tag == "a" || (tag.size() > 2 && tag[0] == 'a' && tag[1] == ' ')) {
                    if (in_link) known = false;  // no nested links
                    else {
                        flush();
                        in_link = true;
                        link_text.clear();
                        std::string target = tag.size() > 2 ? tag.substr(2) : std::string();
                        while (!target.empty() && target[0] == ' ') target.erase(0, 1);
                        out.link_targets.push_back(target);
                        style();
                    }
                } else if (tag == "/a") {
                    if (!in_link) known = false;
                    else {
                        flush();
                        if (out.link_targets.back().empty()) out.link_targets.back() = link_text;
                        in_link = false;
                        style();
                    }
                } else if (tag == "n") {
                    flush();
                    // A fresh run, so the break carries no style or link, while `current` keeps
                    // its own for the text after it.
                    TextRun br;
                    br.line_break = true;
                    out.runs.push_back(br);
                } else if (tag == "b" || tag == "/b" || tag == "i" || tag == "/i" || tag == "u" || tag == "/u") {
                    flush();
                    int& counter = tag.back() == 'b' ? bold : tag.back() == 'i' ? italic : underline;
                    if (tag[0] == '/') {
                        // Counting lets tags nest: in {b}{b}x{/b}y{/b} the y is still bold. A
                        // surplus closing tag is dropped without going below 0.
                        if (counter > 0) --counter;
                    } else {
                        ++counter;
                    }
                    style();
                } else {
                    known = false;
                }
                if (known) {
                    p = close + 1;
                    continue;
                }
            }
        }
        // Only the brace itself becomes text, so a tag inside is still found: "{x{b}" gives "{x"
        // and then turns bold on.
        current.text += text[p];
        if (in_link) link_text += text[p];
        ++p;
    }
    flush();
    if (in_link && out.link_targets.back().empty()) out.link_targets.back() = link_text;
    return out;
}

}  // namespace ui
