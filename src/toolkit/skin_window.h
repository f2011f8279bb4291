#pragma once
// A skinned window: borderless, built from a layout file of the skin archive
// (skin_archive.h), painted into a back buffer with GDI+ and GDI, and driven
// by string-typed notifications.
//
//   class MyWindow : public ui::SkinWindow {
//       std::string window_class_name() const override { return "MyWindow"; }
//       std::string skin_file() const override { return "layout/install_ui.xml"; }
//       void on_init() override { find_control("title")->set_text("Hello"); }
//       void notify(const ui::Notification& n) override {
//           if (n.type == "click" && n.sender_name == "close") close();
//       }
//       bool handle_custom_message(UINT msg, WPARAM, LPARAM, LRESULT& result) override {
//           if (msg != WM_USER + 8001) return false;
//           result = 0;
//           return true;
//       }
//   };
//   MyWindow w;
//   w.create(nullptr, "My window", 0, 0, 0, 0, 580, 380);
//   w.center();
//   w.run_modal();          // or show() and a message loop of your own
//
// Notifications (Notification::type), all on the window's thread:
//   "click"          a button, option or check box was pressed and released
//                    inside itself (a double-click counts as a second click);
//   "selectchanged"  an option or check box changed its selected state (sent
//                    before the "click" that caused it, also for programmatic
//                    set_selected and for group members deselected);
//   "link"           a link of a "showhtml" text was clicked; wparam = link index
//                    (Control::link_target gives its target);
//   "timer"          a control timer fired; wparam = the control's timer id;
//   "textchanged"    an Edit's native window changed its text (the user
//                    typed; not sent for Control::set_text).
// A button with "bindtablayoutname" and "bindtabindex" selects that page of
// the named tab layout when clicked.
//
// Layout rules: the root control fills the client area, whose size is the
// skin's "size" (580x380 when absent) in 96-DPI units scaled by the window's
// DPI. Vertical and horizontal layouts stack their visible children: a fixed
// height (vertical) or width (horizontal), from "height"/"width" or else from
// "pos", is honoured, children without one share what is left equally
// (within their min/max), every child spans the full cross size; "inset",
// "padding" and "childpadding" as named. Other containers lay every child over
// their inset area. A TabLayout shows one child, filling it. A "float" child
// is placed at its "pos" relative to its parent's top-left corner.
// The "caption" rectangle (left, top, right = distance from the right edge,
// bottom) is a drag zone except over buttons, options, check boxes, edits and
// links; "sizebox" gives resize borders.
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/control.h"
#include "toolkit/layout.h"
#include "toolkit/painter.h"

namespace ui {

struct Notification {
    std::string type;         // "click", "selectchanged", "link", "timer", "textchanged", "itemselect"
    Control* sender = nullptr;
    std::string sender_name;  // the sender's "name"
    std::string class_name;   // "ButtonUI", "OptionUI", "CheckBoxUI", ...
    WPARAM wparam = 0;
    LPARAM lparam = 0;
};


class SkinWindow {
public:
    SkinWindow();
    virtual ~SkinWindow();
    SkinWindow(const SkinWindow&) = delete;
    SkinWindow& operator=(const SkinWindow&) = delete;

    // Creates the window (UTF-8 title). The style is made borderless
    // (WS_POPUP, no caption or frame bits). While the window is created the
    // controls are built from skin_file() and on_init() runs; the window then
    // has the skin's size. A missing or malformed layout gives a window
    // without controls (and a log line). nullptr when the window cannot be
    // created.
    HWND create(HWND parent, const std::string& title, DWORD style, DWORD ex_style, int x, int y, int cx, int cy,
                HMENU menu = nullptr);
    HWND hwnd() const { return hwnd_; }

    // Controls.
    Control* root() const { return root_.get(); }
    Control* find_control(const std::string& name) const;
    const Layout& layout() const { return layout_; }

    // Centres the window on its owner or, without one, on the work area of
    // its monitor (kept inside the work area).
    void center();
    void show(bool show = true);
    // Posts WM_CLOSE (the window is destroyed when it is handled). `code`
    // becomes run_modal's result.
    void close(UINT code = IDOK);
    // Shows the window and runs a message loop until the window is destroyed
    // or WM_QUIT arrives (then the quit code is returned). A quit posted
    // together with the close (close(); PostQuitMessage(0);) is taken by this
    // loop, so it cannot end a later one (a message box, say). The program may
    // run a loop of its own instead; every message of the window, custom
    // ones included, goes through the window procedure either way.
    UINT run_modal();

    // Control timers (Control::set_timer is the same).
    bool set_timer(Control* control, UINT id, UINT period_ms);
    bool kill_timer(Control* control, UINT id);
    void kill_timers(Control* control);

