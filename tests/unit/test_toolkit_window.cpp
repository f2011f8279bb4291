// The skinned window under wine: real windows built from small skins held in
// memory, driven by mouse messages at the controls' rectangles.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <gtest/gtest.h>

#include <functional>
#include <list>

#include "base/text.h"
#include "log_capture.h"
#include "test_toolkit_support.h"
#include "test_toolkit_windows.h"
#include "toolkit/painter.h"
#include "toolkit/skin_archive.h"
#include "toolkit/skin_window.h"

using namespace ui;
using namespace toolkit_test;

namespace {

LPARAM at(int x, int y) { return MAKELPARAM(x, y); }
// Whole-number mean of the edges: go at 10,40,90,70 gives 50,55.
LPARAM center_of(const Control* c) {
    const Rect& r = c->rect();
    return at((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}
// Press and release points are separate so that a test can let go over another control.
// SendMessageW runs the handlers before it returns, so notes can be checked right after a click.
void click(HWND hwnd, LPARAM down, LPARAM up) {
    SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, down);
    SendMessageW(hwnd, WM_LBUTTONUP, 0, up);
}
void click(HWND hwnd, const Control* c) { click(hwnd, center_of(c), center_of(c)); }

// Page 0 is selected at the start, which leaves page1's button, edit and option in the tree but
// not shown. The caption value marks the top 30 units, and close_btn lies inside that strip to
// test that it stays clickable.
const char* const kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300" caption="0,0,0,30">
  <Font name="Tahoma" size="12" default="true"/>
  <VerticalLayout name="root" bkcolor="#FFFFFFFF">
    <HorizontalLayout name="titlebar" height="30" bkcolor="#FF203040">
      <Control name="title_space"/>
      <Button name="close_btn" width="30" bkcolor="#FFC04040"/>
    </HorizontalLayout>
    <TabLayout name="pages" selectedid="0">
      <VerticalLayout name="page0" inset="10,10,10,10" childpadding="4">
        <HorizontalLayout height="30" childpadding="5">
          <Button name="go" text="Go" width="80" bkcolor="#FF00FF00"/>
          <Button name="off" text="Off" width="80" enabled="false"/>
          <Button name="to_page1" width="60" bindtablayoutname="pages" bindtabindex="1"/>
          <Control/>
        </HorizontalLayout>
        <HorizontalLayout height="24">
          <Option name="opt_a" group="g" selected="true" width="80" text="A"/>
          <Option name="opt_b" group="g" width="80" text="B"/>
          <CheckBox name="agree" width="100" text="agree"/>
          <CheckBox name="shortcut" width="100" text="shortcut"/>
        </HorizontalLayout>
        <Text name="licence" height="24" showhtml="true" text="{a first}one{/a} and {a}two{/a}"/>
        <Edit name="path" height="24" text="C:\Program Files" bkcolor="#FFFFFFFF"/>
        <Progress name="bar" height="12" min="0" max="100" value="0"/>
        <Control/>
      </VerticalLayout>
      <VerticalLayout name="page1">
        <Button name="hidden_btn" height="40"/>
        <Edit name="page1_edit" height="24"/>
        <Option name="solo" height="24" text="alone"/>
      </VerticalLayout>
    </TabLayout>
  </VerticalLayout>
</Window>)";

class ToolkitWindow : public ::testing::Test {
protected:
    void SetUp() override {
        use_skin({{"layout/install_ui.xml", kSkin}});
        ASSERT_TRUE(w.open());
        w.show();
        pump(50);
        // Opening and showing may already notify, so each test starts counting from nothing.
        w.notes.clear();
    }
    // EXPECT, since ASSERT cannot be used in a function with a return value. A missing name
    // therefore still returns null to the caller.
    Control* get(const char* name) {
        Control* c = w.find_control(name);
        EXPECT_TRUE(c) << name;
        return c;
    }
    TestWindow w;
};

}  // namespace

