/*
 * Paints one control at a time onto a GDI device context, in layers: background fill, background
 * image, state image, fore image or progress bar, default check box, border, then text. The shapes
 * and images go through GDI+, and the text through GDI and Uniscribe once the GDI+ object on the
 * device context is gone. Fonts are made for one DPI by set_dpi, which frees the earlier handles,
 * so none may be kept across a call. Decoded images and cut-out parts of them are cached by the
 * painter, failures included. While text is laid out, link rectangles are stored in the control,
 * and text that does not fit is reported.
 */
#include "toolkit/painter.h"

#include <objidl.h>
#include <gdiplus.h>
#include <shlwapi.h>
#include <usp10.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/zlog.h"
#include "toolkit/control.h"
#include "toolkit/skin_archive.h"
#include "toolkit/text_markup.h"
#include "toolkit/zip_reader.h"

namespace ui {

namespace {

// These colours stand in where the skin leaves a value at 0: the text colours after the control's
// and the window's own have been tried, the progress colour when there is no fore image, the mark
// colour for a check box drawn without images.
constexpr Color kDefaultText = 0xFF000000;
constexpr Color kDefaultDisabledText = 0xFFA7A6AA;
constexpr Color kDefaultLink = 0xFF0000FF;
constexpr Color kDefaultProgress = 0xFF3C8CE6;
constexpr Color kDefaultMark = 0xFF404040;
// Limit for each side of a decoded image. At 4 bytes a pixel the largest accepted bitmap, 8192 by
// 8192, takes 256 MiB.
constexpr unsigned kMaxImageSide = 8192;

// GDI keeps red in the low byte and has no alpha, so the alpha is dropped: 0x80FF0000 becomes
// 0x000000FF, solid red. Callers must test for alpha 0 themselves.
COLORREF gdi_color(Color c) { return RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF); }
// Color and GDI+ share the 0xAARRGGBB order, so the value passes through unchanged, alpha
// included.
Gdiplus::Color plus_color(Color c) { return Gdiplus::Color(static_cast<Gdiplus::ARGB>(c)); }

// The kinds that take the hot, pushed and disabled colours, and whose text wraps when multiline is
// set.
bool button_like(ControlKind k) {
    return k == ControlKind::Button || k == ControlKind::Option || k == ControlKind::CheckBox;
}
// The kinds for which the selected state changes what is drawn; the flag is ignored for others.
bool option_like(ControlKind k) { return k == ControlKind::Option || k == ControlKind::CheckBox; }
// The kinds whose own text is drawn here. For a kind not listed, such as Edit, paint stops after
// the border, so a new kind with a caption has to be added.
bool label_like(ControlKind k) {
    switch (k) {
    case ControlKind::Label: case ControlKind::Text: case ControlKind::Button: case ControlKind::Option:
    case ControlKind::CheckBox: case ControlKind::Progress: case ControlKind::Slider:
    case ControlKind::ListHeaderItem: case ControlKind::ListLabelElement: case ControlKind::ListTextElement:
    case ControlKind::DateTime:
        return true;
    default:
        return false;
    }
}

// Gives a new font that the caller must delete, or null when GDI cannot make it.
HFONT make_font(const std::wstring& face, int height, bool bold, bool italic, bool underline) {
    LOGFONTW lf = {};
    // A negative height asks for the character height without the internal leading. At least 1 is
    // used, because 0 would let GDI choose a default size.
    lf.lfHeight = -std::max(1, height);
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = italic ? TRUE : FALSE;
    lf.lfUnderline = underline ? TRUE : FALSE;
    // The face the skin names, whatever the user's locale: DEFAULT_CHARSET
    // would ask for the locale's code page (Shift-JIS under a Japanese
    // system) and get another face; characters the face lacks come from its
    // linked fonts (the text is shaped with font fallback).
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    // Cuts a long face name to the 31 characters and terminating null that the field holds.
    lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
    return CreateFontIndirectW(&lf);
}

// The face of the user's message box font, or Tahoma when the system gives none.
std::wstring message_font_face() {
    NONCLIENTMETRICSW m = {};
    m.cbSize = sizeof m;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0) && m.lfMessageFont.lfFaceName[0])
        return m.lfMessageFont.lfFaceName;
    return L"Tahoma";
}

// Decodes an image file held in memory into a bitmap that no longer needs `data`. Returns null
// with `error` set on failure.
std::unique_ptr<Gdiplus::Bitmap> decode(const void* data, std::size_t size, std::string& error) {
    // The upper bound also keeps the size within the UINT that the stream call takes.
    if (size == 0 || size > 0x7FFFFFFF) {
        error = "empty or too large";
        return nullptr;
    }
    IStream* stream = SHCreateMemStream(static_cast<const BYTE*>(data), static_cast<UINT>(size));
    if (!stream) {
        error = "no memory stream";
        return nullptr;
    }
    std::unique_ptr<Gdiplus::Bitmap> out;
    {
        // The source bitmap lives in this inner block so that it is destroyed before the stream it
        // reads from is released.
        std::unique_ptr<Gdiplus::Bitmap> src(Gdiplus::Bitmap::FromStream(stream));
        if (!src || src->GetLastStatus() != Gdiplus::Ok) {
            error = "not an image GDI+ can decode";
        } else {
            const unsigned w = src->GetWidth(), h = src->GetHeight();
            // Checked before the copy is allocated, since a small file can declare a huge image.
            if (w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide) {
                error = "image size " + std::to_string(w) + "x" + std::to_string(h) + " out of bounds";
            } else {
                // A copy that owns its pixels (the source reads the stream lazily).
                out.reset(new Gdiplus::Bitmap(static_cast<INT>(w), static_cast<INT>(h), PixelFormat32bppPARGB));
                if (out->GetLastStatus() != Gdiplus::Ok) {
                    error = "out of memory";
                    out.reset();
                } else {
                    Gdiplus::Graphics g(out.get());
                    // Source copy writes the pixels with their alpha as they are, instead of
                    // blending them over the blank bitmap.
                    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
                    // The explicit width and height keep GDI+ from scaling the image by the
                    // resolution stored in its file, which would not match the size of the copy.
                    if (g.DrawImage(src.get(), 0, 0, static_cast<INT>(w), static_cast<INT>(h)) != Gdiplus::Ok) {
                        error = "cannot be drawn";
                        out.reset();
                    }
                }
            }
        }
    }
    stream->Release();
    return out;
}