    // A Combo without children is a native drop-down list: its items (UTF-8) and the one
    // selected (-1: none). Choosing another item sends "itemselect" with
    // the item's index as wparam.
    void set_combo_items(Control* combo, const std::vector<std::string>& items, int selected);
    int combo_selection(Control* combo) const;

    // Sends a notification to notify() (the window does it for the events above).
    void send_notify(Control* sender, const std::string& type, WPARAM wparam = 0, LPARAM lparam = 0);

    // Repaints and re-positions after a change.
    void invalidate();
    void relayout();

    // DPI of the window and the factor from 96-DPI layout units to pixels.
    int dpi() const { return dpi_; }
    int scale(int value) const { return MulDiv(value, dpi_, 96); }

    // Paints the window into a top-down 32-bit buffer (0x00RRGGBB per pixel),
    // the same image the screen gets. false without a window.
    bool render(std::vector<std::uint32_t>& pixels, int& width, int& height);
    // Saves render()'s image as a PNG file (UTF-8 path).
    bool save_png(const std::string& path);
    // Saves the window's own pixels as a PNG file: what it shows on the
    // screen, native edits included (paints first what is not painted yet).
    bool save_screen_png(const std::string& path);

    // The pages shown: "install_page_switch 0, tab_switch 1" (every tab
    // layout that is shown, by name, with its page).
    std::string pages_shown() const;
    // The texts painted so far that did not fit their controls.
    const std::vector<Painter::CutOff>& cut_offs() const;
    // Laid out right to left (the language's direction, skin_language.h).
    bool rtl() const { return rtl_; }

protected:
    // Window class name (UTF-8), registered once per name.
    virtual std::string window_class_name() const { return "ZepSkinWindow"; }
    // The layout file inside the skin archive.
    virtual std::string skin_file() const { return "layout/install_ui.xml"; }
    // Called once the controls exist, while the window is being created.
    virtual void on_init() {}
    // Every notification of the controls.
    virtual void notify(const Notification&) {}
    // Window messages the toolkit does not handle itself (custom and user
    // messages among them, WM_CLOSE, WM_DESTROY and timers set directly on
    // hwnd()). Return true with `result` set to handle one. Exceptions that
    // reach the window procedure are logged and go no further.
    virtual bool handle_custom_message(UINT, WPARAM, LPARAM, LRESULT&) { return false; }
    // The window is gone (WM_NCDESTROY).
    virtual void on_final_message() {}
    // The paint that shows a switched page is done (`count` numbers these
    // paints from 1; `pages` as pages_shown() gives them).
    virtual void on_page_painted(const std::string& /*pages*/, int /*count*/) {}

private:
    friend class Control;
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT msg, WPARAM wparam, LPARAM lparam);

    void build();
    std::unique_ptr<Control> build_control(ControlDesc&& desc, Control* parent);
    void layout_control(Control* c, const Rect& r, bool shown);
    void layout_children(Control* c);
    void create_edits(Control* c);
    void create_combo(Control* e);
    void sync_edit(Control* c);
    void paint(HDC dc, int width, int height);
    void print_to(HDC dc, int width, int height);
    void paint_tree(HDC dc, Control* c);
    Control* control_of_edit(HWND edit) const;
    Control* hit(int x, int y, bool for_caption) const;
    Control* hit_in(Control* c, int x, int y) const;
    void activate(Control* c, int link_index);
    void deselect_group(Control* except);
    void on_dpi(int dpi);
    void apply_window_shape();
    void on_edit_change(HWND edit);
    void forget_control(Control* c);

    HWND hwnd_ = nullptr;
    Layout layout_;
    std::unique_ptr<Control> root_;
    std::unique_ptr<Painter> painter_;
    int dpi_ = 96;
    UINT close_code_ = IDOK;
    Control* hot_ = nullptr;
    Control* pushed_ = nullptr;
    int pushed_link_ = -1;
    bool tracking_ = false;
    struct TimerKey {
        Control* control;
        UINT id;
        bool operator<(const TimerKey& o) const { return control != o.control ? control < o.control : id < o.id; }
    };
    std::map<TimerKey, UINT_PTR> timers_;
    std::map<UINT_PTR, TimerKey> timer_ids_;
    UINT_PTR next_timer_ = 0x5A000;
    int next_edit_id_ = 1000;
    std::map<Control*, HBRUSH> edit_brushes_;
    bool rtl_ = false;
    // A page was switched (or the window made) and the paint that shows it
    // has not been logged yet: the paint that follows logs
    // "skin window: painted PAGES" once the window and its children are drawn.
    bool page_switched_ = true;
    int paint_count_ = 0;
    HBITMAP back_buffer_ = nullptr;
    Size back_size_;
};

}  // namespace ui