TEST_F(ToolkitWindow, BuildsTheTreeAndLaysItOut) {
    EXPECT_TRUE(w.inited);
    RECT cr;
    GetClientRect(w.hwnd(), &cr);
    EXPECT_EQ(cr.right, w.scale(400));
    EXPECT_EQ(cr.bottom, w.scale(300));
    EXPECT_EQ(GetWindowLongPtrW(w.hwnd(), GWL_STYLE) & WS_CAPTION, 0);
    // The size checks above go through scale() and hold at other DPIs too; the rectangles that
    // follow are plain numbers.
    if (w.dpi() != 96) GTEST_SKIP() << "pixel positions below assume 96 DPI";
    EXPECT_EQ(get("titlebar")->rect(), (Rect{0, 0, 400, 30}));
    EXPECT_EQ(get("close_btn")->rect(), (Rect{370, 0, 400, 30}));
    EXPECT_EQ(get("title_space")->rect(), (Rect{0, 0, 370, 30}));
    EXPECT_EQ(get("pages")->rect(), (Rect{0, 30, 400, 300}));
    // Page 0 starts at y 30 and its inset adds 10, so go begins at 10,40. The child padding of 5
    // puts off at 90 + 5 = 95, and the second row starts at 40 + 30 + 4 = 74.
    EXPECT_EQ(get("go")->rect(), (Rect{10, 40, 90, 70}));
    EXPECT_EQ(get("off")->rect(), (Rect{95, 40, 175, 70}));
    EXPECT_EQ(get("opt_a")->rect(), (Rect{10, 74, 90, 98}));
    EXPECT_EQ(get("licence")->rect(), (Rect{10, 102, 390, 126}));
    EXPECT_STREQ(get("agree")->class_name(), "CheckBoxUI");
    EXPECT_STREQ(get("opt_a")->class_name(), "OptionUI");
    EXPECT_TRUE(get("go")->shown());
    EXPECT_FALSE(get("hidden_btn")->shown());
    EXPECT_EQ(w.find_control("nothing"), nullptr);
}

TEST_F(ToolkitWindow, ClicksReachTheHandlerWithSenderAndClass) {
    click(w.hwnd(), get("go"));
    ASSERT_EQ(w.notes.size(), 1u);
    EXPECT_EQ(w.notes[0].type, "click");
    EXPECT_EQ(w.notes[0].sender_name, "go");
    EXPECT_EQ(w.notes[0].class_name, "ButtonUI");
    EXPECT_EQ(w.notes[0].sender, get("go"));

    // Disabled, hidden (page not shown), press and release on different controls: no click.
    w.notes.clear();
    click(w.hwnd(), get("off"));
    const Rect hidden = get("hidden_btn")->rect();  // under page 0's margin
    click(w.hwnd(), at(hidden.left + 3, hidden.top + 3), at(hidden.left + 3, hidden.top + 3));
    click(w.hwnd(), center_of(get("go")), center_of(get("off")));
    // At 96 DPI the point 5,290 lies in the page's left inset, where no button can take the
    // release.
    click(w.hwnd(), center_of(get("go")), at(5, 290));
    EXPECT_TRUE(w.notes.empty());

    // Enabled at run time; a double-click is a second click.
    get("off")->set_enabled(true);
    click(w.hwnd(), get("off"));
    // Windows sends WM_LBUTTONDBLCLK in place of the second WM_LBUTTONDOWN, so a window that
    // ignored it would lose the second of two fast clicks.
    SendMessageW(w.hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, center_of(get("off")));
    SendMessageW(w.hwnd(), WM_LBUTTONUP, 0, center_of(get("off")));
    EXPECT_EQ(w.count("click", "off"), 2);
    get("off")->set_visible(false);
    click(w.hwnd(), get("off"));
    EXPECT_EQ(w.count("click", "off"), 2);
}

