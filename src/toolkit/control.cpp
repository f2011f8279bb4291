#include "toolkit/control.h"

#include "base/text.h"
#include "toolkit/skin_window.h"
#include "toolkit/text_markup.h"

namespace ui {

Control::Control(const ControlDesc& desc, SkinWindow* owner, Control* parent)
    : owner_(owner),
      parent_(parent),
      desc_(desc),
      text_(desc.text),
      enabled_(desc.enabled),
      visible_(desc.visible),
      selected_(desc.selected),
      page_(desc.selectedid) {
    desc_.children.clear();  // the tree lives in children_
    if (desc_.min > desc_.max) desc_.max = desc_.min;
    // A value out of range falls back to min, not to the nearer end: 150 in 0 to 100 becomes 0.
    value_ = (desc.value >= desc_.min && desc.value <= desc_.max) ? desc.value : desc_.min;
}

Control::~Control() {
    // The edit window may already be gone, destroyed along with its parent.
    if (edit_ && IsWindow(edit_)) DestroyWindow(edit_);
}

void Control::set_text(const std::string& text) {
    text_ = text;
    // SetWindowTextW can send EN_CHANGE before it returns; a set_text call made meanwhile only
    // updates text_, which prevents a loop.
    if (edit_ && !syncing_edit_) {
        syncing_edit_ = true;
        SetWindowTextW(edit_, zep::utf8_to_wide(text).c_str());
        syncing_edit_ = false;
    }
    if (owner_) owner_->invalidate();
}

void Control::set_enabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    if (!enabled) hot_ = pushed_ = false;
    if (edit_) EnableWindow(edit_, enabled ? TRUE : FALSE);
    if (owner_) owner_->invalidate();
}

void Control::set_visible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    if (owner_) owner_->relayout();
}

bool Control::set_selected(bool selected, bool notify) {
    if (kind() != ControlKind::Option && kind() != ControlKind::CheckBox) return false;
    if (selected_ == selected) return true;
    // Stored before the owner is called, so a selectchanged handler already sees the new state.
    selected_ = selected;
    if (owner_) {
        if (selected && !desc_.group.empty()) owner_->deselect_group(this);
        owner_->invalidate();
        if (notify) owner_->send_notify(this, "selectchanged");
    }
    return true;
}

bool Control::select_page(int index) {
    if (kind() != ControlKind::TabLayout) return false;
    if (index < 0 || index >= static_cast<int>(children_.size())) return false;
    page_ = index;
    if (owner_) {
        owner_->page_switched_ = true;
        owner_->relayout();
    }
    return true;
}

bool Control::set_value(int value) {
    if (kind() != ControlKind::Progress && kind() != ControlKind::Slider) return false;
    // Refused, not clamped, unlike in the constructor.
    if (value < desc_.min || value > desc_.max) return false;
    if (value_ != value) {
        value_ = value;
        if (owner_) owner_->invalidate();
    }
    return true;
}

bool Control::set_selection(int start, int end) {
    if (!edit_) return false;
    SendMessageW(edit_, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
    return true;
}

bool Control::set_caret_to_end() {
    if (!edit_) return false;
    const int length = GetWindowTextLengthW(edit_);
    // Equal start and end select nothing and only place the caret.
    return set_selection(length, length);
}

bool Control::set_timer(UINT id, UINT period_ms) { return owner_ && owner_->set_timer(this, id, period_ms); }
bool Control::kill_timer(UINT id) { return owner_ && owner_->kill_timer(this, id); }

int Control::link_count() const {
    if (!desc_.showhtml) return 0;
    return static_cast<int>(parse_markup(text_).link_targets.size());
}

std::string Control::link_target(int index) const {
    if (!desc_.showhtml || index < 0) return std::string();
    const MarkupText m = parse_markup(text_);
    return index < static_cast<int>(m.link_targets.size()) ? m.link_targets[index] : std::string();
}

int Control::link_at(int x, int y) const {
    for (const LinkBox& b : link_boxes_)
        if (b.box.contains(x, y)) return b.index;
    return -1;
}

Control* Control::find(const std::string& name) {
    // Searches depth first, the control before its children, so the first of several equal names
    // wins.
    if (desc_.name == name) return this;
    for (auto& child : children_)
        if (Control* found = child->find(name)) return found;
    return nullptr;
}

}  // namespace ui
