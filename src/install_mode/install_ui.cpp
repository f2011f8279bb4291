// Poco headers come before <windows.h>.
#include "install_mode/install_ui.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

#include <exception>
#include <mutex>

#include "base/run_state.h"
#include "base/text.h"
#include "base/zlog.h"
#include "extension/install_progress.h"
#include "install_mode/install_end.h"
#include "install_mode/install_mode.h"
#include "script/lua_script_engine.h"
#include "toolkit/skin_language.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ui {

namespace {

// The folder chooser's title when the skin's strings do not give one.
const char kFolderChooserTitle[] = "\xe9\x80\x89\xe6\x8b\xa9\xe5\xae\x89\xe8\xa3\x85\xe7\x9b\xae\xe5\xbd\x95:";

// Strips separators from both ends and keeps the inner ones: "\Acme\App\" becomes "Acme\App". Text
// made up of separators alone gives an empty string.
std::string trim_separators(std::string text) {
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && (text[start] == '\\' || text[start] == '/')) ++start;
    return text.substr(start);
}

// The text after the last separator of either kind: "C:\Acme\App" gives "App". Text without a
// separator comes back whole, and text ending in one gives "", so callers trim first.
std::string last_component(const std::string& path) {
    const std::size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// A text field of a global table (global_product.name), "" when absent.
std::string global_table_text(const char* table, const char* field) {
    // Held until the return, because the worker thread runs scripts too and every step below
    // relies on the Lua stack staying as this function left it.
    zep::EngineLock lock;
    lua_State* L = zep::script_state();
    std::string out;
    // Raw reads: a script may make undeclared globals an error.
    lua_pushglobaltable(L);
    lua_pushstring(L, table);
    lua_rawget(L, -2);
    // Drops the globals table from under the value just read, so a single value is left and the
    // one pop at the end balances the stack whether or not it is a table.
    lua_remove(L, -2);
    if (lua_istable(L, -1)) {
        lua_pushstring(L, field);
        lua_rawget(L, -2);
        // The exact type is tested because lua_isstring also accepts numbers, which lua_tolstring
        // would then convert in place inside the table's value slot. A number therefore counts as
        // absent.
        if (lua_type(L, -1) == LUA_TSTRING) {
            std::size_t n = 0;
            const char* s = lua_tolstring(L, -1, &n);
            // Copied before the pop, since Lua guarantees the pointer only while the value is on
            // the stack. The explicit length keeps any embedded zero bytes.
            out.assign(s, n);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return out;
}

// The conversions that read exactly one int from the argument list. Length letters such as the l
// of "%ld" are not among them, because the value passed is a plain int.
bool is_integer_conversion(char c) {
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o';
}

}  // namespace

// Binds worker_ to worker_body without running it; the thread's work begins when start_install
// invokes worker_(). The base name is read from the script global once and trimmed here, so later
// changes to that global do not reach this window.
InstallUI::InstallUI()
    : worker_(this, &InstallUI::worker_body), base_name_(trim_separators(zep::get_global_string("global_install_basepath"))) {}

InstallUI::~InstallUI() {
    // The worker posts to this window and calls into the engine: it must be
    // done before the window and the object go.
    wait_for_worker();
}

// Blocks until worker_body has returned, and does nothing when no worker was started or its
// completion message was already handled. Waiting on a result that is already available returns at
// once, so repeated calls do no harm.
void InstallUI::wait_for_worker() {
    if (worker_result_ && !finished_) {
        ZLOG_INFO("install window: waiting for the installation to finish");
        worker_result_->wait();
    }
}

// Turns a chosen folder into the install folder by adding the base name unless the path already
// ends in it. With base name "Acme", "D:/Tools/" becomes "D:\Tools\Acme", and passing that in
// again leaves it unchanged. The comparison is case-sensitive, so "D:\acme" becomes
// "D:\acme\Acme".
std::string InstallUI::display_path(const std::string& text, const std::string& base_name) {
    std::string folder = text;
    if (folder.empty()) folder = zep::default_install_folder("");
    // Trailing separators go, except the one of a drive root ("C:\").
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    std::string native = folder;
    for (char& c : native)
        if (c == '/') c = '\\';
    const std::string base = trim_separators(base_name);
    if (!base.empty() && last_component(native) != base) {
        // A drive root kept its separator above, so "C:\" must not get a second one: it becomes
        // "C:\Acme".
        if (!native.empty() && native.back() != '\\') native += '\\';
        native += base;
    }
    return native;
}

// Fills `out` with the skin's format applied to `value`: "%3d%%" with 40 gives " 40%". The format
// is data from the skin, and snprintf would read arguments that were never passed if it asked for
// more than one int, so it is checked first. On a false return `out` is the format itself, still
// fit to display. A format with no conversion at all is accepted.
bool InstallUI::format_progress(const std::string& format, int value, std::string& out) {
    // Checks the format: "%%" and at most one conversion of flags, width and
    // one of d i u x X o; nothing else that printf would read.
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        if (i < format.size() && format[i] == '%') continue;
        while (i < format.size() && std::strchr("-+ #0", format[i]) && format[i] != '\0') ++i;
        int width_digits = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            ++i;
            ++width_digits;
        }
        // Rejects a percent sign at the very end ("100%"), a precision or length modifier ("%.2d",
        // "%ld"), since neither '.' nor 'l' is an accepted conversion, and widths above three
        // digits, which would inflate the buffer. In "%05d" the 0 was consumed as a flag, so the
        // width counts as one digit.
        if (width_digits > 3 || i >= format.size() || !is_integer_conversion(format[i])) {
            out = format;
            return false;
        }
        ++conversions;
    }
    if (conversions > 1) {
        out = format;
        return false;
    }
    std::vector<char> buffer(1024);
    // snprintf returns the length the text needs without its terminator. A result of exactly 1024
    // therefore does not fit in 1024 bytes; the buffer grows to 1025 and the second pass succeeds.
    for (;;) {
        const int n = std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
        if (n < 0) {
            out = format;
            return false;
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            out.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        buffer.resize(static_cast<std::size_t>(n) + 1);
    }
}

// Looks up the controls, then sets the language list, the buttons, the folder and the progress,
// and last decides what happens without a user. Preview wins over the silent progress mode: it
// returns before global_silent_progress is read, so a preview never starts an installation.
void InstallUI::on_init() {
    struct Lookup {
        const char* name;
        Control** member;
    } lookups[] = {
        {"install_page_switch", &install_page_switch_}, {"tab_switch", &tab_switch_},
        {"install_now_button", &install_now_button_},   {"fast_install_button", &fast_install_button_},
        {"custom_install_button", &custom_install_button_}, {"show_install_path", &show_install_path_},
        {"install_process", &install_process_},         {"install_process_text", &install_process_text_},
    };
    // A control the skin lacks is logged and its member stays null, so code using these members
    // has to test them first. The window still works with the remaining controls.
    for (auto& l : lookups) {
        *l.member = find_control(l.name);
        if (!*l.member) ZLOG_CRITICAL("install window: the skin has no control %s", std::string(l.name));
    }
    // Only logged: show_progress scales the percentage to whatever range the control has.
    if (install_process_ && (install_process_->min_value() != 0 || install_process_->max_value() != 100))
        ZLOG_CRITICAL("install window: install_process has the range %d..%d, progress is shown on it as 0..100",
                      install_process_->min_value(), install_process_->max_value());

    // Where the controls a user clicks are (client pixels): the log says, so a
    // skin can be driven and checked without reading its layout.
    for (const char* name : {"window_close_button", "agree_license", "use_lincense", "custom_install_button",
                             "fast_install_button", "back_button", "change_path_button", "install_now_button",
                             "run_install_application"}) {
        if (Control* c = find_control(name)) {
            const Rect& r = c->rect();
            ZLOG_INFO("install window: control %s at %d,%d,%d,%d%s", std::string(name), r.left, r.top, r.right, r.bottom,
                      std::string(c->selected() ? " (selected)" : ""));
        }
    }

    // Buttons that switch a tab layout themselves (bindtabindex), by name.
    std::vector<const Control*> pending{root()};
    // Walks the whole control tree with its own stack instead of recursion. The null test covers a
    // window whose root is missing.
    while (!pending.empty()) {
        const Control* c = pending.back();
        pending.pop_back();
        if (!c) continue;
        for (const auto& child : c->children()) pending.push_back(child.get());
        if (c->name().empty() || c->desc().bindtablayoutname.empty() || c->desc().bindtabindex < 0) continue;
        const Rect& r = c->rect();
        ZLOG_INFO("install window: control %s at %d,%d,%d,%d (shows page %d of %s)", c->name(), r.left, r.top, r.right,
                  r.bottom, c->desc().bindtabindex, c->desc().bindtablayoutname);
    }

    fill_language_list();

    // The install buttons follow the agreement from the start.
    if (Control* agree = find_control("agree_license")) {
        if (fast_install_button_) fast_install_button_->set_enabled(agree->selected());
        if (custom_install_button_) custom_install_button_->set_enabled(agree->selected());
    }

    // Environment variables in the script's folder are expanded. When that throws, the assignment
    // has not happened and the path is used as written.
    std::string path = zep::get_global_string("global_install_path");
    if (!path.empty()) {
        try {
            path = Poco::Path::expand(path);
        } catch (const Poco::Exception& exc) {
            ZLOG_CRITICAL("install window: %s cannot be expanded: %s", path, exc.displayText());
        }
    }
    // A folder given by the script is shown as it is, without the base name being added. Only the
    // default folder goes through display_path.
    initial_path_ = path.empty() ? display_path("", base_name_) : path;
    if (show_install_path_) {
        show_install_path_->set_text(initial_path_);
        show_install_path_->set_caret_to_end();
    }
    // An update installs where the earlier copy is: the folder is not the
    // user's to change then.
    if (zep::get_global_bool("global_install_path_fixed")) {
        if (show_install_path_) show_install_path_->set_enabled(false);
        if (Control* change = find_control("change_path_button")) change->set_enabled(false);
        ZLOG_INFO("install window: the install folder is fixed");
    }
    progress_ = 0;
    show_progress(0);
    ZLOG_INFO("install window: initial page, install folder %s", initial_path_);

    pictures_folder_ = zep::get_global_string("global_page_pictures_folder");
    preview_folder_ = zep::get_global_string("global_preview_folder");
    // Collects the pictures to take before any is taken: one for each page, or one for each view
    // on the page that contains tab_switch_. With three pages and a two-view tab_switch_ on page 0
    // the list is (0,0), (0,1), (1,-1), (2,-1), where -1 means no view to select.
    if (!preview_folder_.empty() && install_page_switch_) {
        const int pages = static_cast<int>(install_page_switch_->children().size());
        for (int page = 0; page < pages; ++page) {
            const Control* holder = install_page_switch_->children()[static_cast<std::size_t>(page)].get();
            bool tabs_here = false;
            // Climbs from tab_switch_ through its parents; meeting the page on the way means the
            // tab layout lies somewhere inside it, at whatever depth. Without a tab_switch_ the
            // loop does not run and the page counts as having no views.
            for (const Control* c = tab_switch_; c; c = c->parent())
                if (c == holder) tabs_here = true;
            const int views = tabs_here ? static_cast<int>(tab_switch_->children().size()) : 0;
            if (views == 0) preview_shots_.push_back({page, -1});
            for (int view = 0; view < views; ++view) preview_shots_.push_back({page, view});
        }
        ZLOG_INFO("install window: preview of %d pages into %s", static_cast<int>(preview_shots_.size()),
                  preview_folder_);
        // Posted instead of called, so the first step runs from the message loop after on_init has
        // returned.
        PostMessageW(hwnd(), kPreviewStep, 0, 0);
        return;
    }
    silent_progress_ = zep::get_global_bool("global_silent_progress");
    if (silent_progress_) {
        ZLOG_INFO("install window: silent with progress, the installation starts at once");
        PostMessageW(hwnd(), kStartUnattended, 0, 0);
    }
}

// Three tests are needed. worker_running covers the gaps between the worker's script calls, when
// the mutex may be free. in_script_ covers a script running on this thread, because a recursive
// mutex lets its owner lock again. The try-lock covers other threads. The lock is released on
// return, so the answer is only a snapshot.
bool InstallUI::engine_busy() const {
    if (worker_running() || in_script_ > 0) return true;
    std::unique_lock<std::recursive_mutex> lock(zep::engine_mutex(), std::try_to_lock);
    return !lock.owns_lock();
}

// Runs `call` with the engine locked, or returns false without running it. It tries the lock and
// does not wait, so the window thread cannot hang behind a long script. Script code that pumps
// messages can bring a click back here on the same thread; in_script_ refuses that nested call,
// which the recursive mutex alone would let through.
template <typename F>
bool InstallUI::script_call(const char* what, F&& call) {
    std::unique_lock<std::recursive_mutex> lock(zep::engine_mutex(), std::try_to_lock);
    if (!lock.owns_lock() || in_script_ > 0) {
        ZLOG_CRITICAL("install window: the script engine is busy, %s is not called now", std::string(what));
        return false;
    }
    ++in_script_;
    call();
    --in_script_;
    return true;
}

// Sends each event of the skin to its action by event type and control name, so the names in the
// skin must match these strings exactly. Names that match nothing are ignored.
void InstallUI::notify(const Notification& n) {
    if (n.type == "click") {
        const std::string& name = n.sender_name;
        if (name == "window_close_button") {
            if (may_close()) close_and_quit();
        } else if (name == "custom_install_button") {
            if (tab_switch_) tab_switch_->select_page(1);
        } else if (name == "back_button") {
            if (tab_switch_) tab_switch_->select_page(0);
        } else if (name == "change_path_button") {
            choose_folder();
        } else if (name == "fast_install_button" || name == "install_now_button") {
            start_install();
        } else if (name == "run_install_application") {
            run_application();
        }
    } else if (n.type == "link") {
        if (n.sender_name == "use_lincense") open_licence(n);
    } else if (n.type == "selectchanged") {
        if (n.sender_name == "agree_license" && n.sender) {
            const bool agreed = n.sender->selected();
            ZLOG_INFO("install window: the licence is %s", std::string(agreed ? "agreed" : "not agreed"));
            if (fast_install_button_) fast_install_button_->set_enabled(agreed);
            if (custom_install_button_) custom_install_button_->set_enabled(agreed);
        }
        // A separate test, not an else: agree_license is forwarded to the script as well when it
        // is a CheckBoxUI, after the buttons have been updated.
        if (n.class_name == "CheckBoxUI" && n.sender) forward_checkbox(n.sender_name, n.sender->selected());
    } else if (n.type == "timer") {
        // wparam carries the timer's id, which progress_step uses to tell its timers apart. The
        // sender test also guarantees that install_process_ is not null there.
        if (n.sender && n.sender == install_process_) progress_step(static_cast<UINT>(n.wparam));
    } else if (n.type == "itemselect" && n.sender_name == "language_list") {
        choose_language(static_cast<int>(n.wparam));
    }
}

// The skin's optional language_list (a Combo): the languages of its string
// files by their own names, the window's selected.
void InstallUI::fill_language_list() {
    Control* list = find_control("language_list");
    if (!list) return;
    const SkinLanguage& language = skin_language();
    if (list->kind() != ControlKind::Combo) {
        ZLOG_CRITICAL("install window: language_list is a <%s>, the languages are listed in a <Combo>",
                      std::string(control_element_name(list->kind())));
        return;
    }
    // Stays -1, no entry selected, when the current tag is not among the available languages.
    int selected = -1;
    for (std::size_t i = 0; i < language.available.size(); ++i)
        if (language.available[i] == language.tag) selected = static_cast<int>(i);
    // The list shows names, but choose_language uses the selected index in `available`, so both
    // must stay in the same order.
    set_combo_items(list, language.names, selected);
    ZLOG_INFO("install window: language_list offers %d languages", static_cast<int>(language.names.size()));
}

// Another language chosen: the window opens again in it, on its first page.
void InstallUI::choose_language(int index) {
    const SkinLanguage& language = skin_language();
    // Once the installation has started the window must stay with its worker, so a change of
    // language is refused.
    if (index < 0 || index >= static_cast<int>(language.available.size()) || started_) return;
    if (language.available[static_cast<std::size_t>(index)] == language.tag) return;
    // The choice is only stored here. run_ui_install reads it after the modal loop has ended,
    // loads the language and builds a new window.
    chosen_language_ = language.available[static_cast<std::size_t>(index)];
    ZLOG_INFO("install window: the user chose the language %s, the window opens again in it", chosen_language_);
    close_and_quit();
}

void InstallUI::on_page_painted(const std::string& pages, int count) {
    if (pictures_folder_.empty()) return;
    std::string path = pictures_folder_;
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    path += "paint" + std::to_string(count) + ".png";
    if (save_screen_png(path)) ZLOG_INFO("install window: %s saved as %s", pages, path);
    else ZLOG_CRITICAL("install window: %s cannot be saved as %s", pages, path);
}

// Takes one picture per message and posts the next step itself, so the message loop runs between
// pictures. When the list is used up the window closes.
void InstallUI::preview_step() {
    if (preview_next_ >= preview_shots_.size()) {
        ZLOG_INFO("install window: preview done, %d pages", static_cast<int>(preview_shots_.size()));
        close_and_quit();
        return;
    }
    const Shot shot = preview_shots_[preview_next_++];
    // A view of 0 or more is recorded only when tab_switch_ exists, so the pointer needs no test
    // here.
    if (shot.view >= 0) tab_switch_->select_page(shot.view);
    select_page(shot.page);
    // The progress page shows a bar under way.
    if (shot.page == kPageProgress) show_progress(40);
    // Page 0 with view 1 is saved as "page0-view1.png", page 2 without views as "page2.png".
    std::string file = "page" + std::to_string(shot.page);
    if (shot.view >= 0) file += "-view" + std::to_string(shot.view);
    file += ".png";
    std::string path = preview_folder_;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += file;
    // The paint that follows the switch is done (and logged) before the
    // pixels are taken: nothing is waited for by the clock.
    RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // save_png is tried only when the screen copy fails; the critical entry means that both
    // failed.
    if (save_screen_png(path) || save_png(path))
        ZLOG_INFO("install window: preview saved %s (%s)", path, pages_shown());
    else
        ZLOG_CRITICAL("install window: the preview of %s cannot be saved as %s", pages_shown(), path);
    PostMessageW(hwnd(), kPreviewStep, 0, 0);
}

// Returns true when the message is dealt with and `result` is its answer; false leaves it to the
// normal handling.
bool InstallUI::handle_custom_message(UINT msg, WPARAM, LPARAM, LRESULT& result) {
    if (msg == kPreviewStep) {
        preview_step();
        result = 0;
        return true;
    }
    if (msg == kStartUnattended) {
        result = 0;
        start_install();
        // started_ is still false when start_install refused, before_install failed or space was
        // short. The failure path may have closed the window already; closing_ makes the second
        // call harmless.
        if (!started_) close_and_quit();  // it could not start: nothing more to show
        return true;
    }
    if (msg == kInstallFinished) {
        // worker_body posts this message as its last act. From here progress_step may run the bar
        // to its end, and wait_for_worker no longer needs to wait.
        finished_ = true;
        result = 0;
        ZLOG_INFO("install window: the installation has finished");
        if (zep::run_failed()) {
            if (install_process_) {
                install_process_->kill_timer(kSlowTimer);
                install_process_->kill_timer(kFastTimer);
            }
            show_failure();
            return true;
        }
        // With a progress bar the completion page is left to progress_step, which notices
        // finished_ and first takes the bar to 100. Without one there is no timer to do that, so
        // the page changes here.
        if (!install_process_) {
            if (silent_progress_) close_and_quit(); else select_page(kPageComplete);
        }
        deliver_queued();
        return true;
    }
    // Swallowing the message keeps the window open; when closing is allowed it falls through to
    // the normal handling.
    if (msg == WM_CLOSE && !may_close()) {
        result = 0;
        return true;
    }
    return false;
}

// Asking has a side effect: while the worker runs it puts the cancel question to the user. The
// answer is false even after a Yes, because the window has to outlive the worker; it closes later,
// when the completion message leads to show_failure.
bool InstallUI::may_close() {
    if (worker_running()) {
        ZLOG_INFO("install window: the installation is running, the window stays open");
        ask_cancel();
        return false;
    }
    if (busy_ || in_script_ > 0) {
        ZLOG_INFO("install window: busy, the window stays open");
        return false;
    }
    return true;
}

// The close button while the installation runs: Yes stops it at the next
// file (what it changed is undone, exit 1602); the window closes once the
// worker is done and the failure is shown.
void InstallUI::ask_cancel() {
    if (zep::cancel_requested() || asking_cancel_) {
        ZLOG_INFO("install window: the installation is being cancelled, the window stays open");
        return;
    }
    // A message box runs its own message loop, so the close button can arrive again while the
    // question is open. The flag prevents a second question on top of the first.
    asking_cancel_ = true;
    wchar_t title[256] = {};
    GetWindowTextW(hwnd(), title, 256);
    // No is the default button, so a stray Enter lets the installation go on.
    const unsigned style = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
    const std::wstring question = zep::utf8_to_wide(ui::skin_text("cancel_question", "Cancel the installation?"));
    const int answer = zep::unattended() ? zep::message_box(question, title, style)
                                         : MessageBoxW(hwnd(), question.c_str(), title, style | zep::box_direction_style());
    asking_cancel_ = false;
    if (answer != IDYES) {
        ZLOG_INFO("install window: the installation goes on");
        return;
    }
    // The installation may have ended while the question was on screen, so the state is checked
    // again before a cancel is requested.
    if (!worker_running()) {
        ZLOG_INFO("install window: the installation had already finished, nothing to cancel");
        return;
    }
    ZLOG_INFO("install window: cancelling the installation");
    zep::request_cancel();
}

// Ends the modal loop at most once per window. A second quit message could stay in the thread's
// queue and end the loop of the next window, which run_ui_install opens after a change of
// language.
void InstallUI::close_and_quit() {
    if (closing_) return;
    closing_ = true;
    close(IDOK);
    PostQuitMessage(0);
}

void InstallUI::select_page(int page) {
    if (!install_page_switch_) {
        ZLOG_CRITICAL("install window: no install_page_switch, page %d is not shown", page);
        return;
    }
    install_page_switch_->select_page(page);
    ZLOG_INFO("install window: page %d", page);
}

void InstallUI::show_completion_page() { select_page(kPageComplete); }

// A failed installation never ends on the completion page: the skin's failure
// page (a fourth page of install_page_switch, with the text in
// install_failure_text) when it has one, else a box, and the window closes.
// A cancel (1602) just closes the window.
void InstallUI::show_failure() {
    const int code = static_cast<int>(zep::get_global_int64("global_exit_code", zep::kExitFailed));
    std::string text = zep::get_global_string("global_failure_text");
    if (text.empty()) text = ui::skin_text("failure_text", "The installation failed.");
    ZLOG_CRITICAL("install window: the installation failed (%d): %s", code, text);
    // The user asked for this outcome, so neither a page nor a box announces it.
    if (code == zep::kExitCancelled) {
        close_and_quit();
        return;
    }
    // Pages are counted from 0, so the failure page exists only when there are more than
    // kPageFailure children. In the silent progress mode it is passed over, since the window must
    // close without a click.
    if (!silent_progress_ && install_page_switch_ &&
        install_page_switch_->children().size() > static_cast<std::size_t>(kPageFailure)) {
        if (Control* failure = find_control("install_failure_text")) failure->set_text(text);
        select_page(kPageFailure);
        return;
    }
    wchar_t title[256] = {};
    GetWindowTextW(hwnd(), title, 256);
    zep::message_box(zep::utf8_to_wide(text), title, MB_OK | MB_ICONERROR | ui::box_direction_flags());
    close_and_quit();
}

// Runs before_install and the space check on the window thread, then hands the rest to the worker
// and returns. Every refusal leaves started_ false, and that is how the unattended start
// recognises it.
void InstallUI::start_install() {
    if (busy_ || started_ || in_script_ > 0) {
        ZLOG_INFO("install window: start ignored, %s", std::string(started_ ? "already started" : "busy"));
        return;
    }
    if (engine_busy()) {
        ZLOG_CRITICAL("install window: the script engine is busy, start ignored");
        return;
    }
    busy_ = true;
    std::string path = show_install_path_ ? show_install_path_->text() : initial_path_;
    if (!show_install_path_) ZLOG_CRITICAL("install window: no show_install_path, installing into %s", path);
    // Published before before_install runs, so the script can read the chosen folder and
    // check_disk_space can fall back on it when global_install_path is empty.
    zep::set_global_string("native_ui_install_path", path);
    ZLOG_INFO("install window: start, install folder %s", path);
    // Stays false when script_call refuses to run the lambda, so an installation never starts
    // without its before_install.
    bool enough_space = false;
    script_call("before_install", [&] {
        zep::call_script_function("before_install");
        enough_space = zep::check_disk_space();
    });
    busy_ = false;
    if (zep::run_failed()) {
        ZLOG_INFO("install window: before_install recorded a failure, the installation does not start");
        show_failure();
        return;
    }
    // The window stays usable: with started_ still false the user can pick another folder and
    // press the button again, which calls before_install once more.
    if (!enough_space) {
        ZLOG_INFO("install window: the installation does not start");
        deliver_queued();
        return;
    }
    select_page(kPageProgress);
    // Read after before_install, so that script can still choose the mode. Reported progress is
    // polled ten times a second; otherwise the bar simply advances by one percent a second.
    real_progress_ = zep::get_global_bool("global_real_progress");
    if (real_progress_) ZLOG_INFO("install window: the progress shows what the installation reports");
    if (install_process_) {
        if (real_progress_) install_process_->set_timer(kRealTimer, 100);
        else install_process_->set_timer(kSlowTimer, 1000);
    }
    // From here on start_install, choose_folder and choose_language all refuse.
    started_ = true;
    // The result is kept because it is the handle wait_for_worker blocks on.
    worker_result_.reset(new Poco::ActiveResult<void>(worker_()));
}

// Runs on the worker's thread and reaches the window only by posting a message; controls belong to
// the window thread. An exception skips the remaining steps but is caught here, so the completion
// message is still posted.
void InstallUI::worker_body() {
    try {
        zep::call_script_function("install_application");
        zep::call_script_function("before_complete");
        zep::finish_installation();
    } catch (const Poco::Exception& exc) {
        ZLOG_CRITICAL("install worker: %s", exc.displayText());
    } catch (const std::exception& exc) {
        ZLOG_CRITICAL("install worker: %s", std::string(exc.what()));
    } catch (...) {
        ZLOG_CRITICAL("install worker: unknown exception");
    }
    // The window refuses to close until this message has arrived.
    if (!PostMessageW(hwnd(), kInstallFinished, 0, 0))
        ZLOG_CRITICAL("install worker: the completion message cannot be posted (%d)", static_cast<int>(GetLastError()));
}

// Moves the bar on each timer tick. The real or the slow timer runs during the installation; once
// finished_ is set it hands over to the fast timer, which closes the gap to 100 and then shows the
// completion page or closes the window.
void InstallUI::progress_step(UINT timer) {
    // The report is in hundredths of a percent: 4250 shows as 42, and a full 10000 is held at 99.
    if (timer == kRealTimer) {
        // The reported progress, never back and below 100 until the hooks are done.
        const int reported = std::min(99, zep::install_progress_hundredths() / 100);
        if (reported > progress_) {
            progress_ = reported;
            show_progress(progress_);
            ZLOG_INFO("install window: progress %d", progress_);
        }
        if (finished_) {
            // The swap makes the bar glide to the end instead of jumping: from 42 it takes 58
            // ticks of 30 ms, about 1.7 seconds.
            install_process_->kill_timer(kRealTimer);
            install_process_->set_timer(kFastTimer, 30);
        }
    } else if (timer == kSlowTimer) {
        // The simulated bar reaches 100 after about 100 seconds and waits there if the
        // installation takes longer.
        if (progress_ < 100) ++progress_;
        show_progress(progress_);
        if (finished_) {
            install_process_->kill_timer(kSlowTimer);
            install_process_->set_timer(kFastTimer, 30);
        }
    } else if (timer == kFastTimer) {
        ++progress_;
        // Not an equality test, because the slow timer may already have reached 100; the increment
        // then gives 101, which is set back to 100.
        if (progress_ >= 100) {
            progress_ = 100;
            show_progress(100);
            install_process_->kill_timer(kFastTimer);
            if (silent_progress_) {
                ZLOG_INFO("install window: silent with progress, done");
                close_and_quit();
                return;
            }
            select_page(kPageComplete);
        } else {
            show_progress(progress_);
        }
    }
}

void InstallUI::show_progress(int value) {
    if (install_process_) {
        const int lo = install_process_->min_value(), hi = install_process_->max_value();
        // Maps 0..100 onto the control's own range: on 10..60 a value of 50 gives 10 + 50 * 50 /
        // 100 = 35. The product is formed in 64 bits so a wide range cannot overflow it. An empty
        // or reversed range shows its lower end.
        install_process_->set_value(hi > lo ? lo + static_cast<int>((static_cast<long long>(hi - lo) * value) / 100) : lo);
    }
    if (!install_process_text_) return;
    std::string text;
    // The format is read from userdata each time, because set_text below replaces the visible text
    // and would otherwise destroy the format after the first update.
    if (!format_progress(install_process_text_->userdata(), value, text))
        ZLOG_CRITICAL("install window: the progress format \"%s\" is not one integer conversion, shown as it is",
                      install_process_text_->userdata());
    install_process_text_->set_text(text);
}

void InstallUI::choose_folder() {
    if (busy_ || started_ || in_script_ > 0) {
        ZLOG_INFO("install window: folder chooser ignored");
        return;
    }
    // The chooser pumps messages and has no owner window, so this window stays clickable
    // meanwhile. busy_ makes the install, run and close buttons ignore those clicks.
    busy_ = true;
    BROWSEINFOW info{};
    info.hwndOwner = nullptr;
    // Kept in a local because BROWSEINFOW stores only the pointer; the text must live until the
    // dialog returns.
    const std::wstring title = zep::utf8_to_wide(ui::skin_text("folder_chooser_title", kFolderChooserTitle));
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNFSANCESTORS;
    // Every successful call, including S_FALSE for a thread already initialised, must be balanced
    // by CoUninitialize. A failed one must not be, hence the SUCCEEDED tests on both ways out.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
    busy_ = false;
    if (!item) {
        ZLOG_INFO("install window: folder chooser cancelled");
        if (SUCCEEDED(com)) CoUninitialize();
        return;
    }
    wchar_t buffer[MAX_PATH] = {};
    std::string folder;
    // Items without a place in the file system have no path; the default folder stands in for
    // them.
    if (SHGetPathFromIDListW(item, buffer) && buffer[0])
        folder = zep::wide_to_utf8(buffer);
    else
        folder = zep::default_install_folder("");
    // The item list returned by the shell belongs to the caller and is freed while COM is still
    // initialised.
    CoTaskMemFree(item);
    if (SUCCEEDED(com)) CoUninitialize();
    const std::string shown = display_path(folder, base_name_);
    ZLOG_INFO("install window: folder chosen %s, shown as %s", folder, shown);
    if (show_install_path_) {
        show_install_path_->set_text(shown);
        show_install_path_->set_caret_to_end();
    }
}

// Calls after_complete first and starts the program only if that call could be made. When the
// engine is busy nothing is started and the window stays open, so the button can be pressed again.
void InstallUI::run_application() {
    if (busy_ || in_script_ > 0 || worker_running()) {
        ZLOG_INFO("install window: run ignored, busy");
        return;
    }
    busy_ = true;
    const bool called = script_call("after_complete", [] { zep::call_script_function("after_complete"); });
    if (called) zep::launch_main_application();
    busy_ = false;
    if (called) close_and_quit();
}

void InstallUI::open_licence(const Notification& n) {
    // The script's address takes precedence; the link in the skin, picked by the index in wparam,
    // is used only when the script gives none.
    std::string target = zep::get_global_string("global_licence_url");
    if (target.empty() && n.sender) target = n.sender->link_target(static_cast<int>(n.wparam));
    if (target.empty()) {
        ZLOG_CRITICAL("install window: the licence link has no target");
        return;
    }
    ZLOG_INFO("install window: opening the licence %s", target);
    ShellExecuteW(nullptr, L"open", zep::utf8_to_wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Tells the script's handle_ui_checkbox about a change, or queues it while the engine is busy, so
// a click during the installation is neither lost nor blocks the window.
void InstallUI::forward_checkbox(const std::string& name, bool checked) {
    if (engine_busy()) {
        ZLOG_INFO("install window: check box %s kept until the script engine is free", name);
        queued_checks_.emplace_back(name, checked);
        return;
    }
    script_call("handle_ui_checkbox", [&] {
        zep::EngineLock lock;
        lua_State* L = zep::script_state();
        lua_getglobal(L, "handle_ui_checkbox");
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            ZLOG_CRITICAL("call lua script function error, function name : hanlde_ui_event");
            return;
        }
        // A global of that name that is not a function is ignored without a log entry.
        if (!lua_isfunction(L, -1)) {
            lua_pop(L, 1);
            return;
        }
        // The handler receives three arguments: the event name, the control's name and whether the
        // box is now checked.
        lua_pushstring(L, "selectchanged");
        lua_pushlstring(L, name.data(), name.size());
        lua_pushboolean(L, checked ? 1 : 0);
        // No results are requested, so the stack is level after success; after an error the
        // message left on it has to be popped.
        if (zep::call_protected(L, 3, 0) != LUA_OK) lua_pop(L, 1);
    });
}

void InstallUI::deliver_queued() {
    if (engine_busy()) return;
    std::vector<std::pair<std::string, bool>> queued;
    // The queue is emptied into a local first, because forward_checkbox may append to
    // queued_checks_ again if the engine becomes busy, which would invalidate the iteration.
    // Entries go out in the order they were clicked.
    queued.swap(queued_checks_);
    for (const auto& q : queued) forward_checkbox(q.first, q.second);
}

}  // namespace ui

namespace zep {

std::string window_title() {
    const std::string name = ui::global_table_text("global_product", "name");
    return name.empty() ? std::string("ZepInstallWindow") : name;
}

// Picks the language in this order: the user's choice, global_product.language, then
// global_language. The user's system language and the product name go to select_skin_language as
// well. The result is then published to the scripts as global_language, global_language_rtl and
// global_strings.
void choose_window_language(const std::string& chosen) {
    std::string forced = chosen;
    if (forced.empty()) forced = ui::global_table_text("global_product", "language");
    if (forced.empty()) forced = get_global_string("global_language");
    const std::string user = ui::user_ui_language();
    std::string product = ui::global_table_text("global_product", "name");
    // Without a product name the last part of the base path serves: "Acme\App" gives "App".
    if (product.empty()) product = ui::last_component(ui::trim_separators(get_global_string("global_install_basepath")));
    ui::select_skin_language(forced, user, product);
    const ui::SkinLanguage& language = ui::skin_language();
    EngineLock lock;
    lua_State* L = script_state();
    // Scripts always get a non-empty tag: the selected language, else the requested one, else
    // "en".
    const std::string tag = !language.tag.empty() ? language.tag : !forced.empty() ? forced : "en";
    // Raw writes: a script may make undeclared globals an error.
    lua_pushglobaltable(L);
    lua_pushstring(L, "global_language");
    lua_pushlstring(L, tag.data(), tag.size());
    // Key and value lie above the globals table, which puts the table at -3; rawset pops both, so
    // the next pair finds it at the same index.
    lua_rawset(L, -3);
    lua_pushstring(L, "global_language_rtl");
    lua_pushboolean(L, language.rtl ? 1 : 0);
    lua_rawset(L, -3);
    lua_pushstring(L, "global_strings");
    // A fresh table each time, so that after a second choice no strings of the earlier language
    // remain.
    lua_newtable(L);
    for (const auto& s : language.strings) {
        lua_pushlstring(L, s.second.data(), s.second.size());
        lua_setfield(L, -2, s.first.c_str());
    }
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Each pass of the loop is one window; a change of language destroys it and builds the next one.
// Any other way of closing ends the loop, settles the exit code and leads to after_complete, which
// runs after a cancel or failure too.
void run_ui_install() {
    for (;;) {
        ui::InstallUI window;
        if (!window.create(nullptr, window_title(), 0x100, 0, 0, 0, 580, 380)) {
            ZLOG_CRITICAL("install window cannot be created");
        } else {
            window.center();
            window.run_modal();
        }
        // The exit code and the window's flags are judged below, so the worker has to be done
        // changing things first.
        window.wait_for_worker();
        // A language can be chosen only before the installation starts, so opening a new window
        // abandons no work.
        if (!window.chosen_language().empty()) {
            choose_window_language(window.chosen_language());
            continue;
        }
        // Closed before the installation ran to its end: the user cancelled.
        if (!window.installation_finished() && !run_failed()) {
            ZLOG_INFO("install window: closed before the installation, exit code %d", kExitCancelled);
            set_exit_code_unless_failed(kExitCancelled);
        }
        finish_installation();
        break;
    }
    call_script_function("after_complete");
}

// Opens a window of the same class without starting its worker. The folder is used only for the
// log entry.
void show_complete_window(const Poco::Path& install_folder) {
    ZLOG_INFO("completion window for %s", install_folder.toString(Poco::Path::PATH_WINDOWS));
    ui::InstallUI window;
    if (!window.create(nullptr, window_title(), 0x100, 0, 0, 0, 580, 380)) {
        ZLOG_CRITICAL("the completion window cannot be created");
        return;
    }
    if (!window.has_pages()) {
        // Nothing to show and nothing to press: the installation is done.
        ZLOG_CRITICAL("the skin has no install_page_switch, the completion window is not shown");
        return;
    }
    // on_init leaves the skin on its initial page, so the page is switched before the modal loop
    // takes over.
    window.show_completion_page();
    window.center();
    window.run_modal();
}

}  // namespace zep