TEST_F(ToolkitWindow, OptionsOfAGroupExcludeEachOtherAndCheckBoxesToggle) {
    Control* a = get("opt_a");
    Control* b = get("opt_b");
    EXPECT_TRUE(a->selected());
    click(w.hwnd(), b);
    EXPECT_TRUE(b->selected());
    EXPECT_FALSE(a->selected());
    EXPECT_EQ(w.count("selectchanged", "opt_b"), 1);
    // The option that loses its selection notifies as well, so one click gives two selectchanged
    // notes.
    EXPECT_EQ(w.count("selectchanged", "opt_a"), 1);
    EXPECT_EQ(w.count("click", "opt_b"), 1);
    click(w.hwnd(), b);  // a selected option of a group stays selected
    EXPECT_TRUE(b->selected());
    EXPECT_EQ(w.count("selectchanged", "opt_b"), 1);

    w.notes.clear();
    Control* agree = get("agree");
    click(w.hwnd(), agree);
    EXPECT_TRUE(agree->selected());
    ASSERT_EQ(w.notes.size(), 2u);
    // selectchanged comes before click, so a click handler can rely on the new state.
    EXPECT_EQ(w.notes[0].type, "selectchanged");
    EXPECT_EQ(w.notes[0].class_name, "CheckBoxUI");
    EXPECT_EQ(w.notes[1].type, "click");
    click(w.hwnd(), agree);
    EXPECT_FALSE(agree->selected());
    EXPECT_FALSE(get("shortcut")->selected());  // check boxes without a group are independent
    EXPECT_TRUE(b->selected());

    // An option outside any group toggles like a check box.
    get("pages")->select_page(1);
    // solo is on page 1, and a click reaches only controls of the page shown.
    Control* solo = get("solo");
    click(w.hwnd(), solo);
    EXPECT_TRUE(solo->selected());
    click(w.hwnd(), solo);
    EXPECT_FALSE(solo->selected());
    EXPECT_EQ(w.count("selectchanged", "solo"), 2);
    get("pages")->select_page(0);

    // Programmatic changes notify too; a button has no selected state.
    w.notes.clear();
    EXPECT_TRUE(a->set_selected(true));
    EXPECT_FALSE(b->selected());
    EXPECT_EQ(w.count("selectchanged", "opt_a"), 1);
    EXPECT_FALSE(get("go")->set_selected(true));
}

TEST_F(ToolkitWindow, LinksSendTheirIndex) {
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(w.render(pixels, width, height));  // links are placed when drawn
    Control* text = get("licence");
    EXPECT_EQ(text->link_count(), 2);
    // The first link names its target in the tag; the second has none, and its own text serves
    // instead.
    EXPECT_EQ(text->link_target(0), "first");
    EXPECT_EQ(text->link_target(1), "two");
    int second = -1;
    const Rect& r = text->rect();
    // Link widths depend on the font, so the point is searched for: from the right edge inwards,
    // the first pixel that belongs to link 1.
    for (int x = r.right - 1; x >= r.left && second < 0; --x)
        if (text->link_at(x, (r.top + r.bottom) / 2) == 1) second = x;
    ASSERT_GE(second, 0) << "second link not found on the text's middle line";
    const LPARAM p = at(second, (r.top + r.bottom) / 2);
    click(w.hwnd(), p, p);
    ASSERT_EQ(w.notes.size(), 1u);
    EXPECT_EQ(w.notes[0].type, "link");
    EXPECT_EQ(w.notes[0].wparam, 1u);
    EXPECT_EQ(w.notes[0].sender_name, "licence");
    // Between the links: nothing.
    w.notes.clear();
    int gap = -1;
    // From the left, the first pixel past the start that belongs to no link. The first 3 pixels
    // are passed over, as they might lie before link 0.
    for (int x = r.left; x < r.right && gap < 0; ++x)
        if (text->link_at(x, (r.top + r.bottom) / 2) < 0 && x > r.left + 2) gap = x;
    click(w.hwnd(), at(gap, (r.top + r.bottom) / 2), at(gap, (r.top + r.bottom) / 2));
    EXPECT_TRUE(w.notes.empty());
}

TEST_F(ToolkitWindow, ProgressIgnoresValuesOutsideItsRange) {
    Control* bar = get("bar");
    EXPECT_EQ(bar->min_value(), 0);
    EXPECT_EQ(bar->max_value(), 100);
    EXPECT_TRUE(bar->set_value(50));
    // A value out of range is refused, not clamped: 150 leaves 50 rather than 100.
    EXPECT_FALSE(bar->set_value(150));
    EXPECT_EQ(bar->value(), 50);
    EXPECT_FALSE(bar->set_value(-1));
    EXPECT_EQ(bar->value(), 50);
    EXPECT_TRUE(bar->set_value(100));
    EXPECT_EQ(bar->value(), 100);
    EXPECT_FALSE(get("go")->set_value(1));
}

