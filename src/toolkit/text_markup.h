#pragma once
// The formatting tags of texts shown with "showhtml". Portable: std only.
//
//   {a}text{/a}          a link whose target is its text
//   {a target}text{/a}   a link to `target`
//   {b}..{/b} {i}..{/i} {u}..{/u}   bold, italic, underlined
//   {n}                  a line break
// Links are numbered from 0 in text order. Anything else in braces is text.
#include <string>
#include <vector>

namespace ui {

struct TextRun {
    std::string text;       // UTF-8; empty for a line break
    bool line_break = false;
    int link = -1;          // link index, -1 outside links
    bool bold = false, italic = false, underline = false;
};

struct MarkupText {
    std::vector<TextRun> runs;
    std::vector<std::string> link_targets;  // by link index
};

MarkupText parse_markup(const std::string& text);

}  // namespace ui
