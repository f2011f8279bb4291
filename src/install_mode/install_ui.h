#pragma once
// The install window: a skinned window (layout/install_ui.xml) with an initial
// page (install folder, licence), a progress page and a completion page. The
// installation hooks install_application and before_complete run on a worker
// thread of POCO's default thread pool; everything else runs on the window's
// thread.
//
// The window's thread never waits for the engine lock: while the worker (or a
// script call of the window's own, showing a modal box) is inside the engine,
// start, folder chooser and run clicks are ignored, check-box changes are kept
// and handed to handle_ui_checkbox once the engine is free, and the window
// refuses to close.
//
// With global_preview_folder set, the window installs nothing: it shows each
// page and each view of tab_switch in turn and saves what it shows on the
// screen as FOLDER/page0-view1.png, page1.png, ... once the page is painted
// (the log says "install window: preview saved ..."), then closes.
// Poco headers come before <windows.h>.
#include <Poco/ActiveMethod.h>
#include <Poco/ActiveResult.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/skin_window.h"

namespace ui {

class InstallUI : public SkinWindow {
public:
    static constexpr UINT kInstallFinished = WM_USER + 8001;  // 9025
    static constexpr UINT kStartUnattended = WM_USER + 8002;  // the silent-with-progress run starts
    static constexpr UINT kPreviewStep = WM_USER + 8003;
    static constexpr UINT kSlowTimer = 1001;
    static constexpr UINT kFastTimer = 1002;
    static constexpr UINT kRealTimer = 1003;  // samples the reported progress (global_real_progress)
    static constexpr int kPageInitial = 0, kPageProgress = 1, kPageComplete = 2, kPageFailure = 3;

    InstallUI();
    ~InstallUI() override;

    // Shows the completion page (the silent install's completion window).
    void show_completion_page();
    bool has_pages() const { return install_page_switch_ != nullptr; }
    // Waits until a started worker has finished (the window's thread only,
    // after its message loop has ended).
    void wait_for_worker();
    // Whether the installation ran to its end (message 9025 arrived).
    bool installation_finished() const { return finished_; }
    // The language the user chose in the skin's language_list: the window
    // closed to open again in it. Empty when the user chose none.
    const std::string& chosen_language() const { return chosen_language_; }

    // The folder text shown for `text`: the 32-bit program-files folder when
    // empty, with `base_name` appended unless the last component already is it.
    static std::string display_path(const std::string& text, const std::string& base_name);
    // The progress text for `value` from a format taken from the skin: only
    // "%%" and at most one integer conversion (flags and width allowed) are
    // formatted; any other format is shown as it stands (false).
    static bool format_progress(const std::string& format, int value, std::string& out);

protected:
    std::string window_class_name() const override { return "ZepInstallWindow"; }
    std::string skin_file() const override { return "layout/install_ui.xml"; }
    void on_init() override;
    void notify(const Notification& n) override;
    bool handle_custom_message(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT& result) override;
    void on_page_painted(const std::string& pages, int count) override;

private:
    void fill_language_list();
    void choose_language(int index);
    std::string chosen_language_;
    void worker_body();
    void start_install();
    void choose_folder();
    void run_application();
    void open_licence(const Notification& n);
    void progress_step(UINT timer);
    void show_progress(int value);
    void select_page(int page);
    void show_failure();
    void forward_checkbox(const std::string& name, bool checked);
    void deliver_queued();
    void preview_step();
    bool worker_running() const { return started_ && !finished_; }
    bool engine_busy() const;
    bool may_close();
    void ask_cancel();
    void close_and_quit();
    // Runs a script call of the window's thread (nested window messages see
    // in_script_ set). False when the engine is busy: nothing was called.
    template <typename F>
    bool script_call(const char* what, F&& call);

    Poco::ActiveMethod<void, void, InstallUI> worker_;
    std::unique_ptr<Poco::ActiveResult<void>> worker_result_;
    bool finished_ = false;   // message 9025 arrived
    bool started_ = false;    // the worker was started
    bool busy_ = false;       // a start, chooser or run is in progress
    int in_script_ = 0;       // depth of the window's own script calls
    int progress_ = 0;        // 0..100, shown on the skin's range
    bool real_progress_ = false;
    std::vector<std::pair<std::string, bool>> queued_checks_;
    // Preview (global_preview_folder): every page and every view of
    // tab_switch in turn, each saved as a PNG of the window once painted.
    struct Shot {
        int page, view;  // view -1: not a page of tab_switch
    };
    std::string preview_folder_;
    std::string pictures_folder_;  // global_page_pictures_folder: each painted page as paintN.png
    std::vector<Shot> preview_shots_;
    std::size_t preview_next_ = 0;

    Control* install_page_switch_ = nullptr;
    Control* tab_switch_ = nullptr;
    Control* install_now_button_ = nullptr;
    Control* fast_install_button_ = nullptr;
    Control* custom_install_button_ = nullptr;
    Control* show_install_path_ = nullptr;
    Control* install_process_ = nullptr;
    Control* install_process_text_ = nullptr;
    std::string base_name_;
    std::string initial_path_;
    bool closing_ = false;          // close_and_quit ran
    bool silent_progress_ = false;  // global_silent_progress: starts at once, asks nothing, closes itself
    bool asking_cancel_ = false;    // the question to cancel is open
};

}  // namespace ui

namespace zep {

// The window's title: the product's name (global_product.name), else the
// window class name.
std::string window_title();
// Chooses the language of the window and of the installer's own texts from
// the skin's string files (the skin archive must be set): the product's
// (global_product.language, else a global_language the scripts set), else the
// user's UI language, else English. Sets the script globals global_language
// (the tag, "en" when the skin has no string files), global_language_rtl and
// global_strings (the chosen language's strings by name, the default
// language's where it lacks one). `chosen`, the user's choice in the window's
// language_list, goes before all of these.
void choose_window_language(const std::string& chosen = std::string());

}  // namespace zep