// Cuts a rectangle to the area 0,0,w,h. With w 40 and h 30, {-5,0,50,50} becomes {0,0,40,30}, and
// {50,0,60,10}, wholly outside, becomes {40,0,40,10}, whose zero width makes the caller skip the
// drawing. Right and bottom never end up before left and top.
Rect clamp_to(const Rect& r, int w, int h) {
    Rect c;
    c.left = std::max(0, std::min(r.left, w));
    c.top = std::max(0, std::min(r.top, h));
    c.right = std::max(c.left, std::min(r.right, w));
    c.bottom = std::max(c.top, std::min(r.bottom, h));
    return c;
}

}  // namespace

bool ensure_gdiplus() {
    // The static initializer runs once, even with several threads calling, and its result is kept:
    // a failed start is logged one time and not tried again.
    static const bool started = [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        const Gdiplus::Status s = Gdiplus::GdiplusStartup(&token, &input, nullptr);
        if (s != Gdiplus::Ok) ZLOG_CRITICAL("GDI+ cannot start (status %d)", static_cast<int>(s));
        return s == Gdiplus::Ok;
    }();
    return started;
}

// GDI+ has to be running before a bitmap or brush is made. The fonts are not made here but in
// set_dpi.
Painter::Painter(const Layout& layout) : layout_(layout) { ensure_gdiplus(); }

Painter::~Painter() {
    release_fonts();
    // The parts are keyed by the address of their source bitmap in images_, so they go first and
    // no key outlives its bitmap.
    parts_.clear();
    images_.clear();
}

// Ends the life of the handles given out by font() and styled_font(); none of them may still be
// selected into a device context. fonts_ can hold nulls from failed creations, styled_ cannot,
// since styled_font stores successes alone.
void Painter::release_fonts() {
    for (HFONT f : fonts_)
        if (f) DeleteObject(f);
    fonts_.clear();
    for (auto& s : styled_) DeleteObject(s.second);
    styled_.clear();
    if (default_font_) DeleteObject(default_font_);
    default_font_ = nullptr;
}

void Painter::set_dpi(int dpi) {
    release_fonts();
    // Stored before the fonts are made, because their sizes pass through px(). A zero or negative
    // DPI counts as 96.
    dpi_ = dpi > 0 ? dpi : 96;
    // One entry is added per skin font, a null one included when creation fails, so that an index
    // in fonts_ stays the skin's font number.
    for (const FontDesc& f : layout_.fonts)
        fonts_.push_back(make_font(zep::utf8_to_wide(f.name), px(f.size), f.bold, f.italic, f.underline));
    // Needed only when the skin marks no default font; it is then the message font at size 12.
    if (layout_.default_font < 0) default_font_ = make_font(message_font_face(), px(12), false, false, false);
}

// Resolves a font number in steps: the font itself, the skin's default, the painter's own default,
// the stock GUI font. A control without a font has -1 and so starts at the second step. The handle
// stays owned by the painter or the system; callers must not delete it.
HFONT Painter::font(int index) const {
    if (index >= 0 && index < static_cast<int>(fonts_.size()) && fonts_[index]) return fonts_[index];
    if (layout_.default_font >= 0 && layout_.default_font < static_cast<int>(fonts_.size()))
        return fonts_[layout_.default_font];
    return default_font_ ? default_font_ : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

int Painter::font_height(int index) const {
    // Measured on a screen device context, so it can be asked for outside painting. The old font
    // is put back before the context is released.
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font(index));
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return tm.tmHeight;
}

// Gives a font with the run's styles added to those of the base font. Styles are only added:
// passing false for bold leaves a bold font bold.
HFONT Painter::styled_font(int index, bool bold, bool italic, bool underline) {
    // Bad numbers are mapped to the default first, so they share its cached variants. If there is
    // no default either, the base is the message font with the size 12 of an empty FontDesc, which
    // matches the one set_dpi makes.
    if (index < 0 || index >= static_cast<int>(layout_.fonts.size())) index = layout_.default_font;
    FontDesc base;
    if (index >= 0 && index < static_cast<int>(layout_.fonts.size())) base = layout_.fonts[index];
    else base.name = zep::wide_to_utf8(message_font_face());
    bold = bold || base.bold;
    italic = italic || base.italic;
    underline = underline || base.underline;
    if (bold == base.bold && italic == base.italic && underline == base.underline) return font(index);
    // Font 0, bold in the skin, with an italic run gives the key "0:bi". The DPI need not be in
    // the key, since set_dpi empties this cache.
    const std::string key = std::to_string(index) + ":" + (bold ? "b" : "") + (italic ? "i" : "") + (underline ? "u" : "");
    auto it = styled_.find(key);
    if (it != styled_.end()) return it->second;
    HFONT f = make_font(zep::utf8_to_wide(base.name), px(base.size), bold, italic, underline);
    // A failure is not stored, so the next call tries again; meanwhile the text is drawn without
    // the added style.
    if (!f) return font(index);
    styled_[key] = f;
    return f;
}

// Gives the decoded bitmap of a description, or null when it names no image or cannot be loaded.
// The cache keeps ownership. `c` and `attribute` serve only the error message, and `c` may be
// null.
Gdiplus::Bitmap* Painter::image(const ImageDesc& desc, const Control* c, const char* attribute) {
    if (desc.empty()) return nullptr;
    // The path is normalized so that different spellings of one entry share a bitmap, and the
    // prefix marks resource keys. Source, mask and fade are left out of the key because they are
    // applied when drawing.
    const std::string key = desc.file.empty() ? "res:" + desc.restype + ":" + desc.res : normalize_entry_path(desc.file);
    auto it = images_.find(key);
    // A failed load is stored as null and found here too, so a missing image is logged for its
    // first user and not read again at each repaint.
    if (it != images_.end()) return it->second.get();
    std::string error;
    std::unique_ptr<Gdiplus::Bitmap> bmp;
    if (!desc.file.empty()) {
        std::string bytes;
        if (read_skin_file(desc.file, bytes, error)) bmp = decode(bytes.data(), bytes.size(), error);
    } else {
        HMODULE module = resource_instance();
        const std::wstring name = zep::utf8_to_wide(desc.res);
        const std::wstring type = zep::utf8_to_wide(desc.restype);
        // An empty restype looks the name up under a numeric type id instead of a type name.
        HRSRC found = FindResourceW(module, name.c_str(), type.empty() ? MAKEINTRESOURCEW(10) : type.c_str());
        HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
        const void* data = loaded ? LockResource(loaded) : nullptr;
        if (data) bmp = decode(data, SizeofResource(module, found), error);
        else error = "no such resource";
    }
    if (!bmp) {
        ZLOG_ERROR("skin image \"%s\" (attribute \"%s\" of <%s> \"%s\", %s line %d) cannot be loaded: %s", key,
                   attribute, c ? control_element_name(c->kind()) : "", c ? c->name() : std::string(),
                   c ? c->desc().file : std::string(), c ? c->desc().line : 0, error);
    }
    // Taken before the move empties `bmp`. The address stays valid while images_ holds the entry,
    // as the map owns a pointer and not the bitmap itself.
    Gdiplus::Bitmap* raw = bmp.get();
    images_[key] = std::move(bmp);
    return raw;
}

