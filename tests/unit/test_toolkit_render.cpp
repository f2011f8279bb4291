// What the skinned window draws: a skin with every control kind of the install
// window, rendered and checked at key pixels (tolerant of anti-aliasing);
// the pictures are saved as test artifacts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/text.h"
#include "log_capture.h"
#include "test_toolkit_windows.h"

using namespace ui;
using namespace toolkit_test;

namespace {

// The fixed heights add up to 234 of the 260 units. The root's opaque #305070 is what must show
// wherever a control draws nothing. The tests derive their sample points from the names and sizes
// given here, so a changed width or height means reworking those points.
const char* const kAllControls = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="360,260">
  <Font name="Tahoma" size="12" default="true"/>
  <VerticalLayout name="root" bkcolor="#FF305070">
    <HorizontalLayout height="60">
      <Control name="quad" width="40" bkimage="file='img/quad.png' source='10,0,20,10'"/>
      <Control name="framed" width="90" bkimage="file='img/frame.png' corner='5,5,5,5'"/>
      <Control name="stretched" width="90" bkimage="img/frame.png"/>
      <Control name="masked" width="40" bkcolor="#FF0000FF" bkimage="file='img/quad.png' mask='#FFFF0000'"/>
      <Control name="broken" width="40" bkcolor="#FF00FFFF" bkimage="img/broken.png"/>
      <Control name="faded" width="40" bkcolor="#FF000000" bkimage="file='img/white.png' fade='128'"/>
    </HorizontalLayout>
    <Progress name="p0" height="10" value="0" foreimage="img/blue.png" bkcolor="#FFFFFFFF"/>
    <Progress name="p50" height="10" value="50" foreimage="img/blue.png" bkcolor="#FFFFFFFF"/>
    <Progress name="p100" height="10" value="100" foreimage="img/blue.png" bkcolor="#FFFFFFFF"/>
    <HorizontalLayout height="30" childpadding="4">
      <Button name="enabled" text="OK" width="60" bkcolor="#FF00AA00" hotbkcolor="#FFAA0000" textcolor="#FFFFFFFF"/>
      <Button name="disabled" text="No" width="60" bkcolor="#FF00AA00" enabled="false" disabledimage="img/gray.png"/>
      <Option name="o1" group="x" selected="true" text="One" width="60" selectedimage="img/blue.png" normalimage="img/gray.png"/>
      <Option name="o2" group="x" text="Two" width="60" selectedimage="img/blue.png" normalimage="img/gray.png"/>
      <CheckBox name="cb" text="Check" width="80" selected="true"/>
    </HorizontalLayout>
    <TabLayout height="30" selectedid="1">
      <Control bkcolor="#FFFF0000"/>
      <Control name="tab1" bkcolor="#FFFFFF00"/>
    </TabLayout>
    <Text name="txt" height="20" showhtml="true" text="Read the {a}licence{/a} now" textcolor="#FF000000"/>
    <Edit name="ed" height="24" text="C:\Program Files\Demo"/>
    <HorizontalLayout height="20">
      <Control name="tiled" width="40" bkimage="file='img/halves.png' xtiled='true'"/>
      <Progress name="vbar" width="20" hor="false" value="50" foreimage="img/blue.png" bkcolor="#FFFFFFFF"/>
      <Progress name="cut" width="100" value="50" foreimage="img/halves.png" bkcolor="#FFFFFFFF"/>
      <Progress name="stretch" width="100" value="50" isstretchfore="true" foreimage="img/halves.png" bkcolor="#FFFFFFFF"/>
    </HorizontalLayout>
    <Label name="transparent" height="10"/>
    <Label name="alpha0" height="10" bkcolor="#00FF00"/>
    <Control/>
  </VerticalLayout>
</Window>)";