TEST_F(ToolkitWindow, ControlTimersDoNotCollide) {
    Control* bar = get("bar");
    Control* go = get("go");
    // Both controls use the same id on purpose. The notes must still name the right sender and
    // carry 1001 in wparam, the id the control chose.
    ASSERT_TRUE(bar->set_timer(1001, 30));
    ASSERT_TRUE(go->set_timer(1001, 30));
    pump(400);
    // About 13 ticks fit into 400 ms; asking for 2 leaves room for a slow machine.
    EXPECT_GE(w.count("timer", "bar"), 2);
    EXPECT_GE(w.count("timer", "go"), 2);
    for (const Notification& n : w.notes) {
        EXPECT_EQ(n.type, "timer");
        EXPECT_EQ(n.wparam, 1001u);
    }
    EXPECT_TRUE(go->kill_timer(1001));
    EXPECT_FALSE(go->kill_timer(1001));
    // Killing a timer does not remove ticks already queued, so these are let through before the
    // count starts.
    pump(50);
    w.notes.clear();
    pump(300);
    EXPECT_EQ(w.count("timer", "go"), 0);
    EXPECT_GE(w.count("timer", "bar"), 2);
    bar->kill_timer(1001);
}

TEST_F(ToolkitWindow, EditIsANativeChildKeptInSync) {
    Control* path = get("path");
    HWND edit = path->native_window();
    ASSERT_TRUE(edit);
    EXPECT_TRUE(IsWindowVisible(edit));
    wchar_t buffer[260];
    GetWindowTextW(edit, buffer, 260);
    EXPECT_STREQ(buffer, L"C:\\Program Files");
    RECT er;
    GetWindowRect(edit, &er);
    // A RECT is two POINTs in memory, so a count of 2 converts both corners from screen to client
    // coordinates.
    MapWindowPoints(nullptr, w.hwnd(), reinterpret_cast<POINT*>(&er), 2);
    EXPECT_TRUE(path->rect().contains(er.left, er.top));

    SetWindowTextW(edit, L"D:\\\x4E2D");
    // The edit holds UTF-16 and text() gives UTF-8: U+4E2D becomes the bytes E4 B8 AD.
    EXPECT_EQ(path->text(), "D:\\\xE4\xB8\xAD");
    EXPECT_GE(w.count("textchanged", "path"), 1);
    // WM_CHAR inserts at the caret, so it has to stand at the end for y to be appended.
    path->set_caret_to_end();
    SendMessageW(edit, WM_CHAR, L'y', 0);
    EXPECT_EQ(path->text(), "D:\\\xE4\xB8\xADy");
    // Now the other way round: text set on the control must reach the native edit.
    path->set_text("E:\\z");
    GetWindowTextW(edit, buffer, 260);
    EXPECT_STREQ(buffer, L"E:\\z");
    EXPECT_EQ(path->text(), "E:\\z");

    // Edits follow the page they are on.
    HWND other = get("page1_edit")->native_window();
    ASSERT_TRUE(other);
    EXPECT_FALSE(IsWindowVisible(other));
    ASSERT_TRUE(get("pages")->select_page(1));
    EXPECT_TRUE(IsWindowVisible(other));
    EXPECT_FALSE(IsWindowVisible(edit));
}

TEST_F(ToolkitWindow, TabLayoutsSwitchPages) {
    Control* pages = get("pages");
    EXPECT_EQ(pages->current_page(), 0);
    EXPECT_FALSE(pages->select_page(2));
    EXPECT_FALSE(get("go")->select_page(0));
    click(w.hwnd(), get("to_page1"));  // bound to page 1
    EXPECT_EQ(pages->current_page(), 1);
    EXPECT_TRUE(get("hidden_btn")->shown());
    EXPECT_FALSE(get("go")->shown());
    w.notes.clear();
    click(w.hwnd(), get("hidden_btn"));
    EXPECT_EQ(w.count("click", "hidden_btn"), 1);
    // page1 has no inset, so its first child starts where the tab layout does.
    EXPECT_EQ(get("hidden_btn")->rect().top, get("pages")->rect().top);
}

