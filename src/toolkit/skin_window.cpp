/*
 * Runs a frameless window whose controls are painted from a skin layout, with native edits and
 * drop-down lists as child windows. create makes the window, and WM_CREATE builds the Control
 * tree, sizes the window and places the controls. From then on window_proc hands messages to
 * handle, which paints and turns input into notifications. Layout stores rect_ and shown_ in the
 * controls; painting, hit testing and the native children go by them, so a change of size or DPI
 * needs a relayout. hwnd_ is set from WM_NCCREATE to WM_NCDESTROY.
 */
#include "toolkit/skin_window.h"

#include <objidl.h>
#include <gdiplus.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>

#include "base/system_library.h"
#include "base/text.h"
#include "base/zlog.h"
#include "toolkit/painter.h"
#include "toolkit/skin_archive.h"
#include "toolkit/skin_language.h"
#include "toolkit/skin_strings.h"

namespace ui {

namespace {

constexpr UINT kDpiChanged = 0x02E0;       // WM_DPICHANGED
constexpr UINT kSetCueBanner = 0x1501;     // EM_SETCUEBANNER
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));

bool button_like(ControlKind k) {
    return k == ControlKind::Button || k == ControlKind::Option || k == ControlKind::CheckBox;
}

// Windows looks up a class by name and instance together, so registering the class and creating
// windows both take the instance from here.
HINSTANCE module_instance() {
    HINSTANCE i = instance();
    return i ? i : GetModuleHandleW(nullptr);
}

// A user32 function that older systems lack; null where it is missing. The
// installer binds user32 on its first call, so the module may not be loaded
// yet when this is first asked.
FARPROC user32_function(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) user32 = zep::load_system_library(L"user32.dll");
    return user32 ? GetProcAddress(user32, name) : nullptr;
}

// Asks the window first, then the device context, and settles for 96, so the result is always
// above zero and can be used for scaling.
int window_dpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(user32_function("GetDpiForWindow")));
    if (get_dpi && hwnd) {
        const UINT dpi = get_dpi(hwnd);
        if (dpi > 0) return static_cast<int>(dpi);
    }
    HDC dc = GetDC(hwnd);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(hwnd, dc);
    return dpi > 0 ? dpi : 96;
}

// Per-monitor DPI awareness for the windows this thread creates, where the
// system has it (the manifest may already have set it for the process).
class ThreadDpiScope {
public:
    // The previous context is kept and put back by the destructor, so the thread's other windows
    // are unaffected once the scope ends. A null return means the switch failed, and then nothing
    // is restored.
    ThreadDpiScope() {
        using SetFn = HANDLE(WINAPI*)(HANDLE);
        static const auto set = reinterpret_cast<SetFn>(
            reinterpret_cast<void*>(user32_function("SetThreadDpiAwarenessContext")));
        set_ = set;
        if (set_) old_ = set_(kPerMonitorAwareV2);
    }
    ~ThreadDpiScope() {
        if (set_ && old_) set_(old_);
    }

private:
    HANDLE(WINAPI* set_)(HANDLE) = nullptr;
    HANDLE old_ = nullptr;
};

// Registers a class once per name; the lock covers both the set and the registration, so two
// threads creating windows do not race. A class that already exists counts as success, and the
// name is remembered either way.
bool register_class(const std::wstring& name, WNDPROC proc) {
    static std::mutex mutex;
    static std::set<std::wstring> registered;
    std::lock_guard<std::mutex> lock(mutex);
    if (registered.count(name)) return true;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    // With CS_DBLCLKS the second press of a quick pair arrives as WM_LBUTTONDBLCLK, which handle
    // treats like an ordinary press so that fast clicks are not lost.
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = module_instance();
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = name.c_str();
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        ZLOG_CRITICAL("window class \"%s\" cannot be registered (error %d)", zep::wide_to_utf8(name),
                      static_cast<int>(GetLastError()));
        return false;
    }
    registered.insert(name);
    return true;
}

bool png_encoder(CLSID& out) {
    UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0) return false;
    // GDI+ reports the size in bytes because the strings the entries point to lie in the same
    // block behind the array; count times the structure size would be too small.
    std::vector<unsigned char> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, size, codecs) != Gdiplus::Ok) return false;
    for (UINT i = 0; i < count; ++i)
        if (codecs[i].MimeType && std::wstring(codecs[i].MimeType) == L"image/png") {
            out = codecs[i].Clsid;
            return true;
        }
    return false;
}

// Visits a parent before its children, in layout order. A null tree visits nothing, which lets
// callers pass root_.get() before the layout is built or after it failed to load.
template <typename F>
void for_each_control(Control* c, F&& f) {
    if (!c) return;
    f(c);
    for (const auto& child : c->children()) for_each_control(child.get(), f);
}

}  // namespace

SkinWindow::SkinWindow() = default;

SkinWindow::~SkinWindow() {
    // DestroyWindow sends WM_DESTROY and WM_NCDESTROY through handle during this call, while root_
    // and the timer maps still exist. It works only on the thread that created the window.
    if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    if (back_buffer_) DeleteObject(back_buffer_);
    for (auto& b : edit_brushes_) DeleteObject(b.second);
}

HWND SkinWindow::create(HWND parent, const std::string& title, DWORD style, DWORD ex_style, int x, int y, int cx,
                        int cy, HMENU menu) {
    // A second call returns the existing window and ignores its arguments.
    if (hwnd_) return hwnd_;
    ensure_gdiplus();
    const std::wstring class_name = zep::utf8_to_wide(window_class_name());
    if (!register_class(class_name, &SkinWindow::window_proc)) return nullptr;
    // The system's caption and borders are taken off whatever the caller asked for, because
    // WM_NCHITTEST supplies moving and sizing from the layout. WS_CLIPCHILDREN keeps the window's
    // own painting from running over the native edits.
    style = (style & ~static_cast<DWORD>(WS_CAPTION | WS_THICKFRAME | WS_BORDER | WS_DLGFRAME | WS_CHILD)) | WS_POPUP |
            WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX;
    ThreadDpiScope dpi_scope;
    // `this` travels as the creation parameter to WM_NCCREATE in window_proc. WM_CREATE, with the
    // whole build and on_init, has run by the time this call returns.
    HWND hwnd = CreateWindowExW(ex_style, class_name.c_str(), zep::utf8_to_wide(title).c_str(), style, x, y, cx, cy,
                                parent, menu, module_instance(), this);
    if (!hwnd) {
        ZLOG_CRITICAL("skinned window \"%s\" cannot be created (error %d)", title, static_cast<int>(GetLastError()));
        return nullptr;
    }
    // The member is returned, not the local: it is null again if the window was destroyed in the
    // meantime.
    return hwnd_;
}

