#pragma once
// A control of a skinned window: one node of the retained control tree built
// from the layout. Windowless, except that an "Edit" owns a native EDIT child
// over its rectangle. Controls belong to their SkinWindow and live as long as
// it does; pointers to them stay valid until the SkinWindow object is gone.
//
// Operations that do not fit the control's kind do nothing and return false
// (select_page on a button, set_value on a label, ...).
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "toolkit/layout.h"

namespace ui {

class SkinWindow;

class Control {
public:
    Control(const ControlDesc& desc, SkinWindow* owner, Control* parent);
    ~Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Identity.
    const std::string& name() const { return desc_.name; }
    ControlKind kind() const { return desc_.kind; }
    // "ButtonUI", "OptionUI", "CheckBoxUI", "TabLayoutUI", ... as in notifications.
    const char* class_name() const { return control_class_name(desc_.kind); }
    // The attributes as the layout gave them.
    const ControlDesc& desc() const { return desc_; }
    SkinWindow* window() const { return owner_; }
    Control* parent() const { return parent_; }
    const std::vector<std::unique_ptr<Control>>& children() const { return children_; }

    // Text (UTF-8). For an Edit it is the native child's text, kept in sync
    // on every change the user makes.
    const std::string& text() const { return text_; }
    void set_text(const std::string& text);
    const std::string& userdata() const { return desc_.userdata; }
    void set_userdata(const std::string& data) { desc_.userdata = data; }

    // A disabled or hidden control gets no clicks.
    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled);
    bool visible() const { return visible_; }
    void set_visible(bool visible);
    // Visible, with every ancestor visible and on the shown page of a tab layout.
    bool shown() const { return shown_; }
    // Position in client pixels after layout.
    const Rect& rect() const { return rect_; }

    // Options and check boxes: the selected (checked) state. A change sends
    // "selectchanged" when `notify` is true; selecting an option of a group
    // deselects the others of that group.
    bool selected() const { return selected_; }
    bool set_selected(bool selected, bool notify = true);

    // Tab layouts: the page shown (index among the children).
    int current_page() const { return page_; }
    bool select_page(int index);

    // Progress bars: a value outside [min, max] is ignored (false).
    int value() const { return value_; }
    int min_value() const { return desc_.min; }
    int max_value() const { return desc_.max; }
    bool set_value(int value);

    // Edits: the caret to the end of the text (or a selection).
    bool set_selection(int start, int end);
    bool set_caret_to_end();
    HWND native_window() const { return edit_; }

    // A timer on this control: every `period_ms` the window's handler gets a
    // "timer" notification from this control with `id` as wparam. Starting an
    // id again restarts it. Ids are per control: two controls may use the same
    // id. false when the window does not exist.
    bool set_timer(UINT id, UINT period_ms);
    bool kill_timer(UINT id);

    // Texts shown with "showhtml": the links' targets, by index in text order
    // ({a target}text{/a} gives target, {a}text{/a} gives text).
    int link_count() const;
    std::string link_target(int index) const;
    // The index of the link at a client point, -1 when none.
    int link_at(int x, int y) const;

    // Descendant by name (this control included), or nullptr.
    Control* find(const std::string& name);

private:
    friend class SkinWindow;
    friend class Painter;
    struct LinkBox {
        int index;
        Rect box;
    };

    SkinWindow* owner_;
    Control* parent_;
    ControlDesc desc_;
    std::vector<std::unique_ptr<Control>> children_;
    std::string text_;
    bool enabled_, visible_, selected_;
    bool shown_ = false;
    int page_ = 0;
    int value_ = 0;
    Rect rect_;
    // Window state kept here for painting.
    bool hot_ = false, pushed_ = false;
    HWND edit_ = nullptr;
    bool syncing_edit_ = false;
    std::vector<LinkBox> link_boxes_;  // filled when painted
};

}  // namespace ui