TEST_F(ToolkitWindow, CustomMessagesCaptionAndClose) {
    EXPECT_EQ(SendMessageW(w.hwnd(), WM_USER + 8001, 0, 0), 0);
    ASSERT_EQ(w.custom.size(), 1u);
    // WM_USER is 1024, so 1024 + 8001 = 9025: the handler gets the full message number, not the
    // offset.
    EXPECT_EQ(w.custom[0], 9025u);

    // WM_NCHITTEST carries screen coordinates, unlike the button messages, which use client ones.
    auto hit = [&](int x, int y) {
        POINT p = {x, y};
        ClientToScreen(w.hwnd(), &p);
        return SendMessageW(w.hwnd(), WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y));
    };
    const Rect& title = get("title_space")->rect();
    EXPECT_EQ(hit(title.left + 5, title.top + 5), HTCAPTION);
    // The button lies within the caption strip but must count as client area, or Windows would
    // take the press as the start of a window drag.
    EXPECT_EQ(hit(get("close_btn")->rect().left + 5, 5), HTCLIENT);
    EXPECT_EQ(hit(5, w.scale(200)), HTCLIENT);

    // A handler that closes the window and posts a quit ends the modal loop.
    w.on_note = [&](const Notification& n) {
        if (n.type == "click" && n.sender_name == "close_btn") {
            w.close();
            PostQuitMessage(0);
        }
    };
    // Posted, not sent: the messages wait in the queue until run_modal() dispatches them. Sent
    // ones would close the window before the loop began.
    PostMessageW(w.hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, center_of(get("close_btn")));
    PostMessageW(w.hwnd(), WM_LBUTTONUP, 0, center_of(get("close_btn")));
    EXPECT_EQ(w.run_modal(), 0u);
    EXPECT_EQ(w.hwnd(), nullptr);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));  // the quit was this loop's
    // Controls stay valid after the window is gone; timers need a window.
    EXPECT_FALSE(w.find_control("bar")->set_timer(1, 10));
}

TEST(ToolkitWindowSkin, MissingOrBrokenLayoutGivesAWindowWithoutControls) {
    // The first round serves a skin that lacks the layout file; the second has a Container that is
    // never closed, so it is not well-formed XML.
    for (const char* layout : {"", "<Window><Container></Window>"}) {
        if (*layout) use_skin({{"layout/install_ui.xml", layout}});
        else use_skin({{"other.xml", "<Window/>"}});
        LogCapture log(Poco::Message::PRIO_WARNING);
        TestWindow w;
        ASSERT_TRUE(w.open());
        EXPECT_TRUE(w.inited);
        EXPECT_EQ(w.root(), nullptr);
        EXPECT_EQ(w.find_control("show_install_path"), nullptr);
        RECT cr;
        GetClientRect(w.hwnd(), &cr);
        // Without a layout to give a size, the window falls back to 580 by 380.
        EXPECT_EQ(cr.right, w.scale(580));
        EXPECT_EQ(cr.bottom, w.scale(380));
        EXPECT_FALSE(log.find("layout/install_ui.xml").empty()) << layout;
        EXPECT_FALSE(log.find("cannot be loaded").empty()) << layout;
        pump(20);
    }
}

TEST_F(ToolkitWindow, ScalesWithTheWindowsDpi) {
    // As the system reports a move to a 150% monitor.
    RECT suggested = {10, 10, 10 + 600, 10 + 450};
    // wParam holds the new DPI for x and y, and 144 is 1.5 times 96. lParam points to the
    // suggested window rectangle, 600 by 450, which is the skin's 400 by 300 at that scale.
    SendMessageW(w.hwnd(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(w.dpi(), 144);
    RECT cr;
    GetClientRect(w.hwnd(), &cr);
    EXPECT_EQ(cr.right, 600);
    EXPECT_EQ(cr.bottom, 450);
    EXPECT_EQ(get("titlebar")->rect(), (Rect{0, 0, 600, 45}));
    // Each edge is multiplied by 1.5: 10,40,90,70 becomes 15,60,135,105.
    EXPECT_EQ(get("go")->rect(), (Rect{15, 60, 135, 105}));
    RECT er;
    // The native edit has to be moved along with its control.
    GetWindowRect(get("path")->native_window(), &er);
    MapWindowPoints(nullptr, w.hwnd(), reinterpret_cast<POINT*>(&er), 2);
    EXPECT_TRUE(get("path")->rect().contains(er.left, er.top));
    click(w.hwnd(), get("go"));
    EXPECT_EQ(w.count("click", "go"), 1);
}