// Whether two colours (0x00RRGGBB) differ by at most `tolerance` per channel.
bool color_near(std::uint32_t got, std::uint32_t want, int tolerance = 12) {
    // The shifts 0, 8 and 16 visit blue, green and red. The top byte is never compared, so a
    // rendered 0xFF00FF00 matches an expected 0x00FF00.
    for (int shift = 0; shift <= 16; shift += 8) {
        const int a = static_cast<int>((got >> shift) & 0xFF), b = static_cast<int>((want >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

std::uint32_t argb(int r, int g, int b) { return 0xFF000000u | (r << 16) | (g << 8) | b; }

// Every test starts with a newly opened window and a picture of it in pixels_. The colour helpers
// read only that copy, so a test that changes a control must call snap() before it checks colours
// again.
class ToolkitRender : public ::testing::Test {
protected:
    // The skin and the log capture must be in place before open(), so that loading finds the one
    // and its warnings reach the other. A failed ASSERT here keeps gtest from running the test
    // body.
    void SetUp() override {
        use_skin({{"layout/install_ui.xml", kAllControls},
                  {"img/quad.png", make_png(20, 20,
                                            [](int x, int y) {
                                                return x < 10 ? (y < 10 ? argb(255, 0, 0) : argb(0, 0, 255))
                                                              : (y < 10 ? argb(0, 255, 0) : argb(255, 255, 0));
                                            })},
                  {"img/frame.png", make_png(30, 30,
                                             [](int x, int y) {
                                                 return (x < 5 || y < 5 || x >= 25 || y >= 25) ? argb(0, 0, 0)
                                                                                                : argb(255, 255, 255);
                                             })},
                  {"img/blue.png", make_png(10, 10, [](int, int) { return argb(0, 0, 255); })},
                  {"img/gray.png", make_png(10, 10, [](int, int) { return argb(0x60, 0x60, 0x60); })},
                  {"img/halves.png", make_png(20, 10, [](int x, int) { return x < 10 ? argb(255, 0, 0) : argb(0, 255, 0); })},
                  {"img/white.png", make_png(10, 10, [](int, int) { return argb(255, 255, 255); })},
                  {"img/broken.png", "\x89PNG\r\n\x1a\n this is no image"}});
        log_.reset(new LogCapture(Poco::Message::PRIO_WARNING));
        ASSERT_TRUE(w_.open());
        w_.show();
        pump(30);
        snap();
    }
    void snap() { ASSERT_TRUE(w_.render(pixels_, width_, height_)); }
    std::uint32_t pixel(int x, int y) const {
        if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0xFFFFFFFF;
        return pixels_[static_cast<std::size_t>(y) * width_ + x];
    }
    // A point of a control at fractions of its width and height.
    std::uint32_t at(const char* name, double fx, double fy) {
        const Control* c = w_.find_control(name);
        if (!c) return 0xFFFFFFFF;
        const Rect& r = c->rect();
        // The casts drop the fraction: halfway into quad, 40 by 60 at 96 DPI, is offset 20,30.
        // Fractions must stay below 1, because right and bottom already lie outside the control.
        return pixel(r.left + static_cast<int>(r.width() * fx), r.top + static_cast<int>(r.height() * fy));
    }
    // Offsets are in the units of the skin and scaled like the layout, so at 144 DPI an offset of
    // 2 becomes 3 and still hits the same detail.
    std::uint32_t at_px(const char* name, int dx, int dy) {
        const Control* c = w_.find_control(name);
        if (!c) return 0xFFFFFFFF;
        return pixel(c->rect().left + w_.scale(dx), c->rect().top + w_.scale(dy));
    }
    void save(const std::string& name) {
        const std::string dir = std::string("Z:") + ZEP_TOOLKIT_ARTIFACTS;
        // The result is ignored because an existing directory also counts as failure. Only the
        // last level is created, so its parent must exist.
        CreateDirectoryW(zep::utf8_to_wide(dir).c_str(), nullptr);
        EXPECT_TRUE(w_.save_png(dir + "/" + name)) << dir << "/" << name;
    }

    // Members are destroyed in reverse order, so the window goes first and the capture still
    // exists while it closes.
    std::unique_ptr<LogCapture> log_;
    TestWindow w_;
    std::vector<std::uint32_t> pixels_;
    int width_ = 0, height_ = 0;
};

// A macro rather than a function, so that a failure is reported at the calling line. The argument
// got is evaluated again for the message when the check fails, so it must have no side effects.
#define EXPECT_COLOR(got, want) EXPECT_TRUE(color_near(got, want)) << std::hex << (got) << " wanted " << (want)

}  // namespace

TEST_F(ToolkitRender, EveryControlKindAtKeyPixels) {
    save("all_controls.png");
    EXPECT_EQ(width_, w_.scale(360));
    EXPECT_EQ(height_, w_.scale(260));
    // Image source, corners kept against stretching, mask, fade, broken image.
    EXPECT_COLOR(at("quad", 0.5, 0.5), 0x00FF00u);
    // The source rectangle 10,0,20,10 is the green quadrant. Offset 58 of 60 is close to its lower
    // edge, where the yellow quadrant begins in the image; blending with it would add red.
    EXPECT_COLOR(at("quad", 0.5, 0.98), 0x00FF00u);  // nothing of the part below bleeds in
    EXPECT_COLOR(at_px("framed", 2, 2), 0x000000u);
    EXPECT_COLOR(at_px("framed", 10, 10), 0xFFFFFFu);
    EXPECT_COLOR(at("framed", 0.5, 0.5), 0xFFFFFFu);
    // Without corners the 30 by 30 image is scaled to 90 by 60, three times across and twice down.
    // Its border becomes 15 wide and 10 high, and 10,7 lies within it.
    EXPECT_COLOR(at_px("stretched", 10, 7), 0x000000u);  // the border grew with the image
    EXPECT_COLOR(at("stretched", 0.5, 0.5), 0xFFFFFFu);
    // Scaled parts cover their whole place: no seam of background between them.
    EXPECT_COLOR(at_px("framed", 10, 5), 0xFFFFFFu);
    EXPECT_COLOR(at_px("framed", 2, 5), 0x000000u);
    EXPECT_COLOR(at_px("stretched", 0, 30), 0x000000u);
    // The whole image fills 40 by 60, so 0.25 and 0.2 give 10,12, inside the red quadrant of 20 by
    // 30.
    EXPECT_COLOR(at("masked", 0.25, 0.2), 0x0000FFu);    // red keyed out: the background shows
    EXPECT_COLOR(at("masked", 0.75, 0.2), 0x00FF00u);
    EXPECT_COLOR(at("broken", 0.5, 0.5), 0x00FFFFu);
    // White at 128 of 255 over black gives 255 * 128 / 255 = 128, which is 0x80 in each channel.
    EXPECT_COLOR(at("faded", 0.5, 0.5), 0x808080u);
    EXPECT_FALSE(log_->find("img/broken.png").empty());
    EXPECT_FALSE(log_->find("bkimage").empty());
    // Progress at 0, 50 and 100.
    EXPECT_COLOR(at("p0", 0.25, 0.5), 0xFFFFFFu);
    EXPECT_COLOR(at("p50", 0.25, 0.5), 0x0000FFu);
    EXPECT_COLOR(at("p50", 0.75, 0.5), 0xFFFFFFu);
    EXPECT_COLOR(at("p100", 0.75, 0.5), 0x0000FFu);
    EXPECT_COLOR(at("p100", 0.99, 0.5), 0x0000FFu);
    // Tiling, a vertical bar, the fore image cut or stretched.
    EXPECT_COLOR(at_px("tiled", 22, 10), 0xFF0000u);
    // The image is 20 wide, so the second tile starts at 20: offset 22 is its pixel 2, red, and 32
    // its pixel 12, green. Stretched over 40, the image would be green at both.
    EXPECT_COLOR(at_px("tiled", 32, 10), 0x00FF00u);
    EXPECT_COLOR(at("vbar", 0.5, 0.25), 0xFFFFFFu);
    EXPECT_COLOR(at("vbar", 0.5, 0.75), 0x0000FFu);
    // The image is laid over the full 100, red up to 50, and then cut at the value, so its green
    // half never appears.
    EXPECT_COLOR(at("cut", 0.4, 0.5), 0xFF0000u);
    EXPECT_COLOR(at("cut", 0.75, 0.5), 0xFFFFFFu);
    // Here the whole image is squeezed into the filled 50, with red up to 25 and green from there,
    // so 40 is green although the same point of cut is red.
    EXPECT_COLOR(at("stretch", 0.4, 0.5), 0x00FF00u);
    EXPECT_COLOR(at("stretch", 0.1, 0.5), 0xFF0000u);
    // Buttons enabled and disabled, an option group, a check box.
    EXPECT_COLOR(at_px("enabled", 2, 2), 0x00AA00u);
    EXPECT_COLOR(at_px("disabled", 2, 2), 0x606060u);
    EXPECT_COLOR(at_px("o1", 2, 2), 0x0000FFu);
    EXPECT_COLOR(at_px("o2", 2, 2), 0x606060u);
    // Tab page 1 shown, transparent labels, a six-digit colour is not drawn.
    EXPECT_COLOR(at("tab1", 0.5, 0.5), 0xFFFF00u);
    EXPECT_COLOR(at("transparent", 0.5, 0.5), 0x305070u);
    EXPECT_COLOR(at("alpha0", 0.5, 0.5), 0x305070u);
    // Text: dark pixels for the words, blue ones for the link.
    int dark = 0, blue = 0;
    const Control* txt = w_.find_control("txt");
    for (int y = txt->rect().top; y < txt->rect().bottom; ++y)
        for (int x = txt->rect().left; x < txt->rect().right; ++x) {
            const std::uint32_t p = pixel(x, y);
            // The tolerance of 60 lets anti-aliased edges count, yet leaves out the root's
            // background, whose green of 0x50 is 80 away from black.
            dark += color_near(p, 0x000000u, 60);
            // A link pixel is one with blue above 160 and red below 96. The background's blue of
            // 0x70, 112, stays under that.
            blue += ((p & 0xFF) > 0xA0) && ((p >> 16 & 0xFF) < 0x60);
        }
    EXPECT_GT(dark, 20);
    EXPECT_GT(blue, 10);
    // The edit's own text.
    int edit_dark = 0;
    const Control* ed = w_.find_control("ed");
    // The edit is a native child window, so this also checks that render() brings its content into
    // the picture. With a tolerance of 80 the root's colour would still not count, its blue being
    // 112.
    for (int y = ed->rect().top; y < ed->rect().bottom; ++y)
        for (int x = ed->rect().left; x < ed->rect().right; ++x) edit_dark += color_near(pixel(x, y), 0x000000u, 80);
    EXPECT_GT(edit_dark, 20);
}

TEST_F(ToolkitRender, StateChangesShowAfterTheNextPaint) {
    w_.find_control("o2")->set_selected(true);
    w_.find_control("p0")->set_value(100);
    w_.find_control("p100")->set_value(1000);  // outside the range: unchanged
    // Without a new picture the checks would read the one taken in SetUp.
    snap();
    save("after_changes.png");
    EXPECT_COLOR(at_px("o1", 2, 2), 0x606060u);
    EXPECT_COLOR(at_px("o2", 2, 2), 0x0000FFu);
    EXPECT_COLOR(at("p0", 0.75, 0.5), 0x0000FFu);
    EXPECT_COLOR(at("p100", 0.75, 0.5), 0x0000FFu);
    // The image of a broken entry is reported once, not at every paint.
    EXPECT_EQ(log_->find("img/broken.png").size(), 1u);
}

TEST_F(ToolkitRender, TheScreenShowsTheRenderedPicture) {
    InvalidateRect(w_.hwnd(), nullptr, FALSE);
    UpdateWindow(w_.hwnd());
    pump(50);
    // The window's client area as the display has it.
    HDC wdc = GetDC(w_.hwnd());
    HDC mem = CreateCompatibleDC(wdc);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width_;
    // A negative height makes the rows run top-down, so y * width_ + x means the same pixel here
    // and in pixels_. At 32 bits a row needs no padding.
    bi.bmiHeader.biHeight = -height_;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(wdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // The old bitmap is kept because it must be selected back before dib can be deleted.
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, width_, height_, wdc, 0, 0, SRCCOPY);
    // GDI may batch drawing calls, so the copy has to be finished before the memory is read
    // directly.
    GdiFlush();
    const auto* screen = static_cast<const std::uint32_t*>(bits);
    int compared = 0, differ = 0;
    for (int y = 0; y < height_; y += 3)
        for (int x = 0; x < width_; x += 3) {
            ++compared;
            differ += !color_near(screen[y * width_ + x] & 0xFFFFFF, pixel(x, y), 24);
        }
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(w_.hwnd(), wdc);
    // At 96 DPI the grid has 120 by 87 points, 10440 in all, so fewer than 104 may differ.
    EXPECT_LT(differ, compared / 100) << differ << " of " << compared << " sampled pixels differ";
}

// The example skin of the install window: every name the window uses, with
// its kind, and a picture of each page.
TEST(ToolkitInstallSkin, EveryNamedControlAndPage) {
    const std::string file = std::string("Z:") + ZEP_TOOLKIT_FIXTURES + "/install_skin/layout/install_ui.xml";
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep the line from being read as a function declaration.
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(xml.empty()) << file;
    use_skin({{"layout/install_ui.xml", xml}});
    LogCapture log(Poco::Message::PRIO_WARNING);
    TestWindow w;
    ASSERT_TRUE(w.open());
    // The record is read only when the check fails, so an empty list is never indexed.
    EXPECT_TRUE(log.records().empty()) << log.records()[0].text;
    const struct {
        const char* name;
        const char* class_name;
    } names[] = {
        {"install_page_switch", "TabLayoutUI"}, {"tab_switch", "TabLayoutUI"},
        {"install_now_button", "ButtonUI"},     {"fast_install_button", "ButtonUI"},
        {"custom_install_button", "ButtonUI"},  {"show_install_path", "EditUI"},
        {"install_process", "ProgressUI"},      {"install_process_text", "LabelUI"},
        {"window_close_button", "ButtonUI"},    {"back_button", "ButtonUI"},
        {"change_path_button", "ButtonUI"},     {"run_install_application", "ButtonUI"},
        {"use_lincense", "TextUI"},             {"agree_license", "CheckBoxUI"},
        {"shortcut", "CheckBoxUI"},
    };
    for (const auto& n : names) {
        Control* c = w.find_control(n.name);
        ASSERT_TRUE(c) << n.name;
        EXPECT_STREQ(c->class_name(), n.class_name) << n.name;
    }
    Control* pages = w.find_control("install_page_switch");
    Control* views = w.find_control("tab_switch");
    Control* progress = w.find_control("install_process");
    EXPECT_EQ(pages->children().size(), 3u);
    EXPECT_EQ(views->children().size(), 2u);
    EXPECT_EQ(progress->min_value(), 0);
    EXPECT_EQ(progress->max_value(), 100);
    // The text is kept as a printf pattern, which for 50 would give the 50% set by hand below.
    EXPECT_EQ(w.find_control("install_process_text")->userdata(), "%d%%");
    EXPECT_EQ(w.find_control("use_lincense")->link_count(), 1);

    w.show();
    const std::string dir = std::string("Z:") + ZEP_TOOLKIT_ARTIFACTS;
    CreateDirectoryW(zep::utf8_to_wide(dir).c_str(), nullptr);
    w.find_control("show_install_path")->set_text("C:\\Program Files (x86)\\Demo");
    EXPECT_TRUE(w.save_png(dir + "/install_page0_view0.png"));
    // Two tab layouts are at work: the path edit shows while page 0 of pages and page 1 of views
    // are both current.
    views->select_page(1);
    EXPECT_TRUE(w.find_control("show_install_path")->shown());
    EXPECT_TRUE(w.save_png(dir + "/install_page0_view1.png"));
    pages->select_page(1);
    EXPECT_FALSE(w.find_control("show_install_path")->shown());
    // A native window has its own visibility, so shown() alone would not prove that the edit left
    // the screen.
    EXPECT_FALSE(IsWindowVisible(w.find_control("show_install_path")->native_window()));
    progress->set_value(50);
    w.find_control("install_process_text")->set_text("50%");
    EXPECT_TRUE(w.save_png(dir + "/install_page1.png"));
    pages->select_page(2);
    EXPECT_TRUE(w.save_png(dir + "/install_page2.png"));
}

TEST_F(ToolkitRender, HoverShowsTheHotState) {
    const Control* button = w_.find_control("enabled");
    const LPARAM inside = MAKELPARAM(button->rect().left + 3, button->rect().top + 3);
    SendMessageW(w_.hwnd(), WM_MOUSEMOVE, 0, inside);
    snap();
    EXPECT_COLOR(at_px("enabled", 2, 2), 0xAA0000u);
    SendMessageW(w_.hwnd(), WM_MOUSELEAVE, 0, 0);
    snap();
    EXPECT_COLOR(at_px("enabled", 2, 2), 0x00AA00u);
    // A disabled control shows no hot state.
    const Control* off = w_.find_control("disabled");
    SendMessageW(w_.hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(off->rect().left + 3, off->rect().top + 3));
    snap();
    EXPECT_COLOR(at_px("disabled", 2, 2), 0x606060u);
}