// Gives a bitmap with just the pixels of `s`, or `bmp` itself when there is no separate copy. The
// caller has to compare the result with `bmp` to know whether its source starts at 0,0 or at
// s.left,s.top. `s` must not be empty.
Gdiplus::Bitmap* Painter::image_part(Gdiplus::Bitmap* bmp, const Rect& s) {
    const int iw = static_cast<int>(bmp->GetWidth()), ih = static_cast<int>(bmp->GetHeight());
    if (s == Rect{0, 0, iw, ih}) return bmp;
    const PartKey key{bmp, s.left, s.top, s.right, s.bottom};
    auto it = parts_.find(key);
    // A null entry records a copy that failed; the whole bitmap is used instead of trying again.
    if (it != parts_.end()) return it->second ? it->second.get() : bmp;
    // Bounds the cache. Once it is full, parts not yet in it are drawn straight from the whole
    // bitmap.
    if (parts_.size() >= 4096) return bmp;
    std::unique_ptr<Gdiplus::Bitmap> copy(new Gdiplus::Bitmap(s.width(), s.height(), PixelFormat32bppPARGB));
    if (copy->GetLastStatus() == Gdiplus::Ok) {
        Gdiplus::Graphics g(copy.get());
        g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
        // The copy has the same size as the part, 20 by 20 for {10,0,30,20}, so pixels are taken
        // one to one with no blending of neighbours.
        g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
        if (g.DrawImage(bmp, Gdiplus::Rect(0, 0, s.width(), s.height()), s.left, s.top, s.width(), s.height(),
                        Gdiplus::UnitPixel) != Gdiplus::Ok)
            copy.reset();
    } else {
        copy.reset();
    }
    Gdiplus::Bitmap* raw = copy ? copy.get() : bmp;
    parts_[key] = std::move(copy);
    return raw;
}

// Fills with one colour, or with a gradient from `color` at the top to `color2` at the bottom. A
// `color2` of 0 means no gradient; nothing is drawn when both are fully transparent.
void Painter::fill(Gdiplus::Graphics& g, const Rect& r, Color color, Color color2) {
    if (r.empty() || ((color >> 24) == 0 && (color2 >> 24) == 0)) return;
    if (color2 && color2 != color) {
        // The gradient line starts one pixel above the rectangle and ends one below, because the
        // brush repeats outside its line and could show the opposite colour in the edge rows. For
        // rows 10 to 30 it runs from 9 to 31.
        Gdiplus::LinearGradientBrush brush(Gdiplus::Point(r.left, r.top - 1), Gdiplus::Point(r.left, r.bottom + 1),
                                           plus_color(color), plus_color(color2));
        g.FillRectangle(&brush, r.left, r.top, r.width(), r.height());
    } else {
        Gdiplus::SolidBrush brush(plus_color(color));
        g.FillRectangle(&brush, r.left, r.top, r.width(), r.height());
    }
}

