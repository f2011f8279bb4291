#pragma once
// The value formats of skin layout attributes. Portable: std only.
// Every parser returns false for a bad value and leaves its output alone.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ui {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const Rect& o) const { return !(*this == o); }
};

struct Size {
    int cx = 0, cy = 0;
    bool operator==(const Size& o) const { return cx == o.cx && cy == o.cy; }
};

// 0xAARRGGBB. 0 (alpha 0) means "not drawn".
using Color = std::uint32_t;

// An image description: a plain entry path or key='value' items.
struct ImageDesc {
    std::string text;  // as written; empty: no image
    std::string file;  // entry path ("file" or the plain form)
    std::string res, restype;
    Rect dest, source, corner;
    bool has_dest = false, has_source = false;
    Color mask = 0;
    bool has_mask = false;
    int fade = 255;
    bool hole = false, xtiled = false, ytiled = false;

    bool empty() const { return file.empty() && res.empty(); }
};

// Integers: optional blanks, optional sign, decimal digits (|value| < 10^9).
bool parse_int(const std::string& text, int& out);
// "x,y" / "width,height".
bool parse_size(const std::string& text, Size& out);
// "left,top,right,bottom".
bool parse_rect(const std::string& text, Rect& out);
// Leading blanks, optional "#", 1 to 8 hexadecimal digits (AARRGGBB).
bool parse_color(const std::string& text, Color& out);
// "true" is true; every other text is false.
bool parse_bool(const std::string& text);
// An image description. Unknown keys are skipped and reported in `warnings`;
// a bad value of a known key rejects the whole description (`error`).
bool parse_image(const std::string& text, ImageDesc& out, std::string& error, std::vector<std::string>* warnings = nullptr);
// An attribute list written like an element's attributes: name="value" or
// name='value', separated by blanks (the value of "Default" and scroll-bar
// styles).
bool parse_attribute_list(const std::string& text, std::vector<std::pair<std::string, std::string>>& out,
                          std::string& error);

}  // namespace ui