Control* SkinWindow::find_control(const std::string& name) const {
    if (!root_ || name.empty()) return nullptr;
    return root_->find(name);
}

void SkinWindow::center() {
    if (!hwnd_) return;
    RECT wr;
    GetWindowRect(hwnd_, &wr);
    const int w = wr.right - wr.left, h = wr.bottom - wr.top;
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &mi);
    RECT area = mi.rcWork;
    RECT center_on = area;
    HWND owner = GetWindow(hwnd_, GW_OWNER);
    if (owner && IsWindowVisible(owner)) GetWindowRect(owner, &center_on);
    int x = (center_on.left + center_on.right - w) / 2, y = (center_on.top + center_on.bottom - h) / 2;
    // The right edge is limited first and the left edge last, so the left wins when the window is
    // too wide. With a work area of 0 to 1000 and a width of 1200, x goes from -100 to -200 and
    // then to 0. The next line does the same for the top.
    x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - w));
    y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - h));
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void SkinWindow::show(bool show_window) {
    if (!hwnd_) return;
    ShowWindow(hwnd_, show_window ? SW_SHOW : SW_HIDE);
    // Sends the pending WM_PAINT at once instead of leaving it until the message queue is empty.
    if (show_window) UpdateWindow(hwnd_);
}

// Posts WM_CLOSE instead of destroying the window, so a notification handler that calls this can
// return first. The code is kept in close_code_ for run_modal.
void SkinWindow::close(UINT code) {
    if (!hwnd_) return;
    close_code_ = code;
    PostMessageW(hwnd_, WM_CLOSE, code, 0);
}