// Draws a description into `area`: fetches the bitmap, works out source and destination, prepares
// mask and fade, then draws in one piece, as tiles or as nine parts. An image that did not load is
// skipped silently, having been logged by image().
void Painter::draw_image(Gdiplus::Graphics& g, const ImageDesc& desc, const Rect& area, const Control& c,
                         const char* attribute) {
    Gdiplus::Bitmap* bmp = image(desc, &c, attribute);
    if (!bmp) return;
    const int iw = static_cast<int>(bmp->GetWidth()), ih = static_cast<int>(bmp->GetHeight());
    // The source is in image pixels and is not scaled by the DPI. It is cut to the bitmap, so a
    // skin that names too large a source gets the part that exists.
    const Rect src = desc.has_source ? clamp_to(desc.source, iw, ih) : Rect{0, 0, iw, ih};
    if (src.empty()) return;
    Rect dst = area;
    // The dest is relative to the area's top left corner and goes through px(): at 96 DPI, dest
    // 4,4,20,20 in an area starting at 100,50 becomes {104,54,120,70}. It is not cut to the area.
    if (desc.has_dest)
        dst = {area.left + px(desc.dest.left), area.top + px(desc.dest.top), area.left + px(desc.dest.right),
               area.top + px(desc.dest.bottom)};
    if (dst.empty()) return;

    Gdiplus::ImageAttributes attrs;
    // At its edges the scaled image is sampled against its own mirror image, not against
    // transparent pixels, which would leave faded borders.
    attrs.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    Color mask = 0;
    bool has_mask = desc.has_mask;
    // The description's own mask wins over one given by an Image element. Those elements are
    // matched by the name exactly as written, and the last match counts.
    if (has_mask) mask = desc.mask;
    else
        for (const ImageResource& r : layout_.images)
            if (r.has_mask && r.name == desc.file) {
                has_mask = true;
                mask = r.mask;
            }
    if (has_mask) {
        // Full alpha is forced because the key is compared with opaque pixels: a mask written as
        // #FF00FF is 0x00FF00FF and becomes 0xFFFF00FF. Low and high key are equal, so a single
        // colour turns transparent.
        const Gdiplus::Color key(static_cast<Gdiplus::ARGB>(mask | 0xFF000000));
        attrs.SetColorKey(key, key);
    }
    if (desc.fade < 255) {
        // The matrix leaves red, green and blue alone and multiplies the alpha: a fade of 128
        // gives 128/255, about half.
        Gdiplus::ColorMatrix m = {{{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0},
                                   {0, 0, 0, static_cast<Gdiplus::REAL>(desc.fade) / 255.0f, 0}, {0, 0, 0, 0, 1}}};
        attrs.SetColorMatrix(&m);
    }
    auto part = [&](const Rect& d, const Rect& s) {
        // Also guards the divisions by the source size below and the copy in image_part, which
        // needs a size above zero.
        if (d.empty() || s.empty()) return;
        // A part of the image is drawn from its own copy, so that stretching
        // does not blend in the pixels around it; it is filled in as a
        // texture, which covers exactly the destination's pixels.
        Gdiplus::Bitmap* piece = image_part(bmp, s);
        // A separate copy starts at 0,0; the whole bitmap still needs the part's own position.
        const Rect from = piece == bmp ? s : Rect{0, 0, s.width(), s.height()};
        Gdiplus::TextureBrush brush(piece, Gdiplus::Rect(from.left, from.top, from.width(), from.height()), &attrs);
        if (brush.GetLastStatus() == Gdiplus::Ok) {
            // Scale first, then move: a part 20 wide drawn 40 wide is scaled by 2. The move is
            // appended so that it counts in destination pixels; put before the scale, a left of 10
            // would land at 20.
            brush.ScaleTransform(static_cast<Gdiplus::REAL>(d.width()) / s.width(),
                                 static_cast<Gdiplus::REAL>(d.height()) / s.height());
            brush.TranslateTransform(static_cast<Gdiplus::REAL>(d.left), static_cast<Gdiplus::REAL>(d.top),
                                     Gdiplus::MatrixOrderAppend);
            g.FillRectangle(&brush, d.left, d.top, d.width(), d.height());
            return;
        }
        // Reached when the texture brush cannot be made; the same piece is then stretched
        // directly.
        g.DrawImage(piece, Gdiplus::Rect(d.left, d.top, d.width(), d.height()), from.left, from.top, from.width(),
                    from.height(), Gdiplus::UnitPixel, &attrs);
    };
    auto tiled = [&](const Rect& d, const Rect& s) {
        if (!desc.xtiled && !desc.ytiled) return part(d, s);
        // An axis that is not tiled takes one step over the full length. A step of at least 1
        // keeps the loops moving, and the count of 10000 bounds the work for tiny tiles on a large
        // area.
        const int step_x = desc.xtiled ? std::max(1, px(s.width())) : d.width();
        const int step_y = desc.ytiled ? std::max(1, px(s.height())) : d.height();
        int drawn = 0;
        for (int y = d.top; y < d.bottom && drawn < 10000; y += step_y)
            for (int x = d.left; x < d.right && drawn < 10000; x += step_x, ++drawn) {
                Rect t{x, y, std::min(x + step_x, d.right), std::min(y + step_y, d.bottom)};
                Rect ts = s;
                // The last tile is cut, not squeezed, by taking the same share of the source. With
                // a source 20 wide and a step of 30, an area 75 wide gets tiles of 30, 30 and 15,
                // and the last one uses MulDiv(15, 20, 30) = 10 source pixels.
                if (desc.xtiled) ts.right = s.left + std::max(1, MulDiv(t.width(), s.width(), step_x));
                if (desc.ytiled) ts.bottom = s.top + std::max(1, MulDiv(t.height(), s.height(), step_y));
                part(t, ts);
            }
    };
    const Rect k = desc.corner;
    if (k.left <= 0 && k.top <= 0 && k.right <= 0 && k.bottom <= 0) {
        tiled(dst, src);
        return;
    }
    // Nine parts: corners kept, edges and middle stretched (or tiled).
    const int sl = std::min(std::max(0, k.left), src.width()), sr = std::min(std::max(0, k.right), src.width() - sl);
    // Each corner is limited to what the opposite one leaves, so the bands cannot overlap: with a
    // source 10 wide, corners of 8 on the left and 6 on the right become 8 and 2.
    const int st = std::min(std::max(0, k.top), src.height()), sb = std::min(std::max(0, k.bottom), src.height() - st);
    // The same limit in destination pixels. When the control is smaller than its corners, left and
    // top get their room first.
    const int dl = std::min(px(sl), dst.width()), dr = std::min(px(sr), dst.width() - dl);
    const int dt = std::min(px(st), dst.height()), db = std::min(px(sb), dst.height() - dt);
    // Four cut positions per axis bound three bands. With a source 30 wide, corners of 5 and a
    // destination 100 wide at 96 DPI, sx is 0,5,25,30 and dx is 0,5,95,100: the middle 20 pixels
    // cover 90.
    const int sx[4] = {src.left, src.left + sl, src.right - sr, src.right};
    const int sy[4] = {src.top, src.top + st, src.bottom - sb, src.bottom};
    const int dx[4] = {dst.left, dst.left + dl, dst.right - dr, dst.right};
    const int dy[4] = {dst.top, dst.top + dt, dst.bottom - db, dst.bottom};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // A hole leaves the middle undrawn, so what was painted before shows through the
            // frame.
            if (row == 1 && col == 1 && desc.hole) continue;
            const Rect d{dx[col], dy[row], dx[col + 1], dy[row + 1]};
            const Rect s{sx[col], sy[row], sx[col + 1], sy[row + 1]};
            // Corners bypass the tiling, as they are drawn once at their own scale.
            if (row == 1 || col == 1) tiled(d, s);
            else part(d, s);
        }
}

// Draws the filled share of a progress bar or slider. Without a fore image it is a plain bar;
// otherwise the fore image's description is extended with a dest, and mostly a source, and handed
// to draw_image.
void Painter::draw_progress(Gdiplus::Graphics& g, Control& c) {
    const ControlDesc& d = c.desc_;
    const Rect& r = c.rect_;
    // The filled share: min 0, max 200 and value 50 give 0.25. An empty or reversed range counts
    // as 0, which avoids dividing by zero and draws nothing.
    const double f = d.max > d.min ? static_cast<double>(c.value_ - d.min) / (d.max - d.min) : 0.0;
    if (f <= 0.0) return;
    if (d.foreimage.empty()) {
        Rect part = r;
        // A horizontal bar grows from the reading side, so from the right when right to left; a
        // vertical one grows from the bottom.
        if (d.hor && rtl_) part.left = r.right - static_cast<int>(std::lround(r.width() * f));
        else if (d.hor) part.right = r.left + static_cast<int>(std::lround(r.width() * f));
        else part.top = r.bottom - static_cast<int>(std::lround(r.height() * f));
        fill(g, part, kDefaultProgress);
        return;
    }
    // The fore image as a description with the filled part as its dest (and,
    // unless stretched, the same share of the image as its source).
    Gdiplus::Bitmap* bmp = image(d.foreimage, &c, "foreimage");
    if (!bmp) return;
    // The control's size is turned back into 96 DPI units, because draw_image passes the dest
    // through px() again. At 144 DPI a bar 300 pixels wide is 200 units; a quarter of it is 50
    // units, drawn as 75 pixels.
    const int wu = MulDiv(r.width(), 96, dpi_), hu = MulDiv(r.height(), 96, dpi_);
    const Rect base_src = d.foreimage.has_source ? d.foreimage.source
                                                 : Rect{0, 0, static_cast<int>(bmp->GetWidth()), static_cast<int>(bmp->GetHeight())};
    // Long enough for the longest item: the word source, its punctuation and four integers of up
    // to 11 characters come to fewer than 60.
    char buffer[160];
    std::string extra;
    if (d.hor) {
        const int dw = static_cast<int>(std::lround(wu * f));
        if (rtl_) snprintf(buffer, sizeof buffer, " dest='%d,%d,%d,%d'", wu - dw, 0, wu, hu);
        else snprintf(buffer, sizeof buffer, " dest='%d,%d,%d,%d'", 0, 0, dw, hu);
        extra = buffer;
        // Unless stretched, the image is uncovered as the value grows: at a quarter, an 80 pixel
        // wide image shows 20 of its pixels. When stretched, the whole image is squeezed into the
        // filled part.
        if (!d.isstretchfore) {
            const int sw = static_cast<int>(std::lround(base_src.width() * f));
            if (rtl_)
                snprintf(buffer, sizeof buffer, " source='%d,%d,%d,%d'", base_src.right - sw, base_src.top,
                         base_src.right, base_src.bottom);
            else
                snprintf(buffer, sizeof buffer, " source='%d,%d,%d,%d'", base_src.left, base_src.top,
                         base_src.left + sw, base_src.bottom);
            extra += buffer;
        }
    } else {
        const int dh = static_cast<int>(std::lround(hu * f));
        // The vertical case keeps the bottom edge fixed, in the dest here and in the source below,
        // so both parts belong together.
        snprintf(buffer, sizeof buffer, " dest='%d,%d,%d,%d'", 0, hu - dh, wu, hu);
        extra = buffer;
        if (!d.isstretchfore) {
            const int sh = static_cast<int>(std::lround(base_src.height() * f));
            snprintf(buffer, sizeof buffer, " source='%d,%d,%d,%d'", base_src.left, base_src.bottom - sh,
                     base_src.right, base_src.bottom);
            extra += buffer;
        }
    }
    std::vector<std::pair<std::string, std::string>> items;
    std::string error;
    // A plain path is not an attribute list, and items cannot be appended to it. It is first
    // rewritten as a file item; a description already made of items is kept with its mask, corner
    // and fade.
    const bool itemized = parse_attribute_list(d.foreimage.text, items, error) && !items.empty();
    const std::string text = (itemized ? d.foreimage.text : "file='" + d.foreimage.file + "'") + extra;
    ImageDesc fore;
    if (parse_image(text, fore, error)) draw_image(g, fore, r, c, "foreimage");
}

