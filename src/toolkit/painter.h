#pragma once
// Drawing of a skinned window's controls: GDI+ for colours and images (PNG
// and the other formats GDI+ reads, decoded from the skin archive once per
// entry and cached), GDI for text.
#include <windows.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "toolkit/layout.h"

namespace Gdiplus {
class Bitmap;
class Graphics;
}  // namespace Gdiplus

namespace ui {

class Control;
class SkinWindow;

// Starts GDI+ once per process (it stays up until the process ends).
bool ensure_gdiplus();

class Painter {
public:
    explicit Painter(const Layout& layout);
    ~Painter();

    // Right to left: progress bars fill from the right, check marks sit on
    // the right, texts read right to left and a line's pieces run from the right.
    void set_rtl(bool rtl) { rtl_ = rtl; }

    // A text that does not fit its control (logged once per control and text).
    struct CutOff {
        std::string control;  // "<Button> \"name\" at layout/install_ui.xml:12"
        std::string where;    // "install_page_switch page 0, tab_switch page 1"
        std::string text;
        int width, height, room_width, room_height;
    };
    const std::vector<CutOff>& cut_offs() const { return cut_offs_; }

    // Fonts are made for this DPI.
    void set_dpi(int dpi);
    // The font of a control's "font" number (the default font for -1 or an
    // unknown number).
    HFONT font(int index) const;
    int font_height(int index) const;

    // Paints one control (not its children) into `dc`; clipping is the caller's.
    void paint(HDC dc, Control& c);
    // The decoded image of a skin entry, nullptr when it is missing or broken
    // (logged once, naming the control element and attribute).
    Gdiplus::Bitmap* image(const ImageDesc& desc, const Control* c, const char* attribute);

private:
    void draw_image(Gdiplus::Graphics& g, const ImageDesc& desc, const Rect& area, const Control& c,
                    const char* attribute);
    void fill(Gdiplus::Graphics& g, const Rect& r, Color color, Color color2 = 0);
    // Plain or "showhtml" text: aligned, wrapped for Text and multi-line
    // buttons, cut with "..." for "endellipsis"; links are placed here.
    void draw_text(HDC dc, Control& c, const Rect& area, Color color);
    void draw_progress(Gdiplus::Graphics& g, Control& c);
    void draw_check_mark(Gdiplus::Graphics& g, Control& c, Rect& text_area);
    void draw_border(Gdiplus::Graphics& g, Control& c);
    HFONT styled_font(int index, bool bold, bool italic, bool underline);
    void report_cut_off(const Control& c, int width, int height, const Rect& area);
    int px(int v) const { return MulDiv(v, dpi_, 96); }

    const Layout& layout_;
    int dpi_ = 96;
    bool rtl_ = false;
    std::vector<CutOff> cut_offs_;
    std::set<std::string> reported_;
    std::vector<HFONT> fonts_;  // by font number
    HFONT default_font_ = nullptr;
    std::map<std::string, HFONT> styled_;  // "index:biu"
    std::map<std::string, std::unique_ptr<Gdiplus::Bitmap>> images_;  // null: failed
    // Copies of image parts (sources, the nine parts of corners).
    struct PartKey {
        Gdiplus::Bitmap* image;
        int l, t, r, b;
        bool operator<(const PartKey& o) const {
            if (image != o.image) return image < o.image;
            if (l != o.l) return l < o.l;
            if (t != o.t) return t < o.t;
            if (r != o.r) return r < o.r;
            return b < o.b;
        }
    };
    std::map<PartKey, std::unique_ptr<Gdiplus::Bitmap>> parts_;
    Gdiplus::Bitmap* image_part(Gdiplus::Bitmap* bmp, const Rect& source);
    void release_fonts();
};

}  // namespace ui