UINT SkinWindow::run_modal() {
    if (!hwnd_) return 0;
    show(true);
    MSG msg;
    // hwnd_ becomes null in WM_NCDESTROY, which is what ends the loop. The method has to run on
    // the window's own thread, since GetMessageW reads that thread's queue.
    while (hwnd_) {
        const BOOL r = GetMessageW(&msg, nullptr, 0, 0);
        // Zero means WM_QUIT was taken from the queue; its exit code is the result, even if the
        // window is still there.
        if (r == 0) return static_cast<UINT>(msg.wParam);
        if (r == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // A quit posted together with the close belongs to this loop.
    if (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return static_cast<UINT>(msg.wParam);
    return close_code_;
}

// Controls number their timers themselves, so two may use the same id. Each pair of control and id
// gets a window-wide id: timers_ maps the pair to it, and timer_ids_ maps it back for WM_TIMER.
// The two maps must change together.
bool SkinWindow::set_timer(Control* control, UINT id, UINT period_ms) {
    if (!hwnd_ || !control) return false;
    const TimerKey key{control, id};
    auto it = timers_.find(key);
    UINT_PTR wid;
    if (it != timers_.end()) {
        // Setting a timer that already runs reuses its window id, so SetTimer replaces the period
        // instead of starting a second timer.
        wid = it->second;
    } else {
        // Ids still in use are skipped, so a new timer never takes over the entry of a running
        // one.
        wid = next_timer_++;
        while (timer_ids_.count(wid)) wid = next_timer_++;
    }
    if (!SetTimer(hwnd_, wid, period_ms, nullptr)) {
        ZLOG_ERROR("timer %d of control \"%s\" cannot be set (error %d)", static_cast<int>(id), control->name(),
                   static_cast<int>(GetLastError()));
        return false;
    }
    // Recorded only once SetTimer has succeeded, so a failed new timer leaves no entry behind.
    timers_[key] = wid;
    timer_ids_[wid] = key;
    return true;
}

bool SkinWindow::kill_timer(Control* control, UINT id) {
    auto it = timers_.find(TimerKey{control, id});
    if (it == timers_.end()) return false;
    if (hwnd_) KillTimer(hwnd_, it->second);
    // The reverse entry goes first, while `it` still gives its id.
    timer_ids_.erase(it->second);
    timers_.erase(it);
    return true;
}

// The maps hold plain Control pointers, so a control's timers must be gone before the control is;
// otherwise a tick would be sent in the name of a freed object.
void SkinWindow::kill_timers(Control* control) {
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->first.control == control) {
            if (hwnd_) KillTimer(hwnd_, it->second);
            timer_ids_.erase(it->second);
            // erase returns the next entry, so the loop must not advance in this branch.
            it = timers_.erase(it);
        } else {
            ++it;
        }
    }
}

// The sender's name and class are copied into the notification so that handlers can compare text.
// A null sender is allowed and leaves both unset.
void SkinWindow::send_notify(Control* sender, const std::string& type, WPARAM wparam, LPARAM lparam) {
    Notification n;
    n.type = type;
    n.sender = sender;
    if (sender) {
        n.sender_name = sender->name();
        n.class_name = sender->class_name();
    }
    n.wparam = wparam;
    n.lparam = lparam;
    notify(n);
}

void SkinWindow::invalidate() {
    // FALSE asks for no background erasing: paint fills the whole client area itself.
    if (hwnd_) InvalidateRect(hwnd_, nullptr, FALSE);
}

// Recomputes the whole tree from the client size and moves the native children along. It may run
// before the tree exists, when it just invalidates, and before the native children exist, because
// layout_control skips missing ones.
void SkinWindow::relayout() {
    if (hwnd_ && root_) {
        RECT cr;
        GetClientRect(hwnd_, &cr);
        layout_control(root_.get(), Rect{0, 0, cr.right, cr.bottom}, true);
    }
    invalidate();
}

// ---------------------------------------------------------------------------
// Building and layout.

void SkinWindow::build() {
    const std::string file = skin_file();
    SkinFiles files;
    files.read = [](const std::string& path, std::string& out, std::string& error) {
        return read_skin_file(path, out, error);
    };
    files.exists = [](const std::string& path) { return skin_file_exists(path); };
    layout_ = parse_layout(files, file);
    for (const std::string& w : layout_.warnings) ZLOG_WARNING("skin layout: %s", w);
    // A layout that fails to load still leaves a window: root_ stays null, and the painting,
    // layout and hit testing here allow for that.
    if (!layout_.loaded || !layout_.root)
        ZLOG_CRITICAL("skin layout \"%s\" cannot be loaded: the window has no controls", file);
    // Must be known before build_control, which swaps the sides of margins and alignment by it.
    rtl_ = skin_language().rtl;
    painter_.reset(new Painter(layout_));
    painter_->set_dpi(dpi_);
    painter_->set_rtl(rtl_);
    if (layout_.root) {
        // build_control consumes the description it is given, so it gets a copy and layout_.root
        // stays whole.
        ControlDesc copy = *layout_.root;
        root_ = build_control(std::move(copy), nullptr);
    }
    // Options of one group: the last one selected in the layout wins.
    std::map<std::string, Control*> chosen;
    for_each_control(root_.get(), [&](Control* c) {
        if (!button_like(c->kind()) || c->kind() == ControlKind::Button || c->desc_.group.empty() || !c->selected_)
            return;
        // The reference is null for a group seen for the first time. If A and C of one group are
        // both marked, A is stored first, then C clears A and takes its place. The flag is set
        // directly, so no notification goes out during the build.
        Control*& previous = chosen[c->desc_.group];
        if (previous) previous->selected_ = false;
        previous = c;
    });
}

std::unique_ptr<Control> SkinWindow::build_control(ControlDesc&& desc, Control* parent) {
    // The children are taken out before the Control is made, so each control's description holds
    // just itself and not a copy of the subtree below it.
    std::vector<ControlDesc> kids = std::move(desc.children);
    desc.children.clear();
    // Texts that name strings take the chosen language's.
    for (std::string* text : {&desc.text, &desc.tooltip, &desc.userdata, &desc.tipvalue}) {
        if (text->find("%[") == std::string::npos) continue;
        *text = resolve_string_refs(*text, [&](const std::string& key) -> const std::string* {
            // An unknown key is logged with its place in the layout and null is returned, so the
            // reference stays readable in the window.
            const std::string* value = skin_string(key);
            if (!value)
                ZLOG_WARNING("skin layout: %s:%d: <%s> \"%s\": no string \"%s\" in language %s", desc.file, desc.line,
                             control_element_name(desc.kind), desc.name, key,
                             skin_language().tag.empty() ? std::string("(the skin has no string files)")
                                                         : skin_language().tag);
            return value;
        });
    }
    // Right to left: margins and alignment change sides (positions are
    // mirrored by the layout).
    if (rtl_) {
        for (Rect* r : {&desc.padding, &desc.inset, &desc.textpadding}) std::swap(r->left, r->right);
        if (desc.align == HAlign::Left) desc.align = HAlign::Right;
        else if (desc.align == HAlign::Right) desc.align = HAlign::Left;
    }
    if (desc.font >= static_cast<int>(layout_.fonts.size()))
        ZLOG_WARNING("skin layout: %s:%d: <%s> \"%s\": font %d is not defined: the default font is used", desc.file,
                     desc.line, control_element_name(desc.kind), desc.name, desc.font);
    // The control lives on the heap, so the parent pointer handed to the children stays good when
    // the unique_ptr is returned and moved.
    std::unique_ptr<Control> c(new Control(desc, this, parent));
    for (ControlDesc& kid : kids) c->children_.push_back(build_control(std::move(kid), c.get()));
    // From here on page_ is a valid index whenever the tab layout has children; with none it is 0.
    if (c->kind() == ControlKind::TabLayout &&
        (c->page_ < 0 || c->page_ >= static_cast<int>(c->children_.size())))
        c->page_ = 0;
    return c;
}

// A control is shown only if its parent is shown and it is visible itself. The rectangle is stored
// even for a hidden control.
void SkinWindow::layout_control(Control* c, const Rect& r, bool shown) {
    c->rect_ = r;
    c->shown_ = shown && c->visible_;
    if (!c->shown_) {
        // A control that disappears under the mouse must not stay highlighted when it comes back.
        if (c == hot_) hot_ = nullptr, c->hot_ = false;
    }
    // Runs for hidden controls too: the hidden state has to reach the descendants, so that
    // sync_edit hides their native windows.
    layout_children(c);
    if (c->edit_) sync_edit(c);
}

// Places children in one of three ways: floating ones by their own position, those of a vertical
// or horizontal layout stacked one after another, and the rest each over the whole inner area, as
// the pages of a tab layout are. Layout units become pixels through scale.
void SkinWindow::layout_children(Control* c) {
    if (!is_container_kind(c->kind())) return;
    const ControlDesc& d = c->desc_;
    const Rect& r = c->rect_;
    const Rect in{r.left + scale(d.inset.left), r.top + scale(d.inset.top), r.right - scale(d.inset.right),
                  r.bottom - scale(d.inset.bottom)};
    const bool vertical = c->kind() == ControlKind::VerticalLayout;
    const bool horizontal = c->kind() == ControlKind::HorizontalLayout;
    std::vector<Control*> flow;
    for (std::size_t i = 0; i < c->children_.size(); ++i) {
        Control* child = c->children_[i].get();
        const ControlDesc& cd = child->desc_;
        const bool on_page = c->kind() != ControlKind::TabLayout || static_cast<int>(i) == c->page_;
        const bool shown = c->shown_ && on_page;
        if (cd.floating) {
            // An explicit size goes before the size of the position rectangle, for width and
            // height separately.
            const int w = cd.width > 0 ? cd.width : cd.pos.width();
            const int h = cd.height > 0 ? cd.height : cd.pos.height();
            // The far edges scale the sum of position and size in one step. Two controls that
            // touch at 25 in the layout both use scale(25), so rounding opens no gap between them.
            Rect fr{r.left + scale(cd.pos.left), r.top + scale(cd.pos.top), r.left + scale(cd.pos.left + w),
                    r.top + scale(cd.pos.top + h)};
            // Mirrors within the parent: in a parent from 0 to 400, a control at 10 with width 100
            // (scale aside) goes from 10..110 to 290..390.
            if (rtl_) fr = Rect{r.right - scale(cd.pos.left + w), fr.top, r.right - scale(cd.pos.left), fr.bottom};
            layout_control(child, fr, shown);
        } else if (vertical || horizontal) {
            // An invisible child takes no room and no gap in the stack. It still gets an empty,
            // hidden layout so that native windows below it disappear.
            if (child->visible_) flow.push_back(child);
            else layout_control(child, Rect(), false);
        } else {
            const Rect pr{in.left + scale(cd.padding.left), in.top + scale(cd.padding.top),
                          in.right - scale(cd.padding.right), in.bottom - scale(cd.padding.bottom)};
            layout_control(child, pr, shown);
        }
    }
    if (flow.empty()) return;
    // Stacking: fixed sizes first, the rest shared equally.
    const int n = static_cast<int>(flow.size());
    const int total = vertical ? in.height() : in.width();
    // What is left after gaps, paddings and fixed sizes goes to the flexible children. With 300
    // pixels, gaps of 10 and three children without padding, one fixed at 80, rest is 300 - 20 -
    // 80 = 200 and the other two get 100 each.
    int rest = total - scale(d.childpadding) * (n - 1);
    int flexible = 0;
    // -1 marks a flexible child until its size is worked out in the second pass.
    std::vector<int> sizes(flow.size(), -1);
    for (int i = 0; i < n; ++i) {
        const ControlDesc& cd = flow[i]->desc_;
        rest -= vertical ? scale(cd.padding.top + cd.padding.bottom) : scale(cd.padding.left + cd.padding.right);
        int fixed = vertical ? cd.height : cd.width;
        // Without an explicit size, the position rectangle supplies the fixed one; if that is zero
        // too, the child is flexible.
        if (fixed <= 0 && cd.has_pos) fixed = vertical ? cd.pos.height() : cd.pos.width();
        if (fixed > 0) {
            sizes[i] = scale(fixed);
            rest -= sizes[i];
        } else {
            ++flexible;
        }
    }
    int share = flexible > 0 ? std::max(0, rest) / flexible : 0;
    // Pixels lost in the division: a rest of 201 for two children gives 100 each and 1 left over.
    // It goes to the last child if that one is flexible, so the stack ends flush with the edge.
    int leftover = flexible > 0 ? std::max(0, rest) - share * flexible : 0;
    int pos = vertical ? in.top : in.left;
    for (int i = 0; i < n; ++i) {
        Control* child = flow[i];
        const ControlDesc& cd = child->desc_;
        int size = sizes[i];
        if (size < 0) {
            size = share;
            if (leftover > 0 && i == n - 1) size += leftover;
            // Limits apply after the sharing, and what they add or free is not shared out again.
            // The maximum is applied last and wins if the two conflict.
            const int mn = scale(vertical ? cd.minheight : cd.minwidth), mx = scale(vertical ? cd.maxheight : cd.maxwidth);
            if (mn > 0) size = std::max(size, mn);
            if (mx > 0) size = std::min(size, mx);
        }
        Rect cr;
        if (vertical) {
            pos += scale(cd.padding.top);
            cr = {in.left + scale(cd.padding.left), pos, in.right - scale(cd.padding.right), pos + size};
            pos += size + scale(cd.padding.bottom) + scale(d.childpadding);
        } else {
            pos += scale(cd.padding.left);
            cr = {pos, in.top + scale(cd.padding.top), pos + size, in.bottom - scale(cd.padding.bottom)};
            pos += size + scale(cd.padding.right) + scale(d.childpadding);
            // The stack is computed from left to right and each rectangle is then mirrored inside
            // the inner area: in 0..300, the slot 0..100 becomes 200..300. The running position
            // itself stays unmirrored.
            if (rtl_) cr = Rect{in.left + in.right - cr.right, cr.top, in.left + in.right - cr.left, cr.bottom};
        }
        layout_control(child, cr, c->shown_);
    }
}

// Makes the native children for the controls below `c`. Those that already have one are skipped,
// so it can run again on a tree built in part. They start without size and hidden; a layout must
// follow to place and show them through sync_edit.
void SkinWindow::create_edits(Control* c) {
    for_each_control(c, [this](Control* e) {
        // A Combo without children is a drop-down list; one with children
        // stays the container it always was.
        if (e->kind() == ControlKind::Combo && !e->edit_ && e->children_.empty()) {
            create_combo(e);
            return;
        }
        if (e->kind() != ControlKind::Edit || e->edit_) return;
        const ControlDesc& d = e->desc_;
        DWORD style = WS_CHILD | ES_AUTOHSCROLL | (rtl_ ? ES_RIGHT : ES_LEFT);
        if (d.password) style |= ES_PASSWORD;
        if (d.readonly) style |= ES_READONLY;
        if (d.numberonly) style |= ES_NUMBER;
        // For a child window the menu parameter of CreateWindowExW carries the control id.
        const int id = next_edit_id_++;
        e->edit_ = CreateWindowExW(rtl_ ? WS_EX_RTLREADING : 0, L"EDIT", zep::utf8_to_wide(e->text_).c_str(), style, 0, 0, 0, 0, hwnd_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module_instance(), nullptr);
        if (!e->edit_) {
            ZLOG_ERROR("edit control \"%s\" cannot be created (error %d)", e->name(), static_cast<int>(GetLastError()));
            return;
        }
        SendMessageW(e->edit_, WM_SETFONT, reinterpret_cast<WPARAM>(painter_->font(d.font)), FALSE);
        // The native margins are set to zero because sync_edit already leaves room for
        // textpadding.
        SendMessageW(e->edit_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
        if (d.maxchar > 0) SendMessageW(e->edit_, EM_LIMITTEXT, static_cast<WPARAM>(d.maxchar), 0);
        if (d.password && !d.passwordchar.empty()) {
            const std::wstring ch = zep::utf8_to_wide(d.passwordchar);
            // The message takes a single UTF-16 unit, so just the first one of the text is used.
            if (!ch.empty()) SendMessageW(e->edit_, EM_SETPASSWORDCHAR, ch[0], 0);
        }
        if (!d.tipvalue.empty()) {
            const std::wstring tip = zep::utf8_to_wide(d.tipvalue);
            // FALSE lets the hint vanish as soon as the edit has the focus, not only when
            // something is typed.
            SendMessageW(e->edit_, kSetCueBanner, FALSE, reinterpret_cast<LPARAM>(tip.c_str()));
        }
        if (!e->enabled_) EnableWindow(e->edit_, FALSE);
    });
}

// Makes an empty list; set_combo_items fills it later. The handle goes into edit_ as for an edit,
// so layout, fonts, enabling and printing treat both alike.
void SkinWindow::create_combo(Control* e) {
    const DWORD style = WS_CHILD | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST;
    const int id = next_edit_id_++;
    e->edit_ = CreateWindowExW(rtl_ ? WS_EX_RTLREADING | WS_EX_RIGHT | WS_EX_LEFTSCROLLBAR : 0, L"COMBOBOX", L"",
                               style, 0, 0, 0, 0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               module_instance(), nullptr);
    if (!e->edit_) {
        ZLOG_ERROR("drop-down list \"%s\" cannot be created (error %d)", e->name(), static_cast<int>(GetLastError()));
        return;
    }
    SendMessageW(e->edit_, WM_SETFONT, reinterpret_cast<WPARAM>(painter_->font(e->desc_.font)), FALSE);
    if (!e->enabled_) EnableWindow(e->edit_, FALSE);
}

// Replaces the whole list. Without a native list nothing happens, so it must follow create_edits.
// A selection of -1 leaves no item chosen.
void SkinWindow::set_combo_items(Control* combo, const std::vector<std::string>& items, int selected) {
    if (!combo || combo->kind() != ControlKind::Combo || !combo->edit_) return;
    // While this flag is set, WM_COMMAND sends no "itemselect" for the list, so filling it does
    // not look like a choice by the user.
    combo->syncing_edit_ = true;
    SendMessageW(combo->edit_, CB_RESETCONTENT, 0, 0);
    for (const std::string& item : items) {
        const std::wstring text = zep::utf8_to_wide(item);
        SendMessageW(combo->edit_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageW(combo->edit_, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    combo->syncing_edit_ = false;
    sync_edit(combo);
}

int SkinWindow::combo_selection(Control* combo) const {
    if (!combo || combo->kind() != ControlKind::Combo || !combo->edit_) return -1;
    // CB_GETCURSEL answers -1 when nothing is chosen, the same value the line above gives for a
    // control without a list.
    return static_cast<int>(SendMessageW(combo->edit_, CB_GETCURSEL, 0, 0));
}

void SkinWindow::sync_edit(Control* c) {
    if (!c->edit_ || !painter_) return;
    const ControlDesc& d = c->desc_;
    const Rect& r = c->rect_;
    Rect area{r.left + scale(d.textpadding.left), r.top + scale(d.textpadding.top), r.right - scale(d.textpadding.right),
              r.bottom - scale(d.textpadding.bottom)};
    // A single-line edit draws its text at the top, so the window is made just high enough and
    // centred. With a font height of 16, h is 18; in an area of 30 the top moves down by 6.
    const int h = painter_->font_height(d.font) + 2;
    if (area.height() > h) {
        area.top += (area.height() - h) / 2;
        area.bottom = area.top + h;
    }
    // An area used up by its padding hides the native window instead of leaving one without size
    // on show.
    const bool show_it = c->shown_ && !area.empty();
    // A drop-down list's height is that of its list, dropped down.
    const int height = c->kind() == ControlKind::Combo ? area.height() + scale(200) : area.height();
    SetWindowPos(c->edit_, nullptr, area.left, area.top, std::max(0, area.width()), std::max(0, height),
                 SWP_NOZORDER | SWP_NOACTIVATE | (show_it ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

// Messages from native children carry just their window handle; this is the way back to the
// Control. Null for a handle that belongs to none.
Control* SkinWindow::control_of_edit(HWND edit) const {
    Control* found = nullptr;
    for_each_control(root_.get(), [&](Control* c) {
        if (c->edit_ && c->edit_ == edit) found = c;
    });
    return found;
}

void SkinWindow::on_edit_change(HWND edit) {
    Control* c = control_of_edit(edit);
    if (!c || c->syncing_edit_) return;
    const int length = GetWindowTextLengthW(edit);
    // One more character than the length, for the terminating zero that GetWindowTextW writes.
    std::wstring text(static_cast<std::size_t>(std::max(0, length)) + 1, L'\0');
    const int got = GetWindowTextW(edit, &text[0], length + 1);
    // Cut to what was really copied, since the reported length may be larger than the text. This
    // also drops the terminator.
    text.resize(static_cast<std::size_t>(std::max(0, got)));
    // Stored before the notification, so a handler that reads the control sees the new text.
    c->text_ = zep::wide_to_utf8(text);
    send_notify(c, "textchanged");
}

// ---------------------------------------------------------------------------
// Painting.

void SkinWindow::paint_tree(HDC dc, Control* c) {
    if (!c->shown_ || c->rect_.empty()) return;
    // The clip rectangle is narrowed at each level and restored on the way out, so a child cannot
    // draw outside its ancestors and siblings do not inherit its clipping.
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, c->rect_.left, c->rect_.top, c->rect_.right, c->rect_.bottom);
    painter_->paint(dc, *c);
    if (is_container_kind(c->kind())) {
        // Later children are painted over earlier ones; hit_in walks the other way round for that
        // reason.
        for (std::size_t i = 0; i < c->children_.size(); ++i) {
            if (c->kind() == ControlKind::TabLayout && static_cast<int>(i) != c->page_) continue;
            paint_tree(dc, c->children_[i].get());
        }
    }
    RestoreDC(dc, saved);
}

void SkinWindow::paint(HDC dc, int width, int height) {
    RECT all = {0, 0, width, height};
    // WM_ERASEBKGND draws nothing, so the surface has to be filled here; places without a control
    // stay white.
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    if (root_ && painter_) paint_tree(dc, root_.get());
}

// The whole window into `dc`, the native edits included (WM_PRINTCLIENT and
// the preview): what the screen shows, whatever covers the window there.
void SkinWindow::print_to(HDC dc, int width, int height) {
    paint(dc, width, height);
    for_each_control(root_.get(), [&](Control* c) {
        // IsWindowVisible also looks at the parent windows, so while the main window is hidden its
        // native children are left out of the picture.
        if (!c->edit_ || !IsWindowVisible(c->edit_)) return;
        RECT er;
        GetWindowRect(c->edit_, &er);
        MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&er), 2);
        POINT prev;
        // The child draws from its own corner at 0,0. Moving the origin puts that corner where the
        // child sits in the window; the old origin is restored for the next one.
        SetViewportOrgEx(dc, er.left, er.top, &prev);
        SendMessageW(c->edit_, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND);
        SetViewportOrgEx(dc, prev.x, prev.y, nullptr);
    });
}

bool SkinWindow::render(std::vector<std::uint32_t>& pixels, int& width, int& height) {
    if (!hwnd_) return false;
    RECT cr;
    GetClientRect(hwnd_, &cr);
    width = cr.right;
    height = cr.bottom;
    if (width <= 0 || height <= 0) return false;
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, so pixels run row by row from the top and the
    // point x, y is at y * width + x. At 32 bits a row needs no filling bytes.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(hwnd_);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(hwnd_, screen);
    if (!dib || !mem) {
        if (dib) DeleteObject(dib);
        if (mem) DeleteDC(mem);
        return false;
    }
    HGDIOBJ old = SelectObject(mem, dib);
    print_to(mem, width, height);
    // GDI may batch its drawing calls; the batch must be finished before the bits are read
    // directly.
    GdiFlush();
    const auto* src = static_cast<const std::uint32_t*>(bits);
    pixels.assign(src, src + static_cast<std::size_t>(width) * height);
    // GDI does not keep the top byte meaningful, so it is cleared and equal colours compare equal:
    // 0xFF336699 becomes 0x00336699. The bits were copied first because deleting the bitmap frees
    // them.
    for (std::uint32_t& p : pixels) p &= 0x00FFFFFF;
    // A bitmap cannot be deleted while it is selected into a device context, hence this order.
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    return true;
}

std::string SkinWindow::pages_shown() const {
    std::string out;
    for_each_control(root_.get(), [&](Control* c) {
        if (c->kind() != ControlKind::TabLayout || !c->shown_) return;
        out += (out.empty() ? "" : ", ") + (c->name().empty() ? std::string("tab layout") : c->name()) + " " +
               std::to_string(c->page_);
    });
    return out.empty() ? std::string("the window") : out;
}

const std::vector<Painter::CutOff>& SkinWindow::cut_offs() const {
    // The empty list is static so that the returned reference stays good when there is no painter.
    static const std::vector<Painter::CutOff> none;
    return painter_ ? painter_->cut_offs() : none;
}

// Copies the pixels of the window's device context, whereas save_png has the controls drawn anew
// into a bitmap of its own.
bool SkinWindow::save_screen_png(const std::string& path) {
    if (!hwnd_) return false;
    // Outstanding painting, that of the native children included, is done first so that the copy
    // is up to date.
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    RECT cr;
    GetClientRect(hwnd_, &cr);
    const int w = cr.right, h = cr.bottom;
    if (w <= 0 || h <= 0) return false;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * h);
    HDC dc = GetDC(hwnd_);
    HDC mem = CreateCompatibleDC(dc);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (dib && mem) {
        HGDIOBJ old = SelectObject(mem, dib);
        ok = BitBlt(mem, 0, 0, w, h, dc, 0, 0, SRCCOPY) != FALSE;
        GdiFlush();
        if (ok) std::copy(static_cast<const std::uint32_t*>(bits), static_cast<const std::uint32_t*>(bits) + pixels.size(),
                          pixels.begin());
        SelectObject(mem, old);
    }
    if (dib) DeleteObject(dib);
    if (mem) DeleteDC(mem);
    ReleaseDC(hwnd_, dc);
    if (!ok) return false;
    for (std::uint32_t& p : pixels) p &= 0x00FFFFFF;
    CLSID clsid;
    if (!png_encoder(clsid)) return false;
    // The GDI+ bitmap uses the vector's memory without copying it, so `pixels` must outlive `bmp`
    // and keep its size. A row is w * 4 bytes.
    Gdiplus::Bitmap bmp(w, h, w * 4, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(pixels.data()));
    return bmp.Save(zep::utf8_to_wide(path).c_str(), &clsid, nullptr) == Gdiplus::Ok;
}

bool SkinWindow::save_png(const std::string& path) {
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    if (!render(pixels, w, h)) return false;
    CLSID clsid;
    if (!png_encoder(clsid)) return false;
    Gdiplus::Bitmap bmp(w, h, w * 4, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(pixels.data()));
    return bmp.Save(zep::utf8_to_wide(path).c_str(), &clsid, nullptr) == Gdiplus::Ok;
}

// ---------------------------------------------------------------------------
// Input.

Control* SkinWindow::hit_in(Control* c, int x, int y) const {
    // A control that is hidden, not under the point or closed to the mouse rules out its whole
    // subtree.
    if (!c->shown_ || !c->rect_.contains(x, y) || !c->desc_.mouse) return nullptr;
    if (is_container_kind(c->kind()) && c->desc_.mousechild) {
        // From last to first, so that the control painted on top is found first.
        for (std::size_t i = c->children_.size(); i-- > 0;) {
            if (c->kind() == ControlKind::TabLayout && static_cast<int>(i) != c->page_) continue;
            if (Control* h = hit_in(c->children_[i].get(), x, y)) return h;
        }
    }
    // Layouts and plain labels give null, which lets the caption behind them drag the window.
    // Disabled controls are still returned; the callers test enabled_ themselves.
    const ControlKind k = c->kind();
    if (button_like(k) || k == ControlKind::Edit) return c;
    if (c->desc_.showhtml && c->link_at(x, y) >= 0) return c;
    return nullptr;
}

Control* SkinWindow::hit(int x, int y, bool) const { return root_ ? hit_in(root_.get(), x, y) : nullptr; }

// Clears the other members of the group first and notifies afterwards, so a handler sees the group
// settled and the tree is not being walked while it runs. `except` needs a group: an empty name
// would match ungrouped options as well.
void SkinWindow::deselect_group(Control* except) {
    const std::string group = except->desc_.group;
    std::vector<Control*> changed;
    for_each_control(root_.get(), [&](Control* c) {
        if (c != except && c->selected_ && c->desc_.group == group &&
            (c->kind() == ControlKind::Option || c->kind() == ControlKind::CheckBox)) {
            c->selected_ = false;
            changed.push_back(c);
        }
    });
    for (Control* c : changed) send_notify(c, "selectchanged");
}

// Applies a finished click. Selection and page change before "click" is sent, so its handler sees
// the new state. A negative link index, from a press and release on different links, sends
// nothing.
void SkinWindow::activate(Control* c, int link_index) {
    const ControlKind k = c->kind();
    if (!button_like(k)) {
        if (c->desc_.showhtml && link_index >= 0) send_notify(c, "link", static_cast<WPARAM>(link_index));
        return;
    }
    // An option in a group stays selected when clicked again; without a group it toggles like a
    // check box.
    if (k == ControlKind::Option && !c->desc_.group.empty()) {
        if (!c->selected_) c->set_selected(true);
    } else if (k == ControlKind::Option || k == ControlKind::CheckBox) {
        c->set_selected(!c->selected_);
    }
    if (!c->desc_.bindtablayoutname.empty() && c->desc_.bindtabindex >= 0) {
        if (Control* tab = find_control(c->desc_.bindtablayoutname)) tab->select_page(c->desc_.bindtabindex);
    }
    send_notify(c, "click");
}

// The native children hold fonts made for the old DPI and are given new ones. Positions are not
// touched here; the caller has to lay out again.
void SkinWindow::on_dpi(int dpi) {
    dpi_ = dpi > 0 ? dpi : 96;
    if (painter_) painter_->set_dpi(dpi_);
    for_each_control(root_.get(), [this](Control* c) {
        if (c->edit_) SendMessageW(c->edit_, WM_SETFONT, reinterpret_cast<WPARAM>(painter_->font(c->desc_.font)), TRUE);
    });
}

// The layout gives the size of the client area, and AdjustWindowRectEx adds whatever frame the
// styles still call for. The resize can bring WM_SIZE, and with it a relayout, within this call.
void SkinWindow::apply_window_shape() {
    if (!hwnd_) return;
    RECT wr = {0, 0, scale(layout_.window.size.cx), scale(layout_.window.size.cy)};
    AdjustWindowRectEx(&wr, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
    const int w = wr.right - wr.left, h = wr.bottom - wr.top;
    SetWindowPos(hwnd_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const Size& round = layout_.window.roundcorner;
    if (round.cx > 0 && round.cy > 0) {
        // The region leaves out its right and bottom edge, so it is made one pixel larger than the
        // window in both directions.
        HRGN rgn = CreateRoundRectRgn(0, 0, w + 1, h + 1, scale(round.cx), scale(round.cy));
        // Once SetWindowRgn succeeds the system owns the region, so it is deleted only after a
        // failure.
        if (rgn && !SetWindowRgn(hwnd_, rgn, TRUE)) DeleteObject(rgn);
    } else {
        SetWindowRgn(hwnd_, nullptr, TRUE);
    }
}

LRESULT CALLBACK SkinWindow::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    SkinWindow* self;
    if (msg == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lparam);
        self = static_cast<SkinWindow*>(cs->lpCreateParams);
        // Kept with the window so that later messages find their object. hwnd_ is set here because
        // handle needs it before CreateWindowExW returns.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        if (self) self->hwnd_ = hwnd;
    } else {
        self = reinterpret_cast<SkinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    // Covers messages that come before WM_NCCREATE and after WM_NCDESTROY, when no object is
    // attached.
    if (!self) return DefWindowProcW(hwnd, msg, wparam, lparam);
    // No exception may unwind through the system's frames of this callback.
    try {
        return self->handle(msg, wparam, lparam);
    } catch (const std::exception& e) {
        ZLOG_CRITICAL("window message 0x%x: exception %s", static_cast<unsigned>(msg), std::string(e.what()));
    } catch (...) {
        ZLOG_CRITICAL("window message 0x%x: unknown exception", static_cast<unsigned>(msg));
    }
    // After an exception in WM_CREATE, 0 lets the creation go on with what was built; other
    // messages get the system's default handling.
    return msg == WM_CREATE ? 0 : DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT SkinWindow::handle(UINT msg, WPARAM wparam, LPARAM lparam) {
    // Read as signed: with the mouse captured left of the window, or on a monitor left of the main
    // one, a coordinate is negative. 0xFFF6 means -10, not 65526. For other messages the two
    // values mean nothing.
    const int x = static_cast<short>(LOWORD(lparam)), y = static_cast<short>(HIWORD(lparam));
    switch (msg) {
    case WM_CREATE:
        // The order matters: the DPI comes first because painter and size use it, the layout
        // before the window size it defines, the painter before the native children that take its
        // fonts, and the layout pass before on_init, which then finds everything in place.
        dpi_ = window_dpi(hwnd_);
        build();
        apply_window_shape();
        create_edits(root_.get());
        relayout();
        on_init();
        return 0;
    case WM_ERASEBKGND:
        // Claims the background is erased; erasing it separately before each paint would flicker.
        return 1;
    case WM_PRINTCLIENT: {
        RECT cr;
        GetClientRect(hwnd_, &cr);
        if (cr.right > 0 && cr.bottom > 0) print_to(reinterpret_cast<HDC>(wparam), cr.right, cr.bottom);
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        RECT cr;
        GetClientRect(hwnd_, &cr);
        if (cr.right > 0 && cr.bottom > 0) {
            // The buffer is kept between paints and replaced when the client size changes. It is
            // made from `dc`, as a fresh memory context would yield a monochrome bitmap.
            if (!back_buffer_ || back_size_.cx != cr.right || back_size_.cy != cr.bottom) {
                if (back_buffer_) DeleteObject(back_buffer_);
                back_buffer_ = CreateCompatibleBitmap(dc, cr.right, cr.bottom);
                back_size_ = {cr.right, cr.bottom};
            }
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, back_buffer_);
            paint(mem, cr.right, cr.bottom);
            // The whole buffer is offered, but the context from BeginPaint is clipped to the part
            // that needs painting.
            BitBlt(dc, 0, 0, cr.right, cr.bottom, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
        }
        EndPaint(hwnd_, &ps);
        // The flag is cleared before RedrawWindow, because that call can bring a nested WM_PAINT
        // that would come here again.
        if (page_switched_) {
            // The native children draw the rest; then the page is on the screen.
            page_switched_ = false;
            RedrawWindow(hwnd_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            const std::string pages = pages_shown();
            ZLOG_INFO("skin window: painted %s (paint %d)", pages, ++paint_count_);
            on_page_painted(pages, paint_count_);
        }
        return 0;
    }
    case WM_SIZE:
        relayout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lparam);
        const WindowDesc& w = layout_.window;
        // The system has filled in its own limits already; a zero in the layout leaves them as
        // they are.
        if (w.mininfo.cx > 0) mm->ptMinTrackSize.x = scale(w.mininfo.cx);
        if (w.mininfo.cy > 0) mm->ptMinTrackSize.y = scale(w.mininfo.cy);
        if (w.maxinfo.cx > 0) mm->ptMaxTrackSize.x = scale(w.maxinfo.cx);
        if (w.maxinfo.cy > 0) mm->ptMaxTrackSize.y = scale(w.maxinfo.cy);
        return 0;
    }
    case WM_NCHITTEST: {
        POINT pt = {x, y};
        ScreenToClient(hwnd_, &pt);
        RECT cr;
        GetClientRect(hwnd_, &cr);
        const WindowDesc& w = layout_.window;
        // The system does the sizing for the codes returned here, though the window has no frame
        // of its own. A maximized window is not sized by its edges.
        if (!IsZoomed(hwnd_)) {
            const bool l = w.sizebox.left > 0 && pt.x < scale(w.sizebox.left);
            const bool r = w.sizebox.right > 0 && pt.x >= cr.right - scale(w.sizebox.right);
            const bool t = w.sizebox.top > 0 && pt.y < scale(w.sizebox.top);
            const bool b = w.sizebox.bottom > 0 && pt.y >= cr.bottom - scale(w.sizebox.bottom);
            // Corners come before sides, since a point in a corner lies on two sides at once.
            if (t && l) return HTTOPLEFT;
            if (t && r) return HTTOPRIGHT;
            if (b && l) return HTBOTTOMLEFT;
            if (b && r) return HTBOTTOMRIGHT;
            if (l) return HTLEFT;
            if (r) return HTRIGHT;
            if (t) return HTTOP;
            if (b) return HTBOTTOM;
        }
        const Rect& cap = w.caption;
        // The caption's left and right are distances from the window's sides, while top and bottom
        // both count from the upper edge. A caption of 0,0,0,30 (scale aside) covers the full
        // width down to y = 29, except where a control takes the mouse.
        if (pt.x >= scale(cap.left) && pt.x < cr.right - scale(cap.right) && pt.y >= scale(cap.top) &&
            pt.y < scale(cap.bottom) && !hit(pt.x, pt.y, true))
            return HTCAPTION;
        return HTCLIENT;
    }
    case WM_SETCURSOR:
        if (LOWORD(lparam) == HTCLIENT) {
            POINT pt;
            // This message carries no mouse position, so it is fetched. Returning TRUE keeps the
            // default handling from putting the arrow back.
            GetCursorPos(&pt);
            ScreenToClient(hwnd_, &pt);
            Control* h = hit(pt.x, pt.y, false);
            if (h && h->enabled_ && h->desc_.showhtml && h->link_at(pt.x, pt.y) >= 0) {
                SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
                return TRUE;
            }
        }
        break;
    case WM_MOUSEMOVE: {
        // A request for WM_MOUSELEAVE is used up when that message arrives, so it is made again on
        // the next move.
        if (!tracking_) {
            TRACKMOUSEEVENT tme = {sizeof tme, TME_LEAVE, hwnd_, 0};
            tracking_ = TrackMouseEvent(&tme) != FALSE;
        }
        Control* h = hit(x, y, false);
        if (h && (!h->enabled_ || h->kind() == ControlKind::Edit)) h = nullptr;
        if (h != hot_) {
            if (hot_) hot_->hot_ = false;
            hot_ = h;
            if (hot_) hot_->hot_ = true;
            invalidate();
        }
        // A pressed button springs up while the mouse is off it and goes down again when the mouse
        // returns; pushed_ itself remains until the release.
        if (pushed_) {
            const bool inside = h == pushed_;
            if (pushed_->pushed_ != inside) {
                pushed_->pushed_ = inside;
                invalidate();
            }
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        tracking_ = false;
        if (hot_) {
            hot_->hot_ = false;
            hot_ = nullptr;
            invalidate();
        }
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        Control* h = hit(x, y, false);
        if (!h || h->kind() == ControlKind::Edit) {
            // Around an edit's native child (its text padding) the click focuses the child.
            SetFocus(h && h->edit_ && h->enabled_ ? h->edit_ : hwnd_);
            return 0;
        }
        if (!h->enabled_) return 0;
        pushed_ = h;
        // The link under the press is remembered, and the release counts for a link only if it is
        // over the same one.
        pushed_link_ = h->link_at(x, y);
        h->pushed_ = true;
        // With the capture the release arrives even when the mouse has left the window; without it
        // the button could stay pressed.
        SetCapture(hwnd_);
        invalidate();
        return 0;
    }
    case WM_LBUTTONUP: {
        Control* p = pushed_;
        if (!p) return 0;
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED at once; its handler then
        // finds nothing to cancel.
        pushed_ = nullptr;
        p->pushed_ = false;
        if (GetCapture() == hwnd_) ReleaseCapture();
        invalidate();
        // A click needs the release on the control that was pressed, so the user can still back
        // out by moving away.
        if (hit(x, y, false) == p && p->enabled_ && p->shown_) {
            const int link = p->link_at(x, y);
            activate(p, link == pushed_link_ ? link : -1);
        }
        return 0;
    }
    case WM_CAPTURECHANGED:
        // Another window took the capture, so the press is dropped without a click.
        if (pushed_ && reinterpret_cast<HWND>(lparam) != hwnd_) {
            pushed_->pushed_ = false;
            pushed_ = nullptr;
            invalidate();
        }
        return 0;
    case WM_TIMER: {
        auto it = timer_ids_.find(static_cast<UINT_PTR>(wparam));
        // A tick may still be queued after its timer was killed; it finds no entry here and sends
        // no notification.
        if (it == timer_ids_.end()) break;
        // Copied because the handler may kill this very timer, which erases the entry `it` points
        // to.
        const TimerKey key = it->second;
        send_notify(key.control, "timer", key.id);
        return 0;
    }
    case WM_COMMAND:
        // lparam is the child's handle; it is zero when the command comes from a menu or an
        // accelerator.
        if (HIWORD(wparam) == EN_CHANGE && lparam) {
            on_edit_change(reinterpret_cast<HWND>(lparam));
            return 0;
        }
        if (HIWORD(wparam) == CBN_SELCHANGE && lparam) {
            Control* c = control_of_edit(reinterpret_cast<HWND>(lparam));
            if (c && !c->syncing_edit_) send_notify(c, "itemselect", static_cast<WPARAM>(combo_selection(c)));
            return 0;
        }
        break;
    case WM_CTLCOLOREDIT:
    // Read-only and disabled edits ask for their colours with this message instead of
    // WM_CTLCOLOREDIT.
    case WM_CTLCOLORSTATIC: {
        Control* c = control_of_edit(reinterpret_cast<HWND>(lparam));
        if (!c) break;
        HDC dc = reinterpret_cast<HDC>(wparam);
        const ControlDesc& d = c->desc_;
        // The layout keeps red in the high byte and COLORREF in the low one, so the parts are
        // taken out singly: 0x336699 gives 0x33, 0x66, 0x99. Zero counts as not set.
        if (d.nativetextcolor) SetTextColor(dc, RGB((d.nativetextcolor >> 16) & 0xFF, (d.nativetextcolor >> 8) & 0xFF,
                                                    d.nativetextcolor & 0xFF));
        if (d.nativebkcolor) {
            const COLORREF bk = RGB((d.nativebkcolor >> 16) & 0xFF, (d.nativebkcolor >> 8) & 0xFF, d.nativebkcolor & 0xFF);
            SetBkColor(dc, bk);
            // The system does not free a brush returned here, so one per control is made on first
            // use, kept, and deleted in the destructor.
            HBRUSH& brush = edit_brushes_[c];
            if (!brush) brush = CreateSolidBrush(bk);
            return reinterpret_cast<LRESULT>(brush);
        }
        break;
    }
    case kDpiChanged: {
        on_dpi(LOWORD(wparam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        // Only the position is taken from the suggested rectangle; the size comes from the layout
        // at the new DPI, in apply_window_shape.
        if (suggested)
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        apply_window_shape();
        relayout();
        return 0;
    }
    case WM_DESTROY:
        // Timers are stopped while the window handle still works, and the pointers into the tree
        // are dropped with them.
        for (auto& t : timers_) KillTimer(hwnd_, t.second);
        timers_.clear();
        timer_ids_.clear();
        hot_ = pushed_ = nullptr;
        break;
    case WM_NCDESTROY: {
        // The system has destroyed the child windows by now, so their handles must not be used
        // again.
        for_each_control(root_.get(), [](Control* c) { c->edit_ = nullptr; });
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        const LRESULT r = DefWindowProcW(hwnd_, msg, wparam, lparam);
        // Follows DefWindowProcW, which still needs the handle; the null ends the loop in
        // run_modal. on_final_message comes last, and no member is touched after it.
        hwnd_ = nullptr;
        on_final_message();
        return r;
    }
    default:
        break;
    }
    // Reached by messages the switch does not know or has left with break; those answered with a
    // return are not offered to handle_custom_message.
    if (msg != WM_CREATE && msg != WM_NCCREATE) {
        LRESULT result = 0;
        if (handle_custom_message(msg, wparam, lparam, result)) return result;
    }
    return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

}  // namespace ui