// Draws the box or circle of an option or check box that has no images, and narrows `text_area` so
// that the caption starts beside it. It must therefore run before the text is drawn.
void Painter::draw_check_mark(Gdiplus::Graphics& g, Control& c, Rect& text_area) {
    const Rect& r = c.rect_;
    const int size = std::min(px(13), r.height());
    const int box_left = rtl_ ? r.right - 1 - size : r.left + 1;
    // Centred vertically: a size of 13 in a control 20 high starts (20 - 13) / 2 = 3 pixels down.
    const Rect box{box_left, r.top + (r.height() - size) / 2, box_left + size, r.top + (r.height() - size) / 2 + size};
    Gdiplus::Pen pen(plus_color(c.enabled_ ? kDefaultMark : kDefaultDisabledText), 1.0f);
    Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
    Gdiplus::SolidBrush mark(plus_color(c.enabled_ ? kDefaultMark : kDefaultDisabledText));
    // An option in a group excludes the others and gets a round mark; a check box or an option
    // without a group gets a square one.
    if (c.kind() == ControlKind::Option && !c.desc_.group.empty()) {
        // One less than the size, because a GDI+ outline of width w covers w + 1 pixels and would
        // pass the box's right and bottom edge.
        g.FillEllipse(&white, box.left, box.top, size - 1, size - 1);
        g.DrawEllipse(&pen, box.left, box.top, size - 1, size - 1);
        if (c.selected_) g.FillEllipse(&mark, box.left + size / 4, box.top + size / 4, size / 2, size / 2);
    } else {
        g.FillRectangle(&white, box.left, box.top, size - 1, size - 1);
        g.DrawRectangle(&pen, box.left, box.top, size - 1, size - 1);
        // Leaves 3 pixels on each side: a box of 13 gets a mark of 7 by 7.
        if (c.selected_) g.FillRectangle(&mark, box.left + 3, box.top + 3, size - 6, size - 6);
    }
    // Padding set by the skin on the box's side is taken as room already made for the mark. Only a
    // padding of 0 moves the text edge, to px(4) past the box, and never outwards.
    if (rtl_ && c.desc_.textpadding.right == 0) text_area.right = std::min(text_area.right, box.left - px(4));
    else if (!rtl_ && c.desc_.textpadding.left == 0) text_area.left = std::max(text_area.left, box.right + px(4));
}

// Draws either a rounded outline with one pen or four separate side bars. The rounded form takes
// its thickness from the left side alone and needs it above 0.
void Painter::draw_border(Gdiplus::Graphics& g, Control& c) {
    const ControlDesc& d = c.desc_;
    // The disabled border colour applies to button kinds only, and only when it is set; otherwise
    // the normal colour stays.
    const Color bordercolor = !c.enabled_ && button_like(c.kind()) && d.disabledbordercolor ? d.disabledbordercolor
                                                                                          : d.bordercolor;
    if ((bordercolor >> 24) == 0) return;
    const Rect& r = c.rect_;
    const Rect b{px(d.bordersize.left), px(d.bordersize.top), px(d.bordersize.right), px(d.bordersize.bottom)};
    if (b.left <= 0 && b.top <= 0 && b.right <= 0 && b.bottom <= 0) return;
    if (d.borderround.cx > 0 && d.borderround.cy > 0 && b.left > 0) {
        Gdiplus::Pen pen(plus_color(bordercolor), static_cast<Gdiplus::REAL>(b.left));
        Gdiplus::GraphicsPath path;
        const Gdiplus::REAL w = static_cast<Gdiplus::REAL>(px(d.borderround.cx)), h = static_cast<Gdiplus::REAL>(px(d.borderround.cy));
        // A pen is centred on its path, so the path moves in by half the thickness to keep the
        // line inside the control. With thickness 2 and a control from 0 to 100, x0 is 1 and x1 is
        // 98.
        const Gdiplus::REAL half = b.left / 2.0f;
        const Gdiplus::REAL x0 = r.left + half, y0 = r.top + half, x1 = r.right - half - 1, y1 = r.bottom - half - 1;
        // The arcs take full ellipse sizes, so borderround is the diameter of the corners and the
        // radius is half of it. The arcs run clockwise from the top left, and GDI+ joins them with
        // the straight sides.
        path.AddArc(x0, y0, w, h, 180.0f, 90.0f);
        path.AddArc(x1 - w, y0, w, h, 270.0f, 90.0f);
        path.AddArc(x1 - w, y1 - h, w, h, 0.0f, 90.0f);
        path.AddArc(x0, y1 - h, w, h, 90.0f, 90.0f);
        path.CloseFigure();
        g.DrawPath(&pen, &path);
        return;
    }
    Gdiplus::SolidBrush brush(plus_color(bordercolor));
    if (b.left > 0) g.FillRectangle(&brush, r.left, r.top, b.left, r.height());
    if (b.right > 0) g.FillRectangle(&brush, r.right - b.right, r.top, b.right, r.height());
    if (b.top > 0) g.FillRectangle(&brush, r.left, r.top, r.width(), b.top);
    if (b.bottom > 0) g.FillRectangle(&brush, r.left, r.bottom - b.bottom, r.width(), b.bottom);
}

namespace {

// A text shaped with script fallback: where the font has no glyph for a
// character, a linked or fallback font gives it (as the EDIT control does).
// Without shaping, plain GDI calls are used.
class ShapedText {
public:
    // The font must already be selected into `dc`, since the analysis measures with it, and `dc`
    // must stay valid as long as this object. Empty text and text over 20000 units are not shaped,
    // which leaves ssa_ null and selects the plain GDI calls.
    ShapedText(HDC dc, const std::wstring& text, bool rtl = false) : dc_(dc), text_(text), rtl_(rtl) {
        if (text.empty() || text.size() > 20000) return;
        // Right to left: the text is also embedded right to left (RLE ...
        // PDF), since not every shaper takes SSA_RTL as the base direction
        // (wine's does not): "Welcome to Zep Demo" in Arabic must end, at
        // the left, with "Zep Demo". The right-to-left mark keeps a piece's
        // trailing space at its left end, between it and the next piece.
        shaped_ = rtl ? L"\u202B" + text + L"\u200F\u202C" : text;
        const DWORD flags = SSA_GLYPHS | SSA_FALLBACK | (rtl ? SSA_RTL : 0);
        // The glyph buffer size is the customary estimate of one and a half glyphs per unit plus
        // 16; -1 as the character set says that the text is Unicode.
        if (FAILED(ScriptStringAnalyse(dc, shaped_.c_str(), static_cast<int>(shaped_.size()),
                                       static_cast<int>(shaped_.size() * 3 / 2 + 16), -1, flags, 0,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, &ssa_)))
            ssa_ = nullptr;
    }
    ~ShapedText() {
        if (ssa_) ScriptStringFree(&ssa_);
    }
    // Not copyable: the destructor frees the analysis, and a copy would free it a second time.
    ShapedText(const ShapedText&) = delete;
    ShapedText& operator=(const ShapedText&) = delete;

    // Width of each character (UTF-16 unit) in text order.
    std::vector<int> widths() const {
        std::vector<int> w(text_.size(), 0);
        if (text_.empty()) return w;
        if (ssa_) {
            std::vector<int> shaped(shaped_.size(), 0);
            if (SUCCEEDED(ScriptStringGetLogicalWidths(ssa_, shaped.data()))) {
                // Steps over the leading mark: with "ab" the shaped text has 5 units, the text at
                // 1 and 2, the marks at 0, 3 and 4. Without it every width would belong to the
                // previous character.
                const std::size_t skip = rtl_ ? 1 : 0;
                for (std::size_t i = 0; i < w.size(); ++i) w[i] = shaped[i + skip];
                if (rtl_) {  // the marks take no room, or count once
                    w.back() += shaped[0] + shaped[shaped.size() - 2] + shaped[shaped.size() - 1];
                    // A space the shaper gave no width (at the end) still parts
                    // this text from the next piece.
                    SIZE space = {};
                    GetTextExtentPoint32W(dc_, L" ", 1, &space);
                    for (std::size_t i = 0; i < w.size(); ++i)
                        if (text_[i] == L' ' && w[i] <= 0) w[i] = space.cx;
                }
                return w;
            }
        }
        // Without shaping, each width is the growth of the measured prefix: extents of 7, 15 and
        // 20 give 7, 8 and 5. The widths so add up to the extent of the whole text, kerning
        // included.
        int previous = 0;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            SIZE size = {};
            GetTextExtentPoint32W(dc_, text_.c_str(), static_cast<int>(i + 1), &size);
            w[i] = size.cx - previous;
            previous = size.cx;
        }
        return w;
    }
    // `x`,`y` is the top left corner of the text. Colour and background mode come from the device
    // context and must be set before.
    void draw(int x, int y) const {
        if (ssa_) ScriptStringOut(ssa_, x, y, 0, nullptr, 0, 0, FALSE);
        else ExtTextOutW(dc_, x, y, rtl_ ? ETO_RTLREADING : 0, nullptr, text_.c_str(),
                         static_cast<UINT>(text_.size()), nullptr);
    }

private:
    HDC dc_;
    std::wstring text_;
    // text_ with the direction marks added when right to left. Indexes into it are then one higher
    // than in text_.
    std::wstring shaped_;
    bool rtl_ = false;
    // Null means not shaped, and both widths() and draw() then take the plain GDI way.
    SCRIPT_STRING_ANALYSIS ssa_ = nullptr;
};

int sum(const std::vector<int>& w, std::size_t n) {
    int total = 0;
    for (std::size_t i = 0; i < n && i < w.size(); ++i) total += w[i];
    return total;
}

// How many characters fit into `room` pixels.
std::size_t fitting(const std::vector<int>& w, int room) {
    // Counts whole characters from the start: widths 7, 8 and 5 with a room of 16 give 2, as the
    // third would reach 20.
    int total = 0;
    std::size_t n = 0;
    while (n < w.size() && total + w[n] <= room) total += w[n++];
    return n;
}

}  // namespace

// Works in two passes. The first splits the text into pieces, each of one font on one line, placed
// from the left edge as if left to right. The second, knowing all line widths and heights, applies
// alignment and right-to-left order and draws. The text is not clipped here.
void Painter::draw_text(HDC dc, Control& c, const Rect& area, Color color) {
    const ControlDesc& d = c.desc_;
    std::vector<TextRun> runs;
    if (d.showhtml) {
        runs = parse_markup(c.text_).runs;
    } else {
        // Plain text: line breaks only where the text has them.
        std::size_t start = 0;
        // "a\r\nb" gives a run, a break and a run. An empty line gives no run but keeps its break,
        // so it still takes up height.
        for (;;) {
            const std::size_t nl = c.text_.find('\n', start);
            TextRun run;
            run.text = c.text_.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (!run.text.empty() && run.text.back() == '\r') run.text.pop_back();
            if (!run.text.empty()) runs.push_back(run);
            if (nl == std::string::npos) break;
            TextRun br;
            br.line_break = true;
            runs.push_back(br);
            start = nl + 1;
        }
    }
    const bool wrap = c.kind() == ControlKind::Text || (button_like(c.kind()) && d.multiline);
    // Rebuilt at each drawing, since the positions depend on the current text and area.
    c.link_boxes_.clear();
    bool cut = false;  // a line is wider than the control, or the lines are taller
    int needed_width = 0;
    struct Piece {
        std::wstring text;
        HFONT font;
        Color color;
        // `link` is negative for plain text, `x` is the position before mirroring and alignment,
        // and `width` includes trailing spaces.
        int link, x, width, height, line;
    };
    std::vector<Piece> pieces;
    // Both lists start with one line and grow together in new_line, so the last entry is the line
    // being filled.
    std::vector<int> line_height(1, 0), line_width(1, 0);
    int x = area.left;
    const Color link_color = layout_.window.linkfontcolor ? layout_.window.linkfontcolor : kDefaultLink;
    HGDIOBJ old = SelectObject(dc, font(d.font));
    auto new_line = [&] {
        line_height.push_back(0);
        line_width.push_back(0);
        x = area.left;
    };
    for (const TextRun& run : runs) {
        // Bounds the layout work for very long texts; what lies beyond the limits is not laid out.
        if (pieces.size() > 2000 || line_height.size() > 500) break;
        if (run.line_break) {
            // An empty line takes the height of the font now selected: that of the run before it,
            // or the control's font at the start.
            if (line_height.back() == 0) {
                TEXTMETRICW tm = {};
                GetTextMetricsW(dc, &tm);
                line_height.back() = tm.tmHeight;
            }
            new_line();
            continue;
        }
        HFONT f = styled_font(d.font, run.bold, run.italic, run.underline || run.link >= 0);
        SelectObject(dc, f);
        TEXTMETRICW tm = {};
        GetTextMetricsW(dc, &tm);
        std::wstring rest = zep::utf8_to_wide(run.text);
        while (!rest.empty() && pieces.size() <= 2000 && line_height.size() <= 500) {
            // Measured again for each remainder, with the run's font selected, because cutting a
            // text can change how its characters are shaped.
            const std::vector<int> widths = ShapedText(dc, rest, rtl_).widths();
            const int total = sum(widths, widths.size());
            const int room = std::max(0, area.right - x);
            std::wstring text = rest;
            int width = total;
            bool wrapped = false;
            if (total > room && !wrap) cut = true;
            // Records the width a line would need to be shown whole; it is used only in the
            // report. Wrapped lines are left out, as they fit by being broken.
            if (!wrap || total <= room) needed_width = std::max(needed_width, x - area.left + total);
            if (total > room && !wrap) {
                if (d.endellipsis) {
                    const std::wstring dots = L"...";
                    const int dots_width = sum(ShapedText(dc, dots, rtl_).widths(), dots.size());
                    // The dots are reserved first: with a room of 50 and dots 9 wide, the
                    // characters that fit into 41 are kept. Without endellipsis the piece keeps
                    // its full text and width.
                    const std::size_t keep = fitting(widths, std::max(0, room - dots_width));
                    text = rest.substr(0, keep) + dots;
                    width = sum(widths, keep) + dots_width;
                }
                rest.clear();
            } else if (total > room) {
                const std::size_t fit = fitting(widths, room);
                std::size_t take = fit;
                // Looks for the last space among the characters that fit. In "one two three" with
                // 9 fitting, it is at index 7, so the line takes the 8 characters "one two " and
                // the space stays at its end.
                const std::size_t space = fit > 0 ? rest.find_last_of(L' ', fit - 1) : std::wstring::npos;
                if (space != std::wstring::npos && space > 0 && fit < rest.size()) {
                    take = space + 1;
                } else if (x > area.left) {
                    // No place to break, but the line already holds something: the same text is
                    // tried again on a fresh line. There x is at the left edge, so this branch
                    // cannot be taken twice in a row.
                    new_line();
                    continue;
                } else {
                    // Taking at least one character makes sure that the loop ends even when the
                    // control has no room at all.
                    take = std::max<std::size_t>(fit, 1);  // a word wider than the control
                    cut = true;
                    needed_width = std::max(needed_width, sum(widths, rest.find(L' ') == std::wstring::npos
                                                                          ? widths.size()
                                                                          : rest.find(L' ')));
                }
                text = rest.substr(0, take);
                width = sum(widths, take);
                rest.erase(0, take);
                wrapped = true;
            } else {
                rest.clear();
            }
            // Uses x and the line number before they move on, so a wrapped piece belongs to the
            // line it was measured for.
            pieces.push_back({text, f, run.link >= 0 ? link_color : color, run.link, x, width,
                              static_cast<int>(tm.tmHeight), static_cast<int>(line_height.size()) - 1});
            x += width;
            line_height.back() = std::max(line_height.back(), static_cast<int>(tm.tmHeight));
            line_width.back() = x - area.left;
            if (wrapped) new_line();
        }
    }
    int total = 0;
    std::vector<int> line_top(line_height.size(), 0);
    for (std::size_t i = 0; i < line_height.size(); ++i) {
        // Heights of 16 and 20 give tops of 0 and 16 and a total of 36.
        line_top[i] = total;
        total += line_height[i];
    }
    if (total > area.height()) cut = true;
    // When only the height is too small, the needed width is given as the control's own width, so
    // the report does not suggest a narrower one.
    if (cut) report_cut_off(c, std::max(needed_width, area.width()), total, area);
    int top = area.top;
    // Vertical alignment applies only when there is spare height. Taller text starts at the top,
    // so that its first lines stay visible.
    if (total < area.height()) {
        if (d.valign == VAlign::Center) top += (area.height() - total) / 2;
        else if (d.valign == VAlign::Bottom) top += area.height() - total;
    }
    // Otherwise GDI would fill a box behind each piece and cover the images.
    SetBkMode(dc, TRANSPARENT);
    for (const Piece& p : pieces) {
        int shift = 0;
        const int room = area.width() - line_width[p.line];
        if (room > 0) shift = d.align == HAlign::Center ? room / 2 : d.align == HAlign::Right ? room : 0;
        // Right to left: the pieces of a line run from the right.
        const int x_in_line = rtl_ ? line_width[p.line] - (p.x - area.left) - p.width : p.x - area.left;
        const int left = area.left + x_in_line + shift;
        // Pieces of different height on one line share their bottom edge.
        const int py = top + line_top[p.line] + (line_height[p.line] - p.height);
        SelectObject(dc, p.font);
        SetTextColor(dc, gdi_color(p.color));
        // A right-to-left piece's trailing spaces stand at its left, before the
        // next piece, whatever the shaper makes of spaces at a text's end.
        std::wstring text = p.text;
        int spaces = 0;
        const std::size_t last = text.find_last_not_of(L' ');
        // A piece made only of spaces is left as it is, since there is no text to separate them
        // from.
        if (rtl_ && last != std::wstring::npos && last + 1 < text.size()) {
            const std::vector<int> w = ShapedText(dc, text, true).widths();
            for (std::size_t i = last + 1; i < w.size(); ++i) spaces += w[i];
            text.erase(last + 1);
        }
        ShapedText(dc, text, rtl_).draw(left + spaces, py);
        // A link broken over lines or styles gets one box per piece with the same number. The box
        // covers the full width, trailing spaces included.
        if (p.link >= 0) c.link_boxes_.push_back({p.link, Rect{left, py, left + p.width, py + p.height}});
    }
    // Puts the caller's font back, so none of the painter's fonts stays selected and set_dpi can
    // delete them.
    SelectObject(dc, old);
}

void Painter::report_cut_off(const Control& c, int width, int height, const Rect& area) {
    std::string where;
    // Walks up to the root and puts each tab layout in front of those found earlier, so the
    // outermost comes first, as in "main page 1, sub page 0". The page is the one the tab layout
    // is on now.
    for (const Control* p = &c; p && p->parent_; p = p->parent_) {
        const Control* parent = p->parent_;
        if (parent->kind() != ControlKind::TabLayout) continue;
        const std::string name = parent->name().empty() ? std::string("a tab layout") : parent->name();
        where = name + " page " + std::to_string(parent->page_) + (where.empty() ? "" : ", ") + where;
    }
    if (where.empty()) where = "every page";
    const std::string who = "<" + std::string(control_element_name(c.kind())) + "> " +
                            (c.name().empty() ? std::string() : "\"" + c.name() + "\" ") + "at " + c.desc_.file + ":" +
                            std::to_string(c.desc_.line);
    // One report per control and text, however often it is repainted. A changed text is reported
    // again, but the same text on another page is not.
    const std::string key = who + "\n" + c.text_;
    if (!reported_.insert(key).second) return;
    CutOff cut{who, where, c.text_, width, height, area.width(), area.height()};
    ZLOG_WARNING("skin window: text cut off: %s on %s: \"%s\" needs %dx%d pixels, the control has %dx%d", who, where,
                 c.text_, width, height, area.width(), area.height());
    cut_offs_.push_back(std::move(cut));
}

// The order of the calls is the stacking order, each layer covering the one before. Only the
// control's own rectangle is handled; its children are not painted here.
void Painter::paint(HDC dc, Control& c) {
    const ControlDesc& d = c.desc_;
    const Rect& r = c.rect_;
    if (r.empty()) return;
    const ControlKind kind = c.kind();
    const bool enabled = c.enabled_;
    const bool selected = option_like(kind) && c.selected_;
    Rect text_area{r.left + px(d.textpadding.left), r.top + px(d.textpadding.top), r.right - px(d.textpadding.right),
                   r.bottom - px(d.textpadding.bottom)};
    // Restored after the GDI+ part, so that the text starts with the device context as the caller
    // gave it.
    const int saved = SaveDC(dc);
    {
        // This object lives in its own block because GDI may not draw on the device context while
        // GDI+ is still using it; leaving the block also flushes its output.
        Gdiplus::Graphics g(dc);
        g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBilinear);
        Color bk = d.bkcolor;
        if (button_like(kind)) {
            // Later lines win: the hot colour replaces the selected one, and the disabled colour
            // replaces both. A state whose colour is 0 changes nothing.
            if (selected && d.selectedbkcolor) bk = d.selectedbkcolor;
            if (enabled && c.hot_ && d.hotbkcolor) bk = d.hotbkcolor;
            if (!enabled && d.disabledbkcolor) bk = d.disabledbkcolor;
        }
        fill(g, r, bk, d.bkcolor2);
        draw_image(g, d.bkimage, r, c, "bkimage");

        const ImageDesc* status = &d.normalimage;
        const char* status_name = "normalimage";
        // Makes an image the current one if the skin has it. An empty one returns false, so the
        // conditions below go on to the next choice, and normalimage remains when none matches.
        auto pick = [&](const ImageDesc& img, const char* name) {
            if (img.empty()) return false;
            status = &img;
            status_name = name;
            return true;
        };
        // The first branch is empty because pick has already done the work. Without a
        // disabledimage, a disabled control goes on to the selected, pushed and hot images. The
        // selected variants count only if selectedimage itself is set, and pushed is tried before
        // hot.
        if (!enabled && pick(d.disabledimage, "disabledimage")) {
        } else if (selected && !d.selectedimage.empty()) {
            (c.pushed_ && pick(d.selectedpushedimage, "selectedpushedimage")) ||
                (c.hot_ && pick(d.selectedhotimage, "selectedhotimage")) || pick(d.selectedimage, "selectedimage");
        } else {
            (c.pushed_ && pick(d.pushedimage, "pushedimage")) || (c.hot_ && pick(d.hotimage, "hotimage"));
        }
        draw_image(g, *status, r, c, status_name);

        if (kind == ControlKind::Progress || kind == ControlKind::Slider) {
            draw_progress(g, c);
        } else {
            const ImageDesc* fore = &d.foreimage;
            const char* fore_name = "foreimage";
            // Here selected comes first, then pushed, then hot; a state without its own fore image
            // falls through to the next and finally to foreimage.
            if (selected && !d.selectedforeimage.empty()) fore = &d.selectedforeimage, fore_name = "selectedforeimage";
            else if (c.pushed_ && !d.pushedforeimage.empty()) fore = &d.pushedforeimage, fore_name = "pushedforeimage";
            else if (c.hot_ && !d.hotforeimage.empty()) fore = &d.hotforeimage, fore_name = "hotforeimage";
            draw_image(g, *fore, r, c, fore_name);
        }
        // The default mark appears only when the skin gives none of these images, as any of them
        // may already show the state.
        if (option_like(kind) && d.normalimage.empty() && d.selectedimage.empty() && d.bkimage.empty() &&
            d.foreimage.empty())
            draw_check_mark(g, c, text_area);
        draw_border(g, c);
    }
    RestoreDC(dc, saved);
    if (!label_like(kind) || c.text_.empty()) return;
    // A colour of 0 counts as not set: first the control's, then the window's, then the built-in
    // one.
    Color color = d.textcolor ? d.textcolor : layout_.window.defaultfontcolor ? layout_.window.defaultfontcolor : kDefaultText;
    if (!enabled) {
        color = d.disabledtextcolor ? d.disabledtextcolor
                : layout_.window.disabledfontcolor ? layout_.window.disabledfontcolor : kDefaultDisabledText;
    } else if (button_like(kind)) {
        // Later lines win, so a control that is selected, hot and pushed at once takes the pushed
        // colour if it has one. A disabled control never gets here.
        if (selected && d.selectedtextcolor) color = d.selectedtextcolor;
        if (c.hot_ && d.hottextcolor) color = d.hottextcolor;
        if (c.pushed_ && d.pushedtextcolor) color = d.pushedtextcolor;
    }
    // The area may have been narrowed by draw_check_mark, so it is not always the rectangle less
    // its padding.
    draw_text(dc, c, text_area, color);
}

}  // namespace ui
